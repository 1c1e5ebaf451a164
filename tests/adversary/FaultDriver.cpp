#include "tests/adversary/FaultDriver.h"
#include "tests/adversary/Helpers.h"

#include "filelists/Crc32.h"
#include "foundation/SettingsFiles.h"
#include "foundation/ShownValues.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/MoveRecords.h"
#include "model/NimbarCheckDoc.h"
#include "platform/FaultPoint.h"
#include "platform/ProfileIni.h"
#include "platform/Durable.h"
#include "platform/FileOps.h"
#include "tasks/FileOpTasks.h"
#include "tasks/HuntTask.h"
#include "tests/platform/plat_power_cut.h"
#include "tests/ui/IrcFolderMaker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <initializer_list>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

namespace adv {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// --- small helpers (the checker's own, not the program's) ---------------------------------






// A key of a section of an INI file as its bytes hold it (the first of it;
// "" when none).
std::string IniGet(const std::string& text, const std::string& section, const std::string& key)
{
    std::istringstream in(text);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inside = Upper(line) == "[" + Upper(section) + "]";
            continue;
        }
        const auto eq = line.find('=');
        if (inside && eq != std::string::npos && Upper(line.substr(0, eq)) == Upper(key)) {
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

bool IsRed(const std::string& line) { return line.find("\x03" "04") != std::string::npos; }

// Whether the file at `p` (its bytes' hash `hash`, "CRC:size") is one the
// list the record names in `trigger` names whole (name, size and CRC): a
// check sets aside only what its list does not name so.
bool ListedWhole(const std::string& trigger, const std::string& record, const std::string& p, const std::string& hash)
{
    const auto colon = hash.find(':');
    const std::string row =
        Upper(fs::path(p).filename().string()) + ":" + hash.substr(colon + 1) + ":" + Upper(hash.substr(0, colon));
    std::istringstream in(ReadAll(Native(IniGet(trigger, record, "csv"))));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cols;
        std::istringstream fields(line);
        for (std::string c; std::getline(fields, c, ',');)
            cols.push_back(c);
        if (cols.size() >= 3 && Upper(cols[0]) + ":" + cols[1] + ":" + Upper(cols[2]) == row)
            return true;
    }
    return false;
}

const char* ErrorName(int e)
{
    switch (e) {
    case EROFS: return "EROFS";
    case ENOSPC: return "ENOSPC";
    case EACCES: return "EACCES";
    case EIO: return "EIO";
    case EXDEV: return "EXDEV";
    case EBUSY: return "EBUSY";
    case ENOTCONN: return "ENOTCONN";
    default: return "E?";
    }
}

int ErrorOf(const std::string& name)
{
    for (int e : {EROFS, ENOSPC, EACCES, EIO, EXDEV, EBUSY, ENOTCONN})
        if (name == ErrorName(e))
            return e;
    return 0;
}

const int kRotation[] = {EROFS, ENOSPC, EACCES, EIO, EXDEV};

// --- the share (a network share's client in front of the disk) ------------------------------

// The calls that fail in a row while the connection is gone.
constexpr int kDropCalls = 6;

// The arm step's share words: "share" (the client's renames and looks),
// "renames" (N counts the renames alone: the Nth unlinks its target, then
// fails), "drop" (from the Nth call the connection is gone for kDropCalls
// calls), "inodes" (no call refused; each look at a file answers a new
// inode number). Answers what the plan's text adds.
std::string ShareArm(const Step& s, plat::fault::FaultPlan& plan)
{
    const auto has = [&](const char* w) { return std::find(s.args.begin(), s.args.end(), w) != s.args.end(); };
    if (!has("share"))
        return {};
    plan.share = true;
    if (has("inodes")) {
        plan.shareInodes = true;
        plan.nth = 1 << 30;
        return " on a share (each look at a file answers a new inode number)";
    }
    if (has("renames")) {
        plan.kinds = plat::fault::kRename;
        return " on a share (the rename's target unlinked first)";
    }
    if (has("drop")) {
        plan.kinds = plat::fault::kAnyKind;
        plan.times = kDropCalls;
        return " on a share (the connection gone for " + std::to_string(kDropCalls) + " calls)";
    }
    return " on a share";
}

// The sweep's share variant: "" (none), "renames", "drop" or "inodes".
std::string g_shareVariant;

int ShareError(int n)
{
    static const int renames[] = {EBUSY, EIO};
    static const int drops[] = {ENOTCONN, EIO};
    return (g_shareVariant == "renames" ? renames : drops)[(n - 1) % 2];
}

// --- what one run holds (the child) -------------------------------------------------------

struct Sent {
    std::string line;  // without its line end
    bool asked = false;  // written (not kept, not refused): the user was told it was asked
};
struct DialogWrite {
    ShownValues::Place at;
    std::string value;
    bool taken = false;
};

struct RunState {
    std::unique_ptr<plat::fault::FaultArmed> plan;
    std::string planText;
    bool armed = false, ended = false;
    int calls = 0, failed = 0, error = 0;
    bool shortWrite = false, stay = false;
    std::size_t armLine = 0;
    std::string triggerAtArm;
    // hash -> the places (native paths) it lay at when the command began,
    // when it lay outside its record's folder then.
    std::map<std::string, std::set<std::string>> strayAtArm;
    std::set<std::string> commandLinesAtArm;
    fs::path commandFile;
    std::vector<Sent> sent;
    std::vector<DialogWrite> dialogs;
};

RunState& State()
{
    static RunState s;
    return s;
}

// Every plain file below `work`, by identity: its paths and its bytes' hash.
struct Seen {
    std::set<std::string> paths;
    std::string hash;
};
std::map<std::pair<dev_t, ino_t>, Seen> Inventory(const fs::path& work)
{
    std::map<std::pair<dev_t, ino_t>, Seen> inodes;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20))
            continue;
        Seen& seen = inodes[{st.st_dev, st.st_ino}];
        if (seen.paths.empty())
            seen.hash = Hash(ReadAll(it->path()));
        seen.paths.insert(it->path().string());
    }
    return inodes;
}

fs::path CommandFile(FaultHost& host)
{
    CNimbarCheckDoc* doc = host.FaultDoc();
    return doc ? Native(doc->GetSettingsFolderPath() + "NimbarRemoteCommands.txt") : fs::path();
}

std::vector<std::string> WholeLines(const std::string& text, bool& cut)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    cut = false;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            cut = true;
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// (`bound` is stretched by the machine's load: LoadBound.)
// The disks that hold these folders made durable, each alone (syncfs): not
// sync(), which waits for every disk of the machine, a stopped FUSE
// daemon's of another run or test as well.
void SyncDisksOf(std::initializer_list<fs::path> folders)
{
    for (const fs::path& f : folders) {
        const int fd = open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            syncfs(fd);
            close(fd);
        }
    }
}

bool WaitIdle(FaultHost& host, const LoadBound& bound, const std::function<bool()>& idle = {})
{
    const auto still = [&] { return idle ? idle() : host.FaultIdle(); };
    // Posted calls of a task that just ended are served first.
    host.FaultPump(std::chrono::milliseconds(100));
    while (!bound.Passed()) {
        if (still()) {
            host.FaultPump(std::chrono::milliseconds(100));
            if (still())
                return true;
        }
        host.FaultPump(std::chrono::milliseconds(50));
    }
    return false;
}

// What a command leaves that a refusal may change: where each file of the
// collections is, what the records name (folder, list, report, status),
// the script's command file and the dialogs' fields; paths below the run's
// folder without it.
std::vector<std::string> Outcome(FaultHost& host)
{
    const std::string work = host.FaultWork().string();
    std::string workWin = ircmaker::Win(host.FaultWork());
    const auto strip = [&](std::string s) {
        for (const std::string& w : {work, workWin})
            for (std::size_t at; !w.empty() && (at = s.find(w)) != std::string::npos;)
                s.replace(at, w.size(), "<run>");
        return s;
    };
    std::vector<std::string> items;
    const auto inodes = Inventory(host.FaultWork());
    for (const FaultHost::File& f : host.FaultFiles())
        for (const auto& [id, seen] : inodes)
            if (seen.hash == f.hash)
                for (const std::string& p : seen.paths)
                    items.push_back("file " + f.record + " " + f.hash + " at " + strip(p));
    const std::string trigger = ReadAll(host.FaultTrigger());
    std::set<std::string> records;
    for (const FaultHost::File& f : host.FaultFiles())
        records.insert(f.record);
    for (const std::string& r : records)
        for (const std::string key : {"Path", "csv", "Rep", "status"}) {
            std::string value = strip(IniGet(trigger, r, key));
            if (key == "status")
                value = Upper(value).find("ON") != std::string::npos || value.empty() ? "On" : "Off";  // none: online
            items.push_back("[" + r + "] " + key + "=" + value);
        }
    bool cut = false;
    for (const std::string& l : WholeLines(ReadAll(State().commandFile), cut))
        items.push_back("command line " + strip(l));
    for (const DialogWrite& d : State().dialogs)
        items.push_back("dialog [" + d.at.section + "] " + d.at.key + "=" +
                        strip(IniGet(ReadAll(Native(d.at.file)), d.at.section, d.at.key)));
    std::sort(items.begin(), items.end());
    return items;
}

}  // namespace

bool FaultMadeRefusal(const std::string& why)
{
    const RunState& st = State();
    if (!st.plan || st.plan->Failed() == 0)
        return false;
    return why.empty() || st.shortWrite || why.find(std::strerror(st.error)) != std::string::npos;
}

void FaultStep(FaultHost& host, const Step& s)
{
    RunState& st = State();
    if (s.verb == "idle") {
        // A setting-up step waits for the work asked before it to end.
        if (const LoadBound bound(std::chrono::seconds(60)); !WaitIdle(host, bound))
            host.FaultSay("fault driver: the work before a step did not end within " + bound.Text());
        return;
    }
    if (s.verb == "arm") {
        if (!WaitIdle(host, LoadBound(std::chrono::seconds(60))))
            host.FaultSay("fault driver: the world did not come to rest before the command");
        plat::fault::FaultPlan plan;
        plan.nth = std::max(1, std::atoi(s.Arg(0).c_str()));
        plan.times = 1;
        plan.error = ErrorOf(s.Arg(1)) ? ErrorOf(s.Arg(1)) : EIO;
        plan.shortWrite = std::find(s.args.begin(), s.args.end(), "short") != s.args.end();
        st.stay = std::find(s.args.begin(), s.args.end(), "stay") != s.args.end();
        // Cut short: the disk fills at the Nth write, each write from there
        // on takes half of its bytes and one of a byte is refused (ENOSPC).
        if (plan.shortWrite) {
            plan.kinds = plat::fault::kWrite;  // writes and appends
            plan.times = 0;
        }
        // Only the writes of the profile files (the records, the settings):
        // each write of a key met with every error.
        if (std::find(s.args.begin(), s.args.end(), "profile") != s.args.end() && !plan.shortWrite)
            plan.kinds = plat::fault::kProfileTemporary | plat::fault::kProfileReplace | plat::fault::kAppend;
        plan.everyThread = true;
        const std::string share = ShareArm(s, plan);
        st.planText = std::string(plan.kinds == plat::fault::kAnyKind || plan.shortWrite || plan.share ? "" : "profile ") +
                      (plan.kinds == plat::fault::kRename ? "rename " : "call ") + std::to_string(plan.nth) +
                      " fails with " + ErrorName(plan.error) +
                      (plan.shortWrite ? " (the disk full from that write on: writes cut short)" : "") + share;
        st.error = plan.error;
        st.shortWrite = plan.shortWrite;
        st.armLine = host.FaultLines().size();
        st.triggerAtArm = ReadAll(host.FaultTrigger());
        // Where each file lay that was not in its record's folder then.
        const auto inodes = Inventory(host.FaultWork());
        for (const FaultHost::File& f : host.FaultFiles()) {
            const fs::path folder = Native(IniGet(st.triggerAtArm, f.record, "Path"));
            for (const auto& [id, seen] : inodes)
                if (seen.hash == f.hash)
                    for (const std::string& p : seen.paths)
                        if (!Below(p, folder) || st.stay)
                            st.strayAtArm[f.hash].insert(p);
        }
        bool cut = false;
        st.commandFile = CommandFile(host);
        for (const std::string& l : WholeLines(ReadAll(st.commandFile), cut))
            st.commandLinesAtArm.insert(l);
        st.plan = std::make_unique<plat::fault::FaultArmed>(plan);
        st.armed = true;
    } else if (s.verb == "end") {
        if (!st.plan)
            return;
        // The command's tasks end; a change kept for later (no room) waits
        // a few seconds more, then the room returns and it is made.
        const LoadBound ending(std::chrono::seconds(90));
        if (!WaitIdle(host, ending, [&] { return host.FaultQueueIdle(); }))
            host.FaultSay("fault driver: the command's work did not end within " + ending.Text());
        // (A few seconds of the clock's, not stretched by the load: then the room comes back.)
        WaitIdle(host, LoadBound(std::chrono::seconds(4), 1));
        st.calls = st.plan->Calls();
        st.failed = st.plan->Failed();
        st.plan->Disarm();
        st.plan.reset();
        if (const LoadBound bound(std::chrono::seconds(30)); !WaitIdle(host, bound))
            host.FaultSay("fault driver: the changes kept for later were not made within " + bound.Text() +
                          " of the room's return");
        st.ended = true;
        std::cout << "FAULTPLAN calls=" << st.calls << " failed=" << st.failed << std::endl;
    }
}

bool FaultUserVerb(FaultHost& host, const Step& s)
{
    RunState& st = State();
    CNimbarCheckDoc* doc = host.FaultDoc();
    if (!doc)
        return false;
    if (s.verb == "pathsdlg") {
        // The collection paths dialog (the defaults of every trigger), OK
        // with the CSV folder changed: the field it showed is written.
        ShownValues shown("Collection paths");
        const ShownValues::Place at{GetPathsIniPath(), "DefaultTriggers", "CSVPath"};
        shown.Show(at, "CSV path", ShownValues::ReadPlace(at));
        const std::string value = ircmaker::Win(host.FaultWork() / "irc" / "csv2", true);
        const bool taken = shown.Take(at, value);
        st.dialogs.push_back({at, value, taken});
        return true;
    }
    if (s.verb == "whereis" || s.verb == "tellscript") {
        // "Where is" on a row, or the script asked to read the trigger files
        // again: a line of the script's command file.
        std::string command = "NBTC_ReloadTriggers", network;
        if (s.verb == "whereis") {
            const CollectionPtr c = doc->FindCollectionByName(s.Arg(0));
            if (!c)
                return true;
            command = "NB_WhereIs " + c->GetName();
            network = c->GetEffectiveLeechNetwork();
        }
        const bool sent = doc->SendRemoteCommand(command, network, "");
        st.sent.push_back({command + (network.empty() ? "" : "\t" + network), sent && !plat::ProfileWriteKept()});
        return true;
    }
    // The verbs that reach the other disk (the power sweep's two-disk
    // commands; "other" names it, so that the sweep counts it a volume;
    // farpaths, which names no record, makes folders there).
    const fs::path other = host.FaultWork() / "other";
    static int made = 0;
    if (s.verb == "movecsvinto") {
        // "Move CSV..." into a folder the user chose on the other disk.
        const CollectionPtr c = doc->FindCollectionByName(s.Arg(0));
        if (!c || c->GetPath().empty())
            return true;
        const fs::path target = other / ("csv_" + std::to_string(++made));
        fs::create_directories(target);
        QueueMoveCsvInto(c, ircmaker::Win(target, true));
        return true;
    }
    if (s.verb == "farpaths") {
        // The default CSV and report folders on the other disk (as the
        // collection paths dialog sets them), so that Move ALL takes the
        // lists and reports there.
        for (const auto& [key, sub] : {std::pair{"CSVPath", "csv"}, std::pair{"ReportPath", "reports"}}) {
            fs::create_directories(other / sub);
            plat::WritePrivateProfileString("DefaultTriggers", key, ircmaker::Win(other / sub, true).c_str(),
                                            GetPathsIniPath());
        }
        return true;
    }
    if (s.verb == "zipaway") {
        // One file of the collection packed (stored) in an archive on the
        // run's disk and deleted from the collection by the user: a hunt
        // there ("huntzip") brings it back.
        const CollectionPtr c = doc->FindCollectionByName(s.Arg(0));
        if (!c || c->GetPath().empty())
            return true;
        const fs::path folder = Native(c->GetPath()), zips = host.FaultWork() / "irc" / "zips" / Upper(s.Arg(0));
        const HarnessOwn own;  // (the user's packing and its disks' sync: the harness's own work, not the program's)
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->is_symlink(ec))
                continue;
            const std::string bytes = ReadAll(it->path());
            const std::string name = it->path().filename().string();
            fs::create_directories(zips);
            int error = 0;
            zip_t* z = zip_open((zips / "pack.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
            zip_source_t* src = z ? zip_source_buffer(z, bytes.data(), bytes.size(), 0) : nullptr;
            const zip_int64_t at = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) : -1;
            if (at < 0 || zip_set_file_compression(z, zip_uint64_t(at), ZIP_CM_STORE, 0) != 0 || zip_close(z) != 0) {
                host.FaultSay("fault driver: could not pack " + it->path().string());
                return true;
            }
            fs::remove(it->path(), ec);
            SyncDisksOf({zips, folder});
            return true;
        }
        return true;
    }
    if (s.verb == "huntzip") {
        // A hunt for the collection's files in the archives zipaway made.
        const CollectionPtr c = doc->FindCollectionByName(s.Arg(0));
        if (!c || c->GetPath().empty())
            return true;
        auto hunt = std::make_unique<CHuntInfo>();
        hunt->m_pCollections = {c};
        auto rule = std::make_unique<CRegExFolders>();
        rule->folder = ircmaker::Win(host.FaultWork() / "irc" / "zips" / Upper(s.Arg(0)), true);
        rule->includeSubfolders = true;
        rule->huntInZip = true;
        hunt->m_aFolders.push_back(std::move(rule));
        QueueHunt(std::move(hunt), "Hunt " + c->GetName());
        return true;
    }
    if (s.verb == "cutmove") {
        // A move of the collection to the other disk that a kill cut short:
        // its note written, its first file copied there and gone from the
        // old place, its second copied there and still at the old place,
        // the rest not reached; the record naming the old folder.
        const CollectionPtr c = doc->FindCollectionByName(s.Arg(0));
        if (!c || c->GetPath().empty())
            return true;
        const fs::path target = other / (Upper(s.Arg(0)) + "_" + std::to_string(++made));
        fs::create_directories(target);
        const std::string to = ircmaker::Win(target, true);
        acc::WriteB(*c, "MoveFrom", c->GetPath());
        acc::WriteB(*c, "MoveTo", to);
        const fs::path old = Native(c->GetPath());
        std::vector<fs::path> files;
        std::vector<MovedFile> brought;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(old, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
                std::string rel = it->path().lexically_relative(old).string();
                files.push_back(it->path().lexically_relative(old));
                std::replace(rel.begin(), rel.end(), '/', '\\');
                brought.push_back({rel, uint64_t(it->file_size(ec))});
            }
        NoteMoveFiles(*c, c->GetPath(), to, true, brought);
        std::sort(files.begin(), files.end());
        // (The kill's leftovers made, and their disks' sync: the harness's
        // own work, whose time is not the program's.)
        const HarnessOwn own;
        for (std::size_t i = 0; i < files.size() && i < 2; ++i) {
            fs::create_directories((target / files[i]).parent_path());
            fs::copy_file(old / files[i], target / files[i], ec);
            if (i == 0 && !ec)
                fs::remove(old / files[i], ec);
        }
        SyncDisksOf({target, old});
        return true;
    }
    return false;
}

void FaultJudge(FaultHost& host)
{
    RunState& st = State();
    if (!st.armed)
        return;
    if (!st.ended)
        host.FaultSay("fault driver: the command was armed but never ended");
    const std::vector<std::string> all = host.FaultLines();
    const std::vector<std::string> lines(all.begin() + std::min(st.armLine, all.size()), all.end());
    const bool saidRed = std::any_of(lines.begin(), lines.end(), IsRed);
    // A refusal met is said, unless the command's outcome is what it is
    // without the fault (a fallback made the work, a change held back for
    // room made once there was room): the sweep compares the outcome below
    // with that of the run without a fault.
    std::cout << "FAULTRED " << (saidRed ? 1 : 0) << "\n";
    for (const std::string& item : Outcome(host))
        std::cout << "FAULTITEM " << item << "\n";
    std::cout.flush();

    // Every file whole in one place, the folder its record names now.
    const std::string trigger = ReadAll(host.FaultTrigger());
    const auto inodes = Inventory(host.FaultWork());
    const std::set<std::string> copies = host.FaultCopies();
    const std::string work = host.FaultWork().string();
    for (const FaultHost::File& f : host.FaultFiles()) {
        const fs::path folder = Native(IniGet(trigger, f.record, "Path"));
        const bool deleted = host.FaultDeleted(f.record);
        // A move whose settle could not bring every file to one place keeps
        // its note for the next start, said: both places are the record's.
        std::vector<fs::path> noted;
        std::error_code se;
        for (const auto& e : fs::directory_iterator(host.FaultWork() / "irc" / "nimbar" / "Settings" / "NMC_Ghost", se)) {
            const std::string store = ReadAll(e.path());
            const std::string from = IniGet(store, f.record, "MoveFrom"), to = IniGet(store, f.record, "MoveTo");
            if (!from.empty() && !to.empty())
                noted = {Native(from), Native(to)};
        }
        int places = 0;
        std::string where;
        for (const auto& [id, seen] : inodes) {
            if (seen.hash != f.hash)
                continue;
            bool copy = true, ok = true;
            for (const std::string& p : seen.paths) {
                where += " " + p.substr(work.size());
                bool inCopy = false;
                for (const std::string& c : copies)
                    inCopy = inCopy || Below(p, c);
                // A source the refused call kept from leaving, its copy in
                // place, named so in red: a copy the user was told of (at
                // its name, or at the hidden one it was taken aside to).
                inCopy = inCopy || std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                             return IsRed(l) &&
                                    (l.find(ircmaker::Win(p) + " could not be removed") != std::string::npos ||
                                     l.find("could not be removed and lies at " + ircmaker::Win(p)) !=
                                         std::string::npos);
                         });
                copy = copy && inCopy;
                const bool inTrash = p.find("/Trash/") != std::string::npos || p.find("/.Trash") != std::string::npos;
                // With the disk full from the Nth write on, every disk is
                // full (the fault point knows no disk): a take-back to the
                // old disk cannot copy either. A file the program named so
                // ("Could not move X back") stays, said in red.
                const bool toldNotBack =
                    st.shortWrite && std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                        return IsRed(l) && l.find("Could not move " + ircmaker::Win(p) + " back") != std::string::npos;
                    });
                const bool allowed = toldNotBack || (Below(p, folder) && !inTrash) ||
                                     std::any_of(noted.begin(), noted.end(),
                                                 [&](const fs::path& n) { return Below(p, n) && !inTrash; }) ||
                                     (Upper(p).find("/REMOVED/" + f.record + "/") != std::string::npos &&
                                      !ListedWhole(trigger, f.record, p, f.hash)) ||
                                     (inTrash && deleted) || st.strayAtArm[f.hash].count(p) ||
                                     // a stranger in another record's folder, set aside by its check
                                     (!st.strayAtArm[f.hash].empty() && Upper(p).find("/REMOVED/") != std::string::npos);
                ok = ok && (allowed || inCopy);
            }
            if (copy)
                continue;
            ++places;
            if (!ok)
                host.FaultSay("file not where its record names it: " + f.record + " " + f.hash + " at" + where +
                              " (the record names " + folder.string().substr(std::min(work.size(), folder.string().size())) +
                              ") after " + st.planText);
        }
        if (places > 1)
            host.FaultSay("file in " + std::to_string(places) + " places: " + f.record + " " + f.hash + " at" + where +
                          " after " + st.planText);
        // A file whole inside a kept archive (a hunt there that could not
        // unpack it) is not lost.
        if (places == 0 && !(deleted && !host.FaultTrashOn()) && !ArchivedHashes(host.FaultWork()).count(f.hash))
            host.FaultSay("file lost: " + f.record + " " + f.hash + " after " + st.planText);
    }

    // Said done only where the record names on disk what was done.
    for (const std::string& l : lines) {
        for (const FaultHost::File& f : host.FaultFiles()) {
            const std::string name = IniGet(trigger, f.record, "Name");
            if (!name.empty() && l.find("Done moving " + name) != std::string::npos &&
                Upper(IniGet(trigger, f.record, "Path")) == Upper(IniGet(st.triggerAtArm, f.record, "Path")))
                host.FaultSay("said done, not on disk: '" + l + "' but [" + f.record + "] Path= names the old folder after " +
                              st.planText);
        }
        for (const char* what : {"CSV for ", "Report for "}) {
            const std::size_t at = l.find(what);
            if (at == std::string::npos || l.find(" was successfully moved") == std::string::npos)
                continue;
            const std::string rest = l.substr(at + std::strlen(what));
            const std::string sec = Upper(rest.substr(0, rest.find(' ')));
            const char* key = what[0] == 'C' ? "csv" : "Rep";
            const std::string now = IniGet(trigger, sec, key);
            std::error_code ec;
            if (Upper(now) == Upper(IniGet(st.triggerAtArm, sec, key)) || !fs::is_regular_file(Native(now), ec))
                host.FaultSay("said done, not on disk: '" + l + "' but [" + sec + "] " + key + "=" + now +
                              " after " + st.planText);
        }
    }

    // The script's command file: whole lines, each one the program sent.
    const fs::path commands = st.commandFile;
    bool cut = false;
    const std::vector<std::string> there = WholeLines(ReadAll(commands), cut);
    if (cut)
        host.FaultSay("command file ends in a cut line after " + st.planText);
    for (const std::string& l : there) {
        const bool known = st.commandLinesAtArm.count(l) ||
                           std::any_of(st.sent.begin(), st.sent.end(), [&](const Sent& s) { return s.line == l; });
        if (!known)
            host.FaultSay("command file holds a line the program never sent: '" + l + "' after " + st.planText);
    }
    for (const Sent& s : st.sent)
        if (std::find(there.begin(), there.end(), s.line) == there.end() && s.asked)
            host.FaultSay("said asked, not on disk: the command file lacks '" + s.line + "' after " + st.planText);
        else if (std::find(there.begin(), there.end(), s.line) == there.end() && !saidRed)
            host.FaultSay("command line lost, nothing said: '" + s.line + "' after " + st.planText);

    // The dialogs' fields as the user left them, or their refusal said.
    for (const DialogWrite& d : st.dialogs) {
        const std::string now = IniGet(ReadAll(Native(d.at.file)), d.at.section, d.at.key);
        if (Upper(now) == Upper(d.value))
            continue;
        if (d.taken)
            host.FaultSay("said written, not on disk: [" + d.at.section + "] " + d.at.key + "=" + d.value + " is '" +
                          now + "' after " + st.planText);
        else if (!std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& l) { return IsRed(l) && Upper(l).find(Upper(d.at.key)) != std::string::npos; }))
            host.FaultSay("setting lost, nothing said: [" + d.at.section + "] " + d.at.key + "=" + d.value +
                          " is '" + now + "' after " + st.planText);
    }
}

// --- a kill at the Nth operation ------------------------------------------------------------

namespace {

struct CrashState {
    std::unique_ptr<plat::fault::FaultArmed> plan;
    std::vector<FaultHost::File> files;
    std::string trigger;
    std::string verb;  // the command's (user.VERB)
    // hash -> the places it lay at outside its record's folder (or every
    // place, for a command that moves no file)
    std::map<std::string, std::set<std::string>> stray;
    std::map<std::string, std::string> kept;  // path -> hash: what no command may change
    std::map<std::string, std::string> lists;  // record -> its list's bytes (hash), where it named one
    std::set<std::string> named;               // record:key whose file was there before
    std::set<std::string> filled;              // the same, not empty
    // A power cut in place of the kill ("fault.power CUT KEEP" first in the
    // command): the command runs to its end with the journal of its
    // durability steps kept, then the disk is put in the state a cut after
    // its first CUT steps may leave (tests/platform/plat_power_cut.h).
    bool power = false;
    std::size_t cut = 0;
    unsigned keep = 0;  // bit v: volume v keeps everything done by then, else only what was made to last
    std::vector<std::string> volumes;  // the run's folder, and the other disk where one is mounted there
    plattest::Inventory before;
    std::unique_ptr<plat::durable::JournalKept> journal;
};

CrashState& Crash()
{
    static CrashState s;
    return s;
}

// Every file below the folder, by path, with its bytes' hash.
void HashesBelow(const fs::path& folder, std::map<std::string, std::string>& out)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            out[it->path().string()] = Hash(ReadAll(it->path()));
}

bool IsTemporary(const std::string& p) { return fs::path(p).filename().string().rfind(".nmc-", 0) == 0; }

// What a cut's volume choice is called: each disk keeps only what was made
// to last (a power cut) or everything done by then; with two disks, one
// that keeps only what lasts while the other keeps all is pulled out.
std::string KeepText(unsigned keep, std::size_t volumes)
{
    if (volumes < 2)
        return keep & 1 ? "the disk keeping all done by then" : "the disk keeping what was made to last";
    switch (keep & 3) {
    case 0: return "both disks keeping what was made to last";
    case 3: return "both disks keeping all done by then";
    case 1: return "the other disk pulled (it keeps what was made to last, the run's folder all)";
    default: return "the run's disk pulled (it keeps what was made to last, the other disk all)";
    }
}

// The purpose a temporary of the program's bore, as far as the journal and
// the trees before and after the command tell it (its mark is not in the
// journal): a file the command took aside (it was there before), the copy
// of a file that was there before, or the new content of the file it was
// named at last.
plat::TemporaryPurpose PurposeOf(const plattest::PowerCut& model, const plattest::Inventory& before,
                                 const plattest::Inventory& after, std::size_t steps,
                                 const plattest::PowerCut::State& left, int node)
{
    plat::TemporaryPurpose p;
    const auto elsewhere = [&](const plattest::Inventory& tree, const std::string& content, const std::string& not_) {
        for (const auto& [path, item] : tree)
            if (item.kind == 'f' && item.content == content && path != not_ && !IsTemporary(path))
                return path;
        return std::string();
    };
    if (const std::string was = model.PathBefore(node); !was.empty()) {
        p.kind = plat::TemporaryPurpose::Aside;
        p.final = was;
        p.other = before.count(was) ? elsewhere(after, before.at(was).content, was) : std::string();
        return p;
    }
    const std::string end = model.PathAtStep(steps, node);
    if (end.empty() || IsTemporary(end) || !after.count(end))
        return p;  // unknown
    p.final = end;
    const std::string source = after.at(end).kind == 'f' ? elsewhere(before, after.at(end).content, end) : "";
    if (source.empty()) {
        p.kind = plat::TemporaryPurpose::Write;
        return p;
    }
    p.kind = plat::TemporaryPurpose::Copy;
    p.other = source;
    // The stamp of a source the cut left as it was is its own still; else
    // one that matches no file.
    const auto at = left.nodeAt.find(source);
    p.otherStamp = at != left.nodeAt.end() && model.PathBefore(at->second) == source ? plat::FileStampOf(source) : 1;
    return p;
}

// In the process that ran the command to its end: the disk put in the state
// the cut leaves (PutPowerCut). Answers the number of steps the journal holds.
int PowerCutNow()
{
    CrashState& cs = Crash();
    const std::vector<plat::durable::Entry> journal = cs.journal->Entries();
    cs.journal.reset();
    PutPowerCut(cs.volumes, cs.before, journal, cs.cut, cs.keep, false);
    return int(journal.size());
}

// The packed form's numbers and strings (little-endian lengths).
void PackNumber(std::string& out, uint64_t n)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(char((n >> (8 * i)) & 0xff));
}
void PackText(std::string& out, const std::string& text)
{
    PackNumber(out, text.size());
    out += text;
}
bool UnpackNumber(const std::string& in, std::size_t& at, uint64_t& n)
{
    if (in.size() - at < 8 || at > in.size())
        return false;
    n = 0;
    for (int i = 0; i < 8; ++i)
        n |= uint64_t(static_cast<unsigned char>(in[at + std::size_t(i)])) << (8 * i);
    at += 8;
    return true;
}
bool UnpackText(const std::string& in, std::size_t& at, std::string& text)
{
    uint64_t n = 0;
    if (!UnpackNumber(in, at, n) || in.size() - at < n)
        return false;
    text = in.substr(at, std::size_t(n));
    at += std::size_t(n);
    return true;
}

constexpr char kPowerRecordEnd[] = "power record end";

}  // namespace

void FaultCrashBefore(FaultHost& host, const std::vector<Step>& command)
{
    if (!WaitIdle(host, LoadBound(std::chrono::seconds(60))))
        host.FaultSay("fault driver: the world did not come to rest before the command");
    CrashState& cs = Crash();
    cs.files = host.FaultFiles();
    cs.trigger = ReadAll(host.FaultTrigger());
    cs.verb.clear();
    for (const Step& s : command) {
        if (s.actor == "fault" && s.verb == "power") {
            cs.power = true;
            cs.cut = std::size_t(std::max(0, std::atoi(s.Arg(0).c_str())));
            cs.keep = unsigned(std::atoi(s.Arg(1).c_str()));
        } else if (cs.verb.empty() && s.actor == "user") {
            cs.verb = s.verb;
        }
    }
    if (cs.power) {
        // The other disk is a volume of its own where it is mounted (and
        // the command reaches it: it names the other disk, or what it works
        // on lies there already; else it holds no step).
        const fs::path work = host.FaultWork(), other = work / "other";
        cs.volumes = {work.string()};
        struct stat a, b;
        std::error_code ec;
        const bool reaches = std::any_of(command.begin(), command.end(), [](const Step& s) {
            return std::find(s.args.begin(), s.args.end(), "other") != s.args.end();
        }) || (fs::is_directory(other, ec) && !fs::is_empty(other, ec));
        if (reaches && stat(work.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0 && a.st_dev != b.st_dev)
            cs.volumes.push_back(other.string());
    }
    const bool stay = cs.verb == "setup";  // gives the record another folder, moves no file
    const auto inodes = Inventory(host.FaultWork());
    // A file whose bytes lie only in an archive (the user packed it and
    // deleted it) is whole there whatever the command does.
    std::erase_if(cs.files, [&](const FaultHost::File& f) {
        return std::none_of(inodes.begin(), inodes.end(), [&](const auto& i) { return i.second.hash == f.hash; });
    });
    for (const FaultHost::File& f : cs.files) {
        const fs::path folder = Native(IniGet(cs.trigger, f.record, "Path"));
        for (const auto& [id, seen] : inodes)
            if (seen.hash == f.hash)
                for (const std::string& p : seen.paths)
                    if (!Below(p, folder) || stay)
                        cs.stray[f.hash].insert(p);
        for (const char* key : {"csv", "Rep"}) {
            const std::string named = IniGet(cs.trigger, f.record, key);
            std::error_code ec;
            if (named.empty() || !fs::is_regular_file(Native(named), ec))
                continue;
            cs.named.insert(f.record + ":" + key);
            if (key[0] == 'c')
                cs.lists[f.record] = Hash(ReadAll(Native(named)));
            if (fs::file_size(Native(named), ec) > 0)
                cs.filled.insert(f.record + ":" + key);
        }
    }
    HashesBelow(host.FaultWork() / "outside", cs.kept);
    for (const fs::path& p : {host.FaultWork() / "irc" / "mirc.ini", host.FaultWork() / "irc" / "nimbar" / "vars.ini"})
        if (fs::is_regular_file(p))
            cs.kept[p.string()] = Hash(ReadAll(p));
}

void FaultCrashArm(int nth)
{
    CrashState& cs = Crash();
    if (cs.power) {
        // No kill: the tree as the command finds it, and its steps from now on.
        cs.before = plattest::TakeInventory(cs.volumes);
        cs.journal = std::make_unique<plat::durable::JournalKept>(true);
        return;
    }
    plat::fault::FaultPlan plan;
    plan.nth = std::max(1, nth);
    plan.everyThread = true;
    plan.crash = true;
    Crash().plan = std::make_unique<plat::fault::FaultArmed>(plan);
}

void FaultCrashWait(FaultHost& host)
{
    WaitIdle(host, LoadBound(std::chrono::seconds(90)));
}

int FaultCrashCalls()
{
    if (Crash().journal)
        return PowerCutNow();
    return Crash().plan ? Crash().plan->Calls() : -1;
}

void FaultCrashJudge(FaultHost& host, int status, int calls)
{
    const CrashState& cs = Crash();
    const bool killed = WIFEXITED(status) && WEXITSTATUS(status) == plat::fault::kCrashExit;
    std::cout << "FAULTPLAN calls=" << calls << " failed=" << (killed ? 1 : 0) << "\n";
    std::cout.flush();
    if (!killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        host.FaultSay("the command's process ended otherwise than by the crash plan (wait status " +
                      std::to_string(status) + ")");
        return;
    }
    const std::string after = cs.power ? " after a power cut after step " + std::to_string(cs.cut) + " of " +
                                             std::to_string(calls) + ", " + KeepText(cs.keep, cs.volumes.size())
                              : killed ? " after a kill at operation " + std::to_string(calls)
                                       : " after the command";
    // The start again settles what the kill cut short; then the disk is read.
    if (const LoadBound bound(std::chrono::seconds(90)); !WaitIdle(host, bound))
        host.FaultSay("fault driver: the start after the kill did not come to rest within " + bound.Text());
    const std::string trigger = ReadAll(host.FaultTrigger());
    const std::string work = host.FaultWork().string();
    const auto inodes = Inventory(host.FaultWork());
    const bool deletes = cs.verb == "delete";
    const bool copies = cs.verb == "copy" || cs.verb == "backup";
    const std::set<std::string> copyFolders = host.FaultCopies();
    const fs::path irc = host.FaultWork() / "irc";
    const auto inCopy = [&](const std::string& p) {
        if (std::any_of(copyFolders.begin(), copyFolders.end(), [&](const std::string& c) { return Below(p, c); }))
            return true;
        // A copy's target the killed process chose (the world's copy folders).
        return copies && (Below(p, irc / "moved") || Below(p, irc / "backup") || Below(p, host.FaultWork() / "other"));
    };
    std::set<std::string> found;  // records with a file in use (not deleted nor set aside)
    for (const FaultHost::File& f : cs.files) {
        const fs::path folder = Native(IniGet(trigger, f.record, "Path"));
        const auto stray = cs.stray.find(f.hash);
        int places = 0, temporaries = 0;
        bool outOfUse = true;  // every place of it in a Trash or a Removed folder
        std::string where;
        for (const auto& [id, seen] : inodes) {
            if (seen.hash != f.hash)
                continue;
            bool copy = true, temporary = true, away = true;
            for (const std::string& p : seen.paths) {
                where += " " + p.substr(work.size());
                copy = copy && inCopy(p);
                temporary = temporary && IsTemporary(p);
                const bool inTrash = p.find("/Trash/") != std::string::npos || p.find("/.Trash") != std::string::npos;
                const bool strayThere = stray != cs.stray.end() && stray->second.count(p);
                const bool removed = (Upper(p).find("/REMOVED/" + f.record + "/") != std::string::npos &&
                                      !ListedWhole(trigger, f.record, p, f.hash)) ||
                                     (stray != cs.stray.end() && Upper(p).find("/REMOVED/") != std::string::npos);
                away = away && (inTrash || removed);
                const bool allowed = (Below(p, folder) && !inTrash && !IsTemporary(p)) || removed || strayThere ||
                                     (inTrash && deletes) || IsTemporary(p) || inCopy(p);
                if (!allowed)
                    host.FaultSay("file not where its record names it: " + f.record + " " + f.hash + " at " +
                                  p.substr(work.size()) + " (the record names " +
                                  folder.string().substr(std::min(work.size(), folder.string().size())) + ")" + after);
            }
            if (copy)
                continue;
            if (temporary)
                ++temporaries;
            else
                ++places;
            outOfUse = outOfUse && away;
        }
        if (places > 0 && !outOfUse)
            found.insert(f.record);
        if (places > 1)
            host.FaultSay("file in " + std::to_string(places) + " places: " + f.record + " " + f.hash + " at" + where +
                          after);
        if (places == 0 && temporaries > 0)
            host.FaultSay("file left whole only under a temporary name: " + f.record + " " + f.hash + " at" + where +
                          after);
        else if (places == 0 && !(deletes && !host.FaultTrashOn()) && !ArchivedHashes(host.FaultWork()).count(f.hash))
            host.FaultSay("file lost: " + f.record + " " + f.hash + after);
    }
    // No record names an empty place.
    std::set<std::string> records;
    for (const FaultHost::File& f : cs.files)
        records.insert(f.record);
    for (const std::string& r : records) {
        for (const char* key : {"csv", "Rep"}) {
            const std::string named = IniGet(trigger, r, key);
            std::error_code ec;
            if (cs.named.count(r + ":" + key) && !fs::is_regular_file(Native(named), ec))
                host.FaultSay("record names no file: [" + r + "] " + key + "=" + named + after);
            else if (cs.filled.count(r + ":" + key) && fs::file_size(Native(named), ec) == 0)
                host.FaultSay("record names an empty file: [" + r + "] " + key + "=" + named + after);
        }
        const std::string path = IniGet(trigger, r, "Path");
        std::error_code ec;
        if (!path.empty() && !fs::is_directory(Native(path), ec) && found.count(r))
            host.FaultSay("record names no folder: [" + r + "] Path=" + path + after);
    }
    // Every list's bytes somewhere.
    for (const auto& list : cs.lists)
        if (std::none_of(inodes.begin(), inodes.end(), [&](const auto& i) { return i.second.hash == list.second; }))
            host.FaultSay("list lost: the list [" + list.first + "] named (" + list.second + ") is nowhere" + after);
    // Nothing outside the collections changed.
    for (const auto& [p, hash] : cs.kept)
        if (!fs::is_regular_file(p) || Hash(ReadAll(p)) != hash)
            host.FaultSay("a file outside the collections changed: " + p.substr(work.size()) + after);
}

// --- the disk as a power cut leaves it ----------------------------------------------------

std::size_t PutPowerCut(const std::vector<std::string>& volumes, plattest::Inventory before,
                        const std::vector<plat::durable::Entry>& journal, std::size_t cut, unsigned keep,
                        bool purposesOnDisk, const std::vector<std::string>& leftAlone)
{
    std::size_t changed = 0;
    const auto alone = [&](const plattest::Inventory& tree) {
        plattest::Inventory out;
        for (const auto& entry : tree) {
            const std::string& path = entry.first;
            if (std::none_of(leftAlone.begin(), leftAlone.end(), [&](const std::string& a) { return Below(path, a); }))
                out[path] = entry.second;
        }
        return out;
    };
    if (std::getenv("NMC_ADVERSARY_JOURNAL")) {
        // The steps, for the one who reads a cut's fault.
        static const char* const kSteps[] = {"Made",    "Written", "FileSynced",   "Renamed",
                                             "Exchanged", "Removed", "FolderSynced", "FileSystemSynced"};
        for (std::size_t i = 0; i < journal.size(); ++i)
            std::cerr << "journal " << i + 1 << (i + 1 == cut ? " (the cut after it)" : "") << ": "
                      << kSteps[int(journal[i].step)] << (journal[i].folder ? " folder " : " ") << journal[i].path
                      << (journal[i].to.empty() ? "" : " -> " + journal[i].to) << "\n";
    }
    const plattest::Inventory after = alone(plattest::TakeInventory(volumes));
    before = alone(before);
    // A folder that came with the command and that no step of the program's
    // made (the user's, made as a dialog was answered) is the user's doing:
    // there before the command as far as the program can tell.
    std::set<std::string> made;
    for (const plat::durable::Entry& e : journal)
        if (e.step == plat::durable::Step::Made || e.step == plat::durable::Step::Renamed ||
            e.step == plat::durable::Step::Exchanged)
            for (const std::string& p : {e.path, e.to})
                if (!p.empty())
                    made.insert(p);
    const auto madeByStep = [&](std::string p) {
        for (; !p.empty() && p != "/"; p = fs::path(p).parent_path().string())
            if (made.count(p))
                return true;
        return false;
    };
    for (const auto& [path, item] : after)
        if (item.kind == 'd' && !before.count(path) && !madeByStep(path))
            before[path] = item;
    // The purposes the program gave its temporaries that are still there
    // (a process killed mid-command left them marked), read before the
    // disk is put back.
    std::map<std::string, plat::TemporaryPurpose> given;
    if (purposesOnDisk)
        for (const auto& [path, item] : after) {
            plat::TemporaryPurpose purpose;
            bool whole = false;
            if (IsTemporary(path) && item.kind != 'l' && plat::ReadTemporaryPurpose(path, purpose, whole) &&
                purpose.kind != plat::TemporaryPurpose::Unknown)
                given[path] = purpose;
        }
    const plattest::PowerCut model(volumes, before, journal, after, true);
    std::vector<bool> keepAll;
    for (std::size_t v = 0; v < volumes.size(); ++v)
        keepAll.push_back(((keep >> v) & 1) != 0);
    const plattest::PowerCut::State left = model.After(cut, keepAll);
    const auto isVolume = [&](const std::string& p) {
        return std::find(volumes.begin(), volumes.end(), p) != volumes.end();
    };
    std::error_code ec;
    for (auto it = after.rbegin(); it != after.rend(); ++it)
        if (!left.tree.count(it->first) && !isVolume(it->first)) {
            if (std::getenv("NMC_ADVERSARY_JOURNAL"))
                std::cerr << "cut: gone " << it->first << "\n";
            fs::remove_all(it->first, ec);
            ++changed;
        }
    for (const auto& [path, item] : left.tree) {
        const auto now = after.find(path);
        if (now != after.end() && now->second == item && !IsTemporary(path))
            continue;
        if (now == after.end() || !(now->second == item)) {
            if (std::getenv("NMC_ADVERSARY_JOURNAL"))
                std::cerr << "cut: " << (now == after.end() ? "back " : "as it was then ") << path << "\n";
            ++changed;
        }
        if (now != after.end())
            fs::remove_all(path, ec);
        if (item.kind == 'd') {
            fs::create_directory(path, ec);
        } else if (item.kind == 'l') {
            fs::create_symlink(item.content, path, ec);
        } else {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << item.content;
        }
    }
    for (const auto& [path, item] : left.tree) {
        if (!IsTemporary(path) || item.kind == 'l')
            continue;
        const int node = left.nodeAt.at(path);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (plat::MarkOwnTemporary(fd)) {
            const auto mark = given.find(path);
            const plat::TemporaryPurpose purpose = mark != given.end()
                                                       ? mark->second
                                                       : PurposeOf(model, before, after, journal.size(), left, node);
            if (purpose.kind != plat::TemporaryPurpose::Unknown)
                plat::SetTemporaryPurpose(fd, purpose);
            if (item.kind == 'd' || model.BytesLast(node, cut))
                plat::SetTemporaryWhole(fd);
        }
        close(fd);
    }
    return changed;
}

std::string PowerKeepText(unsigned keep, std::size_t volumes) { return KeepText(keep, volumes); }

std::string PackPowerRecord(const plattest::Inventory& before, const std::vector<plat::durable::Entry>& journal)
{
    std::string out;
    PackNumber(out, before.size());
    for (const auto& [path, item] : before) {
        out.push_back(item.kind);
        PackText(out, path);
        PackText(out, item.content);
    }
    PackNumber(out, journal.size());
    for (const plat::durable::Entry& e : journal) {
        out.push_back(char(e.step));
        out.push_back(e.folder ? 'd' : 'f');
        PackText(out, e.path);
        PackText(out, e.to);
        PackText(out, e.bytes);
    }
    out += kPowerRecordEnd;
    return out;
}

bool UnpackPowerRecord(const std::string& in, plattest::Inventory& before, std::vector<plat::durable::Entry>& journal)
{
    std::size_t at = 0;
    uint64_t n = 0;
    if (!UnpackNumber(in, at, n))
        return false;
    for (uint64_t i = 0; i < n; ++i) {
        if (at >= in.size())
            return false;
        plattest::InventoryItem item;
        item.kind = in[at++];
        std::string path;
        if (!UnpackText(in, at, path) || !UnpackText(in, at, item.content))
            return false;
        before[path] = item;
    }
    if (!UnpackNumber(in, at, n))
        return false;
    for (uint64_t i = 0; i < n; ++i) {
        if (at + 2 > in.size() || static_cast<unsigned char>(in[at]) > unsigned(plat::durable::Step::FileSystemSynced))
            return false;
        plat::durable::Entry e{plat::durable::Step(in[at]), {}, {}, {}, in[at + 1] == 'd'};
        at += 2;
        if (!UnpackText(in, at, e.path) || !UnpackText(in, at, e.to) || !UnpackText(in, at, e.bytes))
            return false;
        journal.push_back(std::move(e));
    }
    return in.compare(at, std::string::npos, kPowerRecordEnd) == 0;
}

// --- the sweep ----------------------------------------------------------------------------

namespace {

struct Command {
    const char* name;
    uint64_t seed;      // bit 3: the Trash on
    const char* before;  // steps before the command (unarmed)
    const char* steps;   // the command under the fault
    bool root = false;   // a second disk
    bool stay = false;   // the command moves no file: they may stay where they were
};

// Faults found and not mended yet: reported with their replay lines, not
// failing the sweep unless NMC_ADVERSARY_STRICT is set. A failure is known
// when every fault it shows holds one of the words.
struct Known {
    const char* command;
    bool shortWrites;
    std::vector<const char*> words;
    const char* why;
    const char* share = "";  // the share variant the fault shows in ("renames", "drop")
};
// (A move to another disk whose removal of a file from its old place is
// refused used to keep that file at both places; it is taken back now.)
// With the run's disk full from the Nth write on:
const std::vector<Known> kKnown = {};

// The same for the power sweep: a cut before the command's last step whose
// every fault holds one of the words (the cut after the last step is always
// judged). (A hunt or a set-aside to another disk used to leave a file at
// both places after a cut between its copy's name and its source's leaving;
// their note settles it now.)
const std::vector<Known> kKnownPower = {};

bool IsKnown(const std::string& command, bool shortWrites, const std::vector<std::string>& faults)
{
    for (const Known& k : kKnown) {
        if (command != k.command || shortWrites != k.shortWrites || g_shareVariant != k.share)
            continue;
        if (std::all_of(faults.begin(), faults.end(), [&](const std::string& f) {
                return std::any_of(k.words.begin(), k.words.end(),
                                   [&](const char* w) { return f.find(w) != std::string::npos; });
            }))
            return true;
    }
    return false;
}

// Seeds: 1 has the Trash off, 8 on.
const Command kCommands[] = {
    {"f5", 1, "", "user.f5 Alpha"},
    {"f5-stranger", 1, "user.stray Alpha Beta", "user.f5 Beta"},
    {"online", 1, "", "user.online Alpha 0"},
    {"priority", 1, "", "user.priority Alpha 77"},
    {"movecsv", 1, "", "user.movecsv Alpha"},
    {"movecsvto", 1, "", "user.movecsvto Alpha"},
    {"movereport", 1, "user.f5 Alpha; user.reportaway Alpha", "user.movereport Alpha"},
    {"moveall", 1, "user.f5 Beta; user.reportaway Beta", "user.moveall"},
    {"makecsv", 1, "", "user.makecsv Gamma"},
    {"move", 1, "", "user.move Alpha same"},
    {"move-other-disk", 1, "", "user.move Alpha other", true},
    {"copy", 1, "", "user.copy Alpha"},
    {"backup", 1, "", "user.backup Alpha"},
    {"delete-trash", 8, "", "user.delete Alpha"},
    {"delete", 1, "", "user.delete Alpha"},
    {"setup", 1, "", "user.setup Alpha", false, true},
    {"prefs", 1, "", "user.prefs"},
    {"paths", 1, "", "user.pathsdlg"},
    {"whereis", 1, "", "user.whereis Alpha"},
    {"tellscript", 1, "", "user.tellscript"},
    {"hunt", 1, "user.stray Alpha Beta", "user.hunt Alpha Beta"},
    {"settle", 1, "user.killmove Alpha", "user.settle Alpha"},
    // Copies then removals across two disks (the power sweep pulls either).
    {"hunt-other-disk", 1, "user.stray Alpha Beta; user.move Alpha other", "user.hunt Alpha Beta", true},
    {"f5-stranger-other-disk", 1,
     "user.move Alpha other; fault.idle; user.move Beta other; fault.idle; user.stray Alpha Beta", "user.f5 Beta",
     true},
    {"movecsvto-other-disk", 1, "", "user.movecsvinto Alpha other", true},
    {"moveall-other-disk", 1, "user.f5 Beta; user.reportaway Beta; user.farpaths", "user.moveall", true},
    {"settle-other-disk", 1, "user.cutmove Alpha other", "user.settle Alpha", true},
    {"ziphunt-other-disk", 1, "user.move Alpha other; fault.idle; user.zipaway Alpha", "user.huntzip Alpha", true},
};

struct Sweep {
    int runs = 0, lastN = 0, calls = -1;
    bool clean = false;   // a run met no fault
    std::vector<std::string> failures;
    std::vector<std::string> known;  // failures of a known fault (kKnown)
};

std::string Join(const std::vector<std::string>& v, const char* sep)
{
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i)
        s += (i ? sep : "") + v[i];
    return s;
}

// The lines of the run's output that start with `head`, without it.
std::vector<std::string> Tagged(const std::string& output, const std::string& head)
{
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(head, 0) == 0)
            out.push_back(line.substr(head.size()));
    return out;
}

bool g_profileOnly = false;  // --profile: only the profile files' writes are counted

std::string StepsOf(const Command& c, int n, int error, bool shortWrites)
{
    std::string text = c.before;
    return text + (text.empty() ? "" : "; ") + "fault.arm " + std::to_string(n) + " " + ErrorName(error) +
           (shortWrites ? " short" : "") + (c.stay ? " stay" : "") + (g_profileOnly ? " profile" : "") +
           (g_shareVariant.empty() ? "" : " share " + g_shareVariant) + "; " +
           c.steps + "; fault.end";
}

// The command's outcome without a fault (a plan whose Nth call never comes).
std::vector<std::string> CleanOutcome(const Command& c, const FaultRunner& run, std::string& failure)
{
    std::vector<Step> steps;
    std::string why;
    ParseSteps(StepsOf(c, 1000000, EIO, false), steps, why);
    const FaultRunResult r = run(steps, c.seed);
    if (r.failed) {
        failure = "the run without a fault:";
        for (const std::string& x : r.faults)
            failure += "\n      " + x;
    }
    return Tagged(r.output, "FAULTITEM ");
}

// One command's sweep of one variant (plain refusals, or writes cut short).
Sweep SweepCommand(const Command& c, bool shortWrites, const FaultSweepOptions& o, const FaultRunner& run,
                   const std::vector<std::string>& clean)
{
    Sweep sw;
    const int first = o.nth > 0 ? o.nth : 1;
    for (int n = first;; ++n) {
        if (o.nth > 0 && n > o.nth)
            break;
        if (o.maxN > 0 && n > o.maxN)
            break;
        const int error = shortWrites              ? ENOSPC
                          : !o.error.empty()         ? ErrorOf(o.error)
                          : !g_shareVariant.empty() ? ShareError(n)
                                                     : kRotation[(n - 1) % 5];
        const std::string text = StepsOf(c, n, error, shortWrites);
        std::vector<Step> steps;
        std::string why;
        if (!ParseSteps(text, steps, why)) {
            sw.failures.push_back("bad steps: " + why);
            break;
        }
        FaultRunResult r = run(steps, c.seed);
        ++sw.runs;
        {
            // A refusal met and not said: the outcome must be the one
            // without a fault.
            const std::vector<std::string> red = Tagged(r.output, "FAULTRED ");
            const int refused = [&] {
                const std::size_t at = r.output.find("FAULTPLAN calls=");
                return at == std::string::npos ? 0 : std::atoi(r.output.c_str() + r.output.find("failed=", at) + 7);
            }();
            const std::vector<std::string> now = Tagged(r.output, "FAULTITEM ");
            if (refused > 0 && !red.empty() && red.front() == "0" && now != clean) {
                std::string diff;
                for (const std::string& x : clean)
                    if (std::find(now.begin(), now.end(), x) == now.end())
                        diff += "\n        without the fault: " + x;
                for (const std::string& x : now)
                    if (std::find(clean.begin(), clean.end(), x) == clean.end())
                        diff += "\n        with it:           " + x;
                r.failed = true;
                r.faults.push_back("refusal unsaid: the call refused changed what the command left, and no red line "
                                   "said so:" + diff);
            }
        }
        sw.lastN = n;
        int failed = -1;
        const std::size_t at = r.output.find("FAULTPLAN calls=");
        if (at != std::string::npos) {
            const std::size_t f = r.output.find("failed=", at);
            failed = std::atoi(r.output.c_str() + f + 7);
            sw.calls = std::atoi(r.output.c_str() + at + 16);
        }
        if (o.verbose)
            std::cout << "  " << c.name << " N=" << n << " " << ErrorName(error) << (shortWrites ? " short" : "")
                      << ": " << (r.failed ? "FAILED" : "passed") << " (" << r.seconds << " s, refused " << failed
                      << ")" << std::endl;
        if (r.failed && IsKnown(c.name, shortWrites, r.faults) && !std::getenv("NMC_ADVERSARY_STRICT")) {
            sw.known.push_back("N=" + std::to_string(n) + " " + ErrorName(error) + (shortWrites ? " short" : "") +
                               ": " + r.faults.front() + "\n    replay: nmc-adversary --faults --command " + c.name +
                               " --nth " + std::to_string(n) + " --error " + ErrorName(error) +
                               (shortWrites ? " --short" : "") +
                               (g_shareVariant.empty() ? "" : " --share --" + g_shareVariant));
        } else if (r.failed) {
            std::string replay = std::string("nmc-adversary --faults --command ") + c.name + " --nth " +
                                 std::to_string(n) + " --error " + ErrorName(error) + (shortWrites ? " --short" : "") +
                                 (g_profileOnly ? " --profile" : "") +
                                 (g_shareVariant.empty() ? "" : " --share --" + g_shareVariant);
            std::string f = "N=" + std::to_string(n) + " " + ErrorName(error) + (shortWrites ? " short" : "") + ":";
            for (const std::string& x : r.faults)
                f += "\n      " + x;
            f += "\n    replay: " + replay + "\n      (steps: " + text + "; seed " + std::to_string(c.seed) + ")";
            sw.failures.push_back(f);
        }
        if (failed == 0) {
            sw.clean = true;
            break;
        }
        if (failed < 0 && !r.failed)
            break;  // the run never armed: nothing more to sweep
        if (n >= 400)
            break;  // a bound no command comes near
    }
    return sw;
}

// A command's sweep on a share: each rename N refused after its target is
// unlinked, then the connection dropped at each call N (times in 2-s units,
// no renameat2 flags throughout), then one run whose every look at a file
// answers a new inode number.
std::string ShareSweepText(const Command& c, const FaultSweepOptions& o, const FaultRunner& run, int& failedRuns)
{
    std::ostringstream out;
    for (const char* variant : {"renames", "drop", "inodes"}) {
        if (!o.shareVariant.empty() && o.shareVariant != variant)
            continue;
        g_shareVariant = variant;
        const auto start = Clock::now();
        std::string cleanFailure;
        const std::vector<std::string> clean = CleanOutcome(c, run, cleanFailure);
        Sweep sw = SweepCommand(c, false, o, run, clean);
        if (!cleanFailure.empty())
            sw.failures.insert(sw.failures.begin(), cleanFailure);
        failedRuns += int(sw.failures.size());
        out << "command " << c.name << " on a share (" << variant << "): " << (sw.failures.empty() ? "passed" : "FAILED")
            << "; " << sw.runs << " N"
            << (sw.clean ? " (the last met no fault: " + std::to_string(sw.calls) + " operations)"
                         : o.nth ? "" : " (bounded)")
            << "; " << int(std::chrono::duration<double>(Clock::now() - start).count()) << " s\n";
        for (const std::string& f : sw.failures)
            out << "  " << f << "\n";
        for (const std::string& k : sw.known)
            out << "  known: " << k << "\n";
    }
    g_shareVariant.clear();
    return out.str();
}

std::string SweepText(const Command& c, const FaultSweepOptions& o, const FaultRunner& run, int& failedRuns)
{
    std::ostringstream out;
    if (c.root && !o.root) {
        out << "command " << c.name << ": skipped (its second disk needs root)\n";
        return out.str();
    }
    if (o.share)
        return ShareSweepText(c, o, run, failedRuns);
    const auto start = Clock::now();
    Sweep plain, cut;
    std::string cleanFailure;
    const std::vector<std::string> clean = CleanOutcome(c, run, cleanFailure);
    if (!o.shortOnly)
        plain = SweepCommand(c, false, o, run, clean);
    if (!cleanFailure.empty())
        plain.failures.insert(plain.failures.begin(), cleanFailure);
    if (o.error.empty() || o.shortOnly)
        cut = SweepCommand(c, true, o, run, clean);
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    auto said = [&](const Sweep& s) {
        return std::to_string(s.runs) + " N" +
               (s.clean ? " (the last met no fault: " + std::to_string(s.calls) + " operations)"
                        : o.nth ? "" : " (bounded)");
    };
    failedRuns += int(plain.failures.size() + cut.failures.size());
    out << "command " << c.name << ": " << (plain.failures.empty() && cut.failures.empty() ? "passed" : "FAILED")
        << "; refusals " << said(plain) << ", writes cut short " << said(cut) << "; " << int(secs) << " s\n";
    for (const std::string& f : plain.failures)
        out << "  " << f << "\n";
    for (const std::string& f : cut.failures)
        out << "  " << f << "\n";
    const std::size_t known = plain.known.size() + cut.known.size();
    if (known > 0) {
        out << "  " << known << " run(s) met a known fault waiting for its mend (NMC_ADVERSARY_STRICT=1 fails them):\n";
        for (const std::vector<std::string>* list : {&plain.known, &cut.known})
            for (const std::string& k : *list)
                out << "    " << k.substr(0, k.find('\n')).substr(0, 300) << k.substr(k.find('\n')) << "\n";
    }
    return out.str();
}

// One command killed at its Nth file operation, N = 1, 2, ... until a run
// meets no kill (or the bound), each judged after the start again.
std::string CrashSweepText(const Command& c, const FaultSweepOptions& o, const FaultRunner& run, int& failedRuns)
{
    std::ostringstream out;
    if (c.root && !o.root) {
        out << "command " << c.name << ": skipped (its second disk needs root)\n";
        return out.str();
    }
    const auto start = Clock::now();
    Sweep sw;
    for (int n = o.nth > 0 ? o.nth : 1; (o.nth <= 0 || n == o.nth) && (o.maxN <= 0 || n <= o.maxN) && n <= 400;
         n += std::max(1, o.stride)) {
        // A settle's work is done as the program starts: the kill counts from the start.
        const bool atLoad = std::string(c.steps).rfind("user.settle", 0) == 0;
        const std::string text = std::string(c.before) + (*c.before ? "; " : "") + "fault.crash " + std::to_string(n) +
                                 (atLoad ? " load" : "") + "; " + c.steps + "; fault.end";
        std::vector<Step> steps;
        std::string why;
        if (!ParseSteps(text, steps, why)) {
            sw.failures.push_back("bad steps: " + why);
            break;
        }
        const FaultRunResult r = run(steps, c.seed);
        ++sw.runs;
        sw.lastN = n;
        const std::size_t at = r.output.find("FAULTPLAN calls=");
        const int killed = at == std::string::npos ? -1 : std::atoi(r.output.c_str() + r.output.find("failed=", at) + 7);
        if (at != std::string::npos)
            sw.calls = std::atoi(r.output.c_str() + at + 16);
        if (o.verbose)
            std::cout << "  " << c.name << " crash N=" << n << ": " << (r.failed ? "FAILED" : "passed") << " ("
                      << r.seconds << " s, " << (killed == 1 ? "killed" : killed == 0 ? "ran to its end" : "never armed")
                      << ")" << std::endl;
        if (r.failed) {
            std::string f = "N=" + std::to_string(n) + " (killed):";
            for (const std::string& x : r.faults)
                f += "\n      " + x;
            f += "\n    replay: nmc-adversary --faults --crash --command " + std::string(c.name) + " --nth " +
                 std::to_string(n) + "\n      (steps: " + text + "; seed " + std::to_string(c.seed) + ")";
            sw.failures.push_back(f);
        }
        if (killed == 0) {
            sw.clean = true;
            break;
        }
        if (killed < 0 && !r.failed)
            break;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    failedRuns += int(sw.failures.size());
    out << "command " << c.name << ": " << (sw.failures.empty() ? "passed" : "FAILED") << "; killed at " << sw.runs
        << " N"
        << (sw.clean ? " (the last ran to its end: " + std::to_string(sw.calls) + " operations)"
                     : o.nth ? "" : " (bounded)")
        << "; " << int(secs) << " s\n";
    for (const std::string& f : sw.failures)
        out << "  " << f << "\n";
    return out.str();
}

// One command's power cuts: the command run to its end with its journal
// kept, the disk put in the state of each cut k = 0, stride, ... up to its
// last step, once per volume choice (each disk keeping only what was made to
// last or all; with two disks, one of them pulled out), the program started
// again on it and judged.
std::string PowerSweepText(const Command& c, const FaultSweepOptions& o, const FaultRunner& run, int& failedRuns)
{
    std::ostringstream out;
    if (c.root && !o.root) {
        out << "command " << c.name << ": skipped (its second disk needs root)\n";
        return out.str();
    }
    const auto start = Clock::now();
    const std::size_t volumes = c.root ? 2 : 1;
    const bool atLoad = std::string(c.steps).rfind("user.settle", 0) == 0;
    Sweep sw;
    int steps = -1;
    std::set<unsigned> pulled;
    const auto once = [&](int k, unsigned keep) {
        const std::string text = std::string(c.before) + (*c.before ? "; " : "") + "fault.crash 0" +
                                 (atLoad ? " load" : "") + "; fault.power " + std::to_string(k) + " " +
                                 std::to_string(keep) + "; " + c.steps + "; fault.end";
        std::vector<Step> parsed;
        std::string why;
        if (!ParseSteps(text, parsed, why)) {
            sw.failures.push_back("bad steps: " + why);
            return false;
        }
        const FaultRunResult r = run(parsed, c.seed);
        ++sw.runs;
        const std::size_t at = r.output.find("FAULTPLAN calls=");
        if (at != std::string::npos)
            steps = std::atoi(r.output.c_str() + at + 16);
        if (volumes > 1 && (keep == 1 || keep == 2))
            pulled.insert(keep);
        if (o.verbose)
            std::cout << "  " << c.name << " power cut after step " << k << " of " << steps << ", "
                      << KeepText(keep, volumes) << ": " << (r.failed ? "FAILED" : "passed") << " (" << r.seconds
                      << " s)" << std::endl;
        const bool known =
            r.failed && at != std::string::npos && k < steps && !std::getenv("NMC_ADVERSARY_STRICT") &&
            std::any_of(kKnownPower.begin(), kKnownPower.end(), [&](const Known& w) {
                return c.name == std::string(w.command) &&
                       std::all_of(r.faults.begin(), r.faults.end(), [&](const std::string& f) {
                           return std::any_of(w.words.begin(), w.words.end(),
                                              [&](const char* x) { return f.find(x) != std::string::npos; });
                       });
            });
        if (known)
            sw.known.push_back("cut after step " + std::to_string(k) + ", " + KeepText(keep, volumes) + ": " +
                               r.faults.front().substr(0, 300) + "\n    replay: nmc-adversary --faults --power --command " +
                               c.name + " --nth " + std::to_string(k) + " --keep " + std::to_string(keep));
        else if (r.failed) {
            std::string f = "cut after step " + std::to_string(k) + " of " + std::to_string(steps) + ", " +
                            KeepText(keep, volumes) + ":";
            for (const std::string& x : r.faults)
                f += "\n      " + x;
            f += "\n    replay: nmc-adversary --faults --power --command " + std::string(c.name) + " --nth " +
                 std::to_string(k) + " --keep " + std::to_string(keep) + "\n      (steps: " + text + "; seed " +
                 std::to_string(c.seed) + ")";
            sw.failures.push_back(f);
        }
        return at != std::string::npos;
    };
    const auto cuts = [&](int k) {
        for (unsigned keep = 0; keep < (1u << volumes); ++keep)
            if (o.keep < 0 || unsigned(o.keep) == keep)
                once(k, keep);
    };
    if (o.nth >= 0 && o.nthGiven) {
        cuts(o.nth);
    } else {
        // The first run tells how many steps the journal holds.
        const bool ran = once(0, o.keep < 0 ? 0 : unsigned(o.keep));
        if (ran)
            for (unsigned keep = 1; keep < (1u << volumes); ++keep)
                if (o.keep < 0)
                    once(0, keep);
        const int last = o.maxN > 0 ? std::min(steps, o.maxN) : steps;
        const int stride = std::max(1, o.stride);
        for (int k = stride; ran && k < last; k += stride)
            cuts(k);
        if (ran && last > 0)
            cuts(last);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    failedRuns += int(sw.failures.size());
    out << "command " << c.name << ": " << (sw.failures.empty() ? "passed" : "FAILED") << "; " << sw.runs
        << " power cuts of " << steps << " steps" << (volumes > 1 ? " on two disks" : "")
        << (pulled.empty() ? "" : " (" + std::to_string(pulled.size()) + " pulled-disk choices each)") << "; "
        << int(secs) << " s\n";
    for (const std::string& f : sw.failures)
        out << "  " << f << "\n";
    if (!sw.known.empty()) {
        out << "  " << sw.known.size() << " cut(s) met a known fault waiting for its mend (NMC_ADVERSARY_STRICT=1 fails them):\n";
        for (const std::string& k : sw.known)
            out << "    " << k << "\n";
    }
    return out.str();
}

}  // namespace

std::vector<std::string> FaultCommandNames()
{
    std::vector<std::string> names;
    for (const Command& c : kCommands)
        names.push_back(c.name);
    return names;
}

int RunFaults(const FaultSweepOptions& o, const FaultRunner& run)
{
    g_profileOnly = o.profileOnly;
    std::vector<const Command*> todo;
    for (const Command& c : kCommands)
        if (o.command.empty() || ("," + o.command + ",").find(std::string(",") + c.name + ",") != std::string::npos)
            todo.push_back(&c);
    if (todo.empty()) {
        std::cout << "no command " << o.command << "; the commands: " << Join(FaultCommandNames(), ", ") << std::endl;
        return 1;
    }
    if (o.power)
        std::cout << "fault driver: " << todo.size() << " command(s), each run to its end, then a power cut after "
                  << (o.nthGiven ? "step " + std::to_string(o.nth) + " alone"
                      : "every " + (o.stride > 1 ? std::to_string(o.stride) + "th step" : std::string("step")) +
                            (o.maxN > 0 ? " up to " + std::to_string(o.maxN) : std::string()))
                  << " (each disk keeping what was made to last or all; a second disk pulled), judged after a "
                     "start again"
                  << std::endl;
    else if (o.crash)
        std::cout << "fault driver: " << todo.size() << " command(s), each killed at its Nth file operation ("
                  << (o.nth > 0 ? "N=" + std::to_string(o.nth) + " alone"
                      : o.maxN > 0 ? "N up to " + std::to_string(o.maxN) : std::string("N until a run ends clean"))
                  << ") and judged after a start again" << std::endl;
    else
        std::cout << "fault driver: " << todo.size() << " command(s), "
                  << (o.nth > 0 ? "N=" + std::to_string(o.nth) + " alone"
                      : o.maxN > 0 ? "N up to " + std::to_string(o.maxN) + " each (a bounded sweep; scripts/stress.sh runs the full one)"
                                   : std::string("N from 1 until a run meets no fault (the full sweep)"))
                  << ", errors " << (o.error.empty() ? "EROFS/ENOSPC/EACCES/EIO/EXDEV in turn" : o.error)
                  << (o.profileOnly ? ", only the profile files' writes counted" : "")
                  << ", then writes cut short (ENOSPC)" << std::endl;
    // Commands side by side, each in a worker process of its own (the
    // runs fork from a process that has no thread).
    const int jobs = std::max(1, std::min<int>(o.jobs, int(todo.size())));
    struct Worker {
        pid_t pid;
        fs::path file;
    };
    std::vector<Worker> workers;
    const fs::path dir = fs::temp_directory_path() / ("nmcfault" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::cout.flush();
    for (int w = 0; w < jobs; ++w) {
        const fs::path file = dir / std::to_string(w);
        const pid_t pid = fork();
        if (pid == 0) {
            std::ofstream out(file, std::ios::binary);
            int failed = 0;
            for (std::size_t i = w; i < todo.size(); i += jobs) {
                const std::string text = o.power   ? PowerSweepText(*todo[i], o, run, failed)
                                         : o.crash ? CrashSweepText(*todo[i], o, run, failed)
                                                   : SweepText(*todo[i], o, run, failed);
                out << i << "\n" << text << "\x1e\n";
                out.flush();
                std::cout << text.substr(0, text.find('\n')) << std::endl;
            }
            out.close();
            _exit(failed ? 1 : 0);
        }
        workers.push_back({pid, file});
    }
    std::map<std::size_t, std::string> texts;
    bool crashed = false;
    for (const Worker& w : workers) {
        int status = 0;
        waitpid(w.pid, &status, 0);
        crashed = crashed || !WIFEXITED(status);
        std::istringstream in(ReadAll(w.file));
        for (std::string index; std::getline(in, index);) {
            std::string text, line;
            while (std::getline(in, line) && line != "\x1e")
                text += line + "\n";
            texts[std::stoul(index)] = text;
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    int failed = 0;
    std::cout << "\nfault driver summary:\n";
    for (std::size_t i = 0; i < todo.size(); ++i) {
        const auto t = texts.find(i);
        if (t == texts.end()) {
            std::cout << "command " << todo[i]->name << ": no report (its worker ended early)\n";
            ++failed;
            continue;
        }
        std::cout << t->second;
        if (t->second.find(": FAILED") != std::string::npos)
            ++failed;
    }
    std::cout.flush();
    return failed + (crashed ? 1 : 0);
}

}  // namespace adv
