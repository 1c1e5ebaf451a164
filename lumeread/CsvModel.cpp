/*
 * Turns a CSV or ECSV file list into a folder tree and supplies the texts, orders and totals that
 * a list view of it needs. CCsvFolderTree::Open opens a CCsvFile; Load then pulls one row at a
 * time through ReadEntry and AddEntry files it below the root, creating folders as the sub-folder
 * text names them. BuildRows flattens one folder into CFileViewItem values, on which sorting, cell
 * text and clipboard text work. These rows point back into the tree, so the tree must outlive
 * them. Status texts are kept apart from the tree, in one shared object.
 */
#include "lumeread/CsvModel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace lumeread {

// ---------------------------------------------------------------- text

namespace {

// Capital letters mostly lie 32 below their small forms, so 0xC4 becomes 0xE4. 0xD7 is the
// multiplication sign inside that range and must stay as it is. The four letters in the switch
// have other distances.
unsigned char Lower1252(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x8A: return 0x9A;  // S caron
    case 0x8C: return 0x9C;  // OE
    case 0x8E: return 0x9E;  // Z caron
    case 0x9F: return 0xFF;  // Y diaeresis
    default: return c;
  }
}

}  // namespace

std::string Lower1252(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(Lower1252(static_cast<unsigned char>(c)));
  return out;
}

// Orders by the folded byte values, not by a language's alphabet: 0xE4 (a with diaeresis) comes
// after 'z'. When one text is the start of the other, the shorter comes first.
int CompareNoCase1252(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = Lower1252(static_cast<unsigned char>(a[i]));
    unsigned char y = Lower1252(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase1252(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareNoCase1252(a, b) == 0;
}

// ---------------------------------------------------------------- CCsvFile

CCsvFile::CCsvFile(const std::string& path) {
  struct stat st {};
  // stat runs before the open so that a folder or a device gets its own message; errno is read
  // before another call can change it.
  if (::stat(path.c_str(), &st) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = S_ISDIR(st.st_mode) ? "it is a folder, not a file list" : "it is not a regular file";
    return;
  }
  // Cleared so that a value left by an earlier call is not reported as the reason. The system's
  // text replaces the reader's general message and no other, since a more exact one says more.
  errno = 0;
  open_ = rows_.OpenNative(path, &error_);
  if (!open_ && error_ == "cannot open the file" && errno != 0) error_ = std::strerror(errno);
  if (open_) error_.clear();
}

CCsvFile::~CCsvFile() = default;

namespace {

// The decimal number at the start of the text: leading blanks and a sign
// accepted, stops at the first non-digit, 0 when there is none. A size is a
// 32-bit value shown unsigned, so a negative number reads as its 32-bit
// pattern (-5 as 4294967291); positive values beyond 64 bits saturate.
std::uint64_t ParseSize(const char* p, const char* end) {
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  std::uint64_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    unsigned d = static_cast<unsigned>(*p - '0');
    // Tests v * 10 + d for overflow without computing it. With v = 1844674407370955161 a digit 5
    // still fits and gives the largest value; a digit 6 makes the limit one smaller, so the result
    // saturates.
    if (v > (UINT64_MAX - d) / 10) {
      v = UINT64_MAX;
      while (p < end && *p >= '0' && *p <= '9') ++p;
      break;
    }
    v = v * 10 + d;
  }
  if (!negative) return v;
  // The magnitude is cut to 32 bits before it is negated, so -4294967296 reads as 0. Unsigned
  // arithmetic keeps the wrap well defined.
  return static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(v));
}

}  // namespace

// The sub-folder field beginning at s, whose first comma is at p, and the
// comment after it; returns where the sub-folder ends. The sub-folder may
// hold commas: it ends at the first "\," or \" from its first comma on (at
// the comma or at the quote); an empty one ends at once. Its quotes are dropped. The
// comment is the whole rest of the line after the comma that ends the
// sub-folder, as the list holds it (quotes and empty parts kept).
std::size_t CCsvFile::TakeFolderAndComment(const std::string& line, std::size_t s, std::size_t p,
                                           std::string* subFolder, std::string* comment) {
  // An empty sub-folder must skip the search, or a "\," inside the comment would be taken for its
  // end.
  if (p != s) {
    // (From the backslash, or the backslash and quote, before the comma on:
    // a field that ends so ends there, whatever the comment holds; the
    // nearer of the two wins.)
    const std::size_t q = std::min(line.find("\\,", p - 1), line.find("\\\"", p - s >= 2 ? p - 2 : s));
    if (q != std::string::npos) p = q + 1;
  }
  std::string sub = line.substr(s, p - s);
  sub.erase(std::remove(sub.begin(), sub.end(), '"'), sub.end());
  if (subFolder) *subFolder = sub;
  if (comment) {
    comment->clear();
    // (Quotes around the sub-folder do not move where the comment begins.)
    std::size_t c = line.find(',', p);
    // With "\x,y\",note p stands on the closing quote, so the search from there finds the comma
    // after it and the comment is note. A comma that ends the line leaves the comment empty.
    if (c != std::string::npos && c + 1 < line.size()) comment->assign(line, c + 1, std::string::npos);
  }
  return p;
}

// A field counts once a comma closes it: a.txt,5,ABCD sets name and size but leaves the CRC empty,
// while a.txt,5,ABCD, sets it too. Null out-pointers are allowed.
void CCsvFile::SplitLine(const std::string& line, std::string* name, std::uint64_t* size, std::string* crc,
                         std::string* subFolder, std::string* comment) {
  if (name) name->clear();
  if (size) *size = 0;
  if (crc) crc->clear();
  if (subFolder) subFolder->clear();
  if (comment) comment->clear();

  // s is the start of the current field and p the comma that ends it; both move on together after
  // each field.
  std::size_t s = 0;
  std::size_t p = line.find(',', s);
  for (int i = 0; p != std::string::npos && i <= 3; ++i) {
    switch (i) {
      case 0:
        if (name) name->assign(line, s, p - s);
        break;
      case 1:
        if (size) *size = ParseSize(line.data() + s, line.data() + p);
        break;
      case 2:
        if (crc) {
          crc->assign(line, s, p - s);
          const std::size_t a = crc->find_first_not_of(" \t");
          if (a == std::string::npos)
            crc->clear();
          else
            *crc = crc->substr(a, crc->find_last_not_of(" \t") - a + 1);
        }
        break;
      case 3:
        if (!subFolder) break;
        p = TakeFolderAndComment(line, s, p, subFolder, comment);
        break;
    }
    s = p + 1;
    p = s < line.size() ? line.find(',', s) : std::string::npos;
  }
}

// Skips lines until one yields a row. Skipped lines do not touch the out-values, so after a false
// return they still hold what the caller had in them.
bool CCsvFile::ReadEntry(std::string* name, std::uint64_t* size, std::string* crc, std::string* subFolder,
                         std::string* comment) {
  if (!open_) return false;
  std::string line;
  CsvLineKind kind;
  CsvRowFields fields;
  while (rows_.Next(line, kind, fields)) {
    // What lists a file for NimbarCheck is shown, with the fields it reads;
    // a row it cannot read for sure is split as written. The rest is left out.
    if (kind == CsvLineKind::NoRow || line.empty()) {
      ++leftOut_;
      continue;
    }
    if (kind == CsvLineKind::Broken) {
      SplitLine(line, name, size, crc, subFolder, comment);
      return true;
    }
    if (name) *name = std::move(fields.name);
    if (size) *size = static_cast<std::uint64_t>(fields.size);
    if (crc) *crc = std::move(fields.crcText);
    if (subFolder) *subFolder = std::move(fields.folder);
    // Cleared first because the step below may find no comma from the folder field on; then the
    // reader's folder text stands and the comment is empty.
    if (comment) comment->clear();
    // The sub-folder and the comment as the list holds them: an empty
    // sub-folder ends at its comma, and the comment is the rest of the line.
    if (subFolder && fields.folderAt <= line.size()) {
      // Replaces the folder text taken from the reader with the one cut from the line itself, so
      // both kinds of row treat commas and quotes in it alike.
      if (std::size_t p = line.find(',', fields.folderAt); p != std::string::npos)
        TakeFolderAndComment(line, fields.folderAt, p, subFolder, comment);
    }
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- CCsvFolder

CCsvFolder::~CCsvFolder() {
  // Each folder's children move to this heap list before the folder is destroyed, so its own
  // destructor finds none and the calls do not nest with the depth of the tree.
  std::vector<std::unique_ptr<CCsvFolder>> pending;
  for (auto& c : children_) pending.push_back(std::move(c));
  children_.clear();
  while (!pending.empty()) {
    std::unique_ptr<CCsvFolder> f = std::move(pending.back());
    pending.pop_back();
    for (auto& c : f->children_) pending.push_back(std::move(c));
    f->children_.clear();
  }
}

CCsvFolder* CCsvFolder::AddFolder(std::unique_ptr<CCsvFolder> child) {
  CCsvFolder* raw = child.get();
  raw->parent_ = this;
  // emplace keeps an existing key, so of two children whose names differ in case alone FindChild
  // returns the first. The raw pointers stay valid because the folders live on the heap and do not
  // move when children_ grows.
  childIndex_.emplace(lumeread::Lower1252(raw->name_), raw);
  children_.push_back(std::move(child));
  return raw;
}

CCsvEntry* CCsvFolder::AddFile(const std::string& name, std::uint64_t size, const std::string& crc, int icon,
                               const std::string& comment) {
  auto e = std::make_unique<CCsvEntry>();
  e->name = name;
  e->size = size;
  e->crc = crc;
  e->icon = icon;
  e->comment = comment;
  e->owner = this;
  entries_.push_back(std::move(e));
  // The entry is held by pointer, so this address stays valid when later files make the vector
  // grow.
  return entries_.back().get();
}

CCsvFolder* CCsvFolder::FindChild(const std::string& name) const {
  auto it = childIndex_.find(lumeread::Lower1252(name));
  return it == childIndex_.end() ? nullptr : it->second;
}

// Walks the whole subtree on each call, with a list instead of recursion; nothing is cached, so
// later additions are counted.
std::uint64_t CCsvFolder::GetTotalSize() const {
  std::uint64_t total = 0;
  std::vector<const CCsvFolder*> pending{this};
  while (!pending.empty()) {
    const CCsvFolder* f = pending.back();
    pending.pop_back();
    for (const auto& e : f->entries_) total = AddSizes(total, e->size);
    for (const auto& c : f->children_) pending.push_back(c.get());
  }
  return total;
}

std::string CCsvFolder::GetPath() const {
  std::vector<const CCsvFolder*> chain;
  // Stops at the folder without a parent, which leaves the root's own name out. The chain runs
  // upwards and is read backwards: b inside a gives \a\b\.
  for (const CCsvFolder* f = this; f->parent_; f = f->parent_) chain.push_back(f);
  std::string path = "\\";
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += (*it)->name_ + "\\";
  return path;
}

// ---------------------------------------------------------------- CCsvFolderTree

CCsvFolderTree::CCsvFolderTree(const std::string& rootName, IIconSource* icons)
    : root_(std::make_unique<CCsvFolder>(rootName, nullptr)), icons_(icons) {}

std::unique_ptr<CCsvFolderTree> CCsvFolderTree::Open(const std::string& path, IIconSource* icons,
                                                     std::string* error) {
  CCsvFile file(path);
  if (!file.IsOpen()) {
    // error is written on failure and left alone on success, so the caller should test the
    // returned pointer.
    if (error) *error = file.Error();
    return nullptr;
  }
  std::size_t slash = path.find_last_of('/');
  // The root is named after the last part of the path: lists/x.csv gives x.csv.
  auto tree = std::make_unique<CCsvFolderTree>(slash == std::string::npos ? path : path.substr(slash + 1), icons);
  tree->Load(file);
  return tree;
}

// Loading a second file adds its rows to the same tree and row count, but replaces the number of
// unread lines.
bool CCsvFolderTree::Load(CCsvFile& file) {
  std::string name, crc, sub, comment;
  std::uint64_t size = 0;
  while (file.ReadEntry(&name, &size, &crc, &sub, &comment)) AddEntry(name, sub, size, crc, comment);
  // Lines that are no file row carry none; they are counted.
  unreadLines_ = file.LeftOut();
  return true;
}

bool CCsvFolderTree::AddEntry(const std::string& name, const std::string& subFolder, std::uint64_t size,
                              const std::string& crc, const std::string& comment) {
  // The root is gone after Clear().
  if (!root_) return false;
  std::size_t start = !subFolder.empty() && subFolder[0] == '\\' ? 1 : 0;
  CCsvFolder* folder = root_.get();
  // Every part followed by a backslash names a folder below the last one;
  // text after the last backslash is not a folder.
  for (std::size_t pos; (pos = subFolder.find('\\', start)) != std::string::npos; start = pos + 1)
    folder = FindOrCreateFolder(folder, subFolder.substr(start, pos - start), true);
  folder->AddFile(name, size, crc, GetFileIcon(name), comment);
  ++rows_;
  return true;
}

CCsvFolder* CCsvFolderTree::FindOrCreateFolder(CCsvFolder* parent, const std::string& name, bool create) {
  // The lookup ignores case, so the spelling of the row that first named a folder is the one
  // shown.
  if (CCsvFolder* f = parent->FindChild(name)) return f;
  if (!create) return nullptr;
  return parent->AddFolder(std::make_unique<CCsvFolder>(name, parent));
}

int CCsvFolderTree::GetFileIcon(const std::string& fileName) {
  std::size_t dot = fileName.rfind('.');
  // A name without a dot is its own key, so such files are asked for one by one.
  std::string ext = dot == std::string::npos ? fileName : fileName.substr(dot + 1);
  auto it = iconCache_.find(ext);
  if (it != iconCache_.end()) return it->second;
  // The first file of an extension decides the icon for all later ones; the -1 used without an
  // icon source is cached as well.
  int icon = icons_ ? icons_->QueryFileIcon(fileName) : -1;
  iconCache_.emplace(ext, icon);
  return icon;
}

// ---------------------------------------------------------------- rows

std::uint64_t AddSizes(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  // The builtin reports overflow through its return value, so the wrapped sum is discarded.
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

std::uint64_t TotalSize(const std::vector<const CFileViewItem*>& rows) {
  std::uint64_t total = 0;
  for (const CFileViewItem* r : rows) total = AddSizes(total, r->size);
  return total;
}

std::vector<CFileViewItem> BuildRows(const CCsvFolder& folder, int closedFolderIcon) {
  std::vector<CFileViewItem> rows;
  rows.reserve(folder.Children().size() + folder.Entries().size());
  for (const auto& c : folder.Children()) {
    CFileViewItem r;
    r.name = c->Name();
    r.size = c->GetTotalSize();
    r.isFolder = true;
    // Borrowed from the tree: the row must not be used once the tree is cleared or destroyed.
    r.folder = c.get();
    r.icon = closedFolderIcon;
    rows.push_back(std::move(r));
  }
  for (const auto& e : folder.Entries()) {
    CFileViewItem r;
    r.name = e->name;
    r.size = e->size;
    r.crc = e->crc;
    // The folder that holds the file; BuildCopyText takes the path of a full entry from it.
    r.folder = &folder;
    r.comment = e->comment;
    r.icon = e->icon;
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string CellText(const CFileViewItem& item, int column) {
  switch (column) {
    case 0: return item.name;
    // The exact number of bytes, unlike the shortened text of FormatSize.
    case 1: return std::to_string(item.size);
    case 2: return item.isFolder ? std::string() : item.crc;
    case 3: return item.isFolder ? std::string() : item.comment;
    default: return {};
  }
}

int CompareFileViewItems(const CFileViewItem& a, const CFileViewItem& b, int column) {
  switch (column) {
    case 0:
      // Folders come before files in the name column alone. By size both mix; by CRC or comment
      // folder rows compare as empty texts and so come first, level with files that have none.
      if (a.isFolder != b.isFolder) return a.isFolder ? -1 : 1;
      return CompareNoCase1252(a.name, b.name);
    case 1: return a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
    case 2: return CompareNoCase1252(a.crc, b.crc);
    case 3: return CompareNoCase1252(a.comment, b.comment);
    default: return 0;
  }
}

// The stable sort keeps the previous order of equal rows: sorting by name and then by size leaves
// files of one size in name order.
void SortRows(std::vector<CFileViewItem>& rows, int column) {
  std::stable_sort(rows.begin(), rows.end(), [column](const CFileViewItem& a, const CFileViewItem& b) {
    return CompareFileViewItems(a, b, column) < 0;
  });
}

std::string BuildCopyText(const std::vector<const CFileViewItem*>& rows, CopyField field) {
  std::string text, separator;
  for (const CFileViewItem* r : rows) {
    std::string one;
    switch (field) {
      case CopyField::Name: one = r->name; break;
      case CopyField::Size: one = std::to_string(r->size); break;
      case CopyField::Crc: one = r->crc; break;
      case CopyField::Comment: one = r->comment; break;
      case CopyField::FullEntry:
        // Same field order as a list line, for example a.txt,5,ABCD,\x\,note, so SplitLine can
        // take it apart again.
        one = r->name + "," + std::to_string(r->size) + "," + r->crc + "," +
              (r->folder ? r->folder->GetPath() : std::string("\\")) + "," + r->comment;
        break;
    }
    text += separator + one;
    // The separator stays empty until some text exists. CRCs "", "A", "B" therefore give two
    // lines, while "A", "", "B" keep the blank one in the middle.
    if (!text.empty()) separator = "\r\n";
  }
  return text;
}

CopyMenuState GetCopyMenuState(const std::vector<const CFileViewItem*>& rows) {
  bool folderSeen = false, commentSeen = false;
  for (const CFileViewItem* r : rows) {
    if (r->isFolder) {
      folderSeen = true;
      break;
    }
    if (!r->comment.empty()) commentSeen = true;
  }
  CopyMenuState st;
  // Folder rows carry no CRC, so one of them in the selection turns both commands off. With no
  // rows these two stay on and the comment command is off.
  st.fullEntry = st.crc = !folderSeen;
  st.comment = commentSeen;
  return st;
}

// ---------------------------------------------------------------- status texts

std::string CStatusTexts::GetPaneText(int pane) const {
  if (pane != 0) return pane1_;
  if (unreadLines_ == 0) return pane0_;
  // The note is joined on when the text is read and not stored in pane0_, so it survives each new
  // object or selection count.
  const std::string note = unreadLines_ == 1 ? "(1 line could not be read)"
                                             : "(" + std::to_string(unreadLines_) + " lines could not be read)";
  return pane0_.empty() ? note : pane0_ + " " + note;
}

void CStatusTexts::SetObjectCount(std::size_t n) { pane0_ = std::to_string(n) + " Object(s)"; }

void CStatusTexts::SetSelectedCount(std::size_t n) { pane0_ = std::to_string(n) + " object(s) selected"; }

// The CD note is appended to pane 0, so the count must be set before each call with cdNote;
// otherwise the note lands on the old text or appears twice.
void CStatusTexts::SetSizeText(std::uint64_t size, bool cdNote) {
  pane1_ = FormatSize(size);
  if (!cdNote) return;
  // Compared before subtracting, because the unsigned difference would wrap. A size equal to the
  // capacity shows 0 bytes free.
  if (size <= kCdCapacity)
    pane0_ += " (Free space on 700MB CD: " + FormatSize(kCdCapacity - size) + ")";
  else
    pane0_ += " (Free space on 700MB CD: 0 bytes, exceeds media capacity by " + FormatSize(size - kCdCapacity) + ")";
}

// 1536 gives 1.500000 and so "1.5 KB"; 1048575 gives 1023.999023 and is cut to "1023.9 KB", where
// rounding would show 1024.0 KB.
std::string CStatusTexts::FormatSize(std::uint64_t size) {
  if (size < 1024) return std::to_string(size) + " bytes";
  double div;
  const char* unit;
  if (size < 1048576ull) {
    div = 1024.0, unit = " KB";
  } else if (size < 1073741824ull) {
    div = 1048576.0, unit = " MB";
  } else {
    div = 1073741824.0, unit = " GB";
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", static_cast<double>(size) / div);
  std::string s = buf;
  // Cut one digit after the decimal point, whatever the locale prints.
  std::size_t dot = s.find_first_not_of("0123456789");
  // dot is the first character that is no digit, which may be a comma in some locales; it is
  // overwritten with a point and one digit after it is kept.
  if (dot != std::string::npos && dot + 2 < s.size()) {
    s[dot] = '.';
    s.erase(dot + 2);
  }
  return s + unit;
}

CStatusTexts& GetStatusTexts() {
  // Created at the first call and then shared, so each caller reads and changes the same two
  // panes.
  static CStatusTexts texts;
  return texts;
}

}  // namespace lumeread
