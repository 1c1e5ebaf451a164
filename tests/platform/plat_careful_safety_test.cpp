// What the careful file operation must never do: move a file still being
// written, lose what was written during a copy, act through a symbolic link,
// or fail without saying where and why.
#include "platform/Drives.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Trash.h"
#include "plat_test_util.h"
#include "tests/support/BindMount.h"
#include "tests/support/OtherVolume.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <optional>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

using plattest::ReadFile;
using plattest::TempDir;
using plattest::WriteFile;
namespace fs = std::filesystem;

namespace {

class CarefulSafety : public plattest::DriveCTest {
protected:
    bool LeasesWork(const std::string& native)
    {
        int probe = open(native.c_str(), O_RDONLY);
        bool ok = fcntl(probe, F_SETLEASE, F_WRLCK) == 0;
        if (ok)
            fcntl(probe, F_SETLEASE, F_UNLCK);
        close(probe);
        return ok;
    }
    bool EmptyOrMissing(const std::string& native) { return !fs::exists(native) || fs::is_empty(native); }
    void SetOldTime(const std::string& win)
    {
        const plat::FileTime t = plat::FileTimeFromUnix(1400000000);
        ASSERT_TRUE(plat::SetFileTimes(win, nullptr, &t, &t));
    }
};

// A small tmpfs of its own: another volume, and one that fills up.
struct SmallVolume {
    explicit SmallVolume(const std::string& where) : path(where)
    {
        fs::create_directories(path);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted)
            why = std::strerror(errno);
    }
    ~SmallVolume()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    std::string path, why;
    bool mounted = false;
};

TEST_F(CarefulSafety, AFileHeldOpenIsNeverMoved)
{
    WriteFile(dir / "f.bin", "payload");
    if (!LeasesWork(dir / "f.bin"))
        GTEST_SKIP() << "this file system grants no leases";
    int writer = open((dir / "f.bin").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    for (bool forceCopy : {false, true}) {
        SCOPED_TRACE(forceCopy ? "copy path" : "rename path");
        plat::FileOpOptions o;
        o.forceCopy = forceCopy;
        auto r = plat::CarefulMove("C:\\f.bin", "C:\\Removed\\f.bin", o);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.inUse);
        EXPECT_NE(r.error.find("C:\\f.bin is in use"), std::string::npos) << r.error;
        EXPECT_EQ(ReadFile(dir / "f.bin"), "payload");
        EXPECT_TRUE(EmptyOrMissing(dir / "Removed"));
    }
    close(writer);
    auto r = plat::CarefulMove("C:\\f.bin", "C:\\Removed\\f.bin");
    EXPECT_TRUE(r.ok && !r.inUse) << r.error;

    // Folders, pipes and devices are never opened for the test, so it
    // cannot block; a folder can still be moved.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_TRUE(plat::IsFileInUse("C:\\pipe"));
    EXPECT_FALSE(plat::TouchFile("C:\\pipe"));
    EXPECT_TRUE(plat::IsFileInUse("C:\\Removed"));
    EXPECT_TRUE(plat::CarefulMove("C:\\Removed", "C:\\Elsewhere").ok);
}

TEST_F(CarefulSafety, WhatIsWrittenDuringTheCopyIsNeverLost)
{
    // The copy goes to another file system where one can be mounted here;
    // else it is forced on this one (the same copy path).
    OtherVolume away(dir / "out");
    struct Case {
        const char* what;
        int flags;
        std::string bytes, after;
        bool timePutBack;  // the writer puts the last-write time back, as "cp -p" or "touch -r" do
    } cases[] = {
        {"overwritten in place (same size)", O_WRONLY, "PAY", "PAYload", false},
        {"appended to", O_WRONLY | O_APPEND, "+more", "payload+more", false},
        {"overwritten in place, its last-write time put back", O_WRONLY, "PAY", "PAYload", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "f.bin", "payload");
        SetOldTime("C:\\f.bin");
        bool sawOwnTemporary = false;
        plat::FileOpOptions o;
        o.forceCopy = !away.mounted;
        o.progress = [&](uint64_t done, uint64_t total) {
            if (done == total) {  // every byte read: the writer comes back
                for (const auto& e : fs::directory_iterator(dir / "out"))
                    sawOwnTemporary = sawOwnTemporary || (plat::IsOwnTemporaryName(e.path().filename().string()) &&
                                                          !plat::IsOwnLeftover(e.path().string()));
                struct stat before;
                EXPECT_EQ(stat((dir / "f.bin").c_str(), &before), 0);
                int fd = open((dir / "f.bin").c_str(), c.flags);
                EXPECT_EQ(write(fd, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
                if (c.timePutBack) {
                    const struct timespec times[2] = {before.st_atim, before.st_mtim};
                    EXPECT_EQ(futimens(fd, times), 0);
                }
                close(fd);
            }
            return true;
        };
        auto r = plat::CarefulMove("C:\\f.bin", "C:\\out\\f.bin", o);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.inUse);
        EXPECT_NE(r.error.find("C:\\f.bin changed while it was copied"), std::string::npos) << r.error;
        EXPECT_EQ(ReadFile(dir / "f.bin"), c.after);
        EXPECT_TRUE(fs::is_empty(dir / "out")) << "the copy and its temporary are gone";
        EXPECT_TRUE(sawOwnTemporary) << "the copy's temporary, named as the program's, is never a leftover while "
                                        "its writer lives";
    }

    // A folder moved across volumes: a file that came meanwhile stays with
    // its folder; what was copied goes.
    fs::create_directories(dir / "coll");
    WriteFile(dir / "coll/a.jpg", "aaaa");
    WriteFile(dir / "coll/b.jpg", "bbbb");
    plat::FileOpOptions o;
    o.forceCopy = true;
    o.progress = [&](uint64_t, uint64_t) {
        if (!fs::exists(dir / "coll/late.jpg"))
            WriteFile(dir / "coll/late.jpg", "late");
        return true;
    };
    auto r = plat::CarefulMove("C:\\coll", "C:\\other\\coll", o);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.sourceLeft);
    EXPECT_EQ(r.destination, "C:\\other\\coll");
    EXPECT_EQ(ReadFile(dir / "coll/late.jpg"), "late");
    EXPECT_FALSE(fs::exists(dir / "coll/a.jpg") || fs::exists(dir / "coll/b.jpg"));
    EXPECT_EQ(ReadFile(dir / "other/coll/a.jpg") + ReadFile(dir / "other/coll/b.jpg"), "aaaabbbb");
}

TEST_F(CarefulSafety, LinksAreHandledAsLinksNeverThroughThem)
{
    fs::create_directories(dir / "coll");
    WriteFile(dir / "outside.jpg", "theirs");
    SetOldTime("C:\\outside.jpg");
    ASSERT_EQ(chmod((dir / "outside.jpg").c_str(), 0444), 0);
    const fs::path linkText = dir / "outside.jpg";
    fs::create_symlink(linkText, dir / "coll/link.jpg");
    auto targetUntouched = [&] {
        struct stat st;
        ASSERT_EQ(stat((dir / "outside.jpg").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1400000000);
        EXPECT_EQ(ReadFile(dir / "outside.jpg"), "theirs");
    };

    EXPECT_FALSE(plat::SetReadOnly("C:\\coll\\link.jpg", false));
    EXPECT_FALSE(plat::SetReadOnly("C:\\coll\\link.jpg", true));
    const plat::FileTime now = plat::FileTimeNow();
    EXPECT_TRUE(plat::SetFileTimes("C:\\coll\\link.jpg", nullptr, &now, &now));
    EXPECT_TRUE(plat::TouchFile("C:\\coll\\link.jpg"));
    targetUntouched();

    for (bool forceCopy : {false, true}) {
        SCOPED_TRACE(forceCopy ? "across volumes" : "one volume");
        plat::FileOpOptions o;
        o.forceCopy = forceCopy;
        auto r = plat::CarefulMove("C:\\coll\\link.jpg", "C:\\Removed\\link.jpg", o);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(fs::is_symlink(dir / "Removed/link.jpg"));
        EXPECT_EQ(fs::read_symlink(dir / "Removed/link.jpg"), linkText);
        EXPECT_FALSE(fs::is_symlink(dir / "coll/link.jpg"));
        targetUntouched();
        ASSERT_TRUE(plat::CarefulMove("C:\\Removed\\link.jpg", "C:\\coll\\link.jpg").ok);
    }
    auto r = plat::CarefulCopy("C:\\coll\\link.jpg", "C:\\copy\\link.jpg");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(fs::read_symlink(dir / "copy/link.jpg"), linkText);
    EXPECT_TRUE(plat::CarefulDelete("C:\\coll\\link.jpg", false).ok);
    EXPECT_FALSE(fs::is_symlink(dir / "coll/link.jpg"));
    targetUntouched();
}

TEST_F(CarefulSafety, FailuresNameThePathAndTheReason)
{
    WriteFile(dir / "src.bin", "payload");
    const std::string longName(300, 'n');
    for (bool forceCopy : {false, true}) {
        SCOPED_TRACE(forceCopy ? "copy path" : "rename path");
        plat::FileOpOptions o;
        o.forceCopy = forceCopy;
        auto r = plat::CarefulMove("C:\\src.bin", "C:\\out\\" + longName, o);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorCode, ENAMETOOLONG);
        EXPECT_NE(r.error.find("C:\\out\\nnn"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("File name too long"), std::string::npos) << r.error;
        EXPECT_EQ(ReadFile(dir / "src.bin"), "payload");
        EXPECT_TRUE(EmptyOrMissing(dir / "out"));
    }

    // A folder we may not write to, as an unprivileged user.
    fs::create_directories(dir / "locked");
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0755), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(77);
        int failed = 0;
        for (bool forceCopy : {false, true}) {
            plat::FileOpOptions o;
            o.forceCopy = forceCopy;
            auto r = plat::CarefulCopy("C:\\src.bin", "C:\\locked\\src.bin", o);
            failed += r.ok || r.errorCode != EACCES || r.error.find("Permission denied") == std::string::npos ||
                      r.error.find("C:\\locked") == std::string::npos;
        }
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot become an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a write refused in the folder is reported as such";
    EXPECT_EQ(ReadFile(dir / "src.bin"), "payload");
    EXPECT_TRUE(fs::is_empty(dir / "locked"));

    // A full volume.
    SmallVolume small(dir / "small");
    if (!small.mounted)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.why;
    plat::SetDrive('D', small.path);
    WriteFile(dir / "big.bin", std::string(256 * 1024, 'x'));
    auto r = plat::CarefulMove("C:\\big.bin", "D:\\big.bin");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorCode, ENOSPC);
    EXPECT_NE(r.error.find("C:\\big.bin"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("No space left on device"), std::string::npos) << r.error;
    EXPECT_EQ(fs::file_size(dir / "big.bin"), 256u * 1024u);
    EXPECT_TRUE(fs::is_empty(small.path));
    // What fits moves across for real.
    r = plat::CarefulMove("C:\\src.bin", "D:\\s\\src.bin");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ReadFile(small.path + "/s/src.bin"), "payload");
    EXPECT_FALSE(fs::exists(dir / "src.bin"));
}
}  // namespace


// A delete that rests on a copy deletes only when the copy is another file
// on disk: the file itself however written, or another name of it (a hard
// link), is no copy, and the file stays as it was.
TEST_F(CarefulSafety, ADeleteThatRestsOnACopyNeedsASecondFile)
{
    fs::create_directories(dir / "coll/Sub");
    fs::create_directories(dir / "new");
    fs::create_directory_symlink(dir / "coll", dir / "link");
    BindMount bind(dir / "coll", dir / "bind");
    struct Case {
        const char* name;
        const char* copy;  // as the record names it
        bool deleted;
    } cases[] = {
        {"another file of the same contents", "C:\\new\\a.jpg", true},
        {"the same path", "C:\\coll\\a.jpg", false},
        {"other letter case", "C:\\COLL\\A.JPG", false},
        {"through ..", "C:\\coll\\Sub\\..\\a.jpg", false},
        {"through a symbolic link", "C:\\link\\a.jpg", false},
        {"a hard link of it", "C:\\new\\hard.jpg", false},
        {"through a bind mount", "C:\\bind\\a.jpg", false},
        {"a copy that is gone", "C:\\new\\gone.jpg", false},
        {"a folder", "C:\\new", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.copy).rfind("C:\\bind", 0) == 0 && !bind.mounted) {
            std::printf("skipped the bind mount case: %s\n", bind.why.c_str());
            continue;
        }
        WriteFile(dir / "coll/a.jpg", "the only bytes");
        WriteFile(dir / "new/a.jpg", "the only bytes");
        fs::remove(dir / "new/hard.jpg");
        fs::create_hard_link(dir / "coll/a.jpg", dir / "new/hard.jpg");
        const auto r = plat::CarefulDelete("C:\\coll\\a.jpg", false, c.copy);
        EXPECT_EQ(r.ok, c.deleted) << r.error;
        EXPECT_EQ(fs::exists(dir / "coll/a.jpg"), !c.deleted);
        EXPECT_EQ(r.noSecondFile, !c.deleted);
        if (!c.deleted) {
            EXPECT_EQ(ReadFile(dir / "coll/a.jpg"), "the only bytes");
            EXPECT_NE(r.error.find("kept C:\\coll\\a.jpg"), std::string::npos) << r.error;
        }
        EXPECT_EQ(ReadFile(dir / "new/a.jpg"), "the only bytes");
    }
    // A link in the file's place is no plain file: never deleted on a copy's word.
    WriteFile(dir / "coll/a.jpg", "the only bytes");
    fs::create_symlink(dir / "coll/a.jpg", dir / "coll/l.jpg");
    EXPECT_FALSE(plat::CarefulDelete("C:\\coll\\l.jpg", false, "C:\\new\\a.jpg").ok);
    EXPECT_TRUE(fs::is_symlink(dir / "coll/l.jpg"));
}

// With a folder to stay in, nothing is written, created or deleted through a
// part of the path that leads out of it (a link); the plain path is served.
TEST_F(CarefulSafety, NothingIsWrittenThroughALinkOutOfItsFolder)
{
    fs::create_directories(dir / "coll");
    fs::create_directories(dir / "outside");
    WriteFile(dir / "coll/a.jpg", "alpha");
    WriteFile(dir / "outside/theirs.txt", "theirs");
    fs::create_directory_symlink(dir / "outside", dir / "coll/Sub");
    fs::create_directory_symlink(dir / "coll/real", dir / "coll/Inner");  // a link that stays inside
    fs::create_directories(dir / "coll/real");
    const struct {
        const char* what;
        bool move;
        const char* from;
        const char* to;
        const char* leadsOut;  // "": done
    } cases[] = {
        {"a move into a linked folder", true, "C:\\coll\\a.jpg", "C:\\coll\\Sub\\a.jpg", "C:\\coll\\Sub"},
        {"a copy into a folder to be made below it", false, "C:\\coll\\a.jpg", "C:\\coll\\Sub\\New\\a.jpg",
         "C:\\coll\\Sub"},
        {"a move out of a linked folder", true, "C:\\coll\\Sub\\theirs.txt", "C:\\coll\\theirs.txt", "C:\\coll\\Sub"},
        {"\"..\" out of the folder", false, "C:\\coll\\a.jpg", "C:\\coll\\..\\a.jpg", "C:\\coll\\.."},
        {"a link that leads inside", false, "C:\\coll\\a.jpg", "C:\\coll\\Inner\\a.jpg", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plat::FileOpOptions o;
        o.within = "C:\\coll\\";
        o.sourceWithin = "C:\\coll\\";
        const auto r = c.move ? plat::CarefulMove(c.from, c.to, o) : plat::CarefulCopy(c.from, c.to, o);
        EXPECT_EQ(r.ok, !*c.leadsOut) << r.error;
        EXPECT_EQ(r.outside, c.leadsOut);
        if (*c.leadsOut) {
            EXPECT_NE(r.error.find(std::string(c.leadsOut) + ": nothing done"), std::string::npos) << r.error;
        }
        EXPECT_EQ(ReadFile(dir / "coll/a.jpg"), "alpha");
    }
    EXPECT_EQ(ReadFile(dir / "coll/real/a.jpg"), "alpha");
    EXPECT_EQ(ReadFile(dir / "outside/theirs.txt"), "theirs");
    EXPECT_FALSE(fs::exists(dir / "outside/a.jpg") || fs::exists(dir / "outside/New") || fs::exists(dir / "a.jpg"));

    plat::FileOpOptions o;
    o.within = "C:\\coll\\";
    EXPECT_FALSE(plat::CarefulDelete("C:\\coll\\Sub\\theirs.txt", false, {}, o).ok);
    EXPECT_EQ(ReadFile(dir / "outside/theirs.txt"), "theirs");
    EXPECT_TRUE(plat::CarefulDelete("C:\\coll\\real\\a.jpg", false, {}, o).ok);
}

// A folder deleted or moved whole never takes what a mount inside it shows
// (a bind mount of a folder elsewhere): the mount is not entered.
TEST_F(CarefulSafety, AMountInsideAFolderIsNeverEnteredByItsDeleteOrMove)
{
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "coll");
    WriteFile(dir / "elsewhere/precious.txt", "theirs");
    WriteFile(dir / "coll/a.jpg", "alpha");
    BindMount m(dir / "elsewhere", dir / "coll/mounted");
    if (!m.mounted)
        GTEST_SKIP() << "no bind mounts here: " << m.why;
    EXPECT_EQ(plat::MountBelow("C:\\coll"), "C:\\coll\\mounted");
    EXPECT_EQ(plat::MountBelow("C:\\elsewhere"), "");

    TempDir data;
    const ScopedEnv trashHome("XDG_DATA_HOME", data.path);
    plat::FileOpOptions copying;
    copying.forceCopy = true;  // a move across volumes: copy, then delete what was copied
    const struct {
        const char* what;
        std::function<plat::FileOpResult()> run;
    } refused[] = {
        {"a move across volumes", [&] { return plat::CarefulMove("C:\\coll", "C:\\moved", copying); }},
        {"a rename, which would carry the mount", [] { return plat::CarefulMove("C:\\coll", "C:\\moved"); }},
        {"a copy", [] { return plat::CarefulCopy("C:\\coll", "C:\\copied"); }},
        {"the Trash, which takes the folder whole", [] { return plat::CarefulDelete("C:\\coll", true); }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const plat::FileOpResult r = c.run();
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("C:\\coll\\mounted is a mount inside the folder"), std::string::npos) << r.error;
        EXPECT_EQ(ReadFile(dir / "coll/a.jpg"), "alpha");
        EXPECT_EQ(ReadFile(dir / "coll/mounted/precious.txt"), "theirs");
        EXPECT_FALSE(fs::exists(dir / "moved") || fs::exists(dir / "copied"));
        EXPECT_FALSE(fs::exists(fs::path(data.path) / "Trash/files/coll")) << "nothing went to the Trash";
    }
    EXPECT_FALSE(plat::CarefulDelete("C:\\coll", false).ok);
    EXPECT_EQ(ReadFile(dir / "elsewhere/precious.txt"), "theirs");
    EXPECT_EQ(ReadFile(dir / "coll/mounted/precious.txt"), "theirs");
    EXPECT_FALSE(fs::exists(dir / "coll/a.jpg")) << "what is the folder's own goes";
}

// What the mount table tells of a folder, never by walking it: the mounts
// below it (a single file mounted too, not one hidden under a later mount),
// where a folder reached through a bind mount lies on its disk, and every
// user's Trash at the top of a mount in it.
TEST_F(CarefulSafety, TheMountTableTellsWhatLiesInAFolder)
{
    fs::create_directories(dir / "coll/sub/deeper");
    fs::create_directories(dir / "elsewhere");
    WriteFile(dir / "note.txt", "a file of someone's");
    for (const char* trash : {"coll/.Trash-1000/files", "coll/.Trash/1000", "coll/.Trash-0", "coll/.Trash-x1"})
        fs::create_directories(dir / trash);
    WriteFile(dir / "coll/.Trash-5", "a file, not a Trash");
    BindMount top(dir / "coll", dir / "coll");  // the folder is a mount's top
    BindMount file(dir / "note.txt", dir / "coll/note.txt");
    BindMount folder(dir / "elsewhere", dir / "coll/sub/mounted");
    BindMount away(dir / "coll/sub", dir / "away");
    if (!top.mounted || !file.mounted || !folder.mounted || !away.mounted)
        GTEST_SKIP() << "no bind mounts here: " << top.why << file.why << folder.why << away.why;
    const std::string coll = dir / "coll";
    std::vector<std::string> below = plat::MountsBelow(coll);
    std::sort(below.begin(), below.end());
    EXPECT_EQ(below, (std::vector<std::string>{coll + "/note.txt", coll + "/sub/mounted"}));
    EXPECT_TRUE(plat::MountsBelow(dir / "elsewhere").empty());
    {
        BindMount hiding(dir / "elsewhere", dir / "coll/sub");  // hides coll/sub/mounted
        if (hiding.mounted) {
            EXPECT_EQ(plat::MountsBelow(coll), (std::vector<std::string>{coll + "/note.txt", coll + "/sub"}));
        }
    }
    // A folder reached through a bind mount lies where it lies on its disk.
    const auto places = plat::PlacesInFileSystem(
        {coll, dir / "away", dir / "away/deeper", dir / "elsewhere"});
    EXPECT_TRUE(plat::PlaceWithin(places[1], places[0]));
    EXPECT_TRUE(plat::PlaceWithin(places[2], places[0]));
    EXPECT_FALSE(plat::PlaceWithin(places[0], places[1]));
    EXPECT_FALSE(plat::PlaceWithin(places[3], places[0]));
    // Every ".Trash" and ".Trash-<uid>" folder at the top, of any user.
    std::vector<std::string> trash = plat::TrashFoldersIn(coll);
    std::sort(trash.begin(), trash.end());
    EXPECT_EQ(trash, (std::vector<std::string>{coll + "/.Trash", coll + "/.Trash-0", coll + "/.Trash-1000"}));
    EXPECT_TRUE(plat::TrashFoldersIn(dir / "coll/sub").empty()) << "no mount's top";
}

// A folder renamed with a mount below it moves the mount without the event
// the table is watched for: the mount is seen where it lies now, and a
// folder reached through it on the disk it mounts.
TEST_F(CarefulSafety, AMountBelowARenamedFolderIsSeenWhereItLiesNow)
{
    fs::create_directories(dir / "a/sub");
    fs::create_directories(dir / "elsewhere/deeper");
    BindMount m(dir / "elsewhere", dir / "a/sub/mounted");
    if (!m.mounted)
        GTEST_SKIP() << "no bind mounts here: " << m.why;
    EXPECT_EQ(plat::MountsBelow(dir / "a"), (std::vector<std::string>{dir / "a/sub/mounted"}));
    const auto before = plat::PlacesInFileSystem({dir / "a/sub/mounted/deeper", dir / "elsewhere"});
    EXPECT_TRUE(plat::PlaceWithin(before[0], before[1]));
    fs::rename(dir / "a", dir / "b");
    EXPECT_EQ(plat::MountsBelow(dir / "b"), (std::vector<std::string>{dir / "b/sub/mounted"}));
    EXPECT_EQ(plat::MountBelow("C:\\b"), "C:\\b\\sub\\mounted");
    const auto after = plat::PlacesInFileSystem({dir / "b/sub/mounted/deeper", dir / "elsewhere", dir / "b/sub"});
    EXPECT_TRUE(plat::PlaceWithin(after[0], after[1])) << "on the disk it mounts";
    EXPECT_FALSE(plat::PlaceWithin(after[0], after[2]));
    umount2((dir / "b/sub/mounted").c_str(), MNT_DETACH);
}

// A folder is a mount's top by where it lies on its disk, not only by the
// mount on top now: its mount hidden under a later mount of a folder above
// it, or the folder mounted elsewhere as well. Every user's Trash there is
// a Trash, asked of the folder itself or of one above it.
TEST_F(CarefulSafety, ATrashStaysKnownAtAMountsTopHiddenOrMountedElsewhere)
{
    struct Case {
        const char* name;
        bool hidden;  // else: mounted elsewhere
    };
    for (const Case& k : {Case{"its mount hidden under a later one", true}, Case{"mounted elsewhere as well", false}}) {
        SCOPED_TRACE(k.name);
        const fs::path outer = fs::path(dir / "x").parent_path() / (k.hidden ? "hid" : "shown"),
                       inner = outer / "Shared";
        for (const char* trash : {".Trash-4321/files", ".Trash-1000/info"})
            fs::create_directories(inner / trash);
        fs::create_directories(outer / "plain/.Trash-7");  // no mount's top: a folder like any other
        std::optional<BindMount> first, second;
        if (k.hidden) {
            first.emplace(inner, inner);   // the folder is a mount's top...
            second.emplace(outer, outer);  // ...hidden under a later mount of the folder above
        } else {
            first.emplace(inner, outer.parent_path() / "elsewhere" / "mnt");
        }
        if (!first->mounted || (second && !second->mounted))
            GTEST_SKIP() << "no bind mounts here: " << first->why << (second ? second->why : "");
        if (k.hidden) {
            ASSERT_FALSE(plat::IsMountRoot(inner.string())) << "the mount on top now is the one above";
        }
        const std::vector<std::string> want{inner.string() + "/.Trash-1000", inner.string() + "/.Trash-4321"};
        for (const fs::path& asked : {inner, outer}) {
            std::vector<std::string> trash = plat::TrashFoldersIn(asked);
            std::sort(trash.begin(), trash.end());
            EXPECT_EQ(trash, want) << asked;
        }
        EXPECT_TRUE(plat::TrashFoldersIn(outer / "plain").empty()) << "no mount's top";
    }
}

namespace {

// Two mount points of one disk (a bind mount): the device number is the
// same on both sides, but the kernel refuses a rename between them (EXDEV).
// Every rename the careful path tries falls back to copy, verify and delete
// there, and ends with the item moved whole: nothing left behind, nothing
// lost, nothing named before it is complete.
TEST_F(CarefulSafety, EveryRenameAcrossTwoMountsOfOneDiskEndsWithTheItemMovedWhole)
{
    fs::create_directories(dir / "disk/a");
    fs::create_directories(dir / "disk/b");
    BindMount other(dir / "disk/b", dir / "mnt");
    if (!other.mounted)
        GTEST_SKIP() << "no bind mounts here: " << other.why;
    struct stat a, b;
    ASSERT_EQ(stat((dir / "disk/a").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "mnt").c_str(), &b), 0);
    ASSERT_EQ(a.st_dev, b.st_dev) << "one disk";
    ASSERT_NE(rename((dir / "disk/a").c_str(), (dir / "mnt/a").c_str()), 0);
    ASSERT_EQ(errno, EXDEV) << "two mounts";
    // The Trash of the home folder lies on this side: a trashed file of the
    // other side is copied into it.
    const ScopedEnv trashHome("XDG_DATA_HOME", dir / "disk/data");

    const struct {
        const char* what;
        std::map<std::string, std::string> before;  // below the test's folder -> contents
        std::function<plat::FileOpResult()> run;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"a file moved",
         {{"disk/a/f.jpg", "photo"}},
         [] { return plat::CarefulMove("C:\\disk\\a\\f.jpg", "C:\\mnt\\f.jpg"); },
         {{"disk/b/f.jpg", "photo"}}},
        {"a file moved onto a name taken",
         {{"disk/a/g.jpg", "new"}, {"disk/b/g.jpg", "old"}},
         [] { return plat::CarefulMove("C:\\disk\\a\\g.jpg", "C:\\mnt\\g.jpg"); },
         {{"disk/b/g.jpg", "old"}, {"disk/b/g(1).jpg", "new"}}},
        {"a folder moved",
         {{"disk/a/sub/x.jpg", "x"}, {"disk/a/sub/deeper/y.jpg", "y"}},
         [] { return plat::CarefulMove("C:\\disk\\a\\sub", "C:\\mnt\\sub"); },
         {{"disk/b/sub/x.jpg", "x"}, {"disk/b/sub/deeper/y.jpg", "y"}}},
        {"a file sent to the Trash",
         {{"mnt/t.jpg", "trashed"}},
         [] { return plat::CarefulDelete("C:\\mnt\\t.jpg", true); },
         {{"disk/data/Trash/files/t.jpg", "trashed"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [rel, bytes] : c.before) {
            fs::create_directories(fs::path(dir / rel).parent_path());
            WriteFile(dir / rel, bytes);
        }
        const plat::FileOpResult r = c.run();
        EXPECT_TRUE(r.ok) << r.error;
        for (const auto& [rel, bytes] : c.after)
            EXPECT_EQ(ReadFile(dir / rel), bytes) << rel;
        for (const auto& [rel, bytes] : c.before)
            if (!c.after.count(rel)) {
                EXPECT_FALSE(fs::exists(dir / rel)) << rel << " is still there";
            }
        for (const auto& e : fs::recursive_directory_iterator(dir / "disk"))
            EXPECT_FALSE(plat::IsOwnTemporaryName(e.path().filename().string())) << e.path() << " was left";
    }
    EXPECT_NE(ReadFile(dir / "disk/data/Trash/info/t.jpg.trashinfo").find("Path="), std::string::npos);
}

// Every Trash is known: the user's and, at the top of each mount, the
// volume's own and the shared one.
TEST_F(CarefulSafety, EveryMountsTrashIsAmongTheTrashFolders)
{
    OtherVolume vol(dir / "vol");
    if (!vol.mounted)
        GTEST_SKIP() << vol.why;
    const std::vector<std::string> all = plat::TrashFolders();
    const std::string top = dir / "vol";
    for (const std::string& trash : {plat::HomeTrashFolder(), top + "/.Trash-" + std::to_string(getuid()), top + "/.Trash"})
        EXPECT_NE(std::find(all.begin(), all.end(), trash), all.end()) << trash;
}

// A folder on a read-only mount: nothing in it can leave it. Delete, the
// Trash and a move that takes back what it did leave each item whole where
// it was, and no copy of it anywhere (the Trash keeps neither a copy nor a
// record); the Trash says so before it copies anything. A move that keeps
// its copy (a collection's move, which becomes a copy) says the source stayed.
TEST_F(CarefulSafety, WhatCannotLeaveAReadOnlyFolderStaysThereWholeWithNoCopyKept)
{
    fs::create_directories(dir / "coll/Night");
    WriteFile(dir / "coll/a.jpg", "alpha");
    WriteFile(dir / "coll/Night/b.jpg", "bravo");
    BindMount ro(dir / "coll", dir / "coll");
    if (ro.mounted && mount(nullptr, ro.path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        ro.why = std::strerror(errno);
    if (!ro.why.empty())
        GTEST_SKIP() << "no read-only bind mount here (needs root): " << ro.why;
    TempDir data;  // the home Trash: on the same disk, not on the collection's mount
    const ScopedEnv trashHome("XDG_DATA_HOME", data.path);
    const fs::path trash = fs::path(data.path) / "Trash";
    plat::FileOpOptions takingBack;
    takingBack.takeBack = true;
    const struct {
        const char* what;
        std::function<plat::FileOpResult(const std::string& item, const std::string& away)> run;
        const char* says;
        bool copyStays;
    } cases[] = {
        {"to the Trash", [](const std::string& item, const std::string&) { return plat::CarefulDelete(item, true); },
         "cannot be written (Read-only file system)", false},
        {"deleted", [](const std::string& item, const std::string&) { return plat::CarefulDelete(item, false); },
         "cannot delete", false},
        {"moved, taking back",
         [&](const std::string& item, const std::string& away) { return plat::CarefulMove(item, away, takingBack); },
         "so it stays where it was", false},
        {"moved, keeping the copy",
         [](const std::string& item, const std::string& away) { return plat::CarefulMove(item, away); },
         "could not be removed", true},
    };
    for (const auto& c : cases)
        for (const std::string name : {"a.jpg", "Night"}) {
            SCOPED_TRACE(std::string(c.what) + ": " + name);
            const plat::FileOpResult r = c.run("C:\\coll\\" + name, "C:\\away\\" + name);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.sourceLeft, c.copyStays);
            EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
            EXPECT_NE(r.error.find("C:\\coll\\" + name), std::string::npos) << r.error;
            EXPECT_EQ(ReadFile(dir / "coll/a.jpg"), "alpha");
            EXPECT_EQ(ReadFile(dir / "coll/Night/b.jpg"), "bravo");
            EXPECT_TRUE(EmptyOrMissing(trash / "files") && EmptyOrMissing(trash / "info")) << "no copy, no record";
            if (c.copyStays)
                EXPECT_TRUE(fs::exists(fs::path(dir.path) / "away" / name) && r.destination == "C:\\away\\" + name) << r.destination;
            else
                EXPECT_TRUE(EmptyOrMissing(dir / "away")) << "no copy elsewhere";
            fs::remove_all(dir / "away");
        }
}

// A folder one of whose files is held open while it moves across volumes:
// that file cannot go, so the move takes back what it did. What went is put
// back from the copy under its name, the copy goes again, and the folder is
// whole where it was; to the Trash (across two mounts of one disk) the same,
// and the Trash keeps neither a copy nor a record. Without taking back, the
// copy stays and the move says what it left.
TEST_F(CarefulSafety, AFolderThatCannotLeaveWholeIsPutBackAndItsCopyGoesAgain)
{
    fs::create_directories(dir / "real/Night/sub");
    WriteFile(dir / "real/probe", "");
    if (!LeasesWork(dir / "real/probe"))
        GTEST_SKIP() << "this file system grants no leases";
    TempDir data;
    const ScopedEnv trashHome("XDG_DATA_HOME", data.path);
    const fs::path trash = fs::path(data.path) / "Trash";
    BindMount coll(dir / "real", dir / "coll");  // the collection's own mount: the Trash has to copy
    plat::FileOpOptions takingBack, keeping;
    takingBack.takeBack = takingBack.forceCopy = true;
    keeping.forceCopy = true;
    const struct {
        const char* what;
        std::function<plat::FileOpResult()> run;
        bool needsMount;
        bool copyStays;
    } cases[] = {
        {"moved, keeping the copy", [&] { return plat::CarefulMove("C:\\real\\Night", "C:\\away\\Night", keeping); },
         false, true},
        {"moved, taking back", [&] { return plat::CarefulMove("C:\\real\\Night", "C:\\away\\Night", takingBack); },
         false, false},
        {"to the Trash", [] { return plat::CarefulDelete("C:\\coll\\Night", true); }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsMount && !coll.mounted)
            GTEST_SKIP() << "no bind mount here (needs root): " << coll.why;
        fs::remove_all(dir / "real/Night");
        fs::create_directories(dir / "real/Night/sub");
        WriteFile(dir / "real/Night/a.jpg", "alpha");
        WriteFile(dir / "real/Night/b.jpg", "bravo");
        WriteFile(dir / "real/Night/sub/d.jpg", "delta");
        chmod((dir / "real/Night/a.jpg").c_str(), 0640);
        const int held = open((dir / "real/Night/b.jpg").c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        const plat::FileOpResult r = c.run();
        close(held);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.sourceLeft, c.copyStays) << r.error;
        EXPECT_EQ(ReadFile(dir / "real/Night/b.jpg"), "bravo");
        if (c.copyStays) {
            EXPECT_NE(r.error.find("could not be removed completely"), std::string::npos) << r.error;
            EXPECT_EQ(ReadFile(dir / "away/Night/a.jpg"), "alpha");
            fs::remove_all(dir / "away");
            continue;
        }
        EXPECT_NE(r.error.find("so it stays where it was, whole, and its copy is gone again"), std::string::npos)
            << r.error;
        EXPECT_EQ(ReadFile(dir / "real/Night/a.jpg"), "alpha") << "put back";
        EXPECT_EQ(ReadFile(dir / "real/Night/sub/d.jpg"), "delta") << "put back, in its folder";
        EXPECT_EQ(fs::status(dir / "real/Night/a.jpg").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir / "real/Night"),
                                fs::recursive_directory_iterator()), 4) << "no temporary left";
        EXPECT_TRUE(EmptyOrMissing(dir / "away"));
        EXPECT_TRUE(EmptyOrMissing(trash / "files") && EmptyOrMissing(trash / "info")) << "no copy, no record";
    }
}

// The mount table's number moves with a mount left in place and with its
// unmount, but not for a mount made and undone between two looks (what
// was found from the table still holds). Other programs may mount beside
// the test: the second holds in one try of a few.
TEST(MountTable, APassingMountMovesNothingAndOneLeftInPlaceDoes)
{
    plattest::TempDir dir;
    fs::create_directories(dir / "from");
    fs::create_directories(dir / "at");
    bool stillSeen = false;
    for (int attempt = 0; attempt < 5 && !stillSeen; ++attempt) {
        const uint64_t before = plat::MountGeneration();
        {
            BindMount passing(dir / "from", dir / "at");
            if (!passing.mounted)
                GTEST_SKIP() << "no bind mount here: " << passing.why;
        }
        stillSeen = plat::MountGeneration() == before;
    }
    EXPECT_TRUE(stillSeen) << "a mount made and undone between two looks moved the number";
    const uint64_t before = plat::MountGeneration();
    std::optional<BindMount> kept;
    kept.emplace(dir / "from", dir / "at");
    ASSERT_TRUE(kept->mounted) << kept->why;
    const uint64_t mounted = plat::MountGeneration();
    EXPECT_NE(mounted, before) << "a mount in place";
    kept.reset();
    EXPECT_NE(plat::MountGeneration(), mounted) << "its unmount";
}

}  // namespace
