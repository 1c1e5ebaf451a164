/*
 * Searches the document's collections by name or through the text of their CSV files, and puts the
 * matches in the document's shown list, which the collection view then displays. The form checks
 * the typed text, gathers the checked trigger keys and hands a request to RunSearchRequest, which
 * answers from the live index or opens a modal progress dialog that scans. CSV lines that matched
 * are kept per record in one shared store, from which LogSearchHits prints them. Because a request
 * can arrive during a scan, the search state sits in file-level variables; they carry no lock, so
 * searches belong on the window thread.
 */
#include "ui/main/FindForm.h"

#include "ui/dialogs/ScreenFit.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/LiveSearch.h"
#include "model/NimbarCheckDoc.h"
#include "model/SeriesData.h"
#include "ui/main/CollectionView.h"
#include "ui/main/GroupTree.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

namespace {
// The pause after the last key before the live search runs.
constexpr int kLiveSearchPauseMs = 200;
enum { ID_EDIT = 1101, ID_TRIGGERS = 1137, ID_ALL = 1000, ID_NONE = 1001, ID_IN_CSV = 1119, ID_CURRENT = 1131 };
}

// Keyed by the record's address, with the record kept beside the lines so that a lookup can tell
// whether it still exists. Storing again for the same record replaces its lines; a null record is
// ignored.
void CFindHit::StoreSearchHits(const std::shared_ptr<CCollectionInfo>& record, std::vector<std::string> lines) {
    if (record) m_hits[record.get()] = Hits{record, std::move(lines)};
}

const std::vector<std::string>* CFindHit::LookupSearchHits(const CCollectionInfo& record) const {
    auto it = m_hits.find(&record);
    // A record made after the one the lines were found for may sit at its address.
    if (it == m_hits.end() || it->second.record.expired()) return nullptr;
    // Points into the store itself: the next scan clears it, so use the lines at once and don't
    // keep the pointer.
    return &it->second.lines;
}

// False, with nothing logged, when the last scan left no lines for the record; a match by name
// stores none.
bool LogSearchHits(const CCollectionInfo& record) {
    const std::vector<std::string>* hits = GetFindHits().LookupSearchHits(record);
    if (!hits || hits->empty()) return false;
    GetLogList().AddText("Hits for " + record.GetName() + "  (" + std::to_string(hits->size()) + ")");
    for (const std::string& hit : *hits) GetLogList().AddText("\t" + hit);
    NotifyNewLog();
    return true;
}

CFindHit& GetFindHits() {
    static CFindHit hits;
    return hits;
}

// ------------------------------------------------------------- searches ----

void ScanCollections(const CSearchFor& request, const CollectionList& collections, CollectionList& results,
                     const std::function<bool(int, const std::string&)>& progress) {
    // Text and names are compared in upper case, so case does not matter. A text of blanks only
    // ends here, before the old hits are cleared and without any progress call.
    const std::string text = UpperAnsi(TrimBlanks(request.text));
    if (text.empty()) return;
    GetFindHits().Clear();
    // Progress is reported about a hundred times however long the list is. With 1000 collections
    // the step is 10 and the percentage rises by one at each tenth record; with 40 the step is 1
    // and it climbs to 39 before the closing 100. With 250 the step is 2, giving 125 reports,
    // which is why the value is capped at 100.
    const size_t step = std::max<size_t>(collections.size() / 100, 1);
    int percent = 0;
    for (size_t i = 0; i < collections.size(); ++i) {
        const auto& c = collections[i];
        if (i % step == 0 && progress && !progress(std::min(percent++, 100), {})) return;
        if (!c) continue;
        const std::string trigger = c->GetTrigger();
        // With no trigger key in the request, no collection passes and the scan finds nothing.
        if (std::find(request.triggerKeys.begin(), request.triggerKeys.end(), trigger) == request.triggerKeys.end())
            continue;
        if (request.inCsvFiles) {
            // The -1 means "no new percentage": this call just names the file about to be read,
            // and gives Cancel a chance before each one.
            if (progress && !progress(-1, c->GetCSVName())) return;
            std::vector<std::string> lines;
            if (FindLinesContaining(c->GetCSVName(), text, lines) && !lines.empty()) {
                results.push_back(c);
                GetFindHits().StoreSearchHits(c, std::move(lines));
            }
        } else if (UpperAnsi(c->displayName).find(text) != std::string::npos ||
                   UpperAnsi(c->GetName()).find(text) != std::string::npos) {
            results.push_back(c);
        }
    }
    if (progress) progress(100, {});
}

void IndexSearch(const std::string& text, CollectionList& results) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->liveSearchIndex) return;
    // Each hit is the record its row was made from, never another record
    // that shares its name; one the document no longer lists is left out.
    std::unordered_set<const CCollectionInfo*> listed;
    // Raw addresses suffice for the comparison, since the document's own list keeps these records
    // alive during the loop.
    for (const CollectionPtr& c : doc->collections) listed.insert(c.get());
    for (CollectionPtr& c : doc->liveSearchIndex->FindRecords(text))
        if (listed.count(c.get())) results.push_back(std::move(c));
}

namespace {
// One search at a time: a request made while a scan runs (the scan serves
// the window's events) cancels that scan and runs once it has ended, in its
// place; only the last request's hits are listed.
bool g_searching = false;
// Holds a single waiting request: a third one overwrites the second, which is then never run.
std::optional<CSearchFor> g_nextRequest;
// Set just while the dialog is in its modal loop. It points to a local of RunSearchRequest, so it
// must be null again before that dialog goes out of scope.
CSearchCSV* g_runningScan = nullptr;
}  // namespace

// The outermost call does all the work. A call made during a running search just leaves its
// request and returns at once, so its caller cannot count on the results being there yet.
void RunSearchRequest(const CSearchFor& request, wxWindow* parent) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    if (g_searching) {
        g_nextRequest = request;
        if (g_runningScan) g_runningScan->Cancel();
        return;
    }
    g_searching = true;
    g_nextRequest = request;
    while (g_nextRequest) {
        // Copied and then reset before the search starts, so that a value found in the slot
        // afterwards can only be a newer request, and the loop runs again for it.
        const CSearchFor r = *g_nextRequest;
        g_nextRequest.reset();
        // Emptied on each round, or the partial hits of a cancelled scan would be mixed with those
        // of the request that replaced it.
        doc->shownCollections.clear();
        if (!r.inCsvFiles && doc->liveSearch) {
            IndexSearch(r.text, doc->shownCollections);
        } else {
            // The dialog writes straight into the shown list. Its result code is not looked at:
            // after Cancel the hits found so far are listed.
            CSearchCSV dlg(parent, r, doc->collections, doc->shownCollections);
            g_runningScan = &dlg;
            dlg.ShowModal();
            g_runningScan = nullptr;
        }
    }
    g_searching = false;
    // Filled once, after the last waiting request, and with the search flag already down.
    if (g_pCollectionView) g_pCollectionView->FillView("");
}

bool SearchRunning() { return g_searching; }

// ------------------------------------------------------------ the dialog ----

CSearchCSV::CSearchCSV(wxWindow* parent, const CSearchFor& request, const CollectionList& collections,
                       CollectionList& results)
    : wxDialog(parent, wxID_ANY, "Please wait - searching"), m_request(request), m_collections(collections),
      m_results(results), m_timer(this) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_bar = new wxGauge(this, 1011, 100, wxDefaultPosition, wxSize(360, 18));
    m_file = new wxStaticText(this, 1148, "", wxDefaultPosition, wxSize(360, -1), wxST_ELLIPSIZE_MIDDLE);
    sizer->Add(m_bar, 0, wxALL | wxEXPAND, 10);
    sizer->Add(m_file, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);
    sizer->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL | wxALIGN_CENTER, 10);
    SetSizerAndFit(sizer);
    KeepOnScreen(this);
    // Cancel and the close box only raise the flag. Ending the dialog here would destroy it while
    // Scan is still on the stack; Scan sees the flag at its next progress call and ends the dialog
    // itself.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_cancel = true; }, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { m_cancel = true; });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Scan(); });
}

int CSearchCSV::ShowModal() {
    // The scan runs in one go on the window thread, so a one-shot timer starts it from inside the
    // modal loop; EndModal needs that loop to be running.
    m_timer.StartOnce(1);
    return wxDialog::ShowModal();
}

void CSearchCSV::Scan() {
    m_bar->SetValue(0);
    // The window stays responsive: events are served between collections,
    // and Cancel ends the scan with the hits found so far.
    ScanCollections(m_request, m_collections, m_results, [this](int percent, const std::string& csv) {
        if (percent >= 0) m_bar->SetValue(percent);
        if (!csv.empty()) m_file->SetLabel(ToWx(csv));
        // Lets the dialog repaint and take a click on Cancel during the scan. The flag is read
        // after this, so a click served here stops the scan at once.
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
        return !m_cancel;
    });
    EndModal(m_cancel ? wxID_CANCEL : wxID_OK);
}

// -------------------------------------------------------------- the form ----

CFindFormView::CFindFormView(wxWindow* parent) : wxPanel(parent, wxID_ANY), m_timer(this) {
    m_edit = new wxTextCtrl(this, ID_EDIT, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    m_inCsv = new wxCheckBox(this, ID_IN_CSV, "Search in CSV files");
    m_all = new wxButton(this, ID_ALL, "All");
    m_none = new wxButton(this, ID_NONE, "None", wxDefaultPosition, m_all->GetSize());
    m_current = new wxButton(this, ID_CURRENT, "Current", wxDefaultPosition, m_all->GetSize());
    m_triggers = new wxCheckListBox(this, ID_TRIGGERS);
    m_search = new wxButton(this, wxID_OK, "Search");
    if (CNimbarCheckDoc* doc = GetNimbarDoc())
        for (const SeriesPtr& t : doc->triggers)
            if (t) {
                m_triggers->Append(ToWx(t->groupName));
                // Row i of the list box belongs to m_keys[i]. Both grow in the same step, so a
                // null trigger is skipped in both; sorting the list box would break the pairing.
                m_keys.push_back(t->GetPath());
            }
    CheckAll(true);
    UpdateLive();
    m_edit->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnTextChanged(); });
    m_edit->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Search(); });
    m_search->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Search(); });
    m_all->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CheckAll(true); });
    m_none->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CheckAll(false); });
    m_current->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CheckCurrent(); });
    m_inCsv->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateLive(); });
    // A search started by the pause passes false, so a text that is refused while still being
    // typed goes to the log and not through RefuseTyped.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        m_timer.Stop();
        Search(false);
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { DoLayout(); });
    // The form decides which of its controls are enabled (the frame's
    // handler, which enables its commands, must not see their ids).
    Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) {
        wxObject* o = e.GetEventObject();
        if (o == m_search || o == m_triggers || o == m_all || o == m_none || o == m_current) e.Enable(!m_live);
    });
    CallAfter([this] { m_edit->SetFocus(); });
}

void CFindFormView::DoLayout() {
    const wxSize sz = GetClientSize();
    const int w = sz.x, h = sz.y;
    // Height -1 leaves the height to the toolkit, so the rows below are placed from the size read
    // back. In a panel 300 wide with buttons of 80, All sits at 15, Current at 110 and None at
    // 205.
    m_edit->SetSize(15, 30, std::max(w - 30, 10), -1);
    int y = 30 + m_edit->GetSize().y + 15;
    m_inCsv->Move(15, y);
    y += m_inCsv->GetSize().y + 15;
    const wxSize b = m_all->GetSize();
    m_all->Move(15, y);
    m_none->SetSize(w - 15 - b.x, y, b.x, b.y);
    m_current->SetSize((w - b.x) / 2, y, b.x, b.y);
    y += b.y + 15;
    // The list takes the height left over, less 15 above and 15 below the Search button: with h
    // 400, y 150 and a button of 25 it gets 195, and the button starts at 360. A small panel still
    // leaves the list 20.
    const int listH = std::max(h - y - m_search->GetSize().y - 30, 20);
    m_triggers->SetSize(15, y, std::max(w - 30, 10), listH);
    m_search->Move((w - m_search->GetSize().x) / 2, y + listH + 15);
}

// Live mode needs the CSV box off and the document's live search on. The index is asked for the
// text alone, so the trigger list and its buttons would have no effect and are disabled.
void CFindFormView::UpdateLive() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    m_live = !m_inCsv->IsChecked() && doc && doc->liveSearch;
    if (!m_live) m_timer.Stop();  // no search of its own once the CSV files are searched
    for (wxWindow* w : {static_cast<wxWindow*>(m_search), static_cast<wxWindow*>(m_triggers),
                        static_cast<wxWindow*>(m_all), static_cast<wxWindow*>(m_none),
                        static_cast<wxWindow*>(m_current)})
        w->Enable(!m_live);
}

void CFindFormView::OnTextChanged() {
    m_timer.Stop();
    if (!m_live) return;
    const size_t length = m_edit->GetValue().length();
    // An emptied field lists every collection again at once; a text long
    // enough to search is searched after a short pause in the typing.
    if (length == 0) Search();
    else if (length > 2) m_timer.StartOnce(kLiveSearchPauseMs);
}

void CFindFormView::FocusEdit() {
    // Focus selects the whole text (the toolkit's habit): the caret goes
    // back to the end, so that the next key adds to the text.
    if (wxWindow::FindFocus() != m_edit) m_edit->SetFocus();
    m_edit->SetInsertionPointEnd();
    // The posted call may run after the edit field is gone, hence the weak reference; it also
    // leaves the caret alone if the focus has moved on.
    wxWeakRef<wxTextCtrl> edit(m_edit);
    CallAfter([edit] {
        if (edit && edit->HasFocus()) edit->SetInsertionPointEnd();
    });
}

void CFindFormView::CheckAll(bool on) {
    for (unsigned i = 0; i < m_triggers->GetCount(); ++i) m_triggers->Check(i, on);
    FocusEdit();
}

// Clears all checks first, so when the tree's last shown key matches no row, nothing stays checked
// and a scan would find no collection.
void CFindFormView::CheckCurrent() {
    CheckAll(false);
    const std::string current = g_pLeftView ? g_pLeftView->LastShownKey() : std::string();
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i] == current) {
            m_triggers->Check(static_cast<unsigned>(i), true);
            m_triggers->SetFirstItem(static_cast<int>(i));
            break;
        }
    FocusEdit();
}

void CFindFormView::Search(bool asked) {
    m_timer.Stop();  // a search asked for now replaces the one the pause would start
    CSearchFor request;
    std::string why;
    if (!TypedTextForm(m_edit->GetValue(), "Search", request.text, why)) {
        if (asked) RefuseTyped(why, m_edit);
        else if (why != m_refused) AddLogLine(MakeRedText(why));
        m_refused = why;
        return;
    }
    m_refused.clear();
    request.inCsvFiles = m_inCsv->IsChecked();
    for (unsigned i = 0; i < m_triggers->GetCount(); ++i)
        if (m_triggers->IsChecked(i)) request.triggerKeys.push_back(m_keys[i]);
    // The search can run a modal loop and refill the view, during which this form may be
    // destroyed; the weak reference keeps the last step from touching a deleted window.
    wxWeakRef<CFindFormView> self(this);
    RunSearchRequest(request, this);
    if (self) FocusEdit();
}

wxWindow* MakeSearchForm(wxWindow* parent) { return new CFindFormView(parent); }
