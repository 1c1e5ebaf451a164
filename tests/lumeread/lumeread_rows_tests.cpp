// The rows of the file list: sorting, copy texts, menu state, status texts.
#include "lumeread/CsvModel.h"

#include <gtest/gtest.h>

using namespace lumeread;

namespace {

// Holds a small listing and the rows of its root. Rows come as folders in the order they were
// first named, then files in the order added: Birds, alpha, b.jpg, A.jpg, c.jpg. Tests that use
// fixed indexes rely on the order of the AddEntry calls.
class ListingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names and CRCs mix upper and lower case and are added out of order, so a sort that minds
    // case, or does nothing, gives a different result.
    tree.AddEntry("b.jpg", "\\", 20, "BBBBBBBB", "");
    tree.AddEntry("A.jpg", "\\", 30, "aaaaaaaa", "x");
    tree.AddEntry("c.jpg", "\\", 10, "cccccccc", "");
    tree.AddEntry("owl.jpg", "\\Birds\\", 5, "11111111", "night");
    tree.AddEntry("z.jpg", "\\alpha\\", 1, "22222222", "");
    rows = BuildRows(*tree.Root(), 0);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
  }
  // The result follows the order of the names asked for, not that of the rows, and a name not
  // found adds nothing. The pointers lead into rows, so sorting or rebuilding rows afterwards
  // makes them stale.
  std::vector<const CFileViewItem*> Pick(std::initializer_list<const char*> names) const {
    std::vector<const CFileViewItem*> out;
    for (const char* n : names)
      for (const auto& r : rows)
        if (r.name == n) out.push_back(&r);
    return out;
  }
  CCsvFolderTree tree{"list.csv", nullptr};
  std::vector<CFileViewItem> rows;
};

TEST_F(ListingFixture, RowsShowFoldersWithTheirTotals) {
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].isFolder);
  EXPECT_EQ(CellText(rows[0], 0), "Birds");
  // The folder's size is the total of its files, here the 5 bytes of owl.jpg.
  EXPECT_EQ(CellText(rows[0], 1), "5");
  // Folder rows show no CRC and no comment.
  rows[0].crc = "ignored";
  EXPECT_EQ(CellText(rows[0], 2), "");
  EXPECT_EQ(CellText(rows[3], 2), "aaaaaaaa");
  EXPECT_EQ(CellText(rows[3], 3), "x");
}

TEST_F(ListingFixture, SortingByEachColumn) {
  SortRows(rows, 0);  // folders first, then by name without case
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "Birds", "A.jpg", "b.jpg", "c.jpg"}));
  // Folders are sorted by their totals, 1 before 5, and stay ahead of the files, which follow as
  // 10, 20, 30.
  SortRows(rows, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "Birds", "c.jpg", "b.jpg", "A.jpg"}));
  SortRows(rows, 1);  // a second click keeps the ascending order
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "Birds", "c.jpg", "b.jpg", "A.jpg"}));
  // With case, BBBBBBBB would come before aaaaaaaa and b.jpg before A.jpg.
  SortRows(rows, 2);  // CRC without case; folders have none
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "Birds", "A.jpg", "b.jpg", "c.jpg"}));
}

TEST_F(ListingFixture, CopyTexts) {
  // Rows before the first non-empty text add nothing; later ones each
  // start a line of their own.
  EXPECT_EQ(BuildCopyText(Pick({"b.jpg", "A.jpg", "c.jpg"}), CopyField::Comment), "x\r\n");
  // No text ever starts here, so not even a line break is written.
  EXPECT_EQ(BuildCopyText(Pick({"b.jpg", "c.jpg"}), CopyField::Comment), "");
  // An empty comment still leaves its comma, so the line of b.jpg ends in one.
  EXPECT_EQ(BuildCopyText(Pick({"b.jpg", "A.jpg"}), CopyField::FullEntry),
            "b.jpg,20,BBBBBBBB,\\,\r\nA.jpg,30,aaaaaaaa,\\,x");
  EXPECT_EQ(BuildCopyText(Pick({"b.jpg", "Birds"}), CopyField::Size), "20\r\n5");
  EXPECT_EQ(BuildCopyText(Pick({"c.jpg", "A.jpg"}), CopyField::Name), "c.jpg\r\nA.jpg");
  EXPECT_EQ(BuildCopyText(Pick({"c.jpg"}), CopyField::Crc), "cccccccc");

  // Birds was named first, so it is child 0. Its rows must outlive the call below, which takes the
  // address of one.
  auto birds = BuildRows(*tree.Root()->Children()[0], 0);
  EXPECT_EQ(BuildCopyText({&birds[0]}, CopyField::FullEntry), "owl.jpg,5,11111111,\\Birds\\,night");
}

TEST_F(ListingFixture, CopyMenuGreysWhatDoesNotApply) {
  struct Case {
    // The arrays behind these lists live as long as cases because Case is a plain aggregate; a
    // constructor would leave the lists dangling.
    std::initializer_list<const char*> rows;
    bool crc, comment, full;
  } cases[] = {
      {{"b.jpg", "c.jpg"}, true, false, true},
      {{"b.jpg", "A.jpg"}, true, true, true},
      {{"Birds"}, false, false, false},
      // Only file rows before the first folder row count for the comment.
      {{"A.jpg", "Birds"}, false, true, false},
  };
  for (const auto& c : cases) {
    CopyMenuState st = GetCopyMenuState(Pick(c.rows));
    EXPECT_TRUE(st.name && st.size);
    // One folder in the selection is enough to grey the CRC and the full entry, whereas a single
    // non-empty comment enables the comment.
    EXPECT_EQ(st.crc, c.crc) << *c.rows.begin();
    EXPECT_EQ(st.comment, c.comment) << *c.rows.begin();
    EXPECT_EQ(st.fullEntry, c.full) << *c.rows.begin();
  }
}

TEST(LumereadTotals, SizesBeyond64BitsStayAtTheLargestSize) {
  // Two rows of 2^64-1 bytes: a wrapped total would read 2^64-2, or less
  // with a third row.
  CCsvFolderTree tree{"big.csv", nullptr};
  tree.AddEntry("a.bin", "\\", UINT64_MAX, "00000001", "");
  tree.AddEntry("b.bin", "\\", UINT64_MAX, "00000002", "");
  tree.AddEntry("c.bin", "\\Sub\\", 7, "00000003", "");
  // 7 + (2^64-7) is 2^64, which would wrap to 0.
  tree.AddEntry("d.bin", "\\Sub\\", UINT64_MAX - 6, "00000004", "");
  tree.AddEntry("e.bin", "\\Small\\", 2, "00000005", "");
  tree.AddEntry("f.bin", "\\Small\\", 3, "00000006", "");
  EXPECT_EQ(tree.Root()->GetTotalSize(), UINT64_MAX);

  std::vector<CFileViewItem> rows = BuildRows(*tree.Root(), 0);
  std::vector<const CFileViewItem*> files, small;
  for (const auto& r : rows) {
    if (!r.isFolder) files.push_back(&r);
    if (r.name == "Sub") {
        EXPECT_EQ(r.size, UINT64_MAX) << "7 + (2^64-7) is one past the largest size";
    }
    if (r.name == "Small") small.push_back(&r);
  }
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(TotalSize(files), UINT64_MAX);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0]->size, 5u);
  // Adds the largest size to a sum that already stands at 5; wrapped, it would read 4.
  small.push_back(files[0]);
  EXPECT_EQ(TotalSize(small), UINT64_MAX);
  // A double cannot hold 2^64-1 and rounds it to 2^64, and 2^64 / 2^30 is 17179869184.
  EXPECT_EQ(CStatusTexts::FormatSize(TotalSize(files)), "17179869184.0 GB");
}

// The decimal is cut, not rounded: 1048575 / 1024 is 1023.999 and shows 1023.9, and 5000000000
// bytes are 4.656 GB and show 4.6. GB is the largest unit, so 5 * 2^40 bytes read 5120.0 GB.
TEST(LumereadStatus, FormatSize) {
  struct Case {
    std::uint64_t size;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},           {1023, "1023 bytes"},      {1024, "1.0 KB"},
      {1536, "1.5 KB"},         {1048575, "1023.9 KB"},    {1048576, "1.0 MB"},
      {734003200, "700.0 MB"},  {1073741824, "1.0 GB"},    {5000000000ull, "4.6 GB"},
      {5ull << 40, "5120.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(CStatusTexts::FormatSize(c.size), c.text) << c.size;
}

TEST(LumereadStatus, FreeSpaceOnACd) {
  CStatusTexts t;
  t.SetObjectCount(3);
  // 734003200 is 700 * 1024 * 1024, an exact fit: nothing is free, but nothing is exceeded either.
  t.SetSizeText(734003200, true);
  EXPECT_EQ(t.GetPaneText(0), "3 Object(s) (Free space on 700MB CD: 0 bytes)");
  EXPECT_EQ(t.GetPaneText(1), "700.0 MB");
  t.SetObjectCount(3);
  // One byte too many: the free space stays at 0 instead of going negative, and the excess is
  // named.
  t.SetSizeText(734003201, true);
  EXPECT_EQ(t.GetPaneText(0), "3 Object(s) (Free space on 700MB CD: 0 bytes, exceeds media capacity by 1 bytes)");
  t.SetObjectCount(2);
  // Without the flag the first pane shows the bare count, with nothing left of the CD text.
  t.SetSizeText(1536, false);
  EXPECT_EQ(t.GetPaneText(0), "2 Object(s)");
  // A selection replaces the object count in the same pane.
  t.SetSelectedCount(1);
  EXPECT_EQ(t.GetPaneText(0), "1 object(s) selected");
}

}  // namespace
