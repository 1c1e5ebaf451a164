#include "tests/adversary/World.h"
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
// The longest the window thread may be held by one step or one turn of its loop.
constexpr auto kWindowBound = std::chrono::seconds(3);

namespace {

// --- small helpers ---------------------------------------------------------------------



void WriteAll(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A value as a line shows it: control bytes escaped.
std::string Shown(const std::string& v)
{
    std::string out;
    for (unsigned char c : v) {
        if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}



// Whether nothing can be written in the folder now: a read-only mount, no
// room left, or no leave to write (a folder that is not there neither).
bool Unwritable(const fs::path& dir)
{
    struct statvfs v;
    if (statvfs(dir.c_str(), &v) == 0 && ((v.f_flag & ST_RDONLY) || v.f_bavail == 0))
        return true;
    return access(dir.c_str(), W_OK) != 0;
}

// Whether something is mounted on the path (a file or a folder).
bool IsMountPoint(const fs::path& p)
{
    std::error_code ec;
    const std::string real = fs::weakly_canonical(p, ec).string();
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, devs, root, point;
        if (fields >> id >> parent >> devs >> root >> point && point == real)
            return true;
    }
    return false;
}

bool IsUtf16(const fs::path& p)
{
    const std::string head = ReadAll(p).substr(0, 2);
    return head == "\xFF\xFE" || head == "\xFE\xFF";
}

// The path a line names from where it begins (a Windows form with its
// drive, or a native one) to `end`.
std::string PathIn(const std::string& line, std::size_t end)
{
    const std::string text = line.substr(0, end);
    const auto drive = text.find(":\\");
    if (drive != std::string::npos && drive > 0)
        return text.substr(drive - 1);
    const auto slash = text.find('/');
    return slash == std::string::npos ? text : text.substr(slash);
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

// --- the script's view of a profile file ----------------------------------------------------

struct Ini {
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;

    static Ini Parse(std::string text)
    {
        if (text.size() >= 2 && (unsigned char)text[0] == 0xFF && (unsigned char)text[1] == 0xFE) {
            std::string narrow;
            for (std::size_t i = 2; i + 1 < text.size(); i += 2)
                narrow += text[i];
            text = narrow;
        } else if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
            text = text.substr(3);
        }
        Ini ini;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.size() >= 2 && line[0] == '[' && line.find(']') != std::string::npos) {
                ini.sections.push_back({line.substr(1, line.find(']') - 1), {}});
            } else if (!ini.sections.empty() && line.find('=') != std::string::npos) {
                const auto eq = line.find('=');
                ini.sections.back().second.push_back({line.substr(0, eq), line.substr(eq + 1)});
            }
        }
        return ini;
    }
    auto Find(const std::string& section)
    {
        for (auto it = sections.begin(); it != sections.end(); ++it)
            if (Upper(it->first) == Upper(section))
                return it;
        return sections.end();
    }
    bool Has(const std::string& section) { return Find(section) != sections.end(); }
    std::string Get(const std::string& section, const std::string& key, const std::string& def = "<none>")
    {
        auto s = Find(section);
        if (s == sections.end())
            return def;
        for (auto& kv : s->second)
            if (Upper(kv.first) == Upper(key)) {
                std::string v = kv.second;
                while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
                    v.pop_back();
                if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                    v = v.substr(1, v.size() - 2);
                return v;
            }
        return def;
    }
    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        auto s = Find(section);
        if (s == sections.end()) {
            sections.push_back({section, {}});
            s = sections.end() - 1;
        }
        for (auto& kv : s->second)
            if (Upper(kv.first) == Upper(key)) {
                kv.second = value;
                return;
            }
        s->second.push_back({key, value});
    }
    std::string Text(const std::string& style) const
    {
        const std::string eol = style == "lf" ? "\n" : "\r\n";
        std::string t;
        for (const auto& s : sections) {
            if (style == "noinfo" && Upper(s.first) == "INFO")
                continue;
            t += "[" + s.first + "]" + eol;
            for (const auto& kv : s.second)
                t += kv.first + "=" + kv.second + eol;
        }
        if (style == "noeol" && t.size() >= eol.size())
            t.resize(t.size() - eol.size());
        if (style == "bom")
            t = "\xEF\xBB\xBF" + t;
        if (style == "utf16") {
            std::string w = "\xFF\xFE";
            for (char c : t)
                w += c, w += '\0';
            t = w;
        }
        return t;
    }
};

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

struct UserFile {
    std::string record;  // upper-case section
    std::set<std::string> names;  // every name its record has had
    std::string rel;     // below the record's folder
    std::string hash;
    std::string content;  // its bytes as made
    int appends = 0;      // how many times another program appended kAppended
    // Records whose folder held it when Setup gave its record another
    // folder (-> the seq of that Setup): it was left in a folder no longer
    // its record's, a stranger there that their check may set aside into
    // their Removed folder, and that goes with their Delete files after it.
    std::map<std::string, long> leftIn;
    // It lay in the hunt folder of a hunt the user started while its record
    // was offline: the user agreed that such a hunt deletes what it finds
    // of that record ("Found files in offline collection(s) will be deleted").
    bool huntedOffline = false;
};

const std::string kAppended = "+appended by another program";

struct KeyWrite {
    std::string value;
    long seq = 0;
    Clock::time_point at = Clock::now();
    // The record's folder typed again in other letters (a disk that folds
    // case): the same folder, which a move asked before may still carry.
    bool sameFolder = false;
};

// What was true, as the line was read, of what a line of the program names:
// a "not stored" line's file (UTF-16? its folder writable?), a "could not be
// removed" line's folder.
struct Claim {
    Clock::time_point at;
    std::string file;       // native
    std::string why;        // as the line gives it
    bool utf16 = false;     // the file was UTF-16 as the line was read
    bool unwritable = false;  // its folder could not be written then
    std::string to;         // a list's take-back: where it was to go (native)
};

// A save of a profile file by the script: when, which, in which form.
struct FormWrite {
    Clock::time_point at;
    std::string path;
    bool utf16 = false;
};

// A while in which the disk refused writes under a path (a read-only mount of
// its folder, a file's read-only attribute, a full disk): from `from` until
// `to` (none: not over yet).
struct RefusedWhile {
    std::string path;  // native: a folder (and all below it) or a file
    Clock::time_point from;
    std::optional<Clock::time_point> to;
};

class World : public FaultHost {
public:
    World(const RunOptions& o) : options(o), rng(o.seed ^ 0x5eedULL) {}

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
    void Open();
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
    // own) and started again on the same folder.
    void Restart(const Step& s, bool kill);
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
    // A step that serves the window thread's calls while it acts (a close,
    // a dialog open for a while): it holds the window thread no more than
    // its turns of serving do.
    static bool ServesWhileActing(const Step& s)
    {
        return s.actor == "user" && (s.verb == "close" || s.verb == "kill" || s.verb == "paths" || s.verb == "dialog");
    }
    // A settings dialog open while the script writes one of its fields, then
    // OK with no change ("none"), the script's field changed too ("same") or
    // another ("other"). `kind`: prefs, paths, trgpaths, setup (of
    // `record`), pathkeys (the defaults' three folders only).
    void UserDialog(const std::string& kind, const std::string& change, const std::string& record, int pauseMs);
    // What the dialogs' fields hold at the end, against their writers.
    void CheckDialogs();
    // The script rewrites the trigger file in place over and over, without
    // a pause, for a while, as checks of every record run.
    void Churn(const Step& s);
    void CheckChurns();
    // Whether the script put a file of its own in the place of `native` after `at`.
    bool ReplacedAfter(const std::string& native, Clock::time_point at)
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        return std::any_of(replaced.begin(), replaced.end(),
                           [&](const auto& r) { return r.first >= at && r.second == native; });
    }
    // the script's writes
    fs::path FileOf(const std::string& tag) const;
    void WriteStyled(const fs::path& p, const std::string& bytes, const std::string& how, int pauseMs);
    void ScriptEdit(const std::function<void(Ini&)>& edit);
    // the close and the checker
    void Close();
    void Check();
    void Fault(const std::string& text);
    // The checker along the way, after a step (from the disk).
    void Sample();
    // A fault found along the way, said once.
    void FaultOnce(const std::string& text, const std::string& when)
    {
        if (faultsSaid.insert(text).second)
            Fault(text + when);
    }
    // What the program's line says of the file or folder it names, read
    // as the line came (under linesMutex).
    void NoteClaim(std::size_t index, const std::string& line);
    // Whether the script saved the file as UTF-16 at some time between the two.
    bool Utf16Between(const std::string& native, Clock::time_point from, Clock::time_point to);
    // Whether a "not stored" line holds for a change made at `w`: what it
    // gives as the cause is true of the file (UTF-16, its folder not
    // writable) or of the record (the script renamed or removed it).
    bool NotStoredHolds(std::size_t index, const KeyWrite& w, bool recordMoved);
    // Whether a command asked after the write `w` of the record's key may
    // have left the value `disk` there: the record Offline; a folder its
    // move went to; a list (the script's, as it was) where a list move
    // took it or one Make CSV made; a report where a report move took it,
    // or none.
    bool CommandMayLeave(const std::string& sec, const std::string& key, const KeyWrite& w, const std::string& disk);
    // The trigger file's [INFO] against the script's last save: its keys
    // (not the program's counts: total, on, off, complete) as it wrote
    // them, and none back when it left the section out.
    std::vector<std::string> InfoFaults(Ini& trg)
    {
        std::vector<std::string> out;
        const auto programs = [](const std::string& key) {
            return Upper(key) == "TOTAL" || Upper(key) == "COMPLETE" || Upper(key) == "ON" || Upper(key) == "OFF";
        };
        // (under factsMutex, or once the script has stopped)
        if (infoNow) {
            for (const auto& [key, value] : *infoNow) {
                if (programs(key))
                    continue;
                Ini want = Ini::Parse("[INFO]\n" + key + "=" + value + "\n");
                if (trg.Get("INFO", key) != want.Get("INFO", key))
                    out.push_back("script's [INFO] changed: " + key + "=" + value + " is " +
                                  Shown(trg.Get("INFO", key)));
            }
        } else if (const auto info = trg.Find("INFO"); info != trg.sections.end()) {
            for (const auto& [key, value] : info->second)
                if (!programs(key))
                    out.push_back("[INFO] back: the script left the section out, and " + key + "=" + value +
                                  " is in the trigger file again");
        }
        return out;
    }
    // The script saved a profile file (its form noted; the trigger file's [INFO] too).
    void Saved(const fs::path& p, const std::string& bytes);
    long Next() { return ++seq; }
    // The record's folder changes without its files (under factsMutex).
    void LeaveOldFolder(const CollectionPtr& c, const std::string& sec);
    // The harness moved `from` to `to` (the script or the disk): the
    // folders of records that lay in it moved with it (under factsMutex).
    void Carried(const fs::path& from, const fs::path& to)
    {
        for (auto& [record, dirs] : folders)
            for (const std::string& d : std::set(dirs))
                if (Below(d, from))
                    dirs.insert((to / fs::path(d).lexically_relative(from)).string());
        // A file watched for change went with the folder the script or the
        // disk moved: it is looked for at its new place.
        for (const auto& [path, want] : std::map(canaries))
            if (Below(path, from)) {
                canaries.erase(path);
                canaries[(to / fs::path(path).lexically_relative(from)).string()] = want;
            }
    }

    RunOptions options;
    std::mt19937_64 rng;
    fs::path work, irc, prog, xdg, outside, other, trigger, settings, vars, mirc;
    std::unique_ptr<CNimbarCheckDoc> doc;
    Sink sink;
    NoQuestions questions;
    std::unique_ptr<Actor> script;
    std::vector<std::thread> helpers;  // the disk's background writers
    std::vector<std::string> mounts;
    std::vector<std::string> lines;    // the program's log lines
    std::mutex linesMutex;
    std::vector<std::string> faults;
    std::atomic<long> seq{0};
    int sampled = 0;  // steps acted
    Clock::time_point lastTick{};
    bool closed = false;
    // The start whose first listing is still to come (NoteStartLoad).
    bool startLoadPending = false;
    std::size_t startLinesFrom = 0;
    Clock::time_point startFrom{};

    // What the checker knows.
    std::mutex factsMutex;
    std::vector<UserFile> userFiles;
    std::map<std::string, std::set<std::string>> folders;  // record -> native folders it may hold files in
    std::map<std::string, std::set<std::string>> copies;  // record -> copy targets
    std::map<std::string, long> deleted;                   // record -> seq of its Delete files
    std::map<std::string, long> madeCsv;                   // record -> seq of a Make CSV
    std::map<std::string, std::string> lists;              // record -> its list's bytes (hash)
    std::map<std::string, std::pair<std::string, std::string>> canaries;  // path -> (hash, why)
    std::set<std::string> sectionsStart;                  // upper-case
    // Every record the program has listed as a row, as seen at each look
    // (upper-case).
    std::set<std::string> everRows;
    void NoteRows()
    {
        if (doc)
            for (const CollectionPtr& c : doc->collections)
                everRows.insert(Upper(c->GetName()));
    }
    std::set<std::string> removed;                        // sections the script removed (upper)
    std::set<std::string> everRemoved;                    // ... at any time, re-added or not
    std::set<std::string> added;                          // sections the script added (upper)
    std::map<std::pair<std::string, std::string>, KeyWrite> scriptKeys;  // (section, key) upper -> last write
    // record -> the list the script last named (its bytes' hash) and the one
    // the record named before (native)
    std::map<std::string, std::pair<std::string, std::string>> scriptLists;
    // record -> the report the script last named (its bytes' hash)
    std::map<std::string, std::string> scriptReports;
    // Every change of the user, in order: (store:section, key) and the write.
    // Each goes with its record as the script renames it, so a later change
    // under the old name is another record's and hides none of them.
    std::vector<std::pair<std::pair<std::string, std::string>, KeyWrite>> userKeys;
    // Every time a command may change a key, by the name its record had
    // then: a later command under that name (the script renamed the record
    // in between) is another record's, and hides no earlier one.
    struct Touches {
        std::vector<long> at;
        Touches& operator=(long seq)
        {
            at.push_back(seq);
            return *this;
        }
    };
    std::map<std::pair<std::string, std::string>, Touches> touched;
    std::map<std::string, KeyWrite> settingsKeys;                        // script's keys of the settings file
    // The script's renames (to: the new name) and removals (to empty) of
    // sections, in order: a record keeps what was written in it as it
    // takes its new name, and one added later under its old name is
    // another record.
    struct SectionMove {
        std::string from, to;
        long seq = 0;
    };
    std::vector<SectionMove> sectionMoves;
    std::string style = "crlf";
    // What the checker read of the program's lines and of the disk along the way.
    std::map<std::size_t, Claim> claims;               // line index -> its claim (under linesMutex)
    std::vector<FormWrite> forms;                      // the script's saves (under factsMutex)
    std::vector<RefusedWhile> refusals;                // the disk's refusing whiles (under factsMutex)
    // A refusing while begins under `path`; the returned call ends it.
    std::function<void()> RefusingFrom(const fs::path& path)
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        refusals.push_back({fs::path(path).lexically_normal().string(), Clock::now(), std::nullopt});
        const std::size_t index = refusals.size() - 1;
        return [this, index] {
            std::lock_guard<std::mutex> lock(factsMutex);
            refusals[index].to = Clock::now();
        };
    }
    // Whether the disk refused writes to the file at some moment between the
    // two times (the line that says so may be read a while after the write).
    bool RefusedBetween(const std::string& native, Clock::time_point from, Clock::time_point to)
    {
        const fs::path file = fs::path(native).lexically_normal();
        std::lock_guard<std::mutex> lock(factsMutex);
        for (const RefusedWhile& r : refusals)
            if ((file == fs::path(r.path) || Below(file.string(), fs::path(r.path))) && r.from <= to &&
                (!r.to || *r.to >= from))
                return true;
        return false;
    }
    // record -> the move targets asked for it (and the seq of the ask); a
    // target is the record's folder only once the record names it.
    std::map<std::string, std::vector<std::pair<std::string, long>>> moveTargets;
    std::set<std::string> namedTargets;                // targets a record named at a sampled point or as the script removed it
    // record -> the move targets it named as the script removed it: its
    // files may stay there though the script adds a record of that name again.
    std::map<std::string, std::set<std::string>> namedAtRemoval;
    std::set<std::string> reportsSeen;                 // reports on disk while a record named them
    std::set<std::string> listsNamed;                  // lists a record named at a sampled point
    // The trigger file's [INFO] as the script last saved it (none: the
    // section left out).
    std::optional<std::vector<std::pair<std::string, std::string>>> infoNow;
    std::map<std::size_t, Clock::time_point> userSeen;  // user changes (index) seen on disk, and when
    // When the script put a file of its own in the place of one (a rename
    // over it, a delete and a new write): what the program wrote there
    // before is the script's to lose, and the program's to write again.
    std::vector<std::pair<Clock::time_point, std::string>> replaced;
    std::set<std::string> faultsSaid;
    std::set<std::string> reportsDeleted;              // records whose offline reports the user deleted
    // The copies asked: record, target, and the files (hash) in its folder then.
    struct CopyAsk {
        std::string record, target;
        std::set<std::string> hashes;
    };
    std::vector<CopyAsk> copyAsks;
    std::string mircPathStart;
    Ini ownStart;  // the program's start-up file once it had started
    int made = 0;
    bool trash = false;

    // The later actors' state.
    std::map<std::string, fs::path> ownDisks;        // record (as named in the step) -> its disk's mount point
    std::map<std::string, fs::path> fullDisks;       // "trg", "settings", "main" -> the small disk's folder
    std::vector<std::unique_ptr<ExfatDisk>> exfats;  // case-folding disks
    // A dialog's field: its key's writes, in order (under factsMutex): the
    // script's while a dialog was open, the user's at OK.
    struct PlaceEvent {
        long seq = 0;
        std::string value;
        bool byScript = false;
        std::string dialog, field;  // the user's: the dialog and the field as it names it
        long openSeq = 0;           // the user's: when the dialog was opened
        Clock::time_point at = Clock::now();
    };
    struct PlaceId {
        std::string native, section, key;
        bool operator<(const PlaceId& o) const
        {
            return std::tie(native, section, key) < std::tie(o.native, o.section, o.key);
        }
    };
    std::map<PlaceId, std::vector<PlaceEvent>> placeEvents;
    // The trigger file rewritten in place over and over: the records checked
    // meanwhile, the program's first line then, how long, how many saves.
    struct ChurnRun {
        std::vector<std::string> checked;
        long seq = 0;  // when the checks were asked
        std::size_t firstLine = 0;
        Clock::time_point from = Clock::now(), to = Clock::now();
        int saves = 0;
    };
    std::vector<ChurnRun> churns;  // (under factsMutex)
    // The spans the script held the trigger folder's lock (under factsMutex).
    std::vector<std::pair<Clock::time_point, Clock::time_point>> triggerLocks;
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
    std::vector<Clock::time_point> closesAsked;  // when each close began, a kill's too (under factsMutex)
    std::map<std::string, long> backedUp;  // record -> when its last backup was asked
    long queueCut = 0;  // the last step that drops waiting tasks (stop, cancel, a close, a kill)
    std::map<std::string, int> cmdSent;              // command lines the program said written -> times
    std::vector<std::string> cmdTaken;               // lines the script took from the command file
    std::mutex cmdMutex;
};

void World::Fault(const std::string& text)
{
    faults.push_back(text);
}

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
        const fs::path folder = irc / "collections" / c.name;
        folders[Upper(c.name)].insert(folder.string());
        for (const auto& f : c.files) {
            std::string rel = f.sub + f.name;
            for (char& ch : rel)
                if (ch == '\\')
                    ch = '/';
            userFiles.push_back({Upper(c.name), {Upper(c.name)}, rel.substr(1), Hash(f.content), f.content});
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

void World::Open()
{
    plat::MarkProfileWindowThread();
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        startLinesFrom = lines.size();
    }
    startFrom = Clock::now();
    startLoadPending = true;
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

void World::NoteClaim(std::size_t index, const std::string& line)
{
    // "FILE: not stored (WHY): [S] k=v" and "FILE: N kept changes are
    // dropped (WHY): [S] k=v, ...": both give a cause to judge.
    const std::string notStored = ": not stored (", dropped = " dropped (";
    std::size_t at = line.find(notStored), open = std::string::npos;
    if (at != std::string::npos)
        open = at + notStored.size();
    else if (const auto d = line.find(dropped); d != std::string::npos && line.find(" kept change") < d) {
        at = line.rfind(": ", line.find(" kept change"));
        open = d + dropped.size();
    }
    if (at != std::string::npos && open != std::string::npos) {
        Claim c;
        c.at = Clock::now();
        c.file = Native(PathIn(line, at)).lexically_normal().string();
        const auto close = line.find("): ", open);
        c.why = line.substr(open, close == std::string::npos ? std::string::npos : close - open);
        c.utf16 = IsUtf16(c.file);
        // A file without its owner's write bit is read-only to the program
        // whoever runs it (root as well, whom access() lets write).
        struct stat st {};
        c.unwritable = Unwritable(fs::path(c.file).parent_path()) ||
                       (fs::exists(c.file) && access(c.file.c_str(), W_OK) != 0) ||
                       (stat(c.file.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) || FaultMadeRefusal(c.why);
        claims[index] = c;
        return;
    }
    // "Could not move X back to Y (why)": a take-back that could not be
    // made leaves X where it is, said in red; true where Y's folder could not
    // be written (or the armed fault plan refused it).
    const std::string notBack = "Could not move ", backTo = " back to ";
    if (const auto nb = line.find(notBack), bt = line.find(backTo); nb != std::string::npos && bt != std::string::npos &&
                                                                      nb < bt) {
        Claim c;
        c.at = Clock::now();
        c.file = Native(line.substr(nb + notBack.size(), bt - nb - notBack.size())).string();
        const auto open = line.find(" (", bt);
        const std::string to = line.substr(bt + backTo.size(), open == std::string::npos ? std::string::npos
                                                                                           : open - bt - backTo.size());
        c.unwritable = Unwritable(Native(to).parent_path()) || FaultMadeRefusal("");
        claims[index] = c;
        return;
    }
    // "The CSV of S could not be taken back to T: WHY; the list stays at
    // P": a list a move took whose record could not name its new place,
    // left where it went, said in red; true where T's folder could not be
    // written (or the armed fault plan refused it).
    const std::string listHead = "The CSV of ", listBack = " could not be taken back to ",
                      listStays = "; the list stays at ";
    if (const auto lh = line.find(listHead), lb = line.find(listBack), ls = line.rfind(listStays);
        lh != std::string::npos && lb != std::string::npos && ls != std::string::npos && lh < lb && lb < ls) {
        Claim c;
        c.at = Clock::now();
        std::string stays = line.substr(ls + listStays.size());
        while (!stays.empty() && static_cast<unsigned char>(stays.back()) <= ' ')
            stays.pop_back();  // (the line's end)
        c.file = Native(stays).lexically_normal().string();
        const auto colon = line.find(": ", lb + listBack.size());
        c.to = Native(line.substr(lb + listBack.size(), colon - lb - listBack.size())).lexically_normal().string();
        c.unwritable = Unwritable(fs::path(c.to).parent_path()) || FaultMadeRefusal("");
        claims[index] = c;
        return;
    }
    const std::string head = "copied to ", mark = ", but ", tail = " could not be removed";
    const auto from = line.find(head), but = line.find(mark), end = line.find(tail);
    if (from != std::string::npos && but != std::string::npos && end != std::string::npos && from < but &&
        but < end) {
        Claim c;
        c.at = Clock::now();
        c.file = Native(line.substr(but + mark.size(), end - but - mark.size())).string();
        // (A file something is mounted on cannot be removed either.)
        c.unwritable = Unwritable(fs::path(c.file).parent_path()) || IsMountPoint(c.file) || FaultMadeRefusal("");
        claims[index] = c;
    }
}

bool World::Utf16Between(const std::string& native, Clock::time_point from, Clock::time_point to)
{
    const std::string want = fs::path(native).lexically_normal().string();
    std::lock_guard<std::mutex> lock(factsMutex);
    bool then = false;  // as made: no file is UTF-16 at the start
    for (const FormWrite& f : forms) {
        if (f.path != want)
            continue;
        if (f.at <= from)
            then = f.utf16;
        else if (f.at <= to && f.utf16)
            return true;
    }
    return then;
}

bool World::NotStoredHolds(std::size_t index, const KeyWrite& w, bool recordMoved)
{
    const auto it = claims.find(index);
    if (it == claims.end())
        return false;
    const Claim& c = it->second;
    if (c.why.find("UTF-16") != std::string::npos)
        return c.utf16 || Utf16Between(c.file, w.at, c.at);
    // The record the change was for was renamed or removed by the script
    // (a fact of the run, not of the line).
    if (recordMoved)
        return true;
    // Dropped at a close while the script was at the trigger file without a
    // pause from before the close began until the line (rewriting it in
    // place, holding its folder's lock, writing it under that lock, one
    // after the other): no
    // whole, current read could be had in the close's bounded wait, and the
    // close must end. The drop is said at the close (this line) and again at
    // the next start (the window keeps the close's red lines for it).
    if (c.why.rfind("the program closed before it could be written", 0) == 0 &&
        fs::path(c.file).lexically_normal() == trigger.lexically_normal()) {
        std::lock_guard<std::mutex> facts(factsMutex);
        std::vector<std::pair<Clock::time_point, Clock::time_point>> busy = triggerLocks;
        for (const ChurnRun& run : churns)
            if (run.saves > 0)
                busy.emplace_back(run.from, run.to);
        std::sort(busy.begin(), busy.end());
        // Spans that meet (the script's next step follows at once) count as one.
        std::vector<std::pair<Clock::time_point, Clock::time_point>> merged;
        for (const auto& span : busy)
            if (!merged.empty() && span.first <= merged.back().second + std::chrono::milliseconds(50))
                merged.back().second = std::max(merged.back().second, span.second);
            else
                merged.push_back(span);
        for (const Clock::time_point closeAt : closesAsked) {
            if (closeAt < w.at || closeAt > c.at)
                continue;  // not the close that dropped this change
            // (A lock let go in the last moment of the close's bound leaves
            // no time for a try: a file just written is read whole only
            // once it has stood a moment.)
            for (const auto& [from, to] : merged)
                if (from <= closeAt && to + std::chrono::milliseconds(200) >= c.at)
                    return true;
        }
    }
    // Any other cause is the file's folder refusing the write, when the line
    // was read or at a moment between the change and that.
    return c.unwritable || RefusedBetween(c.file, w.at, c.at);
}

bool World::CommandMayLeave(const std::string& sec, const std::string& key, const KeyWrite& w,
                            const std::string& disk)
{
    std::error_code ec;
    if (key == "STATUS")
        return Upper(disk) == "OFF";
    if (key == "PATH") {
        for (const auto& [target, at] : moveTargets[sec])
            if ((at > w.seq || w.sameFolder) && Native(disk) == fs::path(target))
                return true;
        return false;
    }
    if (key == "CSV") {
        bool ok = false;
        const std::string bytes = ReadAll(Native(disk), &ok);
        if (!ok || !fs::is_regular_file(Native(disk), ec))
            return false;
        const std::string h = Hash(bytes);
        return (madeCsv.count(sec) && madeCsv[sec] > w.seq) || (scriptLists.count(sec) && scriptLists[sec].first == h) ||
               (lists.count(sec) && lists[sec] == h);
    }
    if (key == "REP")
        return disk.empty() || fs::is_regular_file(Native(disk), ec);
    return false;
}

void World::ServeOnce()
{
    const auto start = Clock::now();
    struct Timed {
        World& w;
        Clock::time_point start;
        ~Timed()
        {
            const auto took = Clock::now() - start;
            if (took > kWindowBound && !w.closed)
                w.Fault("hang: the window thread was held " +
                        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                        " ms serving the tasks' calls, a reload or the scheduler");
        }
    } timed{*this, start};
    if (sink.Serve() && doc && !IsTaskRunning()) {
        if (doc->ReloadTriggersForScript() >= 0)
            sink.ReloadDone();
    }
    if (Clock::now() - lastTick > std::chrono::milliseconds(700)) {
        lastTick = Clock::now();
        GetScheduler().Tick();
    }
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        while (auto e = GetLogList().RemoveHead()) {
            lines.push_back(e->GetText());
            NoteClaim(lines.size() - 1, lines.back());
            if (options.verbose)
                std::cerr << "    | " << e->GetText() << "\n";
        }
    }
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
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            WaitWritable(p);  // (a read-only mount meanwhile: back once it is over)
            {
                std::lock_guard<std::mutex> lock(factsMutex);
                replaced.push_back({Clock::now(), p.string()});
            }
            PutBack(aside, p);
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
                    // The script moves the collection's folder and says so.
                    const fs::path now = Native(ini.Get(sec, "Path", ""));
                    const fs::path next = irc / "collections" / (sec + "_" + val);
                    std::error_code ec;
                    fs::rename(now, next, ec);
                    if (ec)
                        return void(had = false);
                    value = ircmaker::Win(next, true);
                    // What lay in the folder moved with it, another record's
                    // folder reached through it included.
                    std::lock_guard<std::mutex> lock(factsMutex);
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
                if (c->state != COLL_ONLINE)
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
            folders[sec].insert(target.string());
        }
        c->SetPath(ircmaker::Win(target, true));
        userKeys.push_back({{"trg:" + sec, "PATH"}, {ircmaker::Win(target, true), Next()}});
    } else if (v == "hunt") {
        // A hunt for the collection's files in another collection's folder:
        // what the hunt finds there it may take only where that record allows.
        const CollectionPtr from = doc->FindCollectionByName(s.Arg(1));
        if (!setUp(c) || !from || from == c)
            return;
        if (c->state == COLL_OFFLINE) {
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
        AddMaintenanceHuntFolder(*hunt, from->GetPath());
        QueueHunt(std::move(hunt), "Hunt " + c->GetName());
    } else if (v == "delreports") {
        // "Delete ALL offline reports".
        std::vector<CollectionPtr> list;
        for (const CollectionPtr& r : doc->collections)
            if (setUp(r) && r->state == COLL_OFFLINE) {
                list.push_back(r);
                touched[{r->GetName(), "REP"}] = Next();
                reportsDeleted.insert(r->GetName());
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
        folders[sec].insert(target.string());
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
    } else if (v == "settle") {
        // The start after that kill settles the move (as the load does).
        if (c)
            FinishInterruptedMove(*c);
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
    const auto away = [&](const fs::path& p) {
        for (const auto& [name, folder] : ownDisks) {
            struct stat top {}, above {};
            if (Below(p, folder) && stat(folder.c_str(), &top) == 0 &&
                stat(folder.parent_path().c_str(), &above) == 0 && top.st_dev == above.st_dev)
                return true;
        }
        return false;
    };
    if (needsRoot && v != "fill" && !a.empty() &&
        (away(a) || (v == "bindsub" && s.args.size() > 1 && !folderOf(s.Arg(1)).empty() && away(folderOf(s.Arg(1))))))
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
            folders[Upper(s.Arg(1))].insert(sub.string());  // where the disk put them
            // The program's view may be behind the script's: a record the
            // script removed has no folder to keep, and its files carried
            // into the other record's folder are that record's strangers.
            if (removed.count(Upper(s.Arg(1)))) {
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
    if (v != "romount" && v != "rofile" && v != "full" && v != "unmount" && v != "exfat")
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
        if (mount(folder.c_str(), stash.c_str(), nullptr, MS_MOVE, nullptr) != 0)
            return true;
        // Only the top of mounts stacked there moved (the folder bound onto
        // itself, a Trash's mount top): the disk is still there beneath, and
        // putting "what was put there meanwhile" back would copy the disk onto
        // itself and through the mounts on it. Such a disk is not unplugged.
        {
            struct stat at {}, above {};
            if (stat(folder.c_str(), &at) == 0 && stat(folder.parent_path().c_str(), &above) == 0 &&
                at.st_dev != above.st_dev) {
                mount(stash.c_str(), folder.c_str(), nullptr, MS_MOVE, nullptr);
                return true;
            }
        }
        helpers.emplace_back([folder, stash, ms] {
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
        v == "ziphunt" || v == "paths" || v == "kill") {
        const bool far = (v == "move" || v == "copy" || v == "moveinto") && s.Arg(1) == "other";
        if (CannotWrite(far ? other : irc) || (v == "kill" && CannotWrite(other)))
            return true;
    }
    static const std::set<std::string> mine = {"stop", "cancel", "close", "kill", "backup", "movecsvto",
                                               "ziphunt", "paths", "moveinto", "setupstore", "dialog"};
    if (!mine.count(v))
        return false;
    CollectionPtr c = s.args.empty() ? nullptr : doc->FindCollectionByName(s.Arg(0));
    const std::string sec = Upper(s.Arg(0));
    auto setUp = [](const CollectionPtr& r) { return r && r->state != COLL_NOT_LOADED && !r->GetPath().empty(); };
    if (v == "stop" || v == "cancel" || v == "close" || v == "kill")
        queueCut = Next();
    if (v == "stop") {
        // "Stop processing": the running task gives up, the waiting ones are dropped.
        OnStopProcessing();
    } else if (v == "cancel") {
        // The task list's Delete on the last waiting task.
        CWriteLock q(TaskQueueLock);
        if (TaskQueue.size() >= 2)
            TaskQueue.pop_back();
    } else if (v == "close" || v == "kill") {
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
            folders[sec].insert(target.string());
        }
        QueueMove(c, ircmaker::Win(target, true));
        touched[{sec, "PATH"}] = Next();
        touched[{sec, "STATUS"}] = seq;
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

void World::CheckChurns()
{
    std::vector<ChurnRun> all;
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        all = churns;
    }
    for (const ChurnRun& c : all) {
        if (options.verbose)
            std::cerr << "  churn: " << c.saves << " saves in "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(c.to - c.from).count() << " ms\n";
        // Every record checked as the script rewrote the file: its check
        // ran, or a line says why it was not done. (A check of a record
        // the user or the script set offline, or removed or renamed since,
        // is not made; nor are those a stop, a cancel or a close dropped.)
        for (const std::string& name : c.checked) {
            bool excused = queueCut > c.seq || (deleted.count(name) && deleted[name] > c.seq);
            for (const auto& [k, w] : userKeys)
                excused = excused || (k.first == "trg:" + name && k.second == "STATUS" && w.seq > c.seq);
            if (const auto sk = scriptKeys.find({name, "STATUS"}); sk != scriptKeys.end() && sk->second.seq > c.seq)
                excused = true;
            for (const SectionMove& m : sectionMoves)
                excused = excused || (m.from == name && m.seq > c.seq);
            if (excused)
                continue;
            bool told = false;
            for (std::size_t i = c.firstLine; i < lines.size() && !told; ++i)
                told = Upper(lines[i]).find(name) != std::string::npos;
            if (!told)
                Fault("check not said: " + name + " was checked (F5) as the script rewrote the trigger file " +
                      std::to_string(c.saves) + " times, and no line of the program names it since");
        }
    }
}

void World::CheckDialogs()
{
    // A write of the program's is aimed at a file it names by its full path:
    // one named relative to the working folder (a settings folder not known
    // yet) would land wherever the program was started.
    for (const std::string& l : lines) {
        const auto at = l.find(": not stored (");
        if (at == std::string::npos)
            continue;
        std::string named = l.substr(0, at);
        while (!named.empty() && (std::isdigit(static_cast<unsigned char>(named.front())) ||
                                  static_cast<unsigned char>(named.front()) < 0x20))
            named.erase(0, 1);  // (a line's colour)
        const bool full = (named.size() >= 2 && named[1] == ':') || (!named.empty() && (named[0] == '\\' || named[0] == '/'));
        if (!full)
            FaultOnce("a write aimed at a path relative to the working folder: " + l, "");
    }
    // Each field the script or a dialog wrote holds its last writer's value:
    //  - a field the user did not change keeps the script's value;
    //  - one the user changed that nobody else wrote while the dialog was
    //    open holds the user's value;
    //  - one the user changed that the script wrote meanwhile holds either
    //    the script's value, the dialog saying the field was not written,
    //    or the user's, a line saying the script's value was written over.
    // A write the disk refused is excused by its "not stored" line; one the
    // script's own save put aside (a file of its own in the place) is the
    // script's to lose.
    std::vector<std::pair<PlaceId, std::vector<PlaceEvent>>> all;
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        all.assign(placeEvents.begin(), placeEvents.end());
    }
    auto saidLine = [&](const std::function<bool(const std::string&)>& match) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return match(Upper(l)); });
    };
    for (auto& entry : all) {
        const PlaceId& id = entry.first;  // (no binding: lambdas below name it)
        std::vector<PlaceEvent>& events = entry.second;
        std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
        std::string want;
        std::optional<std::pair<PlaceEvent, PlaceEvent>> conflict;  // (the script's write, the user's)
        Clock::time_point lastAt{};
        long lastSeq = 0;
        for (const PlaceEvent& e : events) {
            lastAt = e.at;
            lastSeq = e.seq;
            conflict.reset();
            want = e.value;
            if (e.byScript)
                continue;
            for (const PlaceEvent& w : events)
                if (w.byScript && w.seq > e.openSeq && w.seq < e.seq)
                    conflict = std::make_pair(w, e);
        }
        const std::string file = fs::path(id.native).filename().string();
        const std::string now = Ini::Parse(ReadAll(id.native)).Get(id.section, id.key);
        const std::string where = file + " [" + id.section + "] " + id.key;
        auto refused = [&](const std::string& value) {
            return saidLine([&](const std::string& u) {
                return (u.find("NOT STORED") != std::string::npos || u.find("DROPPED") != std::string::npos) &&
                       u.find(Upper("[" + id.section + "] " + id.key + "=" + value)) != std::string::npos;
            });
        };
        // A backup done since marks the record backed up, and such a record
        // gets no new lists by itself (its AutoGetCSV written 0).
        const bool backupSince =
            id.key == "AUTOGETCSV" && now == "0" && backedUp.count(id.section) && backedUp[id.section] > lastSeq;
        if (conflict) {
            const PlaceEvent &byScript = conflict->first, &byUser = conflict->second;
            if (Upper(now) == Upper(byScript.value)) {
                // "F not written by D: another program changed K in [S] of FILE from A to V ... not U"
                // (or the user's write was refused by the disk, said so)
                if (!saidLine([&](const std::string& u) {
                        return u.find(Upper(" not written by " + byUser.dialog)) != std::string::npos &&
                               u.find(Upper(id.key + " in [" + id.section + "]")) != std::string::npos;
                    }) &&
                    !refused(byUser.value) && Upper(byScript.value) != Upper(byUser.value))
                    Fault("dialog's refusal not said: " + byUser.dialog + "'s " + byUser.field + " (" + where + "=" +
                          byUser.value + ") was not written for the script's " + byScript.value + ", and no line says so");
                continue;
            }
            if (Upper(now) == Upper(byUser.value)) {
                if (!saidLine([&](const std::string& u) {
                        return u.find(Upper(id.key)) != std::string::npos &&
                               u.find(Upper(byScript.value)) != std::string::npos &&
                               (u.find("OVERWR") != std::string::npos || u.find("WRITTEN OVER") != std::string::npos ||
                                u.find("REPLACED") != std::string::npos);
                    }))
                    Fault("script's field written over unsaid: " + byUser.dialog + " wrote " + where + "=" +
                          byUser.value + " over the script's " + byScript.value +
                          " (written while the dialog was open), and no line says so");
                continue;
            }
            if (refused(byUser.value) || ReplacedAfter(id.native, byScript.at) || backupSince)
                continue;
            Fault("dialog's field lost: " + where + " is " + Shown(now) + ", neither the script's " + byScript.value +
                  " nor the user's " + byUser.value);
            continue;
        }
        if (Upper(now) == Upper(want) || refused(want) || ReplacedAfter(id.native, lastAt))
            continue;
        if (backupSince)
            continue;
        Fault("dialog's field lost: " + where + "=" + want + " (its last writer's) is " + Shown(now));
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

bool World::CloseForRestart(const std::string& when)
{
    ProcessingEnabled = false;
    static World* self = nullptr;
    self = this;
    if (!StopTaskQueueThread(std::chrono::seconds(8), [] { self->ServeOnce(); })) {
        Fault("hang: the task thread did not end " + when);
        return false;
    }
    RemoveEndedMoveNotes();  // as the program's close does, every thread ended
    plat::StopProfileWriter();
    ServeOnce();
    script->Quiet(std::chrono::seconds(20));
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
        folders[sec].insert(target.string());
        // (The record may name the target once the move, or its settle
        // at the start again, got that far: a user's folder given before is
        // changed as a move changes it.)
        moveTargets[sec].push_back({target.string(), seq + 1});
        touched[{sec, "PATH"}] = Next();
        touched[{sec, "STATUS"}] = seq;
    }
    // The close: the running task told to stop, the task thread ended while
    // the window thread serves, the kept changes made, the document freed.
    if (!CloseForRestart("at a close mid-run (" + s.Text() + ")"))
        return;  // nothing more can be run safely
    const std::string mircStart = mircPathStart;
    const Ini ownAtStart = ownStart;
    if (kill) {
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

void World::OpenAgain(const std::string& mircStart, const Ini& ownAtStart, bool afterKill)
{
    if (afterKill) {
        plat::InvalidateAllFolders();
        plat::ProfileFlushCache();
    }
    // The start again, on the same folder (its listing judged as every
    // start's is: NoteStartLoad).
    auto keep = std::move(script);
    Open();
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

void World::CheckGrown()
{
    plat::ProfileFlushCache();
    // The dialogs' fields: as their last writers left them.
    CheckDialogs();
    CheckChurns();
    // The command file: every command written reaches the script once, whole.
    std::string all;
    for (const std::string& t : cmdTaken)
        all += t;
    all += ReadAll(settings.parent_path() / "NimbarRemoteCommands.txt");
    std::map<std::string, int> got;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.back() != '\r') {
            Fault("command cut: the command file held '" + Shown(line) + "' without its line end");
            continue;
        }
        line.pop_back();
        ++got[line];
    }
    for (const auto& [line, n] : cmdSent) {
        // (One kept for later and dropped at the close is said so.)
        const std::string arg = line.substr(line.find('\t') + 1);
        const bool dropped = got[line] < n && std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("nb_adversary") != std::string::npos && l.find(arg) != std::string::npos &&
                   (l.find("dropped") != std::string::npos || l.find("not written") != std::string::npos);
        });
        if (got[line] != n && !dropped)
            Fault("command " + std::string(got[line] < n ? "lost" : "twice") + ": '" + Shown(line) + "' reached the script " +
                  std::to_string(got[line]) + " times");
    }
}

void World::Act(const Step& s)

{
    if (options.verbose)
        std::cerr << "  step " << s.Text() << "\n";
    if (!doc)
        return;
    const auto start = Clock::now();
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
    const auto took = Clock::now() - start;
    if (s.actor == "user" && took > kWindowBound && !ServesWhileActing(s))
        Fault("hang: the window thread was held " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms by " +
              s.Text());
    Pump(std::chrono::milliseconds(s.pauseMs));
    ++sampled;
    Sample();
}

// A file read whole: two reads alike, the file not changed between them
// (a writer mid-save shows neither).
std::optional<std::string> ReadSteady(const fs::path& p)
{
    struct stat a, b;
    bool ok1 = false, ok2 = false;
    if (stat(p.c_str(), &a) != 0)
        return std::nullopt;
    const std::string one = ReadAll(p, &ok1);
    const std::string two = ReadAll(p, &ok2);
    if (!ok1 || !ok2 || one != two || stat(p.c_str(), &b) != 0 || a.st_ino != b.st_ino || a.st_size != b.st_size ||
        a.st_mtim.tv_nsec != b.st_mtim.tv_nsec || a.st_mtim.tv_sec != b.st_mtim.tv_sec)
        return std::nullopt;
    return one;
}

// After a step, from the disk: the program's own settings as they were;
// every key the script wrote as it wrote it and every change of the user,
// once on disk, still so unless the script or a later command changed it;
// the trigger file's [INFO] as the script left it; and what the records
// name there (the targets of their moves, their reports) noted for the end.
// Only while the script is between its acts (its saves take their time).
void World::Sample()
{
    if (!doc || !script->Quiet(std::chrono::milliseconds(0)))
        return;
    const std::string step = " (seen after step " + std::to_string(sampled) + ")";
    if (const auto text = ReadSteady(prog / "nimbarcheck.ini"); text && !text->empty()) {
        Ini own = Ini::Parse(*text);
        for (const auto& [section, keys] : ownStart.sections)
            for (const auto& [key, value] : keys) {
                const std::string now = own.Get(section, key), was = ownStart.Get(section, key);
                if (now != was)
                    FaultOnce("setting changed without the user: nimbarcheck.ini [" + section + "] " + key +
                              " was '" + was + "', is '" + now + "'", step);
            }
    }
    const bool idle = IsTaskQueueEmpty() && !IsTaskRunning();
    const auto trgText = ReadSteady(trigger);
    const bool trgWhole = trgText && !trgText->empty() && !IsUtf16(trigger);
    Ini trg = trgWhole ? Ini::Parse(*trgText) : Ini{};
    std::lock_guard<std::mutex> lock(factsMutex);
    auto changedAfter = [&](const std::string& sec, const std::string& key, long at, bool byScript) {
        // A later change of the key: the script's, the user's, a command's
        // (any while one may still be running), or the record renamed or
        // removed since.
        const auto t = touched.find({sec, key});
        if (t != touched.end() && (!idle || std::any_of(t->second.at.begin(), t->second.at.end(),
                                                        [&](long s) { return s > at; })))
            return true;
        if (!byScript) {
            const auto k = scriptKeys.find({sec, key});
            if (k != scriptKeys.end() && k->second.seq > at)
                return true;
        }
        for (const auto& [k, w] : userKeys)
            if (k.first.substr(k.first.find(':') + 1) == sec && k.second == key && w.seq > at)
                return true;
        for (const SectionMove& m : sectionMoves)
            if (m.seq > at && (m.from == sec || m.to == sec))
                return true;
        return false;
    };
    if (trgWhole) {
        for (const auto& [name, keys] : trg.sections) {
            const std::string path = trg.Get(name, "Path", "");
            if (!path.empty())
                for (const auto& [record, targets] : moveTargets)
                    for (const auto& [target, at] : targets)
                        if (Native(path) == fs::path(target))
                            namedTargets.insert(target);
            const std::string rep = trg.Get(name, "Rep", ""), csv = trg.Get(name, "csv", "");
            std::error_code ec;
            if (!rep.empty() && fs::is_regular_file(Native(rep), ec))
                reportsSeen.insert(Native(rep).string());
            if (!csv.empty())
                listsNamed.insert(Native(csv).string());
        }
        for (const auto& [k, w] : scriptKeys) {
            if (!trg.Has(k.first) || k.second == "CSV" || k.second == "REP" || k.second == "PATH" ||
                changedAfter(k.first, k.second, w.seq, true))
                continue;  // (a list's, a report's or a folder's key: judged at the end)
            const std::string disk = trg.Get(k.first, k.second);
            if (Upper(disk) != Upper(w.value))
                FaultOnce("script's change undone: [" + k.first + "] " + k.second + "=" + w.value + " is " +
                          Shown(disk), step);
        }
        for (const std::string& f : InfoFaults(trg))
            FaultOnce(f, step);
    }
    const auto setText = ReadSteady(settings);
    const bool setWhole = setText && !setText->empty() && !IsUtf16(settings);
    Ini set = setWhole ? Ini::Parse(*setText) : Ini{};
    if (setWhole && set.Get("Script", "Note") != settingsKeys["NOTE"].value)
        FaultOnce("script's change undone: settings [Script] Note=" + settingsKeys["NOTE"].value + " is " +
                  Shown(set.Get("Script", "Note")), step);
    Ini store;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(irc / "nimbar" / "Settings" / "NMC_Ghost", ec)) {
        const auto text = ReadSteady(e.path());
        if (!text)
            return;  // being written: another time
        Ini part = Ini::Parse(*text);
        for (auto& sec : part.sections)
            for (auto& kv : sec.second)
                store.Set(sec.first, kv.first, kv.second);
    }
    for (std::size_t i = 0; i < userKeys.size(); ++i) {
        const auto& [k, w] = userKeys[i];
        const bool inTrigger = k.first.rfind("trg:", 0) == 0, inSettings = k.first.rfind("settings:", 0) == 0;
        const std::string sec = k.first.substr(k.first.find(':') + 1);
        if ((inTrigger && !trgWhole) || (inSettings && !setWhole) || changedAfter(sec, k.second, w.seq, false))
            continue;
        bool later = false;
        for (std::size_t j = i + 1; j < userKeys.size(); ++j)
            later = later || userKeys[j].first == k;
        if (later)
            continue;
        const std::string disk =
            inTrigger ? trg.Get(sec, k.second) : inSettings ? set.Get(sec, k.second) : store.Get(sec, k.second);
        const fs::path file = inTrigger ? trigger : inSettings ? settings : fs::path();
        const auto seen = userSeen.find(i);
        if (Upper(disk) == Upper(w.value)) {
            userSeen[i] = Clock::now();
        } else if (seen != userSeen.end() &&
                   std::any_of(replaced.begin(), replaced.end(), [&](const auto& r) {
                       return r.first >= seen->second && (file.empty() || r.second == file.string());
                   })) {
            userSeen.erase(seen);  // the script's file took the place of the one that held it
        } else if (seen != userSeen.end() && disk != "<none>")
            FaultOnce(std::string("user's change undone: ") +
                      (inTrigger ? "trigger" : inSettings ? "settings" : "store") + " [" + sec + "] " + k.second +
                      "=" + w.value + " is " + Shown(disk), step);
    }
}

void World::Close()
{
    // The actors go quiet: the script's last act, the disk's writers, the queue.
    if (!script->Quiet(std::chrono::seconds(30)))
        Fault("hang: the script's acts did not end (a file lock held by the program?)");
    for (std::thread& t : helpers)
        t.join();
    helpers.clear();
    const auto bound = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < bound && (!IsTaskQueueEmpty() || IsTaskRunning()))
        Pump(std::chrono::milliseconds(50));
    if (!IsTaskQueueEmpty() || IsTaskRunning()) {
        std::string names;
        for (const std::string& n : TaskQueueNames())
            names += " [" + n + "]";
        Fault("hang: the task queue did not empty within 60 s:" + names);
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
    script->Quiet(std::chrono::seconds(10));
    for (const auto kept = Clock::now() + std::chrono::seconds(10);
         !plat::ProfileKeptSettled() && Clock::now() < kept;)
        Pump(std::chrono::milliseconds(100));
    {
        Step ask;
        ask.actor = "script";
        ask.verb = "reload";
        style = "crlf";  // (in a form the program reads: it is the script's last save)
        Script(ask);
        script->Quiet(std::chrono::seconds(10));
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
    const auto rows = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        Pump(std::chrono::milliseconds(100));
        if (rowsAmiss().empty() || Clock::now() > rows)
            break;
    }
    for (const std::string& text : rowsAmiss())
        Fault(text);
    // Changes kept for a file another program held are made once it has
    // stood still: the user closes later than that (bounded; the program's
    // clock runs fast, so this is minutes to it).
    const auto kept = Clock::now() + std::chrono::seconds(10);
    while (!plat::ProfileKeptSettled() && Clock::now() < kept)
        Pump(std::chrono::milliseconds(100));
    // The close.
    const auto closing = Clock::now();
    static World* self = nullptr;
    self = this;
    const bool ended = StopTaskQueueThread(std::chrono::seconds(8), [] { self->ServeOnce(); });
    if (!ended)
        Fault("hang: the task thread did not end at the close");
    else
        RemoveEndedMoveNotes();  // as the program's close does, every thread ended
    plat::StopProfileWriter();
    ServeOnce();
    if (Clock::now() - closing > std::chrono::seconds(10))
        Fault("hang: the close took more than 10 s");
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
    for (const auto gone = Clock::now() + std::chrono::seconds(5); !others().empty() && Clock::now() < gone;)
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

// What the checker holds the program to, knowing only what the actors did
// and what the disk holds (a line of the program excuses only what is true
// of the disk), at the end (and, in Sample, after every step):
//  - every file of a collection whole (its bytes) at one place: the folder
//    its record names now (a move's target only once the record names it),
//    a folder the files were left in by what moves none (Setup, a move of a
//    record not online, the script's or the disk's moves), its Removed
//    folder, the Trash only after its Delete files (or a hunt the user
//    started while its record was offline, of a file in its hunt folder:
//    the user agreed that it deletes what it finds), the Removed folder of a
//    record whose folder held it when Setup gave its record another folder
//    (and what that record's commands after it allow: it is that folder's); each name of the file (a
//    bind mount shows it at two) at such a place; a copy only beside it (a
//    copy left at the old place only where that folder could not be
//    written, or the file was a mount point); a copy said done holding the
//    record's files; what is no collection's (outside files, other users'
//    Trash, the script's own files) as it was;
//  - every section and key the script wrote on disk unless it removed it or
//    the user changed it since, or a later command changed it as that
//    command does; no section the script removed back; every list a record
//    names there, with its bytes; a report a record names still there; the
//    script's keys of [INFO] as it wrote them, the program's counts there
//    counts;
//  - every change of the user on disk unless the script changed that key
//    since, or a later command changed it as that command does, or a line
//    said it not stored for a cause that is true; once on disk, never undone;
//  - the program's start-up file as it was at every step (MircPath above all);
//  - (in Close) no step and no turn of the window thread held past its
//    bound, the queue empty in time, the rows (after the script's reload
//    request) the records of the trigger file, the close within its bound,
//    no thread left.
void World::Check()
{
    plat::ProfileFlushCache();
    // The invariants of the program's own start-up file.
    const std::string mircPath =
        Ini::Parse(ReadAll(prog / "nimbarcheck.ini")).Get("Paths", "MircPath", "<none>");
    if (mircPath != mircPathStart)
        Fault("setting changed without the user: MircPath was '" + mircPathStart + "', is '" + mircPath + "'");
    Ini own = Ini::Parse(ReadAll(prog / "nimbarcheck.ini"));
    for (const auto& [section, keys] : ownStart.sections)
        for (const auto& [key, value] : keys) {
            const std::string now = own.Get(section, key);
            if (Upper(key) != "MIRCPATH" && now != ownStart.Get(section, key))
                Fault("setting changed without the user: nimbarcheck.ini [" + section + "] " + key + " was '" +
                      ownStart.Get(section, key) + "', is '" + now + "'");
        }

    // Every file of the disk by identity, with its places and bytes.
    struct Seen {
        std::set<std::string> paths;
        std::string hash;
    };
    std::map<std::pair<dev_t, ino_t>, Seen> inodes;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20))
            continue;
        Seen& seen = inodes[{st.st_dev, st.st_ino}];
        if (seen.paths.empty())
            seen.hash = Hash(ReadAll(it->path()));
        seen.paths.insert(it->path().string());
    }
    auto rootsOf = [&](const std::set<std::string>& dirs) {
        std::set<std::string> roots;
        for (const std::string& d : dirs) {
            roots.insert(d);
            std::error_code e2;
            const fs::path real = fs::canonical(d, e2);
            if (!e2)
                roots.insert(real.string());
        }
        return roots;
    };
    // A file a move copied but could not remove from its old place (a
    // read-only folder) stays there, said in red and noted for a clean-up:
    // that place holds a copy the program told of, wherever the copy made
    // went since (a later move of the record carries it on). Where no other
    // place holds the file (a move taken back removed its copy, or a later
    // delete did), the old place is the file's own again.
    // The line is taken only where it is true: the folder the file was
    // left in could not be written as the line was read.
    std::set<std::string> leftBehind;
    {
        for (const auto& [index, claim] : claims) {
            const bool notBack = lines[index].find("Could not move ") != std::string::npos &&
                                 lines[index].find(" back to ") != std::string::npos;
            if ((lines[index].find(" could not be removed") == std::string::npos && !notBack) ||
                lines[index].find(": not stored (") != std::string::npos)
                continue;
            if (!claim.unwritable) {
                Fault("said not removed, but its folder could be written: " + lines[index]);
                continue;
            }
            const std::string left = claim.file;
            leftBehind.insert(left);
            // Said by the path the record names; seen where a link leads.
            std::error_code ec;
            const fs::path real = fs::canonical(left, ec);
            if (!ec)
                leftBehind.insert(real.string());
        }
    }
    // The folder each record names now, as the trigger file holds it at
    // the end; a move's target counts as a record's folder only so.
    Ini trgEnd = Ini::Parse(ReadAll(trigger));
    // A move whose record kept another folder, said so: the user gave it
    // one while its files moved ("... while its files moved to T: it keeps
    // ..."), or the script wrote one ("... is not given the folder T:
    // another program wrote Path=...").
    std::set<std::string> saidTargets;
    for (const std::string& l : lines)
        for (const auto& [head, tail] : {std::pair<std::string, std::string>{" while its files moved to ", ": it keeps "},
                                         {" is not given the folder ", ": another program wrote Path="}}) {
            const auto at = l.find(head), end = l.find(tail);
            if (at != std::string::npos && end != std::string::npos && end > at)
                saidTargets.insert(Native(l.substr(at + head.size(), end - at - head.size())).string());
        }
    auto namedNow = [&](const std::string& record, std::set<std::string>& dirs) {
        const std::string path = trgEnd.Get(record, "Path", "");
        if (!path.empty())
            dirs.insert(Native(path).string());
        for (const auto& [target, at] : moveTargets[record])
            if (saidTargets.count(target) || (path.empty() && namedTargets.count(target)) ||
                namedAtRemoval[record].count(target))
                dirs.insert(target);  // (the record gone from the file: as it named it last)
    };
    for (const UserFile& f : userFiles) {
        const std::string name = f.record + "/" + f.rel;
        std::vector<const Seen*> found;
        for (const auto& [id, seen] : inodes)
            if (seen.hash == f.hash)
                found.push_back(&seen);
        bool wasDeleted = f.huntedOffline;
        std::set<std::string> mineDirs, copiedDirs;
        for (const auto& [n, at] : f.leftIn) {
            // What the record it was left with does to its folder's files.
            wasDeleted = wasDeleted || (deleted.count(n) && deleted[n] > at);
            mineDirs.insert(folders[n].begin(), folders[n].end());
            namedNow(n, mineDirs);
            copiedDirs.insert(copies[n].begin(), copies[n].end());
        }
        for (const std::string& n : f.names) {
            wasDeleted = wasDeleted || deleted.count(n) > 0;
            mineDirs.insert(folders[n].begin(), folders[n].end());
            namedNow(n, mineDirs);
            copiedDirs.insert(copies[n].begin(), copies[n].end());
        }
        if (found.empty()) {
            if (!(wasDeleted && !trash))
                Fault("file lost: " + name + (wasDeleted ? " (its collection was deleted to the Trash)" : ""));
            continue;
        }
        const auto mine = rootsOf(mineDirs);
        const auto copied = rootsOf(copiedDirs);
        int inPlace = 0, inCopies = 0, toldLeft = 0;
        std::string where;
        for (const Seen* seen : found) {
            // Every name the file has (a bind mount shows it at more than
            // one) lies where the commands allow.
            bool allOk = true, allCopy = true, left = false;
            std::string bad;
            // A file said left behind is so under every name it has (a bind
            // mount of the folder shows it at two).
            const bool saidLeft = std::any_of(seen->paths.begin(), seen->paths.end(),
                                              [&](const std::string& p) { return leftBehind.count(p) > 0; });
            for (const std::string& p : seen->paths) {
                where += " " + p.substr(work.string().size());
                const bool inTrash = p.find("/Trash/") != std::string::npos || p.find("/.Trash") != std::string::npos;
                bool ok = false, copy = false;
                for (const std::string& r : mine)
                    if (Below(p, r) && !inTrash)
                        ok = true;  // its folder
                for (const std::string& n : f.names)
                    if (Upper(p).find("/REMOVED/" + n + "/") != std::string::npos && !inTrash)
                        ok = true;  // its Removed folder
                for (const auto& [n, at] : f.leftIn)
                    if (Upper(p).find("/REMOVED/" + n + "/") != std::string::npos && !inTrash)
                        ok = true;  // set aside by the record whose folder it was left in
                if (inTrash && wasDeleted)
                    ok = true;
                for (const std::string& r : copied)
                    if (Below(p, r))
                        copy = true;
                if (saidLeft) {
                    ok = false;
                    copy = left = true;
                }
                allOk = allOk && ok;
                allCopy = allCopy && copy;
                if (!ok && !copy)
                    bad += " " + p.substr(work.string().size());
            }
            if (allOk)
                ++inPlace;
            else if (allCopy) {
                ++inCopies;
                toldLeft += left ? 1 : 0;
            }
            else
                Fault("file in a place no command allows: " + name + " at" + bad);
        }
        if (inPlace == 0 && toldLeft > 0) {  // no copy of it elsewhere: the place it was left in is its own
            ++inPlace;
            --inCopies;
        }
        if (inPlace > 1)
            Fault("file in " + std::to_string(inPlace) + " places: " + name + " at" + where);
        if (inPlace == 0 && inCopies > 0 && !(wasDeleted && !trash))
            Fault("file only in its copy: " + name + " at" + where);
    }
    for (const auto& [path, want] : canaries) {
        bool ok = false;
        const std::string now = ReadAll(path, &ok);
        if (!ok || Hash(now) != want.first)
            Fault("changed: " + want.second + " (" + path.substr(work.string().size()) + ")");
    }

    // The trigger file against what the script wrote.
    Ini trg = Ini::Parse(ReadAll(trigger));
    std::set<std::string> alive = sectionsStart;
    for (const std::string& s : added)
        alive.insert(s);
    for (const std::string& s : removed)
        alive.erase(s);
    for (const std::string& s : alive)
        if (!trg.Has(s))
            Fault("section lost: [" + s + "] the script wrote is not in the trigger file");
    for (const std::string& s : removed)
        if (!added.count(s) && trg.Has(s))
            Fault("section back: [" + s + "] the script removed is in the trigger file again");
    // The user's changes of the trigger file, and the keys a command may
    // change, under the names their records have now: a record the script
    // renamed after the change took the change with it (when it was made
    // before), and one it removed took it away. A change made for a name
    // after the script renamed that record away stays with the name.
    auto nowNamed = [&](const std::string& sec, long at) -> std::string {
        std::string name = sec;
        for (const SectionMove& m : sectionMoves)
            if (m.seq > at && m.from == name) {
                if (m.to.empty())
                    return {};
                name = m.to;
            }
        return name;
    };
    std::map<std::pair<std::string, std::string>, KeyWrite> userNow;
    std::map<std::pair<std::string, std::string>, std::string> formerName;  // (trg:section, key) -> the name it had
    for (const auto& [k, w] : userKeys) {
        if (k.first.rfind("trg:", 0) != 0) {
            userNow[k] = w;
            continue;
        }
        const std::string name = nowNamed(k.first.substr(4), w.seq);
        if (name.empty())
            continue;  // the record is gone
        const std::pair<std::string, std::string> at{"trg:" + name, k.second};
        if (userNow.count(at) && userNow[at].seq > w.seq)
            continue;
        userNow[at] = w;
        formerName[at] = k.first.substr(4);
    }
    std::map<std::pair<std::string, std::string>, long> touchedNow;
    for (const auto& [k, times] : touched)
        for (const long at : times.at) {
            const std::string name = nowNamed(k.first, at);
            if (!name.empty())
                touchedNow[{name, k.second}] = std::max(touchedNow[{name, k.second}], at);
        }
    for (const auto& [k, w] : scriptKeys) {
        if (!alive.count(k.first) || !trg.Has(k.first))
            continue;
        const auto t = touchedNow.find(k);
        const auto u = userNow.find({"trg:" + k.first, k.second});
        if (u != userNow.end() && u->second.seq > w.seq)
            continue;  // the user changed it since: judged as the user's change
        const std::string disk = trg.Get(k.first, k.second);
        // A later command may have changed it, only as that command does.
        if (t != touchedNow.end() && t->second > w.seq && CommandMayLeave(k.first, k.second, w, disk))
            continue;
        if (Upper(disk) != Upper(w.value) && k.second == "CSV" && t != touchedNow.end() &&
            scriptLists.count(k.first)) {
            // A move of the record's list (queued before) acts on the list
            // the file names when it runs: when that is the list the script
            // named, the record names it where it went (under its new name
            // when the script renamed the record after). That list is whole
            // there, none is left at the script's place, and the list the
            // row showed stays where it was (where the script named a copy).
            const auto& [hash, before] = scriptLists[k.first];
            bool ok = false;
            const fs::path there = Native(disk), named = Native(w.value);
            const bool moved = Upper(there.filename().string()) == Upper(named.filename().string()) &&
                               !fs::exists(named, ec) && Hash(ReadAll(there, &ok)) == hash && ok;
            if (moved) {
                // The list the row showed may be the record's report now (the
                // script named it so): a move of the report takes it where
                // the record's report key names it.
                const auto rep = scriptKeys.find({k.first, "REP"});
                const bool asReport =
                    rep != scriptKeys.end() && !before.empty() && Upper(Native(rep->second.value).string()) == Upper(before) &&
                    lists.count(k.first) && Hash(ReadAll(Native(trg.Get(k.first, "Rep", "")), &ok)) == lists[k.first] && ok;
                // (Whole: as the record's list was, or as the script copied it,
                // a list Make CSV made since the run began.)
                const std::string was = before.empty() ? std::string() : Hash(ReadAll(before, &ok));
                if (!before.empty() && !asReport &&
                    (!ok || (was != hash && (!lists.count(k.first) || was != lists[k.first]))))
                    Fault("list lost: [" + k.first + "] the list the row showed is no longer whole at " +
                          before.substr(work.string().size()));
                continue;
            }
        }
        if (Upper(disk) != Upper(w.value) && k.second == "REP" && t != touchedNow.end() &&
            scriptReports.count(k.first)) {
            // A move of the record's report (queued before) acts on the
            // report the file names when it runs: the record names it where
            // it went, whole there, and nothing is left at the script's place.
            // Where the script named a place with nothing there, the report
            // is the one a check wrote there since.
            bool ok = false;
            const std::string& named = scriptReports[k.first];
            const std::string there = ReadAll(Native(disk), &ok);
            if (!disk.empty() && !fs::exists(Native(w.value), ec) && ok && fs::is_regular_file(Native(disk), ec) &&
                (named.empty() || Hash(there) == named))
                continue;
        }
        if (Upper(disk) != Upper(w.value) && k.second == "CSV" && madeCsv.count(k.first) &&
            madeCsv[k.first] < w.seq && scriptLists.count(k.first) && fs::is_regular_file(Native(disk), ec)) {
            // A Make CSV asked before the script named the list, and run
            // after, acts on the record as its file holds it then: the record
            // names the new list, and the list the script named is not lost
            // (whole on disk: where the script put it, where a queued move
            // took it, or archived in OldCSV).
            const std::string& named = scriptLists[k.first].first;
            if (std::any_of(inodes.begin(), inodes.end(), [&](const auto& i) { return i.second.hash == named; }))
                continue;
        }
        if (Upper(disk) != Upper(w.value))
            Fault("script's change lost: [" + k.first + "] " + k.second + "=" + w.value + " is " + Shown(disk));
    }
    for (const std::string& s : alive) {
        const std::string csv = trg.Get(s, "csv", "");
        if (csv.empty() || (!lists.count(s) && !scriptKeys.count({s, "CSV"})))
            continue;  // a record that never had a list
        bool ok = false;
        const std::string bytes = ReadAll(Native(csv), &ok);
        if (!ok || !fs::is_regular_file(Native(csv))) {
            // A list whose take-back was refused, said in red with the
            // place it stays at: not gone where that place holds it whole
            // and the refusal was true (the record's place could not be
            // written as the line was read).
            // (The line names the record as it was named then: the script
            // may have renamed it since.)
            std::set<std::string> names{s};
            for (bool grew = true; grew;) {
                grew = false;
                for (const SectionMove& m : sectionMoves)
                    if (!m.to.empty() && names.count(m.to) && names.insert(m.from).second)
                        grew = true;
            }
            bool said = false;
            const std::string named = Native(csv).lexically_normal().string();
            for (const auto& [index, claim] : claims) {
                const std::string& line = lines[index];
                if (claim.to.empty() || claim.to != named ||
                    std::none_of(names.begin(), names.end(), [&line](const std::string& n) {
                        return line.find("The CSV of " + n + " could not be taken back to ") != std::string::npos;
                    }))
                    continue;
                if (!claim.unwritable) {
                    Fault("said not taken back, but its folder could be written: " + lines[index]);
                    said = true;
                    continue;
                }
                bool whole = false;
                const std::string there = ReadAll(claim.file, &whole);
                if (whole && fs::is_regular_file(claim.file) && (!lists.count(s) || Hash(there) == lists[s]))
                    said = true;
            }
            if (!said)
                Fault("list gone: [" + s + "] names " + csv + ", not on disk");
        }
        else if (lists.count(s) && !madeCsv.count(s) && Hash(bytes) != lists[s])
            Fault("list replaced: [" + s + "] names " + csv + ", which no longer holds its list");
    }
    // The trigger file's [INFO] as the script last saved it.
    if (!IsUtf16(trigger)) {
        for (const std::string& f : InfoFaults(trg))
            Fault(f);
        // The program's counts in [INFO] (written as it changes a status or
        // a count, not with every write): numbers that can be counts of one
        // file, where the program wrote them.
        std::map<std::string, long> n;
        bool all = true;
        for (const char* key : {"total", "on", "off", "complete"}) {
            const std::string v = trg.Get("INFO", key);
            if (v == "<none>") {
                all = false;
                continue;
            }
            char* end = nullptr;
            n[key] = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n[key] < 0)
                Fault(std::string("[INFO] count not a count: ") + key + "=" + Shown(v));
        }
        if (all && (n["on"] + n["off"] > n["total"] || n["complete"] > n["total"]))
            Fault("[INFO] counts disagree: total=" + std::to_string(n["total"]) + " on=" + std::to_string(n["on"]) +
                  " off=" + std::to_string(n["off"]) + " complete=" + std::to_string(n["complete"]));
    }
    // Reports: one a record names, on disk while it named it, is still there
    // (unless the user deleted the offline reports).
    for (const std::string& s : alive) {
        const std::string rep = trg.Get(s, "Rep", "");
        // (A report that is a list too, as the script may name it, goes
        // where the list goes: the script's move of it, a list move.)
        if (!rep.empty() && !reportsDeleted.count(s) && reportsSeen.count(Native(rep).string()) &&
            !listsNamed.count(Native(rep).string()) && !scriptKeys.count({s, "REP"}) &&
            !fs::is_regular_file(Native(rep), ec))
            Fault("report gone: [" + s + "] names " + rep + ", which was on disk while it named it, and is no more");
    }
    // A copy said done, with no failure said on its way, holds every file
    // of the record that lay in its folder when it was asked for and lies
    // there still.
    for (const CopyAsk& ask : copyAsks) {
        const std::string to = Upper(ircmaker::Win(ask.target));
        bool done = false;
        for (std::size_t i = 0; i < lines.size() && !done; ++i) {
            if (Upper(lines[i]).find("COPYING ") == std::string::npos || Upper(lines[i]).find(to) == std::string::npos)
                continue;
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                const std::string& l = lines[j];
                if (l.find("Could not copy") != std::string::npos || l.find("Error ocoured") != std::string::npos ||
                    l.find("canceled") != std::string::npos || l.find("Can not copy") != std::string::npos)
                    break;
                if (l.find("Done copying") != std::string::npos) {
                    done = true;
                    break;
                }
            }
        }
        if (!done)
            continue;
        std::set<std::string> theirs;
        const std::string now = trg.Get(ask.record, "Path", "");
        for (const UserFile& f : userFiles)
            if (f.names.count(ask.record) && ask.hashes.count(f.hash))
                theirs.insert(f.hash);
        for (const std::string& h : theirs) {
            bool still = false, copied = false;
            for (const auto& [id, seen] : inodes)
                if (seen.hash == h)
                    for (const std::string& p : seen.paths) {
                        still = still || (!now.empty() && Below(p, Native(now)));
                        copied = copied || Below(p, ask.target);
                    }
            if (still && !copied)
                Fault("copy not whole: [" + ask.record + "] said copied to " + ask.target.substr(work.string().size()) +
                      " without a failure, but a file of its folder (" + h + ") is not there");
        }
    }
    Ini set = Ini::Parse(ReadAll(settings));
    if (set.Get("Script", "Note") != settingsKeys["NOTE"].value)
        Fault("script's change lost: settings [Script] Note=" + settingsKeys["NOTE"].value + " is " +
              Shown(set.Get("Script", "Note")));

    // The user's changes: on disk, or dropped for the script's own change of that key.
    Ini store;
    for (const auto& e : fs::recursive_directory_iterator(irc / "nimbar" / "Settings" / "NMC_Ghost", ec)) {
        Ini part = Ini::Parse(ReadAll(e.path()));
        for (auto& s : part.sections)
            for (auto& kv : s.second)
                store.Set(s.first, kv.first, kv.second);
    }
    for (const auto& [k, w] : userNow) {
        const bool inTrigger = k.first.rfind("trg:", 0) == 0;
        const bool inSettings = k.first.rfind("settings:", 0) == 0;
        const std::string sec = k.first.substr(k.first.find(':') + 1);
        if (!inSettings && (!alive.count(sec) || removed.count(sec)))
            continue;
        const auto sk = scriptKeys.find({sec, k.second});
        if (sk != scriptKeys.end() && sk->second.seq > w.seq)
            continue;  // the script changed that key after the user
        const std::string disk =
            inTrigger ? trg.Get(sec, k.second) : inSettings ? set.Get(sec, k.second) : store.Get(sec, k.second);
        if (Upper(disk) == Upper(w.value))
            continue;
        const auto t = touchedNow.find({sec, k.second});
        if (t != touchedNow.end() && (t->second > w.seq || w.sameFolder) && CommandMayLeave(sec, k.second, w, disk))
            continue;  // a later command of the user changed it, as that command does (or one under way then)
        // A change to a file in a form the program cannot write (UTF-16), or
        // for a record the script renamed before it was made, is said not
        // stored, naming its section (as the change named it) and key:
        // nothing was lost unsaid.
        const auto former = formerName.find(k);
        const std::string named = former != formerName.end() ? former->second : sec;
        // A write asked just as the script renamed the record found its
        // section gone: the record is said gone under the name it had.
        // So is one the user asked while the script had removed or renamed
        // the record away (a section of its name added later is another).
        bool goneWhenAsked = false;
        if (inTrigger)
            for (const SectionMove& m : sectionMoves)
                goneWhenAsked = goneWhenAsked || (m.from == Upper(named) && m.seq < w.seq);
        // The line excuses the loss only where what it gives as the cause is
        // true: the file was UTF-16, its folder could not be written, or the
        // script had renamed or removed the record.
        bool notStored = false;
        std::string falseLine;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            const bool saysNotMade = l.find("not stored") != std::string::npos ||
                                     (l.find(" kept change") != std::string::npos &&
                                      l.find(" dropped (") != std::string::npos);
            if (saysNotMade &&
                Upper(l).find("[" + Upper(named) + "] " + Upper(k.second) + "=") != std::string::npos) {
                if (NotStoredHolds(i, w, named != sec || goneWhenAsked))
                    notStored = true;
                else
                    falseLine = l;
            } else if ((named != sec || goneWhenAsked) &&
                       Upper(l).find("NO LONGER HOLDS [" + Upper(named) + "]") != std::string::npos) {
                notStored = true;
            }
        }
        if (notStored)
            continue;
        if (!falseLine.empty()) {
            Fault(std::string("user's change lost behind a false line: ") +
                  (inTrigger ? "trigger" : inSettings ? "settings" : "store") + " [" + sec + "] " + k.second + "=" +
                  w.value + " is " + Shown(disk) + "; the program said: " + falseLine);
            continue;
        }
        // The script wrote that key before the user's change, and the
        // program had not read it yet when the user made it: the change is
        // dropped for the script's value, and the line names that value.
        if (sk != scriptKeys.end() && Upper(disk) == Upper(sk->second.value)) {
            // ("... another program wrote K=V in [S]", or "... changed K in [S] from A to V")
            const std::string told = Upper("another program wrote " + k.second + "=" + sk->second.value + " in [" + sec + "]");
            const std::string changed = Upper("another program changed " + k.second + " in [" + sec + "] from ");
            const std::string to = Upper(" to " + sk->second.value);
            if (std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                    const std::string u = Upper(l);
                    const size_t at = u.find(changed);
                    return u.find("DROPPED") != std::string::npos &&
                           (u.find(told) != std::string::npos ||
                            (at != std::string::npos && u.find(to, at) != std::string::npos));
                }))
                continue;
        }
        bool said = false;
        for (const std::string& l : lines)
            if ((l.find("dropped") != std::string::npos || l.find("not written") != std::string::npos ||
                 l.find("nothing written") != std::string::npos) &&
                Upper(l).find(Upper(sec)) != std::string::npos)
                said = true;
        Fault(std::string(said ? "user's change dropped though the script never changed that key: "
                               : "user's change lost, nothing said: ") +
              (inTrigger ? "trigger" : inSettings ? "settings" : "store") + " [" + sec + "] " + k.second + "=" + w.value + " is " +
              Shown(disk));
    }
    FaultJudge(*this);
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
    if (doc)
        Close();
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
