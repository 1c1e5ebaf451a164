/*
 * Checks the two folder readers, CFileInfoArray and CSADirRead, on a small tree built anew for
 * each test. The tests build host paths, turn them into Z: paths with Win and compare the order,
 * number and names of what comes back. Both readers must pass over work folders, and names that
 * cannot be listed must leave a line in the shared log, which the fixture empties before and
 * after. GetRepairFolderSize is tested at the end.
 */
#include "foundation/FolderListers.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/fsuid.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Relies on Z: standing for the root of the host's file system, so /tmp/x becomes Z:\tmp\x, with a
// closing backslash unless slash is false.
std::string Win(const fs::path& p, bool slash = true)
{
    std::string s = "Z:" + p.string();
    for (auto& c : s)
        if (c == '/')
            c = '\\';
    return slash ? s + "\\" : s;
}

void MakeFile(const fs::path& p, std::size_t size = 1)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

bool AnyContains(const std::vector<std::string>& paths, const std::string& part)
{
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
}

class FolderListersTest : public ::testing::Test {
protected:
    // The process id keeps test programs that run at the same time out of each other's folders.
    fs::path root = fs::temp_directory_path() / ("nmc_listers_" + std::to_string(::getpid()));
    void SetUp() override
    {
        fs::remove_all(root);
        GetLogList().RemoveAll();
    }
    void TearDown() override
    {
        std::error_code ec;
        // One test takes all rights from this folder, and remove_all could not read it like that.
        // In the other tests it does not exist, and ec swallows the error.
        fs::permissions(root / "coll" / "locked", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root);
        GetLogList().RemoveAll();
    }
    // coll/a.jpg, coll/sub/b.jpg and work folders that must never be read.
    fs::path MakeCollection()
    {
        const fs::path c = root / "coll";
        MakeFile(c / "a.jpg", 10);
        MakeFile(c / "sub" / "b.jpg", 20);
        // The names vary in case and in the text around them: nbtemp_other and xoldcsv2 must be
        // recognised as well, so the match is on a part of the name and ignores case.
        MakeFile(c / "NBTemp" / "t.jpg");
        MakeFile(c / "sub" / "OldCSV" / "old.csv");
        MakeFile(c / "sub" / "deep" / "xoldcsv2" / "z.jpg");
        MakeFile(c / "nbtemp_other" / "w.jpg");
        return c;
    }
};

}  // namespace

TEST_F(FolderListersTest, BothReadersSkipWorkFoldersAtAnyDepth)
{
    const fs::path c = MakeCollection();

    CFileInfoArray array;
    // Two folders, sub and sub\deep, and two files. The folder deep is listed although all it
    // holds is a work folder.
    EXPECT_EQ(array.AddFolder(Win(c), "*.*", true, CFileInfoArray::AM_APPEND, true, true), 4);
    std::vector<std::string> paths;
    for (const auto& r : array)
        paths.push_back(r.fullPath);
    EXPECT_EQ(paths, (std::vector<std::string>{Win(c) + "sub", Win(c) + "sub\\deep", Win(c) + "sub\\b.jpg",
                                               Win(c) + "a.jpg"}))
        << "a folder's record, then its tree, then the parent's files";

    // This reader keeps files and folders apart and orders them differently: files of the parent
    // come first, but folders come deepest first, with the starting folder last and without its
    // closing backslash.
    CSADirRead reader;
    ASSERT_TRUE(reader.GetFiles(Win(c)));
    std::vector<std::string> files;
    for (const auto& f : reader.files)
        files.push_back(f.path);
    EXPECT_EQ(files, (std::vector<std::string>{Win(c) + "a.jpg", Win(c) + "sub\\b.jpg"}));
    EXPECT_EQ(reader.folders, (std::vector<std::string>{Win(c) + "sub\\deep", Win(c) + "sub", Win(c, false)}));
    for (const char* bad : {"NBTemp", "OldCSV", "xoldcsv2", "nbtemp_other"}) {
        EXPECT_FALSE(AnyContains(paths, bad)) << bad;
        EXPECT_FALSE(AnyContains(files, bad)) << bad;
        EXPECT_FALSE(AnyContains(reader.folders, bad)) << bad;
    }
    EXPECT_EQ(reader.files[1].size, 20);
    EXPECT_GT(reader.files[1].lastWriteTime, 116444736000000000ULL);
}

TEST_F(FolderListersTest, InsertionOrders)
{
    const fs::path d = root / "ini";
    MakeFile(d / "a.ini", 5);
    MakeFile(d / "c.ini", 5);
    MakeFile(d / "b.ini", 9);
    MakeFile(d / "note.txt", 1);

    CFileInfoArray byPath;
    // Records end up in descending order of path, so c.ini leads.
    EXPECT_EQ(ScanFolderFiles(Win(d), "*.ini", byPath, false), 3u);
    EXPECT_EQ(byPath[0].fullPath, Win(d) + "c.ini");
    EXPECT_EQ(byPath[1].fullPath, Win(d) + "b.ini");
    EXPECT_EQ(byPath[2].fullPath, Win(d) + "a.ini");
    // The pattern ignores case, and the same array is filled again: 3 old records and 3 new ones
    // make 6.
    EXPECT_EQ(ScanFolderFiles(Win(d), "*.INI", byPath, false), 6u) << "the count includes earlier records";

    CFileInfoArray bySize;
    bySize.AddFolder(Win(d), "*.ini", false, CFileInfoArray::AM_SIZE_ASC, false, true);
    ASSERT_EQ(bySize.GetSize(), 3u);
    // equal sizes end in reverse arrival order (a.ini arrives before c.ini)
    EXPECT_EQ(bySize[0].fullPath, Win(d) + "c.ini");
    EXPECT_EQ(bySize[1].fullPath, Win(d) + "a.ini");
    EXPECT_EQ(bySize[2].fullPath, Win(d) + "b.ini");

    CFileInfoArray bySizeDown;
    bySizeDown.AddFolder(Win(d), "*", false, CFileInfoArray::AM_SIZE_DESC, false, true);
    // The pattern * also takes in note.txt, which at 1 byte comes last of the four, while b.ini
    // leads with 9.
    EXPECT_EQ(bySizeDown[0].fullPath, Win(d) + "b.ini");
    EXPECT_EQ(bySizeDown[3].fullPath, Win(d) + "note.txt");
}

TEST_F(FolderListersTest, AbortFlagCounterAndProgress)
{
    const fs::path c = MakeCollection();
    std::atomic<bool> abort{true};
    std::atomic<uint32_t> counter{0};
    CFileInfoArray array;
    // The flag is already up when the scan begins. The counter must stay at 0 as well, because the
    // 4 expected after the next scan would otherwise be too high.
    array.AddFolder(Win(c), "*", true, CFileInfoArray::AM_APPEND, false, true, &abort, &counter);
    EXPECT_EQ(array.GetSize(), 0u) << "an aborted scan adds no files";

    abort = false;
    array.AddFolder(Win(c), "*", true, CFileInfoArray::AM_APPEND, true, true, &abort, &counter);
    EXPECT_EQ(counter.load(), 4u);

    CSADirRead reader;
    // Progress counts on from this number. The first call comes before any file has been counted,
    // so it reports 100.
    reader.baseCount = 100;
    std::vector<std::pair<int, std::string>> calls;
    reader.progress = [&](int n, const std::string& folder) { calls.emplace_back(n, folder); };
    reader.GetFiles(Win(c));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], std::make_pair(100, Win(c, false)));

    CSADirRead dirs;
    // The spaces and the backslash at the end must be trimmed, and false keeps the subfolders out
    // of the list.
    dirs.GetDirs(Win(c) + "  ", false);
    EXPECT_EQ(dirs.folders, std::vector<std::string>{Win(c, false)});
}

TEST_F(FolderListersTest, NamesOutsideTheCodePageLinksAndMissingFolders)
{
    const fs::path c = root / "coll";
    MakeFile(c / "caf\xc3\xa9.jpg");       // "café" in UTF-8: listed in Windows-1252
    MakeFile(c / "\xe6\xbc\xa2.jpg");      // no Windows-1252 form: skipped with a log line
    MakeFile(c / "caf\xc3\xa9.jpg.");      // Windows would read it as caf\xe9.jpg: skipped too
    CSADirRead reader;
    reader.GetFiles(Win(c));
    // Of the three files just the first has a name that can be listed; the other two account for
    // the two log lines.
    ASSERT_EQ(reader.files.size(), 1u);
    EXPECT_EQ(reader.files[0].path, Win(c) + "caf\xe9.jpg");
    EXPECT_EQ(GetLogList().GetCount(), 2u);
    GetLogList().RemoveAll();

    CFileInfoArray missing;
    EXPECT_EQ(missing.AddFolder(Win(root / "nothing"), "*", true, 0, false, true), 0);
    EXPECT_TRUE(GetLogList().IsEmpty()) << "a folder that does not exist is simply empty";

    // A link back up the tree is listed but not entered.
    fs::create_directory_symlink(c, c / "back");
    CFileInfoArray linked;
    linked.AddFolder(Win(c), "*", true, CFileInfoArray::AM_APPEND, true, true);
    EXPECT_EQ(linked.GetSize(), 2u) << "the link's record and caf\xe9.jpg, nothing through the link";

}

TEST_F(FolderListersTest, AnUnreadableFolderGivesALogLine)
{
    const fs::path c = root / "coll";
    fs::create_directories(c / "locked");
    fs::permissions(c / "locked", fs::perms::none);
    InstallPlatformLog();
    CFileInfoArray unreadable;
    // Root reads every folder: list as "nobody" on this thread (the file-system
    // user id drops the capability to override permissions), then come back.
    const bool root = ::geteuid() == 0;
    // The system keeps this id per thread, so other threads are not affected.
    if (root)
        ::setfsuid(65534);
    const int added = unreadable.AddFolder(Win(c / "locked"), "*", true, 0, false, true);
    // Goes back before the checks, because clearing up the folder afterwards needs the normal
    // rights.
    if (root)
        ::setfsuid(0);
    EXPECT_EQ(added, 0);
    ASSERT_EQ(GetLogList().GetCount(), 1u);
    EXPECT_NE(GetLogList().RemoveHead()->GetText().find("cannot be read"), std::string::npos);
}

TEST_F(FolderListersTest, RepairFolderSize)
{
    // Without a repair folder the size is 0, not an error.
    EXPECT_EQ(GetRepairFolderSize(Win(root)), 0);
    MakeFile(root / "NBPar2_ForRepairs" / "a.par2", 100);
    MakeFile(root / "NBPar2_ForRepairs" / "x" / "b.par2", 23);
    // 100 bytes in the folder itself and 23 in its subfolder.
    EXPECT_EQ(GetRepairFolderSize(Win(root)), 123);
    // The closing backslash makes no difference to the result.
    EXPECT_EQ(GetRepairFolderSize(Win(root, false)), 123);
}
