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
#include "check_request_testutil.h"

using listtest::CsvRow;
using listtest::FixCheckOf;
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

const Refusal kLooks[] = {
    {"LookEBADMSG", fault::kLook, EBADMSG, "cannot be looked at: "},
    {"LookEIO", fault::kLook, EIO, "cannot be looked at: "},
    {"LookEACCES", fault::kLook, EACCES, "cannot be looked at: "},
};
const Refusal kOpensAndReads[] = {
    {"OpenEBADMSG", fault::kOpenForReading, EBADMSG, "cannot be opened: "},
    {"OpenEIO", fault::kOpenForReading, EIO, "cannot be opened: "},
    {"OpenEACCES", fault::kOpenForReading, EACCES, "cannot be opened: "},
    {"ReadEBADMSG", fault::kReadBytes, EBADMSG, "read error: "},
    {"ReadEIO", fault::kReadBytes, EIO, "read error: "},
    {"ReadEACCES", fault::kReadBytes, EACCES, "read error: "},
};

// Beach lists a.jpg and sub\b.jpg; its folder holds both and a stranger
// (x.jpg) that no row lists. The check puts the folder in order while the
// disk refuses the `kind` of read of `refused` (a name) with `error`.
CollectionCheckOutcome CheckBeachWithStranger(TempTree& t, const char* refused, uint32_t kind, int error)
{
    t.Write("csv\\Beach.csv", CsvRow("a.jpg", "alpha alpha", "\\\\") + CsvRow("b.jpg", "bravo bravo", "\\sub\\"));
    t.Write("coll\\a.jpg", "alpha alpha");
    t.Write("coll\\sub\\b.jpg", "bravo bravo");
    t.Write("coll\\x.jpg", "a stranger");
    const CollectionCheckRequest q = FixCheckOf(t, "Beach");
    fault::ReadFaultArmed armed(refused, kind, error);
    return RunCollectionCheck(q);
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
// The same where the file or folder cannot even be looked at.
class UnreadableLook : public UnreadableFile {};

std::string RefusalName(const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; }

}  // namespace

// A listed file: neither found nor missing, named with the reason, in place.
TEST_P(UnreadableFile, ListedIsNamedAndNeverMissing)
{
    const Refusal& k = GetParam();
    TempTree t;
    const CollectionCheckOutcome r = CheckBeachWithStranger(t, "b.jpg", k.kind, k.error);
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

INSTANTIATE_TEST_SUITE_P(Looks, UnreadableFile, ::testing::ValuesIn(kLooks), RefusalName);
INSTANTIATE_TEST_SUITE_P(OpensAndReads, UnreadableFile, ::testing::ValuesIn(kOpensAndReads), RefusalName);

// A file no row lists that cannot be looked at: named, never set aside (a
// stranger of a size no row has is never opened, so only the look counts).
TEST_P(UnreadableLook, StrangerIsNamedAndLeftWhereItIs)
{
    const Refusal& k = GetParam();
    TempTree t;
    const CollectionCheckOutcome r = CheckBeachWithStranger(t, "x.jpg", k.kind, k.error);
    EXPECT_EQ(r.found, 2);
    EXPECT_EQ(r.missing, 0);
    EXPECT_EQ(r.unreadable, 1);
    EXPECT_TRUE(Said(r, "x.jpg (" + std::string(k.said) + plat::ErrorText(k.error) + ") - left where it is"))
        << ::testing::PrintToString(r.errors);
    EXPECT_EQ(t.Read("coll\\x.jpg"), "a stranger");
    EXPECT_FALSE(t.Exists("Removed\\Beach\\x.jpg"));
}

// A folder of the collection that cannot be looked at holds files nobody
// knows: the check says so and changes nothing, as for a folder that cannot
// be listed.
TEST_P(UnreadableLook, FolderLeavesTheCollectionUnchecked)
{
    const Refusal& k = GetParam();
    TempTree t;
    const CollectionCheckOutcome r = CheckBeachWithStranger(t, "sub", k.kind, k.error);
    EXPECT_TRUE(r.folderUnreadable);
    EXPECT_EQ(r.missing, 0);
    EXPECT_FALSE(t.Exists("Reports\\Beach.txt"));
    EXPECT_FALSE(t.Exists("Removed"));
    EXPECT_EQ(t.Read("coll\\sub\\b.jpg"), "bravo bravo");
    EXPECT_EQ(t.Read("coll\\x.jpg"), "a stranger");
}

INSTANTIATE_TEST_SUITE_P(Looks, UnreadableLook, ::testing::ValuesIn(kLooks), RefusalName);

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
