/*
 * Checks that two string types used for list entries read, compare and concatenate like the
 * std::string they were made from. The EntryText tests also check that copies hold one shared
 * text, first on single objects, then on the folders of entries loaded from a CSV list and from a
 * disk scan. The NameText test tries lengths around the point where a name no longer fits in
 * place.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filelists/EntryText.h"
#include "filelists/FileList.h"
#include "filelist_testutil.h"

using listtest::TempTree;

TEST(EntryText, ReadsAndComparesAsTheTextItHolds)
{
    struct Case {
        const char* what;
        EntryText text;
        std::string expected;
    };
    // These objects reach their text by assignment, clearing or copying instead of construction;
    // clear() and assigning "" must both leave the same state as a fresh empty object.
    EntryText assigned;
    assigned = std::string("C:\\Coll\\");
    EntryText cleared("x");
    cleared.clear();
    EntryText emptied("y");
    emptied = "";
    const EntryText original("\\Sub\\");
    EntryText copy = original;
    const Case cases[] = {
        {"made empty", EntryText(), ""},
        {"from an empty string", EntryText(std::string()), ""},
        {"from a string", EntryText(std::string("a\\b\\")), "a\\b\\"},
        {"from a C text", EntryText("\xE9t\xE9\\"), "\xE9t\xE9\\"},
        {"assigned", assigned, "C:\\Coll\\"},
        {"cleared", cleared, ""},
        {"assigned empty", emptied, ""},
        {"copied", copy, "\\Sub\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text.str(), c.expected) << c.what;
        EXPECT_EQ(c.text.empty(), c.expected.empty()) << c.what;
        EXPECT_EQ(c.text.size(), c.expected.size()) << c.what;
        EXPECT_TRUE(c.text == c.expected) << c.what;
        // The operands are swapped here, so a std::string on the left has to work as well as on
        // the right.
        EXPECT_TRUE(c.expected == c.text) << c.what;
        EXPECT_TRUE(c.text == c.expected.c_str()) << c.what;
        EXPECT_FALSE(c.text != c.expected) << c.what;
        EXPECT_EQ(c.text + "n.jpg", c.expected + "n.jpg") << c.what;
        EXPECT_EQ("Z:" + c.text, "Z:" + c.expected) << c.what;
        EXPECT_STREQ(c.text.c_str(), c.expected.c_str()) << c.what;
    }
    // A copy shares the text; assigning to the copy leaves the original.
    EXPECT_TRUE(copy.SharesWith(original));
    copy = "\\Other\\";
    EXPECT_EQ(original, "\\Sub\\");
    EXPECT_FALSE(copy.SharesWith(original));
    EXPECT_TRUE(EntryText("a") == EntryText("a"));
    EXPECT_TRUE(EntryText("a") < EntryText("b"));
}

TEST(EntryText, EntriesOfOneFolderShareItsText)
{
    TempTree t;
    t.Write("list.csv",
            "a.jpg,1,00000001,\\Sub\\,\r\nb.jpg,2,00000002,\\Sub\\,\r\nc.jpg,3,00000003,\\\\,\r\n"
            "d.jpg,4,00000004,\\Sub\\,\r\n");
    CFileList rows;
    ASSERT_TRUE(rows.LoadCSV(t.Win("list.csv")));
    ASSERT_EQ(rows.GetCount(), 4u);
    EXPECT_TRUE(rows.GetAt(0)->m_strFolder.SharesWith(rows.GetAt(1)->m_strFolder));
    EXPECT_EQ(rows.GetAt(2)->m_strFolder, "\\\\");
    EXPECT_EQ(rows.GetAt(3)->m_strFolder, "\\Sub\\");

    t.Write("coll\\one\\a.jpg", "a");
    t.Write("coll\\one\\b.jpg", "bb");
    t.Write("coll\\two\\c.jpg", "ccc");
    CFileList disk;
    ScanOptions scan;
    scan.folder = t.Win("coll");
    disk.LoadFiles(scan);
    ASSERT_EQ(disk.GetCount(), 3u);
    disk.Sort(CompareByFolderThenName);
    EXPECT_TRUE(disk.GetAt(0)->m_strFolder.SharesWith(disk.GetAt(1)->m_strFolder));
    EXPECT_EQ(disk.GetAt(0)->m_strFolder, t.Win("coll\\one\\"));
    EXPECT_EQ(disk.GetAt(2)->m_strFolder, t.Win("coll\\two\\"));
}

TEST(NameText, HoldsANameOfAnyLengthWhole)
{
    // In place up to 23 bytes, in a block of its own beyond.
    for (const std::size_t length : {0, 1, 15, 22, 23, 24, 255}) {
        std::string name;
        // Bytes alternate between a letter and 0xE9, so length 3 gives a, 0xE9, c; bytes above
        // 0x7F must survive too.
        for (std::size_t i = 0; i < length; ++i)
            name += char(i % 2 ? '\xE9' : 'a' + i % 26);
        NameText text(name);
        EXPECT_EQ(text.str(), name) << length;
        EXPECT_EQ(text.size(), length);
        EXPECT_EQ(std::string(text.c_str()), name) << length;  // terminated
        NameText copy = text;
        NameText assigned("x");
        assigned = copy;
        // Changing the source after both copies were made shows that neither depends on it.
        text = "other.jpg";
        EXPECT_EQ(copy, name) << length;
        EXPECT_EQ(assigned, name) << length;
        EXPECT_EQ(text, "other.jpg") << length;
        EXPECT_EQ(EntryText("\\Sub\\") + copy, "\\Sub\\" + name) << length;
        const std::string& read = copy;
        EXPECT_EQ(read, name) << length;
    }
}
