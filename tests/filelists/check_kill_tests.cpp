// A check with fix killed (SIGKILL) at random moments loses no file: every
// original content is still below the collection or its set-aside folder,
// whole, and the next check puts everything in place. Once with the
// set-aside folder on the collection's volume (renames), once on another
// file system (copy, verify, delete).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filelists/Crc32.h"
#include "platform/Process.h"
#include "tests/support/FileInventory.h"
#include "tests/support/OpenGate.h"
#include "tests/support/OtherVolume.h"
#include "tests/support/OwnLeftover.h"
#include "tests/support/ScopedEnv.h"
#include "tests/ui/IrcFolderMaker.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string Win(const fs::path& native)
{
    std::string w = "Z:" + native.string();
    for (char& c : w)
        if (c == '/')
            c = '\\';
    return w;
}

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Every file below `root` (temporary and numbered names included) with its bytes.
std::map<fs::path, std::string> Contents(const fs::path& root)
{
    std::map<fs::path, std::string> out;
    if (fs::exists(root))
        for (auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file())
                out[e.path()] = ReadAll(e.path());
    return out;
}

// A made-up folder on disk: a temporary folder below `parent`, removed at the end.
struct TempDir {
    fs::path path;
    explicit TempDir(const fs::path& parent)
    {
        std::string tmpl = (parent / "nmc_kill_XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

struct Row {
    std::string sub, name;  // sub-folder as the CSV gives it ("\A\", "\" for the top)
    int content;
    fs::path Place(const fs::path& coll) const
    {
        std::string rel = sub.substr(1) + name;
        for (char& c : rel)
            if (c == '\\')
                c = '/';
        return coll / rel;
    }
};

// The collection: listed contents in place, misplaced, renamed, both, listed
// twice, present twice, two that hold each other's places, one missing;
// strangers (one of a listed size, one at a listed file's place).
struct Collection {
    fs::path coll, csv, setAside, cache;
    std::vector<std::string> contents;  // by number
    std::vector<Row> rows;
    std::vector<int> strangers;         // contents in no row

    Collection(const fs::path& base, const fs::path& setAsideBase, uint32_t seed)
        : coll(base / "Coll"), csv(base / "Coll.csv"), setAside(setAsideBase / "Removed" / "Kill"),
          cache(base / "Cache" / "Kill.cac")
    {
        std::mt19937 gen(seed);
        std::uniform_int_distribution<int> size(150 << 10, 500 << 10);
        auto make = [&](size_t bytes) {
            std::string s(bytes, '\0');
            for (char& c : s)
                c = static_cast<char>(gen());
            return s;
        };
        for (int i = 0; i < 24; ++i)
            contents.push_back(make(size(gen)));
        // Content 20 is a stranger of content 0's size.
        contents[20] = make(contents[0].size());

        const char* subs[] = {"\\A\\", "\\B\\", "\\"};
        for (int i = 0; i < 17; ++i)
            rows.push_back({subs[i % 3], "pic_" + std::to_string(i) + ".jpg", i});
        rows.push_back({"\\B\\", "again_12.jpg", 12});  // content 12 listed twice
        strangers = {20, 21, 22, 23};

        fs::create_directories(coll);
        fs::create_directories(cache.parent_path());
        std::ofstream out(csv, std::ios::binary);
        for (const Row& r : rows)
            out << r.name << "," << contents[r.content].size() << ","
                << FormatCrc32(Crc32(contents[r.content].data(), contents[r.content].size())) << "," << r.sub
                << ",\r\n";
        out.close();

        auto at = [&](int row) { return rows[row].Place(coll); };
        for (int i = 0; i <= 5; ++i)
            WriteAll(at(i), contents[i]);                                        // in place
        for (int i = 6; i <= 8; ++i)
            WriteAll(coll / "C" / rows[i].name, contents[i]);                    // misplaced
        WriteAll(at(9).parent_path() / "renamed_9.jpg", contents[9]);            // renamed
        WriteAll(at(10).parent_path() / "renamed_10.jpg", contents[10]);
        WriteAll(coll / "C" / "moved_and_renamed_11.jpg", contents[11]);        // both
        WriteAll(at(12), contents[12]);                                          // listed twice
        WriteAll(at(13), contents[13]);                                          // present twice
        WriteAll(coll / "C" / "copy_of_13.jpg", contents[13]);
        WriteAll(at(14), contents[15]);                                          // places swapped
        WriteAll(at(15), contents[14]);
        // Row 16 is missing.
        WriteAll(coll / "C" / "stranger_20.jpg", contents[20]);
        WriteAll(coll / "stranger_21.jpg", contents[21]);
        WriteAll(coll / "A" / "stranger_22.jpg", contents[22]);
        WriteAll(at(6), contents[23]);                                           // holds row 6's place
    }

    // The contents that lay in the folder before any check.
    std::set<int> Originals() const
    {
        std::set<int> s;
        for (int i = 0; i < 24; ++i)
            if (i != 16 && i != 17 && i != 18 && i != 19)
                s.insert(i);
        return s;
    }
};

// Starts a helper program (args[0]) with its output going to `output`: its
// process id, or -1.
pid_t SpawnHelper(std::vector<std::string> args, const fs::path& output)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Starts the helper on the collection; its output goes to `output` (or nowhere).
pid_t Spawn(const Collection& c, const fs::path& output = "/dev/null")
{
    return SpawnHelper({NMC_CHECK_FIX_HELPER, Win(c.coll), Win(c.csv), Win(c.setAside) + "\\", Win(c.cache)}, output);
}

// Runs the helper to its end: its exit code (-1 when it did not exit).
int RunToEnd(const Collection& c, const fs::path& output = "/dev/null")
{
    pid_t pid = Spawn(c, output);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Every content of `wanted` lies whole somewhere below the collection or its
// set-aside folder.
void ExpectAllPresent(const Collection& c, const std::set<int>& wanted, const std::string& when)
{
    std::multiset<std::string> found;
    for (auto& [path, bytes] : Contents(c.coll))
        found.insert(bytes);
    for (auto& [path, bytes] : Contents(c.setAside.parent_path()))
        found.insert(bytes);
    for (int i : wanted)
        EXPECT_TRUE(found.count(c.contents[i])) << "content " << i << " lost " << when;
}

// After a whole check: every row has its file, the folder holds nothing
// else, and the strangers and the surplus copy are set aside.
void ExpectInOrder(const Collection& c, const std::string& when)
{
    std::set<fs::path> listed;
    for (const Row& r : c.rows)
        if (r.content != 16) {
            listed.insert(r.Place(c.coll));
            EXPECT_EQ(ReadAll(r.Place(c.coll)), c.contents[r.content]) << r.sub << r.name << " " << when;
        }
    for (auto& [path, bytes] : Contents(c.coll))
        EXPECT_TRUE(listed.count(path)) << path << " left in the collection " << when;
    std::multiset<std::string> aside;
    for (auto& [path, bytes] : Contents(c.setAside))
        aside.insert(bytes);
    for (int i : c.strangers)
        EXPECT_TRUE(aside.count(c.contents[i])) << "stranger " << i << " not set aside " << when;
    EXPECT_TRUE(aside.count(c.contents[13])) << "the surplus copy is not set aside " << when;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void KillAtRandomMoments(const fs::path& collBase, const fs::path& setAsideBase, uint32_t seed)
{
    // One undisturbed run tells how long a run takes and when its fix pass
    // runs (no assertion on either): a third of the kills are spread over
    // the whole run, the rest over the fix pass.
    double whole = 0, fixFrom = 0, fixTo = 0;
    {
        TempDir a(collBase), b(setAsideBase);
        Collection c(a.path, b.path, seed);
        const fs::path out = a.path / "helper.out";
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(RunToEnd(c, out), 0) << ReadAll(out);
        whole = Seconds(std::chrono::steady_clock::now() - t0);
        long long from = 0, to = 0;
        const std::string text = ReadAll(out);
        const size_t at = text.find("fix_ns=");
        ASSERT_NE(at, std::string::npos) << text;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "fix_ns=%lld,%lld", &from, &to), 2) << text;
        const auto start = t0.time_since_epoch();
        fixFrom = Seconds(std::chrono::nanoseconds(from) - start);
        fixTo = Seconds(std::chrono::nanoseconds(to) - start);
        ExpectInOrder(c, "after an undisturbed check");
    }
    const int kills = 12;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    for (int k = 0; k < kills; ++k) {
        // Stratified: the i-th of n delays falls in the i-th n-th of its span.
        const bool overAll = k % 3 == 0;
        const int n = overAll ? kills / 3 : kills - kills / 3;
        const int i = overAll ? k / 3 : k - k / 3 - 1;
        const double delay = overAll ? whole * (i + within(gen)) / n
                                     : fixFrom + (fixTo - fixFrom) * (i + within(gen)) / n;
        const std::string when = "(kill " + std::to_string(k) + " after " + std::to_string(delay * 1000) + " ms)";
        TempDir a(collBase), b(setAsideBase);
        Collection c(a.path, b.path, seed + k + 1);
        pid_t pid = Spawn(c);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        ExpectAllPresent(c, c.Originals(), "after the kill " + when);
        EXPECT_EQ(RunToEnd(c), 0) << when;
        ExpectAllPresent(c, c.Originals(), "after the next check " + when);
        ExpectInOrder(c, "after the next check " + when);
    }
}

dev_t DeviceOf(const fs::path& p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace

TEST(CheckKilled, SetAsideOnTheSameVolume)
{
    const fs::path base = NMC_BINARY_DIR;
    KillAtRandomMoments(base, base, 20260101);
}

TEST(CheckKilled, SetAsideOnAnotherFileSystem)
{
    const fs::path base = NMC_BINARY_DIR, other = "/dev/shm";
    if (!fs::is_directory(other) || DeviceOf(other) == 0 || DeviceOf(other) == DeviceOf(base))
        GTEST_SKIP() << other << " is not a file system of its own beside " << base;
    KillAtRandomMoments(base, other, 20260202);
}

namespace {

// Runs the move helper to its end or its kill: its output, and whether it was killed.
struct HelperRun {
    std::string output;
    bool killed = false;
    int exitCode = -1;
};

HelperRun RunMoveHelper(const std::vector<std::string>& args, const fs::path& output)
{
    std::vector<std::string> all{NMC_MOVE_KILL_HELPER};
    all.insert(all.end(), args.begin(), args.end());
    HelperRun run;
    if (const pid_t pid = SpawnHelper(std::move(all), output); pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.output = ReadAll(output);
    return run;
}

}  // namespace

TEST(CheckKilled, MoveToAnotherFileSystemKilledWhenTheSourceIsGone)
{
    // The collection's folder is copied to the other file system, the copy
    // named, the source deleted, and then the program dies before anything
    // else. The next check must find the collection at its new place.
    const fs::path base = NMC_BINARY_DIR, other = "/dev/shm";
    if (!fs::is_directory(other) || DeviceOf(other) == 0 || DeviceOf(other) == DeviceOf(base))
        GTEST_SKIP() << other << " is not a file system of its own beside " << base;
    TempDir work(base), away(other);
    const fs::path irc = work.path / "irc";
    ircmaker::Collection birds{"Birds", "Birds", {}};
    for (int i = 0; i < 20; ++i)
        birds.files.push_back({"pic_" + std::to_string(i) + ".jpg", i % 2 ? "\\Sub\\" : "\\",
                               std::string(3000 + i * 97, static_cast<char>('a' + i)), true, ""});
    ircmaker::Make(irc, {birds});
    const fs::path target = away.path / "Birds";
    const std::string targetWin = ircmaker::Win(target, true);

    HelperRun move = RunMoveHelper({work.path.string(), irc.string(), "move", targetWin}, work.path / "move.out");
    ASSERT_TRUE(move.killed) << move.output;
    ASSERT_FALSE(fs::exists(irc / "collections" / "Birds")) << "killed once the source was gone";
    EXPECT_EQ(Contents(target).size(), 20u);
    // What a kill during an earlier copy to this place leaves: half a copy
    // beside the target, and one inside it.
    ASSERT_TRUE(testsupport::MakeOwnLeftoverFolder((away.path / ".nmc-copy-Ab3dE9").string()));
    WriteAll(away.path / ".nmc-copy-Ab3dE9" / "pic_0.jpg", "half");
    ASSERT_TRUE(testsupport::MakeOwnLeftover((target / "Sub" / ".nmc-copy-Xy12Z9").string(), "half"));

    HelperRun check = RunMoveHelper({work.path.string(), irc.string(), "check"}, work.path / "check.out");
    ASSERT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(check.output, "path=" + targetWin + " verified=20\n");
    const std::string trigger = ReadAll(irc / "nimbar" / "triggers" / "Sample.trg");
    EXPECT_NE(trigger.find(targetWin), std::string::npos) << "the trigger's Path follows the files\n" << trigger;
    EXPECT_FALSE(fs::exists(away.path / ".nmc-copy-Ab3dE9"));
    EXPECT_FALSE(fs::exists(target / "Sub" / ".nmc-copy-Xy12Z9"));
    EXPECT_EQ(Contents(target).size(), 20u);

    // A second check has nothing left to settle.
    check = RunMoveHelper({work.path.string(), irc.string(), "check"}, work.path / "check.out");
    EXPECT_EQ(check.output, "path=" + targetWin + " verified=20\n");
}

namespace {

// The value of a key in a section of an INI file (names without case, one
// pair of quotes stripped); "" when missing.
std::string IniValue(const fs::path& file, const std::string& section, const std::string& key)
{
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::istringstream in(ReadAll(file));
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inSection = lower(line) == "[" + lower(section) + "]";
            continue;
        }
        const size_t eq = line.find('=');
        if (inSection && eq != std::string::npos && lower(line.substr(0, eq)) == lower(key)) {
            std::string v = line.substr(eq + 1);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.substr(1, v.size() - 2);
            return v;
        }
    }
    return {};
}

// The private temporary folder (below $TMPDIR) of a run killed while it
// held it, with a download in it; "" when none was made.
fs::path KilledRunsPrivateFolder()
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        plat::ExclusiveFileLock owner;
        const std::string folder = plat::MakeOwnedTempFolder("nmc-", owner);
        WriteAll(fs::path(folder) / "NMC1.zip", "a download");
        if (write(fds[1], folder.data(), folder.size()) < 0)
            _exit(1);
        raise(SIGKILL);
        _exit(0);
    }
    close(fds[1]);
    char buffer[4096];
    const ssize_t got = pid > 0 ? read(fds[0], buffer, sizeof buffer) : -1;
    close(fds[0]);
    int status = 0;
    const bool killed = pid > 0 && waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
    return killed && got > 0 ? fs::path(std::string(buffer, size_t(got))) : fs::path();
}

// Every entry below `root` whose name starts as the program's temporaries do.
std::vector<fs::path> OwnTemporaries(const fs::path& root)
{
    std::vector<fs::path> found;
    std::error_code ec;
    if (fs::exists(root, ec))
        for (auto& e : fs::recursive_directory_iterator(root, ec))
            if (e.path().filename().string().rfind(".nmc-", 0) == 0)
                found.push_back(e.path());
    return found;
}

}  // namespace

TEST(CheckKilled, MoveKilledWhenItsTargetAppearsIsSettledWhenTheRecordIsLoaded)
{
    // A move to another file system is killed at the moment something of it
    // appears at the target. The next start (only the document's load, no
    // check) must leave the record true: online, at the folder that holds
    // all the collection's files, each file once, nothing lost, no half
    // copy; and it removes the temporaries of runs that were killed.
    const fs::path base = NMC_BINARY_DIR, other = "/dev/shm";
    if (!fs::is_directory(other) || DeviceOf(other) == 0 || DeviceOf(other) == DeviceOf(base))
        GTEST_SKIP() << other << " is not a file system of its own beside " << base;
    struct Case {
        const char* what;
        bool earlierHalfCopy;  // the target holds a half copy of an earlier run: the whole folder cannot go at once
        bool watchTarget;      // watched: inside the target (else its parent, for the target's own name)
        int nth;               // killed at the n-th appearance
        bool strangers = false;  // before the start, the user puts files at the target: one at the place of a
                                 // file still at the old folder, one of a name the collection does not have
    };
    const Case cases[] = {
        {"the whole copy gets its name, the source files still there", false, false, 1},
        {"file by file (the collection set offline), the first file on its way", true, true, 1},
        {"file by file, a few files moved", true, true, 8},
        {"file by file, a few files on their way, then the user's files at the target", true, true, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work(base), away(other);
        const fs::path irc = work.path / "irc";
        ircmaker::Collection birds{"Birds", "Birds", {}};
        std::vector<std::string> originals;
        for (int i = 0; i < 20; ++i) {
            std::string bytes(1 << 20, '\0');
            for (size_t k = 0; k < bytes.size(); ++k)
                bytes[k] = static_cast<char>((k * 31 + i * 7 + k / 97) & 0xff);
            originals.push_back(bytes);
            birds.files.push_back({"pic_" + std::to_string(i) + ".jpg", i % 2 ? "\\Sub\\" : "\\", bytes, true, ""});
        }
        ircmaker::Make(irc, {birds});
        const fs::path source = irc / "collections" / "Birds";
        const fs::path target = away.path / "Birds";
        const std::string sourceWin = ircmaker::Win(source, true), targetWin = ircmaker::Win(target, true);
        if (c.earlierHalfCopy) {
            fs::create_directories(target);
            ASSERT_TRUE(testsupport::MakeOwnLeftover((target / ".nmc-copy-Old123").string(), "half of an earlier copy"));
        }

        const fs::path watched = c.watchTarget ? target : away.path;
        HelperRun move = RunMoveHelper(
            {work.path.string(), irc.string(), "move-kill-at", targetWin, watched.string(), std::to_string(c.nth)},
            work.path / "move.out");
        ASSERT_TRUE(move.killed) << move.output;
        // The user's files: they stay as they are where they lie, and the
        // files that reached the target go back around them.
        std::map<fs::path, std::string> usersFiles;
        if (c.strangers) {
            for (const auto& [p, bytes] : Contents(source))
                if (!fs::exists(target / fs::relative(p, source))) {
                    usersFiles[target / fs::relative(p, source)] = "the user's own picture";
                    break;
                }
            ASSERT_EQ(usersFiles.size(), 1u) << "every file had left";
            usersFiles[target / "notes.txt"] = "the user's notes";
            for (const auto& [p, bytes] : usersFiles)
                WriteAll(p, bytes);
        }

        // What killed runs leave besides: whole-file writes' temporaries in
        // the trigger and report folders, a private temporary folder whose
        // owner is gone. The start removes them.
        const fs::path staleTrigger = irc / "nimbar" / "triggers" / ".nmc-write-Dead12";
        const fs::path staleReport = irc / "reports" / ".nmc-write-Dead34";
        const fs::path tmp = work.path / "tmp";
        ASSERT_TRUE(testsupport::MakeOwnLeftover(staleTrigger.string(), "[Birds]\r\nPath="));
        ASSERT_TRUE(testsupport::MakeOwnLeftover(staleReport.string(), "half a report"));
        const char* hadTmp = std::getenv("TMPDIR");
        const std::string savedTmp = hadTmp ? hadTmp : "";
        setenv("TMPDIR", tmp.c_str(), 1);
        fs::create_directories(tmp);
        const fs::path deadPrivate = KilledRunsPrivateFolder();
        ASSERT_FALSE(deadPrivate.empty());
        // The user's own folders named alike (an hour old): one without an
        // owner file, one with an unlocked one the program never marked.
        for (const char* name : {"nmc-photos", "nmc-Notes1"}) {
            WriteAll(tmp / name / "keep.txt", "the user's");
            if (std::string(name) == "nmc-Notes1")
                WriteAll(tmp / name / ".owner", "");
            const struct timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
            utimensat(AT_FDCWD, (tmp / name).c_str(), hourAgo, 0);
        }
        HelperRun load = RunMoveHelper({work.path.string(), irc.string(), "load"}, work.path / "load.out");
        if (hadTmp)
            setenv("TMPDIR", savedTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        ASSERT_EQ(load.exitCode, 0) << load.output;
        EXPECT_FALSE(fs::exists(staleTrigger));
        EXPECT_FALSE(fs::exists(staleReport));
        EXPECT_FALSE(fs::exists(deadPrivate));
        for (const char* name : {"nmc-photos", "nmc-Notes1"})
            EXPECT_EQ(ReadAll(tmp / name / "keep.txt"), "the user's") << name;
        const std::string path = load.output.substr(5, load.output.find(" state=") - 5);
        ASSERT_TRUE(path == sourceWin || path == targetWin) << load.output;
        EXPECT_NE(load.output.find(" state=1\n"), std::string::npos) << "online again\n" << load.output;
        const fs::path at = path == targetWin ? target : source, left = path == targetWin ? source : target;
        if (c.strangers) {
            EXPECT_EQ(path, sourceWin) << "the move is taken back\n" << load.output;
            // (Killed before a copy got its name, nothing arrived: it stays.)
            EXPECT_TRUE(load.output.find("holds a file the move did not bring") != std::string::npos ||
                        load.output.find("before a file arrived") != std::string::npos)
                << load.output;
        }
        for (const auto& [p, bytes] : usersFiles)
            EXPECT_EQ(fs::exists(p) ? ReadAll(p) : "(gone)", bytes) << p;

        // The trigger says what the record says.
        const fs::path trigger = irc / "nimbar" / "triggers" / "Sample.trg";
        EXPECT_EQ(IniValue(trigger, "Birds", "Path"), path);
        std::string status = IniValue(trigger, "Birds", "status");
        for (char& ch : status)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(status.empty() || status.find("ON") != std::string::npos) << "status=" << status;

        // Each file once, at the record's folder or left behind; no half copy.
        EXPECT_TRUE(OwnTemporaries(away.path).empty()) << OwnTemporaries(away.path).front();
        EXPECT_TRUE(OwnTemporaries(source).empty());
        std::map<std::string, int> copies;
        auto here = Contents(at), there = Contents(left);
        for (auto* place : {&here, &there}) {
            for (const auto& [p, bytes] : *place)
                EXPECT_EQ(p.filename().string().find("(1)"), std::string::npos) << p << " got another name";
            for (const auto& [p, bytes] : usersFiles)
                place->erase(p);
        }
        for (const auto* place : {&here, &there})
            for (const auto& [p, bytes] : *place)
                ++copies[bytes];
        for (size_t i = 0; i < originals.size(); ++i)
            EXPECT_EQ(copies[originals[i]], 1) << "file " << i;
        EXPECT_EQ(here.size() + there.size(), originals.size());
        EXPECT_FALSE(here.empty()) << "the record names a folder without the collection's files";
        EXPECT_TRUE(there.empty()) << "a file is whole only at a folder the record does not name: "
                                   << there.begin()->first;

        // Settled once: the next load finds nothing left to settle.
        load = RunMoveHelper({work.path.string(), irc.string(), "load"}, work.path / "load.out");
        EXPECT_EQ(load.output.rfind("path=" + path + " state=1\n", 0), 0u) << load.output;
        EXPECT_EQ(load.output.find("interrupted"), std::string::npos) << load.output;
    }
}

namespace {

// A helper started to be killed at a moment it shows.
struct KilledHelper {
    pid_t pid = -1;
    bool killed = false;  // its kill was sent (and it was waited for)
    int status = 0;       // its wait status, where it was waited for
    // Whether it died of the kill.
    bool DiedOfIt() const { return killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
};

// Starts a helper (args) and, each time `fd` has events to read, has
// `killOn` read them and send the kill when the moment is there (true once
// sent); until then, until the helper ends first or for two minutes.
KilledHelper KillWhenItShows(std::vector<std::string> args, const fs::path& output, int fd,
                             const std::function<bool(pid_t)>& killOn)
{
    KilledHelper h;
    h.pid = SpawnHelper(std::move(args), output);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (h.pid > 0 && !h.killed && std::chrono::steady_clock::now() < until) {
        if (waitpid(h.pid, &h.status, WNOHANG) == h.pid)
            break;  // it ended first
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        h.killed = killOn(h.pid);
    }
    if (h.killed)
        waitpid(h.pid, &h.status, 0);
    return h;
}

// Starts a helper (args) and kills it the moment a half copy of it
// (".nmc-copy-...") appears in `watched`: whether it died so, with its half
// copy there.
bool KillAtItsFirstHalfCopy(std::vector<std::string> args, const fs::path& watched, const fs::path& output)
{
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, watched.c_str(), IN_CREATE | IN_MODIFY) < 0)
        return false;
    const KilledHelper h = KillWhenItShows(std::move(args), output, fd, [fd](pid_t pid) {
        alignas(inotify_event) char buffer[16384];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        bool killed = false;
        for (ssize_t at = 0; at < got && !killed;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->len && std::string(e->name).rfind(".nmc-copy-", 0) == 0)
                killed = kill(pid, SIGKILL) == 0;
        }
        return killed;
    });
    close(fd);
    return h.DiedOfIt();
}

// Starts a helper (args) and kills it while it waits in a read of `file`:
// its first read made while `armed` answers true is held (a fanotify
// permission event, which needs root) until the kill has been sent, so the
// kill lands there however fast or slow either side runs. Whether it died
// so; false with `why` where the read cannot be held.
bool KillAtAHeldRead(std::vector<std::string> args, const fs::path& file, const std::function<bool()>& armed,
                     const fs::path& output, std::string& why)
{
    const int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fan < 0) {
        why = std::string("fanotify: ") + std::strerror(errno);
        return false;
    }
    if (fanotify_mark(fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) {
        why = std::string("fanotify permission events: ") + std::strerror(errno);
        close(fan);
        return false;
    }
    KilledHelper h = KillWhenItShows(std::move(args), output, fan, [fan, &armed](pid_t pid) {
        alignas(fanotify_event_metadata) char buffer[4096];
        ssize_t got = read(fan, buffer, sizeof buffer);
        bool killed = false;
        for (auto* m = reinterpret_cast<fanotify_event_metadata*>(buffer); got > 0 && FAN_EVENT_OK(m, got);
             m = FAN_EVENT_NEXT(m, got)) {
            if (m->fd < 0)
                continue;
            // The kill is sent before the read is answered: the helper never
            // reads on.
            const bool now = !killed && m->pid == pid && armed();
            if (now)
                killed = kill(pid, SIGKILL) == 0;
            const fanotify_response answer{m->fd, now ? uint32_t(FAN_DENY) : uint32_t(FAN_ALLOW)};
            if (write(fan, &answer, sizeof answer) < 0) {
                // the reader has gone
            }
            close(m->fd);
        }
        return killed;
    });
    close(fan);
    if (!h.killed && h.pid > 0 && waitpid(h.pid, &h.status, WNOHANG) == 0) {
        kill(h.pid, SIGKILL);
        waitpid(h.pid, &h.status, 0);
        why = "the helper made no read to hold";
        return false;
    }
    return h.DiedOfIt();
}

// The same for a backup into `backup`, whose first files are small: one
// whose copy was named before the kill landed leaves no half copy, and the
// backup is tried again from a folder that holds only the user's files
// (`usersFiles`), the runs' own folders in `runFolders` gone too.
bool KillBackupAtAHalfCopy(const std::vector<std::string>& args, const fs::path& backup, const fs::path& output,
                           const std::set<std::string>& usersFiles, const fs::path& runFolders = {})
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!KillAtItsFirstHalfCopy(args, backup, output))
            return false;
        for (const fs::path& p : OwnTemporaries(backup))
            if (!usersFiles.count(p.filename().string()))
                return true;
        for (const auto& e : fs::directory_iterator(backup))
            if (!usersFiles.count(e.path().filename().string()))
                fs::remove_all(e.path());
        if (!runFolders.empty())
            for (const auto& e : fs::directory_iterator(runFolders))
                fs::remove_all(e.path());
    }
    return false;
}

std::string BigBytes(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<char>((k * 131 + seed * 7 + k / 4099) & 0xff);
    return bytes;
}

}  // namespace

// A set-aside to another file system killed while it copies leaves its half
// copy in the folder for removed files; the next check removes it (and only
// it: a user's file there named alike stays), and sets the file aside.
// The kill lands while the helper reads the file into its half copy: held
// there where the read can be held (as root), else sent at the half copy's
// first sight and tried again where it came only after the copy was named
// (a slow machine), that run's outcome judged too (the file whole in one
// place).
TEST(CheckKilled, ASetAsideKilledHalfWayLeavesNoHalfCopyAfterTheNextCheck)
{
    const fs::path base = NMC_BINARY_DIR, other = "/dev/shm";
    if (!fs::is_directory(other) || DeviceOf(other) == 0 || DeviceOf(other) == DeviceOf(base))
        GTEST_SKIP() << other << " is not a file system of its own beside " << base;
    TempDir work(base), away(other);
    const fs::path coll = work.path / "coll", csv = work.path / "csv" / "Kill.csv", removed = away.path / "Kill";
    const std::string listed = "listed", big = BigBytes(size_t(64) << 20, 1);
    const auto halfCopiesIn = [&removed] {
        std::vector<fs::path> found;
        for (const fs::path& p : OwnTemporaries(removed))
            if (p.filename() != ".nmc-copy-holida")
                found.push_back(p);
        return found;
    };
    const std::vector<std::string> args = {NMC_CHECK_FIX_HELPER, Win(coll), Win(csv), Win(removed) + "\\",
                                           Win(work.path / "Kill.cac")};
    std::vector<fs::path> halfCopies;
    std::string held;  // why the read could not be held ("" while it can)
    for (int attempt = 0; halfCopies.empty(); ++attempt) {
        fs::remove_all(work.path / "coll");
        fs::remove_all(work.path / "Kill.cac");
        fs::remove_all(removed);
        WriteAll(coll / "a.jpg", listed);
        WriteAll(coll / "stranger.bin", big);
        WriteAll(csv, "a.jpg," + std::to_string(listed.size()) + "," +
                          FormatCrc32(Crc32(listed.data(), listed.size())) + ",\\,\r\n");
        WriteAll(removed / ".nmc-copy-holida", "a user's file set aside before");
        const fs::path out = work.path / "killed.out";
        // (Held once its half copy holds some of its bytes.)
        const auto halfWay = [&] {
            for (const fs::path& p : halfCopiesIn())
                if (fs::file_size(p) > 0)
                    return true;
            return false;
        };
        if (held.empty() && KillAtAHeldRead(args, coll / "stranger.bin", halfWay, out, held)) {
            halfCopies = halfCopiesIn();
            ASSERT_EQ(halfCopies.size(), 1u) << "killed in its read of the file, with its half copy there";
            break;
        }
        if (held.empty())
            FAIL() << "the helper was not killed in its read\n" << ReadAll(out);
        if (KillAtItsFirstHalfCopy(args, removed, out))
            halfCopies = halfCopiesIn();
        if (!halfCopies.empty())
            break;
        // The kill came after the copy was named, or the check ended first:
        // the file is whole in one place.
        int whole = 0;
        for (const fs::path& at : {coll / "stranger.bin", removed / "stranger.bin"})
            whole += fs::exists(at) && ReadAll(at) == big;
        ASSERT_EQ(whole, 1) << "a kill after the copy was named\n" << ReadAll(out);
        if (attempt == 4)
            GTEST_SKIP() << "the kill came after the copy was named in every run (" << held << ")";
    }
    EXPECT_EQ(ReadAll(coll / "stranger.bin"), big) << "the source went before its copy was whole";
    ASSERT_EQ(halfCopies.size(), 1u);

    const fs::path out = work.path / "next.out";
    SpawnHelper(args, out);
    int status = 0;
    wait(&status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(out);
    EXPECT_FALSE(fs::exists(halfCopies.front()));
    EXPECT_FALSE(fs::exists(coll / "stranger.bin"));
    std::map<fs::path, std::string> expected = {{coll / "a.jpg", listed},
                                                {removed / "stranger.bin", big},
                                                {removed / ".nmc-copy-holida", "a user's file set aside before"}};
    std::map<fs::path, std::string> now = Contents(coll);
    now.merge(Contents(removed));
    EXPECT_EQ(now.size(), expected.size());
    for (const auto& [path, bytes] : expected)
        EXPECT_TRUE(now.count(path) && now.at(path) == bytes) << path;
}

// A backup killed while it copies leaves its half copy in the backup
// folder; the backup's next write there removes it (and only it).
TEST(CheckKilled, ABackupKilledHalfWayLeavesNoHalfCopyAfterTheNextBackup)
{
    const fs::path base = NMC_BINARY_DIR;
    TempDir work(base);
    const fs::path irc = work.path / "irc", backup = work.path / "backup" / "Birds";
    ircmaker::Collection birds{"Birds", "Birds", {}};
    std::vector<std::string> originals;
    for (int i = 0; i < 3; ++i) {
        originals.push_back(BigBytes(i == 1 ? size_t(64) << 20 : 5000 + i, i));
        birds.files.push_back({"pic_" + std::to_string(i) + ".jpg", "\\", originals.back(), true, ""});
    }
    ircmaker::Make(irc, {birds});
    fs::create_directories(backup);
    WriteAll(backup / ".nmc-copy-holida", "a user's file named alike");
    const std::string backupWin = ircmaker::Win(backup, true);

    ASSERT_TRUE(KillBackupAtAHalfCopy({NMC_MOVE_KILL_HELPER, work.path.string(), irc.string(), "backup", backupWin},
                                      backup, work.path / "killed.out", {".nmc-copy-holida"}))
        << ReadAll(work.path / "killed.out");
    ASSERT_GE(OwnTemporaries(backup).size(), 2u) << "killed before its half copy was written";

    HelperRun again = RunMoveHelper({work.path.string(), irc.string(), "backup", backupWin}, work.path / "again.out");
    ASSERT_EQ(again.exitCode, 0) << again.output;
    std::map<fs::path, std::string> expected = {{backup / ".nmc-copy-holida", "a user's file named alike"}};
    for (int i = 0; i < 3; ++i)
        expected[backup / ("pic_" + std::to_string(i) + ".jpg")] = originals[size_t(i)];
    const std::map<fs::path, std::string> now = Contents(backup);
    EXPECT_EQ(now.size(), expected.size());
    for (const auto& [path, bytes] : expected)
        EXPECT_TRUE(now.count(path) && now.at(path) == bytes) << path;
}

// A backup cut while it copies (the close's last resort ends the program
// with its copying thread still at work; a kill does the same) leaves its
// half copy in the backup folder: the next start removes it, and nothing
// else there, before any backup runs again.
TEST(CheckKilled, AStartAfterACutBackupRemovesItsHalfCopyAndNothingElse)
{
    const fs::path base = NMC_BINARY_DIR;
    TempDir work(base);
    const fs::path irc = work.path / "irc", backup = work.path / "backup" / "Birds", temp = work.path / "tmp";
    fs::create_directories(temp);
    const ScopedEnv tmpdir("TMPDIR", temp.string());  // the runs' own temporary folders
    ircmaker::Collection birds{"Birds", "Birds", {}};
    for (int i = 0; i < 3; ++i)
        birds.files.push_back({"pic_" + std::to_string(i) + ".jpg", "\\",
                               BigBytes(i == 1 ? size_t(64) << 20 : 5000 + i, i), true, ""});
    ircmaker::Make(irc, {birds});
    fs::create_directories(backup);
    WriteAll(backup / ".nmc-copy-holida", "a user's file named alike");
    WriteAll(backup / "notes.txt", "a user's file");
    ASSERT_TRUE(testsupport::MakeOwnLeftover((work.path / "backup" / ".nmc-copy-Qw12Er").string(), "half"))
        << "a leftover in a folder this run did not write in";

    ASSERT_TRUE(KillBackupAtAHalfCopy({NMC_MOVE_KILL_HELPER, work.path.string(), irc.string(), "backup",
                                       ircmaker::Win(backup, true)},
                                      backup, work.path / "killed.out", {".nmc-copy-holida", "notes.txt"}, temp))
        << ReadAll(work.path / "killed.out");
    std::vector<fs::path> halfCopies;
    for (const fs::path& p : OwnTemporaries(backup))
        if (p.filename() != ".nmc-copy-holida")
            halfCopies.push_back(p);
    ASSERT_EQ(halfCopies.size(), 1u) << "killed before its half copy was written";
    const std::map<fs::path, std::string> before = Contents(backup);
    std::vector<fs::path> cutRun;  // the cut run's own folder, with its note of where it wrote
    for (const auto& e : fs::directory_iterator(temp))
        cutRun.push_back(e.path());
    ASSERT_EQ(cutRun.size(), 1u);

    HelperRun start = RunMoveHelper({work.path.string(), irc.string(), "load"}, work.path / "start.out");
    ASSERT_EQ(start.exitCode, 0) << start.output;
    std::map<fs::path, std::string> expected = before;
    expected.erase(halfCopies[0]);
    EXPECT_EQ(Contents(backup), expected) << "the half copy went, and only it";
    EXPECT_TRUE(fs::exists(work.path / "backup" / ".nmc-copy-Qw12Er")) << "no task of the run wrote there";
    EXPECT_FALSE(fs::exists(cutRun[0])) << "the cut run's own folder went too";
}

namespace {

// An IRC client folder whose collection "Birds" (20 files) has an old list
// that differs from the one Make CSV makes of it: under the name Make CSV
// gives the new one ("Birds_20.csv") or under another ("Birds.csv"). The
// old list's bytes.
std::string MakeBirdsWithOldList(const fs::path& irc, bool sameName)
{
    ircmaker::Collection birds{"Birds", "Birds", {}};
    for (int i = 0; i < 20; ++i)
        birds.files.push_back({"pic_" + std::to_string(i) + ".jpg", i % 2 ? "\\Sub\\" : "\\",
                               std::string(2000 + i * 53, static_cast<char>('a' + i)), true, ""});
    const fs::path trigger = ircmaker::Make(irc, {birds});
    const fs::path csv = irc / "csv";
    // An earlier list with a comment: other bytes than the new one's.
    std::string old = ReadAll(csv / "Birds.csv");
    old.insert(old.find("\r\n"), "a comment");
    fs::remove(csv / "Birds.csv");
    const fs::path oldList = csv / (sameName ? "Birds_20.csv" : "Birds.csv");
    WriteAll(oldList, old);
    if (sameName) {
        std::string text = ReadAll(trigger);
        const std::string from = ircmaker::Win(csv / "Birds.csv"), to = ircmaker::Win(oldList);
        text.replace(text.find(from), from.size(), to);
        WriteAll(trigger, text);
    }
    fs::create_directories(irc / "extra" / "OldCSV");
    return old;
}

}  // namespace

// Make CSV killed at each change it makes (in the CSV folder, OldCSV, the
// trigger folder and the settings store), then the program started again:
// the record names a list that is there and whole (the old one or the new
// one), and no list is lost.
TEST(CheckKilled, MakeCsvKilledAtEachStepLeavesTheRecordNamingAWholeList)
{
    const fs::path base = NMC_BINARY_DIR;
    for (const bool sameName : {false, true}) {
        SCOPED_TRACE(sameName ? "the new list takes the old one's name" : "the new list has a name of its own");
        // An undisturbed run gives the new list's bytes.
        std::string made;
        {
            TempDir work(base);
            const std::string old = MakeBirdsWithOldList(work.path / "irc", sameName);
            HelperRun run = RunMoveHelper({work.path.string(), (work.path / "irc").string(), "makecsv", "0"},
                                          work.path / "make.out");
            ASSERT_EQ(run.exitCode, 0) << run.output;
            ASSERT_EQ(run.output, "csv=" + ircmaker::Win(work.path / "irc" / "csv" / "Birds_20.csv") + "\n");
            made = ReadAll(work.path / "irc" / "csv" / "Birds_20.csv");
            ASSERT_NE(made, old);
        }
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 400) << "Make CSV never ends";
            const std::string when = "killed at change " + std::to_string(n);
            TempDir work(base);
            const fs::path irc = work.path / "irc", csv = irc / "csv", archive = irc / "extra" / "OldCSV";
            const std::string old = MakeBirdsWithOldList(irc, sameName);
            HelperRun run = RunMoveHelper({work.path.string(), irc.string(), "makecsv", std::to_string(n), csv.string(),
                                           archive.string(), (irc / "nimbar" / "triggers").string()},
                                          work.path / "make.out");
            if (!run.killed) {
                ASSERT_EQ(run.exitCode, 0) << run.output;
                break;  // every step had its kill
            }
            HelperRun start = RunMoveHelper({work.path.string(), irc.string(), "csv"}, work.path / "start.out");
            ASSERT_EQ(start.exitCode, 0) << when << "\n" << start.output;
            const std::string named = start.output.substr(4, start.output.find('\n') - 4);
            const std::string trigger = IniValue(irc / "nimbar" / "triggers" / "Sample.trg", "Birds", "csv");
            EXPECT_TRUE(named.size() > 2 && named[1] == ':') << when << "\n" << start.output;
            EXPECT_EQ(trigger, named) << when;
            std::string native = named.substr(2);
            for (char& ch : native)
                if (ch == '\\')
                    ch = '/';
            const std::string listed = ReadAll(native);
            EXPECT_TRUE(listed == old || listed == made) << when << ": the record names " << named << "\n"
                                                         << start.output;

            // No list lost, nothing half: every file in the CSV folder and
            // OldCSV is the old list or the new one, or a temporary of the
            // program's own whose writer is gone.
            bool oldKept = false;
            for (const fs::path& folder : {csv, archive})
                for (const auto& [path, bytes] : Contents(folder)) {
                    if (path.filename().string().rfind(".nmc-", 0) == 0) {
                        EXPECT_TRUE(plat::IsOwnLeftover(path.string())) << when << ": " << path;
                        continue;
                    }
                    EXPECT_TRUE(bytes == old || bytes == made) << when << ": " << path;
                    oldKept = oldKept || bytes == old;
                }
            EXPECT_TRUE(oldKept) << when << ": the old list is lost";

            // A start that settled leaves nothing to settle for the next.
            if (start.output.find("was being replaced") == std::string::npos)
                continue;
            HelperRun again = RunMoveHelper({work.path.string(), irc.string(), "csv"}, work.path / "again.out");
            EXPECT_EQ(again.output.rfind("csv=" + named + "\n", 0), 0u) << when << "\n" << again.output;
            EXPECT_EQ(again.output.find("was being replaced"), std::string::npos) << when << "\n" << again.output;
        }
    }
}

// What an earlier run left when it was killed while it placed a new list:
// the record names a list that is gone (archived in OldCSV), and the new
// list lies beside it. A start points the record at the new list only on
// the program's note of that list, and only while the file is still the
// whole list noted; a name alone proves nothing. Each note is read once.
TEST(CheckKilled, AStartSettlesARecordWhoseListIsGoneOnTheNoteOfItsNewListOnly)
{
    const fs::path base = NMC_BINARY_DIR;
    struct Case {
        const char* what;
        bool oldListGone;
        const char* note;  // "" none, else "whole", "other size" or "other CRC"
        bool settled;
    };
    const Case cases[] = {
        {"the note proves the new list whole", true, "whole", true},
        {"no note: the name alone", true, "", false},
        {"the noted list has another size", true, "other size", false},
        {"the noted list has another CRC", true, "other CRC", false},
        {"the record's list is there", false, "whole", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work(base);
        const fs::path irc = work.path / "irc", csv = irc / "csv";
        const std::string old = MakeBirdsWithOldList(irc, false);
        if (c.oldListGone)
            fs::rename(csv / "Birds.csv", irc / "extra" / "OldCSV" / "Birds.csv");
        const std::string made = old.substr(old.find("\r\n") + 2);
        WriteAll(csv / "Birds_20.csv", made);
        const std::string madeWin = ircmaker::Win(csv / "Birds_20.csv");
        if (*c.note) {
            const std::string what = c.note;
            const uint32_t crc = Crc32(made.data(), made.size()) ^ (what == "other CRC" ? 1u : 0u);
            const size_t size = made.size() + (what == "other size" ? 1 : 0);
            WriteAll(irc / "nimbar" / "Settings" / "NMC_Ghost" / "NMC_Ghost_B.ini",
                     "[BIRDS]\r\nNewCSV=" + madeWin + "|" + std::to_string(size) + "|" + FormatCrc32(crc) + "\r\n");
        }
        const std::string oldWin = ircmaker::Win(csv / "Birds.csv");

        HelperRun start = RunMoveHelper({work.path.string(), irc.string(), "csv"}, work.path / "start.out");
        ASSERT_EQ(start.exitCode, 0) << start.output;
        EXPECT_EQ(start.output.rfind("csv=" + (c.settled ? madeWin : oldWin) + "\n", 0), 0u) << start.output;
        EXPECT_EQ(IniValue(irc / "nimbar" / "triggers" / "Sample.trg", "Birds", "csv"), c.settled ? madeWin : oldWin);
        EXPECT_EQ(start.output.find("was being replaced") != std::string::npos, c.settled) << start.output;
        EXPECT_EQ(start.output.find("is not there as it was made") != std::string::npos,
                  c.oldListGone && *c.note && !c.settled)
            << start.output;
        EXPECT_EQ(ReadAll(csv / "Birds_20.csv"), made);

        HelperRun again = RunMoveHelper({work.path.string(), irc.string(), "csv"}, work.path / "again.out");
        EXPECT_EQ(again.output.rfind("csv=" + (c.settled ? madeWin : oldWin) + "\n", 0), 0u) << again.output;
        EXPECT_EQ(again.output.find("CSV of Birds"), std::string::npos) << again.output;
    }
}

// What a stale or forged note leaves at a start: the record's list is gone,
// and a note (of a new list, or of a list's move from the record's list)
// names a file of the noted size and CRC-32. The record takes only a file
// where lists are placed that no record names, that is no file of the
// script or the IRC client and lies in no collection's folder; otherwise a
// red line says why, and no file and no key changes.
TEST(CheckKilled, AStartTakesTheFileANoteNamesOnlyWhereListsArePlacedAndKnownAsNothingElse)
{
    const fs::path base = NMC_BINARY_DIR;
    struct Case {
        const char* what;
        const char* file;  // the file the note names, below the IRC client's folder
        const char* from;  // a move's note: the list it moved from ("" the record's); nullptr: a new list's note
        const char* why;   // "" when the record takes the file, else the refusal says this
    };
    const Case cases[] = {
        {"a new list beside the record's list", "csv/Birds_20.csv", nullptr, ""},
        {"a list moved into a folder of the user's", "away/Birds.csv", "", ""},
        {"a stale move: the record names another list", "away/Birds.csv", "csv/Older.csv",
         "which the record no longer names"},
        {"another record's list", "csv/Cars.csv", nullptr, "is the list of collection CARS"},
        {"another record's list, written in other case", "CSV/cars.CSV", nullptr, "is the list of collection CARS"},
        {"another record's report", "reports/Cars.txt", "", "is the report of collection CARS"},
        {"a file in another collection", "collections/Cars/beetle.jpg", "", "is a file in the folder of collection CARS"},
        {"a file in the record's own collection", "collections/Birds/robin.jpg", "",
         "is a file in the folder of collection BIRDS"},
        {"the IRC client's mirc.ini", "mirc.ini", "", "is the IRC client's mirc.ini"},
        {"the script's variables file", "nimbar/vars.ini", "", "is the script's variables file"},
        {"a new list away from where lists are made", "extra/Stray.csv", nullptr,
         "lies neither beside its CSV nor in its CSV folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work(base);
        const fs::path irc = work.path / "irc";
        std::vector<ircmaker::Collection> sample = ircmaker::Sample();
        ircmaker::Make(irc, sample);
        WriteAll(irc / "reports" / "Cars.txt", "the report of Cars");
        const std::string list = ReadAll(irc / "csv" / "Birds.csv");
        fs::create_directories(irc / "extra" / "OldCSV");
        fs::rename(irc / "csv" / "Birds.csv", irc / "extra" / "OldCSV" / "Birds.csv");
        const std::string birdsList = ircmaker::Win(irc / "csv" / "Birds.csv");
        // The noted file: a copy of the list where none lies yet.
        const fs::path native = irc / c.file;
        if (!fs::exists(native) && std::string(c.file) != "CSV/cars.CSV")
            WriteAll(native, list);
        const fs::path real = std::string(c.file) == "CSV/cars.CSV" ? irc / "csv" / "Cars.csv" : native;
        const std::string bytes = ReadAll(real);
        const std::string fileWin = ircmaker::Win(irc / c.file);
        std::string note =
            fileWin + "|" + std::to_string(bytes.size()) + "|" + FormatCrc32(Crc32(bytes.data(), bytes.size()));
        if (c.from)
            note += "|" + (*c.from ? ircmaker::Win(irc / c.from) : birdsList);
        WriteAll(irc / "nimbar" / "Settings" / "NMC_Ghost" / "NMC_Ghost_B.ini", "[BIRDS]\r\nNewCSV=" + note + "\r\n");
        const auto before = Contents(irc);

        HelperRun start = RunMoveHelper({work.path.string(), irc.string(), "csv"}, work.path / "start.out");
        ASSERT_EQ(start.exitCode, 0) << start.output;
        const bool settled = !*c.why;
        const std::string named = settled ? fileWin : birdsList;
        EXPECT_EQ(start.output.rfind("csv=" + named + "\n", 0), 0u) << start.output;
        EXPECT_EQ(IniValue(irc / "nimbar" / "triggers" / "Sample.trg", "Birds", "csv"), named);
        if (!settled) {
            EXPECT_NE(start.output.find("its note names a file it may not take ("), std::string::npos) << start.output;
            EXPECT_NE(start.output.find(c.why), std::string::npos) << start.output;
        }
        // No file changed, came or went (the program's own records aside).
        const auto after = Contents(irc);
        auto own = [&](const fs::path& p) {
            const std::string rel = p.lexically_relative(irc).string();
            // (and the instance lock the start takes in the client's folder)
            return (rel.rfind("nimbar/", 0) == 0 && rel != "nimbar/vars.ini") || rel == ".NimbarCheck.lock";
        };
        for (const auto& [path, was] : before)
            if (!own(path)) {
                EXPECT_TRUE(after.count(path) && after.at(path) == was) << path;
            }
        for (const auto& [path, now] : after)
            EXPECT_TRUE(before.count(path) || own(path)) << path << " is new";

        // The note is read once.
        HelperRun again = RunMoveHelper({work.path.string(), irc.string(), "csv"}, work.path / "again.out");
        EXPECT_EQ(again.output.rfind("csv=" + named + "\n", 0), 0u) << again.output;
        EXPECT_EQ(again.output.find("note"), std::string::npos) << again.output;
    }
}

namespace {

// What keeps the trigger file from being written while the list moves: the
// script writing its last line (no line end yet), or holding its folder's
// lock until the move waits for it. The move runs as its task runs (on a
// thread of its own, waiting for the lock; the rest of the program's writes
// bounded as the window thread's are), and the run that is not killed ends
// with the close's last try.
enum class TriggerBusy { No, LastLineCut, FolderLocked };

struct ListMove {
    bool fromOtherFileSystem;
    bool chosenFolder;
    TriggerBusy busy = TriggerBusy::No;
};

// The folder's lock as the script takes it, while the object lives (its
// file is not handed to the program started meanwhile, which would hold the
// lock on).
struct FolderLockHeldBy {
    int fd = -1;
    explicit FolderLockHeldBy(const fs::path& folder) : fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
    }
    ~FolderLockHeldBy() { close(fd); }
};

// A list's move ("Move CSV to default location", from the same file system
// or another, or "Move CSV..." into a folder the user chose) killed at each
// change it makes (in the list's folder, the target, the trigger folder and
// the settings store), then the program started again: the record names the
// list, whole, wherever the kill left it; the list is never lost, and the
// start leaves nothing to settle for the next one.
void KillAListsMoveAtEachStep(const ListMove& c)
{
    const fs::path base = NMC_BINARY_DIR, other = "/dev/shm";
    if (c.fromOtherFileSystem &&
        (!fs::is_directory(other) || DeviceOf(other) == 0 || DeviceOf(other) == DeviceOf(base)))
        GTEST_SKIP() << other << " is not a file system of its own beside " << base;
    int settledStarts = 0;
    for (int n = 0;; ++n) {
        ASSERT_LT(n, 400) << "the move never ends";
        const std::string when = "killed at change " + std::to_string(n);
        TempDir work(base), away(c.fromOtherFileSystem ? other : base);
        const fs::path irc = work.path / "irc", csv = irc / "csv", chosen = irc / "chosen";
        ircmaker::Collection birds{"Birds", "Birds", {}};
        for (int i = 0; i < 20; ++i)
            birds.files.push_back({"pic_" + std::to_string(i) + ".jpg", "\\",
                                   std::string(2000 + i * 53, static_cast<char>('a' + i)), true, ""});
        const fs::path trigger = ircmaker::Make(irc, {birds});
        const fs::path from = away.path / "lists" / "Birds.csv";
        const std::string list = ReadAll(csv / "Birds.csv");
        fs::create_directories(from.parent_path());
        fs::copy_file(csv / "Birds.csv", from);
        fs::remove(csv / "Birds.csv");
        std::string text = ReadAll(trigger);
        const std::string wasNamed = ircmaker::Win(csv / "Birds.csv");
        text.replace(text.find(wasNamed), wasNamed.size(), ircmaker::Win(from));
        WriteAll(trigger, text);
        const fs::path store = irc / "nimbar" / "Settings" / "NMC_Ghost";
        fs::create_directories(store);
        fs::create_directories(chosen);
        const fs::path target = (c.chosenFolder ? chosen : csv) / "Birds.csv";
        const std::string folderArg = c.chosenFolder ? ircmaker::Win(chosen, true) : "-";
        auto noteLeft = [&store] {
            for (const auto& [path, bytes] : Contents(store))
                if (bytes.find("NewCSV") != std::string::npos)
                    return true;
            return false;
        };

        const std::string scriptTail = "[Script]\r\nstatus=DOWNLO";
        if (c.busy == TriggerBusy::LastLineCut)
            WriteAll(trigger, ReadAll(trigger) + scriptTail);
        HelperRun run;
        const fs::path waited = work.path / "waited";
        {
            // The script lets its lock go once the move waits for it (or
            // once the run ends, killed before).
            std::atomic<bool> ended{false};
            std::thread script;
            if (c.busy == TriggerBusy::FolderLocked) {
                auto held = std::make_shared<FolderLockHeldBy>(trigger.parent_path());
                setenv("NMC_TEST_LOCK_WAIT_MARK", waited.c_str(), 1);
                script = std::thread([held, &waited, &ended]() mutable {
                    while (!ended && !fs::exists(waited))
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    held.reset();
                });
            }
            if (c.busy != TriggerBusy::No)
                setenv("NMC_TEST_AS_WINDOW", "1", 1);
            run = RunMoveHelper({work.path.string(), irc.string(), "movecsv", std::to_string(n), folderArg,
                                 from.parent_path().string(), (c.chosenFolder ? chosen : csv).string(),
                                 (irc / "nimbar" / "triggers").string(), store.string()},
                                work.path / "move.out");
            ended = true;
            if (script.joinable())
                script.join();
            unsetenv("NMC_TEST_AS_WINDOW");
            unsetenv("NMC_TEST_LOCK_WAIT_MARK");
        }
        // The script ends its line (the lock is let go above).
        if (c.busy == TriggerBusy::LastLineCut) {
            std::string now = ReadAll(trigger);
            EXPECT_NE(now.find(scriptTail), std::string::npos) << when << ": the script's line is kept as it was";
            WriteAll(trigger, now + "ING\r\n");
        }
        if (c.busy == TriggerBusy::FolderLocked && !run.killed) {
            // The move waited for the lock, asked under it whether the list
            // may move, and moved it once the script let the lock go.
            ASSERT_EQ(run.exitCode, 0) << run.output;
            EXPECT_TRUE(fs::exists(waited)) << "the move waited for the lock";
            EXPECT_EQ(run.output, "csv=" + ircmaker::Win(target) + "\n");
            EXPECT_EQ(ReadAll(target), list);
            EXPECT_FALSE(fs::exists(from));
            EXPECT_EQ(IniValue(trigger, "Birds", "csv"), ircmaker::Win(target));
            EXPECT_FALSE(noteLeft());
        } else if (c.busy != TriggerBusy::No && !run.killed) {
            // The close could not write the record's change: the list went
            // back to where its record names it, and its note with it.
            ASSERT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(run.output, "csv=" + ircmaker::Win(target) + "\n");
            EXPECT_EQ(IniValue(trigger, "Birds", "csv"), ircmaker::Win(from)) << "the trigger was busy throughout";
            EXPECT_EQ(ReadAll(from), list) << "the list went back at the close";
            EXPECT_FALSE(fs::exists(target));
            EXPECT_FALSE(noteLeft()) << "the note goes with the list's return";
        }
        if (n == 0 && c.busy == TriggerBusy::No) {
            // Undisturbed: the list is at its target, and named there.
            ASSERT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(run.output, "csv=" + ircmaker::Win(target) + "\n");
            EXPECT_EQ(ReadAll(target), list);
            EXPECT_FALSE(fs::exists(from));
            EXPECT_EQ(IniValue(trigger, "Birds", "csv"), ircmaker::Win(target));
            EXPECT_FALSE(noteLeft());
            continue;
        }
        const bool lastStep = !run.killed && n > 0;  // every step had its kill
        HelperRun start = RunMoveHelper({work.path.string(), irc.string(), "csv"}, work.path / "start.out");
        ASSERT_EQ(start.exitCode, 0) << when << "\n" << start.output;
        const std::string named = start.output.substr(4, start.output.find('\n') - 4);
        EXPECT_TRUE(named == ircmaker::Win(from) || named == ircmaker::Win(target)) << when << "\n" << start.output;
        EXPECT_EQ(IniValue(trigger, "Birds", "csv"), named) << when;
        EXPECT_EQ(ReadAll(named == ircmaker::Win(target) ? target : from), list) << when << "\n" << start.output;
        EXPECT_EQ(start.output.find("\x03" "04" "The CSV of"), std::string::npos) << when << "\n" << start.output;
        EXPECT_FALSE(noteLeft()) << when;

        // Nothing but the list (once, or twice as a copy across file systems
        // leaves it) and temporaries of the program's own whose writer is gone.
        int copies = 0;
        for (const fs::path& folder : {from.parent_path(), target.parent_path()})
            for (const auto& [path, bytes] : Contents(folder)) {
                if (path.filename().string().rfind(".nmc-", 0) == 0) {
                    EXPECT_TRUE(plat::IsOwnLeftover(path.string())) << when << ": " << path;
                    continue;
                }
                EXPECT_EQ(bytes, list) << when << ": " << path;
                ++copies;
            }
        EXPECT_GE(copies, 1) << when;

        if (c.busy != TriggerBusy::No && !run.killed) {
            EXPECT_EQ(named, ircmaker::Win(c.busy == TriggerBusy::FolderLocked ? target : from))
                << when << ": the record names the list where the run left it\n"
                << start.output;
        }
        // A start that settled on the note leaves nothing for the next.
        if (start.output.find("was being moved") != std::string::npos) {
            ++settledStarts;
            HelperRun again = RunMoveHelper({work.path.string(), irc.string(), "csv"}, work.path / "again.out");
            EXPECT_EQ(again.output.rfind("csv=" + named + "\n", 0), 0u) << when << "\n" << again.output;
            EXPECT_EQ(again.output.find("CSV of Birds"), std::string::npos) << when << "\n" << again.output;
        }
        if (lastStep)
            break;
    }
    // How often a kill fell between the list's move and the record naming
    // it, where the note alone settled the record.
    ::testing::Test::RecordProperty("settled_on_the_note", settledStarts);
}

}  // namespace

TEST(CheckKilled, AListsMoveToTheDefaultFolderKilledAtEachStepLeavesTheRecordNamingTheWholeList)
{
    KillAListsMoveAtEachStep({false, false});
}

TEST(CheckKilled, AListsMoveFromAnotherFileSystemKilledAtEachStepLeavesTheRecordNamingTheWholeList)
{
    KillAListsMoveAtEachStep({true, false});
}

TEST(CheckKilled, AListsMoveIntoAChosenFolderKilledAtEachStepLeavesTheRecordNamingTheWholeList)
{
    KillAListsMoveAtEachStep({false, true});
}

TEST(CheckKilled, AListsMoveWhileTheScriptWritesTheTriggerFileKilledAtEachStepOrClosedLeavesTheRecordNamingTheWholeList)
{
    KillAListsMoveAtEachStep({false, false, TriggerBusy::LastLineCut});
    KillAListsMoveAtEachStep({false, true, TriggerBusy::LastLineCut});
}

TEST(CheckKilled, AListsMoveWhileTheTriggerFolderIsLockedKilledAtEachStepOrClosedLeavesTheRecordNamingTheWholeList)
{
    KillAListsMoveAtEachStep({false, false, TriggerBusy::FolderLocked});
    KillAListsMoveAtEachStep({false, true, TriggerBusy::FolderLocked});
}

namespace {

// A record's file whose move a kill may cut: the list, the report, or both
// as Move ALL moves them (its list, then its report).
enum class RecordsFile { List, Report, MoveAll };

// A list's move, a report's move and Move ALL, each killed at every change
// it makes (in the file's folder, the target folder, the trigger folder and
// the settings store), then the program started again: the record names a
// place where its file is, whole; a start that finds the record naming a
// place its file left says that it settled the move; no note is left.
void KillARecordsFileMoveAtEachStep(RecordsFile what)
{
    const fs::path base = NMC_BINARY_DIR;
    const bool list = what != RecordsFile::Report, report = what != RecordsFile::List;
    const char* command = what == RecordsFile::List ? "movecsv" : what == RecordsFile::Report ? "movereport" : "moveall";
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 400) << "the move never ends";
        const std::string when = std::string(command) + " killed at change " + std::to_string(n);
        TempDir work(base), away(base);
        const fs::path irc = work.path / "irc", store = irc / "nimbar" / "Settings" / "NMC_Ghost";
        ircmaker::Collection birds{"Birds", "Birds", {}};
        for (int i = 0; i < 5; ++i)
            birds.files.push_back({"pic_" + std::to_string(i) + ".jpg", "\\", std::string(900 + i, 'a' + i), true, ""});
        const fs::path trigger = ircmaker::Make(irc, {birds});
        // The list and the report lie away from their default folders.
        const fs::path listFrom = away.path / "lists" / "Birds.csv", listTo = irc / "csv" / "Birds.csv";
        const fs::path repFrom = away.path / "reports" / "Birds.txt", repTo = irc / "reports" / "Birds.txt";
        const std::string listBytes = ReadAll(listTo), repBytes = "Report of Birds\r\n" + std::string(3000, 'r');
        WriteAll(listFrom, listBytes);
        fs::remove(listTo);
        WriteAll(repFrom, repBytes);
        fs::create_directories(repTo.parent_path());
        std::string text = ReadAll(trigger);
        for (const auto& [was, now] : {std::pair{listTo, listFrom}, std::pair{repTo, repFrom}})
            text.replace(text.find(ircmaker::Win(was)), ircmaker::Win(was).size(), ircmaker::Win(now));
        WriteAll(trigger, text);
        fs::create_directories(store);
        // A note in the settings files (what a killed writer's temporary
        // holds is judged elsewhere).
        auto noteLeft = [&store] {
            for (const auto& [path, bytes] : Contents(store))
                if (path.extension() == ".ini" &&
                    (bytes.find("NewCSV") != std::string::npos || bytes.find("MoveRep") != std::string::npos))
                    return true;
            return false;
        };

        std::vector<std::string> args{work.path.string(), irc.string(), command, std::to_string(n)};
        if (what == RecordsFile::List)
            args.push_back("-");
        for (const fs::path& f : {listFrom.parent_path(), listTo.parent_path(), repFrom.parent_path(),
                                  repTo.parent_path(), trigger.parent_path(), store})
            args.push_back(f.string());
        const HelperRun run = RunMoveHelper(args, work.path / "move.out");
        ASSERT_TRUE(run.killed || run.exitCode == 0) << when << " exit " << run.exitCode << "\n" << run.output;

        // Where the record names each file as the kill left it, and whether
        // the file is there as it was.
        struct Named {
            const char* key;
            fs::path from, to;
            const std::string& bytes;
            const char* said;
            std::string before;
        };
        std::vector<Named> files;
        if (list)
            files.push_back({"csv", listFrom, listTo, listBytes, "The CSV of Birds was being moved", {}});
        if (report)
            files.push_back({"Rep", repFrom, repTo, repBytes, "The report of Birds was being moved", {}});
        for (Named& f : files)
            f.before = IniValue(trigger, "Birds", f.key);

        const HelperRun start = RunMoveHelper({work.path.string(), irc.string(), "files"}, work.path / "start.out");
        ASSERT_EQ(start.exitCode, 0) << when << "\n" << start.output;
        // Names without case, as the program writes them (the report's
        // default name is the record's section, upper case).
        const auto same = [](std::string a, std::string b) {
            for (std::string* s : {&a, &b})
                for (char& ch : *s)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return a == b;
        };
        const auto said = [&](const std::string& what) {
            std::string out = start.output, text = what;
            for (std::string* s : {&out, &text})
                for (char& ch : *s)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return out.find(text) != std::string::npos;
        };
        for (const Named& f : files) {
            const std::string line = (f.key == std::string("csv") ? "csv=" : "rep=");
            const size_t at = start.output.find(line);
            ASSERT_NE(at, std::string::npos) << when << "\n" << start.output;
            const std::string named = start.output.substr(at + 4, start.output.find('\n', at) - at - 4);
            ASSERT_TRUE(same(named, ircmaker::Win(f.from)) || same(named, ircmaker::Win(f.to)))
                << when << ": " << f.key << " names " << named << "\n" << start.output;
            EXPECT_TRUE(same(IniValue(trigger, "Birds", f.key), named)) << when;
            const auto native = [](std::string win) {
                std::replace(win.begin(), win.end(), '\\', '/');
                return fs::path(win.substr(2));
            };
            EXPECT_EQ(ReadAll(native(named)), f.bytes)
                << when << ": the record names its " << f.key << " where it is, whole\n" << start.output;
            // The kill left the record naming a place its file had left:
            // the start settled it, and said so.
            if (!fs::exists(native(f.before)) || ReadAll(native(f.before)) != f.bytes) {
                EXPECT_TRUE(said(f.said)) << when << "\n" << start.output;
            }
        }
        for (const char* red : {"\x03" "04" "The CSV of", "\x03" "04" "The report of"})
            EXPECT_FALSE(said(red)) << when << "\n" << start.output;
        EXPECT_FALSE(noteLeft()) << when;
        if (!run.killed)
            break;
    }
}

}  // namespace

TEST(CheckKilled, ARecordsFileMoveKilledAtEachStepLeavesTheRecordNamingTheWholeFileAndTheSettleSaid)
{
    for (RecordsFile what : {RecordsFile::List, RecordsFile::Report, RecordsFile::MoveAll}) {
        SCOPED_TRACE(what == RecordsFile::List ? "list" : what == RecordsFile::Report ? "report" : "Move ALL");
        KillARecordsFileMoveAtEachStep(what);
    }
}

namespace {

// What differs between two inventories, by name ("" when they are the same).
std::string Differences(const std::map<std::string, std::string>& found,
                        const std::map<std::string, std::string>& wanted)
{
    std::string d;
    for (const auto& [name, bytes] : found)
        if (!wanted.count(name))
            d += " extra " + name + ";";
        else if (wanted.at(name) != bytes)
            d += " other bytes in " + name + ";";
    for (const auto& [name, bytes] : wanted)
        if (!found.count(name))
            d += " missing " + name + ";";
    return d;
}

}  // namespace

// A move to another file system that cannot finish ends with every file of
// the collection whole in exactly one place, and the record (online)
// naming the folder that holds them: a file written while it is copied, a
// target that another program fills, a FIFO in the folder (what had moved
// goes back, and the line says the true cause), and a kill (the next start
// finishes the move).
TEST(CheckKilled, AMoveThatCannotFinishLeavesEveryFileWhereItsRecordSays)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (a small file system of its own, the opening of a file held)";
    enum class Stop { Changed, Full, Fifo, Kill };
    struct Case {
        const char* what;
        Stop stop;
        const char* cause;  // in the line that says why the move stopped
    };
    const Case cases[] = {
        {"a file written while it is copied", Stop::Changed, "changed while it was copied"},
        {"another program fills the target", Stop::Full, " is full (no room left for "},
        {"a FIFO in the folder", Stop::Fifo, "pipe is not a regular file: it is a named pipe (FIFO)"},
        {"killed (SIGKILL), then started again", Stop::Kill, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work(NMC_BINARY_DIR);
        OtherVolume away(work.path / "away", "8m");
        if (!away.mounted)
            GTEST_SKIP() << away.why;
        const fs::path irc = work.path / "irc";
        ircmaker::Collection birds{"Birds", "Birds", {}};
        for (int i = 0; i < 20; ++i) {
            std::string bytes(100 << 10, '\0');
            for (size_t k = 0; k < bytes.size(); ++k)
                bytes[k] = static_cast<char>((k * 13 + i * 7 + k / 101) & 0xff);
            birds.files.push_back({"pic_" + std::to_string(i) + ".jpg", i % 2 ? "\\Sub\\" : "\\", bytes, true, ""});
        }
        ircmaker::Make(irc, {birds});
        const fs::path source = irc / "collections" / "Birds", target = away.path / "Birds";
        const std::string sourceWin = ircmaker::Win(source, true), targetWin = ircmaker::Win(target, true);
        if (c.stop == Stop::Fifo) {
            ASSERT_EQ(mkfifo((source / "pipe").c_str(), 0644), 0);
        }
        std::map<std::string, std::string> expected = Inventory(source);
        ASSERT_EQ(expected.size(), 20u);

        // The third file of the top folder that the move opens is held
        // while the other program acts: it extends that file (no opening:
        // the held file's watcher is this thread), fills the target's drive,
        // or kills the mover.
        std::atomic<pid_t> mover{-1};
        std::string changed;  // the file extended, relative to the collection
        std::optional<OpenGate> gate;
        if (c.stop != Stop::Fifo) {
            gate.emplace(
                source, 3,
                [&](const std::string& file) {
                    if (c.stop == Stop::Changed) {
                        changed = fs::path(file).lexically_relative(source).string();
                        if (truncate(file.c_str(), off_t(fs::file_size(file) + 4096)) != 0)
                            ADD_FAILURE() << "cannot extend " << file;
                    } else if (c.stop == Stop::Full) {
                        std::ofstream filler(away.path / "another program's", std::ios::binary);
                        const std::string block(64 << 10, 'f');
                        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
                        }
                    } else if (mover > 0) {
                        kill(mover, SIGKILL);
                    }
                },
                [&] { return fs::exists(target); });  // once the move has begun
            if (!gate->Works())
                GTEST_SKIP() << gate->why;
        }
        const fs::path out = work.path / "move.out";
        mover = SpawnHelper({NMC_MOVE_KILL_HELPER, work.path.string(), irc.string(), "move-kill-at", targetWin,
                             away.path.string(), "0"},
                            out);
        ASSERT_GT(mover, 0);
        int status = 0;
        ASSERT_EQ(waitpid(mover, &status, 0), mover.load());
        if (gate) {
            EXPECT_TRUE(gate->Held());
            gate.reset();
        }
        std::string output = ReadAll(out);
        if (c.stop == Stop::Kill) {
            ASSERT_TRUE(WIFSIGNALED(status)) << output;
            const HelperRun load = RunMoveHelper({work.path.string(), irc.string(), "load"}, work.path / "load.out");
            ASSERT_EQ(load.exitCode, 0) << load.output;
            output = load.output;
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
            EXPECT_NE(output.find("stopped: "), std::string::npos) << output;
            EXPECT_NE(output.find(c.cause), std::string::npos) << output;
            EXPECT_EQ(output.find("perhaps destination drive is full"), std::string::npos) << output;
            EXPECT_NE(output.find("\nstate=1\n"), std::string::npos) << "online\n" << output;
        }
        // The file written meanwhile no longer matches its list: it is whole
        // in one place, where the check after the move leaves it.
        std::map<std::string, std::string> found;
        if (!changed.empty()) {
            const std::string grown = expected[changed] + std::string(4096, '\0');
            expected.erase(changed);
            int copies = 0;
            for (const auto& [file, bytes] : Contents(work.path))
                copies += bytes == grown;
            EXPECT_EQ(copies, 1) << changed;
        }

        // The record names the folder that holds every file; nothing of the
        // collection is anywhere else, and no half copy is left.
        ASSERT_EQ(output.rfind("path=", 0), 0u) << output;
        const std::string path = output.substr(5, output.find_first_of(" \n") - 5);
        if (c.stop != Stop::Kill) {
            EXPECT_EQ(path, sourceWin) << "what had moved went back";
        }
        ASSERT_TRUE(path == sourceWin || path == targetWin) << output;
        const fs::path at = path == sourceWin ? source : target, other = path == sourceWin ? target : source;
        found = Inventory(at);
        if (!changed.empty())
            found.erase(changed);
        EXPECT_EQ(Differences(found, expected), "") << output;
        EXPECT_EQ(Differences(Inventory(other), {}), "");
        EXPECT_EQ(IniValue(irc / "nimbar" / "triggers" / "Sample.trg", "Birds", "Path"), path);
        EXPECT_TRUE(OwnTemporaries(away.path).empty());
        EXPECT_TRUE(OwnTemporaries(source).empty());
        if (c.stop == Stop::Fifo) {
            EXPECT_TRUE(fs::is_fifo(source / "pipe")) << "the pipe stays where it was";
        }
    }
}

// Delete files with the Trash on, killed while it copies the folder into a
// Trash on another file system: the start after it leaves no Trash record
// without its item, and the files are still whole in the collection's
// folder.
TEST(CheckKilled, ADeleteIntoTheTrashKilledWhileItCopiesLeavesNoRecordWithoutItsItem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (a file system of its own for the collection)";
    TempDir work(NMC_BINARY_DIR);
    OtherVolume volume(work.path / "volume");
    if (!volume.mounted)
        GTEST_SKIP() << volume.why;
    // The volume's own Trash cannot be made (a file holds its name): the
    // items go to the home Trash on the other file system, copied.
    WriteAll(volume.path / ".Trash-0", "not a folder");
    const fs::path irc = volume.path / "irc";
    ircmaker::Collection birds{"Birds", "Birds", {}};
    for (int i = 0; i < 4; ++i)
        birds.files.push_back({"pic_" + std::to_string(i) + ".jpg", "\\", BigBytes(size_t(8) << 20, i), true, ""});
    ircmaker::Make(irc, {birds});
    const fs::path source = irc / "collections" / "Birds";
    const auto files = Inventory(source);
    const fs::path home = work.path / "data", trash = home / "Trash";
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    WriteAll(trash / "info" / "theirs.trashinfo", "[Trash Info]\nPath=/elsewhere/theirs\n");  // another program's
    ScopedEnv data("XDG_DATA_HOME", home.string()), tmp("TMPDIR", (work.path / "tmp").string());
    fs::create_directories(work.path / "tmp");

    ASSERT_TRUE(KillAtItsFirstHalfCopy({NMC_MOVE_KILL_HELPER, work.path.string(), irc.string(), "trash"},
                                       trash / "files", work.path / "trash.out"))
        << ReadAll(work.path / "trash.out");
    ASSERT_TRUE(fs::exists(trash / "info" / "Birds.trashinfo")) << "killed before its record was written";

    const HelperRun load = RunMoveHelper({work.path.string(), irc.string(), "load"}, work.path / "load.out");
    ASSERT_EQ(load.exitCode, 0) << load.output;
    for (const auto& e : fs::directory_iterator(trash / "info")) {
        const std::string name = e.path().filename().string();
        if (name != "theirs.trashinfo") {
            EXPECT_TRUE(fs::exists(trash / "files" / name.substr(0, name.size() - 10))) << name << " has no item";
        }
    }
    EXPECT_TRUE(fs::exists(trash / "info" / "theirs.trashinfo")) << "another program's record stays";
    EXPECT_EQ(Inventory(source), files);
}
