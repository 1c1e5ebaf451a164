/*
 * Runs one search at a time on m_worker and brings its results back to the window thread with
 * CallAfter. Find starts the thread, OnFound shows the running count, and OnSearchDone joins the
 * thread, writes the list and closes the dialog if OK was waiting for it. m_search marks the
 * current search, and posts from another one are dropped. The destructor stops the search first,
 * because the worker uses members of the dialog.
 */
#include "ui/dialogs/ViewFilesDlg.h"

#include "filelists/FileFinder.h"
#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "model/CollectionInfo.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timectrl.h>

namespace {

std::string Lower(std::string s) {
    // tolower is undefined for negative values, so bytes above 127 must go through unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The extensions the program's image handlers read.
std::set<std::string> PictureExtensions() {
    // The two JPEG extensions are there whatever handlers are registered; the rest come from
    // wxWidgets' global list, so the handlers must be registered before the dialog is constructed.
    std::set<std::string> out{"jpg", "jpeg"};
    for (wxList::compatibility_iterator n = wxImage::GetHandlers().GetFirst(); n; n = n->GetNext()) {
        const auto* h = static_cast<const wxImageHandler*>(n->GetData());
        if (!h->GetExtension().empty()) out.insert(Lower(std::string(h->GetExtension().utf8_str())));
        for (const wxString& alt : h->GetAltExtensions()) out.insert(Lower(std::string(alt.utf8_str())));
    }
    return out;
}

bool IsPicture(const std::string& path, const std::set<std::string>& extensions) {
    const size_t dot = path.rfind('.');
    // A backslash after the last dot means the dot belongs to a folder: "C:\a.b\file" has no
    // extension and is no picture.
    if (dot == std::string::npos || path.find('\\', dot) != std::string::npos) return false;
    return extensions.count(Lower(path.substr(dot + 1))) != 0;
}

wxDateTime ToWx(int64_t seconds) { return wxDateTime(static_cast<time_t>(seconds)); }
}  // namespace

// One search: the finder, the worker's counter, and whether a count update is
// already on its way to the window.
struct CDialogViewFiles::Search {
    CFileFinder finder;
    // The worker increments this while the window thread reads it, hence the atomic.
    std::atomic<int> count{0};
    std::atomic<bool> countPosted{false};
};

CDialogViewFiles::CDialogViewFiles(wxWindow* parent, CCollectionInfo* collection)
    : CAniDialog(parent), m_collection(collection), m_extensions(PictureExtensions()) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(3, 6, 6);
    m_fromDate = new wxDatePickerCtrl(this, 1118);
    m_fromTime = new wxTimePickerCtrl(this, wxID_ANY);
    m_toDate = new wxDatePickerCtrl(this, 1117);
    m_toTime = new wxTimePickerCtrl(this, wxID_ANY);
    grid->Add(new wxStaticText(this, wxID_ANY, "From:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_fromDate);
    grid->Add(m_fromTime);
    grid->Add(new wxStaticText(this, wxID_ANY, "To:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_toDate);
    grid->Add(m_toTime);
    sizer->Add(grid, 0, wxALL, 8);

    auto* found = new wxBoxSizer(wxHORIZONTAL);
    found->Add(new wxStaticText(this, wxID_ANY, "Found files"), 0, wxRIGHT, 8);
    m_foundText = new wxStaticText(this, 1116, "0", wxDefaultPosition, wxSize(80, -1));
    found->Add(m_foundText);
    sizer->Add(found, 0, wxLEFT | wxRIGHT, 8);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_lastButton = new wxButton(this, 1000, "Last");
    row->Add(m_lastButton, 0, wxRIGHT, 6);
    row->Add(new wxButton(this, 3, "Find"), 0, wxRIGHT, 6);
    row->AddStretchSpacer();
    auto* ok = new wxButton(this, wxID_OK, "OK");
    row->Add(ok, 0, wxRIGHT, 6);
    row->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
    sizer->Add(row, 0, wxEXPAND | wxALL, 8);
    ok->SetDefault();
    SetSizerAndFit(sizer);

    // The span starts out as the last 24 hours: 86400 seconds back from now.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    SetFrom(now - 86400);
    SetTo(now);

    Bind(wxEVT_BUTTON, &CDialogViewFiles::OnFind, this, 3);
    Bind(wxEVT_BUTTON, &CDialogViewFiles::OnLast, this, 1000);
    Bind(wxEVT_BUTTON, &CDialogViewFiles::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CDialogViewFiles::OnCancel, this, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &CDialogViewFiles::OnCloseWindow, this);
}

// Destroying a joinable std::thread ends the program, so the worker is joined before the members
// go.
CDialogViewFiles::~CDialogViewFiles() { StopSearch(); }

bool CDialogViewFiles::OnInitDialog() {
    CAniDialog::OnInitDialog();
    m_header.SetHeaderData(wxArtProvider::GetIcon(wxART_FIND, wxART_OTHER, wxSize(32, 32)), "NimbarCheck",
                           "View picture history in external viewer");
    if (m_collection)
        m_lastButton->SetLabel(
            ToWx(FormatLocalTime(static_cast<std::time_t>(m_collection->GetLastViewTime()), GetTimeDateFormat())));
    // The new label can be wider than "Last", so the dialog is laid out and fitted again.
    Layout();
    GetSizer()->Fit(this);
    return true;
}

int64_t CDialogViewFiles::GetFrom() const {
    wxDateTime d = m_fromDate->GetValue();
    const wxDateTime t = m_fromTime->GetValue();
    // The day comes from one control and the time of day from the other; both are local time.
    d.SetHour(t.GetHour()).SetMinute(t.GetMinute()).SetSecond(t.GetSecond());
    // wxDateTime counts milliseconds, so 86400000 becomes 86400 seconds.
    return d.GetValue().GetValue() / 1000;
}

int64_t CDialogViewFiles::GetTo() const {
    wxDateTime d = m_toDate->GetValue();
    const wxDateTime t = m_toTime->GetValue();
    d.SetHour(t.GetHour()).SetMinute(t.GetMinute()).SetSecond(t.GetSecond());
    return d.GetValue().GetValue() / 1000;
}

void CDialogViewFiles::SetFrom(int64_t seconds) {
    m_fromDate->SetValue(ToWx(seconds));
    m_fromTime->SetValue(ToWx(seconds));
}

void CDialogViewFiles::SetTo(int64_t seconds) {
    m_toDate->SetValue(ToWx(seconds));
    m_toTime->SetValue(ToWx(seconds));
}

void CDialogViewFiles::Find() {
    // Assigning a new thread over a joinable m_worker would end the program, so a second call
    // during a search does nothing.
    if (!m_collection || Searching()) return;
    FindOptions options;
    options.baseFolder = m_collection->GetPath();
    options.fileMask = "*.*";
    options.subfolders = true;
    options.filters = FIND_FILTER_MODIFIED | FIND_FILTER_ATTRIBUTES;
    options.modifiedFrom = plat::FileTimeFromUnix(GetFrom());
    options.modifiedTo = plat::FileTimeFromUnix(GetTo(), 999999999);  // the whole last second
    options.attributes = FILE_ATTR_ARCHIVE | FILE_ATTR_NORMAL;

    m_foundCount = 0;
    m_foundText->SetLabel("0");
    // The button stays off until OnSearchDone or OnCancel enables it again.
    FindWindow(3)->Disable();
    auto search = std::make_shared<Search>();
    m_search = search;
    m_lastSearch = search;
    // The worker reads this set by reference without a lock; that holds because it is filled in
    // the constructor and not changed afterwards.
    const std::set<std::string>& extensions = m_extensions;
    // The finder's callback runs only inside FindFiles, while the worker
    // holds the search: it must not hold it too (the search holds the
    // finder that holds the callback), or the search and every path it
    // found would stay for the rest of the run.
    search->finder.SetCallback([this, weak = std::weak_ptr<Search>(search), &extensions](CFileFinder& f,
                                                                                         CFileFinder::Code code) {
        // The newest entry of the finder's list is the file just matched; files that are not
        // pictures don't count.
        if (code != CFileFinder::FILE_MATCHED || !IsPicture(f.GetFilePath(f.GetFileCount() - 1), extensions)) return;
        const std::shared_ptr<Search> held = weak.lock();
        if (!held) return;
        ++held->count;
        // exchange returns the old value, so only the first match since the last update posts. Ten
        // quick matches can thus cost one post, which then shows all ten, and the window's queue
        // isn't flooded.
        if (!held->countPosted.exchange(true))
            CallAfter([this, held] {
                // The flag is cleared before the count is read: a match arriving in between posts
                // again instead of being missed.
                held->countPosted = false;
                if (held == m_search) OnFound(held->count);
            });
    });
    m_worker = std::thread([this, search, options, &extensions] {
        search->finder.FindFiles(options);
        // A stopped search posts no list; whoever stopped it already waits for the thread in
        // StopSearch.
        if (search->finder.Stopped()) return;
        std::vector<std::string> found;
        // The mask "*.*" lets every type of file into the finder's list, so the pictures are
        // picked out again here, still off the window thread.
        for (const std::string& path : search->finder.GetFiles())
            if (IsPicture(path, extensions)) found.push_back(path);
        CallAfter([this, search, found = std::move(found)]() mutable {
            // If the search was stopped after this was posted, m_search is null or a newer search,
            // and the list is dropped.
            if (search == m_search) OnSearchDone(std::move(found));
        });
    });
}

void CDialogViewFiles::OnFound(int count) {
    m_foundCount = count;
    m_foundText->SetLabel(wxString::Format("%d", count));
}

void CDialogViewFiles::OnSearchDone(std::vector<std::string> found) {
    // Posting was the worker's last act, so this wait is short. Searching() tests joinable(), so
    // it stays true until the join.
    if (m_worker.joinable()) m_worker.join();
    m_search.reset();
    FindWindow(3)->Enable();
    m_found = std::move(found);
    // The final number replaces the running count, whose last update may still be on its way.
    OnFound(static_cast<int>(m_found.size()));
    if (!m_found.empty()) {
        const bool ais = GetProgramSettings().externalViewer == 2;
        // The list goes with the run's other temporary files.
        const std::string folder = GetPrivateTempFolder();
        const std::string file = folder + (ais ? "Preview.ais" : "Preview.txt");
        std::string content;
        // One quoted path per line, ended by CR and LF.
        for (const std::string& path : m_found) content += "\"" + path + "\"\r\n";
        std::string error;
        // The folder is tested first, since with an empty one the name would be relative to the
        // current directory.
        if (folder.empty()) AddLogLine("\x03" "4Could not write the list of the files found: no temporary folder");
        else if (plat::ReplaceFileAtomic(file, content, &error)) m_listFile = file;
        else AddLogLine("\x03" "4Could not write " + file + ": " + error);
    }
    // Set even when nothing was found or the list could not be written, so that OK then closes
    // instead of searching again.
    m_searched = true;
    if (m_closeWhenDone) Close(wxID_OK);
}

void CDialogViewFiles::StopSearch() {
    // The order matters: the stop request makes the join end early, and the reset makes posts
    // still queued miss their match with m_search. The window thread blocks in the join; the
    // worker's CallAfter only queues, so the two cannot wait on each other.
    if (m_search) m_search->finder.Stop();
    if (m_worker.joinable()) m_worker.join();
    m_search.reset();
}

void CDialogViewFiles::Close(int code) {
    // Only OK moves the last view time, so a cancelled look leaves the "Last" button's moment as
    // it was.
    if (code == wxID_OK && m_collection) m_collection->SetLastViewTime();
    SetReturnCode(code);  // also read back when shown modeless
    EndDialog(code);
}

void CDialogViewFiles::OnFind(wxCommandEvent&) { Find(); }

void CDialogViewFiles::OnLast(wxCommandEvent&) {
    // Only the start of the span moves; the end stays as the user set it.
    if (m_collection) SetFrom(m_collection->GetLastViewTime());
}

void CDialogViewFiles::OnOK(wxCommandEvent&) {
    // With a search running, Find returns at once and OK just waits for that search; with none
    // made yet, Find starts it. Without a collection the dialog closes directly.
    if (m_collection && (!m_searched || Searching())) {
        m_closeWhenDone = true;  // closes once the search has ended
        Find();
        return;
    }
    Close(wxID_OK);
}

void CDialogViewFiles::OnCancel(wxCommandEvent&) {
    StopSearch();
    // OnSearchDone will not run for a stopped search, so the button is enabled here.
    if (FindWindow(3)) FindWindow(3)->Enable();
    SetReturnCode(wxID_CANCEL);  // also read back when shown modeless
    EndDialog(wxID_CANCEL);
}

void CDialogViewFiles::OnCloseWindow(wxCloseEvent&) {
    StopSearch();
    SetReturnCode(wxID_CANCEL);  // also read back when shown modeless
    EndDialog(wxID_CANCEL);
}
