#include "ui/dialogs/SetupSeries.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/AccessorSupport.h"
#include "model/CsvNames.h"
#include "model/CsvPlacing.h"
#include "model/RepositoryCsv.h"
#include "model/CsvSites.h"
#include "model/NewCollection.h"
#include "model/NimbarCheckDoc.h"
#include "model/KnownFiles.h"
#include "model/ModelIni.h"
#include "model/ProgramSettings.h"
#include "model/SeriesData.h"
#include "platform/Durable.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/OwnedThread.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "tasks/TaskQueue.h"
#include "tasks/ViewThread.h"
#include "ui/dialogs/HuntDialogs.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/utils.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>

namespace {

const char* const kLeechOrders[] = {"Default", "No sort", "Random", "Reverse", "Reverse (Chunk)", "Pictures first",
                                    "Videos first"};
const char* const kReportOrders[] = {"Path, File, Ascending", "Path, File, Descending", "File, Ascending",
                                     "File, Desc",            "Size, Ascending",        "Size, Desc",
                                     "Path, Size, Ascending", "Path, Size, Descending", "Random"};
constexpr int kCsvStates = 31;

std::string WithBackslash(const std::string& s) { return s.empty() ? s : AddTrailingBackslash(s); }

// The record's keys in the settings store that OK writes (StoreFields), and
// its own keys in its trigger file that OK writes (the name and the report).
const char* const kStoreKeys[] = {"SortOrder", "Channel", "Network", "GetCSVFrom", "CSVState", "SortLeech"};
const char* const kTriggerKeys[] = {"Name", "Rep"};

// The program's own leech network or channel, for a record of no trigger.
std::string ProgramDefault(const char* key) {
    const std::string file = acc::SettingsIni();
    return file.empty() ? std::string() : mdl::ini::ReadString(file, "Default", key);
}

}  // namespace

std::shared_ptr<const SetupDialogReads> CSetupSeries::ReadFor(CCollectionInfo& c) {
    auto r = std::make_shared<SetupDialogReads>();
    r->csvState = c.GetCSVState();
    CSeriesData* series = c.GetSeries();
    r->csvFrom = series ? series->GetCSVFrom() : 0;
    c.GetCandidateFolders(r->candidateFolders);
    r->defaultFolder = c.GetDefaultPath(false);
    r->defaultReport = c.GetDefaultReportPath();
    std::string csv;
    {
        RecordLock lock = c.LockRecord();
        csv = c.csvPath;
    }
    r->defaultCsv = csv.empty() ? DefaultCSVNameOf(c) : csv;
    // (As the record reads them, without taking them as its own.)
    r->triggerNetwork = series ? series->GetDefaultNetwork(false) : ProgramDefault("Network");
    r->triggerChannel = series ? series->GetDefaultChannel(false) : ProgramDefault("Channel");
    const std::string name = c.GetName(), trigger = c.GetTriggerPath();
    const std::string store = mdl::GetCollectionStore().GetShardPath(name);
    for (const char* key : kStoreKeys) r->inFiles[key] = ShownValues::ReadPlace({store, name, key});
    for (const char* key : kTriggerKeys) r->inFiles[key] = ShownValues::ReadPlace({trigger, name, key});
    return r;
}

// What the dialog shows of the record's files: read before it opened, or
// (a record it was given without them, or one it made) read now.
const SetupDialogReads& CSetupSeries::Reads() {
    static const SetupDialogReads none;
    if (!m_collection) return none;
    if (!m_reads) m_reads = ReadFor(*m_collection);
    return *m_reads;
}

namespace {

// The dialogs' repository fetches (and Cancel's look at the list of the
// opening): owned, so that none is left running unowned; a dialog that
// closes while its fetch runs does not wait for it.
plat::ThreadGroup& RepositoryFetches() {
    static plat::ThreadGroup fetches{"Setup's repository fetch"};
    return fetches;
}

// The folder button's walks to the nearest folder there is.
plat::ThreadGroup& FolderWalks() {
    static plat::ThreadGroup walks{"Setup's walk to a collection folder"};
    return walks;
}

// Create mode's writes of a new section, and the take-backs of a section
// the dialog made and let go.
plat::ThreadGroup& SectionWrites() {
    static plat::ThreadGroup writes{"Setup's write of a new trigger section"};
    return writes;
}

// Starts one of them (from the window thread). They land in the order they
// were asked for: a section made again right after a Cancel took it back is
// not taken back after it was made, whichever disk answers when. Throws
// std::system_error when no thread can be had (the next one then waits for
// nothing of it).
void StartSectionWork(std::function<void()> work) {
    static std::shared_future<void> last;  // the one asked for last
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> mine = done->get_future().share();
    SectionWrites().Start([before = last, done, work = std::move(work)] {
        if (before.valid()) before.wait();
        work();
        done->set_value();
    });
    last = std::move(mine);
}

// A section create mode wrote, taken out of its trigger file again, with
// the settings its record was given unless they are another record's (one
// of that name came from another trigger file meanwhile). It may wait for
// the disk: never on the window thread.
void TakeBackSection(const std::string& key, const std::string& file, bool withSettings) {
    if (withSettings) mdl::GetCollectionStore().DeleteSection(key);
    // Its own line says a refusal, with the reason.
    const plat::ProfileRefusalSaidByCaller saidHere;
    if (!DeleteIniSection(key, file)) {
        const std::string why = plat::LastProfileWriteError();
        AddLogLine(MakeRedText("Could not take the new collection " + key + " out of " + file + " again" +
                               (why.empty() ? std::string() : " (" + why + ")")));
    }
}

// The same, from the window thread: on a worker.
void StartTakingBack(const std::string& key, const std::string& file, bool withSettings = true) {
    try {
        StartSectionWork([key, file, withSettings] { TakeBackSection(key, file, withSettings); });
    } catch (const std::system_error&) {
        AddLogLine(MakeRedText("Could not take the new collection " + key + " out of " + file +
                               " again: no thread could be had to write it"));
    }
}

// The stop flags of the fetches started, for the close to set.
std::mutex stopsMutex;
std::vector<std::weak_ptr<std::atomic<bool>>> fetchStops;

void NoteFetchStop(const std::shared_ptr<std::atomic<bool>>& stop) {
    std::lock_guard<std::mutex> lock(stopsMutex);
    std::erase_if(fetchStops, [](const auto& s) { return s.expired(); });
    fetchStops.push_back(stop);
}

void StopEveryFetch() {
    std::lock_guard<std::mutex> lock(stopsMutex);
    for (const auto& s : fetchStops)
        if (const auto stop = s.lock()) stop->store(true);
    std::erase_if(fetchStops, [](const auto& s) { return s.expired(); });
}

// The nearest folder there is at or above `path` ("" when none). It may
// wait for the disk: never on the window thread.
std::string NearestFolder(std::string path) {
    path = StripTrailingBackslashes(path);
    while (!path.empty() && !plat::IsDirectory(path) && path.find('\\') != std::string::npos)
        path = StripTrailingBackslashes(path.substr(0, path.rfind('\\')));
    if (path.empty()) return {};
    if (plat::IsDirectory(path)) return path;
    return plat::IsDirectory(path + "\\") ? path + "\\" : std::string();
}

}  // namespace

bool CSetupSeries::EndRepositoryFetches(std::chrono::milliseconds timeout) {
    StopEveryFetch();
    const auto end = std::chrono::steady_clock::now() + timeout;
    const bool fetches = RepositoryFetches().JoinAll(timeout);
    const auto left = [&end] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()),
                        std::chrono::milliseconds(0));
    };
    const bool walks = FolderWalks().JoinAll(left());
    return SectionWrites().JoinAll(left()) && walks && fetches;
}

// The list of the opening as a fetch first found it, off the window thread.
struct CSetupSeries::ListPrint {
    bool present = false;  // a file was there that could be read
    int64_t size = 0;
    uint32_t crc = 0;

    static ListPrint Of(const std::string& path) {
        ListPrint p;
        if (path.empty() || !plat::IsRegularFile(path)) return p;
        p.size = GetFileSize64(path);
        p.present = p.size >= 0 && plat::NativeFileCrc32(plat::NativePath(path), p.crc);
        return p;
    }
    // Whether the list at `path` is still whole (as printed, when it was
    // printed) - the record may name it again. No path: no list to miss.
    static bool StillWhole(const std::string& path, const ListPrint* print) {
        if (TrimBlanks(path).empty()) return true;
        if (!plat::IsRegularFile(path)) return false;
        if (!print || !print->present) return true;
        const ListPrint now = Of(path);
        return now.present && now.size == print->size && now.crc == print->crc;
    }
};

// One fetch of the Repository button, shared by the dialog and its worker;
// read and changed on the window thread only, but for `stop`, which the
// worker reads and which outlives the dialog. Once `dialog` is cleared (the
// dialog was cancelled, closed or went), what the worker posts is not shown,
// and its result reaches the record as if the fetch had ended before: the
// record takes what the fetch placed, and a Cancel's undo follows. Cancel's
// look at the list of the opening, with no fetch running, is such a fetch
// that fetches nothing.
struct CSetupSeries::Fetch {
    CSetupSeries* dialog = nullptr;
    CollectionPtr collection;
    bool undo = false;          // cancelled: the record gets `csvAtOpening` back, when still whole
    bool recordGone = false;    // the record the dialog made was taken out again
    bool fetched = false;       // the record's new list came from a fetch
    bool forceBefore = false;   // the record's forced fetch before the button set it
    std::string csvAtOpening;
    std::string namedAtCancel;  // the undo only while the record still names this ("": any)
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// What the worker found, handed over on the window thread.
struct CSetupSeries::FetchResult {
    bool noActiveSite = false;
    bool stopped = false;  // the fetch was stopped before its end
    std::string answer;  // the CSV taken, "TV DOWN", or "" (none new)
    bool notFound = true;
    std::string message;
    std::string site;
    // The record's changes, made on the window thread when the dialog takes the result.
    std::vector<std::function<void(CCollectionInfo&)>> changes;
    // The list of the opening as first found, and whether it is still whole
    // where it was once the fetch ended.
    std::shared_ptr<const ListPrint> listAtOpening;
    bool listWhole = true;
};

// Hands the worker's progress messages to the window thread, where the
// dialog, while it still waits for this fetch, shows them. The worker never
// waits for the window: a Send is posted as well.
class CSetupSeries::ProgressSink : public ViewSink {
public:
    explicit ProgressSink(std::shared_ptr<Fetch> fetch) : fetch_(std::move(fetch)) {}
    intptr_t Send(const ViewMessage& m) override {
        Post(m);
        return 1;
    }
    void Post(const ViewMessage& m) override {
        if (!wxTheApp) return;
        wxTheApp->CallAfter([fetch = fetch_, m] {
            if (fetch->dialog) fetch->dialog->OnRepositoryProgress(m);
        });
    }
    void UpdateAllViews(int, const std::string&) override {}

private:
    std::shared_ptr<Fetch> fetch_;
};

// The folder button's walk: the nearest folder of what the field holds,
// and of the default collection folder (the fallback), each found by a
// worker of its own and handed over on the window thread.
struct CSetupSeries::BrowseWalk {
    CSetupSeries* dialog = nullptr;
    bool fallbackAnswered = false;
    std::string fallback;
};

// A write of create mode's OK, shared by the dialog and its worker.
// `dialog` is read and changed on the window thread only; `dropped`, set as
// the dialog lets the write go (Cancel, closing, the dialog gone), is read
// by the worker. A section written for a dialog that let it go is taken out
// again: by the worker that wrote it, or, when its result was already on
// its way, by another.
struct CSetupSeries::Creation {
    CSetupSeries* dialog = nullptr;
    std::atomic<bool> dropped{false};
};

// What the worker made, handed over on the window thread.
struct CSetupSeries::CreationResult {
    NewCollectionCheck check = NewCollectionCheck::writeFailed;
    CollectionPtr record;
    std::string key, file;
    std::shared_ptr<const SetupDialogReads> reads;  // what its properties show of its files
};

CSetupSeries::CSetupSeries(wxWindow* parent) : CAniDialog(parent) {
    BuildControls();
    m_browseTimer = std::make_unique<wxTimer>(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        // The field's folder did not answer within the bound.
        if (!m_browse) return;
        const std::string start = m_browse->fallbackAnswered ? m_browse->fallback : std::string();
        ShowFolderChooser(start);
    }, m_browseTimer->GetId());
}

CSetupSeries::~CSetupSeries() {
    DropCreation();
    DropRepositoryFetch();
    m_browse.reset();
    m_browseTimer->Stop();
}

void CSetupSeries::DropRepositoryFetch() {
    if (m_fetch) m_fetch->dialog = nullptr;
    m_fetch.reset();
}

// The record the fetch was for takes what it placed; a fetch stopped before
// it placed anything leaves the record as it was before the button.
void CSetupSeries::TakeChanges(Fetch& fetch, FetchResult& result) {
    if (!fetch.collection) return;
    CCollectionInfo& c = *fetch.collection;
    for (auto& change : result.changes) change(c);
    if (fetch.fetched && result.stopped && result.changes.empty()) {
        RecordLock lock = c.LockRecord();
        c.forceFetch = fetch.forceBefore;
    }
}

// A result whose dialog is no longer there. A Cancel's undo puts the list
// of the opening back only while it is still whole where it was: a record
// never names a list that is not there, and neither list is deleted.
void CSetupSeries::TakeDroppedResult(Fetch& fetch, FetchResult& result) {
    if (!fetch.collection || fetch.recordGone) return;
    CCollectionInfo& c = *fetch.collection;
    TakeChanges(fetch, result);
    const std::string now = c.GetCSVName();
    if (!fetch.undo || now == fetch.csvAtOpening) return;
    if (!fetch.namedAtCancel.empty() && now != fetch.namedAtCancel) return;  // given another list meanwhile
    if (result.listWhole) {
        c.SetCSVPath(fetch.csvAtOpening, true, false);
        return;
    }
    const std::string name = c.GetName();
    const bool fetched = fetch.fetched;
    AddLogLine(MakeRedText(name + ": the CSV of before the " + (fetched ? "fetch" : "Setup") + " is no longer at " +
                           fetch.csvAtOpening + "; the " + (fetched ? "fetched " : "") + "CSV " + now + " stays"),
               name);
}

void CSetupSeries::BuildControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* names = new wxFlexGridSizer(3, 6, 6);
    names->AddGrowableCol(1);
    m_trigger = new wxTextCtrl(this, 1015, {}, wxDefaultPosition, wxSize(260, -1));
    m_trigger->SetName("trigger");
    m_name = new wxTextCtrl(this, 1021, {}, wxDefaultPosition, wxSize(260, -1));
    m_name->SetName("name");
    // Unlocks the name field for a change, and locks it again.
    m_nameButton = new wxButton(this, 1019, "Edit", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    m_nameButton->SetName("namebutton");
    m_nameButton->SetToolTip("Let the name be changed");
    names->Add(new wxStaticText(this, wxID_ANY, "Trigger:"), 0, wxALIGN_CENTER_VERTICAL);
    names->Add(m_trigger, 1, wxEXPAND);
    names->AddSpacer(0);
    names->Add(new wxStaticText(this, wxID_ANY, "Name:"), 0, wxALIGN_CENTER_VERTICAL);
    names->Add(m_name, 1, wxEXPAND);
    names->Add(m_nameButton, 0, wxALIGN_CENTER_VERTICAL);
    top->Add(names, 0, wxEXPAND | wxALL, 10);

    auto* panel = new wxPanel(this);
    m_propertiesPanel = panel;
    auto* ps = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(3, 6, 6);
    grid->AddGrowableCol(1);
    m_csv = new wxTextCtrl(panel, 1016, {}, wxDefaultPosition, wxSize(360, -1));
    m_csv->SetName("csv");
    auto* csvBrowse = new wxButton(panel, wxID_ANY, "...", wxDefaultPosition, wxSize(40, -1));
    m_repository = new wxButton(panel, 1018, "", wxDefaultPosition, wxSize(40, -1));
    m_repository->SetBitmap(wxArtProvider::GetBitmap(wxART_GO_DOWN, wxART_BUTTON));
    m_repository->SetToolTip("Fetch a newer CSV from the repository");
    grid->Add(new wxStaticText(panel, 1155, "CSV file:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_csv, 1, wxEXPAND);
    auto* csvButtons = new wxBoxSizer(wxHORIZONTAL);
    csvButtons->Add(csvBrowse);
    csvButtons->Add(m_repository, 0, wxLEFT, 4);
    grid->Add(csvButtons);
    // The status line and the download progress share one place.
    auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
    m_status = new wxStaticText(panel, 1134, "");
    m_status->SetName("status");
    m_progress = new wxGauge(panel, 1020, 100, wxDefaultPosition, wxSize(-1, 16), wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_progress->Hide();
    statusRow->Add(m_status, 1, wxALIGN_CENTER_VERTICAL);
    statusRow->Add(m_progress, 1, wxALIGN_CENTER_VERTICAL);
    grid->AddSpacer(0);
    grid->Add(statusRow, 1, wxEXPAND);
    grid->AddSpacer(0);
    m_folder = new wxComboBox(panel, 1141, {}, wxDefaultPosition, wxSize(360, -1), 0, nullptr, wxCB_DROPDOWN | wxCB_SORT);
    m_folder->SetName("folder");
    auto* folderBrowse = new wxButton(panel, 1000, "...", wxDefaultPosition, wxSize(40, -1));
    grid->Add(new wxStaticText(panel, 1156, "Collection path:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_folder, 1, wxEXPAND);
    grid->Add(folderBrowse);
    m_report = new wxTextCtrl(panel, 1017, {}, wxDefaultPosition, wxSize(360, -1));
    m_report->SetName("report");
    auto* reportBrowse = new wxButton(panel, wxID_ANY, "...", wxDefaultPosition, wxSize(40, -1));
    m_reportLabel = new wxStaticText(panel, wxID_ANY, "Report file:");
    m_reportBrowse = reportBrowse;
    grid->Add(m_reportLabel, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_report, 1, wxEXPAND);
    grid->Add(reportBrowse);
    ps->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

    auto* flags = new wxBoxSizer(wxHORIZONTAL);
    m_maintainedBox = new wxCheckBox(panel, 1119, "I maintain this CSV");
    m_csvState = new wxChoice(panel, 1129);
    for (int i = 0; i < kCsvStates; ++i) m_csvState->Append(GetCSVStateName(i));
    m_autoUpdateBox = new wxCheckBox(panel, 1127, "Auto update collection");
    m_maintainedBox->SetName("maintained");
    m_autoUpdateBox->SetName("autoupdate");
    flags->Add(m_maintainedBox, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    flags->Add(m_csvState, 0, wxRIGHT, 16);
    flags->Add(m_autoUpdateBox, 0, wxALIGN_CENTER_VERTICAL);
    ps->Add(flags, 0, wxALL, 10);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* netBox = new wxStaticBoxSizer(wxVERTICAL, panel, "Network/Channel");
    m_defaultNetworkBox = new wxCheckBox(netBox->GetStaticBox(), 1125, "Default Network/Channel");
    m_network = new wxComboBox(netBox->GetStaticBox(), 1124, {}, wxDefaultPosition, wxSize(160, -1), 0, nullptr,
                               wxCB_DROPDOWN | wxCB_SORT);
    m_channel = new wxComboBox(netBox->GetStaticBox(), 1123, {}, wxDefaultPosition, wxSize(160, -1), 0, nullptr,
                               wxCB_DROPDOWN | wxCB_SORT);
    netBox->Add(m_defaultNetworkBox, 0, wxALL, 4);
    netBox->Add(m_network, 0, wxEXPAND | wxALL, 4);
    netBox->Add(m_channel, 0, wxEXPAND | wxALL, 4);
    row->Add(netBox, 1, wxEXPAND | wxRIGHT, 8);

    auto* right = new wxBoxSizer(wxVERTICAL);
    auto* leechBox = new wxStaticBoxSizer(wxVERTICAL, panel, "Leech order");
    m_leechOrder = new wxChoice(leechBox->GetStaticBox(), 1139);
    for (const char* s : kLeechOrders) m_leechOrder->Append(s);
    leechBox->Add(m_leechOrder, 0, wxEXPAND | wxALL, 4);
    auto* reportBox = new wxStaticBoxSizer(wxVERTICAL, panel, "Report sort order");
    m_reportOrder = new wxChoice(reportBox->GetStaticBox(), 1130);
    for (int i = 0; i < 9; ++i) m_reportOrder->Append(kReportOrders[i], reinterpret_cast<void*>(intptr_t(i)));
    reportBox->Add(m_reportOrder, 0, wxEXPAND | wxALL, 4);
    auto* getBox = new wxStaticBoxSizer(wxVERTICAL, panel, "");
    m_autoGetBox = new wxCheckBox(getBox->GetStaticBox(), 1126, "Auto get new CSV");
    m_csvSource = new wxChoice(getBox->GetStaticBox(), 1138);
    getBox->Add(m_autoGetBox, 0, wxALL, 4);
    getBox->Add(m_csvSource, 0, wxEXPAND | wxALL, 4);
    right->Add(leechBox, 0, wxEXPAND);
    right->Add(reportBox, 0, wxEXPAND | wxTOP, 4);
    right->Add(getBox, 0, wxEXPAND | wxTOP, 4);
    row->Add(right, 1, wxEXPAND);
    ps->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    panel->SetSizer(ps);
    top->Add(panel, 0, wxEXPAND);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_autohunt = new wxButton(this, 1001, "Autohunt");
    m_autohunt->SetName("autohunt");
    buttons->Add(m_autohunt, 0);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxRIGHT, 8);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
    top->Add(buttons, 0, wxEXPAND | wxALL, 10);
    SetSizer(top);

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressOk(); }, wxID_OK);
    // The autohunt rules of this collection.
    m_autohunt->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (CNimbarCheckDoc* doc = GetNimbarDoc()) {
            CAutoHuntDialog rules(this, *doc, m_collection.get());
            rules.ShowModal();
        }
    });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressCancel(); }, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { PressCancel(); });
    m_nameButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        m_nameUnlocked = !m_nameUnlocked;
        m_name->SetEditable(m_nameUnlocked);
        m_nameButton->SetLabel(m_nameUnlocked ? "Lock" : "Edit");
        m_nameButton->SetToolTip(m_nameUnlocked ? "Keep the name as it is" : "Let the name be changed");
        if (m_nameUnlocked) m_name->SetFocus();
    });
    m_maintainedBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ToggleMaintained(); });
    m_defaultNetworkBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ToggleDefaultNetwork(); });
    m_autoGetBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateEnabled(); });
    m_network->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { FillChannels(); });
    m_csv->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnCsvChanged(); });
    m_folder->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) {
        TakeFromWx(m_folder->GetValue(), m_folderText);
        m_pathFollowsDefault = m_collection && m_folderText == Reads().defaultFolder;
    });
    m_folder->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        e.Skip();
        TakeFromWx(m_folder->GetValue(), m_folderText);
        m_pathFollowsDefault = m_collection && m_folderText == Reads().defaultFolder;
    });
    folderBrowse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseFolder(); });
    csvBrowse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseCsv(); });
    reportBrowse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseReport(); });
    m_repository->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressRepository(); });
}

bool CSetupSeries::OnInitDialog() {
    if (m_templateCollection) m_ownerTrigger = m_templateCollection->GetSeries();
    if (CNimbarCheckDoc* doc = GetNimbarDoc(); doc && doc->networks)
        m_networks = std::make_unique<CNetworks>(*doc->networks);
    else
        m_networks = std::make_unique<CNetworks>();
    CAniDialog::OnInitDialog();
    FillControls();
    SetMode(!m_collection);
    ToControls();
    UpdateEnabled();
    if (m_collection && m_readBefore && m_folderFiles >= 0)
        ShowStatus("Its folder holds " + std::to_string(m_folderFiles) + (m_folderFiles == 1 ? " file" : " files"),
                   false);
    return true;
}

void CSetupSeries::SetMode(bool create) {
    m_createMode = create;
    m_propertiesPanel->Show(!create);
    m_nameButton->Show(!create);
    m_autohunt->Show(!create);
    m_trigger->SetEditable(create);
    m_name->SetEditable(create || m_nameUnlocked);
    const wxIcon icon = wxArtProvider::GetIcon(create ? wxART_NEW : wxART_EXECUTABLE_FILE, wxART_OTHER, wxSize(32, 32));
    if (create) {
        m_header.SetHeaderData(icon, "NimbarCheck", "Create new trigger");
    } else {
        m_header.SetHeaderData(icon, "NimbarCheck", "Properties for " + m_nameText);
        FillControls();
        ToControls();
        UpdateEnabled();
        RememberShown();
    }
    GetSizer()->SetSizeHints(this);
    Layout();
    if (create) m_trigger->SetFocus();
}

void CSetupSeries::FillControls() {
    m_filling = true;
    const bool changeReport = GetProgramSettings().changeReport != 0;
    for (wxWindow* w : {static_cast<wxWindow*>(m_report), m_reportLabel, m_reportBrowse}) w->Show(changeReport);
    if (!m_collection) {
        if (m_autoUpdate < 0) m_autoUpdate = acc::ProgramAutoUpdate() ? 1 : 0;
        if (m_autoGet < 0) m_autoGet = acc::ProgramAutoGetCSV() ? 1 : 0;
        FillNetworks();
        m_filling = false;
        return;
    }
    CCollectionInfo& c = *m_collection;
    if (!m_readBefore && !m_reads) c.RefreshFromSettings();
    const SetupDialogReads& read = Reads();
    int state = read.csvState;
    if (state < 0) state = c.DeriveCSVState();
    m_csvState->SetSelection(state >= 0 && state < kCsvStates ? state : 0);
    m_csvAtOpening = c.GetCSVName();
    // Read without writing: opening and Cancel leave the settings alone.
    m_reportText = c.reportPath.empty() ? read.defaultReport : c.reportPath;
    m_maintained = c.iOwnCsv ? 1 : 0;
    m_networkText = c.storedLeechNetwork;
    m_channelText = c.storedLeechChannel;
    if (m_networkText.empty() || m_channelText.empty()) {
        m_useDefaultNetwork = true;
        if (!m_readBefore) {
            m_networkText = c.ReadLeechNetwork(false);
            m_channelText = c.ReadLeechChannel(false);
        }
    }
    if (m_autoUpdate < 0) m_autoUpdate = c.autoUpdate ? 1 : 0;
    if (m_autoGet < 0) m_autoGet = c.autoGetCsv ? 1 : 0;
    m_leechOrder->SetSelection(c.leechOrder >= 0 && c.leechOrder < 7 ? c.leechOrder : 0);
    m_reportOrder->SetSelection(c.sortOrder >= 0 && c.sortOrder < 9 ? c.sortOrder : 0);
    if (m_folderText.empty()) m_folderText = m_folderResult.empty() ? c.GetPath() : m_folderResult;
    m_csvSource->Clear();
    const int from = read.csvFrom;
    m_csvSource->Append(from == 1 ? "Default (Repository)" : from == 2 ? "Default (Channel)" : "Default");
    m_csvSource->Append("Repository");
    m_csvSource->Append("Channel");
    m_csvSource->SetSelection(c.csvSource >= 0 && c.csvSource < 3 ? c.csvSource : 0);
    RefreshPathList();
    FillNetworks();
    m_filling = false;
}

void CSetupSeries::RefreshPathList() {
    m_folder->Clear();
    if (!m_folderText.empty()) m_folder->Append(ToWx(WithBackslash(m_folderText)));
    if (m_collection) {
        for (const std::string& f : Reads().candidateFolders)
            if (m_folder->FindString(ToWx(WithBackslash(f)), true) == wxNOT_FOUND)
                m_folder->Append(ToWx(WithBackslash(f)));
        if (m_folderText.empty()) {
            m_folderText = Reads().defaultFolder;
            m_pathFollowsDefault = true;
        }
    }
    m_folder->SetValue(ToWx(m_folderText));
}

void CSetupSeries::FillNetworks() {
    m_network->Clear();
    m_channel->Clear();
    CThreadSpinLock& lock = m_networks->GetLock();
    while (!lock.TryLock()) wxMilliSleep(55);
    for (std::size_t i = 0; i < m_networks->GetCount(); ++i)
        m_network->Append(ToWx(m_networks->GetNetwork(i)->name));
    lock.Leave();
    if (m_collection) {
        if (m_network->FindString(ToWx(m_networkText), true) == wxNOT_FOUND && !m_networkText.empty())
            m_network->Append(ToWx(m_networkText));
        m_network->SetStringSelection(ToWx(m_networkText));
        FillChannels();
    }
}

void CSetupSeries::FillChannels() {
    const std::string network = FromWx(m_network->GetValue());
    if (!network.empty()) m_networkText = network;
    const std::string keep = m_channelText;
    m_channel->Clear();
    for (std::size_t i = 0; i < m_networks->GetCount(); ++i)
        if (EqualsNoCase(m_networks->GetNetwork(i)->name, m_networkText))
            for (const std::string& ch : m_networks->GetNetwork(i)->channels) m_channel->Append(ToWx(ch));
    if (m_channel->FindString(ToWx(keep), true) == wxNOT_FOUND && !keep.empty()) m_channel->Append(ToWx(keep));
    if (!keep.empty())
        m_channel->SetStringSelection(ToWx(keep));
    else if (m_channel->GetCount() > 0)
        m_channel->SetSelection(0);
    TakeFromWx(m_channel->GetValue(), m_channelText);
}

void CSetupSeries::ToControls() {
    m_filling = true;
    // A field that shows text the shared files cannot hold keeps it: OK
    // refuses it by name (FromControls left its member as it was).
    std::string unused;
    auto keeps = [&unused](wxTextEntry* e) { return !TakeFromWx(e->GetValue(), unused); };
    if (!keeps(m_trigger)) m_trigger->ChangeValue(ToWx(m_triggerText));
    if (!keeps(m_name)) m_name->ChangeValue(ToWx(m_nameText));
    if (!keeps(m_csv)) m_csv->ChangeValue(ToWx(m_csvText));
    if (!keeps(m_report)) m_report->ChangeValue(ToWx(m_reportText));
    if (!keeps(m_folder)) m_folder->SetValue(ToWx(m_folderText));
    m_maintainedBox->SetValue(m_maintained != 0);
    m_autoUpdateBox->SetValue(m_autoUpdate > 0);
    m_autoGetBox->SetValue(m_autoGet > 0);
    m_defaultNetworkBox->SetValue(m_useDefaultNetwork);
    if (!keeps(m_network)) m_network->SetValue(ToWx(m_networkText));
    if (!keeps(m_channel)) m_channel->SetValue(ToWx(m_channelText));
    m_filling = false;
}

void CSetupSeries::FromControls() {
    TakeFromWx(m_trigger->GetValue(), m_triggerText);
    TakeFromWx(m_name->GetValue(), m_nameText);
    TakeFromWx(m_csv->GetValue(), m_csvText);
    if (m_report->IsShown()) TakeFromWx(m_report->GetValue(), m_reportText);
    TakeFromWx(m_folder->GetValue(), m_folderText);
    m_maintained = m_maintainedBox->GetValue() ? 1 : 0;
    m_autoUpdate = m_autoUpdateBox->GetValue() ? 1 : 0;
    m_autoGet = m_autoGetBox->GetValue() ? 1 : 0;
    m_useDefaultNetwork = m_defaultNetworkBox->GetValue();
    TakeFromWx(m_network->GetValue(), m_networkText);
    TakeFromWx(m_channel->GetValue(), m_channelText);
}

void CSetupSeries::UpdateEnabled() {
    const bool maintained = m_maintainedBox->GetValue();
    m_csvState->Show(maintained);
    m_autoGetBox->Enable(!maintained);
    m_autoUpdateBox->Enable(!maintained);
    m_csvSource->Enable(m_autoGetBox->GetValue() && !maintained);
    m_network->Enable(!m_defaultNetworkBox->GetValue());
    m_channel->Enable(!m_defaultNetworkBox->GetValue());
    if (m_propertiesPanel->IsShown()) m_propertiesPanel->Layout();
}

void CSetupSeries::ToggleMaintained() {
    FromControls();
    // The list a maintained record is given when it names none, shown
    // (OK gives it the record).
    if (m_maintained && m_csvText.empty() && m_collection) {
        m_csvText = Reads().defaultCsv;
        m_csv->ChangeValue(ToWx(m_csvText));
    }
    UpdateEnabled();
}

void CSetupSeries::ToggleDefaultNetwork() {
    FromControls();
    if (m_useDefaultNetwork && m_collection) {
        m_networkText = Reads().triggerNetwork;
        m_channelText = Reads().triggerChannel;
        FillNetworks();
        ToControls();
    }
    UpdateEnabled();
}

void CSetupSeries::OnCsvChanged() {
    if (m_filling || !m_collection) return;
    std::string text = m_csvText;
    TakeFromWx(m_csv->GetValue(), text);
    if (text.find("Receiving ") != std::string::npos) text = text.substr(text.find(' ') + 1);
    m_csvText = text;
    // A folder typed in characters the files cannot hold stays as typed.
    std::string typedFolder;
    if (!TakeFromWx(m_folder->GetValue(), typedFolder)) return;
    if (typedFolder.empty() || m_pathFollowsDefault) {
        m_folderText = Reads().defaultFolder;
        m_pathFollowsDefault = true;
    } else {
        m_folderText = typedFolder;
    }
    RefreshPathList();
}

// The walk up to the nearest folder there is may wait for a disk: it runs
// off the window thread, and the chooser opens once it answers, or after
// the bound at the default collection folder's nearest folder (as its own
// walk found it by then), else with no start folder.
void CSetupSeries::OnBrowseFolder() {
    if (m_browse) return;  // the chooser is on its way
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const std::string fallback = StripTrailingBackslashes(doc ? doc->GetDefaultCollectionPath() : std::string());
    std::string start = StripTrailingBackslashes(FromWx(m_folder->GetValue()));
    if (start.empty()) start = fallback;
    if (start.empty()) return ShowFolderChooser({});
    auto walk = std::make_shared<BrowseWalk>();
    walk->dialog = this;
    const std::weak_ptr<BrowseWalk> weak = walk;
    // Each answer is taken on the window thread while the dialog waits for it.
    auto walkTo = [weak](const std::string& path, bool isFallback) {
        return [weak, path, isFallback] {
            std::string found = NearestFolder(path);
            if (!wxTheApp) return;
            wxTheApp->CallAfter([weak, found = std::move(found), isFallback] {
                const std::shared_ptr<BrowseWalk> w = weak.lock();
                if (!w || !w->dialog || w->dialog->m_browse != w) return;
                if (!isFallback) return w->dialog->ShowFolderChooser(found);
                w->fallback = found;
                w->fallbackAnswered = true;
            });
        };
    };
    try {
        FolderWalks().Start(walkTo(start, false));
    } catch (const std::system_error&) {
        return ShowFolderChooser({});
    }
    m_browse = walk;
    if (!fallback.empty() && fallback != start) {
        try {
            FolderWalks().Start(walkTo(fallback, true));
        } catch (const std::system_error&) {
        }
    }
    m_browseTimer->StartOnce(int(kBrowseWalkBound.count()));
}

void CSetupSeries::ShowFolderChooser(const std::string& start) {
    m_browse.reset();
    m_browseTimer->Stop();
    if (!IsShown()) return;  // cancelled meanwhile
    m_chooserStart = start;
    wxDirDialog dlg(this, "Collection path", start.empty() ? wxString() : wxString::FromUTF8(plat::NativePath(start)));
    if (dlg.ShowModal() != wxID_OK) return;
    std::string chosen, why;
    if (!TypedPathForm(dlg.GetPath(), "Collection path", chosen, why)) return (void)Refuse(why, m_folder);
    if (chosen.empty()) return;
    m_folderText = chosen;
    m_pathFollowsDefault = false;
    RefreshPathList();
}

void CSetupSeries::OnBrowseCsv() {
    wxFileDialog dlg(this, "CSV file", {}, {}, "CSV Files (*.csv)|*.csv|All Files (*.*)|*.*", wxFD_OPEN);
    if (dlg.ShowModal() != wxID_OK) return;
    std::string chosen, why;
    if (!TypedPathForm(dlg.GetPath(), "CSV file", chosen, why)) return (void)Refuse(why, m_csv);
    if (!chosen.empty()) m_csv->SetValue(ToWx(chosen));
}

void CSetupSeries::OnBrowseReport() {
    wxFileDialog dlg(this, "Report file", {}, {}, "All Files (*.*)|*.*", wxFD_SAVE);
    if (dlg.ShowModal() != wxID_OK) return;
    std::string chosen, why;
    if (!TypedPathForm(dlg.GetPath(), "Report file", chosen, why)) return (void)Refuse(why, m_report);
    if (!chosen.empty()) m_report->ChangeValue(ToWx(chosen));
}

void CSetupSeries::ShowStatus(const std::string& text, bool red) {
    m_statusText = text;
    m_statusRed = red;
    m_status->SetForegroundColour(red ? *wxRED : wxNullColour);
    m_status->SetLabel(ToWx(text));
    // A long line wraps under the CSV field rather than being cut.
    m_status->Wrap(std::max(m_csv->GetSize().x, 200));
    GetSizer()->SetSizeHints(this);
    Layout();
    m_status->Refresh();
}

std::string CSetupSeries::GetStatusText() const { return m_statusText; }

bool CSetupSeries::IsStatusRed() const { return m_statusRed; }

intptr_t CSetupSeries::OnRepositoryProgress(const ViewMessage& m) {
    if (m.msg != MSG_TICK_CSV) return 1;
    switch (m.wParam) {
    case 0:
        m_progress->SetRange(100);
        m_progress->SetValue(0);
        m_progress->Show();
        break;
    case 1:
        m_progress->Hide();
        m_status->Show();
        break;
    case 3:
        // In the status line: the CSV field keeps what OK would take.
        ShowStatus("Receiving " + m.text, false);
        break;
    case 100: m_progress->SetValue(int(std::clamp<intptr_t>(m.lParam, 0, 100))); break;
    default: break;
    }
    m_status->GetParent()->Layout();
    return 1;
}

bool CSetupSeries::IsFetching() const { return m_fetch != nullptr; }

// The site list is read, the site asked and the CSV fetched on a worker; the
// window answers meanwhile, the button is disabled and the status line says
// it fetches. The result is taken on the window thread (TakeRepositoryResult).
void CSetupSeries::PressRepository() {
    if (m_fetch) return;
    FromControls();
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const std::string sitesFile = (doc ? doc->GetSettingsFolder() : GetSettingsFolder()) + "NB-csv-Reps.ini";
    const CollectionPtr collection = m_collection;
    // What the fetch reads of the record, copied here under its lock. As the
    // collection list's single Get CSV: asked by the user, forced.
    RepositoryRecord record;
    CsvHuntOwner huntOwner;
    bool forceBefore = false;
    if (collection) {
        RecordLock lock = collection->LockRecord();
        forceBefore = collection->forceFetch;
        collection->forceFetch = true;
        record = RepositoryRecord::Of(*collection);
        huntOwner = CsvHuntOwner::Of(*collection);
    }
    auto fetch = std::make_shared<Fetch>();
    fetch->dialog = this;
    fetch->collection = collection;
    fetch->fetched = true;
    fetch->forceBefore = forceBefore;
    fetch->csvAtOpening = m_csvAtOpening;
    // (The worker reads only what it was handed: `fetch` stays the window's.)
    auto body = [fetch, stop = fetch->stop, csvAtOpening = m_csvAtOpening, listAtOpening = m_listAtOpening,
                 sitesFile, collection, record, huntOwner]() mutable {
        auto result = std::make_shared<FetchResult>();
        // The list of the opening as it is before anything is placed.
        result->listAtOpening =
            listAtOpening ? listAtOpening : std::make_shared<const ListPrint>(ListPrint::Of(csvAtOpening));
        CCSVSites sites(sitesFile, false);
        if (stop->load()) {
            result->stopped = true;
        } else if (!sites.hasActiveSite) {
            result->noActiveSite = true;
        } else if (collection) {
            ProgressSink sink(fetch);
            ViewMessage start;
            start.msg = MSG_TICK_CSV;
            start.wParam = 0;
            start.collection = record.owner.name;
            sink.Post(start);
            auto& changes = result->changes;
            const RecordChange change = [&changes](std::function<void(CCollectionInfo&)> f) {
                changes.push_back(std::move(f));
            };
            // A missing CSV is looked for beside where it was, once; the
            // record takes what was found with the rest of the result.
            const MissingCsvHunt hunt = HuntBesideMissingOnce(huntOwner, change);
            result->answer = ::UpdateCSVFromRepository(record, &sink, result->notFound, result->message, true, sites,
                                                       change, hunt, stop.get());
            result->stopped = stop->load();
            result->site = sites.GetCurrentName();
            ViewMessage end = start;
            end.wParam = 1;
            sink.Post(end);
        }
        // Whether Cancel may name the list of the opening again.
        result->listWhole = ListPrint::StillWhole(csvAtOpening, result->listAtOpening.get());
        if (!wxTheApp) return;
        wxTheApp->CallAfter([fetch, result] {
            if (CSetupSeries* dialog = fetch->dialog)
                dialog->TakeRepositoryResult(*result);
            else
                TakeDroppedResult(*fetch, *result);
        });
    };
    NoteFetchStop(fetch->stop);  // (before it runs: a close meanwhile stops it too)
    try {
        RepositoryFetches().Start(std::move(body));
    } catch (const std::system_error&) {
        ShowStatus("Could not start the fetch from the repository", true);
        return;
    }
    m_fetch = fetch;
    m_repository->Disable();
    ShowStatus(collection ? "Fetching the CSV of " + collection->GetName() + " from the repository..."
                          : "Reading the list of repositories...",
               false);
    SetCursor(wxCursor(wxCURSOR_ARROWWAIT));
}

void CSetupSeries::TakeRepositoryResult(FetchResult& result) {
    const std::shared_ptr<Fetch> fetch = m_fetch;
    DropRepositoryFetch();
    SetCursor(wxNullCursor);
    m_repository->Enable();
    if (!m_listAtOpening) m_listAtOpening = result.listAtOpening;
    if (!result.changes.empty()) m_fetchedNewList = true;
    // The dialog has ended meanwhile (OK while it fetched): the record only.
    if (!IsShown()) {
        if (fetch) TakeDroppedResult(*fetch, result);
        return;
    }
    FromControls();
    if (result.stopped && result.changes.empty()) {
        if (fetch) TakeChanges(*fetch, result);
        ShowStatus("The fetch from the repository was stopped: nothing was placed", false);
        ToControls();
        return;
    }
    if (result.noActiveSite) {
        ShowStatus("No active servers found. Please correct in Edit->Settings->Preferences->CSV Stuff", true);
        ToControls();
        return;
    }
    if (!m_collection) {
        ShowStatus("", false);
        return;
    }
    // The record the fetch was for takes what it placed.
    if (fetch) TakeChanges(*fetch, result);
    CCollectionInfo& c = *m_collection;
    const std::string name = c.GetName(), site = result.site;
    std::string text;
    if (result.answer == "TV DOWN")
        text = "No response from " + site;
    else if (!result.answer.empty())
        text = "Found new CSV for " + name + " on " + site;
    else if (result.notFound)
        text = name + " was not found on " + site;
    else
        text = "No new CSV for " + name + " was found on " + site;
    ShowStatus(text, false);
    m_csvText = c.GetCSVName();
    ToControls();
    m_csv->ChangeValue(ToWx(m_csvText));
}

void CSetupSeries::PressOk() {
    if (m_createMode)
        CreateTrigger();
    else
        OnOkPropertiesMode();
}

// The checks read no file: they are made here, in their order. The write
// of the section, the reads of the new record and what its properties show
// of the files wait for the disk: a worker does them, and the dialog takes
// the result when it comes (TakeCreation).
void CSetupSeries::CreateTrigger() {
    if (m_creation) return;  // the write under way answers first
    FromControls();
    if (!TakeSharedTexts({{"Trigger", m_trigger, &m_triggerText}, {"Name", m_name, &m_nameText}})) return;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    std::string key;
    NewCollectionCheck check = CheckNewCollection(*doc, m_ownerTrigger, m_triggerText, m_nameText, key);
    if (check == NewCollectionCheck::keyChanged && !key.empty()) {
        // The field shows the key the trigger is made under, and one OK makes it.
        m_triggerText = key;
        m_trigger->ChangeValue(ToWx(key));
        check = CheckNewCollection(*doc, m_ownerTrigger, key, m_nameText, key);
    }
    switch (check) {
    case NewCollectionCheck::emptyText: return;
    case NewCollectionCheck::exists:
        if (UserInteraction* ui = GetUserInteraction())
            ui->MessageBox("Trigger already exist!", "NimbarCheck", MB_OK);
        return;
    case NewCollectionCheck::keyChanged:
        if (UserInteraction* ui = GetUserInteraction())
            ui->MessageBox(key.empty() ? "A trigger is made of letters and digits: \"" + TrimBlanks(m_triggerText) +
                                             "\" has none."
                                       : "\"" + key + "\" cannot be used as a trigger.",
                           "NimbarCheck", MB_OK);
        return;
    case NewCollectionCheck::noTrigger:
        AddLogLine(MakeRedText("No trigger file to add " + key + " to"));
        return;
    case NewCollectionCheck::writeFailed: return;
    case NewCollectionCheck::created: break;
    }
    CSeriesData& owner = *m_ownerTrigger;
    auto creation = std::make_shared<Creation>();
    creation->dialog = this;
    // (The trigger record lives while the worker uses it; the new record
    // joins its trigger here, where records are made.)
    auto body = [creation, keep = owner.weak_from_this().lock(), record = NewCollectionRecord(owner, key), key,
                 file = owner.GetPath(), name = TrimBlanks(m_nameText)] {
        auto result = std::make_shared<CreationResult>();
        result->key = key;
        result->file = file;
        result->check = WriteCollectionSection(*record, name);
        const bool written = result->check == NewCollectionCheck::created;
        if (written && !creation->dropped.load()) {
            record->RefreshFromSettings();
            result->record = record;
            result->reads = ReadFor(*record);
        }
        // A dialog that let the write go takes nothing: the section goes again.
        if (creation->dropped.load()) {
            if (written) TakeBackSection(key, file, true);
            return;
        }
        if (!wxTheApp) return;
        wxTheApp->CallAfter([creation, result] {
            if (CSetupSeries* dialog = creation->dialog)
                dialog->TakeCreation(*result);
            else if (result->check == NewCollectionCheck::created)
                StartTakingBack(result->key, result->file);
        });
    };
    try {
        StartSectionWork(std::move(body));
    } catch (const std::system_error&) {
        AddLogLine(MakeRedText("The trigger " + key + " is not made: no thread could be had to write it"));
        return;
    }
    m_creation = creation;
    ShowCreating(key);
}

// While the section is written: OK disabled, the fields locked, the banner
// saying what is made. An empty key ends it.
void CSetupSeries::ShowCreating(const std::string& key) {
    const bool on = !key.empty();
    if (wxWindow* ok = FindWindow(wxID_OK)) ok->Enable(!on);
    m_trigger->SetEditable(!on && m_createMode);
    m_name->SetEditable(!on && (m_createMode || m_nameUnlocked));
    if (m_createMode)
        m_header.SetHeaderData(wxArtProvider::GetIcon(wxART_NEW, wxART_OTHER, wxSize(32, 32)), "NimbarCheck",
                               on ? "Making the trigger " + key + "..." : std::string("Create new trigger"));
    SetCursor(on ? wxCursor(wxCURSOR_ARROWWAIT) : wxNullCursor);
}

void CSetupSeries::DropCreation() {
    if (!m_creation) return;
    m_creation->dialog = nullptr;
    m_creation->dropped.store(true);
    m_creation.reset();
}

void CSetupSeries::TakeCreation(const CreationResult& result) {
    m_creation.reset();
    ShowCreating({});
    if (result.check != NewCollectionCheck::created || !result.record) return;  // (the writer said why)
    CollectionPtr created = result.record;
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) {
        // A record of that name came meanwhile: the script's section read in
        // from this very file is the one made; one of another trigger file
        // keeps its name, and the section made here goes again.
        if (const CollectionPtr there = doc->FindCollectionByName(result.key)) {
            if (!EqualsNoCase(there->GetTriggerPath(), result.file)) {
                StartTakingBack(result.key, result.file, false);
                if (UserInteraction* ui = GetUserInteraction())
                    ui->MessageBox("Trigger already exist!", "NimbarCheck", MB_OK);
                return;
            }
            created = there;
        } else {
            doc->AddCollection(created);
        }
    }
    m_triggerText = result.key;
    m_nameText = TrimBlanks(m_nameText);
    m_collection = created;
    m_reads = result.reads;  // (the same section's, also when read in meanwhile)
    m_created = {created, result.file};
    m_csvText = created->GetCSVName();
    m_folderText.clear();
    m_folderResult.clear();
    m_useDefaultNetwork = false;
    m_autoGet = m_autoUpdate = -1;
    SetMode(false);
}

// A typed text the shared files cannot take: said in red in the log and in
// the status line (the message box in create mode, where the status line is
// hidden); the field gets the focus. Always false.
bool CSetupSeries::Refuse(const std::string& why, wxWindow* field) {
    AddLogLine(MakeRedText(why));
    if (m_createMode) {
        if (UserInteraction* ui = GetUserInteraction()) ui->MessageBox(why, "NimbarCheck", MB_OK | MB_ICONWARNING);
    } else {
        ShowStatus(why, true);
    }
    field->SetFocus();
    return false;
}

// The texts of the named fields, each in Windows-1252 as the files hold it.
// False (the dialog stays open, nothing is written) when one cannot take it.
bool CSetupSeries::TakeSharedTexts(std::initializer_list<TypedField> fields) {
    for (const TypedField& f : fields) {
        std::string shared, why;
        if (!TypedTextForm(f.edit->GetValue(), f.name, shared, why))
            return Refuse(why, dynamic_cast<wxWindow*>(f.edit));
        *f.value = shared;
    }
    return true;
}

// The paths typed into the dialog go into the trigger file: each in the
// shared files' form. False (the dialog stays open) when one cannot take it.
bool CSetupSeries::TakeSharedPaths() {
    std::vector<TypedField> fields = {{"CSV file", m_csv, &m_csvText}, {"Collection path", m_folder, &m_folderText}};
    if (m_report->IsShown()) fields.push_back({"Report file", m_report, &m_reportText});
    for (const TypedField& f : fields) {
        std::string shared, why;
        if (!TypedPathForm(f.edit->GetValue(), f.name, shared, why))
            return Refuse(why, dynamic_cast<wxWindow*>(f.edit));
        *f.value = shared;
    }
    m_filling = true;
    m_csv->ChangeValue(ToWx(m_csvText));
    m_folder->SetValue(ToWx(m_folderText));
    if (m_report->IsShown()) m_report->ChangeValue(ToWx(m_reportText));
    m_filling = false;
    return true;
}

namespace {

// A report path changed in the properties: the report moves to it and the
// record names it. The record's lock is held only to read what the move
// needs and, on the window thread, to take its result: the move and the
// flushes of its folders wait for the disk without it, so a disk that does
// not answer holds neither the rows nor the dialog.
struct ReportPathChange {
    CollectionPtr collection;
    std::string path;
};

unsigned ChangeReportPath(TaskContext&, ReportPathChange& change) {
    if (!change.collection) return 0;
    CCollectionInfo& c = *change.collection;
    ReportMove m;
    std::string name;
    {
        RecordLock lock = c.LockRecord();
        // (What ReportMove::Of reads, for a record not set up as well.)
        m.own = RecordOwn::Of(c);
        m.triggerFile = c.GetTriggerPath();
        m.section = name = c.GetName();
        m.current = RemoveQuotes(acc::ReadA(c, "Rep", 2048));
    }
    const std::string typed = TrimBlanks(change.path);
    if (typed.empty()) return 0;
    const std::string path = acc::ResolveShortcut(typed);
    const std::string current = TrimBlanks(m.current);
    if (!current.empty() && SameListPlace(current, path)) return 0;
    // The report the record names is there: it moves as one change with
    // the record's key (noted, moved, flushed, named; taken back when the
    // key cannot be written), and the record takes it where it went.
    if (!current.empty() && plat::IsRegularFile(current)) {
        m.current = current;
        m.defaultPath = path;
        m.change = true;
        MoveReportFile(m, name);
        if (m.change) PostToRecord(c, [m](CCollectionInfo& r) { TakeMovedReport(r, m); });
        NotifyNewLog();
        return 1;
    }
    // No report to move: the record names the new place, its folder made
    // and on the disk first. Nor the report another record names now.
    if (const std::string other = RecordNamingReport(path, m.triggerFile, m.section); !other.empty()) {
        AddLogLine(MakeRedText("The report of " + name + " is not set to " + path + ": it is the report of " + other +
                               " as the trigger files name it now"),
                   name);
        NotifyNewLog();
        return 1;
    }
    const std::string folder = StripTrailingBackslashes(GetFolderWithBackslash(path));
    const bool there = folder.empty() || plat::IsDirectory(folder);
    if (!there && acc::CreateFolderPath(path) && !plat::SyncFolderOf(plat::NativePath(folder)))
        AddLogLine(MakeRedText("The folder " + folder + " of the report of " + name +
                               " is made, but not known to be on the disk (" + plat::ErrorText(errno) + ")"),
                   name);
    // Judged against the record as it holds it then: a report the script
    // named meanwhile stays named.
    PostToRecord(c, [path, current](CCollectionInfo& r) {
        const std::string now = TrimBlanks(RemoveQuotes(acc::ReadA(r, "Rep", 2048)));
        if (now.empty() != current.empty() || (!now.empty() && !SameListPlace(now, current))) {
            AddLogLine(MakeRedText("The report key of " + r.GetName() + " is left as it is: its record names " +
                                   (now.empty() ? std::string("no report") : now) + " now, not " +
                                   (current.empty() ? std::string("none") : current) +
                                   " as the properties showed; the row is read again"),
                       r.GetName());
            ReadRowsAgain();
            return;
        }
        const KnownFiles::RecordEdit edit(r);
        acc::WriteAPath(r, "Rep", path);
        r.reportPath = path;
    });
    return 1;
}

}  // namespace

void CSetupSeries::OnOkPropertiesMode() {
    FromControls();
    if (!TakeSharedTexts({{"Name", m_name, &m_nameText}, {"Network", m_network, &m_networkText},
                          {"Channel", m_channel, &m_channelText}}) ||
        !TakeSharedPaths())
        return;
    m_triggerText = TrimBlanks(m_triggerText);
    m_nameText = TrimBlanks(m_nameText);
    if (m_triggerText.empty() || m_nameText.empty() || !m_collection) return;
    // OK looks at no disk: the folder and list typed (a shortcut among them
    // followed) and what the dialog changed are written off the window
    // thread, with the record's other changes, so a disk that does not
    // answer holds no window. A refusal there is said in red.
    const std::string typed = StripTrailingBackslashes(AddTrailingBackslash(TrimBlanks(m_folderText)));
    const std::string folder = AddTrailingBackslash(typed);
    m_folderResult = folder;
    m_folderText = folder;
    m_folder->SetValue(ToWx(folder));
    if (m_folderResult.size() < 3) return;
    const CollectionPtr collection = m_collection;
    std::string report = m_report->IsShown() ? TrimBlanks(m_reportText) : std::string();
    m_okWrites = [collection, shown = m_shown, name = m_nameText, typedFolder = typed, fields = StoreFields(),
                  report = std::move(report), typedReport = m_reportText,
                  maintained = m_maintained != 0](CollectionSetupValues& values) mutable {
        CCollectionInfo& c = *collection;
        const std::string section = c.GetName();
        // A list that is not there is taken only for a list the user
        // maintains: else nothing is written.
        if (!values.csvPath.empty()) values.csvPath = ResolveShortcutPath(values.csvPath);
        if (!values.csvPath.empty() && !maintained && !FileExists(values.csvPath)) {
            AddLogLine(MakeRedText("Setup of " + section + " wrote nothing: its CSV " + values.csvPath +
                                   " is not there (a list still to come is taken when \"I maintain this CSV\" is on)"),
                       section);
            return false;
        }
        values.folderPath = AddTrailingBackslash(StripTrailingBackslashes(ResolveShortcutPath(typedFolder)));
        const ShownValues::Place namePlace{c.GetTriggerPath(), section, "Name"}, repPlace{c.GetTriggerPath(), section, "Rep"};
        // The name goes into the trigger file only when the user changed it: a
        // name the script wrote while the dialog showed the old one stays.
        if (shown.MayWrite(namePlace, name)) WriteIniString(section, "Name", name, c.GetTrigger());
        c.RefreshFromSettings();
        // The folder the record keeps, gone meanwhile, is made again and
        // flushed (a new one is made as the record takes it, and taken back
        // with it).
        const std::string& folder = values.folderPath;
        if (c.state != COLL_OFFLINE && SameRecordFolder(folder, c.GetPath()) && !plat::IsDirectory(folder)) {
            if (!CreateFolderPath(folder)) {
                AddLogLine(MakeRedText("Setup of " + section + " wrote nothing more: its folder " + folder +
                                       " cannot be made (" + plat::ErrorText(errno) + ")"),
                           section);
                return false;
            }
            plat::SyncFolderOf(plat::NativePath(StripTrailingBackslashes(folder)));
        }
        // The record's settings the user changed (the auto get and auto update
        // flags and the maintained flag are written with the folder and CSV).
        const std::string store = mdl::GetCollectionStore().GetShardPath(section);
        for (const StoreField& f : fields) {
            const std::string key = f.key;
            // The state belongs to a maintained list only; an emptied pair or a
            // source back to "Default" deletes its key.
            if ((!f.value && key == "CSVState") || !shown.MayWrite({store, section, f.key}, f.value)) continue;
            const std::string value = f.value.value_or(std::string());
            const int number = f.value ? std::atoi(value.c_str()) : 0;
            if (key == "SortOrder") c.SetSortOrder(number);
            else if (key == "Channel") c.SetChannel(value);
            else if (key == "Network") c.SetNetwork(value);
            else if (key == "GetCSVFrom") c.SetGetCSVFrom(number);
            else if (key == "CSVState") c.SetCSVState(number);
            else if (key == "SortLeech") c.SetSortLeech(number);
        }
        // A report path the user changed moves the report; an emptied field
        // keeps it, and so does a report another program moved meanwhile.
        // The move and the flushes of its folders wait for the disk: they run
        // as a task of their own, and the record names the new path once
        // both are on disk.
        if (!report.empty() && !EqualsNoCase(report, c.reportPath) && shown.MayWrite(repPlace, report))
            _AfxBeginThread(MakeTask(ChangeReportPath,
                                     std::make_unique<ReportPathChange>(ReportPathChange{collection, typedReport})),
                            "Moving the report of " + section);
        return true;
    };
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        SetReturnCode(wxID_OK);
        Hide();
    }
}

ShownValues::Place CSetupSeries::TriggerPlace(const char* key) const {
    return m_collection ? ShownValues::Place{m_collection->GetTriggerPath(), m_collection->GetName(), key}
                        : ShownValues::Place{};
}

ShownValues::Place CSetupSeries::StorePlace(const char* key) const {
    const std::string name = m_collection ? m_collection->GetName() : std::string();
    return {mdl::GetCollectionStore().GetShardPath(name), name, key};
}

std::vector<CSetupSeries::StoreField> CSetupSeries::StoreFields() const {
    auto number = [](int n) { return ShownValues::Value(std::to_string(n)); };
    auto text = [this](const std::string& t) {
        return m_useDefaultNetwork || t.empty() ? ShownValues::Value() : ShownValues::Value(t);
    };
    auto deletedAtZero = [](int n) { return n <= 0 ? ShownValues::Value() : ShownValues::Value(std::to_string(n)); };
    const int csvSource = m_csvSource->GetSelection();
    return {
        {"SortOrder", "Report sort order", number(std::max(0, m_reportOrder->GetSelection()))},
        {"Channel", "Channel", text(m_channelText)},
        {"Network", "Network", text(m_networkText)},
        {"GetCSVFrom", "Get CSV from", deletedAtZero(csvSource > 3 ? 0 : csvSource)},
        // Written only for a maintained list.
        {"CSVState", "CSV state", m_maintained ? number(m_csvState->GetSelection()) : ShownValues::Value()},
        {"SortLeech", "Leech order", deletedAtZero(m_leechOrder->GetSelection())},
    };
}

// What the properties show as they open (or as a new record's properties
// take over from create mode).
void CSetupSeries::RememberShown() {
    if (!m_collection) return;
    FromControls();
    // As the files held them when the record was read.
    const SetupDialogReads& read = Reads();
    auto show = [this, &read](const ShownValues::Place& at, const char* name, const ShownValues::Value& value) {
        const auto it = read.inFiles.find(at.key);
        if (it != read.inFiles.end()) m_shown.Show(at, name, value, it->second);
        else m_shown.Show(at, name, value);
    };
    for (const StoreField& f : StoreFields()) show(StorePlace(f.key), f.name, f.value);
    // The record's own keys in its trigger file that OK writes itself.
    show(TriggerPlace("Name"), "Name", TrimBlanks(m_nameText));
    show(TriggerPlace("Rep"), "Report file", TrimBlanks(m_reportText));
}

// A collection this dialog created leaves no trace when it is cancelled:
// its record goes at once, and its section leaves the trigger file, with
// its settings, on a worker.
void CSetupSeries::UndoCreate() {
    Created made = std::move(m_created);
    m_created = {};
    if (!made.collection || made.collection != m_collection) return;
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) doc->RemoveCollection(made.collection);
    m_collection.reset();
    m_reads.reset();
    StartTakingBack(made.collection->GetName(), made.file);
}

// Undoes a CSV the collection took while the dialog was open, once a worker
// has seen the list of the opening still whole where it was (the window
// thread waits on no disk); else the record keeps the list it names.
void CSetupSeries::UndoCsvChange() {
    if (!m_collection || m_collection->GetCSVName() == m_csvAtOpening) return;
    auto check = std::make_shared<Fetch>();
    check->collection = m_collection;
    check->undo = true;
    check->fetched = m_fetchedNewList;
    check->csvAtOpening = m_csvAtOpening;
    check->namedAtCancel = m_collection->GetCSVName();
    auto body = [check, csvAtOpening = m_csvAtOpening, print = m_listAtOpening] {
        auto result = std::make_shared<FetchResult>();
        result->listWhole = ListPrint::StillWhole(csvAtOpening, print.get());
        if (!wxTheApp) return;
        wxTheApp->CallAfter([check, result] { TakeDroppedResult(*check, *result); });
    };
    try {
        RepositoryFetches().Start(std::move(body));
    } catch (const std::system_error&) {
        const std::string name = m_collection->GetName();
        AddLogLine(MakeRedText(name + ": the CSV of before the Setup (" + m_csvAtOpening +
                               ") is not named again, no thread could be had to look at it; the CSV " +
                               m_collection->GetCSVName() + " stays"),
                   name);
    }
}

void CSetupSeries::PressCancel() {
    // A fetch still running is stopped and left to end on its own; the
    // record gets the CSV of the opening back once it has, while that list
    // is still whole where it was.
    const bool fetching = m_fetch != nullptr;
    if (m_fetch) {
        m_fetch->stop->store(true);
        m_fetch->undo = true;
        m_fetch->recordGone = m_created.collection && m_created.collection == m_fetch->collection;
        DropRepositoryFetch();
        SetCursor(wxNullCursor);
        m_repository->Enable();
    }
    m_browse.reset();
    m_browseTimer->Stop();
    // A write of create mode under way is let go: what it made goes again.
    if (m_creation) {
        DropCreation();
        ShowCreating({});
    }
    UndoCreate();
    if (!fetching) UndoCsvChange();
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Hide();
}
