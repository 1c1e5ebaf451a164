#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>

#include "filelists/ArchiveExtract.h"
#include "filelists/Crc32.h"
#include "filelists/FileList.h"
#include "filelists/FoundFiles.h"
#include "filelists/Hunt.h"
#include "filelist_testutil.h"
#include "foundation/Log.h"
#include "model/ProgramSettings.h"
#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "tests/support/OwnLeftover.h"
#include "tests/support/OldCopyRefused.h"

using listtest::DrainLog;
using listtest::LinesWith;
using listtest::TempTree;

namespace {

// A hunt folder as the hunt task lists it.
struct Folder {
    std::string rel;
    bool deleteFound = false;
    bool zip = false, rar = false;
};

struct Hunt {
    TempTree t;
    CFileList found, rows;
    HuntResult result;

    void Row(const std::string& name, const std::string& contents, const std::string& sub = "\\")
    {
        rows.Add(CFileInfo::CsvRow(name, sub, contents.size(), Crc32(contents)));
    }
    void Row(const std::string& name, uint64_t size, uint32_t crc, const std::string& sub = "\\")
    {
        rows.Add(CFileInfo::CsvRow(name, sub, size, crc));
    }
    void List(const std::vector<Folder>& folders)
    {
        for (const Folder& f : folders)
            found.LoadFiles({.folder = t.Win(f.rel), .lookInZip = f.zip, .lookInRar = f.rar,
                             .diskDeletable = f.deleteFound, .zipDeletable = f.deleteFound});
        found.Analyze(rows, {.hunt = true});
    }
    bool Run(HuntOptions o = {})
    {
        if (o.collectionFolder.empty())
            o.collectionFolder = t.Win("coll");
        return rows.ExecuteHunt(o, result);
    }
    CFileInfo* Found(const std::string& name, const std::string& under = {})
    {
        for (auto& e : found)
            if (e->m_strName == name && (under.empty() || (e->m_strArchivePath + e->m_strFolder).find(under) != std::string::npos))
                return e.get();
        return nullptr;
    }
    // Files the program left under a temporary name anywhere in the tree.
    int Temporaries() const
    {
        int n = 0;
        for (const auto& f : t.Files())
            n += f.find(".nmc-copy-") != std::string::npos;
        return n;
    }
};

void MakeZip(const std::string& native, const std::vector<std::pair<std::string, std::string>>& entries,
             bool store = false)
{
    int err = 0;
    zip_t* z = zip_open(native.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, data] : entries) {
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0) << name;
        if (store)
            zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

std::string Contents(char c, size_t n) { return std::string(n, c) + "#"; }

}  // namespace

TEST(Hunt, TheFirstHuntFolderWinsAndTheOtherCopyIsSurplusOnceTheFileIsInPlace)
{
    Hunt h;
    h.t.Write("h1\\dup.jpg", Contents('a', 100));     // first folder: copy only
    h.t.Write("h2\\other.jpg", Contents('a', 100));   // second folder: moves
    h.t.Write("h2\\sub\\pic.jpg", Contents('b', 50));
    h.Row("a.jpg", Contents('a', 100), "\\set\\");
    h.Row("b.jpg", Contents('b', 50));
    h.List({{"h1"}, {"h2", true}});
    ASSERT_TRUE(h.Run());

    EXPECT_EQ(h.t.Read("coll\\set\\a.jpg"), Contents('a', 100));
    EXPECT_EQ(h.t.Read("coll\\b.jpg"), Contents('b', 50));
    EXPECT_TRUE(h.t.Exists("h1\\dup.jpg"));          // copied: its folder keeps found files
    EXPECT_FALSE(h.t.Exists("h2\\sub\\pic.jpg"));    // moved
    EXPECT_EQ(h.Found("dup.jpg")->m_strPlannedFolder, h.t.Win("coll\\set\\"));
    EXPECT_EQ(h.Found("other.jpg")->m_nFound, 1);    // the unused copy: surplus
    EXPECT_TRUE(h.Found("other.jpg")->m_strPlannedFolder.empty());
    EXPECT_EQ(h.result.found, 3);
    EXPECT_TRUE(h.result.placed);
    EXPECT_NE(h.result.log.find("Copying " + h.t.Win("h1\\dup.jpg") + " to " + h.t.Win("coll\\set\\a.jpg") +
                                " - Success\n"),
              std::string::npos)
        << h.result.log;
    EXPECT_NE(h.result.log.find("Moving " + h.t.Win("h2\\sub\\pic.jpg") + " to " + h.t.Win("coll\\b.jpg") +
                                " - Success\n"),
              std::string::npos);
    EXPECT_TRUE(h.result.errors.empty()) << h.result.errors;
}

// A found file moved to another disk (the rename refused as EXDEV), its
// copy whole at its place, that the disk then keeps from leaving at the
// hidden name it was taken aside to (its removal and its name back both
// refused, a share whose connection drops): the file is placed, and the red
// lines say where its old copy lies, never "Could not copy".
TEST(Hunt, AFileWhoseOldCopyTheDiskKeepsUnderAHiddenNameIsPlacedAndSaidSo)
{
    Hunt h;
    h.t.Write("h\\pic.jpg", Contents('p', 80));
    if (!testsupport::MakeOwnLeftover(h.t.Native(".nmc-copy-probe1"), "x"))
        GTEST_SKIP() << "this file system takes no mark: a file is never taken aside";
    h.Row("p.jpg", Contents('p', 80), "\\set\\");
    h.List({{"h", true}});
    {
        testsupport::OldCopyRefused refused(true);
        const bool ran = h.Run();
        refused.End();
        ASSERT_TRUE(ran);
    }
    std::string hidden;
    for (const std::string& f : h.t.Files())
        if (f.rfind("h\\.nmc-copy-", 0) == 0)
            hidden = f;
    ASSERT_FALSE(hidden.empty()) << h.result.errors;
    EXPECT_EQ(h.t.Read("coll\\set\\p.jpg"), Contents('p', 80));
    EXPECT_EQ(h.t.Read(hidden), Contents('p', 80));
    EXPECT_FALSE(h.t.Exists("h\\pic.jpg"));
    EXPECT_EQ(h.Found("pic.jpg")->m_strPlannedFolder, h.t.Win("coll\\set\\"));
    EXPECT_NE(h.result.log.find("Moving " + h.t.Win("h\\pic.jpg") + " to " + h.t.Win("coll\\set\\p.jpg") +
                                " - Success\n"),
              std::string::npos)
        << h.result.log;
    EXPECT_EQ(h.result.errors.find("Could not copy"), std::string::npos) << h.result.errors;
    EXPECT_NE(h.result.errors.find(h.t.Win("h\\pic.jpg") + " is placed in " + h.t.Win("coll\\set\\") +
                                   "; its old copy could not be removed and lies at " + h.t.Win(hidden) +
                                   " (the disk refused: "),
              std::string::npos)
        << h.result.errors;
}

TEST(Hunt, AnOccupiedPlaceIsNeverReplacedAndOnlyItsOwnFileMakesCopiesSurplus)
{
    Hunt h;
    h.t.Write("coll\\same.jpg", Contents('s', 40));   // the row's file is there already
    h.t.Write("coll\\wrong.jpg", "another file");     // a stranger holds the place
    h.t.Write("h\\s.jpg", Contents('s', 40));
    h.t.Write("h\\w.jpg", Contents('w', 40));
    h.t.Write("h\\t1.jpg", Contents('1', 30));         // two rows naming one place
    h.t.Write("h\\t2.jpg", Contents('2', 30));
    h.Row("same.jpg", Contents('s', 40));
    h.Row("wrong.jpg", Contents('w', 40));
    h.Row("twice.jpg", Contents('1', 30));
    h.Row("twice.jpg", Contents('2', 30));
    h.List({{"h", true}});
    ASSERT_TRUE(h.Run());

    EXPECT_EQ(h.Found("s.jpg")->m_nFound, 1);          // a verified copy is in place
    EXPECT_TRUE(h.t.Exists("h\\s.jpg"));
    EXPECT_EQ(h.t.Read("coll\\wrong.jpg"), "another file");
    EXPECT_EQ(h.Found("w.jpg")->m_nFound, 0);          // the only right copy: kept
    EXPECT_TRUE(h.t.Exists("h\\w.jpg"));
    EXPECT_NE(h.result.errors.find("Not placed: " + h.t.Win("coll\\wrong.jpg")), std::string::npos);
    // The place was free when planned; the second file finds it taken and stays.
    EXPECT_EQ(h.t.Read("coll\\twice.jpg"), Contents('1', 30));
    EXPECT_TRUE(h.t.Exists("h\\t2.jpg"));
    EXPECT_EQ(h.Found("t2.jpg")->m_nFound, 0);
    EXPECT_NE(h.result.log.find(h.t.Win("coll\\twice.jpg") + " - Failure ("), std::string::npos) << h.result.log;
    EXPECT_NE(h.result.errors.find("Could not copy " + h.t.Win("h\\t2.jpg")), std::string::npos);
    EXPECT_EQ(h.t.Files().size(), 6u);  // nothing numbered, nothing lost
}

TEST(Hunt, ZipEntriesAreExtractedToTheRowsPlacesOnlyWithOneOpeningOfTheArchive)
{
    Hunt h;
    std::filesystem::create_directories(h.t.Native("h"));
    MakeZip(h.t.Native("h\\pack.zip"), {{"../../escape.jpg", Contents('e', 70)},
                                       {"/abs/root.jpg", Contents('r', 71)},
                                       {"C:\\drive.jpg", Contents('d', 72)},
                                       {"in/plain.jpg", Contents('p', 73)},
                                       {"stranger.jpg", Contents('x', 74)}});
    h.Row("e.jpg", Contents('e', 70));
    h.Row("r.jpg", Contents('r', 71), "\\deep\\");
    h.Row("d.jpg", Contents('d', 72));
    h.Row("p.jpg", Contents('p', 73));
    h.List({{"h", true, true}});
    ResetArchiveOpenCount();
    ASSERT_TRUE(h.Run());

    EXPECT_EQ(GetArchiveOpenCount(), 1u);
    EXPECT_EQ(h.t.Files(), (std::vector<std::string>{"coll\\d.jpg", "coll\\deep\\r.jpg", "coll\\e.jpg",
                                                      "coll\\p.jpg", "h\\pack.zip"}));
    EXPECT_EQ(h.t.Read("coll\\deep\\r.jpg"), Contents('r', 71));
    EXPECT_EQ(h.result.done, 4);
    // Extracted from a folder that deletes found files: may leave the archive.
    EXPECT_EQ(h.Found("plain.jpg")->m_nFound, 1);
    EXPECT_TRUE(h.Found("plain.jpg")->m_strPlannedFolder.empty());
    EXPECT_EQ(h.Found("stranger.jpg")->m_nFound, 0);
    EXPECT_NE(h.result.log.find("Extracting " + h.t.Win("h\\pack.zip") + "->in/plain.jpg to " +
                                h.t.Win("coll\\p.jpg") + " - Success\n"),
              std::string::npos)
        << h.result.log;
}

TEST(Hunt, ADamagedOrVanishedZipGivesAFailureAndLeavesNoFile)
{
    Hunt h;
    std::filesystem::create_directories(h.t.Native("h"));
    const std::string good = Contents('g', 4000), other = Contents('o', 3000);
    MakeZip(h.t.Native("h\\bad.zip"), {{"g.jpg", good}}, true);
    MakeZip(h.t.Native("h\\gone.zip"), {{"o.jpg", other}});
    h.Row("g.jpg", good);
    h.Row("o.jpg", other);
    h.List({{"h", true, true}});
    {  // the stored data changes after listing; the stored CRC-32 stays
        std::string bytes = h.t.Read("h\\bad.zip");
        size_t at = bytes.find("gggg");
        ASSERT_NE(at, std::string::npos);
        bytes[at + 10] = 'X';
        h.t.Write("h\\bad.zip", bytes);
    }
    std::filesystem::remove(h.t.Native("h\\gone.zip"));
    ASSERT_TRUE(h.Run());

    EXPECT_FALSE(h.t.Exists("coll\\g.jpg"));
    EXPECT_FALSE(h.t.Exists("coll\\o.jpg"));
    EXPECT_EQ(h.Temporaries(), 0);
    EXPECT_EQ(h.result.failed, 2);
    EXPECT_EQ(h.Found("g.jpg")->m_nFound, 0);
    EXPECT_EQ(h.Found("o.jpg")->m_nFound, 0);
    EXPECT_NE(h.result.log.find("coll\\o.jpg - Failure (cannot open the archive"), std::string::npos) << h.result.log;
    EXPECT_NE(h.result.log.find("coll\\g.jpg - Failure ("), std::string::npos);
}

TEST(Hunt, RarEntriesOfSolidAndMultiVolumeArchivesAreExtractedAndVerified)
{
    Hunt h;
    const std::string rar = NMC_SOURCE_DIR "/tests/fixtures/rar/";
    std::filesystem::create_directories(h.t.Native("h"));
    for (const char* f : {"rar5_multiple_files_solid.rar", "rar4_encrypted.rar", "rar_invalid1.rar"})
        std::filesystem::copy_file(rar + f, h.t.Native(std::string("h\\") + f));
    for (int v = 1; v <= 6; ++v) {
        std::string f = "rar_multivolume_multiple_files.part" + std::to_string(v) + ".rar";
        std::filesystem::copy_file(rar + f, h.t.Native("h\\" + f));
    }
    h.Row("two.bin", 4096, 0xf166afcb);
    h.Row("four.bin", 4096, 0x10c43ed4);
    h.Row("plain.txt", 18, 0xee5a6e55);
    h.List({{"h", false, false, true}});
    // The two web pages of the volume set: their CRC-32 as the listing read it.
    for (const char* page : {"LibarchiveAddingTest.html", "LibarchiveAddingTest2.html"}) {
        CFileInfo* e = h.Found(page);
        ASSERT_NE(e, nullptr) << page;
        h.rows.Add(CFileInfo::CsvRow(page, "\\web\\", e->m_nSize, e->GetCRC(h.found.Work())));
    }
    h.rows.ClearMatches();
    h.found.ClearMatches();
    h.found.Analyze(h.rows, {.hunt = true});
    ResetArchiveOpenCount();
    ASSERT_TRUE(h.Run());

    EXPECT_EQ(h.result.failed, 0) << h.result.log;
    EXPECT_EQ(h.result.done, 5) << h.result.log;
    EXPECT_EQ(GetArchiveOpenCount(), 3u);
    auto crcOf = [&](const std::string& rel) { return Crc32(h.t.Read(rel)); };
    EXPECT_EQ(crcOf("coll\\two.bin"), 0xf166afcbu);
    EXPECT_EQ(crcOf("coll\\four.bin"), 0x10c43ed4u);
    EXPECT_EQ(crcOf("coll\\plain.txt"), 0xee5a6e55u);
    EXPECT_EQ(h.t.Read("coll\\web\\LibarchiveAddingTest.html").size(), 20111u);
    EXPECT_EQ(h.Found("test2.bin")->m_nFound, 0);  // its folder keeps found files
    EXPECT_NE(h.result.log.find("Extracting " + h.t.Win("h\\rar5_multiple_files_solid.rar") + "->test4.bin to " +
                                h.t.Win("coll\\four.bin") + " - Success\n"),
              std::string::npos)
        << h.result.log;
}

TEST(Hunt, AFullDriveIsNamedOnceAndLaterFailuresAreListed)
{
    Hunt h;
    std::filesystem::create_directories(h.t.Native("other"));
    plat::SetDrive('Y', h.t.Native("other"));
    h.t.Write("other\\big1.bin", std::string(3 << 20, 'a'));
    h.t.Write("other\\big2.bin", std::string(3 << 20, 'b'));
    h.Row("big1.bin", std::string(3 << 20, 'a'));
    h.Row("big2.bin", std::string(3 << 20, 'b'));
    h.found.LoadFiles({.folder = "Y:\\", .diskDeletable = true});
    h.found.Analyze(h.rows, {.hunt = true});
    ASSERT_TRUE(h.Run({.freeSpaceKB = [](const std::string&) { return int64_t(2048); }}));
    plat::SetDrive('Y', "");

    EXPECT_FALSE(h.t.Exists("coll"));
    EXPECT_NE(h.result.log.find("coll\\big1.bin - Failure (----)\n"), std::string::npos) << h.result.log;
    EXPECT_EQ(h.result.errors.rfind("Destination drive full - ", 0), 0u) << h.result.errors;
    EXPECT_NE(h.result.errors.find("big1.bin to " + h.t.Win("coll\\big1.bin") + ": 3072 KiB, 2.00 MB free\n"),
              std::string::npos)
        << "the free space as the drive list shows it";
    EXPECT_NE(h.result.errors.find("\nCould not copy Y:\\big2.bin to "), std::string::npos);
    EXPECT_EQ(h.Found("big1.bin")->m_nFound, 0);
}

// Nothing is placed into an offline collection; every match of its rows is
// surplus (the user agreed to their deletion), unless a collection of the
// hunt still wants it.
TEST(Hunt, AnOfflineCollectionGetsNothingAndEveryMatchOfItsRowsIsSurplus)
{
    Hunt h;
    h.t.Write("h1\\a.jpg", Contents('a', 100));
    h.t.Write("h2\\a copy.jpg", Contents('a', 100));
    h.t.Write("h2\\b.jpg", Contents('b', 50));
    h.t.Write("h2\\wanted.jpg", Contents('w', 40));
    h.t.Write("h2\\c.jpg", Contents('c', 60));  // not listed
    MakeZip(h.t.Native("h2/p.zip"), {{"d.jpg", Contents('d', 70)}});
    h.Row("a.jpg", Contents('a', 100));
    h.Row("b.jpg", Contents('b', 50), "\\sub\\");
    h.Row("w.jpg", Contents('w', 40));
    h.Row("d.jpg", Contents('d', 70));
    h.List({{"h1", true}, {"h2", true, true}});
    h.Found("wanted.jpg")->m_bWantedByHunt = true;  // another collection of the hunt did not get it
    ASSERT_TRUE(h.Run({.collection = "BETA SET", .online = false}));

    EXPECT_FALSE(h.t.Exists("coll"));
    EXPECT_FALSE(h.result.placed);
    EXPECT_TRUE(h.result.log.empty()) << h.result.log;
    EXPECT_EQ(h.result.found, 5);
    for (const char* name : {"a.jpg", "a copy.jpg", "b.jpg", "d.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(h.Found(name)->m_nFound, 1);
        EXPECT_EQ(h.Found(name)->m_strListedOffline, "BETA SET");
        EXPECT_TRUE(h.Found(name)->m_strKeptCopy.empty());
    }
    for (const char* name : {"wanted.jpg", "c.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(h.Found(name)->m_nFound, 0);
        EXPECT_TRUE(h.Found(name)->m_strListedOffline.empty());
    }
}

TEST(Hunt, StopLeavesNothingPlacedOrMarkedAndStillEnds)
{
    Hunt h;
    h.t.Write("h\\a.jpg", Contents('a', 10));
    h.t.Write("h\\a2.jpg", Contents('a', 10));
    h.Row("a.jpg", Contents('a', 10));
    h.List({{"h", true}});
    std::atomic<bool> processing{false};
    h.rows.SetWork({&processing, nullptr});
    h.found.SetWork({&processing, nullptr});
    EXPECT_FALSE(h.Run());  // stopped at entry: nothing at all
    processing = true;

    // Stopped as the execution starts (at its first progress message).
    struct StopSink : listtest::RecordingSink {
        std::atomic<bool>* flag = nullptr;
        intptr_t Send(const ViewMessage& m) override
        {
            if (m.msg == MSG_PROGRESS && m.wParam == PROG_COPIED)
                *flag = false;
            return RecordingSink::Send(m);
        }
    } sink;
    sink.flag = &processing;
    SetViewSink(&sink);
    EXPECT_TRUE(h.Run());
    SetViewSink(nullptr);
    h.rows.SetWork({});
    h.found.SetWork({});

    EXPECT_FALSE(h.t.Exists("coll\\a.jpg"));
    EXPECT_EQ(h.Found("a.jpg")->m_nFound, 0);
    EXPECT_EQ(h.Found("a2.jpg")->m_nFound, 0);
    EXPECT_TRUE(h.result.stopped);
    EXPECT_EQ(sink.Codes().back(), static_cast<unsigned>(PROG_CLEAR));
}

// Stopped after an archive was taken out ahead of the plan: what was placed
// is logged, in the plan's order.
TEST(Hunt, AStopAfterAnArchiveWasTakenOutLogsWhatItPlaced)
{
    Hunt h;
    std::filesystem::create_directories(h.t.Native("h"));
    MakeZip(h.t.Native("h\\pack.zip"), {{"a.png", Contents('a', 60)}, {"z.png", Contents('z', 61)}});
    h.t.Write("h\\m.jpg", Contents('m', 62));
    h.Row("a.png", Contents('a', 60));
    h.Row("m.jpg", Contents('m', 62));
    h.Row("z.png", Contents('z', 61));
    h.List({{"h", false, true}});
    std::filesystem::remove(h.t.Native("h\\m.jpg"));  // its copy fails, and the user stops then
    std::atomic<bool> processing{true};
    h.rows.SetWork({&processing, nullptr});
    h.found.SetWork({&processing, nullptr});
    ResetArchiveOpenCount();
    ASSERT_TRUE(h.Run({.freeSpaceKB = [&](const std::string& path) {
        if (path.ends_with("m.jpg"))
            processing = false;
        return int64_t(1) << 30;
    }}));
    h.rows.SetWork({});
    h.found.SetWork({});

    EXPECT_TRUE(h.result.stopped);
    EXPECT_EQ(GetArchiveOpenCount(), 1u);
    EXPECT_EQ(h.t.Read("coll\\z.png"), Contents('z', 61));
    const std::string zip = h.t.Win("h\\pack.zip");
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = h.result.log.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(h.result.log.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 3u) << h.result.log;
    EXPECT_EQ(lines[0], "Extracting " + zip + "->a.png to " + h.t.Win("coll\\a.png") + " - Success");
    EXPECT_TRUE(lines[1].starts_with("Copying " + h.t.Win("h\\m.jpg") + " to " + h.t.Win("coll\\m.jpg") +
                                     " - Failure (")) << lines[1];
    EXPECT_EQ(lines[2], "Extracting " + zip + "->z.png to " + h.t.Win("coll\\z.png") + " - Success");
    EXPECT_EQ(h.result.done, 2);
}

// The hunt names, for each surplus copy, the place holding the file: the
// deletion after the hunt checks that place and then removes the copy.
TEST(Hunt, SurplusCopiesAreDeletedAfterTheHuntOnlyWhileTheirFileIsInPlace)
{
    const bool savedTrash = GetProgramSettings().delete2RecycleBin;
    GetProgramSettings().delete2RecycleBin = false;
    Hunt h;
    h.t.Write("h1\\dup.jpg", Contents('a', 100));
    h.t.Write("h2\\other.jpg", Contents('a', 100));
    h.t.Write("h2\\lonely.jpg", Contents('c', 70));   // matches nothing: never touched
    h.Row("a.jpg", Contents('a', 100));
    h.List({{"h1"}, {"h2", true}});
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(h.Found("other.jpg")->m_strKeptCopy, h.t.Win("coll\\a.jpg"));

    std::string log;
    FoundDeleteResult r = DeleteSurplusFoundFiles(h.found, log);
    GetProgramSettings().delete2RecycleBin = savedTrash;
    EXPECT_EQ(r.dupes, 1) << log;
    EXPECT_FALSE(h.t.Exists("h2\\other.jpg"));
    EXPECT_TRUE(h.t.Exists("h1\\dup.jpg"));          // its folder keeps found files
    EXPECT_TRUE(h.t.Exists("h2\\lonely.jpg"));
    EXPECT_EQ(h.t.Read("coll\\a.jpg"), Contents('a', 100));
}

namespace {

std::string ReadFixture(const std::string& name)
{
    std::ifstream in(NMC_SOURCE_DIR "/tests/fixtures/rar/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The file header of a RAR 5 archive that holds `name`, for an edit: where
// its block starts (the header's CRC-32), where the file's own fields start
// (its flags, then its unpacked size) and where the header ends. Reseal
// makes the header's CRC-32 right again after the edit, as an archiver
// would write it.
struct Rar5FileHeader {
    std::string& b;
    size_t block = 0, fields = 0, end = 0;

    Rar5FileHeader(std::string& bytes, const std::string& name) : b(bytes)
    {
        const size_t at = b.find(name);
        for (block = 8; block + 4 < b.size();) {
            fields = block + 4;
            const uint64_t size = VInt(fields);
            end = fields + size;
            VInt(fields);  // type
            const uint64_t flags = VInt(fields);
            if (flags & 1)
                VInt(fields);
            const uint64_t dataSize = (flags & 2) ? VInt(fields) : 0;
            if (at != std::string::npos && at > block && at < end)
                return;
            block = end + dataSize;
        }
        block = fields = end = 0;
    }
    bool Found() const { return end != 0; }
    uint64_t VInt(size_t& at) const
    {
        uint64_t v = 0;
        for (int shift = 0; at < b.size(); shift += 7) {
            const auto c = static_cast<unsigned char>(b[at++]);
            v |= uint64_t(c & 0x7F) << shift;
            if (!(c & 0x80))
                break;
        }
        return v;
    }
    void Reseal()
    {
        const uint32_t crc = Crc32(b.substr(block + 4, end - block - 4));
        for (int i = 0; i < 4; ++i)
            b[block + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    }
};

// rar5_multiple_files.rar with its second entry renamed from test2.bin to
// test1.bin: two entries of one name and size.
std::string RarWithTwoEntriesOfOneName()
{
    std::string b = ReadFixture("rar5_multiple_files.rar");
    Rar5FileHeader h(b, "test2.bin");
    if (!h.Found())
        return {};
    b[b.find("test2.bin") + 4] = '1';
    h.Reseal();
    return b;
}

}  // namespace

TEST(Hunt, ARarWithTwoEntriesOfOneNameGivesEachRowItsOwnEntry)
{
    Hunt h;
    const std::string rar = RarWithTwoEntriesOfOneName();
    ASSERT_FALSE(rar.empty());
    h.t.Write("h\\same.rar", rar);
    h.Row("second.bin", 4096, 0xf166afcb);  // the second entry named test1.bin
    h.List({{"h", false, false, true}});
    int listed = 0;
    for (auto& e : h.found)
        listed += e->m_strName == "test1.bin";
    ASSERT_EQ(listed, 2);
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(h.result.done, 1) << h.result.log;
    EXPECT_EQ(Crc32(h.t.Read("coll\\second.bin")), 0xf166afcbu);
    EXPECT_EQ(h.Temporaries(), 0);

    // Both entries wanted at once: the first entry serves one, the second the other.
    Hunt both;
    both.t.Write("h\\same.rar", rar);
    both.Row("first.bin", 4096, 0x7e13b2c6);
    both.Row("second.bin", 4096, 0xf166afcb);
    both.List({{"h", false, false, true}});
    ASSERT_TRUE(both.Run());
    EXPECT_EQ(both.result.done, 2) << both.result.log;
    EXPECT_EQ(Crc32(both.t.Read("coll\\first.bin")), 0x7e13b2c6u);
    EXPECT_EQ(Crc32(both.t.Read("coll\\second.bin")), 0xf166afcbu);
}

// The hunt log over loose files, a ZIP and a RAR with an encrypted entry:
// one line per action in the order of the found files' names, each archive
// opened once.
TEST(Hunt, TheLogFollowsOnePlanByFoundFileName)
{
    Hunt h;
    std::filesystem::create_directories(h.t.Native("h"));
    std::filesystem::copy_file(NMC_SOURCE_DIR "/tests/fixtures/rar/rar4_encrypted.rar", h.t.Native("h\\locked.rar"));
    MakeZip(h.t.Native("h\\pack.zip"), {{"pics/a.png", Contents('a', 60)}, {"pics/c.png", Contents('c', 61)}});
    h.t.Write("h\\b-loose.jpg", Contents('b', 62));
    h.t.Write("h\\d-loose.jpg", Contents('d', 63));
    h.t.Write("m\\shared.png", Contents('s', 64));  // a moving folder; two rows want it
    h.Row("a.png", Contents('a', 60));
    h.Row("c.png", Contents('c', 61));
    h.Row("b-loose.jpg", Contents('b', 62));
    h.Row("d-loose.jpg", Contents('d', 63));
    h.Row("a.txt", 18, 0xee5a6e55);
    h.Row("s1.png", Contents('s', 64));
    h.Row("s2.png", Contents('s', 64));
    h.List({{"h", false, true, true}, {"m", true}});
    CFileInfo* locked = h.Found("b.txt");
    ASSERT_NE(locked, nullptr);  // listed although encrypted
    h.rows.Add(CFileInfo::CsvRow("b.txt", "\\", locked->m_nSize, locked->GetCRC(h.found.Work())));
    h.rows.ClearMatches();
    h.found.ClearMatches();
    h.found.Analyze(h.rows, {.hunt = true});
    ResetArchiveOpenCount();
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(GetArchiveOpenCount(), 2u);  // each archive once, although its lines are apart

    const std::string zip = h.t.Win("h\\pack.zip"), rar = h.t.Win("h\\locked.rar");
    auto to = [&](const std::string& name) { return " to " + h.t.Win("coll\\" + name); };
    const std::string expected[] = {
        "Extracting " + zip + "->pics/a.png" + to("a.png") + " - Success",
        "Extracting " + rar + "->a.txt" + to("a.txt") + " - Success",
        "Copying " + h.t.Win("h\\b-loose.jpg") + to("b-loose.jpg") + " - Success",
        "Extracting " + rar + "->b.txt" + to("b.txt") + " - Failure (the entry is encrypted)",
        "Extracting " + zip + "->pics/c.png" + to("c.png") + " - Success",
        "Copying " + h.t.Win("h\\d-loose.jpg") + to("d-loose.jpg") + " - Success",
        "Moving " + h.t.Win("m\\shared.png") + to("s1.png") + " - Success",
        // already placed: copied from its new place, which stays
        "Copying " + h.t.Win("coll\\s1.png") + to("s2.png") + " - Success",
    };
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = h.result.log.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(h.result.log.substr(at, nl - at));
    ASSERT_EQ(lines.size(), std::size(expected)) << h.result.log;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << i;
    EXPECT_TRUE(h.t.Exists("coll\\s1.png"));
    EXPECT_TRUE(h.t.Exists("coll\\s2.png"));
    EXPECT_FALSE(h.t.Exists("coll\\b.txt"));
}

namespace {

// rar5_stored.rar (helloworld.txt, 29 bytes stored) with the unpacked size
// its header gives set to `claimed` (under 128: the field, stored in two
// bytes, keeps its length); empty when the fixture is not as expected.
std::string StoredRarClaiming(uint8_t claimed)
{
    std::string b = ReadFixture("rar5_stored.rar");
    Rar5FileHeader h(b, "helloworld.txt");
    if (!h.Found() || claimed >= 128)
        return {};
    size_t at = h.fields;
    h.VInt(at);  // the file's flags
    if (b.compare(at, 2, "\x9d\x00", 2) != 0)  // 29
        return {};
    b[at] = static_cast<char>(0x80 | claimed);
    h.Reseal();
    return b;
}
constexpr uint32_t kHelloCrc = 0x95a043b4;  // helloworld.txt's data

// A ZIP of one deflated entry whose local and central headers say it holds
// `claimed` bytes, whatever it holds.
void MakeLyingZip(const std::string& native, const std::string& name, const std::string& data, uint32_t claimed)
{
    MakeZip(native, {{name, data}});
    std::ifstream in(native, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), {});
    in.close();
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    ASSERT_EQ(b.compare(0, 4, "PK\x03\x04"), 0);
    put32(22, claimed);
    const size_t central = b.rfind("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    put32(central + 24, claimed);
    std::ofstream(native, std::ios::binary | std::ios::trunc) << b;
}

// The largest file in a folder and below it (0 when it does not exist).
uint64_t LargestFileIn(const std::string& native)
{
    uint64_t most = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(native, ec))
        if (e.is_regular_file())
            most = std::max<uint64_t>(most, e.file_size());
    return most;
}

}  // namespace

// An archive's headers are outside input. An entry is taken out only up to
// its bound (the size its header says, or the list's when smaller): one byte
// more stops it, removes what was written and says so in one line; fewer
// bytes than its header says fail as well. The file in the making is
// watched at every write and never grows past the bound.
TEST(ArchiveExtraction, AnEntryIsTakenOutOnlyUpToTheSizeItsHeaderAndTheListGive)
{
    struct Case {
        const char* what;
        int origin;
        uint64_t data, header, list;  // what the entry gives, what its header says, what the list asks for
        bool ok;
        const char* overrun;  // the reason of a stopped entry, or null
    };
    constexpr uint64_t big = 256 << 10;  // four reading buffers
    const Case cases[] = {
        {"zip gives more than its header", ORIGIN_ZIP, big, 1000, 1000, false, "more than the 1000 bytes its header says"},
        {"zip gives more than the list", ORIGIN_ZIP, big, 2000, 1000, false, "more than the 1000 bytes the list asks for"},
        {"zip header larger than the list", ORIGIN_ZIP, big, big, 1000, false, "more than the 1000 bytes the list asks for"},
        {"zip gives fewer than its header", ORIGIN_ZIP, 1000, 5000, 5000, false, nullptr},
        {"zip honest", ORIGIN_ZIP, big, big, big, true, nullptr},
        {"rar gives more than its header", ORIGIN_RAR, 29, 10, 10, false, "more than the 10 bytes its header says"},
        {"rar gives more than the list", ORIGIN_RAR, 29, 20, 10, false, "more than the 10 bytes the list asks for"},
        {"rar header larger than the list", ORIGIN_RAR, 29, 29, 10, false, "more than the 10 bytes the list asks for"},
        {"rar gives fewer than its header", ORIGIN_RAR, 29, 40, 40, false, nullptr},
        {"rar honest", ORIGIN_RAR, 29, 29, 29, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        std::filesystem::create_directories(t.Native("h"));
        std::filesystem::create_directories(t.Native("coll"));
        std::string data;
        if (c.origin == ORIGIN_ZIP) {
            data = std::string(c.data, '\0');
            MakeLyingZip(t.Native("h\\a.zip"), "e.bin", data, static_cast<uint32_t>(c.header));
        } else {
            const std::string rar = StoredRarClaiming(static_cast<uint8_t>(c.header));
            ASSERT_FALSE(rar.empty());
            t.Write("h\\a.rar", rar);
        }
        CFileList found;
        found.LoadFiles({.folder = t.Win("h"), .lookInZip = true, .lookInRar = true});
        CFileInfo* entry = nullptr;
        for (auto& e : found)
            if (e->m_nOrigin == c.origin)
                entry = e.get();
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->m_nSize, c.header);
        std::vector<ArchiveExtraction> jobs{{entry, t.Win("coll\\e.bin"), c.list}};
        uint64_t largest = 0;
        DrainLog();
        ExtractFromArchive(ListWork{}, entry->m_strArchivePath, c.origin, jobs, {},
                           [&](uint64_t) { largest = std::max(largest, LargestFileIn(t.Native("coll"))); });

        EXPECT_TRUE(jobs[0].attempted);
        EXPECT_EQ(jobs[0].ok, c.ok) << jobs[0].why;
        EXPECT_LE(largest, std::min(c.header, c.list));
        const std::vector<std::string> lines = DrainLog();
        if (c.ok) {
            EXPECT_EQ(t.Files(), (std::vector<std::string>{"coll\\e.bin", c.origin == ORIGIN_ZIP ? "h\\a.zip" : "h\\a.rar"}));
            EXPECT_EQ(Crc32(t.Read("coll\\e.bin")), c.origin == ORIGIN_ZIP ? Crc32(data) : kHelloCrc);
            EXPECT_EQ(LinesWith(lines, "Stopped extracting"), 0);
            continue;
        }
        EXPECT_EQ(LargestFileIn(t.Native("coll")), 0u) << "nothing left behind";
        if (c.overrun) {
            EXPECT_NE(jobs[0].why.find(c.overrun), std::string::npos) << jobs[0].why;
            EXPECT_EQ(LinesWith(lines, "Stopped extracting " + entry->m_strArchivePath + "->" + entry->GetListedPath() +
                                      " to " + t.Win("coll\\e.bin") + ": the entry gives " + c.overrun +
                                      " - what was written is removed"),
                      1);
        } else {
            EXPECT_FALSE(jobs[0].why.empty());
        }
    }
}

// A hunt through a ZIP and a RAR whose headers claim less than their entries
// hold: each entry stops at its claim with one line, nothing of it stays in
// the collection, its archive keeps it, and the other sources are placed.
TEST(Hunt, ALyingArchiveIsStoppedAndTheHuntGoesOnWithOtherSources)
{
    Hunt h;
    std::filesystem::create_directories(h.t.Native("h"));
    const std::string zeros(1 << 20, '\0');
    MakeLyingZip(h.t.Native("h\\bomb.zip"), "zeros.bin", zeros, 1000);
    const std::string rar = StoredRarClaiming(10);
    ASSERT_FALSE(rar.empty());
    h.t.Write("h\\short.rar", rar);
    MakeZip(h.t.Native("h\\good.zip"), {{"fine.png", Contents('f', 5000)}});
    h.t.Write("h\\loose.jpg", Contents('l', 3000));
    h.Row("zeros.bin", 1000, Crc32(zeros));
    h.Row("hello.txt", 10, kHelloCrc);
    h.Row("fine.png", Contents('f', 5000));
    h.Row("loose.jpg", Contents('l', 3000));
    h.List({{"h", true, true, true}});
    DrainLog();
    ASSERT_TRUE(h.Run());

    const std::string zip = h.t.Win("h\\bomb.zip"), short_ = h.t.Win("h\\short.rar");
    EXPECT_NE(h.result.log.find("Extracting " + zip + "->zeros.bin to " + h.t.Win("coll\\zeros.bin") +
                                " - Failure (the entry gives more than the 1000 bytes its header says)\n"),
              std::string::npos)
        << h.result.log;
    EXPECT_NE(h.result.log.find("Extracting " + short_ + "->helloworld.txt to " + h.t.Win("coll\\hello.txt") +
                                " - Failure (the entry gives more than the 10 bytes its header says)\n"),
              std::string::npos)
        << h.result.log;
    const std::vector<std::string> lines = DrainLog();
    EXPECT_EQ(LinesWith(lines, "Stopped extracting " + zip + "->zeros.bin"), 1);
    EXPECT_EQ(LinesWith(lines, "Stopped extracting " + short_ + "->helloworld.txt"), 1);
    EXPECT_EQ(lines.size(), 2u) << "one line each";
    EXPECT_EQ(h.result.done, 2);
    EXPECT_EQ(h.result.failed, 2);
    EXPECT_EQ(h.t.Read("coll\\fine.png"), Contents('f', 5000));
    EXPECT_EQ(h.t.Read("coll\\loose.jpg"), Contents('l', 3000));
    EXPECT_EQ(LargestFileIn(h.t.Native("coll")), 5001u) << "nothing else in the collection";
    EXPECT_EQ(h.Temporaries(), 0);
    EXPECT_EQ(h.Found("zeros.bin")->m_nFound, 0);  // kept in its archive
    EXPECT_EQ(h.Found("helloworld.txt")->m_nFound, 0);
    EXPECT_EQ(h.t.Read("h\\short.rar"), rar);
}

// The room an entry needs is asked for when its turn comes, so what the
// entries before it wrote counts, also when the archive is on the
// collection's drive (taking an entry out writes a new file there).
TEST(Hunt, TheFreeSpaceGuardCountsWhatEarlierEntriesWrote)
{
    Hunt h;
    std::filesystem::create_directories(h.t.Native("h"));
    const std::string one = Contents('1', 600 << 10), two = Contents('2', 600 << 10);
    MakeZip(h.t.Native("h\\pack.zip"), {{"a.bin", one}, {"b.bin", two}});
    h.Row("a.bin", one);
    h.Row("b.bin", two);
    h.List({{"h", false, true}});
    // A drive of 1,000 KiB that holds only what the collection has.
    auto freeKB = [&](const std::string&) {
        std::error_code ec;
        uint64_t used = 0;
        for (auto& e : std::filesystem::recursive_directory_iterator(h.t.Native("coll"), ec))
            if (e.is_regular_file())
                used += e.file_size();
        return int64_t(1000) - int64_t(used / 1024);
    };
    ASSERT_TRUE(h.Run({.freeSpaceKB = freeKB}));

    EXPECT_EQ(h.t.Read("coll\\a.bin"), one);
    EXPECT_FALSE(h.t.Exists("coll\\b.bin"));
    EXPECT_NE(h.result.log.find(h.t.Win("coll\\b.bin") + " - Failure (----)\n"), std::string::npos) << h.result.log;
    EXPECT_EQ(h.result.errors.rfind("Destination drive full - ", 0), 0u) << h.result.errors;
    EXPECT_EQ(h.Temporaries(), 0);
}
