/*
 * Runs the fix pass and the rename pass of the file lists on real files in a temporary tree, then
 * compares the tree, the counters and the log with what is expected. Most tests follow one path:
 * write files under "coll", describe the wanted state as CSV rows, scan and match the folder, run
 * the pass, and look at the disk again. The log list is shared by the whole process, so tests that
 * judge it drain it just before the pass and read it right after. Cases that depend on the file
 * system or on mount rights probe for these first and are skipped where they are not available.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include "filelists/ChecksumCache.h"
#include "filelists/CollectionCheck.h"
#include "filelists/Crc32.h"
#include "filelists/CsvList.h"
#include "filelists/PostCheckFix.h"
#include "foundation/Log.h"
#include "platform/FileSystem.h"
#include "check_request_testutil.h"
#include "tests/support/BindMount.h"

using listtest::TempTree;

namespace {

// Scans the collection, matches it against rows (sub-folder, name,
// contents) and runs the fix pass.
struct FixRun {
    // Held by reference, so the tree has to outlive the run; its paths are also used when the
    // results are read back.
    TempTree& t;
    CFileList rows, disk;
    FixResult result;
    FixRun(TempTree& tree, const std::vector<std::tuple<std::string, std::string, std::string>>& csv,
           std::function<int64_t(const std::string&)> freeKB = {})
        : t(tree)
    {
        // Size and checksum are computed from the contents given, so a row matches a disk file
        // exactly when the test wrote the same bytes somewhere.
        for (auto& [sub, name, contents] : csv)
            rows.Add(CFileInfo::CsvRow(name, sub, contents.size(), Crc32(contents)));
        // The order matters: the scan fills the disk list, Analyze links its entries with the
        // rows, and the fix works from those links. Matching is called on the disk list and fixing
        // on the rows.
        disk.LoadFiles({.folder = t.Win("coll")});
        disk.Analyze(rows, {});
        rows.Sort(CompareByFolderThenName);  // as the check hands them over
        disk.Sort(CompareByFolderThenName);
        FixOptions o;
        o.collectionFolder = t.Win("coll");
        o.setAsideFolder = t.Win("Removed\\C\\");
        o.freeSpaceKB = std::move(freeKB);
        result = rows.FixFileLocations(disk, o);
        // The fix changes which rows have a file, so the totals are computed again before a test
        // reads m_nFound.
        rows.CalcTotals();
    }
};

// The texts of the log lines added since the last call.
std::vector<std::string> TakeLog()
{
    // Reading removes the lines from the shared log list. A call whose result is ignored therefore
    // serves to clear what earlier steps left there.
    std::vector<std::string> lines;
    while (auto e = GetLogList().RemoveHead())
        lines.push_back(e->GetText());
    return lines;
}

// Every file below the tree with its contents.
std::map<std::string, std::string> Contents(const TempTree& t)
{
    // Keyed by the path relative to the tree's root, with backslashes. Comparing two such maps
    // shows a lost, surplus, misplaced or altered file in one step.
    std::map<std::string, std::string> m;
    for (const std::string& f : t.Files())
        m[f] = t.Read(f);
    return m;
}

// Holds files open (as another program would) for the life of the object.
struct HeldOpen {
    // The descriptors stay open until the object goes out of scope, so it has to be declared in a
    // scope that also encloses the pass under test.
    std::vector<int> fds;
    void Hold(const std::string& native) { fds.push_back(open(native.c_str(), O_RDONLY)); }
    ~HeldOpen()
    {
        for (int fd : fds)
            close(fd);
    }
};

// Tells whether an open descriptor makes IsFileInUse answer true on the file system that holds the
// tree. Tests about files in use mean nothing where it does not.
bool LeasesWork(const TempTree& t)
{
    t.Write("lease-probe", "x");
    HeldOpen h;
    h.Hold(t.Native("lease-probe"));
    bool inUse = plat::IsFileInUse(t.Win("lease-probe"));
    // The probe file is removed again, as it would otherwise show up when the whole tree is
    // compared.
    std::filesystem::remove(t.Native("lease-probe"));
    return inUse;
}

}  // namespace

// Where every file ends up, what counts as found afterwards, and what the
// log says, for the duplicate-row cases and for steps that cannot be done.
TEST(Fix, EveryFileEndsUpInItsPlaceOrIsReported)
{
    using Rows = std::vector<std::tuple<std::string, std::string, std::string>>;
    // 304 characters, more than the 255 bytes that common file systems allow for one name, so the
    // move to this name has to fail.
    const std::string longName = std::string(300, 'n') + ".jpg";
    struct Case {
        const char* what;
        Rows rows;
        std::map<std::string, std::string> before;   // below the tree
        std::vector<std::string> held;               // files held open
        std::map<std::string, std::string> after;
        // Rows that have their file after the pass, and steps that could not be done. The second
        // number is also the count of red lines expected.
        int found, failed;
        size_t diskLeft;                             // entries still listed after the pass
        const char* redLine;                         // part of a red log line; null: none
    };
    // In the first case a.jpg holds CCCC and c.jpg holds AAAA, while AAAA is wanted at both a.jpg
    // and b.jpg. The two files change places and a copy fills the third, so 3 rows are found but 2
    // disk entries stay listed: the copy adds none. A file set aside leaves the list, so in the
    // second case 1 of 2 entries remains. A file that could not be moved or set aside stays
    // listed, which gives 2 in the last case.
    const Case cases[] = {
        {"two rows with one content: each place holds it, the file that held one goes to its own row",
         {{"\\", "a.jpg", "AAAA"}, {"\\", "b.jpg", "AAAA"}, {"\\", "c.jpg", "CCCC"}},
         {{"coll\\a.jpg", "CCCC"}, {"coll\\c.jpg", "AAAA"}},
         {},
         {{"coll\\a.jpg", "AAAA"}, {"coll\\b.jpg", "AAAA"}, {"coll\\c.jpg", "CCCC"}},
         3, 0, 2, nullptr},
        {"the same row twice: one file serves both, the surplus copy is set aside",
         {{"\\", "a.jpg", "AAAA"}, {"\\", "a.jpg", "AAAA"}},
         {{"coll\\a.jpg", "AAAA"}, {"coll\\y.jpg", "AAAA"}},
         {},
         {{"coll\\a.jpg", "AAAA"}, {"Removed\\C\\y.jpg", "AAAA"}},
         2, 0, 1, nullptr},
        {"one name twice with other contents: the first row keeps the place",
         {{"\\", "a.jpg", "AAAA"}, {"\\", "a.jpg", "BBBB"}},
         {{"coll\\a.jpg", "AAAA"}, {"coll\\z.jpg", "BBBB"}},
         {},
         {{"coll\\a.jpg", "AAAA"}, {"Removed\\C\\z.jpg", "BBBB"}},
         1, 0, 1, nullptr},
        {"a name too long for the file system: the file stays and its row is missing",
         {{"\\", longName, "AAAA"}},
         {{"coll\\x.jpg", "AAAA"}},
         {},
         {{"coll\\x.jpg", "AAAA"}},
         0, 1, 1, "Could not move"},
        {"the folder for removed files cannot be made: the stranger stays listed",
         {{"\\", "a.jpg", "AAAA"}},
         {{"coll\\a.jpg", "AAAA"}, {"coll\\stranger.txt", "zz"}, {"Removed\\C", "a file in the way"}},
         {},
         {{"coll\\a.jpg", "AAAA"}, {"coll\\stranger.txt", "zz"}, {"Removed\\C", "a file in the way"}},
         1, 1, 2, "Could not set aside"},
        {"files in use are neither set aside nor moved",
         {{"\\", "a.jpg", "AAAA"}},
         {{"coll\\x.jpg", "AAAA"}, {"coll\\stranger.txt", "zz"}},
         {"coll\\x.jpg", "coll\\stranger.txt"},
         {{"coll\\x.jpg", "AAAA"}, {"coll\\stranger.txt", "zz"}},
         0, 2, 2, "the file is in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        // Only the cases that hold files open depend on this; the others run everywhere.
        if (!c.held.empty() && !LeasesWork(t)) {
            std::cout << "skipped (" << c.what << "): this file system cannot tell a file in use\n";
            continue;
        }
        for (auto& [path, contents] : c.before)
            t.Write(path, contents);
        // Declared before the run and after the tree, so the files are in use during the whole
        // pass and are closed before the tree is deleted.
        HeldOpen held;
        for (auto& path : c.held)
            held.Hold(t.Native(path));
        // Drops the lines of earlier cases, so that what is read after the run belongs to this
        // case alone.
        TakeLog();
        FixRun run(t, c.rows);
        const std::vector<std::string> log = TakeLog();
        // Compares the whole tree, including the folder for removed files, so a file that was
        // deleted instead of set aside fails here.
        EXPECT_EQ(Contents(t), c.after);
        EXPECT_EQ(run.rows.m_nFound, c.found);
        EXPECT_EQ(run.result.failed, c.failed);
        EXPECT_EQ(run.disk.GetCount(), c.diskLeft);
        // Each failed step must give one line with the expected text. With a null redLine nothing
        // is counted, which agrees with the 0 failures of those cases.
        size_t red = 0;
        for (const std::string& line : log)
            if (c.redLine && line.find(c.redLine) != std::string::npos)
                ++red;
        EXPECT_EQ(red, static_cast<size_t>(c.failed)) << ::testing::PrintToString(log);
        // The text log of the result must mention a failure exactly when the counter does.
        EXPECT_EQ(run.result.log.find("failed:") != std::string::npos, c.failed > 0) << run.result.log;
        if (!c.redLine) {
            EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
        }
    }
}

// Both links would invite a change if they were followed: one is a file no row asks for, the other
// leads to the very contents that the row a.jpg lacks.
TEST(Fix, SymbolicLinksAreNeverMadeWritableMovedOrSetAside)
{
    TempTree t;
    t.Write("outside\\secret.txt", "not the collection's");
    t.Write("outside\\photo.jpg", "AAAA");
    // The target is read-only, so making a file writable through the link would show in its
    // permissions afterwards.
    chmod(t.Native("outside/secret.txt").c_str(), 0444);
    t.Write("coll\\b.jpg", "BBBB");
    std::filesystem::create_symlink(t.Native("outside/secret.txt"), t.Native("coll/stranger.txt"));
    std::filesystem::create_symlink(t.Native("outside/photo.jpg"), t.Native("coll/wrong-place.jpg"));
    TakeLog();
    FixRun run(t, {{"\\", "a.jpg", "AAAA"}, {"\\", "b.jpg", "BBBB"}});
    EXPECT_TRUE(std::filesystem::is_symlink(t.Native("coll/stranger.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(t.Native("coll/wrong-place.jpg")));
    EXPECT_FALSE(t.Exists("coll\\a.jpg"));
    // Looks at the target itself. The mask leaves out the special bits, and what remains has to be
    // 0444 still.
    EXPECT_EQ(std::filesystem::status(t.Native("outside/secret.txt")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                  std::filesystem::perms::others_read);
    // The folder for removed files does not even get created when there is nothing to put in it.
    EXPECT_FALSE(t.Exists("Removed"));
    // Leaving a link alone is not a failed step.
    EXPECT_EQ(run.result.failed, 0);
    EXPECT_EQ(run.rows.m_nFound, 1);  // b.jpg; a.jpg has no file at its place
}

// The collection's folder becomes a mount's top after the check read it:
// other users' Trash found there by the scan is judged as it lies when the
// fix would set it aside, and stays.
TEST(Fix, ATrashAtAMountTopMadeAfterTheScanStaysWhereItIs)
{
    TempTree t;
    t.Write("coll\\b.jpg", "BBBB");
    t.Write("coll\\.Trash-4321\\files\\theirs.jpg", "another user's");
    t.Write("coll\\.Trash\\4321\\files\\old.jpg", "another user's, the shared Trash");
    t.Write("coll\\stranger.jpg", "SSSS");
    // The steps of FixRun are written out here because the mount has to come between the scan and
    // the fix.
    CFileList rows, disk;
    rows.Add(CFileInfo::CsvRow("b.jpg", "\\", 4, Crc32(std::string("BBBB"))));
    disk.LoadFiles({.folder = t.Win("coll")});
    disk.Analyze(rows, {});
    rows.Sort(CompareByFolderThenName);
    disk.Sort(CompareByFolderThenName);
    // Binds the folder onto itself: the contents and the path stay the same, but the folder is now
    // the top of a mount.
    BindMount top(t.Native("coll"), t.Native("coll"));
    if (!top.mounted)
        GTEST_SKIP() << "no mount: " << top.why;
    TakeLog();
    FixResult r = rows.FixFileLocations(disk, {.collectionFolder = t.Win("coll"), .setAsideFolder = t.Win("Removed\\C\\")});
    EXPECT_EQ(t.Read("coll\\.Trash-4321\\files\\theirs.jpg"), "another user's");
    EXPECT_EQ(t.Read("coll\\.Trash\\4321\\files\\old.jpg"), "another user's, the shared Trash");
    // Shows that the pass did run and spares only the Trash, not everything in the folder.
    EXPECT_EQ(t.Read("Removed\\C\\stranger.jpg"), "SSSS") << "a stranger beside it is set aside";
    EXPECT_EQ(r.setAside, 1);
    // One file from each of the two Trash forms, the one with the user number in its name and the
    // shared one with a folder per user.
    EXPECT_EQ(r.kept, 2);
    size_t lines = 0;
    for (const std::string& line : TakeLog())
        lines += line.find("stays where it is - it lies in the Trash") != std::string::npos;
    EXPECT_EQ(lines, 2u);
}

// A list made elsewhere may still hold links: the fix leaves them as they are.
TEST(Fix, LinksInTheFileListAreLeftAsTheyAre)
{
    TempTree t;
    t.Write("outside\\secret.txt", "not the collection's");
    t.Write("outside\\photo.jpg", "AAAA");
    chmod(t.Native("outside/secret.txt").c_str(), 0444);
    // No regular file is written below this folder, so it has to be made before the links can be
    // placed in it.
    std::filesystem::create_directories(t.Native("coll"));
    std::filesystem::create_symlink(t.Native("outside/secret.txt"), t.Native("coll/stranger.txt"));
    std::filesystem::create_symlink(t.Native("outside/photo.jpg"), t.Native("coll/wrong-place.jpg"));
    // The lists are filled by hand instead of by a scan, so that both links are certain to be in
    // the disk list when the fix starts.
    CFileList rows, disk;
    rows.Add(CFileInfo::CsvRow("a.jpg", "\\", 4, Crc32(std::string("AAAA"))));
    disk.Add(CFileInfo::DiskFile("stranger.txt", t.Win("coll\\"), 20, 0, false));
    auto linked = CFileInfo::DiskFile("wrong-place.jpg", t.Win("coll\\"), 4, 0, false);
    // A match is recorded on both sides. The raw pointer stays good after the move below, since
    // that hands over ownership and leaves the object where it is.
    rows.GetAt(0)->AddMatch(linked.get());
    linked->AddMatch(rows.GetAt(0));
    disk.Add(std::move(linked));
    TakeLog();
    FixResult r = rows.FixFileLocations(disk, {.collectionFolder = t.Win("coll"), .setAsideFolder = t.Win("Removed\\C")});
    EXPECT_TRUE(std::filesystem::is_symlink(t.Native("coll/stranger.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(t.Native("coll/wrong-place.jpg")));
    EXPECT_FALSE(t.Exists("coll\\a.jpg"));
    EXPECT_FALSE(t.Exists("Removed"));
    EXPECT_EQ(std::filesystem::status(t.Native("outside/secret.txt")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                  std::filesystem::perms::others_read);
    // One is the unmatched stranger, the other the file matched to a row. Both are counted as
    // links and neither as a failure.
    EXPECT_EQ(r.links, 2);
    EXPECT_EQ(r.failed, 0);
    size_t lines = 0;
    for (const std::string& line : TakeLog())
        lines += line.find("symbolic link") != std::string::npos;
    EXPECT_EQ(lines, 2u);
}

// A file the fix put at a new place is in the checksum cache there: the
// next check reads no file.
TEST(Fix, FilesPutInPlaceAreReadFromTheCacheNextTime)
{
    TempTree t;
    const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
        {"\\", "a.jpg", "alpha"}, {"\\sub\\", "b.jpg", "bravo!"}, {"\\", "c.jpg", "charlie"},
        {"\\", "d.jpg", "delta delta"}};
    std::string csv;
    for (auto& [sub, name, contents] : rows)
        csv += listtest::CsvRow(name, contents, sub);
    // The CSV is built from the same table as the expected contents, so its sizes and checksums
    // agree with the files below.
    t.Write("csv\\C_4.csv", csv);
    t.Write("coll\\old-a.jpg", "alpha");         // renamed
    t.Write("coll\\b.jpg", "bravo!");            // in the wrong folder
    t.Write("coll\\x\\c.jpg", "charlie");       // in the wrong folder
    t.Write("coll\\d.jpg", "delta delta");       // in place
    std::filesystem::create_directories(t.Native("Cache"));
    SetCacheSettings(true, true);
    CollectionCheckRequest q;
    q.collection = "C";
    q.folder = t.Win("coll\\");
    q.csvPath = t.Win("csv\\C_4.csv");
    q.fix = true;
    q.setAsideFolder = t.Win("Removed\\C\\");
    // Each call starts with a fresh cache object loaded from the file and saves it at the end, so
    // the second check knows only what the first one wrote to disk.
    auto check = [&] {
        auto cache = std::make_unique<CRC32Cache>();
        cache->Load(t.Win("Cache\\C.cac"));
        q.work.cache = cache.get();
        CollectionCheckOutcome r = RunCollectionCheck(q);
        // The request outlives the cache, so its pointer is cleared before the cache is given away
        // to be saved and freed.
        q.work.cache = nullptr;
        SaveAndFreeCache(std::move(cache));
        return r;
    };
    CollectionCheckOutcome first = check();
    // Three files lie in the wrong place or under a wrong name; d.jpg is already right.
    EXPECT_EQ(first.fix.moved, 3);
    EXPECT_EQ(first.found, 4);
    // Nothing is cached yet, so all four files are read once. The moves must not cause further
    // reads.
    EXPECT_EQ(first.filesRead, 4u);
    CollectionCheckOutcome second = check();
    EXPECT_EQ(second.found, 4);
    // An empty fix log means that the first check left nothing to put right.
    EXPECT_TRUE(second.fix.log.empty()) << second.fix.log;
    // Three of the files now have paths they did not have when they were read, so zero reads
    // proves that the cache entries followed them.
    EXPECT_EQ(second.filesRead, 0u);
    EXPECT_EQ(second.match.cached, 4);
}

// Neither file can go straight to its place without care: moving z.jpg to x.jpg first would
// destroy the only copy of y's contents.
TEST(Fix, PlaceHeldByAListedFileThatMovesOnIsFreedFirst)
{
    TempTree t;
    // x.jpg holds y's contents and must become y.jpg; x's contents lie in z.jpg.
    t.Write("coll\\x.jpg", "contents of y");
    t.Write("coll\\z.jpg", "contents of x!");
    FixRun run(t, {{"\\\\", "x.jpg", "contents of x!"}, {"\\\\", "y.jpg", "contents of y"}});
    EXPECT_EQ(t.Read("coll\\x.jpg"), "contents of x!");
    EXPECT_EQ(t.Read("coll\\y.jpg"), "contents of y");
    EXPECT_FALSE(t.Exists("coll\\z.jpg"));
    // The file in the way first steps aside under a free numbered name in the same folder. That
    // makes x.jpg free for z.jpg, and x(1).jpg can then become y.jpg.
    EXPECT_NE(run.result.log.find("Move \"" + t.Win("coll\\x.jpg") + "\" \"" + t.Win("coll\\x(1).jpg") + "\"\n"),
              std::string::npos)
        << run.result.log;
    // No numbered name is left over once both files have arrived.
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"coll\\x.jpg", "coll\\y.jpg"}));
}

// The limit is strict: a file of 1,024,000 bytes is exactly 1000 KiB and is refused with 1000 KiB
// free, while 1,022,976 bytes is 999 KiB and is accepted.
TEST(Fix, SetAsideBudgetIsKiBAnd64Bit)
{
    struct Case {
        int64_t freeKB;
        size_t size;
        bool setAside;
    };
    const Case cases[] = {
        {1000, 1'024'000, false},          // 1000 KiB does not fit in 1000 KiB
        {1000, 1'022'976, true},           // 999 KiB does
        {5'000'000'000LL, 1'024'000, true},  // more than 2 TiB free
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Write("coll\\stranger.bin", std::string(c.size, 's'));
        t.Write("coll\\kept.jpg", "kept");
        // The free space is supplied by the test, so the outcome does not depend on the disk it
        // runs on.
        FixRun run(t, {{"\\\\", "kept.jpg", "kept"}}, [&](const std::string&) { return c.freeKB; });
        EXPECT_EQ(t.Exists("Removed\\C\\stranger.bin"), c.setAside) << c.freeKB << " " << c.size;
        EXPECT_EQ(t.Exists("coll\\stranger.bin"), !c.setAside);
        // A refused file is reported through this flag and stays in the collection's folder.
        EXPECT_EQ(run.result.roomFull, !c.setAside);
        EXPECT_EQ(run.disk.GetCount(), 1u);  // handled entries leave the list either way
    }
}

TEST(Fix, RowsNamingPlacesOutsideTheCollectionAreNotPlaced)
{
    TempTree t;
    t.Write("coll\\a.jpg", "aaaa");
    // Both rows ask for the same contents, so the only file matches each of them. The first row's
    // sub-folder climbs out of the collection and must not be used as a target.
    FixRun run(t, {{"\\..\\..\\", "a.jpg", "aaaa"}, {"\\\\", "b.jpg", "aaaa"}});
    EXPECT_EQ(run.result.unsafeRows, 1);
    // The safe row still gets the file; nothing leaves the collection.
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"coll\\b.jpg"}));

    // A doubled backslash stands for the collection's own folder, and two dots inside a longer
    // name are harmless; they matter only as a whole path part.
    EXPECT_TRUE(IsSafeRowPath("\\\\", "a.jpg"));
    EXPECT_TRUE(IsSafeRowPath("\\a b\\c\\", "x..y.jpg"));
    // Refused are a step to the parent folder, two dots as the name, either kind of slash inside a
    // name, a drive letter, and a path that starts at a server.
    for (auto [sub, name] : std::vector<std::pair<std::string, std::string>>{
             {"\\..\\", "a.jpg"}, {"\\", ".."}, {"\\", "a\\b.jpg"}, {"\\C:\\", "a.jpg"}, {"\\", "a/b.jpg"},
             {"\\\\server\\share\\", "a.jpg"}})
        EXPECT_FALSE(IsSafeRowPath(sub, name)) << sub << name;
}

TEST(Fix, PathHelpers)
{
    // The result ends in exactly one backslash, whether the folder has one already and whether the
    // sub-folder is empty, just slashes or has none around it.
    EXPECT_EQ(JoinFolderPath("D:\\c\\", "\\\\"), "D:\\c\\");
    EXPECT_EQ(JoinFolderPath("D:\\c", "\\"), "D:\\c\\");
    EXPECT_EQ(JoinFolderPath("D:\\c", ""), "D:\\c\\");
    EXPECT_EQ(JoinFolderPath("D:\\c", "a\\b"), "D:\\c\\a\\b\\");
    // An empty collection folder is refused, as the joined path would otherwise no longer point
    // into a collection.
    EXPECT_THROW(JoinFolderPath("", "\\a\\"), std::invalid_argument);
    // The first argument selects the letter case: 3 gives small letters throughout, 6 changes the
    // file name and keeps the folder, 2 gives capitals throughout, and 1 returns the path as it
    // came.
    EXPECT_EQ(MakeCaseRelativePath(3, "\\Sub\\A.JPG"), "\\sub\\a.jpg");
    EXPECT_EQ(MakeCaseRelativePath(6, "\\Sub\\A.JPG"), "\\Sub\\a.jpg");
    EXPECT_EQ(MakeCaseRelativePath(2, "\\Sub\\a.jpg"), "\\SUB\\A.JPG");
    EXPECT_EQ(MakeCaseRelativePath(1, "\\Sub\\a.jpg"), "\\Sub\\a.jpg");

    TempTree t;
    t.Write("a.jpg", "1");
    t.Write("a(1).jpg", "2");
    // The number 1 is taken on disk, so the next free one is used. It goes before the extension.
    EXPECT_EQ(MakeFreeNumberedName(t.Win("a.jpg")), t.Win("a(2).jpg"));
    // Without an extension the number goes at the end. No file of this name exists here, yet it
    // gets a number: the plain name is not offered as a result.
    EXPECT_EQ(MakeFreeNumberedName(t.Win("noext")), t.Win("noext(1)"));
}

// Relies on a file system that tells letter case apart, since the tree is read back with the names
// as they are stored.
TEST(Fix, RenamePassChangesOnlyLetterCase)
{
    TempTree t;
    t.Write("coll\\SUB\\a.JPG", "aaaa");
    t.Write("coll\\other\\b.jpg", "bbbbb");  // the CSV says \x\b.jpg: more than case differs
    CFileList rows, disk;
    rows.Add(CFileInfo::CsvRow("a.jpg", "\\Sub\\", 4, Crc32(std::string("aaaa"))));
    rows.Add(CFileInfo::CsvRow("b.jpg", "\\x\\", 5, Crc32(std::string("bbbbb"))));
    disk.LoadFiles({.folder = t.Win("coll")});
    listtest::ScopedSink view;
    // No Analyze call comes before this one; the pass gets the rows and finds the matches itself.
    // The folder is given with a capital C, so the collection's folder is renamed along with what
    // lies in it.
    disk.MatchAndRename(rows, t.Win("Coll\\"), 1, "C");  // the folder as the collection stores it
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"Coll\\Sub\\a.jpg", "Coll\\other\\b.jpg"}));
    // Two position messages arrive for the two files on disk, although only one of them is
    // renamed.
    EXPECT_EQ(view.sink.Codes(), (std::vector<unsigned>{PROG_POS, PROG_POS}));
}

// Both files differ from their rows in the same way, in folder and extension, so the guard alone
// decides which one is changed.
TEST(Fix, RenamePassChangesNothingInAProtectedFolder)
{
    TempTree t;
    t.Write("coll\\SCRIPT\\a.JPG", "aaaa");  // the script's folder inside the collection
    t.Write("coll\\SUB\\b.JPG", "bbbbb");
    CFileList rows, disk;
    rows.Add(CFileInfo::CsvRow("a.jpg", "\\Script\\", 4, Crc32(std::string("aaaa"))));
    rows.Add(CFileInfo::CsvRow("b.jpg", "\\Sub\\", 5, Crc32(std::string("bbbbb"))));
    disk.LoadFiles({.folder = t.Win("coll")});
    SweepGuard guard;
    guard.folder = t.Win("coll\\");
    // Each entry pairs a protected folder with a text that says what it is.
    guard.inside = {{t.Win("coll\\SCRIPT\\"), "the script's folder"}};
    disk.MatchAndRename(rows, t.Win("coll\\"), 1, "C", &guard);
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"coll\\SCRIPT\\a.JPG", "coll\\Sub\\b.jpg"}));
    // A collection folder that is itself protected keeps its letter case too.
    guard.inside = {{t.Win("coll\\"), "the IRC client's folder"}};
    // The list is used a second time with the folder spelled differently. Without the guard this
    // call would rename coll to Coll, as the test before this one shows.
    disk.MatchAndRename(rows, t.Win("Coll\\"), 1, "C", &guard);
    EXPECT_EQ(t.Files(), (std::vector<std::string>{"coll\\SCRIPT\\a.JPG", "coll\\Sub\\b.jpg"}));
}

TEST(Fix, RenamePassLeavesFilesInUseAndSymbolicLinks)
{
    TempTree t;
    if (!LeasesWork(t))
        GTEST_SKIP() << "this file system cannot tell a file in use";
    t.Write("outside\\b.jpg", "bbbbb");
    t.Write("coll\\A.JPG", "aaaa");
    // The link differs from its row in letter case only, so a regular file in its place would be
    // renamed to b.jpg.
    std::filesystem::create_symlink(t.Native("outside/b.jpg"), t.Native("coll/B.JPG"));
    CFileList rows, disk;
    rows.Add(CFileInfo::CsvRow("a.jpg", "\\", 4, Crc32(std::string("aaaa"))));
    rows.Add(CFileInfo::CsvRow("b.jpg", "\\", 5, Crc32(std::string("bbbbb"))));
    disk.LoadFiles({.folder = t.Win("coll")});
    // Opened after the scan, so the file is in use when the rename pass gets to it, and still open
    // when the results are checked.
    HeldOpen held;
    held.Hold(t.Native("coll/A.JPG"));
    TakeLog();
    disk.MatchAndRename(rows, t.Win("coll\\"), 1, "C");
    EXPECT_TRUE(t.Exists("coll\\A.JPG"));
    EXPECT_TRUE(std::filesystem::is_symlink(t.Native("coll/B.JPG")));
    EXPECT_TRUE(t.Exists("outside\\b.jpg"));
    std::string log;
    for (const std::string& line : TakeLog())
        log += line + "\n";
    // The reason has to stand right behind the name of the file, so that the user can tell which
    // one was left.
    EXPECT_NE(log.find("A.JPG\": the file is in use"), std::string::npos) << log;
}
