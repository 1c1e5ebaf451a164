#pragma once
// Find mode: the search form in place of the tree, the search it requests,
// and the store of the CSV lines found. The index search binds the user's
// text as a parameter, so a quote or '%' matches itself. Window thread only.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/timer.h>

class CCollectionInfo;
class wxCheckBox;
class wxCheckListBox;
class wxGauge;
class wxStaticText;
class wxTextCtrl;
class wxButton;

struct CSearchFor {
    std::string text;
    bool inCsvFiles = false;
    std::vector<std::string> triggerKeys;  // of the checked triggers, in list order
};

// The CSV lines of the last scan with a text, by record: two records that
// share a collection name (in two triggers' files) keep their own lines.
class CFindHit {
public:
    void Clear() { m_hits.clear(); }
    void StoreSearchHits(const std::shared_ptr<CCollectionInfo>& record, std::vector<std::string> lines);
    // Null when the record has none (or is not the record they were found for).
    const std::vector<std::string>* LookupSearchHits(const CCollectionInfo& record) const;

private:
    struct Hits {
        std::weak_ptr<CCollectionInfo> record;
        std::vector<std::string> lines;
    };
    std::map<const CCollectionInfo*, Hits> m_hits;
};
CFindHit& GetFindHits();
// "Show hits in CSV file": the lines the search found in the collection's CSV
// go to the log, after "Hits for <name>  (<count>)"; false when it has none.
bool LogSearchHits(const CCollectionInfo& record);

using CollectionList = std::vector<std::shared_ptr<CCollectionInfo>>;

// The scan over `collections`: `progress` is told each step (0..100) and the
// CSV file being read, and stops the scan by answering false. An empty text
// (after trimming) finds nothing and leaves the hit store as it was.
void ScanCollections(const CSearchFor& request, const CollectionList& collections, CollectionList& results,
                     const std::function<bool(int percent, const std::string& csvName)>& progress);
// The index search: every collection whose name, display name or backup
// text contains the text (ASCII letters without case).
void IndexSearch(const std::string& text, CollectionList& results);
// Runs a request as the form sends it: empties the prepared list, searches
// (the dialog for a scan), refills the list with the hits.
// A request made while a search runs never starts inside it: it cancels
// the running scan and runs after it, in its place.
void RunSearchRequest(const CSearchFor& request, wxWindow* parent);
// A search is running (a scan serving the window's events).
bool SearchRunning();

// "Please wait - searching": the scan with its progress and Cancel.
class CSearchCSV : public wxDialog {
public:
    CSearchCSV(wxWindow* parent, const CSearchFor& request, const CollectionList& collections,
               CollectionList& results);
    int ShowModal() override;
    // Ends the scan with the hits found so far (as Cancel does).
    void Cancel() { m_cancel = true; }

private:
    void Scan();
    const CSearchFor& m_request;
    const CollectionList& m_collections;
    CollectionList& m_results;
    wxGauge* m_bar;
    wxStaticText* m_file;
    std::atomic<bool> m_cancel{false};
    wxTimer m_timer;
};

class CFindFormView : public wxPanel {
public:
    explicit CFindFormView(wxWindow* parent);
    // Sends the request for what the controls hold. A text the lists cannot
    // hold (outside Windows-1252) is never searched as an empty one: asked
    // for, it is refused with a box naming the character; in the live
    // search's pause, with one red line.
    void Search(bool asked = true);
    wxTextCtrl* GetEdit() const { return m_edit; }
    wxCheckListBox* GetTriggerList() const { return m_triggers; }
    wxCheckBox* GetCsvBox() const { return m_inCsv; }
    bool IsLive() const { return m_live; }
    bool TimerPending() const { return m_timer.IsRunning(); }

private:
    void OnTextChanged();
    void UpdateLive();
    void CheckAll(bool on);
    void CheckCurrent();
    void FocusEdit();
    void DoLayout();
    wxTextCtrl* m_edit;
    wxCheckBox* m_inCsv;
    wxButton *m_all, *m_none, *m_current, *m_search;
    wxCheckListBox* m_triggers;
    std::vector<std::string> m_keys;  // trigger key of each list entry
    bool m_live = false;
    std::string m_refused;  // the live search's last refusal, said once
    wxTimer m_timer;
};

// For the main frame's find mode.
wxWindow* MakeSearchForm(wxWindow* parent);
