#include <gtest/gtest.h>

#include <zip.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "filelists/FileList.h"
#include "filelist_testutil.h"
#include "foundation/Log.h"

using listtest::DrainLog;
using listtest::TempTree;

namespace {

bool LogHas(const std::vector<std::string>& lines, const std::string& part)
{
    for (auto& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

CFileInfo* Find(CFileList& list, const std::string& fullPath)
{
    for (auto& e : list)
        if (e->GetFullPath() == fullPath)
            return e.get();
    return nullptr;
}

}  // namespace

TEST(FileListEntry, RelativeFolderForms)
{
    struct Case { const char* folder; const char* base; const char* rel; const char* sub; };
    const Case cases[] = {
        {"C:\\coll\\", "C:\\coll", "\\\\", "\\\\"},       // directly in the scanned folder
        {"C:\\coll\\a\\b\\", "C:\\coll", "\\a\\b\\", "a\\b\\"},
        {"C:\\COLL", "C:\\coll", "", ""},                  // equal without case
        {"\\", "", "\\\\", "\\\\"},                          // a CSV row's top folder
        {"\\x\\", "", "\\x\\", "x\\"},
    };
    for (const Case& c : cases) {
        auto e = CFileInfo::CsvRow("n", c.folder, 1, 1);
        EXPECT_EQ(e->GetRelativeFolder(c.base), c.rel) << c.folder;
        EXPECT_EQ(e->GetRelativeSubfolder(c.base), c.sub) << c.folder;
    }
}

TEST(FileListEntry, TotalsAndCdSizeAre64Bit)
{
    CFileList list;
    list.Add(CFileInfo::CsvRow("big", "\\a\\", 5'000'000'001ULL, 1));
    list.Add(CFileInfo::CsvRow("empty", "\\a\\", 0, 2));
    list.Add(CFileInfo::CsvRow("x", "\\b\\", 4096, 3));
    CFileInfo* row = list.GetAt(2);
    auto file = CFileInfo::DiskFile("x", "C:\\", 4096, 0, false);
    row->AddMatch(file.get());
    EXPECT_EQ(list.CalcTotals(), 1);
    EXPECT_EQ(list.m_nMissing, 2);
    EXPECT_EQ(list.m_nTotalBytes, 5'000'004'097ULL);
    EXPECT_EQ(list.m_nFoundBytes, 4096u);
    // 12288 + 4096 for the folders; each file rounded down to 2048 plus 2048.
    uint64_t cd = 12288 + 4096 + (5'000'000'001ULL / 2048 * 2048 + 2048) + 2048 + (4096 + 2048);
    EXPECT_EQ(list.m_nCDBytes, cd);
    EXPECT_EQ(list.CalcTotalsAllFound(), 3);
    EXPECT_EQ(list.m_nFoundBytes, list.m_nTotalBytes);
    // In any order, a folder written in two letter cases is one folder.
    list.Add(CFileInfo::CsvRow("y", "\\A\\", 0, 4));
    list.Add(CFileInfo::CsvRow("z", "\\c\\", 0, 5));
    list.CalcTotals();
    EXPECT_EQ(list.m_nCDBytes, cd + 2048 + 4096 + 2048);
}

TEST(FileListEntry, CountsExtensions)
{
    CFileList list;
    for (const char* n : {"a.jpg", "b.JPG", "c", "d."})
        list.Add(CFileInfo::CsvRow(n, "\\", 1, 1));
    std::vector<std::string> out;
    list.CountExtensions(out);
    EXPECT_EQ(out, (std::vector<std::string>{"", "1", "JPG", "2"}));
}

// Sort works on keys made once per entry; the order must be the one that a
// stable sort with the comparison function itself gives, ties and letters
// of the code page that fold (À/à, Š/š, Ÿ/ÿ) included.
TEST(FileListEntry, SortKeepsEachComparisonsOrder)
{
    const std::vector<std::string> texts = {"",      "a",          "A",        "ab",      "aB\\",   "\xC0x",
                                            "\xE0X", "\x8A\\",     "\x9A\\",   "\x9F",    "\xFF",   "\xD7",
                                            "\xF7",  "C:\\Coll\\", "c:\\coll\\", "C:\\Coll\\Sub\\", "b\\a", "B\\A"};
    std::mt19937 gen(30);
    auto pick = [&] { return texts[gen() % texts.size()]; };
    const std::pair<const char*, FileCompare> comparisons[] = {
        {"folder then name", CompareByFolderThenName}, {"name", CompareByName},
        {"folder then size", CompareByFolderThenSize}, {"archive path", CompareByArchivePath},
        {"size", CompareBySize}};
    for (const auto& comparison : comparisons) {
        const char* what = comparison.first;
        const FileCompare cmp = comparison.second;  // clang 14 cannot capture a structured binding
        CFileList list;
        for (int i = 0; i < 400; ++i) {
            auto e = CFileInfo::ArchiveEntry(pick(), pick(), pick(), gen() % 4, 1, ORIGIN_ZIP, false);
            list.Add(std::move(e));
        }
        std::vector<CFileInfo*> expected;
        for (auto& e : list)
            expected.push_back(e.get());
        std::stable_sort(expected.begin(), expected.end(), [cmp](auto* a, auto* b) { return cmp(a, b) < 0; });
        list.Sort(cmp);
        std::vector<CFileInfo*> got;
        for (auto& e : list)
            got.push_back(e.get());
        EXPECT_EQ(got, expected) << what;
        // Entries added to a sorted list are sorted in by the next sort.
        for (int i = 0; i < 50; ++i)
            expected.push_back(list.Add(CFileInfo::ArchiveEntry(pick(), pick(), pick(), gen() % 4, 1, ORIGIN_ZIP, false)));
        std::stable_sort(expected.begin(), expected.end(), [cmp](auto* a, auto* b) { return cmp(a, b) < 0; });
        list.Sort(cmp);
        got.clear();
        for (auto& e : list)
            got.push_back(e.get());
        EXPECT_EQ(got, expected) << what << ", entries added";
    }
}

TEST(FileListScan, ScansTreeSkipsTempFoldersAndFilters)
{
    TempTree t;
    t.Write("a.jpg", "1");
    t.Write("b.JPEG", "22");
    t.Write("c.x.jpg", "333");
    t.Write("d.jpg.txt", "4");
    t.Write("e.jpe", "5");
    t.Write("sub\\f.jpg", "66");
    t.Write("sub\\OldCsv\\g.jpg", "7");
    t.Write("sub\\x_nbTEMP_y\\deep\\h.jpg", "8");

    std::filesystem::create_directory_symlink(t.native, t.Native("sub/loop"));  // not entered

    CFileList all, slash, jpg;
    double elapsed = -1;
    all.LoadFiles({.folder = t.Win(), .elapsedSeconds = &elapsed});
    slash.LoadFiles({.folder = t.Win() + "\\"});
    jpg.LoadFiles({.folder = t.Win(), .allFiles = false});

    EXPECT_GE(elapsed, 0.0);
    EXPECT_EQ(all.m_strBaseFolder, t.Win());
    EXPECT_EQ(slash.m_strBaseFolder, t.Win());
    EXPECT_EQ(all.GetCount(), 6u);
    EXPECT_EQ(slash.GetCount(), 6u);
    CFileInfo* f = Find(all, t.Win("sub\\f.jpg"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->m_nSize, 2u);
    EXPECT_EQ(f->m_strFolder, t.Win("sub\\"));
    EXPECT_EQ(f->GetRelativeFolder(all.m_strBaseFolder), "\\sub\\");
    EXPECT_NE(f->m_nLastWriteTime, 0);
    EXPECT_EQ(Find(all, t.Win("a.jpg"))->GetRelativeFolder(all.m_strBaseFolder), "\\\\");

    jpg.Sort(CompareByName);
    std::vector<std::string> names;
    for (auto& e : jpg)
        names.push_back(e->m_strName);
    EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "b.JPEG", "c.x.jpg", "f.jpg"}));
}

// A walk that meets a folder it has entered already stops there: a path
// whose NUL byte makes every level the same folder, and a bind mount of the
// folder inside itself (in a mount namespace of its own; skipped where
// mounts are refused). Each file is listed once and the walk ends.
TEST(FileListScan, AWalkOverAFolderLoopEnds)
{
    TempTree t;
    t.Write("top\\a.jpg", "1");
    t.Write("top\\collections\\b.jpg", "22");

    CFileList nul;
    nul.LoadFiles({.folder = t.Win("top") + std::string("\\\0", 2)});
    EXPECT_LE(nul.GetCount(), 1u);  // the folder itself, read once (or not at all)

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(t.Native("top").c_str(), t.Native("top/collections").c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        GetLogList().RemoveAll();
        CFileList looped;
        const ScanResult again = looped.LoadFiles({.folder = t.Win("top")});
        bool logged = false;
        while (auto e = GetLogList().RemoveHead())
            logged = logged || e->GetText().find("Not read again (it leads back to a folder read already): " +
                                                 t.Win("top\\collections")) != std::string::npos;
        // a.jpg once, and collections\a.jpg is not read (it is top again).
        _exit(looped.GetCount() == 1 && again.notEntered.size() == 1 && logged ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mounts of our own here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

void MakeZip(const std::string& native, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int err = 0;
    zip_t* z = zip_open(native.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (auto& [name, data] : entries) {
        if (name.back() == '/') {
            zip_dir_add(z, name.c_str(), 0);
            continue;
        }
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_file_add(z, name.c_str(), s, 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

}  // namespace

TEST(FileListArchives, ZipEntriesCarryStoredCrcAndFolder)
{
    TempTree t;
    std::filesystem::create_directories(t.Native("hunt"));
    MakeZip(t.Native("hunt/pics.zip"), {{"top.jpg", "123456789"}, {"dir/", ""}, {"dir/in.jpg", "abc"}});
    t.Write("hunt\\broken.zip", "PK this is not a zip");
    DrainLog();

    CFileList list;
    ResetFilesReadCount();
    list.LoadFiles({.folder = t.Win("hunt"), .allFiles = false, .lookInZip = true, .zipDeletable = true});
    ASSERT_EQ(list.GetCount(), 2u);
    list.Sort(CompareByFolderThenName);
    CFileInfo* top = list.GetAt(0);
    EXPECT_EQ(top->m_strFolder, "");
    EXPECT_EQ(top->m_strName, "top.jpg");
    EXPECT_EQ(top->m_nOrigin, ORIGIN_ZIP);
    EXPECT_EQ(top->m_strArchivePath, t.Win("hunt\\pics.zip"));
    EXPECT_EQ(top->GetCRC(list.Work()), 0xCBF43926u);
    EXPECT_TRUE(top->m_bDeletable);
    EXPECT_EQ(list.GetAt(1)->m_strFolder, "dir\\");
    EXPECT_EQ(list.GetAt(1)->GetListedPath(), "dir/in.jpg");  // log lines name it as stored
    EXPECT_EQ(list.GetAt(1)->m_nSize, 3u);
    EXPECT_EQ(GetFilesReadCount(), 0u);  // stored CRCs: nothing unpacked
    EXPECT_TRUE(LogHas(DrainLog(), "Could not open " + t.Win("hunt\\broken.zip")));
}

namespace {

// Small real RAR archives (no tool here writes RAR); tests/fixtures/rar/README.md lists them.
std::string RarData(const std::string& name)
{
    return NMC_SOURCE_DIR "/tests/fixtures/rar/" + name;
}

std::string RarWin(const std::string& name)
{
    std::string w = "Z:" + RarData(name);
    for (char& c : w)
        if (c == '/')
            c = '\\';
    return w;
}

}  // namespace

TEST(FileListArchives, RarEntriesWithStoredCrc)
{
    struct Case {
        const char* archive;
        std::vector<std::tuple<std::string, uint64_t, uint32_t>> entries;  // path, size, CRC
    };
    const Case cases[] = {
        {"rar.rar", {{"test.txt", 20, 0xbec8a242}, {"testdir\\test.txt", 20, 0xbec8a242}}},
        {"rar5_stored.rar", {{"helloworld.txt", 29, 0x95a043b4}}},
        {"rar5_compressed.rar", {{"test.bin", 1200, 0x7cca70cd}}},
        {"rar5_multiple_files_solid.rar",
         {{"test1.bin", 4096, 0x7e13b2c6}, {"test2.bin", 4096, 0xf166afcb}, {"test3.bin", 4096, 0x9fb123d9},
          {"test4.bin", 4096, 0x10c43ed4}}},
        // Encrypted entries (b.txt, d.txt) are listed with their stored CRC:
        // a hunt that finds one reports that it cannot take it out. RAR 5
        // stores only a keyed checksum of an encrypted entry (not the data's
        // CRC-32), so those match nothing.
        {"rar4_encrypted.rar",
         {{"a.txt", 18, 0xee5a6e55}, {"b.txt", 18, 0xa9fa1485}, {"c.txt", 18, 0x949a3d35}, {"d.txt", 18, 0x26bae125}}},
        {"rar5_encrypted.rar",
         {{"a.txt", 18, 0xee5a6e55}, {"b.txt", 18, 0x02a34518}, {"c.txt", 18, 0x949a3d35}, {"d.txt", 18, 0x1263dfc3}}},
    };
    for (const Case& c : cases) {
        CFileList list;
        ResetFilesReadCount();
        int added = list.AddRarEntries(RarWin(c.archive));
        ASSERT_EQ(added, static_cast<int>(c.entries.size())) << c.archive;
        list.Sort(CompareByFolderThenName);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            CFileInfo* e = list.GetAt(i);
            auto& [path, size, crc] = c.entries[i];
            EXPECT_EQ(e->GetFullPath(), path) << c.archive;
            EXPECT_EQ(e->m_nSize, size) << c.archive;
            EXPECT_EQ(e->GetCRC(list.Work()), crc) << c.archive << " " << path;
            EXPECT_EQ(e->m_nOrigin, ORIGIN_RAR);
            EXPECT_FALSE(e->m_bDeletable);
        }
        EXPECT_EQ(GetFilesReadCount(), 0u) << c.archive << ": the CRC comes from the headers";
    }
}

TEST(FileListArchives, MultiVolumeSetIsListedOnce)
{
    CFileList list;
    EXPECT_EQ(list.AddRarEntries(RarWin("rar_multivolume_multiple_files.part1.rar")), 2);
    EXPECT_EQ(list.AddRarEntries(RarWin("rar_multivolume_multiple_files.part2.rar")), 0);
    EXPECT_EQ(list.AddRarEntries(RarWin("rar_multivolume_multiple_files.part6.rar")), 0);
    for (auto& e : list) {
        EXPECT_EQ(e->m_nSize, 20111u);
        EXPECT_NE(e->GetCRC(list.Work()), 0u) << e->m_strName;
    }
}

TEST(FileListArchives, BrokenAndUnrepresentableRarsAreReported)
{
    DrainLog();
    CFileList list;
    EXPECT_EQ(list.AddRarEntries(RarWin("rar_invalid1.rar")), 0);
    EXPECT_TRUE(LogHas(DrainLog(), "Could not open " + RarWin("rar_invalid1.rar")));

    // Japanese names have no Windows-1252 form: skipped with a log line each,
    // never turned into other names.
    EXPECT_EQ(list.AddRarEntries(RarWin("rar_unicode.rar")), 0);
    auto log = DrainLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("whose name has no Windows form") != std::string::npos; }),
              3);

    // The same names as the headers hold them (RAR 4 Unicode names decoded).
    RarHeaders h;
    ASSERT_TRUE(ReadRarHeaders(RarData("rar_unicode.rar"), h));
    ASSERT_EQ(h.files.size(), 3u);  // the link is left out
    EXPECT_EQ(h.files[1].path, "\xe8\xa1\xa8\xe3\x81\xa0\xe3\x82\x88\\\xe6\xbc\xa2\xe5\xad\x97\xe9\x95\xb7\xe3\x81\x84"
                               "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab\xe5\x90\x8dlong-filename-in-\xe6\xbc\xa2"
                               "\xe5\xad\x97.txt");
    EXPECT_EQ(h.files[1].crc, 0x426f9ddcu);
    EXPECT_EQ(h.files[2].crc, 0x15b6d005u);
    std::string error;
    RarHeaders broken;
    EXPECT_FALSE(ReadRarHeaders(RarData("rar_invalid1.rar"), broken, &error));
    EXPECT_FALSE(error.empty());
}

TEST(FileListArchives, StreamingAnEntryGivesItsCrc)
{
    // The way an archive entry without a stored CRC gets one; an entry whose
    // data is not the size its header gave the list has none.
    EXPECT_EQ(StreamArchiveEntryCrc(RarWin("rar5_compressed.rar"), "test.bin", 1200), 0x7cca70cdu);
    EXPECT_EQ(StreamArchiveEntryCrc(RarWin("rar.rar"), "testdir\\test.txt", 20), 0xbec8a242u);
    EXPECT_EQ(StreamArchiveEntryCrc(RarWin("rar.rar"), "absent.txt", 20), 0u);
    EXPECT_EQ(StreamArchiveEntryCrc(RarWin("rar_invalid1.rar"), "test", 0), 0u);  // damaged data: no CRC
    EXPECT_EQ(StreamArchiveEntryCrc(RarWin("rar5_compressed.rar"), "test.bin", 1199), 0u);  // gives more
    EXPECT_EQ(StreamArchiveEntryCrc(RarWin("rar5_compressed.rar"), "test.bin", 1201), 0u);  // gives fewer
    TempTree t;
    MakeZip(t.Native("z.zip"), {{"d/x.jpg", "123456789"}});
    EXPECT_EQ(StreamArchiveEntryCrc(t.Win("z.zip"), "d\\x.jpg", 9), 0xCBF43926u);
    EXPECT_EQ(StreamArchiveEntryCrc(t.Win("z.zip"), "d\\x.jpg", 8), 0u);
    EXPECT_EQ(StreamArchiveEntryCrc(t.Win("z.zip"), "d\\x.jpg", 10), 0u);
}
