#include "platform/ProfileIni.h"

#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace plat {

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

namespace {

enum class Kind { Blank, Comment, Section, Key, Broken };

struct Line {
    std::string raw;  // the line as in the file, without its line end
    Kind kind = Kind::Blank;
    // Section name or key, and a key line's value (quotes kept), trimmed:
    // parts of raw.
    uint32_t nameAt = 0, nameLen = 0, valueAt = 0, valueLen = 0;
    std::string_view Name() const { return std::string_view(raw).substr(nameAt, nameLen); }
    std::string_view Value() const { return std::string_view(raw).substr(valueAt, valueLen); }
};

// A header line (a valid or a broken section header) and the lines below it
// up to the next header; the first block holds the lines before the first
// header and has no header line.
struct Block {
    bool hasHeader = false;
    Line header;
    std::vector<Line> body;
    bool removed = false;  // a deleted section, left out when written
    // Big sections only: upper-case key -> the first key line of that name.
    std::unordered_map<std::string, uint32_t> keyIndex;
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
    std::vector<Block> blocks;
    std::unordered_map<std::string, SectionRefs> sections;  // upper-case name -> blocks
};

// Sections with at least this many lines get a key index; below it a scan
// is as quick.
constexpr std::size_t kKeyIndexFrom = 32;

std::string Trim(const std::string& s) { return ProfileTrim(s); }

std::string Upper(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = UpperCp1252(c);
    return out;
}

bool SameNoCase(std::string_view a, std::string_view b) { return EqualNoCase(a, b); }

// [b, e) of s without the blanks at both ends.
void TrimRange(const std::string& s, std::size_t& b, std::size_t& e)
{
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
}

Line ParseLine(std::string raw)
{
    Line line;
    line.raw = std::move(raw);
    const std::string& r = line.raw;
    std::size_t b = 0, e = r.size();
    TrimRange(r, b, e);
    auto setName = [&](std::size_t nb, std::size_t ne) {
        TrimRange(r, nb, ne);
        line.nameAt = uint32_t(nb);
        line.nameLen = uint32_t(ne - nb);
    };
    if (b == e) {
        line.kind = Kind::Blank;
    } else if (r[b] == ';') {
        line.kind = Kind::Comment;
    } else if (r[b] == '[') {
        auto close = r.find(']', b);
        if (close == std::string::npos || close >= e) {
            line.kind = Kind::Broken;
        } else {
            line.kind = Kind::Section;
            setName(b + 1, close);
        }
    } else {
        line.kind = Kind::Key;
        auto eq = r.find('=', b);
        if (eq == std::string::npos || eq >= e) {
            setName(b, e);
        } else {
            setName(b, eq);
            std::size_t vb = eq + 1, ve = e;
            TrimRange(r, vb, ve);
            line.valueAt = uint32_t(vb);
            line.valueLen = uint32_t(ve - vb);
        }
    }
    return line;
}

void IndexKeys(Block& block)
{
    block.keyIndex.clear();
    if (block.body.size() < kKeyIndexFrom)
        return;
    for (std::size_t i = 0; i < block.body.size(); ++i)
        if (block.body[i].kind == Kind::Key)
            block.keyIndex.emplace(Upper(block.body[i].Name()), uint32_t(i));
}

// Adds a block at the end of the document and to the section index.
void AddBlock(Doc& doc, Block block)
{
    const uint32_t at = uint32_t(doc.blocks.size());
    if (block.hasHeader && block.header.kind == Kind::Section) {
        auto [it, added] = doc.sections.try_emplace(Upper(block.header.Name()));
        if (added)
            it->second.first = at;
        else
            it->second.more.push_back(at);
    }
    IndexKeys(block);
    doc.blocks.push_back(std::move(block));
}

void ParseText(const std::string& text, Doc& doc, const std::string& fileForLog)
{
    doc.blocks.clear();
    doc.sections.clear();
    std::size_t pos = 0;
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        doc.bom = true;
        pos = 3;
    }
    Block current;  // the lines before the first header
    int lineNo = 0;
    while (pos < text.size()) {
        // CR LF, LF and a CR alone each end a line, as in the lists: a file
        // written with CRs alone is not one long line whose first header
        // would swallow every section after it.
        std::size_t stop = text.find_first_of("\r\n", pos);
        if (stop == std::string::npos)
            stop = text.size();
        std::size_t next = stop;
        if (next < text.size() && text[next] == '\r')
            ++next;
        if (next < text.size() && text[next] == '\n')
            ++next;
        ++lineNo;
        Line line = ParseLine(text.substr(pos, stop - pos));
        if (line.kind == Kind::Broken && !fileForLog.empty())
            Log(fileForLog + ": line " + std::to_string(lineNo) +
                " is a broken section header and is ignored: " + line.raw);
        if (line.kind == Kind::Section || line.kind == Kind::Broken) {
            AddBlock(doc, std::move(current));
            current = Block();
            current.hasHeader = true;
            current.header = std::move(line);
        } else {
            current.body.push_back(std::move(line));
        }
        pos = next;
    }
    AddBlock(doc, std::move(current));
}

std::string Serialize(const Doc& doc)
{
    std::string out;
    if (doc.bom)
        out = "\xEF\xBB\xBF";
    for (const Block& b : doc.blocks) {
        if (b.removed)
            continue;
        if (b.hasHeader) {
            out += b.header.raw;
            out += "\r\n";
        }
        for (const auto& l : b.body) {
            out += l.raw;
            out += "\r\n";
        }
    }
    return out;
}

// The first block of `section`, or null.
const SectionRefs* FindRefs(const Doc& doc, const std::string& section)
{
    auto it = doc.sections.find(Upper(section));
    return it == doc.sections.end() ? nullptr : &it->second;
}

const Block* FindSection(const Doc& doc, const std::string& section)
{
    const SectionRefs* refs = FindRefs(doc, section);
    return refs ? &doc.blocks[refs->first] : nullptr;
}

// Index of the first key line of that name in the block, or -1.
long FindKeyIn(const Block& block, std::string_view key)
{
    if (!block.keyIndex.empty()) {
        auto it = block.keyIndex.find(Upper(key));
        return it == block.keyIndex.end() ? -1 : long(it->second);
    }
    for (std::size_t i = 0; i < block.body.size(); ++i)
        if (block.body[i].kind == Kind::Key && SameNoCase(block.body[i].Name(), key))
            return long(i);
    return -1;
}

const Line* FindKey(const Doc& doc, const std::string& section, const std::string& key)
{
    const Block* s = FindSection(doc, section);
    if (!s)
        return nullptr;
    long i = FindKeyIn(*s, key);
    return i < 0 ? nullptr : &s->body[std::size_t(i)];
}

// ---- parsed-copy cache ----
struct Cached {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {}, ctime {};
    // Changed within the last seconds: it may change again without its times
    // moving, so its bytes are compared before the parsed copy is used.
    bool racy = false;
    std::string raw;  // the bytes parsed, kept only while racy
    std::shared_ptr<const Doc> doc;
};

std::mutex& CacheMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, Cached>& DocCache()
{
    static std::unordered_map<std::string, Cached> c;
    return c;
}

bool SameStat(const Cached& c, const struct stat& st)
{
    return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
           c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           c.ctime.tv_sec == st.st_ctim.tv_sec && c.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// The cache is emptied when it would hold more files, or more bytes of
// text (a parsed copy takes a few times its text), than this.
constexpr std::size_t kMaxCachedFiles = 512;
constexpr std::size_t kMaxCachedBytes = 128u << 20;
std::size_t g_cachedBytes = 0;  // text bytes of the cached files, under CacheMutex

void Remember(const std::string& native, const struct stat& st, std::string raw, std::shared_ptr<const Doc> doc)
{
    const time_t now = time(nullptr);
    Cached c;
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    c.size = st.st_size;
    c.mtime = st.st_mtim;
    c.ctime = st.st_ctim;
    c.racy = now - st.st_mtim.tv_sec <= 2 || now - st.st_ctim.tv_sec <= 2;
    if (c.racy)
        c.raw = std::move(raw);
    c.doc = std::move(doc);
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto& cache = DocCache();
    if (auto old = cache.find(native); old != cache.end()) {
        g_cachedBytes -= std::size_t(old->second.size);
        cache.erase(old);
    }
    if (cache.size() >= kMaxCachedFiles || g_cachedBytes + std::size_t(c.size) > kMaxCachedBytes) {
        cache.clear();
        g_cachedBytes = 0;
    }
    g_cachedBytes += std::size_t(c.size);
    cache[native] = std::move(c);
}

void Forget(const std::string& native)
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    if (auto it = DocCache().find(native); it != DocCache().end()) {
        g_cachedBytes -= std::size_t(it->second.size);
        DocCache().erase(it);
    }
}


struct PendingEdit {
    std::string section, key;
    bool hasKey = false;
    bool hasValue = false;
    std::string value;
};
// The file as a write read it: when its bytes are the same at the write,
// the copy parsed then, with the edits applied, is the file to write;
// otherwise the edits are replayed on the file as it is now.
struct ReadIdentity {
    bool exists = false;
    std::string bytes;
};
struct PendingFile {
    std::string file;  // the Windows-form name, for messages
    std::shared_ptr<Doc> doc;  // what reads on this thread see
    std::vector<PendingEdit> edits;
    ReadIdentity read;  // the file as first read
    bool changed = false;  // an edit changed the copy
};
struct WriteBatchState {
    int depth = 0;
    std::vector<std::string> order;  // natives, in the order first written
    std::unordered_map<std::string, PendingFile> files;
    // The name each file was first written under -> its key in `files`: the
    // file was looked up (and a link followed) then, and this thread's reads
    // and writes of it go to the parsed copy until the batch is written, so
    // it is not looked up again for each key.
    std::unordered_map<std::string, std::string> names;
};
thread_local WriteBatchState t_batch;

// The parsed copy a batch open on this thread holds for `file` (by the name
// it was written under), or null.
PendingFile* BatchFileByName(const std::string& file)
{
    if (t_batch.depth == 0)
        return nullptr;
    auto name = t_batch.names.find(file);
    if (name == t_batch.names.end())
        return nullptr;
    auto it = t_batch.files.find(name->second);
    return it == t_batch.files.end() ? nullptr : &it->second;
}

// The parsed file; an empty document when it is missing or unreadable.
std::shared_ptr<const Doc> Load(const std::string& file)
{
    static const auto empty = std::make_shared<const Doc>();
    if (const PendingFile* pending = BatchFileByName(file))
        return pending->doc;
    std::string native;
    bool missing = false;
    if (!ToNative(file, native, missing))
        return empty;
    struct stat st;
    if (t_batch.depth > 0) {
        // One look at the entry: a link is written through, to what it names.
        const bool there = !missing && lstat(native.c_str(), &st) == 0;
        std::string target = native;
        char real[PATH_MAX];
        if (there && S_ISLNK(st.st_mode) && realpath(native.c_str(), real))
            target = real;
        auto it = t_batch.files.find(target);
        if (it != t_batch.files.end())
            return it->second.doc;
        if (!there || (S_ISLNK(st.st_mode) && stat(native.c_str(), &st) != 0) || !S_ISREG(st.st_mode))
            return empty;
    } else if (missing || stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return empty;
    }
    {
        std::lock_guard<std::mutex> lock(CacheMutex());
        auto it = DocCache().find(native);
        if (it != DocCache().end() && !it->second.racy && SameStat(it->second, st))
            return it->second.doc;
    }
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Log(file + ": cannot be read (" + std::strerror(errno) + ")");
        return empty;
    }
    std::string text;
    struct stat st2;
    bool ok = ReadAllFromFile(fd, text) && fstat(fd, &st2) == 0;
    close(fd);
    if (!ok) {
        Log(file + ": cannot be read (" + std::strerror(errno) + ")");
        return empty;
    }
    {
        // Same bytes as the copy we hold: no need to parse again.
        std::lock_guard<std::mutex> lock(CacheMutex());
        auto it = DocCache().find(native);
        if (it != DocCache().end() && it->second.racy && it->second.raw == text) {
            auto doc = it->second.doc;
            if (st2.st_size == off_t(text.size()) && it->second.size == st2.st_size) {
                const time_t now = time(nullptr);
                it->second.dev = st2.st_dev;
                it->second.ino = st2.st_ino;
                it->second.mtime = st2.st_mtim;
                it->second.ctime = st2.st_ctim;
                it->second.racy = now - st2.st_mtim.tv_sec <= 2 || now - st2.st_ctim.tv_sec <= 2;
                if (!it->second.racy)
                    std::string().swap(it->second.raw);
            }
            return doc;
        }
    }
    auto doc = std::make_shared<Doc>();
    ParseText(text, *doc, file);
    if (st2.st_size == off_t(text.size()))
        Remember(native, st2, std::move(text), doc);
    return doc;
}

uint32_t CopyValue(const std::string& v, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return 0;
    uint32_t n = uint32_t(std::min<std::size_t>(v.size(), size - 1));
    std::memcpy(buffer, v.data(), n);
    buffer[n] = 0;
    return n;
}

uint32_t CopyList(const std::vector<std::string>& items, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return 0;
    if (size == 1) {
        buffer[0] = 0;
        return 0;
    }
    uint32_t pos = 0;
    for (const auto& item : items) {
        // Each item and its NUL, leaving room for the final NUL.
        if (pos + item.size() + 1 > size - 1) {
            // pos may already be size - 1 (the last item ended at the final
            // byte but one): then nothing more fits.
            uint32_t room = pos < size - 2 ? size - 2 - pos : 0;
            std::memcpy(buffer + pos, item.data(), room);
            buffer[size - 2] = 0;
            buffer[size - 1] = 0;
            return size - 2;
        }
        std::memcpy(buffer + pos, item.data(), item.size());
        pos += uint32_t(item.size());
        buffer[pos++] = 0;
    }
    buffer[pos] = 0;
    if (pos == 0 && size > 1)
        buffer[1] = 0;
    return pos;
}

std::vector<std::string> SectionNames(const Doc& doc)
{
    std::vector<std::string> names;
    for (const Block& b : doc.blocks)
        if (!b.removed && b.hasHeader && b.header.kind == Kind::Section)
            names.emplace_back(b.header.Name());
    return names;
}

std::vector<std::pair<std::string, std::string>> SectionLines(const Doc& doc, const std::string& section)
{
    std::vector<std::pair<std::string, std::string>> out;
    if (const Block* s = FindSection(doc, section))
        for (const Line& l : s->body)
            if (l.kind == Kind::Key)
                out.emplace_back(std::string(l.Name()), std::string(l.Value()));
    return out;
}

bool HasLineBreak(const std::string& s)
{
    return s.find_first_of("\r\n", 0) != std::string::npos || s.find('\0') != std::string::npos;
}

std::mutex& WriteMutex()
{
    static std::mutex m;
    return m;
}

}  // namespace

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def, char* buffer,
                                 uint32_t size, const std::string& file)
{
    if (!buffer || size == 0)
        return 0;
    auto doc = Load(file);
    if (!section)
        return CopyList(SectionNames(*doc), buffer, size);
    if (!key) {
        std::vector<std::string> keys;
        for (auto& kv : SectionLines(*doc, Trim(section)))
            keys.push_back(kv.first);
        return CopyList(keys, buffer, size);
    }
    const Line* line = FindKey(*doc, Trim(section), Trim(key));
    if (line)
        return CopyValue(std::string(ProfileUnquote(line->Value())), buffer, size);
    std::string d = def ? def : "";
    while (!d.empty() && d.back() == ' ')
        d.pop_back();
    return CopyValue(d, buffer, size);
}

int GetPrivateProfileInt(const char* section, const char* key, int def, const std::string& file)
{
    if (!section || !key)
        return def;
    auto doc = Load(file);
    const Line* line = FindKey(*doc, Trim(section), Trim(key));
    if (!line)
        return def;
    // Wraps like the 32-bit Windows result.
    return ProfileParseInt(ProfileUnquote(line->Value()));
}

uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size, const std::string& file)
{
    if (!buffer || size == 0)
        return 0;
    std::vector<std::string> lines;
    if (section) {
        auto doc = Load(file);
        if (const Block* s = FindSection(*doc, Trim(section))) {
            for (const Line& l : s->body) {
                if (l.kind != Kind::Key)
                    continue;
                if (l.raw.find('=') == std::string::npos)
                    lines.emplace_back(l.Name());
                else
                    lines.push_back(std::string(l.Name()) + "=" + std::string(l.Value()));
            }
        }
    }
    return CopyList(lines, buffer, size);
}

uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size, const std::string& file)
{
    return GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, size, file);
}

namespace {

// Applies one write to a parsed file; true when it changed the text.
bool ApplyEdit(Doc& doc, const std::string& section, const std::string& key, bool hasKey, const char* value)
{
    auto refs = doc.sections.find(Upper(section));
    if (!hasKey) {
        // Delete every section of that name.
        if (refs == doc.sections.end())
            return false;
        std::vector<uint32_t> all{refs->second.first};
        all.insert(all.end(), refs->second.more.begin(), refs->second.more.end());
        for (uint32_t i : all)
            doc.blocks[i] = Block{false, Line(), {}, true, {}};
        doc.sections.erase(refs);
        return true;
    }
    if (refs == doc.sections.end()) {
        if (!value)
            return false;
        Block block;
        block.hasHeader = true;
        block.header = ParseLine("[" + section + "]");
        block.body.push_back(ParseLine(key + "=" + value));
        AddBlock(doc, std::move(block));
        return true;
    }
    Block& s = doc.blocks[refs->second.first];
    if (!value) {
        bool changed = false;
        for (std::size_t i = s.body.size(); i-- > 0;) {
            if (s.body[i].kind == Kind::Key && SameNoCase(s.body[i].Name(), key)) {
                s.body.erase(s.body.begin() + long(i));
                changed = true;
            }
        }
        if (changed)
            IndexKeys(s);
        return changed;
    }
    long found = FindKeyIn(s, key);
    if (found >= 0) {
        Line& l = s.body[std::size_t(found)];
        std::string raw = std::string(l.Name()) + "=" + value;
        if (raw == l.raw)
            return false;
        l = ParseLine(std::move(raw));
        return true;
    }
    // A new key goes after the section's last line that is not blank.
    std::size_t at = s.body.size();
    while (at > 0 && s.body[at - 1].kind == Kind::Blank)
        --at;
    s.body.insert(s.body.begin() + long(at), ParseLine(key + "=" + value));
    if (!s.keyIndex.empty())
        s.keyIndex.emplace(Upper(key), uint32_t(at));  // only blank lines follow it
    else if (s.body.size() >= kKeyIndexFrom)
        IndexKeys(s);
    return true;
}

// Why the last write on this thread was refused (see LastProfileWriteError).
thread_local std::string t_writeError;

bool WriteRefused(std::string why)
{
    t_writeError = std::move(why);
    return false;
}

// The native path a write goes to (through a link to the file it names).
std::string WriteTarget(std::string native)
{
    char real[PATH_MAX];
    struct stat lst;
    if (lstat(native.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && realpath(native.c_str(), real))
        native = real;
    return native;
}


// Reads the bytes of the file as it is on disk (locked by the caller);
// false when it exists but cannot be written or read.
bool ReadBytesForWrite(const std::string& native, ReadIdentity& seen)
{
    struct stat st;
    seen.bytes.clear();
    seen.exists = stat(native.c_str(), &st) == 0;
    if (!seen.exists) {
        if (errno != ENOENT)
            return WriteRefused(native + ": " + ErrorText(errno));
        return true;
    }
    if (!S_ISREG(st.st_mode))
        return WriteRefused(native + ": not a plain file");
    if ((st.st_mode & S_IWUSR) == 0)
        return WriteRefused(native + ": the file is read-only");
    if (access(native.c_str(), W_OK) != 0)
        return WriteRefused(native + ": " + ErrorText(errno));
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return WriteRefused(native + ": cannot be read: " + ErrorText(errno));
    bool ok = ReadAllFromFile(fd, seen.bytes);
    const int readError = errno;
    close(fd);
    if (!ok)
        return WriteRefused(native + ": cannot be read: " + ErrorText(readError));
    return true;
}

// The same, parsed into doc.
bool ReadForWrite(const std::string& native, Doc& doc, ReadIdentity& seen)
{
    if (!ReadBytesForWrite(native, seen))
        return false;
    if (seen.exists)
        ParseText(seen.bytes, doc, std::string());
    return true;
}

// Under the locks: the document to write - the batch's copy (`pending`,
// its edits applied) when the file is as the batch read it, else the file
// as it is now with the edits replayed on it. `now`: the file as read here;
// `changed`: the document differs from it.
bool PrepareEdits(const std::string& native, const std::vector<PendingEdit>& edits, PendingFile* pending,
                  ReadIdentity& now, std::shared_ptr<Doc>& doc, bool& changed)
{
    changed = false;
    if (!ReadBytesForWrite(native, now))
        return false;
    if (pending && pending->doc && now.exists == pending->read.exists && now.bytes == pending->read.bytes) {
        doc = std::move(pending->doc);
        changed = pending->changed;
        return true;
    }
    if (pending)
        pending->doc.reset();  // not needed: the edits are replayed
    doc = std::make_shared<Doc>();
    if (now.exists)
        ParseText(now.bytes, *doc, std::string());
    for (const PendingEdit& e : edits) {
        if (!now.exists && !changed && (!e.hasKey || !e.hasValue))
            continue;  // nothing to delete
        changed = ApplyEdit(*doc, e.section, e.key, e.hasKey, e.hasValue ? e.value.c_str() : nullptr) || changed;
    }
    return true;
}

// After a write: what was written is kept as the parsed copy.
void Written(const std::string& native, std::string text, std::shared_ptr<Doc> doc)
{
    Forget(native);
    struct stat written;
    if (stat(native.c_str(), &written) == 0 && written.st_size == off_t(text.size()))
        Remember(native, written, std::move(text), std::move(doc));
    InvalidateFolder(ParentOfNative(native));
}

bool WriteFailed(const std::string& file, const std::string& native, const std::string& error)
{
    Log(file + ": could not be written (" + error + ")");
    return WriteRefused(native + ": " + error + " (in " + ParentOfNative(native) + ")");
}

// Writes the edits into the file; the caller holds the locks.
bool WriteEditsLocked(const std::string& file, const std::string& native, const std::vector<PendingEdit>& edits)
{
    ReadIdentity now;
    std::shared_ptr<Doc> doc;
    bool changed = false;
    if (!PrepareEdits(native, edits, nullptr, now, doc, changed))
        return false;
    if (!changed)
        return true;
    std::string error;
    std::string text = Serialize(*doc);
    if (!WriteNativeFileAtomic(native, text, &error))
        return WriteFailed(file, native, error);
    Written(native, std::move(text), std::move(doc));
    return true;
}

// The folder's lock between the programs that write these files.
struct FolderLock {
    int fd = -1;
    explicit FolderLock(const std::string& folder)
    {
        fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock()
    {
        if (fd >= 0) {
            flock(fd, LOCK_UN);
            close(fd);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
};

// Writes the edits into the file under the folder's lock: the file is read
// again first, so what others wrote meanwhile to other keys is kept.
bool WriteEdits(const std::string& file, const std::string& native, const std::vector<PendingEdit>& edits)
{
    std::lock_guard<std::mutex> inProcess(WriteMutex());
    const std::string folder = ParentOfNative(native);
    FolderLock lock(folder);
    if (lock.fd < 0)
        return WriteRefused("the folder " + folder + ": " + ErrorText(errno));
    return WriteEditsLocked(file, native, edits);
}

}  // namespace

std::string LastProfileWriteError() { return t_writeError; }

bool WritePrivateProfileString(const char* sectionIn, const char* keyIn, const char* value,
                               const std::string& file)
{
    t_writeError.clear();
    if (!sectionIn)
        return false;
    const std::string section = Trim(sectionIn);
    const std::string key = keyIn ? Trim(keyIn) : std::string();
    if (section.empty() || HasLineBreak(section) || section.find(']') != std::string::npos) {
        Log(file + ": refused to write the section name \"" + section + "\"");
        return false;
    }
    // An empty key name is written as "=value", as the Windows call does.
    if (keyIn && (HasLineBreak(key) || key.find('=') != std::string::npos ||
                  (!key.empty() && (key[0] == '[' || key[0] == ';')))) {
        Log(file + ": refused to write the key name \"" + key + "\" in [" + section + "]");
        return false;
    }
    if (keyIn && value && HasLineBreak(value)) {
        Log(file + ": refused to write a value with a line break for " + key + " in [" + section + "]");
        return false;
    }

    PendingEdit edit{section, key, keyIn != nullptr, value != nullptr, value ? value : ""};
    PendingFile* pending = BatchFileByName(file);
    if (!pending) {
        std::string native;
        if (!ToNative(file, native))
            return WriteRefused(file + ": no folder on this system (is its drive letter mapped?)");
        // A file this batch holds already was looked at (and a link followed)
        // when first written.
        if (t_batch.depth == 0 || !t_batch.files.count(native))
            native = WriteTarget(native);
        if (t_batch.depth == 0)
            return WriteEdits(file, native, {edit});
        auto it = t_batch.files.find(native);
        if (it == t_batch.files.end()) {
            auto doc = std::make_shared<Doc>();
            ReadIdentity seen;
            {
                std::lock_guard<std::mutex> inProcess(WriteMutex());
                if (!ReadForWrite(native, *doc, seen))
                    return false;
            }
            if (!seen.exists && access(ParentOfNative(native).c_str(), W_OK) != 0)  // missing or closed to us
                return WriteRefused("the folder " + ParentOfNative(native) + ": " + ErrorText(errno));
            it = t_batch.files.emplace(native, PendingFile{file, doc, {}, std::move(seen)}).first;
            t_batch.order.push_back(native);
        }
        t_batch.names[file] = native;
        pending = &it->second;
    }
    if (pending->doc.use_count() > 1)  // a reader still holds the old copy
        pending->doc = std::make_shared<Doc>(*pending->doc);
    pending->changed = ApplyEdit(*pending->doc, edit.section, edit.key, edit.hasKey, value) || pending->changed;
    pending->edits.push_back(std::move(edit));
    return true;
}

ProfileWriteBatch::ProfileWriteBatch() { ++t_batch.depth; }

ProfileWriteBatch::~ProfileWriteBatch()
{
    if (t_batch.depth == 1)
        Flush();
    --t_batch.depth;
}

// The files of a batch flushed to the disk at the same time, at most.
constexpr std::size_t kFlushThreads = 16;

bool ProfileWriteBatch::Flush()
{
    bool ok = true;
    std::vector<std::string> order;
    order.swap(t_batch.order);
    auto files = std::move(t_batch.files);
    t_batch.files.clear();
    t_batch.names.clear();
    if (order.empty())
        return true;

    // Every file is written under its folder's lock, as a single write is;
    // the folders are locked together (in name order), the files written
    // one after the other and then flushed and renamed, so their disk
    // writes overlap.
    std::lock_guard<std::mutex> inProcess(WriteMutex());
    std::map<std::string, std::unique_ptr<FolderLock>> locks;
    for (const std::string& native : order)
        locks.emplace(ParentOfNative(native), nullptr);
    for (auto& [folder, lock] : locks) {
        lock = std::make_unique<FolderLock>(folder);
        if (lock->fd < 0)
            WriteRefused("the folder " + folder + ": " + ErrorText(errno));
    }
    struct Begun {
        const std::string* native;
        const PendingFile* file;
        ReadIdentity read;
        std::shared_ptr<Doc> doc;
        std::string text;
        AtomicFileWrite write;
    };
    std::vector<Begun> begun;
    begun.reserve(order.size());
    for (const std::string& native : order) {
        PendingFile& f = files.at(native);
        if (locks.at(ParentOfNative(native))->fd < 0) {
            ok = WriteRefused("the folder " + ParentOfNative(native) + ": cannot be locked") && ok;
            continue;
        }
        Begun b{&native, &f, {}, {}, {}, {}};
        bool changed = false;
        const bool prepared = PrepareEdits(native, f.edits, &f, b.read, b.doc, changed);
        std::string().swap(f.read.bytes);  // compared already
        if (!prepared) {
            ok = false;
            continue;
        }
        if (!changed)
            continue;
        b.text = Serialize(*b.doc);
        std::string error;
        if (!BeginNativeFileAtomic(native, b.text, b.write, &error)) {
            ok = WriteFailed(f.file, native, error) && ok;
            continue;
        }
        begun.push_back(std::move(b));
    }
    // Changed since it was read (by a program that does not lock): the
    // edits go onto the file as it is now.
    std::vector<char> redo(begun.size(), 0);
    for (std::size_t i = 0; i < begun.size(); ++i) {
        Begun& b = begun[i];
        ReadIdentity again;
        if (!ReadBytesForWrite(*b.native, again) || again.exists != b.read.exists || again.bytes != b.read.bytes) {
            AbandonNativeFileAtomic(b.write);
            redo[i] = 1;
        }
        std::string().swap(b.read.bytes);
    }
    // The flushes wait for the disk: they wait side by side.
    std::vector<std::string> errors(begun.size());
    std::vector<char> finished(begun.size(), 0);
    std::atomic<std::size_t> next{0};
    auto finish = [&] {
        for (std::size_t i; (i = next++) < begun.size();)
            if (!redo[i])
                finished[i] = FinishNativeFileAtomic(begun[i].write, &errors[i]) ? 1 : 0;
    };
    std::vector<std::thread> helpers;
    const std::size_t threads = std::min<std::size_t>(kFlushThreads, begun.size());
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(finish);
    finish();
    for (auto& t : helpers)
        t.join();
    for (std::size_t i = 0; i < begun.size(); ++i) {
        Begun& b = begun[i];
        if (redo[i])
            ok = WriteEditsLocked(b.file->file, *b.native, b.file->edits) && ok;
        else if (!finished[i])
            ok = WriteFailed(b.file->file, *b.native, errors[i]) && ok;
        else
            Written(*b.native, std::move(b.text), std::move(b.doc));
    }
    return ok;
}

bool ProfileHasKey(const std::string& section, const std::string& key, const std::string& file)
{
    auto doc = Load(file);
    return FindKey(*doc, Trim(section), Trim(key)) != nullptr;
}

bool ProfileFindString(const std::string& section, const std::string& key, const std::string& file,
                       std::string& value)
{
    auto doc = Load(file);
    const Line* line = FindKey(*doc, Trim(section), Trim(key));
    if (!line)
        return false;
    value = ProfileUnquote(line->Value());
    return true;
}

std::string ProfileGetString(const std::string& section, const std::string& key, const std::string& def,
                             const std::string& file)
{
    auto doc = Load(file);
    const Line* line = FindKey(*doc, Trim(section), Trim(key));
    return line ? std::string(ProfileUnquote(line->Value())) : def;
}

std::vector<std::string> ProfileSectionNames(const std::string& file)
{
    return SectionNames(*Load(file));
}

std::vector<std::string> ProfileKeyNames(const std::string& section, const std::string& file)
{
    std::vector<std::string> keys;
    for (auto& kv : SectionLines(*Load(file), Trim(section)))
        keys.push_back(kv.first);
    return keys;
}

std::vector<std::pair<std::string, std::string>> ProfileSection(const std::string& section,
                                                                const std::string& file)
{
    return SectionLines(*Load(file), Trim(section));
}

void ProfileFlushCache()
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    DocCache().clear();
    g_cachedBytes = 0;
}

}  // namespace plat
