#include "tasks/FileOpTasks.h"

#include "filelists/ChecksumCache.h"
#include "filelists/CollectionMove.h"
#include "filelists/FileList.h"
#include "filelists/FoundFiles.h"
#include "filelists/ListMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "tasks/CheckTask.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tasks/ViewThread.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {


void ProgressText(const std::string& collection, const std::string& text) {
    ListsSendProgress(PROG_TEXT, 0, collection, text);
}

std::string Format(const char* fmt, const std::string& a, const std::string& b, const std::string& c) {
    char line[4096];
    std::snprintf(line, sizeof line, fmt, a.c_str(), b.c_str(), c.c_str());
    return line;
}

void RegisterOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (TaskFunction f : {DoDelete, DoHDBackup, DoCopy, DoMove}) RegisterFileOperationTask(f);
    });
}

bool Queue(TaskFunction task, std::shared_ptr<FileOpArgs> args, const std::string& title, int position = -1) {
    RegisterOnce();
    if (!args->collection || NoNewTasks) return false;
    if (position < 0) _AfxBeginThread(task, args.get(), title, args);
    else _AfxBeginThreadX(position, task, args.get(), title, args);
    return true;
}

// The rule of the folders never swept (model/SweepGuard.h) for the folder
// of collection `name`: empty, a drive root, or the same as or above a
// folder of the program, the script, the IRC client or another collection.
SweepGuard GuardOf(const std::string& folder, const std::string& name) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    SweepGuard g;
    if (doc) RunOnViewThread([&] { g = doc->GetSweepGuard(folder, name); });
    else if (IsRefusedDeletePath(folder)) g.inside.push_back({folder, "a folder of the program"});
    return g;
}

// A folder whose deletion could take the program, the script, another
// collection or their work with it.
bool IsRefusedFolder(const std::string& folder, const std::string& name) {
    return IsRefusedDeletePath(folder) || !GuardOf(folder, name).MaySweep();
}

// Replaces the whole section of the collection in the sync file.
void WriteSyncSection(const std::string& collection, const std::vector<std::pair<const char*, std::string>>& keys) {
    const std::string file = GetProgramSettings().syncWriteFile;
    if (file.empty() || collection.empty()) return;
    plat::WritePrivateProfileString(collection.c_str(), nullptr, nullptr, file);
    for (const auto& [key, value] : keys) plat::WritePrivateProfileString(collection.c_str(), key, value.c_str(), file);
}

// Scans the collection folder for a copy or move (every file, no archives).
void ScanForTransfer(CCollectionInfo& c, const std::string& source, CFileList& list) {
    ProgressText(c.GetName(), "Loading files");
    ScanOptions scan;
    scan.folder = source;
    const ScanResult r = list.LoadFiles(scan);
    for (const std::string& folder : r.unreadableFolders)
        AddLogLine(MakeRedText("Could not read the folder " + folder + ": its files stay where they are"), c.GetName());
}

void LogFailedFiles(const std::vector<std::string>& files, const char* one, const char* more, const std::string& name) {
    AddLogLine(MakeRedText(files.size() == 1 ? one : more), name);
    for (const std::string& f : files) AddLogLine(MakeRedText(f), name);
}

// The trigger key "lastdl" is kept aside while the collection moves, so that
// no leech bookkeeping runs against the folder, and put back however the
// move ends.
class LastDownloadAside {
public:
    explicit LastDownloadAside(const CCollectionInfo& c) : m_c(c) {
        std::string v = acc::ReadA(c, "lastdl", 65);
        if (v.size() > 64) v.resize(64);
        if (v.empty()) acc::DeleteA(c, "lastdlbackup");
        else acc::WriteA(c, "lastdlbackup", v);
        acc::DeleteA(c, "lastdl");
    }
    ~LastDownloadAside() {
        const std::string v = acc::ReadA(m_c, "lastdlbackup", 65);
        if (v.empty()) acc::DeleteA(m_c, "lastdl");
        else acc::WriteA(m_c, "lastdl", v);
        acc::DeleteA(m_c, "lastdlbackup");
    }

private:
    const CCollectionInfo& m_c;
};

// After a move: the checksum cache is deleted, or its entries follow the folder.
void CarryChecksumCache(const CCollectionInfo& c, bool discard, const std::string& oldFolder,
                        const std::string& newFolder) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !IsSafeSingleName(c.GetName())) return;
    const std::string base = doc->GetCacheFolder() + c.GetName();
    if (discard) {
        plat::DeleteFile(base + ".cac");
        plat::DeleteFile(base + ".zip");
        return;
    }
    CRC32Cache cache;
    if (!cache.Load(base + ".cac")) return;
    cache.RenamePaths(oldFolder, newFolder);
    cache.Save();
}

// --- A move the program did not live to finish -------------------------------------
//
// Before the files of a collection start to move, the move is noted in the
// collection's settings ("MoveFrom", "MoveTo"); its end clears the note,
// whichever way it ended. A note that is still there means the program was
// ended (killed, a crash, a power cut) while the files moved: the record may
// name a folder the files have left. The next move or check of the
// collection settles it before anything else (FinishInterruptedMove).

// Files below a native folder, the program's own temporaries left out.
bool HoldsFiles(const std::string& winFolder) {
    std::error_code ec;
    const std::string native = plat::NativePath(StripTrailingBackslashes(winFolder));
    if (native.empty() || !fs::is_directory(native, ec)) return false;
    for (fs::recursive_directory_iterator it(native, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (plat::IsOwnTemporaryName(it->path().filename().string())) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_directory(ec)) return true;
    }
    return false;
}

// The half copies a killed copy leaves: ".nmc-copy-XXXXXX" beside the target
// (a whole folder on its way) and inside it (single files). They are never
// the only copy: a copy gets its name before its source is deleted.
void RemoveHalfCopies(const std::string& target, const std::string& name) {
    const std::string folder = StripTrailingBackslashes(target);
    std::vector<std::string> leftovers;
    std::error_code ec;
    auto collect = [&](const std::string& winFolder, bool recursive) {
        const std::string native = plat::NativePath(winFolder);
        if (native.empty() || !fs::is_directory(native, ec)) return;
        auto add = [&](const fs::directory_entry& e) {
            std::string win;
            if (plat::IsOwnTemporaryName(e.path().filename().string()) && plat::ToWindows(e.path().string(), win))
                leftovers.push_back(win);
        };
        if (recursive) {
            for (fs::recursive_directory_iterator it(native, fs::directory_options::skip_permission_denied, ec), end;
                 !ec && it != end; it.increment(ec))
                add(*it);
        } else {
            for (fs::directory_iterator it(native, ec), end; !ec && it != end; it.increment(ec)) add(*it);
        }
    };
    collect(GetParentFolder(folder), false);
    collect(folder, true);
    for (const std::string& leftover : leftovers)
        if (plat::CarefulDelete(leftover, false).ok)
            AddLogLine("Removed a temporary file left by an interrupted run: " + leftover, name);
}

void NoteMoveStart(const CCollectionInfo& c, const std::string& from, const std::string& to) {
    acc::WriteB(c, "MoveFrom", from);
    acc::WriteB(c, "MoveTo", to);
}

void NoteMoveEnd(const CCollectionInfo& c) {
    acc::DeleteB(c, "MoveFrom");
    acc::DeleteB(c, "MoveTo");
}

void WriteCleanUpEntry(const std::string& name, const std::string& oldFolder) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    const std::string cleanUp = doc->GetSettingsFolder() + "NMC_CleanUp.ini";
    plat::WritePrivateProfileString(name.c_str(), "NeedHuntToRemove", oldFolder.c_str(), cleanUp);
    plat::WritePrivateProfileString(name.c_str(), "Time",
                                    std::to_string(static_cast<int64_t>(std::time(nullptr))).c_str(), cleanUp);
}

FileOpArgs* Args(void* argument) {
    auto* a = static_cast<FileOpArgs*>(argument);
    return a && a->collection ? a : nullptr;
}

// The copy and the hard-disk backup: the collection's files to the target,
// the source untouched.
unsigned CopyOrBackup(TaskContext& task, FileOpArgs& a, bool backup) {
    CCollectionInfo& c = *a.collection;
    const unsigned nothing = backup ? 1 : 0;
    const std::string name = c.GetName();
    if (a.target.empty() || !task.Processing()) return nothing;
    const std::string source = AddTrailingBackslash(c.GetPath());
    const std::string destination = AddTrailingBackslash(a.target);
    a.target.clear();
    if (c.state != COLL_ONLINE || EqualsNoCase(source, destination)) return nothing;

    if (backup) RunOnViewThread([&c] { c.hdBackupLock = true; });
    AddLogLine(backup ? Format("Backing %s up in %s", name, destination, {})
                      : Format("Copying %s from %s to %s", c.displayName, source, destination),
               name);
    CFileList files(task.Work());
    ScanForTransfer(c, source, files);
    ProgressText(name, "Copying collection");
    CollectionMoveOptions o;
    o.collection = name;
    o.sourceFolder = source;
    o.targetFolder = destination;
    std::vector<std::string> failed;
    bool stopped = false;
    const bool ok = files.CopyFiles(o, failed, &stopped);
    if (!ok) AddLogLine(MakeRedText("Error ocoured during copy operation!! (perhaps destination drive is full)"), name);
    else if (!failed.empty()) LogFailedFiles(failed, "Could not copy this file", "Could not copy these files", name);
    // Only empty sub-folders: the files stay; never in a folder that holds
    // the program's, the script's or another collection's folders.
    if (!backup && GuardOf(source, name).MaySweep()) RemoveFolderIfEmpty(source);

    if (stopped) {
        AddLogLine(MakeRedText((backup ? "Backing up of " : "Copying of ") + c.displayName + " was canceled"), name);
    } else if (!backup) {
        AddLogLine("Done copying " + c.displayName, name);
    } else if (ok && failed.empty()) {
        AddLogLine("Done backing up " + c.displayName, name);
        std::string label, serial;
        GetVolumeSerialText(destination, label, serial);
        RunOnViewThread([&] {
            c.SetHDBackupName(serial + "/" + label);
            c.SetBurned("HD-" + serial);
            c.SetHDPath(destination);
        });
        WriteBackupSyncEntry(name, "HD-" + serial, serial + "/" + label, destination);
        if (a.verifyAfterBackup) {
            // The verification of this backup: it checks the folder just written.
            if (ViewSink* sink = GetViewSink()) {
                ViewMessage m;
                m.msg = MSG_VERIFY_HD;
                m.wParam = 1;
                sink->Post(m);
                m.wParam = 0;
                m.collection = name;
                m.text = name;
                m.data = std::make_shared<std::string>(destination);
                sink->Post(m);
                m = ViewMessage{};
                m.msg = MSG_VERIFY_HD;
                m.wParam = 2;
                sink->Post(m);
            }
        }
    }
    ListsSendProgress(PROG_CLEAR, 0, name);
    if (backup) RunOnViewThread([&c] { c.hdBackupLock = false; });
    return 1;
}

}  // namespace

void WriteBackupSyncEntry(const std::string& collection, const std::string& backupName,
                          const std::string& volumeText, const std::string& destination) {
    WriteSyncSection(collection, {{"cd", backupName}, {"hd", volumeText}, {"hdpath", destination}});
}

void DoSayDone(const std::string& collection, const std::string& oldFolder, const std::string& newFolder) {
    WriteSyncSection(collection, {{"From", oldFolder}, {"To", newFolder}});
}

unsigned DoDelete(TaskContext& task, void* argument) {
    FileOpArgs* a = Args(argument);
    if (!a) return 0;
    CCollectionInfo& c = *a->collection;
    const std::string folder = c.GetPath();
    AddLogLine(Format("Deleting path for %s (%s) located in %s", c.displayName, c.GetName(), folder), c.GetName());
    if (!task.Processing()) return 0;
    if (IsRefusedFolder(folder, c.GetName())) {
        AddLogLine(MakeRedText(Format("Refused to delete path for %s (%s) located in %s: the folder is empty, a drive "
                                      "or holds the program's, the script's or another collection's files",
                                      c.displayName, c.GetName(), folder)),
                   c.GetName());
        return 1;
    }
    if (!DeleteFolderToRecycleBin(folder, GetProgramSettings().delete2RecycleBin)) {
        AddLogLine(MakeRedText(Format("Could not delete path for %s (%s) located in %s", c.displayName, c.GetName(), folder)),
                   c.GetName());
        return 1;
    }
    AddLogLine(Format("Done deleting path for %s (%s) located in %s", c.displayName, c.GetName(), folder), c.GetName());
    return 1;
}

unsigned DoHDBackup(TaskContext& task, void* argument) {
    FileOpArgs* a = Args(argument);
    return a ? CopyOrBackup(task, *a, true) : 1;
}

unsigned DoCopy(TaskContext& task, void* argument) {
    FileOpArgs* a = Args(argument);
    return a ? CopyOrBackup(task, *a, false) : 0;
}

unsigned DoMove(TaskContext& task, void* argument) {
    FileOpArgs* a = Args(argument);
    if (!a || a->target.empty() || !task.Processing()) return 0;
    CCollectionInfo& c = *a->collection;
    FinishInterruptedMove(c);
    const std::string name = c.GetName();
    const std::string source = AddTrailingBackslash(c.GetPath());
    const std::string destination = AddTrailingBackslash(a->target);
    a->target.clear();
    const bool wasOnline = c.state == COLL_ONLINE;
    const std::string moving = Format("Moving %s from %s to %s", c.displayName, source, destination);
    bool refused = false;
    bool moved = false;
    {
        LastDownloadAside aside(c);

        // Not online, or already there: only the folder of the record changes.
        if (!wasOnline || EqualsNoCase(source, destination)) {
            if (c.state == COLL_NOT_SET_UP || c.state == COLL_NOT_LOADED) return 0;
            RunOnViewThread([&] { c.SetPath(destination); });
            AddLogLine(moving, name);
            AddLogLine("Done moving " + c.displayName, name);
            ListsSendProgress(PROG_REFILL_ROW, 0, name);
            return 1;
        }
        AddLogLine(moving, name);
        NoteMoveStart(c, source, destination);
        // A folder cannot go inside itself: its files would be moved into their own tree.
        // Nor is a folder moved that holds (or a folder moved into one that
        // holds) the program's, the script's or another collection's folders.
        const SweepGuard from = GuardOf(source, name), to = GuardOf(destination, name);
        if (UpperAnsi(destination).rfind(UpperAnsi(source), 0) == 0) {
            AddLogLine(MakeRedText(CheckMoveMessage(MOVE_NO_TARGET)), name);
            refused = true;
        } else if (!from.MaySweep() || !to.MaySweep()) {
            const SweepGuard& g = from.MaySweep() ? to : from;
            AddLogLine(MakeRedText(std::string(CheckMoveMessage(MOVE_NO_TARGET)) + ": " + g.folder + " " + g.Reason()),
                       name);
            refused = true;
        } else if (MoveFolder(  // the whole folder at once (a rename on one volume)
                       StripTrailingBackslashes(source), StripTrailingBackslashes(destination))) {
            AddLogLine("Done moving " + c.displayName, name);
            RunOnViewThread([&] { c.SetPath(destination); });
            DoSayDone(name, source, destination);
        } else {
            CFileList files(task.Work());
            ScanForTransfer(c, source, files);
            ProgressText(name, "Moving collection");
            RunOnViewThread([&] { c.SetOnlineStatus(false); });
            auto restoreOnline = [&] { RunOnViewThread([&] { c.SetOnlineStatus(wasOnline); }); };
            CollectionMoveOptions o;
            o.collection = name;
            o.sourceFolder = source;
            o.targetFolder = destination;
            bool stopped = false;
            const int test = files.CheckMove(o, &stopped);
            bool aborted = false;
            if (test < 0) {
                refused = true;
                if (*CheckMoveMessage(test)) AddLogLine(MakeRedText(CheckMoveMessage(test)), name);
                restoreOnline();
            } else if (test == 0) {
                restoreOnline();  // stopped before anything moved: the collection stays as it was
                aborted = true;
            } else {
                std::vector<std::string> copiedInstead;
                const bool ok = files.MoveFiles(o, copiedInstead, &stopped);
                if (!ok && !stopped) {
                    AddLogLine(MakeRedText("Not enough space on destination drive (or move was canceled) - Move not started"),
                               name);
                    ListsSendProgress(PROG_CLEAR, 0, name);
                    restoreOnline();
                    NoteMoveEnd(c);
                    return 1;
                }
                if (!ok) {
                    AddLogLine(MakeRedText("Error ocoured during move operation!! (perhaps destination drive is full)"),
                               name);
                    if (wasOnline) AddLogLine(MakeRedText("Trigger is now offline"), name);
                    aborted = true;
                } else {
                    restoreOnline();
                    moved = true;
                    if (!copiedInstead.empty()) {
                        LogFailedFiles(copiedInstead, "Could not move this file, copied it instead",
                                       "Could not move these files, copied them instead", name);
                        AddLogLine(MakeRedText("NMC will try to clean up later"), name);
                        WriteCleanUpEntry(name, source);
                    }
                }
            }
            RemoveFolderIfEmpty(source);
            if (aborted) {
                AddLogLine(MakeRedText("moving of " + c.displayName + " was canceled"), name);
                AddLogLine(MakeRedText("Please verify status of collection"), name);
            } else if (!refused) {
                AddLogLine("Done moving " + c.displayName, name);
                RunOnViewThread([&] { c.SetPath(destination); });
                DoSayDone(name, source, destination);
            }
        }
        NoteMoveEnd(c);
    }
    if (!refused) CarryChecksumCache(c, a->discardCacheOnMove, source, AddTrailingBackslash(c.GetPath()));
    CheckRequest check;
    check.moved = moved;
    DoCheck(task, &c, false, check);
    ListsSendProgress(PROG_CLEAR, 0, name);
    return 1;
}

void FinishInterruptedMove(CCollectionInfo& c) {
    const std::string from = acc::ReadBShard(c, "MoveFrom", 4096);
    const std::string to = acc::ReadBShard(c, "MoveTo", 4096);
    if (from.empty() || to.empty()) {
        if (!from.empty() || !to.empty()) NoteMoveEnd(c);
        return;
    }
    const std::string name = c.GetName();
    RemoveHalfCopies(to, name);
    if (HoldsFiles(to)) {
        // Files reached the target: the move is finished there. Whatever is
        // left at the old place is hunted into the collection later.
        AddLogLine(MakeRedText(Format("The move of %s from %s to %s was interrupted: the collection is now at its "
                                      "new place",
                                      c.displayName, from, to)),
                   name);
        RunOnViewThread([&] {
            c.SetPath(to);
            c.SetOnlineStatus(true);
        });
        DoSayDone(name, from, to);
        if (HoldsFiles(from)) {
            AddLogLine(MakeRedText("NMC will try to clean up later"), name);
            WriteCleanUpEntry(name, from);
        }
    } else {
        // Nothing arrived: the collection stays where its files are.
        AddLogLine(MakeRedText(Format("The move of %s from %s to %s was interrupted before a file arrived: the "
                                      "collection stays at its old place",
                                      c.displayName, from, to)),
                   name);
        RunOnViewThread([&] {
            if (!EqualsNoCase(AddTrailingBackslash(c.GetPath()), from)) c.SetPath(from);
            c.SetOnlineStatus(true);
        });
        RemoveFolderIfEmpty(to);
    }
    // The last download kept aside while the files moved comes back.
    const std::string lastDownload = acc::ReadA(c, "lastdlbackup", 65);
    if (!lastDownload.empty()) {
        acc::WriteA(c, "lastdl", lastDownload);
        acc::DeleteA(c, "lastdlbackup");
    }
    NoteMoveEnd(c);
}

bool QueueDelete(const CollectionPtr& c) {
    auto a = std::make_shared<FileOpArgs>();
    a->collection = c;
    return c && Queue(DoDelete, a, "Delete " + c->GetName());
}

bool QueueBackup(const CollectionPtr& c, const std::string& target, bool verifyAfterBackup) {
    auto a = std::make_shared<FileOpArgs>();
    a->collection = c;
    a->target = target;
    a->verifyAfterBackup = verifyAfterBackup;
    return c && Queue(DoHDBackup, a, "HD Backup collection " + c->GetName());
}

bool QueueCopy(const CollectionPtr& c, const std::string& target) {
    auto a = std::make_shared<FileOpArgs>();
    a->collection = c;
    a->target = target;
    return c && Queue(DoCopy, a, "Copy " + c->GetName());
}

bool QueueMove(const CollectionPtr& c, const std::string& target, const std::string& title, int position,
               bool discardCache) {
    auto a = std::make_shared<FileOpArgs>();
    a->collection = c;
    a->target = target;
    a->discardCacheOnMove = discardCache;
    return c && Queue(DoMove, a, title.empty() ? "Move collection " + c->GetName() : title, position);
}

// --- CSVs and reports of many collections ----------------------------------------

namespace {
CollectionBatch* Batch(const TaskContext& task, void* argument) {
    return task.Processing() ? static_cast<CollectionBatch*>(argument) : nullptr;
}
}  // namespace

unsigned DoDeleteReport(TaskContext& task, void* argument) {
    CollectionBatch* b = Batch(task, argument);
    if (!b) return 1;
    int n = 0;
    for (const CollectionPtr& c : b->collections) {
        if (!c || c->reportPath.empty()) continue;
        RunOnViewThread([&c] { c->SetReportPath(""); });
        ++n;
    }
    AddLogLine(std::to_string(n) + " reports deleted");
    return 1;
}

unsigned DoMoveReport(TaskContext& task, void* argument) {
    CollectionBatch* b = Batch(task, argument);
    if (!b) return 1;
    int n = 0;
    for (const CollectionPtr& c : b->collections) {
        bool ok = false;
        if (c) RunOnViewThread([&] { ok = c->MoveReport(); });
        if (ok && ++n == 10) {
            NotifyNewLog();
            n = 0;
        }
    }
    NotifyNewLog();
    return 1;
}

namespace {
unsigned CopyOrMoveCSVs(TaskContext& task, void* argument, bool move) {
    CollectionBatch* b = Batch(task, argument);
    if (!b) return 1;
    int i = 0, moved = 0;
    for (const CollectionPtr& c : b->collections) {
        if (!c || !task.Processing()) continue;
        bool ok = false;
        RunOnViewThread([&] { ok = c->MoveCSV(move); });
        const bool refresh = move ? ok && ++moved % 10 == 0 : i % 10 == 0;
        ++i;
        if (refresh) {
            NotifyNewLog(c->GetName());
            ListsSendProgress(PROG_REFILL_ROW, 0, c->GetName());
        }
    }
    NotifyNewLog();
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_REFILL;
        sink->Post(m);
    }
    return 1;
}
}  // namespace

unsigned DoCopyCSV(TaskContext& task, void* argument) { return CopyOrMoveCSVs(task, argument, false); }
unsigned DoMoveCSV(TaskContext& task, void* argument) { return CopyOrMoveCSVs(task, argument, true); }

unsigned DoSayCSVsAndReportsMoved(TaskContext& task, void*) {
    AddLogLine("Done moving CSVs and Reports");
    return 1;
}

bool QueueCollectionBatch(TaskFunction task, std::vector<CollectionPtr> collections, const std::string& title) {
    if (NoNewTasks) return false;
    auto b = std::make_shared<CollectionBatch>();
    b->collections = std::move(collections);
    _AfxBeginThread(task, b.get(), title, b);
    return true;
}
