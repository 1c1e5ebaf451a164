#include "tests/adversary/World.h"
#include "tests/adversary/Checker.h"
#include "tests/adversary/Helpers.h"
#include "tests/adversary/FaultDriver.h"

#include "filelists/CacheSetup.h"
#include "filelists/Crc32.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/SettingsFolder.h"
#include "foundation/ShownValues.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/CollectionInfo.h"
#include "model/FrameSettings.h"
#include "model/ModelHooks.h"
#include "model/AccessorSupport.h"
#include "model/MoveRecords.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "model/RecordGone.h"
#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tasks/CheckTask.h"
#include "tasks/CsvTasks.h"
#include "tasks/FileOpTasks.h"
#include "tasks/HuntTask.h"
#include "tasks/LeechManager.h"
#include "tasks/Scheduler.h"
#include "tasks/TaskBodies.h"
#include "tasks/TaskQueue.h"
#include "tasks/TaskWiring.h"
#include "tests/support/ExfatDisk.h"
#include "tests/support/TestDocument.h"
#include "tests/ui/IrcFolderMaker.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace adv {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// The longest the window thread may be held by one step or one turn of its
// loop (as the program's: its waits for a CPU and the harness's own work
// left out, HoldClock).
constexpr auto kWindowBound = std::chrono::seconds(3);

namespace {

// --- small helpers ---------------------------------------------------------------------



void WriteAll(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}









// The script's writes wait while the file's folder cannot take them (a
// read-only mount, a full disk, both for a while only): the script writes
// what it means to once it can, so that what the checker knows it wrote is
// on disk (bounded).
void WaitWritable(const fs::path& file)
{
    const auto bound = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        struct statvfs v {};
        if (statvfs(file.parent_path().c_str(), &v) != 0)
            return;
        const bool full = v.f_blocks > 0 && uint64_t(v.f_bfree) * v.f_frsize < (64u << 10);
        if (!(v.f_flag & ST_RDONLY) && !full)
            return;
        if (Clock::now() > bound)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A file set aside goes back to its place, again while a read-only mount
// over its folder refuses it (it is away only for a while).
void PutBack(const fs::path& aside, const fs::path& p)
{
    for (const auto bound = Clock::now() + std::chrono::seconds(30);;) {
        std::error_code ec;
        fs::rename(aside, p, ec);
        if (!ec || ec.value() != EROFS || Clock::now() > bound)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Whether a new file or folder cannot be made in the folder now (a
// read-only mount, a full disk).
bool CannotWrite(const fs::path& folder)
{
    struct statvfs v {};
    if (statvfs(folder.c_str(), &v) != 0)
        return true;
    return (v.f_flag & ST_RDONLY) || (v.f_blocks > 0 && uint64_t(v.f_bfree) * v.f_frsize < (16u << 10));
}

// A ZIP archive of one stored (uncompressed) file.
std::string StoredZip(const std::string& name, const std::string& bytes)
{
    auto u16 = [](std::string& o, unsigned v) { o += char(v & 0xFF), o += char((v >> 8) & 0xFF); };
    auto u32 = [&](std::string& o, uint32_t v) { u16(o, v & 0xFFFF), u16(o, v >> 16); };
    const uint32_t crc = Crc32(bytes);
    const unsigned time = 0, date = (46u << 9) | (1u << 5) | 1u;  // 2026-01-01
    std::string z;
    u32(z, 0x04034b50), u16(z, 20), u16(z, 0), u16(z, 0), u16(z, time), u16(z, date), u32(z, crc);
    u32(z, uint32_t(bytes.size())), u32(z, uint32_t(bytes.size())), u16(z, unsigned(name.size())), u16(z, 0);
    z += name + bytes;
    const uint32_t dir = uint32_t(z.size());
    std::string c;
    u32(c, 0x02014b50), u16(c, 20), u16(c, 20), u16(c, 0), u16(c, 0), u16(c, time), u16(c, date), u32(c, crc);
    u32(c, uint32_t(bytes.size())), u32(c, uint32_t(bytes.size())), u16(c, unsigned(name.size()));
    u16(c, 0), u16(c, 0), u16(c, 0), u16(c, 0), u32(c, 0), u32(c, 0);
    c += name;
    z += c;
    u32(z, 0x06054b50), u16(z, 0), u16(z, 0), u16(z, 1), u16(z, 1), u32(z, uint32_t(c.size())), u32(z, dir), u16(z, 0);
    return z;
}


// --- the window thread's stand-in ----------------------------------------------------------

class Sink : public ViewSink {
public:
    intptr_t Send(const ViewMessage&) override { return 1; }
    void Post(const ViewMessage& m) override
    {
        if (m.msg != MSG_RELOAD_TRIGGERS)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        reloadWanted = true;
    }
    void UpdateAllViews(int, const std::string&) override {}
    void PostCall(std::function<void()> fn) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(fn));
    }
    // Runs what was posted; answers whether a reload is asked for.
    bool Serve()
    {
        std::deque<std::function<void()>> now;
        bool reload;
        {
            std::lock_guard<std::mutex> lock(mutex);
            now.swap(calls);
            reload = reloadWanted;
        }
        for (auto& fn : now)
            fn();
        return reload;
    }
    void ReloadDone()
    {
        std::lock_guard<std::mutex> lock(mutex);
        reloadWanted = false;
    }

private:
    std::mutex mutex;
    std::deque<std::function<void()>> calls;
    bool reloadWanted = false;
};

class NoQuestions : public UserInteraction {
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return IDNO; }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
};

// A worker that runs the script's acts one after another.
class Actor {
public:
    Actor() : thread([this] { Loop(); }) {}
    ~Actor() { Stop(); }
    void Add(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> lock(mutex);
        work.push_back(std::move(fn));
        cv.notify_all();
    }
    // Waits until every act has run (bounded); false when it has not.
    bool Quiet(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, bound, [&] { return work.empty() && !busy; });
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            cv.notify_all();
        }
        if (thread.joinable())
            thread.join();
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return stop || !work.empty(); });
            if (work.empty())
                return;
            auto fn = std::move(work.front());
            work.pop_front();
            busy = true;
            lock.unlock();
            try {
                fn();
            } catch (const std::exception&) {
                // The act could not be made (a read-only folder, a file gone): it is left out.
            }
            lock.lock();
            busy = false;
            cv.notify_all();
        }
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> work;
    bool busy = false, stop = false;
    std::thread thread;
};

// The lock of the folder a profile file lies in, as the programs that
// write these files take it around a read and its write (waited for).
// (`held` is told how long the lock was held, once it is let go.)
struct ScriptLock {
    using Held = std::function<void(Clock::time_point from, Clock::time_point to)>;
    explicit ScriptLock(const fs::path& file, Held held = {}) : held(std::move(held))
    {
        fd = open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && flock(fd, LOCK_EX) == 0)
            from = Clock::now();
    }
    ~ScriptLock()
    {
        if (fd >= 0)
            close(fd);
        if (held && from != Clock::time_point())
            held(from, Clock::now());
    }
    ScriptLock(const ScriptLock&) = delete;
    ScriptLock& operator=(const ScriptLock&) = delete;
    int fd = -1;
    Clock::time_point from;
    Held held;
};

// --- the world ------------------------------------------------------------------------------


class World : public FaultHost, protected Checker {
public:
    World(const RunOptions& o) : options(o), rng(o.seed ^ 0x5eedULL) { verbose = o.verbose; }

    int Run(const std::vector<Step>& steps);

    // What the fault driver reads of the world (tests/adversary/FaultDriver.h).
    void FaultPump(std::chrono::milliseconds span) override { Pump(span); }
    void FaultSay(const std::string& text) override { Fault(text); }
    std::vector<std::string> FaultLines() override
    {
        if (!closed)
            ServeOnce();
        std::lock_guard<std::mutex> lock(linesMutex);
        return lines;
    }
    fs::path FaultWork() override { return work; }
    fs::path FaultTrigger() override { return trigger; }
    CNimbarCheckDoc* FaultDoc() override { return doc.get(); }
    std::vector<File> FaultFiles() override
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        std::vector<File> out;
        for (const UserFile& f : userFiles)
            out.push_back({f.record, f.hash});
        return out;
    }
    std::set<std::string> FaultCopies() override
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        std::set<std::string> out;
        for (const auto& [record, dirs] : copies)
            out.insert(dirs.begin(), dirs.end());
        return out;
    }
    bool FaultDeleted(const std::string& record) override { return deleted.count(record) > 0; }
    bool FaultTrashOn() override { return trash; }
    bool FaultQueueIdle() override { return IsTaskQueueEmpty() && !IsTaskRunning(); }
    bool FaultIdle() override { return IsTaskQueueEmpty() && !IsTaskRunning() && plat::ProfileKeptSettled(); }

private:
    // set-up
    void Build();
    // `again`: a start again within the steps (OpenAgain).
    void Open(bool again = false);
    // The program's log lines taken into the run's lines.
    void TakeLogLines();
    // acting
    void Act(const Step& s);
    void Script(const Step& s);
    void User(const Step& s);
    void Disk(const Step& s);
    void Pump(std::chrono::milliseconds span);
    void ServeOnce();
    // The actors added later (true: the step was theirs).
    bool ScriptGrown(const Step& s);
    bool UserGrown(const Step& s);
    bool DiskGrown(const Step& s);
    // The world as some of those steps need it before the program starts:
    // a shared folder or a collection on a disk of its own, a file away.
    void BeforeOpen(const std::vector<Step>& steps);
    // The program closed mid-run (or killed mid-task in a process of its
    // own, or its power cut there: PowerCut) and started again on the same
    // folder.
    void Restart(const Step& s, bool kill);
    // The power cut of a `power` step: the move runs in a process of its
    // own with the journal of its durability steps kept, that process is
    // killed MS ms into it, and the disk is put in the state a power cut then
    // may leave (FaultDriver.h: PutPowerCut).
    void PowerCut(const Step& s, const fs::path& target);
    // The close before a start again on the folder: every thread ended, the
    // kept changes made, the document freed; false (said as a hang `when`)
    // when the task thread does not end.
    bool CloseForRestart(const std::string& when);
    // The start again on the folder after CloseForRestart, the facts of the
    // start kept; after a kill, knowing nothing of the folders and files
    // the killed process read.
    void OpenAgain(const std::string& mircStart, const Ini& ownAtStart, bool afterKill);
    // The command run in a process of its own that a crash plan ends at its
    // Nth file operation, then the program started again on the folder as
    // that process left it, and judged from the disk (FaultDriver.h).
    void CrashRun(const Step& crash, const std::vector<Step>& command);
    bool crashed = false;  // a crash run: the checker is the driver's
    // A start's first listing, at once or once the IRC client's files it
    // waited for are back: judged from the lines since the start as soon as
    // the document has loaded (called as the window thread is served).
    void NoteStartLoad();
    // What those steps hold the program to, beyond the checker's rules.
    void CheckGrown();
    // The task thread told to end and waited for, the window thread served
    // meanwhile: false when it has not ended within `bound`.
    bool EndTaskThread(const LoadBound& bound);
    // Waits until every act of the script has run: false when they have not within `bound`.
    bool ScriptQuiet(const LoadBound& bound);
    // A step that serves the window thread's calls while it acts (a close,
    // a dialog open for a while): it holds the window thread no more than
    // its turns of serving do.
    static bool ServesWhileActing(const Step& s)
    {
        return s.actor == "user" && (s.verb == "close" || s.verb == "kill" || s.verb == "power" || s.verb == "paths" ||
                                     s.verb == "dialog" || s.verb == "back");
    }
    // A settings dialog open while the script writes one of its fields, then
    // OK with no change ("none"), the script's field changed too ("same") or
    // another ("other"). `kind`: prefs, paths, trgpaths, setup (of
    // `record`), pathkeys (the defaults' three folders only).
    void UserDialog(const std::string& kind, const std::string& change, const std::string& record, int pauseMs);
    // The script rewrites the trigger file in place over and over, without
    // a pause, for a while, as checks of every record run.
    void Churn(const Step& s);
    // The script rewrites the trigger file every second or so for the
    // step's span: each save a whole read with its own keys changed ([INFO]
    // Rewrites, one record's Note), in place and by a temporary file in turn.
    void Rewriter(const Step& s);
    // The daemon of a disk mounted elsewhere (outside every collection)
    // stopped for the step's span, then continued.
    void HangDisk(const Step& s);
    // A close asked while a task runs (one slow to stop), given up with
    // "Back to the program" a moment later; a command asked after it.
    void GoBack(const Step& s);
    // Setup pointed at a folder outside every collection holding files of
    // the user's: nothing of them moves unasked.
    void SetupOutside(const Step& s);
    // A second start on the same IRC client folder (spelt as the first's
    // or in upper case) with a runtime folder of its own: the folder's
    // guard refuses it while this program holds it.
    void SecondStart(const Step& s);
    // A user's command that works in a record's folder: the files of the
    // user's that Setup found there are the command's to judge now.
    void FolderAsked(const Step& s);
    // What those actors leave to judge at the end: every command asked
    // after going back ran (unless a later step dropped it), the files on
    // the disk that stopped answering as they were.
    void CheckNewest();
    // A record's new folder Setup could not make: the record kept its
    // folder, a red line said so, and the folder is not there.
    struct RefusedFolder {
        std::string record;
        fs::path target;
        std::size_t firstLine;
    };
    std::vector<RefusedFolder> refusedFolders;  // (under factsMutex)
    void CheckRefusedFolders();
    // the script's writes
    fs::path FileOf(const std::string& tag) const;
    void WriteStyled(const fs::path& p, const std::string& bytes, const std::string& how, int pauseMs);
    void ScriptEdit(const std::function<void(Ini&)>& edit);
    // the close and the checker
    void Close();
    void Check();
    // The checker along the way, after a step (from the disk).
    void Sample();
    // The script saved a profile file (its form noted; the trigger file's [INFO] too).
    void Saved(const fs::path& p, const std::string& bytes);
    long Next() { return ++seq; }
    // The record's folder changes without its files (under factsMutex).
    void LeaveOldFolder(const CollectionPtr& c, const std::string& sec);
    // Where `p` (at or below `from`) is once `from` went to `to`: `to`
    // itself when `p` is `from` (a file moved on its own has no "." below it).
    static fs::path CarriedTo(const fs::path& p, const fs::path& from, const fs::path& to)
    {
        const fs::path rel = p.lexically_normal().lexically_relative(from.lexically_normal());
        return rel.empty() || rel == "." ? to : to / rel;
    }
    // The harness moved `from` to `to` (the script or the disk): the
    // folders of records that lay in it moved with it (under factsMutex).
    void Carried(const fs::path& from, const fs::path& to)
    {
        for (auto& [record, dirs] : folders)
            for (const std::string& d : std::set(dirs))
                if (Below(d, from))
                    dirs.insert(CarriedTo(d, from, to).string());
        // A file watched for change went with the folder the script or the
        // disk moved (or was moved itself): it is looked for at its new place.
        for (const auto& [path, want] : std::map(canaries))
            if (Below(path, from)) {
                canaries.erase(path);
                canaries[CarriedTo(path, from, to).string()] = want;
            }
    }

    RunOptions options;
    std::mt19937_64 rng;
    fs::path xdg, outside, other, vars, mirc;
    std::unique_ptr<CNimbarCheckDoc> doc;
    Sink sink;
    NoQuestions questions;
    std::unique_ptr<Actor> script;
    std::vector<std::thread> helpers;  // the disk's background writers
    std::vector<std::string> mounts;
    std::atomic<long> seq{0};
    int sampled = 0;  // steps acted
    Clock::time_point lastTick{};
    bool closed = false;
    // The start whose first listing is still to come (NoteStartLoad).
    bool startLoadPending = false;
    std::size_t startLinesFrom = 0;
    Clock::time_point startFrom{};

    // Every record the program has listed as a row, as seen at each look
    // (upper-case).
    void NoteRows()
    {
        if (doc)
            for (const CollectionPtr& c : doc->collections)
                everRows.insert(Upper(c->GetName()));
    }
    std::string style = "crlf";  // the script's form of its saves
    int made = 0;
    // record -> the target of a move a kill cut short (killmove), until its settle
    std::map<std::string, std::string> cutMoves;
    // What a command asked of the record (now, as `seq`) may leave in its
    // key: the record Off, no report (under the name it has now: the
    // checker follows the script's renames).
    void Asked(const std::string& sec, const std::string& key, bool mayLeaveOff, bool mayLeaveEmpty)
    {
        asks[{Upper(sec), key}].push_back({seq, mayLeaveOff, mayLeaveEmpty});
    }

    // The later actors' state.
    std::map<std::string, fs::path> ownDisks;        // record (as named in the step) -> its disk's mount point
    std::set<std::string> awayDisks;                 // records whose own disk is away now (factsMutex)
    // Whether `p` lies on a record's own disk that is away now (or about to
    // go, or not back at its place yet). Under factsMutex.
    bool DiskAway(const fs::path& p) const
    {
        for (const auto& [name, folder] : ownDisks) {
            if (!Below(p, folder))
                continue;
            if (awayDisks.count(Upper(name)))
                return true;
            struct stat top {}, above {};
            if (stat(folder.c_str(), &top) == 0 && stat(folder.parent_path().c_str(), &above) == 0 &&
                top.st_dev == above.st_dev)
                return true;
        }
        return false;
    }
    std::map<std::string, fs::path> fullDisks;       // "trg", "settings", "main" -> the small disk's folder
    std::vector<std::unique_ptr<ExfatDisk>> exfats;  // case-folding disks
    // The disk mounted elsewhere whose daemon a step stops, and the files
    // on it (path -> hash); its daemon while it is stopped (factsMutex).
    std::unique_ptr<ExfatDisk> hungDisk;
    fs::path hungStage;  // its folder and image
    std::map<std::string, std::string> hungFiles;
    pid_t hungDaemon = 0;
    // The files of the user's in a folder Setup gave a record outside every
    // collection are watched (canaries, said so) until a command works in
    // that folder.
    static inline const std::string kSetupGave = "a file of the user's in the folder Setup gave ";
    // A command asked after going back to the program, and whether it ran.
    struct BackProbe {
        long seq = 0;
        std::string step;
        std::shared_ptr<std::atomic<bool>> ran;
    };
    std::vector<BackProbe> backProbes;
    // The end of the script's longest act asked so far (the rewriter's span).
    Clock::time_point scriptBusyUntil{};
    // Notes a span the script held its lock for the file's folder, when
    // that is the trigger file's (a write it makes slowly under its lock).
    ScriptLock::Held HeldBy(const fs::path& file)
    {
        if (file.parent_path().lexically_normal() != trigger.parent_path().lexically_normal())
            return {};
        return [this](Clock::time_point from, Clock::time_point to) {
            std::lock_guard<std::mutex> facts(factsMutex);
            triggerLocks.emplace_back(from, to);
        };
    }
};


// The three collections, each file's bytes its own.
void World::Build()
{
    static int n = 0;
    work = fs::temp_directory_path() / ("nmcadv" + std::to_string(getpid()) + "_" + std::to_string(n++));
    fs::remove_all(work);
    irc = work / "irc";
    prog = work / "prog";
    xdg = work / "xdg";
    outside = work / "outside";
    other = work / "other";
    fs::create_directories(xdg);
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    auto bytes = [&](const std::string& tag, std::size_t size) {
        std::string b = tag + "#" + std::to_string(options.seed) + "#";
        while (b.size() < size)
            b += static_cast<char>('a' + rng() % 26);
        return b;
    };
    auto file = [&](const std::string& name, const std::string& sub, std::size_t size) {
        ircmaker::File f;
        f.name = name;
        f.sub = sub;
        f.content = bytes(name.substr(0, 2), size);
        return f;
    };
    std::vector<ircmaker::Collection> cs = {
        {"Alpha", "Alpha pictures",
         {file("a1.jpg", "\\", 2100), file("a2.jpg", "\\", 3300), file("a3.jpg", "\\Night\\", 2700)}},
        {"Beta", "Beta pictures",
         {file("b1.jpg", "\\", 2500), file("b2.jpg", "\\", 4100), file("b3.jpg", "\\Sub\\", 1900)}},
        {"Gamma", "Gamma pictures", {file("g1.jpg", "\\", 3100), file("g2.jpg", "\\", 2200)}},
    };
    trigger = ircmaker::Make(irc, cs);
    settings = irc / "nimbar" / "Settings" / "NMC_Settings.ini";
    vars = irc / "nimbar" / "vars.ini";
    mirc = irc / "mirc.ini";
    // The lists lie away from the default CSV folder, so that Move CSV has work.
    std::string trg = ReadAll(trigger);
    for (const auto& c : cs) {
        const fs::path from = irc / "csv" / (c.name + ".csv"), to = irc / "lists" / (c.name + ".csv");
        fs::create_directories(to.parent_path());
        fs::rename(from, to);
        const std::string a = "csv=" + ircmaker::Win(from), b = "csv=" + ircmaker::Win(to);
        trg.replace(trg.find(a), a.size(), b);
        for (const auto& f : c.files) {
            std::string rel = f.sub + f.name;
            for (char& ch : rel)
                if (ch == '\\')
                    ch = '/';
            userFiles.push_back({Upper(c.name), {Upper(c.name)}, rel.substr(1), Hash(f.content), f.content, 0, {}, false});
        }
        sectionsStart.insert(Upper(c.name));
    }
    WriteAll(trigger, trg);
    {
        Ini made = Ini::Parse(trg);
        if (const auto info = made.Find("INFO"); info != made.sections.end())
            infoNow = info->second;
    }
    WriteAll(settings, "[Script]\r\nNote=0\r\n");
    settingsKeys["NOTE"] = {"0", 0};
    ircmaker::RememberFolder(prog, irc);
    // Things that are no collection's: they stay as they are.
    for (int i = 0; i < 2; ++i) {
        const fs::path p = outside / ("keep" + std::to_string(i) + ".bin");
        WriteAll(p, bytes("outside" + std::to_string(i), 1500));
        canaries[p.string()] = {Hash(ReadAll(p)), "a file outside the collections"};
    }
    for (const fs::path& p : {vars, mirc})
        canaries[p.string()] = {Hash(ReadAll(p)), "a file of the script's the program only reads"};
    for (const auto& c : cs)
        lists[Upper(c.name)] = Hash(ReadAll(irc / "lists" / (c.name + ".csv")));
    if (options.root) {
        fs::create_directories(other);
        if (mount("tmpfs", other.c_str(), "tmpfs", 0, "size=96k") == 0)
            mounts.push_back(other.string());
    }
    trash = (options.seed >> 3) & 1;
}

void World::Open(bool again)
{
    plat::MarkProfileWindowThread();
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        startLinesFrom = lines.size();
    }
    startFrom = Clock::now();
    startLoadPending = true;
    // A start lists what it reads: a row an earlier start listed is kept
    // only where this one listed it too (a file it never could read whole,
    // cut at its start and then saved in a form it cannot read, gave it
    // none of those records).
    everRows.clear();
    // The program judges a file whole once it has stood still its settle
    // time: its clock runs fast here, so that a run sees what that brings,
    // but no faster than keeps the script's longest pause mid-line (1.5 s)
    // within it, as a real writer's few seconds are.
    // (A start again in the same run keeps the clock where it is.)
    static const auto origin = Clock::now();
    plat::SetProfileObservationClock([] { return origin + (Clock::now() - origin) * 3; });
    SetUserInteraction(&questions);
    GetModelHooks().taskRunningLock = &TaskRunLock;
    InstallPlatformLog();
    doc = OpenTestDocument(work, irc);
    if (!doc && again) {
        // A start again while the disk refused writes in the IRC client's
        // folder (read-only for a while) may end with reason: a default
        // folder the script named cannot be made, and the program cannot go
        // on without its default folders (said, and the user asked). The
        // user starts it again once the disk takes writes. (Refused for
        // another reason, or unsaid, it is a fault.)
        TakeLogLines();
        bool said = false;
        {
            std::lock_guard<std::mutex> lock(linesMutex);
            for (std::size_t i = startLinesFrom; i < lines.size() && !said; ++i)
                said = lines[i].find("Could NOT create") != std::string::npos;
        }
        if (said && RefusedBetween(irc.string(), startFrom, Clock::now())) {
            const LoadBound bound(std::chrono::seconds(30));
            while (RefusedBetween(irc.string(), Clock::now(), Clock::now()) && !bound.Passed())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            doc = OpenTestDocument(work, irc);
        }
    }
    if (!doc) {
        Fault("the document did not open on the generated folder");
        return;
    }
    InstallTaskWiring();
    InstallRecordGoneHandler();
    ApplyCacheSettings();
    GetProgramSettings().delete2RecycleBin = trash;
    ProcessingEnabled = true;
    SetViewSink(&sink);
    auto scheduler = std::make_unique<CScheduler>();
    SchedulerJobs& j = scheduler->jobs;
    auto none = [] {};
    j.dropUnloadedRecords = none;
    j.huntRemovedPictures = none;
    j.readPollFile = [] { CheckIfReloadTriggers(); };
    j.startLastDownloadRefresh = none;
    j.queueNewCsvCheck = none;
    j.reloadNetworks = none;
    j.startUpdateCheck = none;
    j.queueFreeSpaceManager = none;
    j.readCleanUpFile = none;
    j.checkFinalCollections = none;
    j.startAutoCheck = none;
    j.startDownloadedUpdate = [] { return false; };
    j.startStatsRefresh = none;
    j.readSyncFile = none;
    j.keepSmartCacheFollower = none;
    SetScheduler(std::move(scheduler));
    for (const CollectionPtr& c : doc->collections) {
        c->WriteIsBurned(true);  // as after a burn: Delete files is offered
        if (c->GetName() == "GAMMA")
            c->SetIOwnCSV(true);  // Make CSV is offered
    }
    mircPathStart = plat::ProfileGetString("Paths", "MircPath", "<none>", doc->mainIniPath);
    ownStart = Ini::Parse(ReadAll(prog / "nimbarcheck.ini"));
    StartTaskQueueThread();
    script = std::make_unique<Actor>();
    Pump(std::chrono::milliseconds(200));
}

void World::Saved(const fs::path& p, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(factsMutex);
    forms.push_back({Clock::now(), p.lexically_normal().string(), bytes.rfind("\xFF\xFE", 0) == 0});
    if (p == trigger) {
        Ini ini = Ini::Parse(bytes);
        const auto info = ini.Find("INFO");
        if (info == ini.sections.end())
            infoNow.reset();
        else
            infoNow = info->second;
    }
}





void World::TakeLogLines()
{
    std::lock_guard<std::mutex> lock(linesMutex);
    while (auto e = GetLogList().RemoveHead()) {
        lines.push_back(e->GetText());
        NoteClaim(lines.size() - 1, lines.back());
        if (options.verbose)
            std::cerr << "    | " << e->GetText() << "\n";
    }
}

void World::ServeOnce()
{
    struct Timed {
        World& w;
        HoldClock clock;
        ~Timed()
        {
            if (clock.Held() > kWindowBound && !w.closed)
                w.Fault("hang: the window thread was held " + clock.Text() +
                        " serving the tasks' calls, a reload or the scheduler");
        }
    } timed{*this, {}};
    if (sink.Serve() && doc && !IsTaskRunning()) {
        if (doc->ReloadTriggersForScript() >= 0)
            sink.ReloadDone();
    }
    if (Clock::now() - lastTick > std::chrono::milliseconds(700)) {
        lastTick = Clock::now();
        GetScheduler().Tick();
    }
    TakeLogLines();
    NoteStartLoad();
    NoteRows();
}

// A start that met the trigger file saved as UTF-16 (or missing) lists none
// of its records and says so, whether it read the file at once or after
// waiting for the IRC client's files: their rows may stay away until the
// script saves the file in another form. The UTF-16 line excuses only while
// the disk held the file so between the start and its listing; it is said
// once while the file stays so, and a start again here runs in the same
// process, so a line from before the start counts as well.
void World::NoteStartLoad()
{
    if (!startLoadPending || !doc || !doc->loadedOnce)
        return;
    startLoadPending = false;
    const std::string name = trigger.filename().string();
    bool utf16Said = false, unreadSaid = false;
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            if (l.find(name) == std::string::npos)
                continue;
            utf16Said = utf16Said || (l.find("UTF-16") != std::string::npos && l.find("not read") != std::string::npos);
            unreadSaid = unreadSaid ||
                         (i >= startLinesFrom && l.find("Could not read the trigger file") != std::string::npos);
        }
    }
    if (!unreadSaid && !(utf16Said && Utf16Between(trigger.string(), startFrom, Clock::now())))
        return;
    std::lock_guard<std::mutex> facts(factsMutex);
    everRemoved.insert(sectionsStart.begin(), sectionsStart.end());
}

void World::Pump(std::chrono::milliseconds span)
{
    const auto end = Clock::now() + span;
    do {
        ServeOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < end);
}

fs::path World::FileOf(const std::string& tag) const
{
    if (tag == "settings")
        return settings;
    if (tag == "vars")
        return vars;
    if (tag == "mirc")
        return mirc;
    return trigger;
}

// The script's save: in place (truncated, written in two parts with a pause
// mid-line), by a temporary file and a rename, or after a delete.
void World::WriteStyled(const fs::path& p, const std::string& bytes, const std::string& how, int pauseMs)
{
    WaitWritable(p);
    Saved(p, bytes);
    if (how == "temp" || how == "anew") {
        std::lock_guard<std::mutex> lock(factsMutex);
        replaced.push_back({Clock::now(), p.string()});
    }
    if (how == "temp") {
        const fs::path tmp = p.string() + ".tmp~";
        WriteAll(tmp, bytes);
        fs::rename(tmp, p);
        return;
    }
    if (how == "anew") {
        fs::remove(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        WriteAll(p, bytes);
        return;
    }
    const int fd = open(p.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0644);
    if (fd < 0)
        return;
    std::size_t cut = bytes.size() / 2;
    if (pauseMs > 0) {
        while (cut > 0 && cut < bytes.size() && bytes[cut] != '=')
            ++cut;  // mid-line, after a key
        (void)!write(fd, bytes.data(), cut);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        (void)!write(fd, bytes.data() + cut, bytes.size() - cut);
    } else {
        (void)!write(fd, bytes.data(), bytes.size());
    }
    close(fd);
}

// A change of the trigger file as the script makes it: a whole read, the
// change, a save in its present style.
void World::ScriptEdit(const std::function<void(Ini&)>& edit)
{
    ScriptLock lock(trigger, HeldBy(trigger));
    bool ok = false;
    const std::string text = ReadAll(trigger, &ok);
    if (!ok)
        return;
    Ini ini = Ini::Parse(text);
    edit(ini);
    WriteStyled(trigger, ini.Text(style), "inplace", 0);
}

void World::Script(const Step& s)
{
    if (ScriptGrown(s))
        return;
    const std::string v = s.verb;
    if (v == "style") {
        script->Add([this, st = s.Arg(0)] { style = st; });
        return;
    }
    if (v == "rewrite" || v == "temprename" || v == "delwrite") {
        const fs::path p = FileOf(s.Arg(0));
        const int pause = v == "rewrite" ? std::atoi(s.Arg(1).c_str()) : v == "delwrite" ? std::atoi(s.Arg(1).c_str()) : 0;
        const bool settingsFile = s.Arg(0) == "settings";
        script->Add([this, p, pause, v, settingsFile] {
            ScriptLock lock(p, HeldBy(p));
            bool ok = false;
            const std::string text = ReadAll(p, &ok);
            if (!ok)
                return;
            Ini ini = Ini::Parse(text);
            if (settingsFile) {
                const std::string note = std::to_string(Next());
                ini.Set("Script", "Note", note);
                std::lock_guard<std::mutex> lock(factsMutex);
                settingsKeys["NOTE"] = {note, seq};
            }
            const bool mine = p == trigger || settingsFile;
            const std::string bytes = mine ? ini.Text(style) : text;
            WriteStyled(p, bytes, v == "rewrite" ? "inplace" : v == "temprename" ? "temp" : "anew", pause);
        });
        return;
    }
    if (v == "aside") {
        const fs::path p = FileOf(s.Arg(0));
        const int ms = std::atoi(s.Arg(1).c_str());
        script->Add([this, p, ms] {
            const fs::path aside = p.string() + ".aside";
            std::error_code ec;
            fs::rename(p, aside, ec);
            if (ec)
                return;
            const Clock::time_point from = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            WaitWritable(p);  // (a read-only mount meanwhile: back once it is over)
            {
                std::lock_guard<std::mutex> lock(factsMutex);
                replaced.push_back({Clock::now(), p.string()});
            }
            PutBack(aside, p);
            if (p == trigger) {
                // Away as long as it was held: no write could be made to it.
                std::lock_guard<std::mutex> lock(factsMutex);
                triggerLocks.emplace_back(from, Clock::now());
            }
        });
        return;
    }
    if (v == "append") {
        const fs::path p = FileOf(s.Arg(0));
        const std::string name = "Appended" + std::to_string(++made);
        script->Add([this, p, name] {
            ScriptLock lock(p, HeldBy(p));
            std::string text = ReadAll(p);
            std::string add = (text.empty() || text.back() == '\n') ? "" : "\r\n";
            if (p == trigger) {
                add += "[" + name + "]\r\nName=" + name + "\r\nNote=1\r\n";
                std::lock_guard<std::mutex> lock(factsMutex);
                added.insert(Upper(name));
                removed.erase(Upper(name));
                scriptKeys[{Upper(name), "NOTE"}] = {"1", Next()};
            } else {
                const std::string note = std::to_string(Next());
                add += "[Script2]\r\nNote=" + note + "\r\n";
            }
            WaitWritable(p);
            if (text.rfind("\xFF\xFE", 0) == 0) {
                std::string wide;
                for (char ch : add)
                    wide += ch, wide += '\0';
                add = wide;
            }
            {
                // (An append keeps the file's form and its [INFO].)
                std::lock_guard<std::mutex> lock(factsMutex);
                forms.push_back({Clock::now(), p.lexically_normal().string(), text.rfind("\xFF\xFE", 0) == 0});
            }
            std::ofstream(p, std::ios::binary | std::ios::app) << add;
        });
        return;
    }
    if (v == "addsec") {
        const std::string name = s.Arg(0);
        script->Add([this, name] {
            const fs::path folder = irc / "collections" / (name + "_readded" + std::to_string(Next()));
            fs::create_directories(folder);
            bool fresh = false;
            ScriptEdit([&](Ini& ini) {
                if (ini.Has(name))
                    return;
                fresh = true;
                ini.Set(name, "Name", name + " pictures");
                ini.Set(name, "Path", ircmaker::Win(folder, true));
                ini.Set(name, "Note", "new");
            });
            if (!fresh)
                return;
            std::lock_guard<std::mutex> lock(factsMutex);
            added.insert(Upper(name));
            removed.erase(Upper(name));
            scriptKeys[{Upper(name), "NOTE"}] = {"new", Next()};
        });
        return;
    }
    if (v == "delsec" || v == "rensec") {
        const std::string sec = s.Arg(0), to = s.Arg(1);
        script->Add([this, sec, to, v] {
            bool had = false;
            std::string lastPath;  // the folder the section named as the script took it
            std::vector<std::pair<std::string, fs::path>> live;  // the records left, and their folders
            ScriptEdit([&](Ini& ini) {
                auto it = ini.Find(sec);
                if (it == ini.sections.end())
                    return;
                had = true;
                lastPath = ini.Get(sec, "Path", "");
                if (v == "delsec")
                    ini.sections.erase(it);
                else
                    it->first = to;
                for (const auto& [name, keys] : ini.sections)
                    live.push_back({Upper(name), Native(ini.Get(name, "Path", ""))});
            });
            if (!had)
                return;
            std::lock_guard<std::mutex> lock(factsMutex);
            if (v == "delsec" && !lastPath.empty()) {
                // A move's target the section named when the script removed
                // it is the record's folder as it named it last, though no
                // sample saw it (the script busy from before the move's write
                // until the removal).
                for (const auto& [target, at] : moveTargets[Upper(sec)])
                    if (Native(lastPath) == fs::path(target)) {
                        namedTargets.insert(target);
                        namedAtRemoval[Upper(sec)].insert(target);
                    }
            }
            if (v == "delsec" && !lastPath.empty()) {
                // Its files stay in the folder it named last: nothing of the
                // program's moves them now.
                folders[Upper(sec)].insert(Native(lastPath).string());
            }
            if (v == "delsec") {
                // What of the removed record's lies in another record's folder
                // (its folder was a sub-folder of that one, reached by a link
                // or a mount) is that record's stranger now.
                const long at = Next();
                for (const auto& [name, folder] : live) {
                    std::error_code ec;
                    const fs::path theirs = fs::canonical(folder, ec);
                    if (ec)
                        continue;
                    for (const std::string& d : folders[Upper(sec)]) {
                        const fs::path real = fs::canonical(d, ec);
                        if (ec || !Below(real, theirs))
                            continue;
                        for (UserFile& f : userFiles)
                            if (f.names.count(Upper(sec)) && fs::exists(real / f.rel, ec))
                                f.leftIn.emplace(name, at);
                    }
                }
            }
            removed.insert(Upper(sec));
            everRemoved.insert(Upper(sec));
            added.erase(Upper(sec));
            // The script's keys go with the record: a section added later
            // under the old name holds none of them.
            for (auto& [k, w] : std::map(scriptKeys))
                if (k.first == Upper(sec)) {
                    if (v == "rensec")
                        scriptKeys[{Upper(to), k.second}] = w;
                    scriptKeys.erase(k);
                }
            if (v == "rensec") {
                added.insert(Upper(to));
                removed.erase(Upper(to));
                if (folders.count(Upper(sec)))
                    folders[Upper(to)] = folders[Upper(sec)];
                if (moveTargets.count(Upper(sec)))
                    moveTargets[Upper(to)] = moveTargets[Upper(sec)];
                if (lists.count(Upper(sec)))
                    lists[Upper(to)] = lists[Upper(sec)];
                // So does a list the script moved or named for it.
                if (scriptLists.count(Upper(sec)))
                    scriptLists[Upper(to)] = scriptLists[Upper(sec)];
                if (scriptReports.count(Upper(sec)))
                    scriptReports[Upper(to)] = scriptReports[Upper(sec)];
                // A list Make CSV made for the record is the renamed record's.
                if (madeCsv.count(Upper(sec)))
                    madeCsv[Upper(to)] = madeCsv[Upper(sec)];
                for (UserFile& f : userFiles)
                    if (f.names.count(Upper(sec)))
                        f.names.insert(Upper(to));
            }
            scriptLists.erase(Upper(sec));
            scriptReports.erase(Upper(sec));
            sectionMoves.push_back({Upper(sec), v == "rensec" ? Upper(to) : std::string(), Next()});
        });
        return;
    }
    if (v == "setkey") {
        const std::string sec = s.Arg(0), key = s.Arg(1), val = s.Arg(2);
        script->Add([this, sec, key, val] {
            std::string value = val, report;
            bool had = false, same = false;
            ScriptEdit([&](Ini& ini) {
                if (!ini.Has(sec))
                    return;
                had = true;
                if (key == "status") {
                    value = std::atoi(val.c_str()) % 2 ? "On" : "Off";
                    if (value == "Off") {
                        // A move asked before and run after only names its
                        // target: the files stay where the record has them.
                        std::lock_guard<std::mutex> lock(factsMutex);
                        if (moveTargets.count(Upper(sec)))
                            folders[Upper(sec)].insert(Native(ini.Get(sec, "Path", "")).string());
                    }
                } else if (key == "Name") {
                    value = sec + " " + val;
                } else if (key == "Rep") {
                    // The report named as the record's own list: a file known by two roles.
                    value = ini.Get(sec, "csv", "");
                    if (value.empty())
                        return void(had = false);
                    // (Nothing there yet: the report a check writes there is the record's.)
                    std::error_code ec;
                    if (fs::is_regular_file(Native(value), ec))
                        report = Hash(ReadAll(Native(value)));
                } else if (key == "csv") {
                    // A new list of the record's, a copy of the one it names.
                    const fs::path now = Native(ini.Get(sec, "csv", ""));
                    const fs::path next = irc / "lists" / (sec + "_" + val + ".csv");
                    std::error_code ec;
                    fs::copy_file(now, next, fs::copy_options::overwrite_existing, ec);
                    if (ec)
                        return void(had = false);
                    value = ircmaker::Win(next);
                    std::lock_guard<std::mutex> lock(factsMutex);
                    scriptLists[Upper(sec)] = {Hash(ReadAll(next)), now.string()};
                } else if (key == "Path") {
                    // The script moves the collection's folder and says so,
                    // once the folder's disk is there: moved while the disk
                    // is away, only its empty mount point would go, and the
                    // disk would come back at the old place with the files.
                    const fs::path now = Native(ini.Get(sec, "Path", ""));
                    const fs::path next = irc / "collections" / (sec + "_" + val);
                    std::unique_lock<std::mutex> lock(factsMutex);
                    for (const auto bound = Clock::now() + std::chrono::seconds(30); DiskAway(now);) {
                        if (Clock::now() > bound)
                            return void(had = false);
                        lock.unlock();
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        lock.lock();
                    }
                    std::error_code ec;
                    fs::rename(now, next, ec);
                    if (ec)
                        return void(had = false);
                    value = ircmaker::Win(next, true);
                    // What lay in the folder moved with it, another record's
                    // folder reached through it included.
                    Carried(now, next);
                    folders[Upper(sec)].insert(next.string());
                    // Another record's files that lay there, reached by a link
                    // its own folder no longer leads through (a symlink to a
                    // sub-folder, left pointing at the old place), are in this
                    // record's folder now, as strangers: nothing can tell them
                    // from its own.
                    const long at = Next();
                    auto same = [](const fs::path& x, const fs::path& y) {
                        struct stat sx, sy;
                        return stat(x.c_str(), &sx) == 0 && stat(y.c_str(), &sy) == 0 && sx.st_dev == sy.st_dev &&
                               sx.st_ino == sy.st_ino;
                    };
                    for (const auto& [name, keys] : ini.sections) {
                        const std::string n = Upper(name);
                        if (n == Upper(sec))
                            continue;
                        const fs::path theirs = Native(ini.Get(name, "Path", ""));
                        for (const std::string& d : folders[n]) {
                            if (!Below(d, now))
                                continue;
                            const fs::path there = next / fs::path(d).lexically_relative(now);
                            for (UserFile& f : userFiles)
                                if (f.names.count(n) && fs::exists(there / f.rel, ec) &&
                                    !same(theirs / f.rel, there / f.rel))
                                    f.leftIn.emplace(Upper(sec), at);
                        }
                    }
                }
                // A value the key holds already changes nothing the file
                // shows: no program can tell it from no write at all.
                same = Upper(ini.Get(sec, key, "")) == Upper(value);
                ini.Set(sec, key, value);
            });
            if (!had || same)
                return;
            std::lock_guard<std::mutex> lock(factsMutex);
            scriptKeys[{Upper(sec), Upper(key)}] = {value, Next()};
            if (key == "Rep")
                scriptReports[Upper(sec)] = report;
        });
        return;
    }
    if (v == "movelist") {
        const std::string sec = s.Arg(0);
        script->Add([this, sec] {
            std::string value, moved;
            ScriptEdit([&](Ini& ini) {
                if (!ini.Has(sec))
                    return;
                const fs::path now = Native(ini.Get(sec, "csv", ""));
                const fs::path dir = Below(now, irc / "csv") ? irc / "lists2" : irc / "csv";
                fs::create_directories(dir);
                std::error_code ec;
                fs::rename(now, dir / now.filename(), ec);
                if (ec)
                    return;
                value = ircmaker::Win(dir / now.filename());
                moved = Hash(ReadAll(dir / now.filename()));
                ini.Set(sec, "csv", value);
            });
            if (value.empty())
                return;
            std::lock_guard<std::mutex> lock(factsMutex);
            scriptKeys[{Upper(sec), "CSV"}] = {value, Next()};
            // The list moved, no copy: a move of the program's that acts on
            // it where the script put it takes the record's only list.
            scriptLists[Upper(sec)] = {moved, std::string()};
        });
        return;
    }
    if (v == "lock") {
        const fs::path folder = FileOf(s.Arg(0)).parent_path();
        const int ms = std::atoi(s.Arg(1).c_str());
        const bool ofTrigger = folder.lexically_normal() == trigger.parent_path().lexically_normal();
        script->Add([this, folder, ms, ofTrigger] {
            const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0)
                return;
            if (flock(fd, LOCK_EX) == 0) {
                const Clock::time_point from = Clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                if (ofTrigger) {
                    std::lock_guard<std::mutex> facts(factsMutex);
                    triggerLocks.emplace_back(from, Clock::now());
                }
                flock(fd, LOCK_UN);
            }
            close(fd);
        });
        return;
    }
    if (v == "reload") {
        script->Add([this] {
            ScriptLock lock(settings, HeldBy(settings));
            std::string text = ReadAll(settings);
            if (!text.empty() && text.back() != '\n')
                text += "\r\n";
            Ini ini = Ini::Parse(text);
            ini.Set("NIMBAR2NMC", "TriggerReload", "1");
            WriteStyled(settings, ini.Text(style == "noinfo" ? "crlf" : style), "temp", 0);
        });
        return;
    }
}

void World::User(const Step& s)
{
    if (UserGrown(s))
        return;
    const std::string v = s.verb;
    CollectionPtr c = s.args.empty() ? nullptr : doc->FindCollectionByName(s.Arg(0));
    const std::string sec = Upper(s.Arg(0));
    if (!s.args.empty() && !c)
        return;  // no such row now
    auto setUp = [](const CollectionPtr& r) { return r && r->state != COLL_NOT_LOADED && !r->GetPath().empty(); };
    if (v == "f5") {
        CheckRequest r;
        r.name = c->GetName();
        QueueCheckSelected({{c, r}});
        touched[{sec, "STATUS"}] = Next();
        Asked(sec, "STATUS", true, false);  // (a check sets a record Offline whose folder is not there)
    } else if (v == "online") {
        const bool on = s.Arg(1) == "1";
        if (!on && moveTargets.count(sec)) {
            // A move asked before and run after only names its target now:
            // the files stay in the folder the record has.
            std::lock_guard<std::mutex> lock(factsMutex);
            folders[sec].insert(Native(c->GetPath()).string());
        }
        c->SetOnlineStatus(on);
        userKeys.push_back({{"trg:" + sec, "STATUS"}, {on ? "On" : "Off", Next()}});
    } else if (v == "priority") {
        const int n = std::atoi(s.Arg(1).c_str());
        c->SetPriority(n);
        userKeys.push_back({{"store:" + sec, "PRIORITY"}, {std::to_string(n), Next()}});
    } else if (v == "movecsv") {
        if (!setUp(c))
            return;
        QueueCollectionBatch(DoMoveCSV, {c}, "Move CSVs");
        touched[{sec, "CSV"}] = Next();
    } else if (v == "moveall") {
        std::vector<CollectionPtr> list;
        for (const CollectionPtr& r : doc->collections)
            if (setUp(r)) {
                list.push_back(r);
                touched[{r->GetName(), "CSV"}] = Next();
                touched[{r->GetName(), "REP"}] = Next();
                Asked(r->GetName(), "REP", false, r->state != COLL_ONLINE);
            }
        if (list.empty())
            return;
        QueueCollectionBatch(DoMoveCSV, list, "Move CSVs");
        QueueCollectionBatch(DoMoveReport, list, "Move reports");
        QueueCollectionBatch(DoSayCSVsAndReportsMoved, {}, "Done moving stuff event");
    } else if (v == "makecsv") {
        if (!(c->iOwnCsv || c->readOnly))
            return;
        QueueMakeCSV(c);
        const long madeAt = Next();
        {
            std::lock_guard<std::mutex> lock(factsMutex);  // the script's rename reads it
            madeCsv[sec] = madeAt;
        }
        touched[{sec, "CSV"}] = seq;
    } else if (v == "move" || v == "copy") {
        if (!setUp(c) || (v == "move" && !c->CanMove()))
            return;
        const bool far = s.Arg(1) == "other" && !mounts.empty();
        const fs::path target = (far ? other : irc / "moved") / (sec + "_" + std::to_string(++made));
        fs::create_directories(target);
        {
            std::lock_guard<std::mutex> lock(factsMutex);
            // What the move leaves in the old folder (a file that cannot go)
            // is no longer in the record's folder: another record's stranger
            // where that folder lies in theirs.
            if (v == "move") {
                LeaveOldFolder(c, sec);
                // The target is the record's folder only once the record
                // names it. A move of a collection not online only names
                // the new folder: its files stay where they are.
                moveTargets[sec].push_back({target.string(), seq + 1});
                if (c->state != COLL_ONLINE || awayDisks.count(sec))
                    folders[sec].insert(Native(c->GetPath()).string());
            } else {
                copies[sec].insert(target.string());
                // What the copy is to hold: the files in the folder now.
                CopyAsk ask{sec, target.string(), {}};
                std::error_code ec;
                const fs::path from = Native(c->GetPath());
                for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
                     !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                    struct stat st;
                    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (1 << 20))
                        ask.hashes.insert(Hash(ReadAll(it->path())));
                }
                copyAsks.push_back(ask);
            }
        }
        if (v == "move") {
            QueueMove(c, ircmaker::Win(target, true));
            touched[{sec, "PATH"}] = Next();
            touched[{sec, "STATUS"}] = seq;
            Asked(sec, "STATUS", c->state != COLL_ONLINE, false);
        } else {
            QueueCopy(c, ircmaker::Win(target, true));
        }
    } else if (v == "delete") {
        // The list's own guards of the command.
        if (!setUp(c) || !c->IsBurned() || !fs::is_directory(Native(c->GetWorkPath())))
            return;
        const std::string mine = Upper(c->GetPath());
        for (const CollectionPtr& r : doc->collections)
            if (r != c && Upper(r->GetPath()).rfind(mine, 0) == 0)
                return;  // "Please check for collection sub folders"
        if (!QueueDelete(c))
            return;
        deleted[sec] = Next();
        c->SetOnlineStatus(false);
        userKeys.push_back({{"trg:" + sec, "STATUS"}, {"Off", Next()}});
    } else if (v == "setup") {
        // The collection's properties, OK with another folder: the dialog
        // writes the new path (the name only when the user changed it).
        if (!setUp(c))
            return;
        const fs::path target = irc / "setup" / (sec + "_" + std::to_string(++made));
        {
            std::lock_guard<std::mutex> lock(factsMutex);
            // The dialog moves no file: what lies in the old folder stays
            // there, the record's own no longer (another record's stranger
            // where that folder lies in theirs), and left there by the user.
            LeaveOldFolder(c, sec);
            folders[sec].insert(Native(c->GetPath()).string());
        }
        std::size_t linesBefore;
        {
            std::lock_guard<std::mutex> lock(linesMutex);
            linesBefore = lines.size();
        }
        if (!c->SetPath(ircmaker::Win(target, true))) {
            // A folder that cannot be made (a refused write) leaves the
            // record as it was, said in red, and the folder is not there.
            // (Judged at the end: the line reaches the log through the window.)
            std::lock_guard<std::mutex> lock(factsMutex);
            refusedFolders.push_back({c->GetName(), target, linesBefore});
            return;
        }
        userKeys.push_back({{"trg:" + sec, "PATH"}, {ircmaker::Win(target, true), Next()}});
    } else if (v == "hunt") {
        // A hunt for the collection's files in another collection's folder:
        // what the hunt finds there it may take only where that record allows.
        const CollectionPtr from = doc->FindCollectionByName(s.Arg(1));
        if (!setUp(c) || !from || from == c)
            return;
        const bool offlineNow = c->state == COLL_OFFLINE;
        if (offlineNow) {
            // Hunting into an offline collection: the user said Yes to
            // deleting its found files. What of its files lies in the hunt
            // folder now (by its bytes) may go with the hunt.
            std::set<std::string> there;
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(Native(from->GetPath()),
                                                            fs::directory_options::skip_permission_denied, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                struct stat st;
                if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (1 << 20))
                    there.insert(Hash(ReadAll(it->path())));
            }
            std::lock_guard<std::mutex> lock(factsMutex);
            for (UserFile& f : userFiles)
                if (f.names.count(sec) && there.count(f.hash))
                    f.huntedOffline = true;
        }
        auto hunt = std::make_unique<CHuntInfo>();
        hunt->m_pCollections = {c};
        if (offlineNow)
            hunt->m_offlineAgreed.insert(Upper(c->GetName()));
        AddMaintenanceHuntFolder(*hunt, from->GetPath());
        QueueHunt(std::move(hunt), "Hunt " + c->GetName());
    } else if (v == "delreports") {
        // "Delete ALL offline reports".
        std::vector<CollectionPtr> list;
        for (const CollectionPtr& r : doc->collections)
            if (setUp(r) && r->state == COLL_OFFLINE) {
                list.push_back(r);
                touched[{r->GetName(), "REP"}] = Next();
                Asked(r->GetName(), "REP", false, true);
                reportsDeleted.emplace_back(Upper(r->GetName()), seq);
            }
        if (!list.empty())
            QueueCollectionBatch(DoDeleteReport, list, "Delete offline reports");
    } else if (v == "prefs") {
        // "Block new leeches", kept in the settings file the script writes too.
        // Not offered while the settings folder is not known (a start that
        // waits for the IRC client's files): a press by its key changes
        // nothing and says so, and no write is aimed anywhere.
        const bool known = SettingsFolderKnown();
        const bool before = GetProgramSettings().noNewLeeches;
        const bool blocked = ToggleNoNewLeeches();
        if (known)
            userKeys.push_back({{"settings:SETTINGS", "NONEWLEECHES"}, {blocked ? "1" : "0", Next()}});
        else if (blocked != before)
            Fault("Block new leeches changed the switch while the settings folder was not known");
    } else if (v == "reload") {
        doc->ReloadTriggersForScript();
    } else if (v == "movecsvto") {
        // "Move CSV..." into a folder the user chose.
        if (!setUp(c))
            return;
        const fs::path target = irc / "chosen" / (sec + "_" + std::to_string(++made));
        fs::create_directories(target);
        QueueMoveCsvInto(c, ircmaker::Win(target, true));
        touched[{sec, "CSV"}] = Next();
    } else if (v == "movereport") {
        if (!setUp(c))
            return;
        QueueCollectionBatch(DoMoveReport, {c}, "Move reports");
        touched[{sec, "REP"}] = Next();
        Asked(sec, "REP", false, c->state != COLL_ONLINE);
    } else if (v == "reportaway") {
        // The record's report lies away from the default report folder (as
        // another installation left it), so that Move report has work.
        for (const auto end = Clock::now() + std::chrono::seconds(30);
             Clock::now() < end && (!IsTaskQueueEmpty() || IsTaskRunning());)
            Pump(std::chrono::milliseconds(50));  // the check that writes it ends first
        ScriptEdit([&](Ini& ini) {
            std::string rep = ini.Get(sec, "Rep", "");
            if (rep.size() >= 2 && rep.front() == '"' && rep.back() == '"')
                rep = rep.substr(1, rep.size() - 2);
            const fs::path now = Native(rep);
            const fs::path away = irc / "away" / now.filename();
            std::error_code ec;
            if (options.verbose)
                std::cerr << "    report of " << sec << ": " << now << (fs::is_regular_file(now, ec) ? "" : " (none)") << "\n";
            if (!fs::is_regular_file(now, ec))
                return;
            fs::create_directories(away.parent_path());
            fs::rename(now, away);
            ini.Set(sec, "Rep", ircmaker::Win(away));
        });
        doc->ReloadTriggersForScript();
    } else if (v == "backup") {
        // HD backup into a folder of its own: a copy of the collection.
        if (!setUp(c))
            return;
        const fs::path target = irc / "backup" / (sec + "_" + std::to_string(++made));
        fs::create_directories(target);
        {
            std::lock_guard<std::mutex> lock(factsMutex);
            copies[sec].insert(target.string());
        }
        QueueBackup(c, ircmaker::Win(target, true), false);
        backedUp[sec] = Next();
        touched[{sec, "HD"}] = Next();
    } else if (v == "stray") {
        // One of the record's files lies in another record's folder (in a
        // sub-folder of its own): a hunt there finds it.
        const CollectionPtr into = doc->FindCollectionByName(s.Arg(1));
        if (!setUp(c) || !into || into == c)
            return;
        const fs::path there = Native(into->GetPath()) / ("Stray_" + sec);
        std::lock_guard<std::mutex> lock(factsMutex);
        for (UserFile& f : userFiles) {
            const fs::path at = Native(c->GetPath()) / f.rel;
            if (!f.names.count(sec) || !fs::exists(at))
                continue;
            fs::create_directories(there);
            fs::rename(at, there / at.filename());
            folders[sec].insert(there.string());
            // A stranger in the other record's folder: its check may set it aside.
            f.leftIn[Upper(into->GetName())] = Next();
            break;
        }
    } else if (v == "killmove") {
        // A move of the collection that a kill cut short: the note written,
        // part of the files at the new folder, the record naming the old.
        if (!setUp(c))
            return;
        const fs::path target = irc / "moved" / (sec + "_" + std::to_string(++made));
        fs::create_directories(target);
        acc::WriteB(*c, "MoveFrom", c->GetPath());
        acc::WriteB(*c, "MoveTo", ircmaker::Win(target, true));
        {
            // The files it brings, as the move notes them before one leaves.
            std::vector<MovedFile> brought;
            const fs::path old = Native(c->GetPath());
            std::error_code ec;
            for (fs::recursive_directory_iterator it(old, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
                    std::string rel = it->path().lexically_relative(old).string();
                    std::replace(rel.begin(), rel.end(), '/', '\\');
                    brought.push_back({rel, uint64_t(it->file_size(ec))});
                }
            NoteMoveFiles(*c, c->GetPath(), ircmaker::Win(target, true), false, brought);
        }
        std::lock_guard<std::mutex> lock(factsMutex);
        LeaveOldFolder(c, sec);
        // (Until the settle: then the files are where the record names them.)
        folders[sec].insert(target.string());
        cutMoves[sec] = target.string();
        bool half = false;
        for (const UserFile& f : userFiles) {
            const fs::path at = Native(c->GetPath()) / f.rel;
            if (!f.names.count(sec) || !fs::exists(at) || (half = !half) == false)
                continue;
            fs::create_directories((target / f.rel).parent_path());
            fs::rename(at, target / f.rel);
        }
        // The settling names the target where files reached it.
        moveTargets[sec].push_back({target.string(), seq + 1});
        touched[{sec, "PATH"}] = Next();
        touched[{sec, "STATUS"}] = seq;
        Asked(sec, "STATUS", c->state != COLL_ONLINE, false);
    } else if (v == "settle") {
        // The start after that kill settles the move (as the load does).
        if (c)
            FinishInterruptedMove(*c);
        std::lock_guard<std::mutex> lock(factsMutex);
        if (const auto cut = cutMoves.find(sec); cut != cutMoves.end()) {
            folders[sec].erase(cut->second);
            cutMoves.erase(cut);
        }
    } else {
        FaultUserVerb(*this, s);
    }
}

void World::LeaveOldFolder(const CollectionPtr& c, const std::string& sec)
{
    // What lies in the old folder stays there, no longer in the record's
    // folder. Where that is inside another record's folder (a sub-folder,
    // reached by a link or a mount), those files are that record's
    // strangers now. The old folder as the disk has it: its path, where a
    // link leads, and the sub-folder a bind mount shows.
    const long at = Next();
    std::set<std::string> places = folders[sec];
    std::error_code ec;
    const fs::path old = fs::canonical(Native(c->GetPath()), ec);
    if (!ec)
        places.insert(old.string());
    for (const CollectionPtr& r : doc->collections) {
        if (r == c)
            continue;
        const fs::path theirs = fs::canonical(Native(r->GetPath()), ec);
        if (ec)
            continue;
        for (const std::string& d : places)
            if (Below(d, theirs))
                for (UserFile& f : userFiles)
                    if (f.names.count(sec) && fs::exists(fs::path(d) / f.rel, ec))
                        f.leftIn.emplace(Upper(r->GetName()), at);
        // So are the old folder's own strangers (another record's files the
        // disk carried into it, left there by their record): they stay with
        // the folder, inside the other record's folder now.
        for (UserFile& f : userFiles) {
            if (!f.leftIn.count(sec) || f.leftIn.count(Upper(r->GetName())))
                continue;
            for (const std::string& n : f.names)
                for (const std::string& there : folders[n])
                    if (Below(there, theirs) && fs::exists(fs::path(there) / f.rel, ec) &&
                        std::any_of(places.begin(), places.end(), [&](const std::string& d) { return Below(there, d); }))
                        f.leftIn.emplace(Upper(r->GetName()), at);
        }
    }
}

void World::Disk(const Step& s)
{
    if (DiskGrown(s))
        return;
    const std::string v = s.verb;
    auto folderOf = [&](const std::string& name) -> fs::path {
        CollectionPtr c = doc->FindCollectionByName(name);
        return c ? Native(c->GetPath()) : fs::path();
    };
    const fs::path a = s.args.empty() ? fs::path() : folderOf(s.Arg(0));
    if (!s.args.empty() && (a.empty() || !fs::is_directory(a)))
        return;
    const bool needsRoot = v == "bindsub" || v == "trashtop" || v == "filemount" || v == "fill" || v == "readonly";
    if (needsRoot && !options.root)
        return;
    // A folder on a disk of its own that is away now: a mount made in or on
    // it would lie under the disk once it comes back, and the disk's coming
    // back puts what lies there onto the disk and takes it from under the
    // mount (a bind mount's source emptied, a Trash at its top deleted) -
    // the world's doing, not the program's. Mounts go on a disk that is there.
    // So does a link made there: the disk coming back hides what was
    // carried under it (the other record's folder exchanged into the link's
    // place), and the link leads onto the disk.
    const auto away = [&](const fs::path& p) {
        std::lock_guard<std::mutex> lock(factsMutex);
        return DiskAway(p);
    };
    if (((needsRoot && v != "fill") || v == "symsub") && !a.empty() &&
        (away(a) || ((v == "bindsub" || v == "symsub") && s.args.size() > 1 && !folderOf(s.Arg(1)).empty() &&
                     away(folderOf(s.Arg(1))))))
        return;
    if (v == "bindsub" || v == "symsub") {
        // One record's folder is a sub-folder of another's, reached by a
        // bind mount or a symlink.
        const fs::path b = folderOf(s.Arg(1));
        if (b.empty() || !fs::is_directory(b) || fs::is_symlink(b) || Below(a, b) || Below(b, a))
            return;
        const fs::path sub = a / ("Shared_" + s.Arg(1));
        if (fs::exists(sub))
            return;
        // A bind mount comes in one step, as the disk's own would: the
        // files go into a folder inside b (still b's), b becomes a mount of
        // that folder, and the folder is then renamed into a through the old
        // b (held open), so that a's sub-folder is b's folder from the moment
        // it is there. A program that moves or checks a meanwhile meets
        // either b's files in b or the mount. (Made in a's folder and mounted
        // after, the files lay in a's plain sub-folder for a moment, where no
        // program could tell them from a's.)
        // So does a link: a link at the sub-folder's place naming that place
        // (a loop for a moment, which no program enters) is exchanged with b
        // (RENAME_EXCHANGE), so that b's folder is a's sub-folder and b the
        // link to it at once. (Moved over file by file and linked after,
        // b's files lay in a's plain sub-folder for a moment as well: a check
        // of a then set them aside as a's strangers.)
        const bool bind = v == "bindsub";
        std::error_code ec;
        std::vector<fs::path> moved;
        if (!bind) {
            fs::create_directory_symlink(sub, sub, ec);
            if (ec)
                return;
            if (renameat2(AT_FDCWD, b.c_str(), AT_FDCWD, sub.c_str(), RENAME_EXCHANGE) != 0) {
                fs::remove(sub, ec);  // another volume, or another mount of it
                return;
            }
            for (const auto& e : fs::directory_iterator(sub, ec))
                moved.push_back(e.path().filename());
            ec.clear();  // (the exchange is made: nothing to put back)
        }
        const fs::path stage = bind ? b / (".adv-stage-" + std::to_string(Next())) : sub;
        if (bind) {
            fs::create_directories(stage);
            for (const auto& e : fs::directory_iterator(b, ec)) {
                if (e.path() == stage)
                    continue;
                fs::rename(e.path(), stage / e.path().filename(), ec);
                if (ec)
                    break;  // another volume, or another mount of it
                moved.push_back(e.path().filename());
            }
        }
        const auto putBack = [&] {
            std::error_code e2;
            for (const fs::path& name : moved)
                fs::rename(stage / name, b / name, e2);
            fs::remove(stage, e2);
        };
        if (ec) {
            putBack();
            return;
        }
        if (bind) {
            const int oldB = open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            bool placed = false;
            if (oldB >= 0 && mount(stage.c_str(), b.c_str(), nullptr, MS_BIND, nullptr) == 0) {
                placed = renameat(oldB, stage.filename().c_str(), AT_FDCWD, sub.c_str()) == 0;
                if (placed)
                    mounts.push_back(b.string());
                else
                    umount2(b.c_str(), MNT_DETACH);
            }
            if (oldB >= 0)
                close(oldB);
            if (!placed) {
                putBack();
                return;
            }
        }
        {
            std::lock_guard<std::mutex> lock(factsMutex);
            for (const fs::path& name : moved) {
                Carried(b / name, sub / name);
                std::error_code e2;
                const fs::path real = fs::canonical(sub / name, e2);
                if (!e2)
                    Carried(b / name, real);
            }
            // A folder the record's files were left in by what moves none (a
            // move asked while the record is not online, not run yet): the
            // record names another once it runs, and what the disk carried
            // from there is the other record's strangers.
            const auto same = [](const fs::path& x, const fs::path& y) {
                std::string p = x.lexically_normal().string(), q = y.lexically_normal().string();
                while (p.size() > 1 && p.back() == '/')
                    p.pop_back();
                while (q.size() > 1 && q.back() == '/')
                    q.pop_back();
                return p == q;
            };
            const std::set<std::string>& leftDirs = folders[Upper(s.Arg(1))];
            const bool leftThere =
                std::any_of(leftDirs.begin(), leftDirs.end(), [&](const std::string& d) { return same(d, b); });
            folders[Upper(s.Arg(1))].insert(sub.string());  // where the disk put them
            // The program's view may be behind the script's: a record the
            // script removed has no folder to keep, and its files carried
            // into the other record's folder are that record's strangers.
            if (removed.count(Upper(s.Arg(1))) || leftThere) {
                const long at = Next();
                for (UserFile& f : userFiles)
                    if (f.names.count(Upper(s.Arg(1))) && fs::exists(sub / f.rel, ec))
                        f.leftIn.emplace(Upper(s.Arg(0)), at);
            }
            std::error_code e2;
            const fs::path real = fs::canonical(sub, e2);
            if (!e2)
                folders[Upper(s.Arg(1))].insert(real.string());
        }
    } else if (v == "trashtop") {
        // The collection's folder is a mount's top with other users' Trash folders.
        if (mount(a.c_str(), a.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return;
        mounts.push_back(a.string());
        for (const char* uid : {"1000", "4321"}) {
            const fs::path f = a / (std::string(".Trash-") + uid) / "files" / ("theirs" + std::string(uid) + ".jpg");
            WriteAll(f, "another user's deleted picture " + std::string(uid));
            WriteAll(a / (std::string(".Trash-") + uid) / "info" / ("theirs" + std::string(uid) + ".jpg.trashinfo"),
                     "[Trash Info]\nPath=/x/theirs.jpg\nDeletionDate=2026-01-01T00:00:00\n");
            // Watched where it lies: the folder may be a symlink (the mount
            // landed on its target), which the script may rename later.
            std::error_code e2;
            const fs::path real = fs::canonical(f, e2);
            std::lock_guard<std::mutex> lock(factsMutex);
            canaries[(e2 ? f : real).string()] = {Hash(ReadAll(f)),
                                                  "another user's Trash at the top of a collection's mount"};
        }
    } else if (v == "filemount") {
        const fs::path src = outside / "keep0.bin", at = a / "mounted.jpg";
        if (fs::exists(at))
            return;
        WriteAll(at, "");
        if (mount(src.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0)
            mounts.push_back(at.string());
    } else if (v == "readonly") {
        // The collection's folder on a read-only mount.
        if (mount(a.c_str(), a.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return;
        mounts.push_back(a.string());
        mount(nullptr, a.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
    } else if (v == "fifo") {
        mkfifo((a / "pipe.fifo").c_str(), 0644);
    } else if (v == "case") {
        // A name that differs from a listed one only in case.
        std::lock_guard<std::mutex> lock(factsMutex);
        for (const UserFile& f : userFiles)
            if (f.names.count(Upper(s.Arg(0))) && f.rel.find('/') == std::string::npos) {
                const fs::path p = a / Upper(f.rel);
                if (!fs::exists(p))
                    WriteAll(p, "a stranger with a listed name in other letters");
                break;
            }
    } else if (v == "fill") {
        if (mounts.empty() || mounts.front() != other.string())
            return;
        helpers.emplace_back([p = other / "filler.bin"] {
            std::ofstream out(p, std::ios::binary | std::ios::app);
            const std::string chunk(4096, 'f');
            for (int i = 0; i < 40 && out; ++i) {
                out.write(chunk.data(), chunk.size());
                out.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    } else if (v == "comeback") {
        // Another program saves a file anew at the old place of a listed file
        // of the collection that a move to another disk took, while the move
        // still takes the others (for the given time): the collection is not
        // whole at its new place, and the move must not be said done.
        std::vector<UserFile> anew;
        {
            std::lock_guard<std::mutex> lock(factsMutex);
            for (const UserFile& f : userFiles)
                if (f.names.count(Upper(s.Arg(0))) && f.leftIn.empty()) {
                    UserFile n = f;
                    n.content = "written anew at the old place of " + f.rel;
                    n.hash = Hash(n.content);
                    n.appends = 0;
                    anew.push_back(n);
                }
        }
        auto written = std::make_shared<std::atomic<bool>>(false);
        plat::SetMovedCopyHookForTests([this, a, anew, written](const std::string&) {
            for (const UserFile& n : anew) {
                std::error_code ec;
                if (written->load() || fs::symlink_status(a / n.rel, ec).type() != fs::file_type::not_found)
                    continue;
                written->store(true);
                WriteAll(a / n.rel, n.content);
                std::lock_guard<std::mutex> lock(factsMutex);
                userFiles.push_back(n);
            }
        });
        helpers.emplace_back([ms = std::atoi(s.Arg(1).c_str())] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            plat::SetMovedCopyHookForTests(nullptr);
        });
    } else if (v == "openlater") {
        // Another program opens a listed file of the collection just as a
        // move to another disk has copied it (as the move names the copy of
        // another of its files), holds it open and appends to it after the
        // given time: the file is in use, so it stays where it is. `opened`:
        // its descriptor, appended to and closed by the helper at the end of
        // the time (-1: none opened yet, -2: the time is over).
        auto opened = std::make_shared<std::atomic<int>>(-1);
        const std::string record = Upper(s.Arg(0));
        plat::SetMovedCopyHookForTests([this, a, record, opened](const std::string& moving) {
            if (opened->load() != -1)
                return;
            std::lock_guard<std::mutex> lock(factsMutex);
            for (UserFile& f : userFiles) {
                const fs::path p = a / f.rel;
                if (!f.names.count(record) || p == fs::path(moving))
                    continue;
                const int fd = open(p.c_str(), O_WRONLY | O_APPEND);
                if (fd < 0)
                    continue;
                if (int none = -1; !opened->compare_exchange_strong(none, fd)) {
                    close(fd);  // the time is over
                    return;
                }
                f.appends += 1;
                std::string content = f.content;
                for (int i = 0; i < f.appends; ++i)
                    content += kAppended;
                f.hash = Hash(content);
                return;
            }
        });
        helpers.emplace_back([opened, ms = std::atoi(s.Arg(1).c_str())] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            plat::SetMovedCopyHookForTests(nullptr);
            if (const int fd = opened->exchange(-2); fd >= 0) {
                const std::string more = kAppended;
                (void)!write(fd, more.data(), more.size());
                close(fd);
            }
        });
    } else if (v == "unreadable") {
        // A listed file of the collection that the disk will not read (a
        // damaged inode) for the given time: it is looked at, but every open
        // for reading and every read of it fails with EIO.
        std::lock_guard<std::mutex> lock(factsMutex);
        for (const UserFile& f : userFiles) {
            if (!f.names.count(Upper(s.Arg(0))))
                continue;
            auto armed = std::make_shared<plat::fault::ReadFaultArmed>(
                fs::path(f.rel).filename().c_str(), plat::fault::kOpenForReading | plat::fault::kReadBytes, EIO);
            helpers.emplace_back([armed, ms = std::atoi(s.Arg(1).c_str())]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                armed.reset();
            });
            return;
        }
    } else if (v == "appendfile") {
        // Another program appends to a file of the collection during what follows.
        std::lock_guard<std::mutex> lock(factsMutex);
        for (UserFile& f : userFiles) {
            if (!f.names.count(Upper(s.Arg(0))))
                continue;
            const fs::path p = a / f.rel;
            const int fd = open(p.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0)
                return;
            const std::string more = kAppended;
            f.appends += 3;
            std::string content = f.content;
            for (int i = 0; i < f.appends; ++i)
                content += more;
            f.hash = Hash(content);
            helpers.emplace_back([fd, more] {
                for (int i = 0; i < 3; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                    (void)!write(fd, more.data(), more.size());
                }
                close(fd);
            });
            return;
        }
    }
}

// --- the actors added later --------------------------------------------------------------

namespace {

// A small disk of its own (tmpfs) for a folder that holds files already:
// made aside, the folder's files copied onto it, then moved over the folder
// in one step. Before the program starts, so that nothing holds the old
// folder. False when it could not be made (nothing changed then).
bool OnDiskOfItsOwn(const fs::path& folder, const fs::path& stage, std::size_t room)
{
    std::error_code ec;
    fs::create_directories(stage, ec);
    std::size_t size = 0;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec))
            size += it->file_size(ec);
    const std::string opts = "size=" + std::to_string(((size + room) / 4096 + 8) * 4096);
    if (mount("tmpfs", stage.c_str(), "tmpfs", 0, opts.c_str()) != 0)
        return false;
    fs::copy(folder, stage, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        umount2(stage.c_str(), MNT_DETACH);
        return false;
    }
    // The files are on the disk only (none left below it, to be seen
    // should the disk go away).
    for (const auto& e : fs::directory_iterator(folder, ec))
        fs::remove_all(e.path(), ec);
    if (mount(stage.c_str(), folder.c_str(), nullptr, MS_MOVE, nullptr) != 0) {
        fs::copy(stage, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        umount2(stage.c_str(), MNT_DETACH);
        return false;
    }
    return true;
}

}  // namespace

void World::BeforeOpen(const std::vector<Step>& steps)
{
    std::set<std::string> done, onDisk;
    for (const Step& s : steps) {
        const std::string what = s.verb + " " + s.Arg(0);
        if (!done.insert(what).second)
            continue;
        if (s.actor == "script" && s.verb == "startaway") {
            // mirc.ini or the variables file away as the program starts
            // (the script saving it, or a sync tool): back a moment later.
            const fs::path p = FileOf(s.Arg(0)), aside = p.string() + ".away";
            std::error_code ec;
            fs::rename(p, aside, ec);
            if (ec)
                continue;
            const int ms = std::atoi(s.Arg(1).c_str());
            helpers.emplace_back([p, aside, ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                PutBack(aside, p);
            });
            continue;
        }
        if (s.actor != "disk" || !options.root)
            continue;
        const fs::path stage = fs::temp_directory_path() /
                               ("nmcadv" + std::to_string(getpid()) + "_disk" + std::to_string(++made));
        if (s.verb == "hang") {
            // A disk mounted elsewhere on the machine, outside every
            // collection and the run's folder (exFAT through exfat-fuse,
            // whose daemon a step stops), with files on it.
            if (hungDisk)
                continue;
            auto disk = std::make_unique<ExfatDisk>(stage / "disk", stage / "image");
            if (!disk->mounted) {
                std::cout << "disk.hang left out: " << disk->why << std::endl;
                continue;
            }
            for (const char* name : {"share1.jpg", "Deep/share2.txt"}) {
                const fs::path p = stage / "disk" / name;
                const std::string bytes = std::string("a file on the share: ") + name;
                WriteAll(p, bytes);
                hungFiles[p.string()] = Hash(bytes);
            }
            hungDisk = std::move(disk);
            hungStage = stage;
            continue;
        }
        // One disk a folder: a collection is on its own disk or on exFAT.
        if ((s.verb == "unmount" || s.verb == "exfat") && !onDisk.insert(s.Arg(0)).second)
            continue;
        if (s.verb == "full") {
            // The shared files' folder (or the program's own, on the main
            // volume) on a small disk that a step fills up.
            const fs::path folder = s.Arg(0) == "main" ? prog : FileOf(s.Arg(0)).parent_path();
            if (OnDiskOfItsOwn(folder, stage, 256 << 10)) {
                mounts.push_back(folder.string());
                fullDisks[s.Arg(0)] = folder;
            }
        } else if (s.verb == "unmount") {
            // The collection on a disk of its own that a step takes away for a while.
            const fs::path folder = irc / "collections" / s.Arg(0);
            if (OnDiskOfItsOwn(folder, stage, 512 << 10)) {
                mounts.push_back(folder.string());
                ownDisks[s.Arg(0)] = folder;
            }
        } else if (s.verb == "exfat") {
            // The collection on a case-folding disk (exFAT through
            // exfat-fuse on a loop device), its files in "Pics" there, its
            // record's folder typed "PICS".
            const fs::path folder = irc / "collections" / s.Arg(0);
            auto disk = std::make_unique<ExfatDisk>(stage / "disk", stage / "image");
            if (!disk->mounted) {
                std::cout << "disk.exfat left out: " << disk->why << std::endl;
                continue;
            }
            std::error_code ec;
            fs::copy(folder, stage / "disk" / "Pics", fs::copy_options::recursive, ec);
            if (ec || mount((stage / "disk").c_str(), folder.c_str(), nullptr, MS_MOVE, nullptr) != 0) {
                std::cout << "disk.exfat left out: the disk could not take the collection" << std::endl;
                continue;
            }
            // (What lies below the disk now is out of sight for good: the
            // disk stays to the end of the run.)
            disk->path = folder;
            mounts.push_back(folder.string());
            exfats.push_back(std::move(disk));
            std::string trg = ReadAll(trigger);
            const std::string was = "Path=" + ircmaker::Win(folder, true);
            const auto at = trg.find(was);
            if (at != std::string::npos)
                trg.replace(at, was.size(), "Path=" + ircmaker::Win(folder / "PICS", true));
            WriteAll(trigger, trg);
            std::lock_guard<std::mutex> lock(factsMutex);
            folders[Upper(s.Arg(0))] = {(folder / "Pics").string()};
        }
    }
}

bool World::DiskGrown(const Step& s)
{
    const std::string v = s.verb;
    if (v != "romount" && v != "rofile" && v != "full" && v != "unmount" && v != "exfat" && v != "hang")
        return false;
    const int ms = std::atoi(s.Arg(1).c_str());
    const fs::path file = s.Arg(0) == "paths" ? settings.parent_path() / "NMC_Paths.ini" : FileOf(s.Arg(0));
    if (v == "rofile") {
        // The read-only attribute of a shared file, for a while (the
        // script, as root, writes it all the same).
        struct stat st;
        if (stat(file.c_str(), &st) != 0 || chmod(file.c_str(), 0444) != 0)
            return true;
        helpers.emplace_back([file, ms, over = RefusingFrom(file)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            // (Again while a read-only mount over its folder refuses it.)
            for (const auto bound = Clock::now() + std::chrono::seconds(30);
                 chmod(file.c_str(), 0644) != 0 && errno == EROFS && Clock::now() < bound;)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            over();
        });
        return true;
    }
    if (!options.root)
        return true;
    if (v == "hang") {
        HangDisk(s);
        return true;
    }
    // The switch is made while the script is not amid a write of a file
    // there (it holds its folder's lock through a read and its write).
    auto scriptQuiet = [this](const fs::path& dir) {
        std::vector<std::unique_ptr<ScriptLock>> held;
        for (const fs::path& f : {trigger, settings, mirc, vars})
            if (Below(f.parent_path(), dir))
                held.push_back(std::make_unique<ScriptLock>(f));
        return held;
    };
    if (v == "romount") {
        // The shared file's folder on a read-only mount for a while.
        const fs::path dir = file.parent_path();
        const auto held = scriptQuiet(dir);
        if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return true;
        mounts.push_back(dir.string());
        mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
        helpers.emplace_back([dir, ms, over = RefusingFrom(dir)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr);
            over();
        });
    } else if (v == "full") {
        // The small disk under the folder fills up; the filler goes after a while.
        const auto it = fullDisks.find(s.Arg(0));
        if (it == fullDisks.end())
            return true;
        const fs::path filler = it->second / ".filler.bin";
        const auto held = scriptQuiet(it->second);
        {
            const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0)
                return true;
            const std::string chunk(4096, 'f');
            while (write(fd, chunk.data(), chunk.size()) > 0) {
            }
            (void)!write(fd, chunk.data(), 1);  // the last block's rest
            close(fd);
        }
        helpers.emplace_back([filler, ms, over = RefusingFrom(it->second)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            // (Again while a read-only mount over the folder refuses it:
            // the disk is full only for a while.)
            for (const auto bound = Clock::now() + std::chrono::seconds(30); Clock::now() < bound;) {
                std::error_code ec;
                if (fs::remove(filler, ec) || !fs::exists(filler, ec))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            over();
        });
    } else if (v == "unmount") {
        // The collection's disk goes away for a while (unplugged, a network
        // drive lost), then comes back at its place.
        const auto it = ownDisks.find(s.Arg(0));
        if (it == ownDisks.end())
            return true;
        const fs::path folder = it->second;
        const fs::path stash = fs::temp_directory_path() /
                               ("nmcadv" + std::to_string(getpid()) + "_away" + std::to_string(++made));
        fs::create_directories(stash);
        const std::string sec = Upper(s.Arg(0));
        // The disk counts as away from before it goes: the script's move of
        // the folder (which waits for the disk) is not amid its rename then.
        const auto back = [&] {
            std::lock_guard<std::mutex> lock(factsMutex);
            awayDisks.erase(sec);
        };
        {
            std::lock_guard<std::mutex> lock(factsMutex);
            awayDisks.insert(sec);
            for (CopyAsk& ask : copyAsks)
                if (ask.record == sec)
                    ask.diskAway = true;
        }
        if (mount(folder.c_str(), stash.c_str(), nullptr, MS_MOVE, nullptr) != 0) {
            back();
            return true;
        }
        // Only the top of mounts stacked there moved (the folder bound onto
        // itself, a Trash's mount top): the disk is still there beneath, and
        // putting "what was put there meanwhile" back would copy the disk onto
        // itself and through the mounts on it. Such a disk is not unplugged.
        {
            struct stat at {}, above {};
            if (stat(folder.c_str(), &at) == 0 && stat(folder.parent_path().c_str(), &above) == 0 &&
                at.st_dev != above.st_dev) {
                mount(stash.c_str(), folder.c_str(), nullptr, MS_MOVE, nullptr);
                back();
                return true;
            }
        }
        {
            // A move that runs while the disk is away finds its folder empty
            // (the mount point): it names the new folder, and the files
            // stay on the disk, at the old folder once it is back. So for a
            // move asked now, and for one asked before and not run yet.
            std::lock_guard<std::mutex> lock(factsMutex);
            if (!IsTaskQueueEmpty() || IsTaskRunning())
                folders[sec].insert(folder.string());
        }
        helpers.emplace_back([this, folder, stash, ms, sec] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            // What was put in the folder meanwhile goes onto the disk, as
            // one puts it back; then the disk comes back.
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder, ec)) {
                std::error_code e2;
                fs::copy(e.path(), stash / e.path().filename(),
                         fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                             fs::copy_options::overwrite_existing,
                         e2);
                if (!e2)
                    fs::remove_all(e.path(), e2);
            }
            // (Its mount point moved away meanwhile: the disk comes back
            // at its place all the same, as a system mounts it again.)
            fs::create_directories(folder, ec);
            mount(stash.c_str(), folder.c_str(), nullptr, MS_MOVE, nullptr);
            std::lock_guard<std::mutex> lock(factsMutex);
            awayDisks.erase(sec);
        });
    } else if (v == "exfat") {
        // The user types the record's folder in yet another case: the same folder.
        CollectionPtr c = doc->FindCollectionByName(s.Arg(0));
        const auto disk = std::find_if(exfats.begin(), exfats.end(), [&](const auto& d) {
            return d->path == irc / "collections" / s.Arg(0);
        });
        if (!c || disk == exfats.end() || c->state == COLL_NOT_LOADED ||
            Upper(Native(c->GetPath()).string()) != Upper(((*disk)->path / "Pics").string()))
            return true;
        const std::string typed = ircmaker::Win((*disk)->path / (++made % 2 ? "pics" : "PiCs"), true);
        c->SetPath(typed);
        userKeys.push_back({{"trg:" + Upper(s.Arg(0)), "PATH"}, {typed, Next(), Clock::now(), true}});
    }
    return true;
}

bool World::UserGrown(const Step& s)
{
    const std::string v = s.verb;
    // A user cannot make a new folder (a move's, a copy's target) on a disk
    // that is read-only or full just now: that command is not given.
    if (v == "move" || v == "copy" || v == "setup" || v == "moveinto" || v == "backup" || v == "movecsvto" ||
        v == "ziphunt" || v == "paths" || v == "kill" || v == "power") {
        const bool far = (v == "move" || v == "copy" || v == "moveinto") && s.Arg(1) == "other";
        if (CannotWrite(far ? other : irc) || ((v == "kill" || v == "power") && CannotWrite(other)))
            return true;
    }
    static const std::set<std::string> mine = {"stop",     "cancel",   "close",      "kill",   "power",    "backup",
                                               "movecsvto", "ziphunt", "paths",      "moveinto", "setupstore",
                                               "dialog",   "back",     "setupout",   "second"};
    if (!mine.count(v))
        return false;
    if (v == "back") {
        GoBack(s);
        return true;
    }
    if (v == "setupout") {
        SetupOutside(s);
        return true;
    }
    if (v == "second") {
        SecondStart(s);
        return true;
    }
    CollectionPtr c = s.args.empty() ? nullptr : doc->FindCollectionByName(s.Arg(0));
    const std::string sec = Upper(s.Arg(0));
    auto setUp = [](const CollectionPtr& r) { return r && r->state != COLL_NOT_LOADED && !r->GetPath().empty(); };
    if (v == "stop" || v == "cancel" || v == "close" || v == "kill" || v == "power")
        queueCut = Next();
    if (v == "stop") {
        // "Stop processing": the running task gives up, the waiting ones are dropped.
        OnStopProcessing();
    } else if (v == "cancel") {
        // The task list's Delete on the last waiting task.
        CWriteLock q(TaskQueueLock);
        if (TaskQueue.size() >= 2)
            TaskQueue.pop_back();
    } else if (v == "close" || v == "kill" || v == "power") {
        if (v == "close") {
            {
                std::lock_guard<std::mutex> facts(factsMutex);
                closesAsked.push_back(Clock::now());
            }
            Restart(s, false);
            return true;
        }
        if (!setUp(c) || !c->CanMove() || mounts.empty() || mounts.front() != other.string())
            return true;
        {
            // (A kill is made in a program of its own: this one closes first.)
            std::lock_guard<std::mutex> facts(factsMutex);
            closesAsked.push_back(Clock::now());
        }
        Restart(s, true);
    } else if (v == "backup") {
        // HD backup into a folder of the user's: a copy beside the collection.
        if (!setUp(c))
            return true;
        const fs::path target = irc / "backup" / (sec + "_" + std::to_string(++made));
        fs::create_directories(target);
        {
            std::lock_guard<std::mutex> lock(factsMutex);
            copies[sec].insert(target.string());
        }
        QueueBackup(c, ircmaker::Win(target, true), false);
        backedUp[sec] = Next();
    } else if (v == "movecsvto") {
        // "Move CSV..." into a folder the user chose.
        if (!setUp(c))
            return true;
        const fs::path target = irc / "chosen" / std::to_string(++made);
        fs::create_directories(target);
        if (QueueMoveCsvInto(c, ircmaker::Win(target, true)))
            touched[{sec, "CSV"}] = Next();
    } else if (v == "moveinto") {
        // A move into a folder that holds files of the user's own: they
        // stay there as they are.
        if (!setUp(c) || !c->CanMove())
            return true;
        const bool far = s.Arg(1) == "other" && !mounts.empty() && mounts.front() == other.string();
        const fs::path target = (far ? other : irc / "moved") / (sec + "_" + std::to_string(++made));
        fs::create_directories(target / "Mine");
        for (const char* name : {"notes.txt", "Mine/holiday.jpg"}) {
            const std::string bytes = std::string("the user's own ") + name + " " + std::to_string(made);
            WriteAll(target / name, bytes);
            std::lock_guard<std::mutex> lock(factsMutex);
            canaries[(target / name).string()] = {Hash(bytes), "a file of the user's in a move's target"};
        }
        {
            std::lock_guard<std::mutex> lock(factsMutex);
            LeaveOldFolder(c, sec);
            // (Only named: the files stay, as they do while the disk is away.)
            if (c->state != COLL_ONLINE || awayDisks.count(sec))
                folders[sec].insert(Native(c->GetPath()).string());
        }
        QueueMove(c, ircmaker::Win(target, true));
        touched[{sec, "PATH"}] = Next();
        touched[{sec, "STATUS"}] = seq;
        Asked(sec, "STATUS", c->state != COLL_ONLINE, false);
    } else if (v == "ziphunt") {
        // A file of the collection the user zipped and deleted: a hunt in
        // the archive's folder, archives searched. The archive stays as it
        // is (nothing is deleted from it); the file's bytes are in it.
        if (!setUp(c))
            return true;
        const fs::path folder = Native(c->GetPath());
        const fs::path dir = irc / "zips" / std::to_string(++made);
        std::lock_guard<std::mutex> lock(factsMutex);
        for (auto f = userFiles.begin(); f != userFiles.end(); ++f) {
            if (!f->names.count(sec) || f->appends || !f->leftIn.empty())
                continue;
            bool ok = false;
            const std::string bytes = ReadAll(folder / f->rel, &ok);
            if (!ok || Hash(bytes) != f->hash)
                continue;
            WriteAll(dir / "pack.zip", StoredZip(fs::path(f->rel).filename().string(), bytes));
            canaries[(dir / "pack.zip").string()] = {Hash(ReadAll(dir / "pack.zip")), "an archive a hunt searched"};
            std::error_code ec;
            if (!fs::remove(folder / f->rel, ec) || ec)
                return true;
            userFiles.erase(f);
            auto hunt = std::make_unique<CHuntInfo>();
            hunt->m_pCollections = {c};
            auto rule = std::make_unique<CRegExFolders>();
            rule->folder = ircmaker::Win(dir, true);
            rule->includeSubfolders = true;
            rule->huntInZip = true;
            hunt->m_aFolders.push_back(std::move(rule));
            QueueHunt(std::move(hunt), "Hunt " + c->GetName());
            return true;
        }
    } else if (v == "setupstore") {
        // Setup's OK with one of the record's store keys changed: only that
        // one is written (as the dialog does, through the record's setters).
        if (!setUp(c))
            return true;
        const std::string name = c->GetName();
        auto place = [&](const char* key) -> ShownValues::Place {
            return {mdl::GetCollectionStore().GetShardPath(name), name, key};
        };
        ShownValues shown("Setup");
        for (const char* key : {"SortOrder", "SortLeech"})
            shown.Show(place(key), key, ShownValues::ReadPlace(place(key)));
        const int n = 1 + (++made % 5);
        const bool order = made % 2;
        const char* key = order ? "SortOrder" : "SortLeech";
        if (!shown.MayWrite(place(key), ShownValues::Value(std::to_string(n))))
            return true;
        if (order)
            c->SetSortOrder(n);
        else
            c->SetSortLeech(n);
        userKeys.push_back({{"store:" + sec, Upper(key)}, {std::to_string(n), Next()}});
    } else if (v == "paths") {
        // The Collection paths dialog's defaults form (its three folders)
        // open while the script writes one of them; OK with another changed
        // ("other") or the same one ("same").
        UserDialog("pathkeys", s.Arg(0) == "same" ? "same" : "other", "", s.pauseMs);
    } else if (v == "dialog") {
        UserDialog(s.Arg(0), s.Arg(1), s.Arg(2), s.pauseMs);
    }
    return true;
}

void World::UserDialog(const std::string& kind, const std::string& change, const std::string& record, int pauseMs)
{
    // The fields as the dialog shows them, each in its key (the same places
    // the dialog's OK writes), and how OK writes it: Take, or MayWrite and
    // the record's setter.
    struct Field {
        ShownValues::Place at;
        fs::path native;
        std::string name;
        bool flag = false;
        std::function<void(const std::string&)> set;
    };
    std::vector<Field> fields;
    std::string dialog;
    // The program offers no dialog that writes the settings files while it
    // does not know their folder yet (a start waiting for the IRC client's
    // files): the user cannot open one then.
    if (!SettingsFolderKnown())
        return;
    const std::string settingsFile = GetSettingsIniPath(), pathsFile = GetPathsIniPath();
    const fs::path pathsNative = settings.parent_path() / "NMC_Paths.ini";
    if (kind == "prefs") {
        dialog = "Preferences";
        fields = {{{settingsFile, "Settings", "Minimize2Tray"}, settings, "Place NMC in tray when minimized", true, {}},
                  {{settingsFile, "Default", "AutoGetCSV"}, settings, "Auto get new CSV", true, {}},
                  {{settingsFile, "Default", "Network"}, settings, "Network", false, {}},
                  {{settingsFile, "Default", "Channel"}, settings, "Channel", false, {}}};
    } else if (kind == "paths" || kind == "pathkeys") {
        dialog = "Collection paths";
        for (const char* key : {"CollectionPath", "CSVPath", "ReportPath"})
            fields.push_back({{pathsFile, "DefaultTriggers", key}, pathsNative, key, false, {}});
        if (kind == "paths") {
            fields.push_back({{settingsFile, "Default", "Network"}, settings, "Network", false, {}});
            fields.push_back({{settingsFile, "Default", "Channel"}, settings, "Channel", false, {}});
        }
    } else if (kind == "trgpaths") {
        // A trigger's own network and channel.
        if (doc->triggers.empty())
            return;
        SeriesPtr t = doc->triggers.front();
        dialog = "Collection paths";
        const std::string section = t->GetFileName();
        fields = {{{pathsFile, section, "Network"}, pathsNative, "Network", false,
                   [t](const std::string& v) { t->SetNetwork(v); }},
                  {{pathsFile, section, "Channel"}, pathsNative, "Channel", false,
                   [t](const std::string& v) { t->SetChannel(v); }}};
    } else if (kind == "setup") {
        // The record's keys of the settings store, through its setters.
        CollectionPtr c = doc->FindCollectionByName(record);
        if (!c || c->state == COLL_NOT_LOADED || c->GetPath().empty())
            return;
        dialog = "Setup";
        const std::string name = c->GetName();
        const std::string store = mdl::GetCollectionStore().GetShardPath(name);
        const fs::path native = Native(store);
        fields = {{{store, name, "Channel"}, native, "Channel", false, [c](const std::string& v) { c->SetChannel(v); }},
                  {{store, name, "Network"}, native, "Network", false, [c](const std::string& v) { c->SetNetwork(v); }},
                  {{store, name, "AutoGetCSV"}, native, "Auto get new CSV", true,
                   [c](const std::string& v) { c->SetAutoGetCSV(v == "1"); }}};
        // (Not AutoUpdate: every record here is burned, and a burned
        // collection's auto update is switched off, written 0, as it is read.)
    } else {
        return;
    }
    ShownValues shown(dialog);
    std::vector<ShownValues::Value> showing;
    for (const Field& f : fields) {
        ShownValues::Value v = ShownValues::ReadPlace(f.at);
        if (f.flag)
            v = (v && std::atoi(v->c_str()) != 0) ? "1" : "0";  // a check box
        shown.Show(f.at, f.name, v);
        showing.push_back(v);
    }
    const long openSeq = Next();
    const int n = ++made;
    const std::size_t scriptField = std::size_t(n) % fields.size();
    const int userField = change == "none" ? -1
                          : change == "same" ? int(scriptField)
                                             : int((scriptField + 1) % fields.size());
    auto textValue = [&](const Field& f, const char* who) -> std::string {
        const std::string key = f.at.key;
        if (key.find("Path") != std::string::npos)
            return ircmaker::Win(irc / (std::string("pathsby") + who) / std::to_string(n), true);
        if (key == "Channel")
            return "#" + std::string(who) + std::to_string(n);
        return std::string(who) + key + std::to_string(n);
    };
    // The script writes its field while the dialog stands open (a flag as
    // a number no check box writes, or 0).
    {
        const Field f = fields[scriptField];
        const std::string text = textValue(f, "script");
        script->Add([this, f, text] {
            ScriptLock lock(f.native, HeldBy(f.native));
            bool ok = false;
            const std::string bytes = ReadAll(f.native, &ok);
            if (!ok)
                return;
            Ini ini = Ini::Parse(bytes);
            const std::string value =
                f.flag ? (std::atoi(ini.Get(f.at.section, f.at.key, "0").c_str()) != 0 ? "0" : "7") : text;
            ini.Set(f.at.section, f.at.key, value);
            WriteStyled(f.native, ini.Text("crlf"), "inplace", 0);
            std::lock_guard<std::mutex> facts(factsMutex);
            PlaceEvent e;
            e.seq = Next();
            e.value = value;
            e.byScript = true;
            placeEvents[{f.native.lexically_normal().string(), Upper(f.at.section), Upper(f.at.key)}].push_back(e);
        });
    }
    // The user reads the dialog a while (the script's write may come before
    // the OK or, behind its other acts, after it).
    Pump(std::chrono::milliseconds(pauseMs));
    for (const auto end = Clock::now() + std::chrono::milliseconds(1500);
         Clock::now() < end && !script->Quiet(std::chrono::milliseconds(0));)
        Pump(std::chrono::milliseconds(20));
    // OK: every field as the dialog holds it; only a changed one may be written.
    const long okSeq = Next();
    std::string userValue;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        ShownValues::Value now = showing[i];
        if (int(i) == userField) {
            now = f.flag ? ShownValues::Value(now == ShownValues::Value("1") ? "0" : "1")
                         : ShownValues::Value(textValue(f, "user"));
            userValue = *now;
        }
        if (f.set) {
            if (shown.MayWrite(f.at, now))
                f.set(now.value_or(std::string()));
        } else {
            shown.Take(f.at, now);
        }
    }
    if (userField < 0)
        return;
    const Field& f = fields[std::size_t(userField)];
    std::lock_guard<std::mutex> facts(factsMutex);
    PlaceEvent e;
    e.seq = okSeq;
    e.value = userValue;
    e.dialog = dialog;
    e.field = f.name;
    e.openSeq = openSeq;
    placeEvents[{f.native.lexically_normal().string(), Upper(f.at.section), Upper(f.at.key)}].push_back(e);
}

void World::Churn(const Step& s)
{
    const int ms = std::atoi(s.Arg(1).c_str());
    std::size_t index, firstLine;
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        firstLine = lines.size();
    }
    // The user checks every record online (F5) as the script starts (a
    // record not set up, without a list, has nothing to check).
    std::vector<std::string> checked;
    for (const CollectionPtr& c : doc->collections) {
        if (c->state != COLL_ONLINE || c->GetPath().empty() || c->csvPath.empty())
            continue;
        CheckRequest r;
        r.name = c->GetName();
        QueueCheckSelected({{c, r}});
        touched[{c->GetName(), "STATUS"}] = Next();
        Asked(c->GetName(), "STATUS", true, false);
        checked.push_back(c->GetName());
    }
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        churns.push_back({checked, Next(), firstLine, Clock::now(), Clock::now(), 0});
        index = churns.size() - 1;
    }
    script->Add([this, ms, index] {
        // Each save: a whole read, one record's Note changed, the file
        // truncated and written in one write, under the folder's lock (let
        // go between saves, taken again at once).
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        int saves = 0;
        std::string last;
        for (std::size_t turn = 0; Clock::now() < end; ++turn) {
            ScriptLock lock(trigger, HeldBy(trigger));
            bool ok = false;
            const std::string text = ReadAll(trigger, &ok);
            if (!ok)
                break;
            Ini ini = Ini::Parse(text);
            std::vector<std::string> records;
            for (const auto& [name, keys] : ini.sections)
                if (Upper(name) != "INFO")
                    records.push_back(name);
            if (records.empty())
                break;
            const std::string sec = records[turn % records.size()];
            const std::string value = "churn" + std::to_string(Next());
            ini.Set(sec, "Note", value);
            const std::string bytes = ini.Text(style);
            if (saves == 0)
                Saved(trigger, bytes);
            WaitWritable(trigger);
            const int fd = open(trigger.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0644);
            if (fd < 0)
                break;
            (void)!write(fd, bytes.data(), bytes.size());
            close(fd);
            ++saves;
            last = bytes;
            std::lock_guard<std::mutex> facts(factsMutex);
            scriptKeys[{Upper(sec), "NOTE"}] = {value, seq};
        }
        if (saves > 0)
            Saved(trigger, last);
        std::lock_guard<std::mutex> facts(factsMutex);
        churns[index].to = Clock::now();
        churns[index].saves = saves;
    });
}



void World::Rewriter(const Step& s)
{
    const int ms = std::atoi(s.Arg(1).c_str());
    scriptBusyUntil = std::max(scriptBusyUntil, Clock::now() + std::chrono::milliseconds(ms));
    script->Add([this, ms] {
        // A save every 0.6 to 1.2 s (2 to 3.6 s on the program's fast
        // clock): never long enough for the file to stand its settle time.
        std::mt19937_64 gaps(options.seed ^ 0x5ca1ab1eULL);
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        int saves = 0;
        for (int turn = 0; Clock::now() < end; ++turn) {
            {
                ScriptLock lock(trigger, HeldBy(trigger));
                bool ok = false;
                const std::string text = ReadAll(trigger, &ok);
                // (Away or empty just now: this turn's save is left out.)
                if (ok && !text.empty()) {
                    Ini ini = Ini::Parse(text);
                    std::vector<std::string> records;
                    for (const auto& [name, keys] : ini.sections)
                        if (Upper(name) != "INFO")
                            records.push_back(name);
                    const std::string n = std::to_string(Next());
                    ini.Set("INFO", "Rewrites", n);
                    std::string sec;
                    if (!records.empty()) {
                        sec = records[std::size_t(turn) % records.size()];
                        ini.Set(sec, "Note", "rw" + n);
                    }
                    WriteStyled(trigger, ini.Text(style), turn % 2 ? "temp" : "inplace", 0);
                    ++saves;
                    if (!sec.empty()) {
                        std::lock_guard<std::mutex> facts(factsMutex);
                        scriptKeys[{Upper(sec), "NOTE"}] = {"rw" + n, Next()};
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(600 + gaps() % 600));
        }
        if (options.verbose)
            std::cerr << "    (the rewriter saved the trigger file " << saves << " times)\n";
    });
}

void World::HangDisk(const Step& s)
{
    if (!hungDisk)
        return;  // (no such disk here: said at the start)
    const pid_t daemon = hungDisk->Daemon();
    if (daemon <= 0 || ::kill(daemon, SIGSTOP) != 0)
        return;
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        hungDaemon = daemon;
    }
    const int ms = std::atoi(s.Arg(0).c_str());
    if (options.verbose)
        std::cerr << "    (the daemon of the disk at " << hungDisk->path.string() << " stopped for " << ms << " ms)\n";
    helpers.emplace_back([this, daemon, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::kill(daemon, SIGCONT);
        std::lock_guard<std::mutex> lock(factsMutex);
        hungDaemon = 0;
    });
}

namespace {

// A task slow to stop (a big file's copy finishing its block): it runs until
// it is told to stop, then goes on a while.
struct SlowToStop {
    int afterStopMs = 400;
};
unsigned RunSlowToStop(TaskContext&, SlowToStop& r)
{
    for (const auto bound = Clock::now() + std::chrono::seconds(5); !TaskWorkStopped() && Clock::now() < bound;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(r.afterStopMs));
    return 0;
}

// A command asked after going back to the program: it notes that it ran.
struct Probe {
    std::shared_ptr<std::atomic<bool>> ran;
};
unsigned RunProbe(TaskContext&, Probe& r)
{
    r.ran->store(true);
    return 0;
}

}  // namespace

void World::GoBack(const Step& s)
{
    // The record's check asked behind a task that is slow to stop, the
    // close asked once that task runs.
    CollectionPtr c = doc->FindCollectionByName(s.Arg(0));
    _AfxBeginThread(MakeTask(RunSlowToStop, std::make_unique<SlowToStop>()), "Slow to stop");
    if (c && c->state != COLL_NOT_LOADED && !c->GetPath().empty()) {
        CheckRequest r;
        r.name = c->GetName();
        QueueCheckSelected({{c, r}});
        touched[{Upper(s.Arg(0)), "STATUS"}] = Next();
        Asked(Upper(s.Arg(0)), "STATUS", true, false);
    }
    for (const auto bound = Clock::now() + std::chrono::seconds(2); !IsTaskRunning() && Clock::now() < bound;)
        Pump(std::chrono::milliseconds(10));
    {
        std::lock_guard<std::mutex> facts(factsMutex);
        closesAsked.push_back(Clock::now());
    }
    queueCut = Next();
    // As the program's close: busy, "Close anyway?" Yes switches
    // processing off; the task thread is given a moment to end.
    const bool stoppedProcessing = IsTaskRunning();
    if (stoppedProcessing)
        ProcessingEnabled = false;
    static World* self = nullptr;
    self = this;
    if (StopTaskQueueThread(std::chrono::milliseconds(200), [] { self->ServeOnce(); })) {
        // It ended in time: the close goes on, and the program is started again.
        if (options.verbose)
            std::cerr << "    (the task ended in time: the close goes on)\n";
        Restart(s, false);
        return;
    }
    // The notice stands a while (the window thread serves), then "Back to
    // the program": the task thread goes on or starts again, looked at
    // again a moment later while it is on its way out, never waited for.
    Pump(std::chrono::milliseconds(std::atoi(s.Arg(1).c_str())));
    bool back = false;
    for (const LoadBound bound(std::chrono::seconds(10)); !back && !bound.Passed();) {
        const HoldClock clock;
        back = ResumeTaskQueueThread(stoppedProcessing);
        if (clock.Held() > std::chrono::milliseconds(500))
            Fault("hang: going back to the program held the window thread " + clock.Text());
        if (!back)
            Pump(std::chrono::milliseconds(20));
    }
    if (!back) {
        Fault("hang: the task thread stopped by a close given up was never started again (" + s.Text() + ")");
        return;
    }
    if (options.verbose)
        std::cerr << "    (the close given up: the task thread "
                  << (TaskQueueThreadRunning() ? "runs" : "does not run") << ")\n";
    auto ran = std::make_shared<std::atomic<bool>>(false);
    _AfxBeginThread(MakeTask(RunProbe, std::make_unique<Probe>(Probe{ran})), "Asked after going back");
    backProbes.push_back({Next(), s.Text(), ran});
}

void World::SetupOutside(const Step& s)
{
    CollectionPtr c = doc->FindCollectionByName(s.Arg(0));
    const std::string sec = Upper(s.Arg(0));
    // (Only while nothing waits: a command asked before would work in the new folder.)
    if (!c || c->state == COLL_NOT_LOADED || c->GetPath().empty() || !IsTaskQueueEmpty() || IsTaskRunning())
        return;
    const fs::path folder = outside / ("mine_" + sec + "_" + std::to_string(++made));
    std::error_code ec;
    fs::create_directories(folder / "Sub", ec);
    if (ec)
        return;
    const std::string why = kSetupGave + sec;
    for (const char* name : {"mine1.jpg", "notes.txt", "Sub/mine2.jpg"}) {
        const std::string bytes = std::string("the user's own ") + name + " " + std::to_string(made);
        WriteAll(folder / name, bytes);
        std::lock_guard<std::mutex> lock(factsMutex);
        canaries[(folder / name).string()] = {Hash(bytes), why};
    }
    {
        // As Setup does: no file moves, the record's files stay in its old folder.
        std::lock_guard<std::mutex> lock(factsMutex);
        LeaveOldFolder(c, sec);
        folders[sec].insert(Native(c->GetPath()).string());
    }
    c->SetPath(ircmaker::Win(folder, true));
    userKeys.push_back({{"trg:" + sec, "PATH"}, {ircmaker::Win(folder, true), Next()}});
}

void World::SecondStart(const Step& s)
{
    if (!doc->instanceGuard || !doc->instanceGuard->isFirst)
        return;  // (this program holds no guard: nothing to meet)
    const std::string folder = mircPathStart.empty() || mircPathStart == "<none>" ? ircmaker::Win(irc, true) : mircPathStart;
    const std::string spelt = s.Arg(0) == "upper" ? Upper(folder) : folder;
    const fs::path runtime = fs::temp_directory_path() / ("nmcadv" + std::to_string(getpid()) + "_runtime2");
    std::error_code ec;
    fs::create_directories(runtime, ec);
    SetInstanceLockFolder(runtime.string());
    bool took = false;
    {
        CNoTwice second(InstanceGuardName(spelt));
        took = second.isFirst;
    }
    SetInstanceLockFolder(work.string());
    fs::remove_all(runtime, ec);
    if (took)
        Fault("second start: a start on " + spelt +
              " with a runtime folder of its own took the folder's guard while this program runs");
}

void World::FolderAsked(const Step& s)
{
    static const std::set<std::string> inFolder = {"f5",   "move", "copy",     "delete", "hunt",  "moveinto",
                                                   "kill", "power", "back", "killmove", "settle", "stray"};
    // (The script's churn checks every record.)
    const bool every = s.actor == "script" && s.verb == "churn";
    std::set<std::string> records;
    if (s.actor == "user" && inFolder.count(s.verb)) {
        records.insert(kSetupGave + Upper(s.Arg(0)));
        if (s.verb == "hunt")
            records.insert(kSetupGave + Upper(s.Arg(1)));
    }
    if (!every && records.empty())
        return;
    std::lock_guard<std::mutex> lock(factsMutex);
    for (const auto& [path, want] : std::map(canaries))
        if (records.count(want.second) || (every && want.second.rfind(kSetupGave, 0) == 0))
            canaries.erase(path);
}

void World::CheckNewest()
{
    for (const BackProbe& p : backProbes)
        if (!p.ran->load() && queueCut <= p.seq)
            Fault("queue dead after going back to the program: a command asked then never ran (" + p.step + ")");
    for (const auto& [path, hash] : hungFiles) {
        bool ok = false;
        const std::string now = ReadAll(path, &ok);
        if (!ok || Hash(now) != hash)
            Fault("changed: a file on a disk mounted elsewhere (" + path + ")");
    }
}

bool World::ScriptGrown(const Step& s)
{
    const std::string v = s.verb;
    if (v == "startaway")
        return true;  // made before the program started (BeforeOpen)
    if (v == "churn") {
        Churn(s);
        return true;
    }
    if (v == "rewriter") {
        Rewriter(s);
        return true;
    }
    if (v != "takecmds")
        return false;
    // The program writes commands for the script while the script takes the
    // command file in (reads it, then empties it in place under the folder's
    // lock): every command the program wrote reaches the script once, whole.
    const fs::path file = settings.parent_path() / "NimbarRemoteCommands.txt";
    script->Add([this, file] {
        for (int i = 0; i < 4; ++i) {
            {
                ScriptLock lock(file, HeldBy(file));
                bool ok = false;
                const std::string text = ReadAll(file, &ok);
                // (Taken only when the file could be emptied: a read-only
                // mount leaves the lines there for the next look.)
                if (ok && !text.empty() && truncate(file.c_str(), 0) == 0) {
                    std::lock_guard<std::mutex> l(cmdMutex);
                    cmdTaken.push_back(text);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(70));
        }
    });
    for (int i = 0; i < 3; ++i) {
        const std::string arg = std::to_string(++made);
        if (doc->SendRemoteCommand("nb_adversary", arg)) {
            std::lock_guard<std::mutex> l(cmdMutex);
            ++cmdSent["nb_adversary\t" + arg];
        }
        Pump(std::chrono::milliseconds(60));
    }
    return true;
}

bool World::EndTaskThread(const LoadBound& bound)
{
    static World* self = nullptr;
    self = this;
    for (;;) {
        if (StopTaskQueueThread(std::chrono::milliseconds(500), [] { self->ServeOnce(); }))
            return true;
        if (bound.Passed())
            return false;
    }
}

bool World::ScriptQuiet(const LoadBound& bound)
{
    while (!script->Quiet(std::chrono::milliseconds(200)))
        if (bound.Passed())
            return false;
    return true;
}

bool World::CloseForRestart(const std::string& when)
{
    ProcessingEnabled = false;
    const LoadBound bound(std::chrono::seconds(8));
    if (!EndTaskThread(bound)) {
        Fault("hang: the task thread did not end within " + bound.Text() + " " + when);
        return false;
    }
    RemoveEndedMoveNotes();  // as the program's close does, every thread ended
    plat::StopProfileWriter();
    ServeOnce();
    ScriptQuiet(LoadBound(std::chrono::seconds(20)));
    SetScheduler(nullptr);
    SetViewSink(nullptr);
    doc.reset();
    ResetTaskQueueForTests();
    return true;
}

void World::Restart(const Step& s, bool kill)
{
    // A kill: the move of the record to the other disk runs in a program of
    // its own, killed mid-task; known as a move asked now.
    fs::path target;
    if (kill) {
        CollectionPtr c = doc->FindCollectionByName(s.Arg(0));
        const std::string sec = Upper(s.Arg(0));
        target = other / (sec + "_" + std::to_string(++made));
        fs::create_directories(target);
        std::lock_guard<std::mutex> lock(factsMutex);
        LeaveOldFolder(c, sec);
        // A move of a collection not online, or whose disk is away (its
        // folder an empty mount point), only names the new folder: its
        // files stay where they are.
        if (c->state != COLL_ONLINE || awayDisks.count(sec))
            folders[sec].insert(Native(c->GetPath()).string());
        // (The record may name the target once the move, or its settle
        // at the start again, got that far: a user's folder given before is
        // changed as a move changes it.)
        moveTargets[sec].push_back({target.string(), seq + 1});
        touched[{sec, "PATH"}] = Next();
        touched[{sec, "STATUS"}] = seq;
        Asked(sec, "STATUS", c->state != COLL_ONLINE, false);
    }
    // The close: the running task told to stop, the task thread ended while
    // the window thread serves, the kept changes made, the document freed.
    if (!CloseForRestart("at a close mid-run (" + s.Text() + ")"))
        return;  // nothing more can be run safely
    const std::string mircStart = mircPathStart;
    const Ini ownAtStart = ownStart;
    if (kill && s.verb == "power") {
        PowerCut(s, target);
    } else if (kill) {
        std::cout.flush();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The script's thread and the disk's writers are the other
            // process's: their objects are left as they are.
            (void)script.release();
            (void)new std::vector<std::thread>(std::move(helpers));
            Open();
            if (doc)
                if (CollectionPtr c = doc->FindCollectionByName(s.Arg(0)))
                    QueueMove(c, ircmaker::Win(target, true));
            for (;;)
                Pump(std::chrono::milliseconds(100));
        }
        if (pid > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + std::atoi(s.Arg(1).c_str())));
            ::kill(pid, SIGKILL);
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // The start after a kill is a new process: it knows nothing of the
    // folders (the killed one shared this one's watch of them and took the
    // news of its own changes with it) nor of the files it read.
    OpenAgain(mircStart, ownAtStart, kill);
}

namespace {

// The journal's paths as the trees name them. A folder may be reached by
// more than one path: through a symlink, a bind mount of it elsewhere, or
// another spelling on a case-folding disk (the program's own, as the record
// names it). Each folder goes by the first path the walk of the volumes
// meets it at (sorted); the others are left out of the trees (`again`).
struct FolderNames {
    std::map<std::pair<dev_t, ino_t>, std::string> first;
    std::map<std::string, std::string> exact;  // a folder's or a link's path -> the folder's first path
    std::map<std::string, std::string> upper;  // the same in upper case ("" where two folders share it)
    std::vector<std::string> again;

    explicit FolderNames(const std::vector<std::string>& volumes)
    {
        std::vector<std::string> folders(volumes.begin(), volumes.end()), links;
        for (const std::string& v : volumes) {
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(v, fs::directory_options::skip_permission_denied, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_symlink(ec))
                    links.push_back(it->path().string());
                else if (it->is_directory(ec))
                    folders.push_back(it->path().string());
            }
        }
        std::sort(folders.begin(), folders.end());
        for (const std::string& f : folders) {
            struct stat st;
            if (lstat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                continue;
            const auto [at, fresh] = first.emplace(std::make_pair(st.st_dev, st.st_ino), f);
            if (!fresh && at->second != f &&
                std::none_of(again.begin(), again.end(), [&](const std::string& a) { return Below(f, a); }))
                again.push_back(f);
            exact[f] = at->second;
        }
        for (const std::string& l : links) {
            struct stat st;
            if (stat(l.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                if (const auto it = first.find({st.st_dev, st.st_ino}); it != first.end())
                    exact[l] = it->second;
        }
        for (const auto& [path, name] : exact) {
            const auto [at, fresh] = upper.emplace(Upper(path), name);
            if (!fresh && at->second != name)
                at->second.clear();
        }
    }
    // `p` through its nearest folder known now (`this`, the tree after) or
    // before (`was`), by that folder's first path.
    std::string Of(const std::string& p, const FolderNames& was) const
    {
        if (p.empty())
            return p;
        for (fs::path at = fs::path(p).parent_path(); !at.empty() && at != at.root_path(); at = at.parent_path()) {
            const std::string a = at.string(), rest = p.substr(a.size());
            for (const FolderNames* n : {this, &was})
                if (const auto it = n->exact.find(a); it != n->exact.end())
                    return it->second + rest;
            struct stat st;
            if (stat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                for (const FolderNames* n : {this, &was})
                    if (const auto it = n->first.find({st.st_dev, st.st_ino}); it != n->first.end())
                        return it->second + rest;
                return p;
            }
            // Gone now: another spelling of a folder there before.
            if (const auto it = was.upper.find(Upper(a)); it != was.upper.end() && !it->second.empty())
                return it->second + rest;
        }
        return p;
    }
};

}  // namespace

void World::PowerCut(const Step& s, const fs::path& target)
{
    // The volumes: the run's folder, and the other disk (a mount of its own).
    const std::vector<std::string> volumes = {work.string(), other.string()};
    // Which keeps what: the step's third word (bit 0 the run's folder, bit 1
    // the other disk: all done by then, else only what was made to last),
    // else the seed's choice.
    const unsigned keep =
        (s.args.size() > 2 ? unsigned(std::atoi(s.Arg(2).c_str())) : unsigned(options.seed >> 4) + unsigned(made)) & 3;
    const int ms = std::max(0, std::atoi(s.Arg(1).c_str()));
    // The other actors are still first (their acts and writers ended): the
    // cut puts back what the program's steps did, so that nothing else may
    // change the disk meanwhile.
    const auto rest = std::max(Clock::duration::zero(), scriptBusyUntil - Clock::now());
    ScriptQuiet(LoadBound(std::chrono::seconds(30) + rest));
    for (std::thread& t : helpers)
        t.join();
    helpers.clear();
    {
        // The move is asked in the start below, after every act of the
        // script's waited for here: a key the script wrote meanwhile (its
        // acts queued behind a long one) came before the move, which acts on
        // the record as it reads it then.
        std::lock_guard<std::mutex> lock(factsMutex);
        const std::string sec = Upper(s.Arg(0));
        auto& targets = moveTargets[sec];
        if (!targets.empty() && targets.back().first == target.string()) {
            const long at = Next();
            targets.back().second = at;
            touched[{sec, "PATH"}] = at;
            touched[{sec, "STATUS"}] = at;
            if (auto& all = asks[{sec, "STATUS"}]; !all.empty())
                all.push_back({at, all.back().mayLeaveOff, all.back().mayLeaveEmpty});
        }
    }
    // The folders' names as the move finds them (FolderNames).
    const FolderNames was(volumes);
    // The child hands the tree before and the journal over in a file, then
    // says so on the pipe.
    const fs::path record =
        fs::temp_directory_path() / ("nmcadv" + std::to_string(getpid()) + "_power" + std::to_string(++made));
    int fds[2];
    if (pipe(fds) != 0) {
        Fault("harness: no pipe for the power cut");
        return;
    }
    std::cout.flush();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        (void)script.release();
        Open();
        CollectionPtr c = doc ? doc->FindCollectionByName(s.Arg(0)) : nullptr;
        if (c) {
            // The start's own work ends first; then the tree is taken and
            // the journal kept from the move's start.
            FaultCrashWait(*this);
            const plattest::Inventory before = plattest::TakeInventory(volumes);
            const plat::durable::JournalKept journal(true);
            QueueMove(c, ircmaker::Win(target, true));
            Pump(std::chrono::milliseconds(ms));
            // The cut: from now on every file operation is refused (none is
            // made), so that the journal holds every step the disk holds;
            // the calls under way end (the journal still a while), then the
            // journal is handed over and the process killed.
            plat::fault::FaultPlan frozen;
            frozen.times = 0;
            frozen.everyThread = true;
            frozen.error = EIO;
            (void)new plat::fault::FaultArmed(frozen);
            for (std::size_t steps = journal.Entries().size(), still = 0, turns = 0; still < 2 && turns < 50; ++turns) {
                Pump(std::chrono::milliseconds(100));
                const std::size_t now = journal.Entries().size();
                still = now == steps ? still + 1 : 0;
                steps = now;
            }
            std::ofstream(record, std::ios::binary) << PackPowerRecord(before, journal.Entries());
            (void)!write(fds[1], "c", 1);
        } else {
            (void)!write(fds[1], "n", 1);  // no such record at this start: no move asked
        }
        for (;;)
            Pump(std::chrono::milliseconds(100));
    }
    close(fds[1]);
    char said = 0;
    int status = 0;
    const LoadBound bound(std::chrono::seconds(150));  // (the start in the child waits for its own work first)
    if (pid > 0) {
        pollfd wait{fds[0], POLLIN, 0};
        while (!bound.Passed() && poll(&wait, 1, 500) == 0) {
        }
        if (poll(&wait, 1, 0) > 0 && read(fds[0], &said, 1) != 1)
            said = 0;  // it ended before
        ::kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(fds[0]);
    if (pid > 0 && said == 0) {
        const bool ended = !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        Fault(ended ? "crash: the program's process ended before its power cut (wait status " + std::to_string(status) +
                          ") at " + s.Text()
                    : "hang: the program's process did not reach its power cut within " + bound.Text() + " at " +
                          s.Text());
    }
    plattest::Inventory before;
    std::vector<plat::durable::Entry> journal;
    const std::string packed = ReadAll(record);
    std::error_code ec;
    fs::remove(record, ec);
    if (said != 'c') {
        // No move was asked (no such record at the start in the child): a
        // kill of a program at rest.
        if (options.verbose && said == 'n')
            std::cerr << "    (power cut: no such record at the start: no move asked)\n";
        return;
    }
    if (!UnpackPowerRecord(packed, before, journal)) {
        Fault("harness: the power cut's journal could not be read back");
        return;
    }
    const FolderNames names(volumes);
    for (plat::durable::Entry& e : journal) {
        e.path = names.Of(e.path, was);
        e.to = names.Of(e.to, was);
    }
    const std::size_t changed =
        PutPowerCut(volumes, std::move(before), journal, journal.size(), keep, true, names.again);
    if (options.verbose)
        std::cerr << "    power cut after step " << journal.size() << " of the move, "
                  << PowerKeepText(keep, volumes.size()) << ": " << changed << " entries not as the kill left them\n";
}

void World::OpenAgain(const std::string& mircStart, const Ini& ownAtStart, bool afterKill)
{
    if (afterKill) {
        plat::InvalidateAllFolders();
        plat::ProfileFlushCache();
    }
    // The start again, on the same folder (its listing judged as every
    // start's is: NoteStartLoad).
    auto keep = std::move(script);
    Open(true);
    script = std::move(keep);
    mircPathStart = mircStart;
    ownStart = ownAtStart;
}

void World::CrashRun(const Step& crash, const std::vector<Step>& command)
{
    crashed = true;
    FaultCrashBefore(*this, command);
    // The close, as at a restart: every thread ended, the document freed.
    if (!CloseForRestart("at the close before a crash run"))
        return;
    const std::string mircStart = mircPathStart;
    const Ini ownAtStart = ownStart;
    int fds[2];
    if (pipe(fds) != 0) {
        Fault("harness: no pipe for the crash run");
        return;
    }
    std::cout.flush();
    const pid_t pid = fork();
    if (pid == 0) {
        // The program started on the folder, the crash armed, the command
        // asked; the process ends at the Nth operation, or after the command.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        (void)script.release();
        (void)new std::vector<std::thread>(std::move(helpers));
        // ("load": the kill may come in the start itself, its settle of
        // what an earlier kill cut short.)
        const bool atLoad = crash.Arg(1) == "load";
        if (atLoad)
            FaultCrashArm(std::atoi(crash.Arg(0).c_str()));
        Open();
        if (doc) {
            FaultCrashWait(*this);
            if (!atLoad)
                FaultCrashArm(std::atoi(crash.Arg(0).c_str()));
            for (const Step& s : command)
                Act(s);
            FaultCrashWait(*this);
        }
        const int calls = FaultCrashCalls();
        (void)!write(fds[1], &calls, sizeof calls);
        _exit(0);
    }
    close(fds[1]);
    int status = 0, calls = -1;
    if (pid > 0) {
        if (read(fds[0], &calls, sizeof calls) != sizeof calls)
            calls = std::atoi(crash.Arg(0).c_str());  // killed at the Nth
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(fds[0]);
    OpenAgain(mircStart, ownAtStart, true);
    if (doc)
        FaultCrashJudge(*this, status, calls);
}


void World::Act(const Step& s)

{
    if (options.verbose)
        std::cerr << "  step " << s.Text() << "\n";
    if (!doc)
        return;
    const HoldClock clock;
    FolderAsked(s);
    if (s.actor == "user")
        User(s);  // what the program throws ends the run as a crash
    else if (s.actor == "fault")
        FaultStep(*this, s);
    else try {
        if (s.actor == "script")
            Script(s);
        else if (s.actor == "disk")
            Disk(s);
    } catch (const std::filesystem::filesystem_error& e) {
        // The harness's own file work could not be made (a read-only
        // folder, a file gone): the step is left out. The program's
        // exceptions are not caught here.
        if (options.verbose)
            std::cerr << "    (step left out: " << e.what() << ")\n";
    }
    if (s.actor == "user" && clock.Held() > kWindowBound && !ServesWhileActing(s))
        Fault("hang: the window thread was held " + clock.Text() + " by " + s.Text());
    Pump(std::chrono::milliseconds(s.pauseMs));
    ++sampled;
    Sample();
}

// The checker along the way (tests/adversary/Checker.h), only while the
// script is between its acts (its saves take their time).
void World::Sample()
{
    if (!doc || !script->Quiet(std::chrono::milliseconds(0)))
        return;
    CheckStep(" (seen after step " + std::to_string(sampled) + ")", IsTaskQueueEmpty() && !IsTaskRunning());
}

void World::Close()
{
    // The actors go quiet: the script's last act, the disk's writers, the queue.
    // (A rewriter's long span is the script's own: the bound starts at its end.)
    const auto rest = std::max(Clock::duration::zero(), scriptBusyUntil - Clock::now());
    if (const LoadBound bound(std::chrono::seconds(30) + rest); !ScriptQuiet(bound))
        Fault("hang: the script's acts did not end within " + bound.Text() + " (a file lock held by the program?)");
    for (std::thread& t : helpers)
        t.join();
    helpers.clear();
    const LoadBound queueBound(std::chrono::seconds(60));
    while (!queueBound.Passed() && (!IsTaskQueueEmpty() || IsTaskRunning()))
        Pump(std::chrono::milliseconds(50));
    if (!IsTaskQueueEmpty() || IsTaskRunning()) {
        std::string names;
        for (const std::string& n : TaskQueueNames())
            names += " [" + n + "]";
        Fault("hang: the task queue did not empty within " + queueBound.Text() + ":" + names);
    }
    // The program lists its records again once the files are whole and have
    // stood (bounded; the reload waits for the scheduler's tick, which a
    // busy machine slows).
    // Judged from the trigger file on disk: every record it holds (a section
    // with a folder) is a row, and every row a record it holds. A file the
    // program cannot read (UTF-16) leaves the rows as they were: then every
    // record the script never removed is still a row.
    // The script asks for its records to be read again, as it does after
    // its changes: then the rows are the records of the file. (Asked once
    // the program's kept changes are made: the delete of an earlier request
    // kept for later would take this one, which the file cannot tell from
    // the earlier.)
    // A script that saved its file without a last line end saves it once
    // more with one (its last save): a last line without its end is whole
    // only once it has stood a minute by the disk's clock, longer than the
    // waits below.
    script->Add([this] {
        ScriptLock lock(trigger, HeldBy(trigger));
        std::string text = ReadAll(trigger);
        if (!text.empty() && text.back() != '\n' && !IsUtf16(trigger))
            WriteStyled(trigger, text + "\r\n", "temp", 0);
    });
    ScriptQuiet(LoadBound(std::chrono::seconds(10)));
    for (const LoadBound kept(std::chrono::seconds(10)); !plat::ProfileKeptSettled() && !kept.Passed();)
        Pump(std::chrono::milliseconds(100));
    {
        Step ask;
        ask.actor = "script";
        ask.verb = "reload";
        style = "crlf";  // (in a form the program reads: it is the script's last save)
        Script(ask);
        ScriptQuiet(LoadBound(std::chrono::seconds(10)));
    }
    auto rowsAmiss = [&]() -> std::vector<std::string> {
        std::vector<std::string> amiss;
        const auto text = ReadSteady(trigger);
        if (!text || text->empty() || IsUtf16(trigger)) {
            // (A record the program never could list, the file away or in
            // that form whenever it looked, was never a row to keep.)
            NoteRows();
            for (const std::string& s : sectionsStart)
                if (!everRemoved.count(s) && everRows.count(s) && !doc->FindCollectionByName(s))
                    amiss.push_back("row gone: [" + s + "] (the script never removed it) is not in the list");
            return amiss;
        }
        Ini trg = Ini::Parse(*text);
        for (const auto& [name, keys] : trg.sections)
            if (Upper(name) != "INFO" && !trg.Get(name, "Path", "").empty() && !doc->FindCollectionByName(name))
                amiss.push_back("row gone: [" + Upper(name) + "] is in the trigger file but not in the list");
        for (const CollectionPtr& c : doc->collections)
            if (!trg.Has(c->GetName()))
                amiss.push_back("row of no record: the list shows [" + c->GetName() +
                                "], which the trigger file does not hold");
        return amiss;
    };
    for (const LoadBound rows(std::chrono::seconds(30));;) {
        Pump(std::chrono::milliseconds(100));
        if (rowsAmiss().empty() || rows.Passed())
            break;
    }
    for (const std::string& text : rowsAmiss())
        Fault(text);
    // Changes kept for a file another program held are made once it has
    // stood still: the user closes later than that (bounded; the program's
    // clock runs fast, so this is minutes to it).
    for (const LoadBound kept(std::chrono::seconds(10)); !plat::ProfileKeptSettled() && !kept.Passed();)
        Pump(std::chrono::milliseconds(100));
    // The close.
    const LoadBound closing(std::chrono::seconds(10));
    const LoadBound ending(std::chrono::seconds(8));
    const bool ended = EndTaskThread(ending);
    if (!ended)
        Fault("hang: the task thread did not end at the close within " + ending.Text());
    else
        RemoveEndedMoveNotes();  // as the program's close does, every thread ended
    plat::StopProfileWriter();
    ServeOnce();
    if (closing.Passed())
        Fault("hang: the close took more than " + closing.Text());
    script->Stop();
    SetViewSink(nullptr);
    SetScheduler(nullptr);
    doc.reset();
    // A change kept after the writer's stop (the last posted work, the
    // document's end) starts the writer again: it is stopped once more, and
    // says what it could not write.
    plat::StopProfileWriter();
    SetUserInteraction(nullptr);
    closed = true;
    // No thread left. A thread that has been joined may still be listed for
    // a moment while the system takes it down (longer on a loaded machine):
    // one left is still there after a few seconds.
    const auto others = [] {
        std::vector<fs::path> tasks;
        const std::string self = std::to_string(getpid());
        for (const auto& e : fs::directory_iterator("/proc/self/task"))
            if (e.path().filename() != self)
                tasks.push_back(e.path());
        return tasks;
    };
    for (const LoadBound gone(std::chrono::seconds(5)); !others().empty() && !gone.Passed();)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string names;
    for (const fs::path& t : others()) {
        std::string line = ReadAll(t / "stat") + " wchan " + ReadAll(t / "wchan");
        std::replace(line.begin(), line.end(), '\n', ' ');
        names += (names.empty() ? " " : "; ") + t.filename().string() + ": " + line;
    }
    if (!names.empty())
        Fault("threads left after the close:" + names);
}

// The checker at the end (tests/adversary/Checker.h), then the fault
// driver's rules; what the later actors add.
void World::Check()
{
    plat::ProfileFlushCache();
    CheckEnd();
    FaultJudge(*this);
}

void World::CheckGrown()
{
    plat::ProfileFlushCache();
    CheckDialogs();
    CheckChurns();
    CheckCommandFile();
    CheckNewest();
    CheckRefusedFolders();
}

void World::CheckRefusedFolders()
{
    std::vector<RefusedFolder> refused;
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        refused = refusedFolders;
    }
    for (const RefusedFolder& r : refused) {
        // Said as a folder that cannot be made, or as a record that could
        // not be written (the folder made for it then goes if it is empty).
        bool said = false, cannotBeMade = false;
        {
            std::lock_guard<std::mutex> lock(linesMutex);
            for (std::size_t i = r.firstLine; i < lines.size() && !said; ++i) {
                if (lines[i].find("The folder of " + r.record + " is not set to ") == std::string::npos)
                    continue;
                cannotBeMade = lines[i].find("it cannot be made") != std::string::npos;
                said = cannotBeMade || lines[i].find("its record could not be written") != std::string::npos;
            }
        }
        std::error_code ec;
        if (!said)
            Fault("setup: the record's new folder refused, nothing said: " + r.target.string());
        else if (cannotBeMade && fs::is_directory(r.target, ec))
            Fault("setup: said the folder cannot be made, yet it is there: " + r.target.string());
    }
}

int World::Run(const std::vector<Step>& steps)
{
    Build();
    BeforeOpen(steps);
    Open();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].actor == "fault" && steps[i].verb == "crash") {
            // The command, up to "fault.end", runs in the process the crash ends.
            std::size_t end = i + 1;
            while (end < steps.size() && !(steps[end].actor == "fault" && steps[end].verb == "end"))
                ++end;
            if (doc)
                CrashRun(steps[i], std::vector<Step>(steps.begin() + std::ptrdiff_t(i) + 1,
                                                      steps.begin() + std::ptrdiff_t(end)));
            i = end;
            continue;
        }
        Act(steps[i]);
    }
    if (doc) {
        Close();
    } else {
        // A start refused: no close ended the disk's writers.
        for (std::thread& t : helpers)
            t.join();
        helpers.clear();
    }
    if (closed && !crashed) {
        Check();
        CheckGrown();
    }
    if (options.verbose && !faults.empty()) {
        // What the shared files hold at the end, for the one who reads the fault.
        for (const fs::path& p : {trigger, settings}) {
            std::cerr << "--- " << p.filename().string() << " at the end:\n";
            std::string text = ReadAll(p);
            text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
            std::cerr << text << "---\n";
        }
    }
    {
        // (A run cut short leaves no daemon stopped.)
        std::lock_guard<std::mutex> lock(factsMutex);
        if (hungDaemon > 0)
            ::kill(hungDaemon, SIGCONT);
    }
    if (hungDisk) {
        hungDisk.reset();
        std::error_code e2;
        fs::remove_all(hungStage, e2);
    }
    for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
        umount2(m->c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(work, ec);
    for (const std::string& f : faults)
        std::cout << "FAULT " << f << "\n";
    std::cout.flush();
    return faults.empty() ? 0 : 1;
}

}  // namespace

int RunWorld(const std::vector<Step>& steps, const RunOptions& options)
{
    World world(options);
    return world.Run(steps);
}

}  // namespace adv
