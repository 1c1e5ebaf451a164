// The list reader and the folder model of Lumeread.
#include "filelists/FileList.h"
#include "lumeread/CsvModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace lumeread;

namespace {

const std::string kFixtures = NMC_SOURCE_DIR "/tests/fixtures/lumeread/";

struct Row {
  std::string name;
  std::uint64_t size;
  std::string crc, sub, comment;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.name << "|" << r.size << "|" << r.crc << "|" << r.sub << "|" << r.comment << "}";
}

Row Split(const std::string& line) {
  Row r{"?", 99, "?", "?", "?"};
  CCsvFile::SplitLine(line, &r.name, &r.size, &r.crc, &r.sub, &r.comment);
  return r;
}

class CountingIcons : public IIconSource {
 public:
  int QueryFileIcon(const std::string& name) override {
    ++queries[name];
    return static_cast<int>(queries.size());
  }
  std::map<std::string, int> queries;
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/lumeread_test.XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string p = (path / name).string();
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path path;
};

TEST(LumereadSplit, FieldsOfOneLine) {
  struct Case {
    const char* line;
    Row want;
  } cases[] = {
      {"a.jpg,1536,0f3a22c1,\\Birds\\,nice", {"a.jpg", 1536, "0f3a22c1", "\\Birds\\", "nice"}},
      // A sub-folder holding a comma stays one field.
      {"a.jpg,1,0f3a22c1,\\Birds, Owls\\,x", {"a.jpg", 1, "0f3a22c1", "\\Birds, Owls\\", "x"}},
      {"a.jpg,1,c,\\Birds\\,", {"a.jpg", 1, "c", "\\Birds\\", ""}},
      // The comment is the whole rest of the line.
      {"a.jpg,1,c,\\B\\,one, two,three", {"a.jpg", 1, "c", "\\B\\", "one, two,three"}},
      // Quoted sub-folders lose their quotes; the comment starts after the
      // comma that ends the field.
      {"a.jpg,1,c,\"\\Birds, Owls\\\",x", {"a.jpg", 1, "c", "\\Birds, Owls\\", "x"}},
      {"a.jpg,1,c,\"\\Birds\\\",xyz", {"a.jpg", 1, "c", "\\Birds\\", "xyz"}},
      // An empty sub-folder ends at its comma; the comment is the rest of
      // the line as written, quotes and empty parts kept.
      {"a3.jpg,30,443bf989,,last one", {"a3.jpg", 30, "443bf989", "", "last one"}},
      {"a,1,c,,see x\\,y", {"a", 1, "c", "", "see x\\,y"}},
      {"q,1,c,\\,\"quoted comment\",,tail", {"q", 1, "c", "\\", "\"quoted comment\",,tail"}},
      {"x.jpg,5,abc,Sub\\Deeper,c", {"x.jpg", 5, "abc", "Sub\\Deeper", "c"}},
      // A sub-folder that ends with its backslash ends there, whatever the comment holds.
      {"a,1,c,\\B\\,see \\, here", {"a", 1, "c", "\\B\\", "see \\, here"}},
      {"a,1,c,\"\\B\\\",see \\, x", {"a", 1, "c", "\\B\\", "see \\, x"}},
      // Sizes: leading blanks and sign, stop at a non-digit, 64 bits.
      {"a,  42kb,c,\\,", {"a", 42, "c", "\\", ""}},
      {"a,+7,c,\\,", {"a", 7, "c", "\\", ""}},
      // A size is 32 bits, shown unsigned: a negative one shows its 32-bit pattern.
      {"a,-5,c,\\,", {"a", 4294967291ull, "c", "\\", ""}},
      {"r.jpg,-5x,DEF,\\Quoted\\,a,b,c", {"r.jpg", 4294967291ull, "DEF", "\\Quoted\\", "a,b,c"}},
      {"a,x1,c,\\,", {"a", 0, "c", "\\", ""}},
      {"a,5000000000,c,\\,", {"a", 5000000000ull, "c", "\\", ""}},
      {"a,99999999999999999999999,c,\\,", {"a", UINT64_MAX, "c", "\\", ""}},
      // The CRC without the blanks around it.
      {"a.jpg,1, 0f3a22c1\t,\\,", {"a.jpg", 1, "0f3a22c1", "\\", ""}},
      // Only fields followed by a comma are taken; the rest are cleared.
      {"a.jpg,12,crc", {"a.jpg", 12, "", "", ""}},
      {"a.jpg,12", {"a.jpg", 0, "", "", ""}},
      {"just a name", {"", 0, "", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.line), c.want) << c.line;
}

TEST(LumereadReader, KeepsNoFieldOfAnEarlierLineAndSkipsEmptyLines) {
  TempDir dir;
  std::string longComment(100000, 'c');
  std::string path = dir.Write("l.csv",
                               "a.jpg,10,aaaaaaaa,\\Sub\\,first\r\n"
                               "\r\n"
                               "   \n"
                               "b.jpg,20,\r\n"
                               "c.jpg,30,cccccccc,\\,"
                               + longComment + "\n"
                               "d.jpg,40,dddddddd,\\Last\\,no line end");
  CCsvFile file(path);
  ASSERT_TRUE(file.IsOpen());
  std::vector<Row> rows;
  Row r;
  while (file.ReadEntry(&r.name, &r.size, &r.crc, &r.sub, &r.comment)) rows.push_back(r);
  // "b.jpg,20," is no file row for NimbarCheck (too few fields): left out.
  std::vector<Row> want{{"a.jpg", 10, "aaaaaaaa", "\\Sub\\", "first"},
                        {"c.jpg", 30, "cccccccc", "\\", longComment},
                        {"d.jpg", 40, "dddddddd", "\\Last\\", "no line end"}};
  EXPECT_EQ(rows, want);
  EXPECT_EQ(file.LeftOut(), 1u);
}

// Lumeread shows the files NimbarCheck counts: a header line, a total and
// other lines that are no file row are left out by the same reader.
// Rows NimbarCheck reads for sure keep their comments as the list holds
// them: after an empty sub-folder too, with quotes and empty parts.
TEST(LumereadReader, CommentsAreShownAsTheListHoldsThem) {
  TempDir dir;
  const std::string path = dir.Write("c.csv",
                                     "a1.jpg,10,459ccddc,,\r\n"
                                     "a2.jpg,20,6cb96877,\\sub\\,\r\n"
                                     "a3.jpg,30,443bf989,,last one\r\n"
                                     "q.jpg,40,11111111,\\,\"quoted comment\",,tail\r\n"
                                     "e.jpg,50,22222222,,,x,\r\n"
                                     "c, d.jpg,60,33333333,\\Birds, Owls\\,see C:\\x\\\r\n"
                                     "n.jpg,70,44444444,\\\r\n");
  CCsvFile file(path);
  ASSERT_TRUE(file.IsOpen());
  std::vector<Row> rows;
  Row r;
  while (file.ReadEntry(&r.name, &r.size, &r.crc, &r.sub, &r.comment)) rows.push_back(r);
  const std::vector<Row> want{{"a1.jpg", 10, "459ccddc", "", ""},
                              {"a2.jpg", 20, "6cb96877", "\\sub\\", ""},
                              {"a3.jpg", 30, "443bf989", "", "last one"},
                              {"q.jpg", 40, "11111111", "\\", "\"quoted comment\",,tail"},
                              {"e.jpg", 50, "22222222", "", ",x,"},
                              {"c, d.jpg", 60, "33333333", "\\Birds, Owls\\", "see C:\\x\\"},
                              {"n.jpg", 70, "44444444", "\\", ""}};
  EXPECT_EQ(rows, want);
  EXPECT_EQ(file.LeftOut(), 0u);
}

TEST(LumereadReader, CountsAListAsNimbarCheckCountsIt) {
  TempDir dir;
  const std::string path = dir.Write("Birds_4.csv",
                                     "Filename,Size,CRC32,Path,Comment\r\n"
                                     "a.jpg,10,0000000A,\\,\r\n"
                                     "b.jpg,0,00000000,\\,\r\n"
                                     "c, d.jpg,20, 0000000C ,\\,nice\r\n"
                                     "e.jpg,30,0000000E,\\Sub\\,\r\n"
                                     "4 files\r\n"
                                     "Total,60\r\n");
  CFileList nimbar;
  CsvLoadReport report;
  ASSERT_TRUE(nimbar.LoadCSV(path, nullptr, &report));  // a native path reads as itself
  CountingIcons icons;
  std::string error;
  auto tree = CCsvFolderTree::Open(path, &icons, &error);
  ASSERT_TRUE(tree) << error;
  EXPECT_EQ(report.lines, 4);
  EXPECT_EQ(tree->RowCount(), std::size_t(report.lines));
  EXPECT_EQ(tree->UnreadLines(), std::size_t(report.skippedLines));
  // The root shows the folder Sub and three files: four objects, the header not among them.
  const std::vector<CFileViewItem> root = BuildRows(*tree->Root(), 0);
  ASSERT_EQ(root.size(), 4u);
  for (const CFileViewItem& row : root) {
    EXPECT_NE(row.name, "Filename");
    EXPECT_EQ(row.crc.find(' '), std::string::npos) << row.crc;
  }
}

TEST(LumereadReader, MissingOrUnreadableFilesAreNotRead) {
  TempDir dir;
  std::string error;
  CountingIcons icons;
  EXPECT_EQ(CCsvFolderTree::Open((dir.path / "missing.csv").string(), &icons, &error), nullptr);
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_EQ(CCsvFolderTree::Open(dir.path.string(), &icons, &error), nullptr);
  EXPECT_NE(error.find("folder"), std::string::npos);
  if (::geteuid() != 0) {  // root reads anything
    std::string locked = dir.Write("locked.csv", "a,1,c,\\,\n");
    ::chmod(locked.c_str(), 0);
    error.clear();
    EXPECT_EQ(CCsvFolderTree::Open(locked, &icons, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

TEST(LumereadFolderTree, SortsRowsIntoFolders) {
  CountingIcons icons;
  std::string error;
  auto tree = CCsvFolderTree::Open(kFixtures + "birds.csv", &icons, &error);
  ASSERT_TRUE(tree) << error;
  CCsvFolder* root = tree->Root();
  EXPECT_EQ(root->Name(), "birds.csv");
  EXPECT_EQ(tree->RowCount(), 9u);

  // First-level folders in the order the rows first named them;
  // \Birds\ and \birds\ are one folder that keeps the first row's case.
  std::vector<std::string> names;
  for (const auto& c : root->Children()) names.push_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Birds", "Videos", "Birds, Owls", "Sub", "Animals"}));

  CCsvFolder* birds = tree->FindOrCreateFolder(root, "BIRDS", false);
  ASSERT_TRUE(birds);
  EXPECT_EQ(birds->Entries().size(), 2u);  // robin.JPG and sparrow.jpg
  ASSERT_EQ(birds->Children().size(), 1u);
  EXPECT_EQ(birds->Children()[0]->GetPath(), "\\Birds\\Owls\\");
  EXPECT_EQ(root->GetPath(), "\\");
  EXPECT_EQ(tree->FindOrCreateFolder(root, "Nowhere", false), nullptr);

  // Text after the last backslash names no folder.
  CCsvFolder* sub = tree->FindOrCreateFolder(root, "Sub", false);
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->Children().empty());
  ASSERT_EQ(sub->Entries().size(), 1u);
  EXPECT_EQ(sub->Entries()[0]->name, "x.jpg");
  // The comment follows the sub-folder's comma.
  EXPECT_EQ(sub->Entries()[0]->comment, "c");

  // Sizes and totals beyond 4 GiB.
  EXPECT_EQ(tree->FindOrCreateFolder(root, "Videos", false)->GetTotalSize(), 5000000000ull);
  EXPECT_EQ(birds->GetTotalSize(), 2048u + 1024u + 512u);
  EXPECT_EQ(root->GetTotalSize(), 1536u + 100u + 2048u + 1024u + 5000000000ull + 512u + 10u + 5u + 7u);

  // One icon query per extension, which is case-sensitive (jpg and JPG).
  EXPECT_EQ(tree->IconCacheSize(), 4u);  // jpg png JPG avi
  for (const auto& [name, count] : icons.queries) EXPECT_EQ(count, 1) << name;
}

TEST(LumereadFolderTree, LinesThatAreNoRowsAreLeftOutAndCounted) {
  // Rows between lines of a file that is no list: only the rows are shown.
  TempDir dir;
  std::string text = "a.jpg,10,aaaaaaaa,\\Sub\\,\r\n";
  const char binary[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR,\x01,\x02,\x03\n";  // with commas
  text.append(binary, sizeof binary - 1);
  text += "just words\n,12,noname,\\,\nb.jpg,twelve,bbbbbbbb,\\,\nc.jpg,3\n";
  text += "\n   \r\nd.jpg, 20 ,dddddddd,\\,x\ne.jpg,5,\nr.jpg,-5x,DEF,\\Quoted\\,a,b,c\n";
  std::string path = dir.Write("mixed.csv", text);
  CountingIcons icons;
  std::string error;
  auto tree = CCsvFolderTree::Open(path, &icons, &error);
  ASSERT_TRUE(tree) << error;
  // What NimbarCheck's reader takes for a file row is shown, also a row it
  // cannot read for sure (a size with blanks, no CRC): a name and a size
  // alone, or a line without a size, is no row.
  EXPECT_EQ(tree->RowCount(), 4u);     // a.jpg, the nameless one, d.jpg, r.jpg
  EXPECT_EQ(tree->UnreadLines(), 8u);  // four binary lines, words, b.jpg (no size), c.jpg, e.jpg (too few fields)
  ASSERT_EQ(tree->Root()->Entries().size(), 2u);
  EXPECT_EQ(tree->Root()->Entries()[1]->name, "d.jpg");
  EXPECT_EQ(tree->Root()->Entries()[1]->size, 20u);
  // The leading number of the size, a 32-bit value shown unsigned.
  const CCsvFolder* quoted = tree->Root()->FindChild("Quoted");
  ASSERT_TRUE(quoted);
  const std::vector<CFileViewItem> shown = BuildRows(*quoted, 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(CellText(shown[0], 1), "4294967291");
  EXPECT_EQ(CellText(shown[0], 3), "a,b,c");

  CStatusTexts status;
  status.SetObjectCount(3);
  status.SetUnreadLines(tree->UnreadLines());
  EXPECT_EQ(status.GetPaneText(0), "3 Object(s) (8 lines could not be read)");
  status.SetUnreadLines(1);
  EXPECT_EQ(status.GetPaneText(0), "3 Object(s) (1 line could not be read)");
  status.Clear();
  EXPECT_EQ(status.GetPaneText(0), "");
}

TEST(LumereadFolderTree, RowsInTheRootAndOddSubFolders) {
  CountingIcons icons;
  CCsvFolderTree tree("t.csv", &icons);
  EXPECT_TRUE(tree.AddEntry("a", "\\", 1, "c", ""));
  EXPECT_TRUE(tree.AddEntry("b", "", 2, "c", ""));
  EXPECT_TRUE(tree.AddEntry("c", "NoSlash", 3, "c", ""));
  EXPECT_TRUE(tree.Root()->Children().empty());
  EXPECT_EQ(tree.Root()->Entries().size(), 3u);
  // Two backslashes in a row make a folder with an empty name.
  EXPECT_TRUE(tree.AddEntry("d", "\\A\\\\", 4, "c", ""));
  EXPECT_EQ(tree.Root()->Children()[0]->Children()[0]->GetPath(), "\\A\\\\");
  tree.Clear();
  EXPECT_FALSE(tree.AddEntry("e", "\\", 1, "c", ""));
}

TEST(LumereadFolderTree, VeryDeepListingDoesNotExhaustTheStack) {
  CountingIcons icons;
  CCsvFolderTree tree("deep.csv", &icons);
  std::string sub;
  for (int i = 0; i < 200000; ++i) sub += "d\\";
  ASSERT_TRUE(tree.AddEntry("a.jpg", sub, 7, "c", ""));
  EXPECT_EQ(tree.Root()->GetTotalSize(), 7u);
  const CCsvFolder* f = tree.Root();
  while (!f->Children().empty()) f = f->Children()[0].get();
  EXPECT_EQ(f->GetPath().size(), sub.size() + 1);
  tree.Clear();  // the model is freed without recursion
}

TEST(LumereadFolderTree, FolderNamesCompareWithoutCaseInWindows1252) {
  EXPECT_TRUE(EqualsNoCase1252("\xC4pfel", "\xE4PFEL"));  // Äpfel / äPFEL
  EXPECT_TRUE(EqualsNoCase1252("\x8A", "\x9A"));          // Š / š
  EXPECT_FALSE(EqualsNoCase1252("\xD7", "\xF7"));         // × and ÷ are not a pair
  EXPECT_LT(CompareNoCase1252("apple", "Banana"), 0);
}

}  // namespace
