// Lumeread's reading side: the line reader of a CSV or ECSV file list and
// the folder tree its rows are sorted into. Links no GUI library.
#pragma once

#include "filelists/rows/CsvRows.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumeread {

// Names hold Windows-1252 bytes as the list files do; folders compare
// without regard to case in that code page.
std::string Lower1252(const std::string& s);
bool EqualsNoCase1252(const std::string& a, const std::string& b);
int CompareNoCase1252(const std::string& a, const std::string& b);

// Read-only line reader over one list file. Which lines are file rows is
// decided by the file lists' one row reader (filelists/rows/CsvRows.h), so
// Lumeread shows the files that NimbarCheck counts: a header line and other
// lines that are no file row are left out and counted. A CR LF pair reads
// as one line end; a line above the longest kept is not read (it is
// counted with the lines left out).
class CCsvFile {
 public:
  explicit CCsvFile(const std::string& path);
  ~CCsvFile();
  CCsvFile(const CCsvFile&) = delete;
  CCsvFile& operator=(const CCsvFile&) = delete;

  bool IsOpen() const { return open_; }
  // Why the file could not be opened (empty when it is open).
  const std::string& Error() const { return error_; }

  // The next file row, with the fields NimbarCheck reads in it (a row it
  // cannot read for sure split by SplitLine); false at the end of the file.
  // Every given out-value is set, so a short line never keeps a field of the
  // line before. The comment is only taken when subFolder is given.
  bool ReadEntry(std::string* name, std::uint64_t* size, std::string* crc, std::string* subFolder,
                 std::string* comment);
  // The lines read so far that were no file row, or could not be read.
  std::size_t LeftOut() const { return leftOut_; }

  // Splits one line (without its line end) the same way. The CRC is taken
  // without the blanks around it.
  static void SplitLine(const std::string& line, std::string* name, std::uint64_t* size, std::string* crc,
                        std::string* subFolder, std::string* comment);

 private:
  static std::size_t TakeFolderAndComment(const std::string& line, std::size_t s, std::size_t p,
                                          std::string* subFolder, std::string* comment);

  // Opened without waiting, plain files of a list's size only.
  CsvRowReader rows_;
  bool open_ = false;
  std::string error_;
  std::size_t leftOut_ = 0;
};

class CCsvFolder;

// One file of the listing.
struct CCsvEntry {
  std::string name;
  std::uint64_t size = 0;
  std::string crc;
  int icon = -1;
  std::string comment;
  CCsvFolder* owner = nullptr;
};

// One folder of the listing. Child folders keep the order in which the
// rows first named them.
class CCsvFolder {
 public:
  CCsvFolder(std::string name, CCsvFolder* parent) : name_(std::move(name)), parent_(parent) {}
  ~CCsvFolder();  // iterative, so a very deep listing cannot exhaust the stack
  CCsvFolder(const CCsvFolder&) = delete;
  CCsvFolder& operator=(const CCsvFolder&) = delete;

  const std::string& Name() const { return name_; }
  CCsvFolder* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<CCsvFolder>>& Children() const { return children_; }
  const std::vector<std::unique_ptr<CCsvEntry>>& Entries() const { return entries_; }

  CCsvFolder* AddFolder(std::unique_ptr<CCsvFolder> child);
  CCsvEntry* AddFile(const std::string& name, std::uint64_t size, const std::string& crc, int icon,
                     const std::string& comment);
  // The child of that name (without regard to case), or none.
  CCsvFolder* FindChild(const std::string& name) const;

  // Sum of the sizes of all entries here and in every folder below; a sum
  // beyond 64 bits stays at the largest size (AddSizes).
  std::uint64_t GetTotalSize() const;
  // "\" for the root, else "\" + each folder name below the root + "\".
  std::string GetPath() const;

  // The handle of the folder's item in a tree view; empty until the
  // folder is put into the tree.
  void* treeItem = nullptr;

 private:
  std::string name_;
  CCsvFolder* parent_;
  std::vector<std::unique_ptr<CCsvFolder>> children_;
  std::unordered_map<std::string, CCsvFolder*> childIndex_;  // lower-case name -> first child
  std::vector<std::unique_ptr<CCsvEntry>> entries_;
};

// Gives the small-icon index for a file name (the window side asks the
// desktop's icon theme; tests count the queries).
class IIconSource {
 public:
  virtual ~IIconSource() = default;
  virtual int QueryFileIcon(const std::string& fileName) = 0;
};

// One loaded listing.
class CCsvFolderTree {
 public:
  // An empty listing whose root is named rootName.
  CCsvFolderTree(const std::string& rootName, IIconSource* icons);

  // Reads the list file at path. Returns none and sets error when the file
  // cannot be opened or is not a regular file.
  static std::unique_ptr<CCsvFolderTree> Open(const std::string& path, IIconSource* icons, std::string* error);

  // Reads every row of the file into the tree.
  bool Load(CCsvFile& file);
  // Places one row; false only when there is no root.
  bool AddEntry(const std::string& name, const std::string& subFolder, std::uint64_t size, const std::string& crc,
                const std::string& comment);
  CCsvFolder* FindOrCreateFolder(CCsvFolder* parent, const std::string& name, bool create);
  // Small-icon index for the name, asked once per extension (case-sensitive).
  int GetFileIcon(const std::string& fileName);

  CCsvFolder* Root() const { return root_.get(); }
  std::size_t IconCacheSize() const { return iconCache_.size(); }
  std::size_t RowCount() const { return rows_; }
  // Non-blank lines of the file that were no file row and were left out.
  std::size_t UnreadLines() const { return unreadLines_; }

  // Deletes the folder model.
  void Clear() { root_.reset(); }

 private:
  std::unique_ptr<CCsvFolder> root_;
  IIconSource* icons_;
  std::unordered_map<std::string, int> iconCache_;
  std::size_t rows_ = 0;
  std::size_t unreadLines_ = 0;
};

// The data of one row of the file list.
struct CFileViewItem {
  std::string name;
  std::uint64_t size = 0;  // for a folder row the folder's total
  std::string crc;         // empty for folders
  bool isFolder = false;
  // For a folder row the folder itself, for a file row the folder that
  // holds the file.
  const CCsvFolder* folder = nullptr;
  std::string comment;  // empty for folders
  int icon = -1;
};

// a + b, or the largest size when the sum does not fit in 64 bits: a total
// is shown as a size text and must never wrap round to a small one.
std::uint64_t AddSizes(std::uint64_t a, std::uint64_t b);
// The total size of the rows (folder rows count with their totals).
std::uint64_t TotalSize(const std::vector<const CFileViewItem*>& rows);

// The rows shown for a folder: its child folders, then its files.
std::vector<CFileViewItem> BuildRows(const CCsvFolder& folder, int closedFolderIcon);

// Text of one cell as the list shows it (columns Name, Size, CRC 32, Comment).
std::string CellText(const CFileViewItem& item, int column);

// Order of two rows for a sort by column (ascending): negative, 0, positive.
int CompareFileViewItems(const CFileViewItem& a, const CFileViewItem& b, int column);
void SortRows(std::vector<CFileViewItem>& rows, int column);

enum class CopyField { Name, Size, Crc, Comment, FullEntry };

// The clipboard text of the rows (in list order) for one copy command.
std::string BuildCopyText(const std::vector<const CFileViewItem*>& rows, CopyField field);

// Which commands of the clipboard menu are enabled for the selected rows.
struct CopyMenuState {
  bool name = true, size = true, crc = true, comment = true, fullEntry = true;
};
CopyMenuState GetCopyMenuState(const std::vector<const CFileViewItem*>& rows);

// The two status pane texts.
class CStatusTexts {
 public:
  static constexpr std::uint64_t kCdCapacity = 734003200;  // 700 x 1048576

  std::string GetPaneText(int pane) const;
  void SetObjectCount(std::size_t n);
  void SetSelectedCount(std::size_t n);
  // Pane 1 := the size; with note, pane 0 gets the free space on a 700 MB CD.
  void SetSizeText(std::uint64_t size, bool cdNote);
  void SetPaneText(int pane, const std::string& text) { (pane == 0 ? pane0_ : pane1_) = text; }
  void Clear() { pane0_.clear(), pane1_.clear(), unreadLines_ = 0; }
  // The lines of the open list that could not be read: pane 0 then ends in
  // "(N lines could not be read)" whatever it shows.
  void SetUnreadLines(std::size_t n) { unreadLines_ = n; }

  // "%u bytes" below 1024, else KB, MB or GB with one decimal, cut (not rounded).
  static std::string FormatSize(std::uint64_t size);

 private:
  std::string pane0_, pane1_;
  std::size_t unreadLines_ = 0;
};

CStatusTexts& GetStatusTexts();

}  // namespace lumeread
