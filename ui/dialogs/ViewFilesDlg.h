#pragma once
// The picture-history viewer dialog: finds the pictures of one collection
// changed between two moments, writes their paths into the list file of the
// external image viewer, and remembers when the user last looked.
//
// Pictures are the files whose extension an image handler of the program
// reads (JPEG always). The search runs on a worker thread (CFileFinder): the
// window keeps answering while a large folder is read; the count shown
// rises as files are found and the finished list is posted back to the
// window thread. Cancel, or closing the dialog, stops the search.
//
// - "Find" (with a collection): files of sub-folders before those of the
//   folder itself; with at least one match the list file is
//   <temp>Preview.txt (<temp>Preview.ais for viewer 2), one quoted path a
//   line; without matches no file is written and the result stays as it was.
// - OK runs the search first when none ran yet, then stores the moment as
//   the collection's "LastViewTime" and closes.
// - Without a collection "Find" and "Last" do nothing and OK stores nothing.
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
    std::thread m_worker;
    bool m_closeWhenDone = false;
};
