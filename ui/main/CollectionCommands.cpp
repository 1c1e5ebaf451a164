#include "ui/main/CollectionCommands.h"

#include "foundation/FileUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "filelists/CollectionMove.h"
#include "filelists/ListMessages.h"
#include "links/CsvUpload.h"
#include "links/Launcher.h"
#include "model/CollectionInfo.h"
#include "model/FolderTaking.h"
#include "model/HuntRules.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/SetupEdit.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProfileIni.h"
#include "tasks/CheckTask.h"
#include "tasks/CsvTasks.h"
#include "tasks/FileOpTasks.h"
#include "tasks/LeechManager.h"
#include "tasks/MarkedCollections.h"
#include "tasks/TaskQueue.h"
#include "tasks/UpdateTasks.h"
#include "tasks/ViewThread.h"
#include "ui/dialogs/BackupDialogs.h"
#include "ui/dialogs/MoveFromToDlg.h"
#include "ui/dialogs/SetupSeries.h"
#include "ui/dialogs/ViewFilesDlg.h"
#include "ui/main/CollectionView.h"
#include "ui/main/FindForm.h"
#include "ui/main/ToolCommands.h"
#include "ui/main/WxBridge.h"

#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <deque>


CollRef CCollectionView::GetFocusedCollection() const {
    const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (row < 0 || static_cast<size_t>(row) >= m_list->rows.size()) return nullptr;
    return m_list->rows[static_cast<size_t>(row)];
}

namespace {

// A message that carries nothing but its number.
ViewMessage Message(unsigned msg) {
    ViewMessage m;
    m.msg = msg;
    return m;
}

bool ShiftHeld() { return wxGetKeyState(WXK_SHIFT); }

int Ask(const std::string& text, unsigned style) {
    UserInteraction* ui = GetUserInteraction();
    return ui ? ui->MessageBox(text, "NimbarCheck", style) : IDNO;
}

void ShowNewLogLines() {
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_NEW_LOG;
        m.wParam = 13;
        sink->Send(m);
    }
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool NotSetUp(const CCollectionInfo& c) { return c.state == COLL_NOT_SET_UP || c.state == COLL_NOT_LOADED; }

// ------------------------------------------------ commands that queue tasks ----

void QueueChecks(const std::vector<CollRef>& rows, bool withoutCache, int caseMode) {
    std::vector<std::pair<std::shared_ptr<CCollectionInfo>, CheckRequest>> batch;
    for (const CollRef& c : rows) {
        if (!c) continue;
        CheckRequest r;
        r.name = c->GetName();
        r.withoutCache = withoutCache;
        r.renameMode = caseMode;
        if (caseMode) r.title = "Changing case for " + c->GetName();
        batch.emplace_back(c, r);
    }
    QueueCheckSelected(batch);
}

int CaseModeOf(int id) {
    switch (id) {
    case IDC_CASE_MATCH_CSV: return 1;
    case IDC_CASE_UPPER: return 2;
    case IDC_CASE_LOWER: return 3;
    case IDC_CASE_FILES_MATCH_CSV: return 4;
    case IDC_CASE_FILES_UPPER: return 5;
    case IDC_CASE_FILES_LOWER: return 6;
    default: return 0;
    }
}

void HuntInto(const std::vector<CollRef>& rows) {
    std::vector<CollRef> candidates;
    bool offline = false;
    for (const CollRef& c : rows) {
        if (!c || !c->HasCSVFile(false) || NotSetUp(*c) || c->IsLocked()) continue;
        candidates.push_back(c);
        if (c->state == COLL_OFFLINE) offline = true;
    }
    if (candidates.empty()) return;
    if (offline && Ask("You are hunting into offline collection(s)\nFound files in offline collection(s) will be "
                       "deleted\n\nContinue?",
                       MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    for (const CollRef& c : candidates) AutoHunt(*c, false, offline);
}

// Asked for by the user: fetched from the repository even when the
// collection is burned or its CSV is the same (the forced fetch ends when a
// new CSV is taken).
void GetSingleCsv(const std::vector<CollRef>& rows) {
    for (const CollRef& c : rows) {
        if (!c || NoNewTasks) continue;
        UpdateCsvOptions options;
        options.askedByUser = true;
        options.siteIndex = -1;
        {
            RecordLock lock = c->LockRecord();
            c->forceFetch = true;
        }
        QueueUpdateCSV(c, options, "Get CSV for " + c->GetName());
    }
}

void MakeCsv(const std::vector<CollRef>& rows) {
    for (const CollRef& c : rows)
        if (c && (c->iOwnCsv || c->readOnly)) QueueMakeCSV(c);
}

// ------------------------------------------------------ viewing, exploring ----

void Open(const std::string& path) {
    if (!path.empty()) OpenWithDesktop(path);
}

// A CSV shows in Lumeread when it sits beside the program, else in the
// desktop's program for the file.
void OpenCsv(const std::string& csv) {
    if (csv.empty() || !FileExists(csv)) return;
    const std::string lumeread = GetExeFolder() + "lumeread";
    if (FileExists(lumeread)) {
        CProgramLauncher().OpenWithProgram(lumeread, plat::NativePath(csv), csv);
        return;
    }
    Open(csv);
}

void ExploreRemoved(const CCollectionInfo& c, const CNimbarCheckDoc& doc) {
    const std::string removed = AddTrailingBackslash(doc.GetRemovedFolder());
    if (IsSafeSingleName(c.GetName()) && plat::IsDirectory(removed + c.GetName() + "\\"))
        Open(removed + c.GetName() + "\\");
    else if (plat::IsDirectory(removed))
        Open(removed);
}

// Each command is told in the console as it stands: written (asked), kept
// until its file can be written (the close names it if it never is), or
// refused (a red line of its own).
void WhereIs(const std::vector<CollRef>& rows, const CNimbarCheckDoc& doc) {
    bool any = false;
    for (const CollRef& c : rows) {
        if (!c) continue;
        any = true;
        const std::string network = c->GetEffectiveLeechNetwork();
        const std::string onNetwork = network.empty() ? std::string() : " (network " + network + ")";
        if (doc.SendRemoteCommand("NB_WhereIs " + c->GetName(), network, "")) {
            if (plat::ProfileWriteKept())
                AddLogLine("Where is " + c->GetName() + onNetwork +
                           ": the question is kept until the script's command file can be written");
            else
                AddLogLine("Asked the script where " + c->GetName() + " is" + onNetwork);
        }
        // The script is asked by the collection's name alone: where another
        // trigger's file holds that name too, its answer may be the other's.
        const std::vector<CollectionPtr> named = doc.FindCollectionsNamed(c->GetName());
        if (named.size() > 1) {
            std::string triggers;
            for (const CollectionPtr& n : named) {
                const std::string path = n->GetTriggerPath();
                triggers += (triggers.empty() ? "" : ", ") + path.substr(path.find_last_of('\\') + 1);
            }
            AddLogLine(MakeRedText("Where is " + c->GetName() + ": the name is in " + std::to_string(named.size()) +
                                   " trigger files (" + triggers + "); the script's answer may be of another of them"));
        }
    }
    if (!any) AddLogLine("No collection is selected: there is nothing to look for");
    ShowNewLogLines();
}

// A Setup's writes as a task: what OK gave (the folder made and flushed, the
// list, the flags, the dialog's own fields), then the row read again and its
// check (or hunt) queued. The window thread only shows the dialog: a disk
// that does not answer holds the task, never the window.
struct SetupWrites {
    CollectionPtr collection;
    SetupEdit edit;
    bool shift = false;
    std::shared_ptr<void> turn;  // the record's Setup turn, ended as the request goes (run or dropped)
};

// The records whose Setup is still being written (window thread only): a
// Setup of one waits until that is done, said.
std::vector<CollectionPtr>& SetupsBeingWritten() {
    static std::vector<CollectionPtr> writing;
    return writing;
}
bool SetupBeingWritten(const CollectionPtr& c) {
    const auto& writing = SetupsBeingWritten();
    return std::find(writing.begin(), writing.end(), c) != writing.end();
}
// Takes the record's turn; the turn ends (on the window thread) when the
// last copy of what it returns goes.
std::shared_ptr<void> TakeSetupTurn(const CollectionPtr& c) {
    SetupsBeingWritten().push_back(c);
    return std::shared_ptr<void>(nullptr, [c](void*) {
        PostToViewThread([c] {
            auto& writing = SetupsBeingWritten();
            if (const auto it = std::find(writing.begin(), writing.end(), c); it != writing.end()) writing.erase(it);
        });
    });
}

// What a Setup waited for is said once it took longer than a moment: the
// dialog closed long before.
constexpr auto kSetupSaidAfter = std::chrono::seconds(2);

unsigned WriteSetup(TaskContext&, SetupWrites& r) {
    if (!r.collection) return 0;
    CCollectionInfo& c = *r.collection;
    const auto began = std::chrono::steady_clock::now();
    const bool changed = c.ApplySetup(r.edit);
    c.RefreshFromSettings();
    if (c.state == COLL_ONLINE && changed && !r.shift && !IsOnCdRomDrive(c.GetPath()) && !c.IsBurned()) {
        CNimbarCheckDoc* doc = GetNimbarDoc();
        if (c.CheckCSVUnchanged() || !(doc && doc->makeAutoHunt)) CheckThis(r.collection);
        else AutoHunt(c, false);
    }
    const auto took = std::chrono::steady_clock::now() - began;
    const SetupEdit& e = r.edit;
    const std::string cause = e.firstCause.empty() ? std::string() : " (" + e.firstCause + ")";
    // Kept changes still waiting for their files (the writer retries them).
    const bool stillKept = e.keptForLater > 0 &&
                           (plat::ProfileHasKeptChanges(c.GetTriggerPath()) ||
                            plat::ProfileHasKeptChanges(mdl::GetCollectionStore().GetShardPath(c.GetName())));
    if (e.notStored > 0)
        AddLogLine(MakeRedText("Setup of " + c.GetName() + " is not all stored" + cause + ": " +
                               std::to_string(e.notStored) + (e.notStored == 1 ? " change was" : " changes were") +
                               " not stored, as said above; the rest is stored"),
                   c.GetName());
    else if (stillKept)
        AddLogLine("Setup of " + c.GetName() + " is not all stored yet (" +
                       (e.keptForLater == 1 ? std::string("a change is") : std::to_string(e.keptForLater) + " changes are") +
                       " kept until its files can be written; each is written then, or said)",
                   c.GetName());
    else if (took >= kSetupSaidAfter)
        AddLogLine("Setup of " + c.GetName() + " is done (its files took " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(took).count()) +
                       " s to answer)",
                   c.GetName());
    NotifyNewLog(c.GetName());
    ListsSendProgress(PROG_REFILL_ROW, 0, c.GetName());
    return 1;
}

// One collection's Setup: its properties dialog on the window thread, with
// what its files held read before (`read`); what it changed written by a
// task.
void SetupOne(const CollRef& c, bool shift, CCollectionView& view, std::unique_ptr<SetupEdit> read) {
    if (SetupBeingWritten(c)) {
        AddLogLine(MakeRedText("Setup of " + c->GetName() +
                               " is not opened: its last Setup is still being written (a disk may not answer); "
                               "open it again once that is done"),
                   c->GetName());
        ShowNewLogLines();
        return;
    }
    auto r = std::make_unique<SetupWrites>();
    if (read) r->edit = std::move(*read);
    if (!c->AskSetup(r->edit)) {
        view.ReFill(c);
        return;
    }
    if (NoNewTasks) {
        AddLogLine(MakeRedText("Setup of " + c->GetName() + " wrote nothing: the program is restarting"), c->GetName());
        ShowNewLogLines();
        return;
    }
    r->collection = c;
    r->shift = shift;
    r->turn = TakeSetupTurn(c);
    _AfxBeginThread(MakeTask(WriteSetup, std::move(r)), "Setup of " + c->GetName());
}

// The collections whose Setup is still to come, in order, each with whether
// Shift was held when its command was given. Before each one its record's
// files are read on a thread of the list view's (the window answers while a
// disk does not), then the window's event loop turns twice, each time until
// it is idle: once to build its dialog, once to show it. So what came
// meanwhile (paints, input, other programs' messages) is handled between one
// dialog's writes and close, the next one's build, and its show; they never
// make one long pause.
struct PendingSetups {
    std::deque<std::pair<CollRef, bool>> rows;
    wxWeakRef<CCollectionView> view;
    bool running = false;
    bool inDialog = false;  // a collection's Setup runs (its dialog's loop turns)
    bool built = false;     // the next dialog is built
    bool onIdle = false;    // OnSetupIdle is bound
    CollRef reading;        // the record at the front whose files are being read
    uint64_t readTurn = 0;  // the read that is awaited (a later one, or none, drops an earlier one's answer)
    std::unique_ptr<SetupEdit> read;  // what the front record's files held
};
PendingSetups& Setups() {
    static PendingSetups pending;
    return pending;
}

void EndSetups() {
    PendingSetups& pending = Setups();
    pending.rows.clear();
    pending.running = pending.built = false;
    pending.reading = nullptr;
    pending.read.reset();
    ++pending.readTurn;
    if (pending.view) pending.view->DropSetupWait();
    GetWxBridge().DropPreparedSetupDialog();
}

// What the front record's files held, back on the window thread.
void SetupRead(uint64_t turn, const std::shared_ptr<SetupEdit>& edit) {
    PendingSetups& pending = Setups();
    if (turn != pending.readTurn || !pending.reading) return;  // dropped meanwhile
    pending.reading = nullptr;
    if (pending.view) pending.view->DropSetupWait();
    pending.read = std::make_unique<SetupEdit>(std::move(*edit));
    wxWakeUpIdle();
}

// Reads the front record's files for its dialog on the view's thread; a
// line says what the dialog waits for once that takes longer than a moment.
void StartSetupRead(const CollRef& c, CCollectionView& view) {
    PendingSetups& pending = Setups();
    const uint64_t turn = ++pending.readTurn;
    auto edit = std::make_shared<SetupEdit>();
    pending.reading = c;
    const std::string name = c->GetName(), folder = c->GetPath();
    const bool started = view.StartSetupRead(
        [c, edit, turn] {
            // What the reads write on the way (a count the record lacked)
            // waits for no other program's lock, as on the window thread:
            // it is kept for later.
            plat::MarkProfileWindowThread();
            ReadForSetup(*c, *edit);
            // And what else its dialog shows of the files, so that the
            // dialog waits on no disk.
            edit->values.dialogReads = CSetupSeries::ReadFor(*c);
            PostToViewThread([edit, turn] {
                // (Run here only by the window thread: past the close nobody takes it.)
                if (wxIsMainThread()) SetupRead(turn, edit);
            });
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kSetupSaidAfter), [c, turn, name, folder] {
            if (turn != Setups().readTurn || Setups().reading != c) return;
            AddLogLine("Setup of " + name + " waits for " +
                           (folder.empty() ? std::string("its files") : "its folder " + AddTrailingBackslash(folder)) +
                           " to answer: its dialog opens once they do",
                       name);
            ShowNewLogLines();
        });
    if (!started) {
        pending.reading = nullptr;
        pending.rows.pop_front();
        AddLogLine(MakeRedText("Setup of " + name + " is not opened: no thread could be had to read its files"), name);
        ShowNewLogLines();
        wxWakeUpIdle();
    }
}

void OnSetupIdle(wxIdleEvent& e) {
    e.Skip();
    PendingSetups& pending = Setups();
    if (pending.inDialog || pending.reading) return;
    if (!pending.running) {
        wxTheApp->Unbind(wxEVT_IDLE, &OnSetupIdle);
        pending.onIdle = false;
        return;
    }
    while (!pending.rows.empty() && (!pending.rows.front().first || pending.rows.front().first->state == COLL_NOT_LOADED)) {
        pending.rows.pop_front();
        pending.read.reset();
    }
    if (pending.rows.empty() || !pending.view) {
        EndSetups();
        return;
    }
    if (!pending.read) {
        const CollRef& c = pending.rows.front().first;
        if (SetupBeingWritten(c)) {
            // Said once, and nothing read for it.
            SetupOne(c, false, *pending.view, nullptr);
            pending.rows.pop_front();
            wxWakeUpIdle();
            return;
        }
        StartSetupRead(c, *pending.view);
        return;
    }
    if (!pending.built) {
        pending.built = true;
        GetWxBridge().PrepareSetupDialog();
        wxWakeUpIdle();
        return;
    }
    pending.built = false;
    const auto [c, shift] = pending.rows.front();
    pending.rows.pop_front();
    pending.inDialog = true;
    SetupOne(c, shift, *pending.view, std::move(pending.read));
    pending.inDialog = false;
    if (pending.rows.empty()) EndSetups();
    else wxWakeUpIdle();
}

void Setup(const std::vector<CollRef>& rows, CCollectionView& view) {
    const bool shift = ShiftHeld();
    PendingSetups& pending = Setups();
    for (const CollRef& c : rows) {
        // A record whose Setup is asked already opens one dialog.
        const bool asked = std::any_of(pending.rows.begin(), pending.rows.end(),
                                       [&](const auto& row) { return row.first == c; });
        if (asked && c && c == pending.reading) {
            AddLogLine("Setup of " + c->GetName() + " is asked already: its dialog opens once its files answer",
                       c->GetName());
            ShowNewLogLines();
        }
        if (!asked) pending.rows.emplace_back(c, shift);
    }
    // A Setup given while another one's dialogs run joins their turn.
    if (pending.running) return;
    pending.running = true;
    pending.view = &view;
    if (!pending.onIdle) wxTheApp->Bind(wxEVT_IDLE, &OnSetupIdle);
    pending.onIdle = true;
    wxWakeUpIdle();
}

// The next volume of the focused collection's series: past the volumes that
// exist, the properties dialog creates it with the last one as template; on
// OK it takes the dialog's CSV, folder and maintained flag and is checked.
// The script reloads its triggers in every case.
void AddNext(const CollRef& focused, CCollectionView& view, CNimbarCheckDoc& doc) {
    if (!focused) return;
    CollectionPtr last = focused;
    std::string key, name;
    bool made = last->GetNextVolumeNames(key, name);
    // A series cannot be longer than the list; the bound stops a name that
    // leads back to itself.
    for (size_t n = 0; made && n <= doc.collections.size(); ++n) {
        CollectionPtr next = doc.FindCollectionByName(key);
        if (!next) break;
        last = next;
        made = last->GetNextVolumeNames(key, name);
    }
    if (made && !key.empty() && !doc.FindCollectionByName(key)) {
        CSetupSeries dlg(wxGetTopLevelParent(&view));
        dlg.SetName("addnext");
        dlg.m_templateCollection = last;
        dlg.m_triggerText = key;
        dlg.m_nameText = name;
        const bool ok = dlg.ShowModal() == wxID_OK;
        if (TakeNewCollection(dlg, ok, doc)) view.FillView("");
    }
    doc.SendRemoteCommand("NBTC_ReloadTriggers", "", "");
}

// -------------------------------------------- move, copy, delete, back up ----

bool TenDayGuardAllows(CCollectionInfo& c) {
    int64_t due = 0;
    if (c.state != COLL_ONLINE || c.IsLeechDue(due)) return true;
    Ask("This collection (" + c.GetName() + ") was leeched less than 10 days ago and should not be turned off before " +
            FormatLocalTime(static_cast<std::time_t>(due), GetDateTimeFormat()),
        MB_OK);
    return false;
}

void DeleteFiles(const std::vector<CollRef>& rows) {
    bool yesToAll = ShiftHeld();
    for (const CollRef& c : rows) {
        if (!c || c->state == COLL_NOT_LOADED || !c->IsBurned()) continue;
        const bool allowed = TenDayGuardAllows(*c);
        if (!allowed || !plat::IsDirectory(c->GetWorkPath())) continue;
        if (FindSubFolders(*c)) {
            Ask("Can not delete " + c->GetPath() + " (Please check for collection sub folders)", MB_OK);
            continue;
        }
        int answer = IDYES;
        if (!yesToAll) {
            answer = Ask("Really delete files and directories of " + c->GetName() + " (" + c->displayName +
                             ")\nLocated in " + c->GetPath(),
                         MB_YESNO | MB_ICONQUESTION);
            if (ShiftHeld()) {
                if (answer == IDYES) yesToAll = true;
                else return;
            }
        }
        if (answer != IDYES) continue;
        if (QueueDelete(c)) c->SetOnlineStatus(false);
    }
}

void MoveToDefaultOnCurrentDrive(const std::vector<CollRef>& rows) {
    for (const CollRef& c : rows) {
        if (!c || NotSetUp(*c) || !c->CanMove()) continue;
        std::string target = c->GetDefaultPath(false);
        const std::string current = c->GetPath();
        if (target.empty() || current.empty()) continue;
        target[0] = current[0];
        QueueMove(c, target, {}, -1, false);  // the checksum cache moves with the collection
    }
}

std::vector<CollectionPtr> SetUpOnly(const std::vector<CollRef>& rows, int onlyState = 0) {
    std::vector<CollectionPtr> out;
    for (const CollRef& c : rows)
        if (c && !NotSetUp(*c) && (!onlyState || c->state == onlyState)) out.push_back(c);
    return out;
}

// A batch of collections, queued when there are any.
void QueueBatch(CollectionBatchTask task, std::vector<CollectionPtr> list, const std::string& title) {
    if (!list.empty()) QueueCollectionBatch(task, std::move(list), title);
}

void MoveAll(const CNimbarCheckDoc& doc) {
    // The three batches queued at once, in their order: the window never waits for the queue.
    QueueMoveAll(SetUpOnly(doc.collections), ShiftHeld());
}

// The backup dialog; on OK one backup task per collection whose base folder
// can be made.
void HdBackup(const std::vector<CollRef>& rows, CCollectionView& view) {
    std::vector<CollectionPtr> list;
    for (const CollRef& c : rows)
        if (c) list.push_back(c);
    BackupChoice choice;
    if (list.empty() || !RunHDBackup(wxGetTopLevelParent(&view), list, choice)) return;
    QueueBackups(choice, list, [](const CollectionPtr& c, const std::string& target, bool verify) {
        return QueueBackup(c, target, verify);
    });
}

void Burn(const std::vector<CollRef>& rows, bool isoMode, CCollectionView&) {
    MarkedList list(rows.begin(), rows.end());
    BurnSelected(list, isoMode);
}

// The CSV of each collection moved to the folder the dialog gives, by a
// task: it waits for the trigger folder's lock, the window never does.
void MoveCsvWithDialog(const std::vector<CollRef>& rows, CCollectionView& view) {
    for (const CollRef& c : rows) {
        if (!c || NotSetUp(*c)) continue;
        CMoveFromToDlg dlg(wxGetTopLevelParent(&view), "", 0, true);
        dlg.m_collection = c.get();
        dlg.m_csvMode = 1;
        const int result = dlg.DoModal();
        if (result != wxID_OK && result != kMoveOkToAll) return;
        if (dlg.m_to.empty()) continue;
        QueueMoveCsvInto(c, dlg.m_to);
    }
}

// The picture-history dialog for one collection; its list goes to the viewer.
void ViewNewFiles(const CollRef& c, CCollectionView& view) {
    if (!c) return;
    CDialogViewFiles dlg(wxGetTopLevelParent(&view), c.get());
    if (dlg.ShowModal() != wxID_OK || dlg.m_listFile.empty()) return;
    if (GetProgramSettings().externalViewer == 2) Open(dlg.m_listFile);
    else CProgramLauncher().ShowFileListInImageViewer(dlg.m_listFile);
}

}  // namespace

bool SetupUnderWay() { return Setups().running; }

void DropPendingSetups() {
    PendingSetups& pending = Setups();
    pending.rows.clear();
    // Not while a dialog stands open: its Setup ends the run once it is done.
    if (!pending.inDialog) EndSetups();
}

namespace {
// A new record's values from its dialog, written by a task as a Setup's are.
struct NewRecordWrites {
    CollectionPtr collection;
    CollectionSetupValues values;
    int maintained = 0, autoGet = -1, autoUpdate = -1;
    std::shared_ptr<void> turn;  // its Setup turn, as a Setup's
};

unsigned WriteNewRecord(TaskContext&, NewRecordWrites& r) {
    if (!r.collection) return 0;
    CCollectionInfo& created = *r.collection;
    if (r.values.dialogWrites && !r.values.dialogWrites(r.values)) {
        ListsSendProgress(PROG_REFILL_ROW, 0, created.GetName());
        return 1;
    }
    // The folder first, asked about files its list does not name: the
    // list then gives no folder of the templates to a record that has
    // one. A folder refused leaves the record without one.
    const bool folderTaken = GiveFolder(created, r.values.folderPath, r.values.csvPath, StrangerFolder::ask);
    created.SetCSVPath(r.values.csvPath, folderTaken, true);
    created.SetIOwnCSV(r.maintained != 0);
    created.SetAutoGetCSV(r.autoGet > 0);
    created.SetAutoUpdate(r.autoUpdate > 0);
    // Queued once the record took its values: the check reads them when it starts.
    CheckThis(r.collection);
    NotifyNewLog(created.GetName());
    ListsSendProgress(PROG_REFILL_ROW, 0, created.GetName());
    return 1;
}
}  // namespace

CollectionPtr TakeNewCollection(CSetupSeries& dialog, bool ok, CNimbarCheckDoc& doc) {
    const CollectionPtr created = dialog.m_collection;
    if (!created) return nullptr;
    doc.AddCollection(created);
    if (!ok) return created;
    if (NoNewTasks) {
        AddLogLine(MakeRedText("The new collection " + created->GetName() +
                               " took none of its dialog's values: the program is restarting"),
                   created->GetName());
        return created;
    }
    // What the dialog gave is written by a task: the folder is made and
    // flushed there, and the window waits for no disk.
    auto r = std::make_unique<NewRecordWrites>();
    r->collection = created;
    r->values.folderPath = dialog.m_folderResult;
    r->values.csvPath = dialog.m_csvText;
    r->values.dialogWrites = std::move(dialog.m_okWrites);
    r->maintained = dialog.m_maintained;
    r->autoGet = dialog.m_autoGet;
    r->autoUpdate = dialog.m_autoUpdate;
    r->turn = TakeSetupTurn(created);
    _AfxBeginThread(MakeTask(WriteNewRecord, std::move(r)), "Setup of " + created->GetName());
    return created;
}

void MoveOrCopyCollections(wxWindow* parent, const std::vector<CollectionPtr>& rows, bool move,
                           const std::function<int(CMoveFromToDlg&)>& ask) {
    std::string driveRoot;
    bool okToAll = false;
    const int countMode = rows.size() > 1 ? 1 : 0;
    for (const CollectionPtr& c : rows) {
        if (!c) continue;
        if (move ? !c->CanMove() : NotSetUp(*c)) continue;
        CMoveFromToDlg dlg(parent, driveRoot, okToAll ? 2 : countMode, move);
        dlg.m_collection = c.get();
        const int result = ask && dlg.m_countMode != 2 ? ask(dlg) : dlg.DoModal();
        if (result != wxID_OK && result != kMoveOkToAll) return;
        driveRoot = dlg.m_driveRoot;
        const std::string to = TrimBlanks(dlg.m_to);
        // What is made here for the move is the move's own: a stop takes it away again.
        const std::string made = to.empty() ? std::string() : FirstMissingLevel(to);
        if (!to.empty() && (plat::IsDirectory(to) || CreateFolderPath(to))) {
            const std::string target = AddTrailingBackslash(to);
            // "Full check when done" drops the checksum cache, so the next
            // check computes every checksum; else the cache moves along.
            if (move && !IsOnCdRomDrive(c->GetPath())) QueueMove(c, target, {}, -1, dlg.m_fullCheck, {}, made);
            else QueueCopy(c, target);
        }
        if (result == kMoveOkToAll) {
            driveRoot = to.substr(0, 3);
            okToAll = true;
        }
    }
}

void DeleteCollectionCacheFiles(const CCollectionInfo& c, bool csvCache) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !IsSafeSingleName(c.GetName())) return;
    const std::string base = doc->GetCacheFolder() + c.GetName() + (csvCache ? "_CSV" : "");
    plat::DeleteFile(base + ".cac");
    plat::DeleteFile(base + ".zip");
}

bool FindSubFolders(const CCollectionInfo& c) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || c.GetPath().empty()) return false;
    const std::string own = Upper(AddTrailingBackslash(c.GetPath()));
    for (const CollectionPtr& other : doc->collections) {
        if (!other || other.get() == &c || other->GetPath().empty()) continue;
        if (Upper(AddTrailingBackslash(other->GetPath())).find(own) != std::string::npos) return true;
    }
    return false;
}

void BurnMarkedCollections(bool isoMode) {
    if (CCollectionView* view = g_pCollectionView) Burn(view->GetMarked(), isoMode, *view);
}

bool HandleCollectionCommand(int id) {
    CCollectionView* view = g_pCollectionView;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const bool plugin = id >= IDC_PLUGIN_CONTEXT_FIRST && id <= IDC_PLUGIN_CONTEXT_LAST;
    switch (id) {
    case IDC_CHECK_WITH_CACHE: case IDC_CHECK_WITHOUT_CACHE: case IDC_CASE_MATCH_CSV: case IDC_CASE_UPPER:
    case IDC_CASE_LOWER: case IDC_CASE_FILES_MATCH_CSV: case IDC_CASE_FILES_UPPER: case IDC_CASE_FILES_LOWER:
    case IDC_MAKE_MISSING: case IDC_HUNT_INTO: case IDC_AUTOHUNT_MARKED: case IDC_MAKE_CSV: case IDC_UPLOAD_CSV:
    case IDC_MAKE_UPLOAD_CSV: case IDC_GET_SINGLE_CSV: case IDC_MAKE_TORRENT: case IDC_FILL_NEED_LIST:
    case IDC_RESET_CACHE: case IDC_RESET_CSV_CACHE: case IDC_EXPLORE: case IDC_EXPLORE_REMOVED:
    case IDC_EXPLORE_AUTOHUNT: case IDC_EXPLORE_TEMP: case IDC_VIEW_REPORT: case IDC_VIEW_CSV: case IDC_VIEW_TRIGGER:
    case IDC_VIEW_NEW_FILES: case IDC_BROWSE_VIEWER: case IDC_VISIT_WEBSITE: case IDC_WHEREIS: case IDC_SHOW_HITS:
    case IDC_SETUP: case IDC_ADD_NEXT: case IDC_FAKE_VERIFY: case IDC_MOVE_COLLECTION: case IDC_COPY_COLLECTION:
    case IDC_MOVE_TO_DEFAULT: case IDC_MOVE_CSV_DIALOG: case IDC_MOVE_CSV_DEFAULT: case IDC_COPY_CSV_DEFAULT:
    case IDC_MOVE_REPORT_DEFAULT: case IDC_DELETE_FILES: case IDC_HD_BACKUP: case IDC_BURN: case IDC_MAKE_ISO_IMGBURN:
    case IDC_DELETE_OFFLINE_REPORTS: case IDC_MOVE_ALL_CSVS_REPORTS: break;
    default:
        if (!plugin) return false;
    }
    if (!view || !doc) return true;
    const std::vector<CollRef> selected = view->GetSelectedCollections();
    const CollRef focused = view->GetFocusedCollection();

    if (plugin) {
        for (const CollRef& c : selected)
            if (c) LaunchFireEvent(id - 28500, c->GetName(), c->GetTriggerPath(), c);
        return true;
    }
    if (const int mode = CaseModeOf(id)) {
        QueueChecks(selected, false, mode);
        return true;
    }
    switch (id) {
    case IDC_CHECK_WITH_CACHE: QueueChecks(selected, false, 0); break;
    case IDC_CHECK_WITHOUT_CACHE: QueueChecks(selected, true, 0); break;
    case IDC_MAKE_MISSING:
        for (const CollRef& c : selected)
            if (c) CheckCollection(c, false, true, -1);
        break;
    case IDC_HUNT_INTO: HuntInto(selected); break;
    case IDC_AUTOHUNT_MARKED: HuntInto(view->GetMarked()); break;
    case IDC_MAKE_CSV: MakeCsv(selected); break;
    case IDC_UPLOAD_CSV: QueueCsvUpload(selected, doc->GetSettingsFolder() + "NB-csv-Reps.ini"); break;
    case IDC_MAKE_UPLOAD_CSV:
        MakeCsv(selected);
        QueueCsvUpload(selected, doc->GetSettingsFolder() + "NB-csv-Reps.ini");
        break;
    case IDC_GET_SINGLE_CSV: GetSingleCsv(selected); break;
    case IDC_MAKE_TORRENT:
        for (const CollRef& c : selected)
            if (c) QueueMakeTorrent(c);
        break;
    case IDC_RESET_CACHE:
    case IDC_RESET_CSV_CACHE:
        for (const CollRef& c : selected)
            if (c) DeleteCollectionCacheFiles(*c, id == IDC_RESET_CSV_CACHE);
        break;

    case IDC_EXPLORE:
        for (const CollRef& c : selected)
            if (c && plat::IsDirectory(c->GetPath())) Open(c->GetPath());
        break;
    case IDC_EXPLORE_REMOVED:
        if (focused) ExploreRemoved(*focused, *doc);
        break;
    case IDC_EXPLORE_AUTOHUNT:
        if (focused) {
            HuntRules rules;
            doc->GetAutoHuntFolders(focused.get(), rules);
            for (const auto& r : rules)
                if (r && plat::IsDirectory(r->folder)) Open(AddTrailingBackslash(r->folder));
        }
        break;
    case IDC_EXPLORE_TEMP:
        for (const CollRef& c : selected)
            if (c && plat::IsDirectory(c->GetTempFolder())) Open(c->GetTempFolder());
        break;
    case IDC_VIEW_REPORT:
        for (const CollRef& c : selected)
            if (c && FileExists(c->GetReportFilePath())) Open(c->GetReportFilePath());
        break;
    case IDC_VIEW_CSV:
        for (const CollRef& c : selected)
            if (c) OpenCsv(c->GetCSVName());
        break;
    case IDC_VIEW_TRIGGER: {
        const bool shift = ShiftHeld();
        for (const CollRef& c : selected) {
            const bool official = c && c->triggerType != TRIGGER_CUSTOM && c->triggerType != TRIGGER_PRIVATE;
            if (c && (!official || shift) && FileExists(c->GetTriggerCopy())) Open(c->GetTriggerCopy());
        }
        break;
    }
    case IDC_BROWSE_VIEWER:
        if (focused && !focused->GetPath().empty()) CProgramLauncher().ShowFolderThumbnailsInImageViewer(focused->GetPath());
        break;
    case IDC_VISIT_WEBSITE: {
        std::string url;
        if (focused && focused->GetWebsiteURL(url) && plat::IsWebUrl(url)) CProgramLauncher().OpenURLInBrowser(url);
        break;
    }
    case IDC_WHEREIS: WhereIs(selected, *doc); break;
    case IDC_SHOW_HITS:
        if (focused) LogSearchHits(*focused);
        break;
    case IDC_FILL_NEED_LIST: FillNeedList(focused, view); break;
    case IDC_SETUP: Setup(selected, *view); break;
    case IDC_ADD_NEXT: AddNext(focused, *view, *doc); break;
    case IDC_FAKE_VERIFY:
        for (const CollRef& c : selected)
            if (c) c->SetVerifiedFromCSV();
        view->FillView("");
        break;

    case IDC_VIEW_NEW_FILES: ViewNewFiles(focused, *view); break;
    case IDC_MOVE_COLLECTION:
    case IDC_COPY_COLLECTION:
        MoveOrCopyCollections(wxGetTopLevelParent(view), selected, id == IDC_MOVE_COLLECTION);
        break;
    case IDC_MOVE_CSV_DIALOG: MoveCsvWithDialog(selected, *view); break;
    case IDC_MOVE_TO_DEFAULT: MoveToDefaultOnCurrentDrive(selected); break;
    case IDC_MOVE_CSV_DEFAULT: QueueBatch(DoMoveCSV, SetUpOnly(selected), "Move CSVs"); break;
    case IDC_COPY_CSV_DEFAULT:
        QueueBatch(DoCopyCSV, SetUpOnly(selected), "Move csvs to default location");
        break;
    case IDC_MOVE_REPORT_DEFAULT:
        QueueBatch(DoMoveReport, SetUpOnly(selected), "Move report(s)");
        ShowNewLogLines();
        break;
    case IDC_DELETE_FILES: DeleteFiles(selected); break;
    case IDC_HD_BACKUP: HdBackup(selected, *view); break;
    case IDC_BURN: Burn(selected, false, *view); break;
    case IDC_MAKE_ISO_IMGBURN: Burn(selected, true, *view); break;
    case IDC_DELETE_OFFLINE_REPORTS: view->OnMessage(Message(MSG_DELETE_OFFLINE_REPORTS)); break;
    case IDC_MOVE_ALL_CSVS_REPORTS: view->OnMessage(Message(MSG_MOVE_ALL_CSV)); break;
    default: break;
    }
    return true;
}

intptr_t MoveAllCsvsAndReports() {
    if (CNimbarCheckDoc* doc = GetNimbarDoc(); doc)
        MoveAll(*doc);
    return 1;
}

intptr_t DeleteAllOfflineReports() {
    if (CNimbarCheckDoc* doc = GetNimbarDoc(); doc)
        QueueBatch(DoDeleteReport, SetUpOnly(doc->collections, COLL_OFFLINE),
                   "Delete offline reports");
    return 1;
}
