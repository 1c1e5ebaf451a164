#pragma once
// The picture-history viewer dialog: finds the pictures of one collection
// changed between two moments, writes their paths into the external image
// viewer's list file, and remembers when the user last looked. The search runs
// on a worker thread (CFileFinder) and posts its list back; Cancel or closing
// stops it. Without matches no list file is written.
#include "ui/dialogs/DialogBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CCollectionInfo;
class CFileFinder;
class wxButton;
class wxDatePickerCtrl;
class wxStaticText;
class wxTimePickerCtrl;

class CDialogViewFiles : public CAniDialog {
public:
    explicit CDialogViewFiles(wxWindow* parent, CCollectionInfo* collection = nullptr);
    ~CDialogViewFiles() override;
    bool OnInitDialog() override;

    // The span as seconds since 1970 (both ends inclusive).
    int64_t GetFrom() const;
    int64_t GetTo() const;
    void SetFrom(int64_t seconds);
    void SetTo(int64_t seconds);

    void Find();
    bool Searching() const { return m_worker.joinable(); }
    // The last search started (for tests: it is gone once it has ended and
    // its results were taken, or it was stopped).
    std::weak_ptr<const void> LastSearch() const { return m_lastSearch; }

    CCollectionInfo* m_collection;
    std::string m_listFile;  // result
    bool m_searched = false;
    int m_foundCount = 0;
    std::vector<std::string> m_found;  // the last search's pictures

    wxStaticText* m_foundText;
    wxDatePickerCtrl* m_fromDate;
    wxTimePickerCtrl* m_fromTime;
    wxDatePickerCtrl* m_toDate;
    wxTimePickerCtrl* m_toTime;
    wxButton* m_lastButton;

private:
    struct Search;
    void OnFound(int count);
    void OnSearchDone(std::vector<std::string> found);
    void StopSearch();
    void Close(int code);
    void OnFind(wxCommandEvent&);
    void OnLast(wxCommandEvent&);
    void OnOK(wxCommandEvent&);
    void OnCancel(wxCommandEvent&);
    void OnCloseWindow(wxCloseEvent&);

    std::set<std::string> m_extensions;  // lower case, without "."
    std::shared_ptr<Search> m_search;
    std::weak_ptr<const void> m_lastSearch;
    std::thread m_worker;
    bool m_closeWhenDone = false;
};
