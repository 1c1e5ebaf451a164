// The text model of a profile file (see Text.h): parsing, the indexes,
// one edit, the text written back, and the value rules of every read.
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"

#include "platform/profile/Records.h"
#include "platform/profile/Text.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlainFile.h"
#include "platform/PlatformLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace plat {

using namespace profile;

std::size_t ProfileWholeLength(std::string_view text)
{
    if (text.empty() || text.back() == '\n' || text.back() == '\r')
        return text.size();
    // Back from the cut line to the header of the section it belongs to.
    std::size_t end = text.size();
    for (;;) {
        const std::size_t lineEnd = end == 0 ? std::string_view::npos : text.find_last_of("\r\n", end - 1);
        const std::size_t begin = lineEnd == std::string_view::npos ? 0 : lineEnd + 1;
        std::size_t first = begin == 0 && text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : begin;  // after a byte-order mark
        while (first < end && (text[first] == ' ' || text[first] == '\t'))
            ++first;
        if (first < end && text[first] == '[')
            return begin;
        if (begin == 0)  // no header: only the lines before the cut one
            return std::min(text.size(), text.find_last_of("\r\n") + 1);
        end = lineEnd;
    }
}

namespace profile {

bool EndsInLineEnd(std::string_view text)
{
    return text.empty() || text.back() == '\n' || text.back() == '\r';
}

bool IsUtf16Mark(std::string_view text)
{
    return text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
}

}  // namespace profile

std::string_view ProfileUnquote(std::string_view v)
{
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        return v.substr(1, v.size() - 2);
    return v;
}

std::string ProfileTrim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

int64_t ProfileParseInt64(std::string_view v)
{
    std::size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\r' || v[i] == '\n' || v[i] == '\v' || v[i] == '\f'))
        ++i;
    bool neg = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+'))
        neg = v[i++] == '-';
    // A number too big for 64 bits stays at the bound instead of wrapping.
    const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
        const uint64_t d = uint64_t(v[i++] - '0');
        n = n > (limit - d) / 10 ? limit : n * 10 + d;
    }
    return neg ? int64_t(0 - n) : int64_t(n);
}

int ProfileParseInt(std::string_view v)
{
    return int(std::clamp<int64_t>(ProfileParseInt64(v), INT_MIN, INT_MAX));
}

namespace profile {

// [b, e) of s without the blanks at both ends.
void TrimRange(std::string_view s, std::size_t& b, std::size_t& e)
{
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
}

std::string_view Trimmed(std::string_view s, std::size_t b, std::size_t e)
{
    TrimRange(s, b, e);
    return s.substr(b, e - b);
}

Kind KindOf(std::string_view r)
{
    std::size_t b = 0, e = r.size();
    TrimRange(r, b, e);
    if (b == e)
        return Kind::Blank;
    if (r[b] == ';')
        return Kind::Comment;
    if (r[b] == '[') {
        auto close = r.find(']', b);
        return close == std::string_view::npos || close >= e ? Kind::Broken : Kind::Section;
    }
    return Kind::Key;
}

// A section line's name or a key line's key, trimmed.
std::string_view NameIn(std::string_view r, Kind kind)
{
    std::size_t b = 0, e = r.size();
    TrimRange(r, b, e);
    if (kind == Kind::Section)
        return Trimmed(r, b + 1, r.find(']', b));
    if (kind != Kind::Key)
        return {};
    auto eq = r.find('=', b);
    return Trimmed(r, b, eq == std::string_view::npos || eq >= e ? e : eq);
}

// A key line's value (quotes kept), trimmed; empty without "=".
std::string_view ValueIn(std::string_view r)
{
    std::size_t b = 0, e = r.size();
    TrimRange(r, b, e);
    auto eq = r.find('=', b);
    if (eq == std::string_view::npos || eq >= e)
        return {};
    return Trimmed(r, eq + 1, e);
}

std::string_view Trim(std::string_view s) { return Trimmed(s, 0, s.size()); }

std::string Upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = UpperCp1252(c);
    return out;
}

// The same for a look-up: in a text of this thread, not a new one each time.
const std::string& UpperForLookUp(std::string_view s)
{
    thread_local std::string out;
    out.assign(s);
    for (char& c : out)
        c = UpperCp1252(c);
    return out;
}

bool SameNoCase(std::string_view a, std::string_view b) { return EqualNoCase(a, b); }

void IndexKeys(const Doc& doc, Block& block)
{
    block.keyIndex.map.reset();
    if (block.body.size() < kKeyIndexFrom)
        return;
    auto map = std::make_unique<std::unordered_map<std::string, uint32_t>>();
    for (std::size_t i = 0; i < block.body.size(); ++i)
        if (block.body[i].kind == Kind::Key)
            map->emplace(Upper(doc.Name(block.body[i])), uint32_t(i));
    if (!map->empty())
        block.keyIndex.map = std::move(map);
}

// Adds a block at the end of the document and to the section index.
void AddBlock(Doc& doc, Block block)
{
    const uint32_t at = uint32_t(doc.blocks.size());
    if (block.hasHeader && block.header.kind == Kind::Section) {
        auto [it, added] = doc.sections.try_emplace(Upper(doc.Name(block.header)));
        if (added)
            it->second.first = at;
        else
            it->second.more.push_back(at);
    }
    IndexKeys(doc, block);
    doc.blocks.push_back(std::move(block));
}

// `upTo`: the bytes parsed (the rest is kept in the text, not read).
void ParseText(std::shared_ptr<const std::string> bytes, Doc& doc, const std::string& fileForLog,
               std::size_t upTo)
{
    doc.blocks.clear();
    doc.sections.clear();
    doc.added.clear();
    doc.text = std::move(bytes);
    if (!doc.text)
        doc.text = std::make_shared<const std::string>();
    const std::string_view text = std::string_view(*doc.text).substr(0, upTo);
    std::size_t pos = 0;
    // Lines written into the file end as its own lines do.
    if (const std::size_t first = std::string_view(*doc.text).find_first_of("\r\n"); first == std::string_view::npos)
        doc.lineEnd = "\r\n";
    else if ((*doc.text)[first] == '\n')
        doc.lineEnd = "\n";
    else
        doc.lineEnd = first + 1 < doc.text->size() && (*doc.text)[first + 1] == '\n' ? "\r\n" : "\r";
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        doc.bom = true;
        pos = 3;
    }
    {
        // Room for every section at once (a "[" may also stand inside a line).
        std::size_t brackets = 0;
        for (const char* at = text.data() + pos, *end = text.data() + text.size();
             (at = static_cast<const char*>(std::memchr(at, '[', std::size_t(end - at)))) != nullptr; ++at)
            ++brackets;
        doc.blocks.reserve(brackets + 1);
        doc.sections.reserve(brackets);
    }
    Block current;  // the lines before the first header
    std::vector<Line> body;  // its lines; each block gets room for them and one more (a key written)
    int lineNo = 0;
    auto endBlock = [&] {
        current.body.reserve(body.size() + 1);
        current.body.assign(body.begin(), body.end());
        body.clear();
        AddBlock(doc, std::move(current));
    };
    while (pos < text.size()) {
        // CR LF, LF and a CR alone each end a line, as in the lists: a file
        // written with CRs alone is not one long line whose first header
        // would swallow every section after it.
        const char* begin = text.data() + pos;
        const std::size_t rest = text.size() - pos;
        const char* lf = static_cast<const char*>(std::memchr(begin, '\n', rest));
        const std::size_t toLf = lf ? std::size_t(lf - begin) : rest;
        const char* cr = static_cast<const char*>(std::memchr(begin, '\r', toLf));
        const std::size_t stop = pos + (cr ? std::size_t(cr - begin) : toLf);
        std::size_t next = stop;
        if (next < text.size() && text[next] == '\r')
            ++next;
        if (next < text.size() && text[next] == '\n')
            ++next;
        ++lineNo;
        Line line;
        line.at = pos;
        // A line longer than 4 GiB is cut there (no profile file holds one).
        line.len = uint32_t(std::min<std::size_t>(stop - pos, UINT32_MAX));
        // A line above the longest a reader keeps is junk: kept as it
        // stands when the file is written, never read as a key or header.
        line.kind = line.len > kLongestLine ? Kind::Comment : KindOf(doc.Raw(line));
        if (line.kind == Kind::Broken && !fileForLog.empty())
            Log(fileForLog + ": line " + std::to_string(lineNo) +
                " is a broken section header and is ignored: " + std::string(doc.Raw(line)));
        if (line.kind == Kind::Section || line.kind == Kind::Broken) {
            endBlock();
            current = Block();
            current.hasHeader = true;
            current.header = line;
        } else {
            body.push_back(line);
        }
        pos = next;
    }
    endBlock();
}

std::string Serialize(const Doc& doc)
{
    std::string out;
    out.reserve((doc.text ? doc.text->size() : 0) + doc.added.size() + 2 * doc.blocks.size() + 3);
    if (doc.bom)
        out = "\xEF\xBB\xBF";
    // Each line of the parsed bytes keeps its own line end (CR LF, LF or a
    // CR alone: the file is written as it is); lines that follow each other
    // there are copied as one stretch. A line written now, and a last line
    // without one, ends as the line before it does (the file's first line
    // end before any).
    const std::string* text = doc.text.get();
    std::string_view lastEnd = doc.lineEnd;
    std::size_t runAt = 0, runEnd = 0;
    auto endRun = [&] {
        if (runEnd > runAt)
            out.append(*text, runAt, runEnd - runAt);
        runAt = runEnd = 0;
    };
    auto put = [&](const Line& l) {
        const std::size_t end = std::size_t(l.at) + l.len;
        std::size_t ends = 0;  // the length of its own line end
        if (!l.added && text && end < text->size() && ((*text)[end] == '\r' || (*text)[end] == '\n'))
            ends = (*text)[end] == '\r' && end + 1 < text->size() && (*text)[end + 1] == '\n' ? 2 : 1;
        if (ends > 0) {
            if (runEnd == runAt || l.at != runEnd) {
                endRun();
                runAt = std::size_t(l.at);
            }
            runEnd = end + ends;
            lastEnd = std::string_view(*text).substr(end, ends);
            return;
        }
        endRun();
        out += doc.Raw(l);
        out += lastEnd;
    };
    for (const Block& b : doc.blocks) {
        if (b.removed)
            continue;
        if (b.hasHeader)
            put(b.header);
        for (const auto& l : b.body)
            put(l);
    }
    endRun();
    return out;
}

// The first block of `section`, or null.
const SectionRefs* FindRefs(const Doc& doc, std::string_view section)
{
    auto it = doc.sections.find(UpperForLookUp(section));
    return it == doc.sections.end() ? nullptr : &it->second;
}

const Block* FindSection(const Doc& doc, std::string_view section)
{
    const SectionRefs* refs = FindRefs(doc, section);
    return refs ? &doc.blocks[refs->first] : nullptr;
}

// Index of the first key line of that name in the block, or -1.
long FindKeyIn(const Doc& doc, const Block& block, std::string_view key)
{
    if (block.keyIndex.map) {
        auto it = block.keyIndex.map->find(UpperForLookUp(key));
        return it == block.keyIndex.map->end() ? -1 : long(it->second);
    }
    for (std::size_t i = 0; i < block.body.size(); ++i)
        if (block.body[i].kind == Kind::Key && SameNoCase(doc.Name(block.body[i]), key))
            return long(i);
    return -1;
}

const Line* FindKey(const Doc& doc, std::string_view section, std::string_view key)
{
    const Block* s = FindSection(doc, section);
    if (!s)
        return nullptr;
    long i = FindKeyIn(doc, *s, key);
    return i < 0 ? nullptr : &s->body[std::size_t(i)];
}

std::vector<std::string> SectionNames(const Doc& doc)
{
    std::vector<std::string> names;
    for (const Block& b : doc.blocks)
        if (!b.removed && b.hasHeader && b.header.kind == Kind::Section)
            names.emplace_back(doc.Name(b.header));
    return names;
}

std::vector<std::pair<std::string, std::string>> SectionLines(const Doc& doc, std::string_view section)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (const Block* s = FindSection(doc, section))
        for (const Line& l : s->body)
            if (l.kind == Kind::Key)
                out.emplace_back(std::string(doc.Name(l)), std::string(doc.Value(l)));
    return out;
}

bool HasLineBreak(std::string_view s)
{
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

// Applies one write to a parsed file; true when it changed the text.
bool ApplyEdit(Doc& doc, std::string_view section, std::string_view key, bool hasKey, const char* value)
{
    auto refs = doc.sections.find(UpperForLookUp(section));
    if (!hasKey) {
        // Delete every section of that name.
        if (refs == doc.sections.end())
            return false;
        std::vector<uint32_t> all{refs->second.first};
        all.insert(all.end(), refs->second.more.begin(), refs->second.more.end());
        for (uint32_t i : all) {
            doc.blocks[i] = Block();
            doc.blocks[i].removed = true;
        }
        doc.sections.erase(refs);
        return true;
    }
    if (refs == doc.sections.end()) {
        if (!value)
            return false;
        Block block;
        block.hasHeader = true;
        block.header = doc.NewLine({"[", section, "]"});
        block.body.push_back(doc.NewLine({key, "=", value}));
        AddBlock(doc, std::move(block));
        return true;
    }
    Block& s = doc.blocks[refs->second.first];
    if (!value) {
        bool changed = false;
        for (std::size_t i = s.body.size(); i-- > 0;) {
            if (s.body[i].kind == Kind::Key && SameNoCase(doc.Name(s.body[i]), key)) {
                s.body.erase(s.body.begin() + long(i));
                changed = true;
            }
        }
        if (changed)
            IndexKeys(doc, s);
        return changed;
    }
    long found = FindKeyIn(doc, s, key);
    if (found >= 0) {
        Line& l = s.body[std::size_t(found)];
        const std::string_view name = doc.Name(l), raw = doc.Raw(l), v(value);
        if (raw.size() == name.size() + 1 + v.size() && raw.substr(0, name.size()) == name &&
            raw[name.size()] == '=' && raw.substr(name.size() + 1) == v)
            return false;
        const std::string keep(name);  // the old line's text may move as the new one is added
        l = doc.NewLine({keep, "=", v});
        return true;
    }
    // A new key goes after the section's last line that is not blank.
    std::size_t at = s.body.size();
    while (at > 0 && s.body[at - 1].kind == Kind::Blank)
        --at;
    s.body.insert(s.body.begin() + long(at), doc.NewLine({key, "=", value}));
    if (s.keyIndex.map)
        s.keyIndex.map->emplace(Upper(key), uint32_t(at));  // only blank lines follow it
    else if (s.body.size() >= kKeyIndexFrom)
        IndexKeys(doc, s);
    return true;
}

}  // namespace profile

}  // namespace plat
