// A file the system will not let the check look at or read (a damaged
// inode gives EBADMSG or EIO, a permission EACCES) is there all the same:
// the check names it in red with the system's reason, never counts its row
// missing, and never sets it aside or moves it. The disk's refusal is made
// by the portable layer's read fault, whatever user runs the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filelists/CollectionCheck.h"
#include "filelists/Crc32.h"
#include "filelists/CsvList.h"
#include "filelists/FileList.h"
#include "foundation/Log.h"
#include "platform/FaultPoint.h"
#include "platform/FileSystem.h"
#include "filelist_testutil.h"

using listtest::TempTree;
namespace fault = plat::fault;
namespace fs = std::filesystem;

namespace {

struct Refusal {
    const char* name;
    uint32_t kind;
    int error;
    const char* said;  // what the red line says before the system's reason
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const Refusal kRefusals[] = {
    {"LookEBADMSG", fault::kLook, EBADMSG, "cannot be looked at: "},
    {"LookEIO", fault::kLook, EIO, "cannot be looked at: "},
    {"LookEACCES", fault::kLook, EACCES, "cannot be looked at: "},
    {"OpenEBADMSG", fault::kOpenForReading, EBADMSG, "cannot be opened: "},
    {"OpenEIO", fault::kOpenForReading, EIO, "cannot be opened: "},
    {"OpenEACCES", fault::kOpenForReading, EACCES, "cannot be opened: "},
    {"ReadEBADMSG", fault::kReadBytes, EBADMSG, "read error: "},
    {"ReadEIO", fault::kReadBytes, EIO, "read error: "},
    {"ReadEACCES", fault::kReadBytes, EACCES, "read error: "},
};

std::string CsvLine(const std::string& name, const std::string& contents, const std::string& sub)
{
    return name + "," + std::to_string(contents.size()) + "," + FormatCsvCrc(Crc32(contents)) + "," + sub + ",\r\n";
}

// Beach lists a.jpg and sub\b.jpg; its folder holds both and a stranger
// (x.jpg) that no row lists. The check puts the folder in order.
CollectionCheckRequest BeachWithStranger(TempTree& t)
{
    t.Write("csv\\Beach.csv", CsvLine("a.jpg", "alpha alpha", "\\\\") + CsvLine("b.jpg", "bravo bravo", "\\sub\\"));
    t.Write("coll\\a.jpg", "alpha alpha");
    t.Write("coll\\sub\\b.jpg", "bravo bravo");
    t.Write("coll\\x.jpg", "a stranger");
    CollectionCheckRequest q;
    q.collection = "Beach";
    q.folder = t.Win("coll\\");
    q.csvPath = t.Win("csv\\Beach.csv");
    q.reportPath = t.Win("Reports\\Beach.txt");
    q.missingBase = t.Win("MissingCSV\\Beach");
    q.setAsideFolder = t.Win("Removed\\Beach\\");
    q.fix = true;
    return q;
}

bool Said(const CollectionCheckOutcome& r, const std::string& fragment)
{
    for (const std::string& e : r.errors)
        if (e.find(fragment) != std::string::npos)
            return true;
    return false;
}

class UnreadableFile : public ::testing::TestWithParam<Refusal> {
protected:
    void SetUp() override { GetLogList().RemoveAll(); }
    void TearDown() override { GetLogList().RemoveAll(); }
};

}  // namespace

// A listed file: neither found nor missing, named with the reason, in place.
TEST_P(UnreadableFile, ListedIsNamedAndNeverMissing)
{
    const Refusal& k = GetParam();
    TempTree t;
    const CollectionCheckRequest q = BeachWithStranger(t);
    CollectionCheckOutcome r;
    {
        fault::ReadFaultArmed refused("b.jpg", k.kind, k.error);
        r = RunCollectionCheck(q);
    }
    EXPECT_FALSE(r.folderUnreadable);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.missing, 0);
    EXPECT_EQ(r.unreadable, 1);
    EXPECT_EQ(r.unreadableRows, 1);
    EXPECT_TRUE(Said(r, "sub\\b.jpg (" + std::string(k.said) + plat::ErrorText(k.error) + ") - left where it is"))
        << ::testing::PrintToString(r.errors);
    EXPECT_EQ(t.Read("coll\\sub\\b.jpg"), "bravo bravo");
    EXPECT_FALSE(t.Exists("Removed\\Beach\\sub\\b.jpg"));
    EXPECT_NE(t.Read("Reports\\Beach.txt").find("Missing:            0"), std::string::npos)
        << t.Read("Reports\\Beach.txt");
    // The stranger that could be read is set aside as ever.
    EXPECT_EQ(t.Read("Removed\\Beach\\x.jpg"), "a stranger");
}

INSTANTIATE_TEST_SUITE_P(Refusals, UnreadableFile, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A file no row lists that cannot be looked at: named, never set aside (a
// stranger of a size no row has is never opened, so only the look counts).
TEST(UnreadableStranger, IsNamedAndLeftWhereItIs)
{
    for (int error : {EBADMSG, EIO, EACCES}) {
        SCOPED_TRACE(plat::ErrorText(error));
        GetLogList().RemoveAll();
        TempTree t;
        const CollectionCheckRequest q = BeachWithStranger(t);
        CollectionCheckOutcome r;
        {
            fault::ReadFaultArmed refused("x.jpg", fault::kLook, error);
            r = RunCollectionCheck(q);
        }
        EXPECT_EQ(r.found, 2);
        EXPECT_EQ(r.missing, 0);
        EXPECT_EQ(r.unreadable, 1);
        EXPECT_TRUE(Said(r, "x.jpg (cannot be looked at: " + plat::ErrorText(error) + ") - left where it is"))
            << ::testing::PrintToString(r.errors);
        EXPECT_EQ(t.Read("coll\\x.jpg"), "a stranger");
        EXPECT_FALSE(t.Exists("Removed\\Beach\\x.jpg"));
    }
    GetLogList().RemoveAll();
}

// A folder of the collection that cannot be looked at holds files nobody
// knows: the check says so and changes nothing, as for a folder that cannot
// be listed.
TEST(UnreadableFolder, LookRefusedLeavesTheCollectionUnchecked)
{
    for (int error : {EBADMSG, EIO, EACCES}) {
        SCOPED_TRACE(plat::ErrorText(error));
        GetLogList().RemoveAll();
        TempTree t;
        const CollectionCheckRequest q = BeachWithStranger(t);
        CollectionCheckOutcome r;
        {
            fault::ReadFaultArmed refused("sub", fault::kLook, error);
            r = RunCollectionCheck(q);
        }
        EXPECT_TRUE(r.folderUnreadable);
        EXPECT_EQ(r.missing, 0);
        EXPECT_FALSE(t.Exists("Reports\\Beach.txt"));
        EXPECT_FALSE(t.Exists("Removed"));
        EXPECT_EQ(t.Read("coll\\sub\\b.jpg"), "bravo bravo");
        EXPECT_EQ(t.Read("coll\\x.jpg"), "a stranger");
    }
    GetLogList().RemoveAll();
}

// The scan every walk shares (the hunt's and the fill's too) keeps such a
// file in its list as one that could not be read, and names it.
TEST(UnreadableScan, KeepsTheFileAsUnreadableAndNamesIt)
{
    TempTree t;
    t.Write("hunt\\a.jpg", "alpha alpha");
    t.Write("hunt\\deep\\b.jpg", "bravo bravo");
    CFileList list;
    ScanOptions scan;
    scan.folder = t.Win("hunt");
    ScanResult r;
    {
        fault::ReadFaultArmed refused("b.jpg", fault::kLook, EBADMSG);
        r = list.LoadFiles(scan);
    }
    EXPECT_TRUE(r.Complete());
    ASSERT_EQ(r.unreadableFiles.size(), 1u);
    EXPECT_EQ(r.unreadableFiles[0].path, t.Win("hunt\\deep\\b.jpg"));
    EXPECT_EQ(r.unreadableFiles[0].why, "cannot be looked at: " + plat::ErrorText(EBADMSG));
    ASSERT_EQ(list.GetCount(), 2u);
    bool unread = false;
    for (const auto& e : list)
        if (e->m_strName.str() == "b.jpg") {
            unread = e->m_bCrcFailed && !e->m_bDeletable;
        }
    EXPECT_TRUE(unread) << "the file is listed as one that could not be read, and never deletable";
    GetLogList().RemoveAll();
}
