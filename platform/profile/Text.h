#pragma once
// The text model of a profile file: a file parsed into blocks (a header and
// the lines below it) over its own bytes, with section and key indexes
// without case; the edit of one key or section; the text written back (CR
// LF, the byte-order mark kept). Pure functions of the text: no file, no
// lock, callable from any thread on a document the caller owns.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat::profile {

enum class Kind : uint8_t { Blank, Comment, Section, Key, Broken };

// One line of a parsed file: where its text lies (in the bytes the file was
// parsed from, or among the lines written since) and what it is. Names and
// values are found in that text when asked for, so a line costs 16 bytes
// beside its text, and the file's text is held once.
struct Line {
    uint64_t at = 0;
    uint32_t len = 0;
    Kind kind = Kind::Blank;
    bool added = false;  // its text is in Doc::added
};

// [b, e) of s without the blanks at both ends.
void TrimRange(std::string_view s, std::size_t& b, std::size_t& e);
std::string_view Trimmed(std::string_view s, std::size_t b, std::size_t e);
Kind KindOf(std::string_view r);
// A section line's name or a key line's key, trimmed.
std::string_view NameIn(std::string_view r, Kind kind);
// A key line's value (quotes kept), trimmed; empty without "=".
std::string_view ValueIn(std::string_view r);

// The key index of a big section (upper-case key -> the first key line of
// that name); copied with its block.
struct KeyIndex {
    std::unique_ptr<std::unordered_map<std::string, uint32_t>> map;
    KeyIndex() = default;
    KeyIndex(const KeyIndex& o) { *this = o; }
    KeyIndex& operator=(const KeyIndex& o)
    {
        if (this != &o)
            map = o.map ? std::make_unique<std::unordered_map<std::string, uint32_t>>(*o.map) : nullptr;
        return *this;
    }
    KeyIndex(KeyIndex&&) = default;
    KeyIndex& operator=(KeyIndex&&) = default;
};

// A header line (a valid or a broken section header) and the lines below it
// up to the next header; the first block holds the lines before the first
// header and has no header line.
struct Block {
    bool hasHeader = false;
    bool removed = false;  // a deleted section, left out when written
    Line header;
    std::vector<Line> body;
    KeyIndex keyIndex;  // big sections only
};

// The blocks of each valid section name, in file order: the first is the
// one read and changed, and a delete removes them all.
struct SectionRefs {
    uint32_t first = 0;
    std::vector<uint32_t> more;
};

// A parsed file. Sections (and the keys of big sections) are indexed
// without case, so a look-up or a write costs the same in a file of a
// hundred sections as in one of a hundred thousand.
struct Doc {
    bool bom = false;
    // The file's first line end (CR LF, LF or a CR alone; CR LF for a file
    // without one): a line written before any of its own lines ends so.
    const char* lineEnd = "\r\n";
    std::shared_ptr<const std::string> text;  // the bytes parsed, shared by copies
    std::string added;                         // the text of the lines written since
    std::vector<Block> blocks;
    std::unordered_map<std::string, SectionRefs> sections;  // upper-case name -> blocks

    std::string_view Raw(const Line& l) const
    {
        return std::string_view(l.added ? added : *text).substr(std::size_t(l.at), l.len);
    }
    std::string_view Name(const Line& l) const { return NameIn(Raw(l), l.kind); }
    std::string_view Value(const Line& l) const { return ValueIn(Raw(l)); }
    // A line written now, of these parts.
    Line NewLine(std::initializer_list<std::string_view> parts)
    {
        Line l;
        l.at = added.size();
        for (std::string_view part : parts)
            added.append(part);
        l.len = uint32_t(added.size() - l.at);
        l.kind = KindOf(std::string_view(added).substr(std::size_t(l.at)));
        l.added = true;
        return l;
    }
};

// Sections with at least this many lines get a key index; below it a scan
// is as quick.
constexpr std::size_t kKeyIndexFrom = 32;

std::string_view Trim(std::string_view s);
std::string Upper(std::string_view s);
// The same for a look-up: in a text of this thread, not a new one each time.
const std::string& UpperForLookUp(std::string_view s);
bool SameNoCase(std::string_view a, std::string_view b);
void IndexKeys(const Doc& doc, Block& block);
// Adds a block at the end of the document and to the section index.
void AddBlock(Doc& doc, Block block);
// `upTo`: the bytes parsed (the rest is kept in the text, not read).
void ParseText(std::shared_ptr<const std::string> bytes, Doc& doc, const std::string& fileForLog,
               std::size_t upTo = std::string::npos);
std::string Serialize(const Doc& doc);
// The first block of `section`, or null.
const SectionRefs* FindRefs(const Doc& doc, std::string_view section);
const Block* FindSection(const Doc& doc, std::string_view section);
// Index of the first key line of that name in the block, or -1.
long FindKeyIn(const Doc& doc, const Block& block, std::string_view key);
const Line* FindKey(const Doc& doc, std::string_view section, std::string_view key);
// Applies one write to a parsed file; true when it changed the text.
bool ApplyEdit(Doc& doc, std::string_view section, std::string_view key, bool hasKey, const char* value);
std::vector<std::string> SectionNames(const Doc& doc);
std::vector<std::pair<std::string, std::string>> SectionLines(const Doc& doc, std::string_view section);
bool HasLineBreak(std::string_view s);
bool EndsInLineEnd(std::string_view text);
// Whether the text begins with a UTF-16 byte-order mark (either order), as
// an editor's "Unicode" saves: such a file is neither read nor written (its
// text is not the program's bytes), and that is said.
bool IsUtf16Mark(std::string_view text);
const char* const kUtf16Refusal =
    "it is saved as UTF-16 (Unicode), a form this program cannot read or write; saved as ANSI or UTF-8 it is "
    "used again";

}  // namespace plat::profile
