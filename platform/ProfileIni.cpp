#include "platform/ProfileIni.h"

#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/ProfileWriteQueue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace plat {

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

namespace {

std::mutex& OnlyOursMutex()
{
    static std::mutex m;
    return m;
}

std::vector<std::string>& OnlyOursFiles()
{
    static std::vector<std::string> files;  // native paths
    return files;
}

bool OnlyOursNative(const std::string& native)
{
    std::lock_guard<std::mutex> lock(OnlyOursMutex());
    for (const std::string& f : OnlyOursFiles())
        if (f == native)
            return true;
    return false;
}

}  // namespace

void MarkProfileOnlyOurs(const std::string& file)
{
    std::string native;
    if (!ToNative(file, native))
        return;
    // By its name and by the file a link there leads to (writes go there).
    char real[PATH_MAX];
    for (const std::string& at : {native, realpath(native.c_str(), real) ? std::string(real) : native}) {
        if (OnlyOursNative(at))
            continue;
        std::lock_guard<std::mutex> lock(OnlyOursMutex());
        OnlyOursFiles().push_back(at);
    }
}

// ---- files of records the script keeps: no write makes a section there ----
namespace {

std::string WriteTarget(std::string native);

std::mutex& RecordFilesMutex()
{
    static std::mutex m;
    return m;
}

std::vector<std::string>& RecordFiles()
{
    static std::vector<std::string> files;  // native paths, as writes name them
    return files;
}

bool RecordFileNative(const std::string& native)
{
    std::lock_guard<std::mutex> lock(RecordFilesMutex());
    return std::find(RecordFiles().begin(), RecordFiles().end(), native) != RecordFiles().end();
}

// Scopes of this thread in which a write may make a section (a record the
// user adds).
thread_local int t_addingSections = 0;
// The last write on this thread wrote nothing: its section is gone.
thread_local bool t_sectionGone = false;
// Sections a write on this thread found gone (file, section), said once the
// write has let its locks go.
thread_local std::vector<std::pair<std::string, std::string>> t_goneSections;

std::mutex& SectionGoneHandlerMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(const std::string&, const std::string&)>& SectionGoneHandlerSlot()
{
    static std::function<void(const std::string&, const std::string&)> handler;
    return handler;
}

void NoteSectionGone(const std::string& file, const std::string& section)
{
    const std::pair<std::string, std::string> gone{file, section};
    if (std::find(t_goneSections.begin(), t_goneSections.end(), gone) == t_goneSections.end())
        t_goneSections.push_back(gone);
}

// Tells the handler of each section found gone on this thread (no lock of
// a write is held any more).
void SaySectionsGone()
{
    if (t_goneSections.empty())
        return;
    std::vector<std::pair<std::string, std::string>> gone;
    gone.swap(t_goneSections);
    std::function<void(const std::string&, const std::string&)> handler;
    {
        std::lock_guard<std::mutex> lock(SectionGoneHandlerMutex());
        handler = SectionGoneHandlerSlot();
    }
    for (const auto& [file, section] : gone) {
        if (handler)
            handler(file, section);
        else
            Log(file + ": [" + section + "] is no longer in the file (another program removed or renamed it): "
                       "nothing is written for it");
    }
}

// Of a write to `native`: whether it may only change a section the file
// holds.
bool SectionMustExist(const std::string& native) { return t_addingSections == 0 && RecordFileNative(native); }

}  // namespace

void MarkProfileRecordFile(const std::string& file)
{
    std::string native;
    if (!ToNative(file, native))
        return;
    for (const std::string& name : {native, WriteTarget(native)}) {
        if (RecordFileNative(name))
            continue;
        std::lock_guard<std::mutex> lock(RecordFilesMutex());
        RecordFiles().push_back(name);
    }
}

ProfileSectionAdding::ProfileSectionAdding() { ++t_addingSections; }
ProfileSectionAdding::~ProfileSectionAdding() { --t_addingSections; }

bool ProfileSectionGone() { return t_sectionGone; }

void SetProfileSectionGoneHandler(std::function<void(const std::string& file, const std::string& section)> handler)
{
    std::lock_guard<std::mutex> lock(SectionGoneHandlerMutex());
    SectionGoneHandlerSlot() = std::move(handler);
}

namespace {

// ---- what the program has seen of each shared file ----
// A writer that stops part-way through a line goes on within this time (a
// real one pauses a few seconds at most): a file whose last line has no line
// end is cut only while it may have changed within it.
constexpr auto kWriterPause = std::chrono::seconds(60);
// A file changed within this time may be in the middle of a write.
constexpr auto kLately = std::chrono::seconds(2);
// A kept change is made, or judged, only from a file that another program
// has left as it is for this long: a writer that rewrites a file from its
// start may pause at a line end for a few seconds.
constexpr auto kKeptSettle = std::chrono::seconds(5);

std::function<std::chrono::steady_clock::time_point()>& ObservationClock()
{
    static std::function<std::chrono::steady_clock::time_point()> clock;
    return clock;
}

std::chrono::steady_clock::time_point SteadyNow()
{
    const auto& clock = ObservationClock();
    return clock ? clock() : std::chrono::steady_clock::now();
}

// A file as the program last saw it, and since when it has looked so.
struct Observed {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {}, ctime {};
    std::chrono::steady_clock::time_point since;
    bool sawChange = false;       // the program saw it as something else before (not by its own write)
    bool hadBytesBefore = false;  // and that held bytes
};

std::mutex& ObservedMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, Observed>& ObservedFiles()
{
    static std::unordered_map<std::string, Observed> map;
    return map;
}

bool LooksAsObserved(const Observed& o, const struct stat& st)
{
    return o.dev == st.st_dev && o.ino == st.st_ino && o.size == st.st_size && o.mtime.tv_sec == st.st_mtim.tv_sec &&
           o.mtime.tv_nsec == st.st_mtim.tv_nsec && o.ctime.tv_sec == st.st_ctim.tv_sec &&
           o.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// Notes the file as it is now (`st`); what the program has seen of it.
// `ours`: it is what the program's own write left.
Observed Observe(const std::string& native, const struct stat& st, bool ours = false)
{
    const auto now = SteadyNow();
    std::lock_guard<std::mutex> lock(ObservedMutex());
    auto& files = ObservedFiles();
    auto it = files.find(native);
    if (it != files.end() && LooksAsObserved(it->second, st)) {
        if (ours)
            it->second.sawChange = it->second.hadBytesBefore = false;
        return it->second;
    }
    Observed o;
    o.dev = st.st_dev;
    o.ino = st.st_ino;
    o.size = st.st_size;
    o.mtime = st.st_mtim;
    o.ctime = st.st_ctim;
    o.since = now;
    if (it != files.end() && !ours) {
        o.sawChange = true;
        o.hadBytesBefore = it->second.size > 0;
    }
    if (it == files.end() && files.size() >= 4096)
        files.clear();
    files[native] = o;
    return o;
}

// Whether the file as observed has stood unchanged longer than a writer
// pauses: the program itself has seen it so, on its own monotonic clock,
// for that long. Its dates count for nothing (a share's clock may be
// behind or ahead, the system's may step).
bool Settled(const Observed& o)
{
    return SteadyNow() - o.since > kWriterPause;
}

bool EndsInLineEnd(std::string_view text)
{
    return text.empty() || text.back() == '\n' || text.back() == '\r';
}

}  // namespace

void SetProfileObservationClock(std::function<std::chrono::steady_clock::time_point()> clock)
{
    ObservationClock() = std::move(clock);
}

void ForgetSharedFileObservations()
{
    std::lock_guard<std::mutex> lock(ObservedMutex());
    ObservedFiles().clear();
}

bool SharedFileSettled(const std::string& file)
{
    std::string native;
    struct stat st;
    if (!ToNative(file, native) || stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return OnlyOursNative(native) || Settled(Observe(native, st));
}

std::size_t ProfileReadableLength(std::string_view text, const std::string& file)
{
    if (EndsInLineEnd(text))
        return text.size();
    std::string native;
    if (!ToNative(file, native))
        return ProfileWholeLength(text);
    if (OnlyOursNative(native))
        return text.size();
    // The text read is the file as it stands, and that has stood long enough.
    struct stat st;
    if (stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(text.size()) &&
        Settled(Observe(native, st)))
        return text.size();
    return ProfileWholeLength(text);
}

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
               std::size_t upTo = std::string::npos)
{
    doc.blocks.clear();
    doc.sections.clear();
    doc.added.clear();
    doc.text = std::move(bytes);
    if (!doc.text)
        doc.text = std::make_shared<const std::string>();
    const std::string_view text = std::string_view(*doc.text).substr(0, upTo);
    std::size_t pos = 0;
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
    // Lines of the parsed bytes that follow each other there, each ended by
    // CR LF, are copied as one stretch.
    const std::string* text = doc.text.get();
    std::size_t runAt = 0, runEnd = 0;
    auto endRun = [&] {
        if (runEnd > runAt)
            out.append(*text, runAt, runEnd - runAt);
        runAt = runEnd = 0;
    };
    auto put = [&](const Line& l) {
        const std::size_t end = std::size_t(l.at) + l.len;
        if (!l.added && text && end + 2 <= text->size() && (*text)[end] == '\r' && (*text)[end + 1] == '\n') {
            if (runEnd == runAt || l.at != runEnd) {
                endRun();
                runAt = std::size_t(l.at);
            }
            runEnd = end + 2;
            return;
        }
        endRun();
        out += doc.Raw(l);
        out += "\r\n";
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

// ---- parsed-copy cache ----
struct Cached {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {}, ctime {};
    // Changed within the last seconds: it may change again without its times
    // moving, so its bytes are compared before the parsed copy is used.
    bool racy = false;
    // Its cut last section was not read: read again once it may be whole.
    bool cut = false;
    std::shared_ptr<const std::string> raw;  // the bytes parsed, kept only while racy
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

void Remember(const std::string& native, const struct stat& st, std::shared_ptr<const std::string> raw,
              std::shared_ptr<const Doc> doc, bool cut = false)
{
    const time_t now = time(nullptr);
    Cached c;
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    c.size = st.st_size;
    c.mtime = st.st_mtim;
    c.ctime = st.st_ctim;
    c.racy = now - st.st_mtim.tv_sec <= 2 || now - st.st_ctim.tv_sec <= 2;
    c.cut = cut;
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
    std::string_view section, key;
    bool hasKey = false;
    bool hasValue = false;
    std::string_view value;
    bool mustExist = false;  // it may only change a section the file holds
};
// The writes to one file, one after the other in one text (a load's batch
// holds a hundred thousand): a byte of flags, then the section, the key and
// the value, each ended by a NUL (none of them may hold one).
class EditLog {
public:
    EditLog() = default;
    explicit EditLog(std::string packed) : text(std::move(packed)) {}
    // The writes in their packed form (as kept for later).
    const std::string& Packed() const { return text; }
    void Add(const PendingEdit& e)
    {
        text.push_back(char((e.hasKey ? 1 : 0) | (e.hasValue ? 2 : 0) | (e.mustExist ? 4 : 0)));
        for (std::string_view part : {e.section, e.key, e.value}) {
            text += part;
            text.push_back('\0');
        }
    }
    // f(section, key, hasKey, value or null) for each write in order;
    // ForEachEdit also gives whether it may only change a section the file
    // holds.
    template <class F>
    void ForEach(F f) const
    {
        ForEachEdit([&](const std::string& section, const std::string& key, bool hasKey, const char* value, bool) {
            f(section, key, hasKey, value);
        });
    }
    template <class F>
    void ForEachEdit(F f) const
    {
        std::string section, key, value;
        for (std::size_t pos = 0; pos < text.size();) {
            const char flags = text[pos++];
            for (std::string* part : {&section, &key, &value}) {
                const std::size_t end = text.find('\0', pos);
                part->assign(text, pos, end - pos);
                pos = end + 1;
            }
            f(section, key, (flags & 1) != 0, (flags & 2) != 0 ? value.c_str() : nullptr, (flags & 4) != 0);
        }
    }

private:
    std::string text;
};
// The file as a write read it: when its bytes are the same at the write,
// the copy parsed then, with the edits applied, is the file to write;
// otherwise the edits are replayed on the file as it is now. The bytes are
// those the parsed copy was made from (shared, not copied).
// Why a read may not be written back.
enum class NotWhole : uint8_t {
    No,
    Changing,  // it changed while it was read, or just after: another program was writing it
    Cut,       // its last line has no line end and it changed within the last minute
    Emptied,   // it was just cut to nothing (a writer may be about to write it again)
    Unsettled, // another program changed it a moment ago, and there was no time left to see it stay so
};
struct ReadIdentity {
    bool exists = false;
    std::shared_ptr<const std::string> bytes;
    // The read may be written back: it ends in a line end or has stood
    // unchanged longer than a writer pauses (or is an empty file that is not
    // one just cut to nothing) and two reads agreed.
    bool whole = true;
    NotWhole why = NotWhole::No;
    // What the file was when read: it must still be that at the rename.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {}, ctime {};
};
bool SameRead(const ReadIdentity& a, const ReadIdentity& b)
{
    if (a.exists != b.exists)
        return false;
    if (a.bytes == b.bytes)
        return true;
    const std::size_t sa = a.bytes ? a.bytes->size() : 0, sb = b.bytes ? b.bytes->size() : 0;
    return sa == sb && (sa == 0 || *a.bytes == *b.bytes);
}
struct PendingFile {
    std::string file;  // the Windows-form name, for messages
    std::shared_ptr<Doc> doc;  // what reads on this thread see
    EditLog edits;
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

// The last whole read of each file (parsed), as the program last saw it: a
// change kept while the file is cut is judged against this, not against the
// part of it that a writer has written so far.
std::mutex& LastWholeMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, std::shared_ptr<const Doc>>& LastWholeFiles()
{
    static std::unordered_map<std::string, std::shared_ptr<const Doc>> map;
    return map;
}
constexpr std::size_t kMaxLastWholeBytes = 64u << 20;
std::size_t g_lastWholeBytes = 0;  // under LastWholeMutex

void RememberWhole(const std::string& native, std::shared_ptr<const Doc> doc)
{
    const std::size_t bytes = doc && doc->text ? doc->text->size() + doc->added.size() : 0;
    std::lock_guard<std::mutex> lock(LastWholeMutex());
    auto& map = LastWholeFiles();
    if (auto old = map.find(native); old != map.end()) {
        g_lastWholeBytes -= old->second && old->second->text ? old->second->text->size() + old->second->added.size() : 0;
        map.erase(old);
    }
    if (!doc)
        return;
    if (map.size() >= 1024 || g_lastWholeBytes + bytes > kMaxLastWholeBytes) {
        map.clear();
        g_lastWholeBytes = 0;
    }
    g_lastWholeBytes += bytes;
    map[native] = std::move(doc);
}

std::shared_ptr<const Doc> LastWhole(const std::string& native)
{
    std::lock_guard<std::mutex> lock(LastWholeMutex());
    auto it = LastWholeFiles().find(native);
    return it == LastWholeFiles().end() ? nullptr : it->second;
}

// The parsed file; an empty document when it is missing or unreadable.
std::shared_ptr<const Doc> LoadOnDisk(const std::string& file)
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
        if (!there || (S_ISLNK(st.st_mode) && stat(native.c_str(), &st) != 0))
            return empty;
    } else if (missing || stat(native.c_str(), &st) != 0) {
        return empty;
    }
    // Anything but a plain file is refused by the opener below, with its line.
    {
        std::lock_guard<std::mutex> lock(CacheMutex());
        auto it = DocCache().find(native);
        if (it != DocCache().end() && !it->second.racy && SameStat(it->second, st) && !it->second.cut)
            return it->second.doc;
    }
    {
        // Read cut: the same copy while the file may still be being written.
        std::shared_ptr<const Doc> cutDoc;
        {
            std::lock_guard<std::mutex> lock(CacheMutex());
            auto it = DocCache().find(native);
            if (it != DocCache().end() && !it->second.racy && it->second.cut && SameStat(it->second, st))
                cutDoc = it->second.doc;
        }
        if (cutDoc && !Settled(Observe(native, st)))
            return cutDoc;
    }
    ReadRefusal refusal;
    int fd = OpenNativePlainFileForRead(native, &refusal, kLargestWholeRead, file);
    if (fd < 0) {
        if (refusal == ReadRefusal::CannotOpen)
            Log(file + ": cannot be read (" + std::strerror(errno) + ")");
        return empty;  // missing, or refused with its own line
    }
    std::string text;
    struct stat st2;
    bool ok = ReadAllFromFile(fd, text, kLargestWholeRead) && fstat(fd, &st2) == 0;
    close(fd);
    if (!ok) {
        Log(file + ": cannot be read (" + std::strerror(errno) + ")");
        return empty;
    }
    {
        // Same bytes as the copy we hold: no need to parse again.
        std::lock_guard<std::mutex> lock(CacheMutex());
        auto it = DocCache().find(native);
        if (it != DocCache().end() && it->second.racy && !it->second.cut && it->second.raw && *it->second.raw == text) {
            auto doc = it->second.doc;
            if (st2.st_size == off_t(text.size()) && it->second.size == st2.st_size) {
                const time_t now = time(nullptr);
                it->second.dev = st2.st_dev;
                it->second.ino = st2.st_ino;
                it->second.mtime = st2.st_mtim;
                it->second.ctime = st2.st_ctim;
                it->second.racy = now - st2.st_mtim.tv_sec <= 2 || now - st2.st_ctim.tv_sec <= 2;
                if (!it->second.racy)
                    it->second.raw.reset();
            }
            return doc;
        }
    }
    auto doc = std::make_shared<Doc>();
    const bool whole = st2.st_size == off_t(text.size());
    // The last section of a file that does not end in a line end is cut
    // while a writer may still be at it: it is not read as a section. One
    // that has stood unchanged longer than a writer pauses is whole as it
    // stands.
    // Each file read is noted, so that a change the program sees come counts
    // from then, whatever the file's dates say.
    const bool settled = whole && Settled(Observe(native, st2));
    const std::size_t wholeLength =
        EndsInLineEnd(text) || OnlyOursNative(native) || settled ? text.size() : ProfileWholeLength(text);
    // Named once, as long as it stays the same.
    if (wholeLength < text.size() && SteadyNow() - Observe(native, st2).since > kLately &&
        text.find_first_not_of(" \t\r\n", wholeLength) != std::string::npos)
        Log(file + ": the last section is not read yet: the file does not end in a line end and changed less "
                   "than a minute ago");
    const bool cut = wholeLength < text.size();
    ParseText(std::make_shared<const std::string>(std::move(text)), *doc, file, wholeLength);
    if (whole)
        Remember(native, st2, doc->text, doc, cut);  // the parsed bytes, not a second copy
    if (whole && !cut)
        RememberWhole(native, doc);
    return doc;
}

void ApplyKeptEdits(const std::string& native, Doc& doc);
std::string WriteTarget(std::string native);

// The parsed copy with the edits kept for later laid over it, held while the
// copy and the kept changes stay the same.
struct KeptView {
    std::shared_ptr<const Doc> base;
    unsigned long long version = 0;
    std::shared_ptr<const Doc> doc;
};
std::mutex& KeptViewsMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, KeptView>& KeptViews()
{
    static std::unordered_map<std::string, KeptView> views;
    return views;
}

// The parsed file as reads see it: with the edits kept for later.
std::shared_ptr<const Doc> Load(const std::string& file)
{
    std::shared_ptr<const Doc> doc = LoadOnDisk(file);
    if (!kept::Any() || BatchFileByName(file))
        return doc;
    std::string native;
    if (!ToNative(file, native))
        return doc;
    native = WriteTarget(native);
    if ((t_batch.depth > 0 && t_batch.files.count(native)) || !kept::Has(native))
        return doc;
    const unsigned long long version = kept::Version();
    {
        std::lock_guard<std::mutex> lock(KeptViewsMutex());
        auto it = KeptViews().find(native);
        if (it != KeptViews().end() && it->second.base == doc && it->second.version == version)
            return it->second.doc;
    }
    auto over = std::make_shared<Doc>(*doc);
    ApplyKeptEdits(native, *over);
    std::lock_guard<std::mutex> lock(KeptViewsMutex());
    if (KeptViews().size() >= 64)
        KeptViews().clear();
    KeptViews()[native] = KeptView{doc, version, over};
    return over;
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

// Held by every write of this process (before the folder's lock).
std::timed_mutex& WriteMutex()
{
    static std::timed_mutex m;
    return m;
}

// How long the writer thread tries a file in a round (its settle pauses and
// retries); the window thread waits for no lock, retry or settle pause.
constexpr auto kWriterRoundTries = std::chrono::milliseconds(60);
// How long the writer thread waits for a file's locks for a write it makes
// again (see ProfileWriteNotKept).
constexpr auto kRoundLockBound = std::chrono::milliseconds(200);

using WaitClock = std::chrono::steady_clock;

thread_local bool t_windowThread = false;
// The present write tries each lock once (the in-process write lock and the
// folder's): set for the window thread's writes, which wait for no lock.
thread_local bool t_tryLocksOnce = false;
// Whether the last write on this thread was kept for later, not made.
thread_local bool t_lastKept = false;
// While above zero, a change that cannot be made now is not kept (see
// ProfileWriteNotKept).
thread_local int t_noKeep = 0;
// Asked by a thread without a bound that waits for a folder's lock: true
// when the work it does is stopped (the write is then kept, not waited for).
std::function<bool()>& LockWaitStop()
{
    static std::function<bool()> stop;
    return stop;
}
// Why the last change on this thread was not made now, though it may be
// later: no whole read of the file could be had (in the write's bound). No:
// it was made, or refused for a reason that stays.
thread_local NotWhole t_notNow = NotWhole::No;
// Bounds of the present write on this thread (none: wait as long as needed).
thread_local std::optional<WaitClock::time_point> t_lockUntil, t_retryUntil;

// Sets the bounds of a write for the thread while it lasts (an outer one
// stays): the window thread's on the window thread, none elsewhere.
class WaitBound {
public:
    WaitBound() : WaitBound(WindowBound(), WindowBound())
    {
        // The window thread takes each lock at once or not at all, and reads
        // a file once: what cannot be written now is kept and made by the
        // writer thread.
        if (set && t_windowThread)
            t_tryLocksOnce = true;
    }
    WaitBound(std::optional<WaitClock::duration> locks, std::optional<WaitClock::duration> retries)
    {
        if (t_lockUntil || t_retryUntil)
            return;
        set = true;
        const auto now = WaitClock::now();
        if (locks)
            t_lockUntil = now + *locks;
        if (retries)
            t_retryUntil = now + *retries;
    }
    ~WaitBound()
    {
        if (set)
            t_lockUntil.reset(), t_retryUntil.reset(), t_tryLocksOnce = false;
    }
    WaitBound(const WaitBound&) = delete;
    WaitBound& operator=(const WaitBound&) = delete;

private:
    static std::optional<WaitClock::duration> WindowBound()
    {
        return t_windowThread ? std::optional(WaitClock::duration::zero()) : std::nullopt;
    }
    bool set = false;
};

// Whether waiting `pause` more stays within the write's bound.
bool MayWait(WaitClock::duration pause)
{
    return !t_retryUntil || WaitClock::now() + pause <= *t_retryUntil;
}

// Takes the in-process write lock within the write's bound (a single try on
// the window thread).
bool LockInProcess(std::unique_lock<std::timed_mutex>& lock)
{
    if (t_tryLocksOnce)
        return lock.try_lock();
    if (!t_lockUntil) {
        lock.lock();
        return true;
    }
    // Tried in short steps, not as one timed wait: a timed wait on the
    // steady clock is pthread_mutex_clocklock, which ThreadSanitizer does
    // not follow (it then takes every later unlock for a fault).
    for (;;) {
        if (lock.try_lock())
            return true;
        const auto now = WaitClock::now();
        if (now >= *t_lockUntil)
            return false;
        std::this_thread::sleep_for(std::min<WaitClock::duration>(*t_lockUntil - now, std::chrono::microseconds(500)));
    }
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
        return CopyValue(std::string(ProfileUnquote(doc->Value(*line))), buffer, size);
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
    return ProfileParseInt(ProfileUnquote(doc->Value(*line)));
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
                if (doc->Raw(l).find('=') == std::string_view::npos)
                    lines.emplace_back(doc->Name(l));
                else
                    lines.push_back(std::string(doc->Name(l)) + "=" + std::string(doc->Value(l)));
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


// Whether what is left to read of fd is exactly `expected`.
bool ReadsAs(int fd, const std::string& expected)
{
    char buf[1 << 16];  // not a zero-filled heap block per file
    std::size_t at = 0;
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return at == expected.size();
        if (std::size_t(got) > expected.size() - at || std::memcmp(buf, expected.data() + at, std::size_t(got)) != 0)
            return false;
        at += std::size_t(got);
    }
}

bool SameStats(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool SameIdentity(const ReadIdentity& r, const struct stat& st)
{
    return r.dev == st.st_dev && r.ino == st.st_ino && r.size == st.st_size && r.mtime.tv_sec == st.st_mtim.tv_sec &&
           r.mtime.tv_nsec == st.st_mtim.tv_nsec && r.ctime.tv_sec == st.st_ctim.tv_sec &&
           r.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// Whether an earlier read of the same change found bytes in the file.
bool HadBytes(const ReadIdentity* r) { return r && r->exists && r->size > 0; }

// The file each of our writes left, by native path: one changed since then
// within the last seconds may be in the middle of another program's write.
struct OwnWrite {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {}, ctime {};
};
std::mutex& OwnWritesMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, OwnWrite>& OwnWrites()
{
    static std::unordered_map<std::string, OwnWrite> map;
    return map;
}

void RememberOwnWrite(const std::string& native, const struct stat& st)
{
    Observe(native, st, true);
    std::lock_guard<std::mutex> lock(OwnWritesMutex());
    if (OwnWrites().size() > 4096)
        OwnWrites().clear();
    OwnWrites()[native] = OwnWrite{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
}

bool IsOwnWrite(const std::string& native, const struct stat& st)
{
    std::lock_guard<std::mutex> lock(OwnWritesMutex());
    auto it = OwnWrites().find(native);
    return it != OwnWrites().end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
           it->second.mtime.tv_sec == st.st_mtim.tv_sec && it->second.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           it->second.ctime.tv_sec == st.st_ctim.tv_sec && it->second.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// Whether another program may have changed the file within `lately`: the
// program saw it change (not by its own write) less than that long ago on
// its own clock. Never a file only this program writes; never by its
// dates, which another machine's or a stepped clock makes say anything.
bool ChangedLatelyByOthers(const std::string& native, const struct stat& st,
                           std::chrono::steady_clock::duration lately = kLately)
{
    if (IsOwnWrite(native, st) || OnlyOursNative(native))
        return false;
    const Observed o = Observe(native, st);
    return o.sawChange && SteadyNow() - o.since <= lately;
}

// How long a file another program changed lately must stay the same before
// a read of it counts as whole: a writer that pauses between pieces may
// pause at a line end.
constexpr auto kSettlePause = std::chrono::milliseconds(50);

// How long a file another program changed lately must stay the same before
// a line is appended to it: a writer that writes a line in pieces goes on
// within this (an append needs no whole read, only no line part-way).
constexpr auto kAppendSettle = std::chrono::milliseconds(10);

// Waits the settle pause, unless that would pass the write's bound.
bool SettleWait(WaitClock::duration pause = kSettlePause)
{
    if (!MayWait(pause))
        return false;
    std::this_thread::sleep_for(pause);
    return true;
}

// Reads the bytes of the file as it is on disk (locked by the caller);
// false when it exists but cannot be written or read. `seen.whole` says
// whether the read may be written back: the file stayed the same through
// two reads that agree and it ends in a line end; when another program
// changed it in the last seconds, it must also stay the same for a moment.
// An empty file is whole only when no other program changed it in the last
// seconds and no earlier read of the same change (`hadBytes`) found bytes
// in it: the script may have just cut it to nothing to write it again.
// When the file holds exactly the bytes of `expected`, `seen` shares them.
bool ReadBytesForWrite(const std::string& native, ReadIdentity& seen, const ReadIdentity* expected = nullptr,
                       bool hadBytes = false)
{
    struct stat st;
    seen = ReadIdentity();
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
    int fd = OpenNativePlainFileForRead(native, nullptr, kLargestWholeRead);
    if (fd < 0)
        return WriteRefused(native + ": cannot be read: " + ErrorText(errno));
    struct stat before {}, after {}, named {};
    auto bytes = std::make_shared<std::string>();
    const bool ok = fstat(fd, &before) == 0 && ReadAllFromFile(fd, *bytes);
    const int readError = errno;
    if (!ok) {
        close(fd);
        return WriteRefused(native + ": cannot be read: " + ErrorText(readError));
    }
    // The second read, and the file as it is after both (still under its name).
    const bool agree = lseek(fd, 0, SEEK_SET) == 0 && ReadsAs(fd, *bytes) && fstat(fd, &after) == 0;
    close(fd);
    seen.whole = agree && SameStats(before, after) && after.st_size == off_t(bytes->size()) &&
                 stat(native.c_str(), &named) == 0 && SameStats(named, after);
    if (!seen.whole) {
        seen.why = NotWhole::Changing;
    } else if (bytes->empty()) {
        // Empty is whole, unless the program has just seen it hold bytes.
        const Observed o = Observe(native, after);
        if (!OnlyOursNative(native) &&
            (hadBytes || (o.sawChange && o.hadBytesBefore && !Settled(o) && !IsOwnWrite(native, after))))
            seen.why = NotWhole::Emptied;
    } else if (!EndsInLineEnd(*bytes) && !OnlyOursNative(native) && !Settled(Observe(native, after))) {
        seen.why = NotWhole::Cut;
    }
    if (seen.why == NotWhole::No && !bytes->empty() && ChangedLatelyByOthers(native, after)) {
        struct stat later {};
        if (!SettleWait())
            seen.why = NotWhole::Unsettled;
        else if (stat(native.c_str(), &later) != 0 || !SameStats(later, after))
            seen.why = NotWhole::Changing;
    }
    seen.whole = seen.why == NotWhole::No;
    seen.dev = after.st_dev;
    seen.ino = after.st_ino;
    seen.size = after.st_size;
    seen.mtime = after.st_mtim;
    seen.ctime = after.st_ctim;
    if (expected && expected->exists && expected->bytes && *expected->bytes == *bytes)
        seen.bytes = expected->bytes;
    else
        seen.bytes = std::move(bytes);
    return true;
}

// (Set by tests while the writer thread may run: read and set under a lock.)
std::mutex& BeforeReplaceHookMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& BeforeReplaceHookSlot()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

std::function<void(const std::string&)> BeforeReplaceHook()
{
    std::lock_guard<std::mutex> lock(BeforeReplaceHookMutex());
    return BeforeReplaceHookSlot();
}

// Just before a rename: the file is still the one that was read (the same
// file, size, times and bytes), or still missing.
bool StillAsRead(const std::string& native, const ReadIdentity& read)
{
    if (const auto hook = BeforeReplaceHook())
        hook(native);
    struct stat st;
    if (stat(native.c_str(), &st) != 0)
        return !read.exists && errno == ENOENT;
    if (!read.exists || !SameIdentity(read, st))
        return false;
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    static const std::string none;
    const bool same = ReadsAs(fd, read.bytes ? *read.bytes : none);
    close(fd);
    return same && stat(native.c_str(), &st) == 0 && SameIdentity(read, st);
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

// The edits replayed on the file as read in `now`; `changed`: the document
// differs from it.
// An edit that may only change a section the file holds writes nothing
// when the section is gone (noted for `file`).
void ReplayEdits(const std::string& file, const ReadIdentity& now, const EditLog& edits, std::shared_ptr<Doc>& doc,
                 bool& changed)
{
    changed = false;
    doc = std::make_shared<Doc>();
    if (now.exists)
        ParseText(now.bytes, *doc, std::string());
    edits.ForEachEdit([&](const std::string& section, const std::string& key, bool hasKey, const char* value,
                          bool mustExist) {
        if (!now.exists && !changed && (!hasKey || !value))
            return;  // nothing to delete
        if (mustExist && hasKey && value && !FindSection(*doc, section))
            return NoteSectionGone(file, section);
        changed = ApplyEdit(*doc, section, key, hasKey, value) || changed;
    });
}

// Under the locks: the document to write - the batch's copy (`pending`,
// its edits applied) when the file is as the batch read it, else the file
// as it is now with the edits replayed on it. `now`: the file as read here
// (nothing is prepared when it is not whole); `changed`: the document
// differs from it.
bool PrepareEdits(const std::string& native, const EditLog& edits, PendingFile* pending, ReadIdentity& now,
                  std::shared_ptr<Doc>& doc, bool& changed)
{
    changed = false;
    if (!ReadBytesForWrite(native, now, pending ? &pending->read : nullptr, pending && HadBytes(&pending->read)))
        return false;
    if (!now.whole)
        return true;
    if (pending && pending->doc && pending->read.whole && SameRead(now, pending->read)) {
        doc = std::move(pending->doc);
        changed = pending->changed;
        return true;
    }
    if (pending)
        pending->doc.reset();  // not needed: the edits are replayed
    ReplayEdits(pending ? pending->file : native, now, edits, doc, changed);
    return true;
}

void RebaseKept(const std::string& native, const std::shared_ptr<Doc>& written);

// After a write: what was written is kept as the parsed copy.
void Written(const std::string& native, std::string text, std::shared_ptr<Doc> doc)
{
    Forget(native);
    struct stat written;
    if (stat(native.c_str(), &written) != 0)
        return InvalidateFolder(ParentOfNative(native));
    RememberOwnWrite(native, written);
    RebaseKept(native, doc);
    RememberWhole(native, doc);
    if (doc && written.st_size == off_t(text.size()))
        Remember(native, written, std::make_shared<const std::string>(std::move(text)), std::move(doc));
    InvalidateFolder(ParentOfNative(native));
}

bool WriteFailed(const std::string& file, const std::string& native, const std::string& error)
{
    Log(file + ": could not be written (" + error + ")");
    return WriteRefused(native + ": " + error + " (in " + ParentOfNative(native) + ")");
}

// How often a change of a file that another program is writing is made
// again from a new read, and the pause before each new read.
constexpr int kChangeTries = 5;
constexpr auto kChangeRetryPause = std::chrono::milliseconds(20);

std::string WhyNotChanged(NotWhole why)
{
    switch (why) {
    case NotWhole::Changing:
        return "another program was writing it";
    case NotWhole::Emptied:
        return "it was just emptied and may be being written again";
    case NotWhole::Unsettled:
        return "it changed a moment ago and may still be being written";
    default:
        return "its last line has no line end and it changed less than a minute ago: a program may still be "
               "writing it";
    }
}

// A change not made now because no whole read of the file could be had (in
// the write's bound): the caller keeps it for later.
bool NotNow(const std::string& native, NotWhole why)
{
    t_notNow = why;
    return WriteRefused(native + (why == NotWhole::Changing ? ": another program is writing the file"
                                                            : ": " + WhyNotChanged(why)));
}

// The pause before a new read, unless that would pass the write's bound.
bool RetryPause()
{
    if (!MayWait(kChangeRetryPause))
        return false;
    std::this_thread::sleep_for(kChangeRetryPause);
    return true;
}

// What a change makes of the file as read: the text to write (and its
// parsed copy, when it has one); false when there is nothing to write.
using FileChange = std::function<bool(const ReadIdentity& now, std::string& text, std::shared_ptr<Doc>& doc)>;

// The one way a file that another program may be writing is changed (the
// caller holds the locks): from a read that is whole, and only while the
// file is still the one read - it is compared just before the rename. When
// it is not whole, or changed before the rename, it is read again and the
// change made again; after a few tries (or once the write's bound is
// reached) it is left as it is: false, with t_notNow saying why (another
// program was writing it at one of the tries, or what the last try found).
// `hadBytes`: an earlier read of the same change found bytes in it.
bool ChangeFileLocked(const std::string& file, const std::string& native, bool hadBytes, const FileChange& change)
{
    t_notNow = NotWhole::No;
    NotWhole why = NotWhole::No;
    for (int attempt = 0; attempt < kChangeTries; ++attempt) {
        if (attempt > 0 && !RetryPause())
            break;
        ReadIdentity now;
        if (!ReadBytesForWrite(native, now, nullptr, hadBytes))
            return false;
        hadBytes = hadBytes || HadBytes(&now);
        if (!now.whole) {
            if (why != NotWhole::Changing)
                why = now.why;
            continue;
        }
        std::string text;
        std::shared_ptr<Doc> doc;
        if (!change(now, text, doc))
            return true;
        std::string error;
        AtomicFileWrite write;
        if (!BeginNativeFileAtomic(native, text, write, &error))
            return WriteFailed(file, native, error);
        bool moved = false;
        if (!FinishNativeFileAtomic(write, &error, [&] { return StillAsRead(native, now) || (moved = true, false); })) {
            if (moved) {
                why = NotWhole::Changing;
                continue;
            }
            return WriteFailed(file, native, error);
        }
        Written(native, std::move(text), std::move(doc));
        return true;
    }
    return NotNow(native, why);
}

// Writes the edits into the file; the caller holds the locks.
bool WriteEditsLocked(const std::string& file, const std::string& native, const EditLog& edits,
                      bool hadBytes = false)
{
    return ChangeFileLocked(file, native, hadBytes,
                            [&](const ReadIdentity& now, std::string& text, std::shared_ptr<Doc>& doc) {
                                bool changed = false;
                                ReplayEdits(file, now, edits, doc, changed);
                                if (!changed)
                                    return false;
                                text = Serialize(*doc);
                                return true;
                            });
}

// The folders this program holds locked now (device and inode).
std::mutex& OwnFolderLocksMutex()
{
    static std::mutex m;
    return m;
}
std::vector<std::pair<dev_t, ino_t>>& OwnFolderLocks()
{
    static std::vector<std::pair<dev_t, ino_t>> held;
    return held;
}

// The folders this thread holds locked around its writes
// (WithProfileFolderLock).
thread_local std::vector<std::pair<dev_t, ino_t>> t_heldFolders;
const std::vector<std::pair<dev_t, ino_t>>& HeldFolders() { return t_heldFolders; }

// The folder's lock between the programs that write these files; within
// the write's bound when it has one (`busy`: not had in that time).
struct FolderLock {
    int fd = -1;
    bool locked = false;
    bool busy = false;
    // `held`: the folders this thread holds locked already (several names
    // may lead to one folder: it is locked once, or the second lock would
    // wait for the first for ever).
    // `once`: a single try.
    explicit FolderLock(const std::string& folder, std::vector<std::pair<dev_t, ino_t>>* held = nullptr,
                        bool once = false)
    {
        fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat st;
        bool listed = false;
        if (held && fstat(fd, &st) == 0) {
            const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
            if (std::find(held->begin(), held->end(), id) != held->end())
                return;
            held->push_back(id);
            listed = true;
        }
        // Tried again and again until the bound, never waited on: without
        // a bound, until had or the work is stopped.
        auto pause = std::chrono::milliseconds(2);
        while (flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EINTR || errno == EWOULDBLOCK)) {
            if (errno == EWOULDBLOCK &&
                (once || (t_lockUntil ? WaitClock::now() >= *t_lockUntil : LockWaitStop() && LockWaitStop()()))) {
                busy = true;
                if (listed)
                    held->pop_back();
                return;
            }
            std::this_thread::sleep_for(pause);
            if (!t_lockUntil)
                pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
        locked = true;
        if (fstat(fd, &st) == 0) {
            id = {st.st_dev, st.st_ino};
            std::lock_guard<std::mutex> lock(OwnFolderLocksMutex());
            OwnFolderLocks().push_back(id);
        }
    }
    ~FolderLock()
    {
        if (fd >= 0) {
            if (locked) {
                {
                    std::lock_guard<std::mutex> lock(OwnFolderLocksMutex());
                    auto& own = OwnFolderLocks();
                    if (auto it = std::find(own.begin(), own.end(), id); it != own.end())
                        own.erase(it);
                }
                flock(fd, LOCK_UN);
            }
            close(fd);
        }
    }
    std::pair<dev_t, ino_t> id{};
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
};

// Whether another program holds the folder's lock now (a single try, let
// go at once): not when the folder is free, nor when this program holds it.
bool FolderLockedByOthers(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool others = false;
    struct stat st;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK && fstat(fd, &st) == 0) {
        std::lock_guard<std::mutex> lock(OwnFolderLocksMutex());
        const auto& own = OwnFolderLocks();
        others = std::find(own.begin(), own.end(), std::pair<dev_t, ino_t>{st.st_dev, st.st_ino}) == own.end();
    }
    close(fd);
    return others;
}

// The in-process write lock and the folder's lock of one write. The
// in-process lock is never held while waiting for another program: between
// tries of the folder's lock it is let go, so that this program's other
// writes (the window's first) never wait behind that wait. Within the
// write's bound when it has one; else until had, or until the work is
// stopped. `busy`: not had in that time (`inProcessBusy`: the in-process
// lock was what could not be had); `fd < 0` of the folder lock: the folder
// cannot be opened.
struct WriteLocks {
    std::unique_lock<std::timed_mutex> inProcess{WriteMutex(), std::defer_lock};
    std::unique_ptr<FolderLock> folder;
    bool busy = false;
    bool inProcessBusy = false;
    bool Take(const std::string& folderPath)
    {
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (!LockInProcess(inProcess)) {
                busy = inProcessBusy = true;
                return false;
            }
            std::vector<std::pair<dev_t, ino_t>> held = HeldFolders();  // held around the write: no second lock
            folder = std::make_unique<FolderLock>(folderPath, &held, true);
            if (folder->fd < 0)
                return false;
            if (!folder->busy)
                return true;
            folder.reset();
            inProcess.unlock();
            const auto now = WaitClock::now();
            if (t_tryLocksOnce || (t_lockUntil ? now >= *t_lockUntil : LockWaitStop() && LockWaitStop()())) {
                busy = true;
                return false;
            }
            auto wait = WaitClock::duration(pause);
            if (t_lockUntil)
                wait = std::min(wait, *t_lockUntil - now);
            std::this_thread::sleep_for(wait);
            pause = std::min(pause * 2, std::chrono::milliseconds(t_lockUntil ? 5 : 20));
        }
    }
};

// Appends the text to the file with one write() on a descriptor opened for
// appending, never by a rewrite: lines other writers append come before or
// after it, never into it, and none is lost. The caller holds the locks.
// After a last line without a line end it is appended only once that line
// is whole, or has stood so longer than a writer pauses (it gets the line
// end first); until then it is tried again a few times (within the write's
// bound) and then not made now (false, t_notNow: Cut).
bool AppendLocked(const std::string& file, const std::string& native, const std::string& text)
{
    t_notNow = NotWhole::No;
    NotWhole why = NotWhole::No;
    // The descriptor must still be the file the name leads to when the line
    // goes in: a reader that renames the file aside to read it has taken
    // the file it was opened on. Then it is opened again by its name.
    for (int opened = 0;; ++opened) {
        struct stat st;
        const bool existed = stat(native.c_str(), &st) == 0;
        if (existed && !S_ISREG(st.st_mode))
            return WriteRefused(native + ": not a plain file");
        // Never waits: not for a reader of a pipe, nor for a lease.
        const int fd = open(native.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0)
            return WriteRefused(native + ": " + ErrorText(errno));
        struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } closer{fd};
        if (!existed)
            InvalidateFolder(ParentOfNative(native));
        std::string line = text;
        for (int attempt = 0;; ++attempt) {
            if (attempt > 0 && (attempt >= kChangeTries || !RetryPause()))
                return NotNow(native, why);
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
                return WriteRefused(native + ": not a plain file");
            char last = '\n';
            if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1)
                return WriteRefused(native + ": cannot be read: " + ErrorText(errno));
            if (last != '\n' && last != '\r') {
                if (!Settled(Observe(native, st))) {
                    if (why != NotWhole::Changing)
                        why = NotWhole::Cut;
                    continue;
                }
                line = "\r\n" + line;
                break;
            }
            // Another program changed it a moment ago: it may write its lines
            // in pieces, and this line end be its pause between two; the file
            // must stay so a moment first.
            if (st.st_size == 0 || !ChangedLatelyByOthers(native, st))
                break;
            struct stat later {};
            if (!SettleWait(kAppendSettle)) {
                if (why == NotWhole::No)
                    why = NotWhole::Unsettled;
                continue;
            }
            if (fstat(fd, &later) == 0 && SameStats(later, st))
                break;
            why = NotWhole::Changing;
        }
        struct stat named {};
        if (stat(native.c_str(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
            // Taken aside (or gone) meanwhile: the line goes to the file the
            // name leads to now.
            if (opened + 1 >= kChangeTries) {
                why = NotWhole::Changing;
                return NotNow(native, why);
            }
            continue;
        }
        ssize_t wrote;
        do
            wrote = write(fd, line.data(), line.size());
        while (wrote < 0 && errno == EINTR);
        if (wrote != ssize_t(line.size())) {
            const std::string error =
                wrote < 0 ? ErrorText(errno) : "only " + std::to_string(wrote) + " bytes written";
            Log(file + ": could not be written (" + error + ")");
            return WriteRefused(native + ": " + error);
        }
        Forget(native);
        return true;
    }
}

// --- Changes kept for later (platform/ProfileWriteQueue.h) --------------------

// Why a change is kept, for its line.
const char* const kBehindKept = "changes asked before it are still waiting";
const char* const kInProcessBusy = "another write of this program was under way";
std::string FolderBusy(const std::string& folder)
{
    return "another program holds the lock of the folder " + folder;
}

// A kept edit: the write and what the program read there when it was asked
// (the file as it stood, with what was kept before laid over it). It is
// made later only while it still means that: its section is there (unless
// it was not then: a section the program adds), and its key holds the
// value read then (or is still missing). Packed as an edit of EditLog with
// a fourth part, the value read; the flags say whether the section and the
// key were there. A change kept while this program's own write of the file
// was under way is read against the file as that write leaves it: it has
// no value read until then (kReadAfterOwn).
// kMustExist: it may only change a section the file holds, whether or not
// it was there when the change was kept.
enum : char { kHasKey = 1, kHasValue = 2, kSectionWas = 4, kKeyWas = 8, kReadAfterOwn = 16, kMustExist = 32 };

struct KeptEdit {
    std::string section, key, value, was;
    char flags = 0;
    bool HasKey() const { return flags & kHasKey; }
    const char* Value() const { return (flags & kHasValue) ? value.c_str() : nullptr; }
};

template <class F>
void ForEachKeptEdit(const std::string& packed, F f)
{
    KeptEdit e;
    for (std::size_t pos = 0; pos < packed.size();) {
        e.flags = packed[pos++];
        for (std::string* part : {&e.section, &e.key, &e.value, &e.was}) {
            const std::size_t end = packed.find('\0', pos);
            part->assign(packed, pos, end - pos);
            pos = end + 1;
        }
        f(e);
    }
}

// Packs one kept edit with what `doc` holds where it writes (the value read
// there), unless it is read later (kReadAfterOwn).
void PackKeptEdit(std::string& packed, const Doc& doc, const KeptEdit& e)
{
    char flags = char(e.flags & (kHasKey | kHasValue | kReadAfterOwn | kMustExist));
    std::string was;
    if (!(flags & kReadAfterOwn))
        if (const Block* s = FindSection(doc, e.section)) {
            flags |= kSectionWas;
            if (e.HasKey())
                if (const long i = FindKeyIn(doc, *s, e.key); i >= 0) {
                    flags |= kKeyWas;
                    was = doc.Value(s->body[std::size_t(i)]);
                }
        }
    packed.push_back(flags);
    for (const std::string_view part : {std::string_view(e.section), std::string_view(e.key),
                                        std::string_view(e.value), std::string_view(was)}) {
        packed += part;
        packed.push_back('\0');
    }
}

// Why the kept edit no longer means what it meant on `doc` ("" when it
// still does). `who`: who changed the file since ("another program", or
// this program's own other write when the file is as that left it).
std::string KeptEditStale(const Doc& doc, const KeptEdit& e, const std::string& who = "another program")
{
    const Block* s = FindSection(doc, e.section);
    const std::string where = "[" + e.section + "]";
    if (!s && (e.flags & kMustExist))
        return who + " removed or renamed " + where;
    if (e.flags & kReadAfterOwn)
        return {};  // read against the file as this program's write leaves it, not yet
    if (!s)
        return (e.flags & (kSectionWas | kMustExist)) ? who + " removed or renamed " + where : std::string();
    if (!e.HasKey())
        return {};
    const long i = FindKeyIn(doc, *s, e.key);
    if (i < 0)
        return (e.flags & kKeyWas) ? who + " removed " + e.key + " from " + where : std::string();
    const std::string_view now = doc.Value(s->body[std::size_t(i)]);
    if (!(e.flags & kKeyWas))
        return who + " wrote " + e.key + "=" + std::string(now) + " in " + where;
    if (now != e.was)
        return who + " changed " + e.key + " in " + where + " from " + e.was + " to " + std::string(now);
    return {};
}

// A kept edit that is dropped: its line, and its section for the notice.
struct StaleEdit {
    std::string line, section;
};

// Applies the kept edits of a run that still mean what they meant; `stale`
// gets each that does not, `gone` the section of each that may only change
// a section the file holds, now gone. True when the document changed.
bool ApplyKeptRun(Doc& doc, const std::string& packed, std::vector<StaleEdit>* stale = nullptr,
                  const std::string& who = "another program", std::vector<std::string>* gone = nullptr)
{
    bool changed = false;
    ForEachKeptEdit(packed, [&](const KeptEdit& e) {
        const std::string why = KeptEditStale(doc, e, who);
        if (why.empty())
            changed = ApplyEdit(doc, e.section, e.key, e.HasKey(), e.Value()) || changed;
        else if (gone && (e.flags & kMustExist) && !FindSection(doc, e.section))
            gone->push_back(e.section);
        else if (stale)
            stale->push_back({"[" + e.section + "] " +
                                  (e.HasKey() ? e.key + (e.Value() ? "=" + e.value : std::string(" deleted"))
                                              : std::string("deleted")) +
                                  ": " + why,
                              e.section});
    });
    return changed;
}

// The kept edits of the file laid over its parsed copy (reads see them).
void ApplyKeptEdits(const std::string& native, Doc& doc)
{
    for (const std::string& run : kept::EditRuns(native))
        ApplyKeptRun(doc, run);
}

// After this program's write of the file: the changes kept while it was
// under way are read against the file as it leaves it (`written`, its
// parsed copy; the file as it is now when there is none: the write under
// way then wrote nothing, and the caller holds the locks).
void RebaseKept(const std::string& native, const std::shared_ptr<Doc>& written)
{
    if (!kept::Any() || !kept::Has(native))
        return;
    std::shared_ptr<Doc> base;
    std::vector<std::string> before;  // runs not read again, laid over the base once it is needed
    kept::RewriteEditRuns(native, [&](const std::string& packed) {
        bool later = false;
        ForEachKeptEdit(packed, [&](const KeptEdit& e) { later = later || (e.flags & kReadAfterOwn); });
        if (!later && !base) {
            before.push_back(packed);
            return packed;
        }
        if (!base) {
            base = written ? std::make_shared<Doc>(*written) : std::make_shared<Doc>();
            if (!written) {
                ReadIdentity now;
                if (ReadBytesForWrite(native, now) && now.exists)
                    ParseText(now.bytes, *base, std::string());
            }
            for (const std::string& run : before)
                ApplyKeptRun(*base, run);
        }
        std::string repacked;
        ForEachKeptEdit(packed, [&](KeptEdit e) {
            if (e.flags & kReadAfterOwn) {
                e.flags &= ~kReadAfterOwn;
                PackKeptEdit(repacked, *base, e);
                ApplyEdit(*base, e.section, e.key, e.HasKey(), e.Value());
                return;
            }
            // As it was packed; laid over as a read sees it.
            repacked.push_back(e.flags);
            for (const std::string* part : {&e.section, &e.key, &e.value, &e.was}) {
                repacked += *part;
                repacked.push_back('\0');
            }
            if (KeptEditStale(*base, e).empty())
                ApplyEdit(*base, e.section, e.key, e.HasKey(), e.Value());
        });
        return repacked;
    });
}

// The file as the program reads it when it keeps a change: what reads as
// whole of it now (a cut last section is not read), with what is kept for
// it laid over.
std::shared_ptr<Doc> ReadAsKept(const std::string& native)
{
    auto doc = std::make_shared<Doc>();
    std::string text;
    bool settled = false;
    const int fd = OpenNativePlainFileForRead(native, nullptr, kLargestWholeRead);
    if (fd >= 0) {
        struct stat st {};
        if (!ReadAllFromFile(fd, text, kLargestWholeRead))
            text.clear();
        else if (fstat(fd, &st) == 0 && st.st_size == off_t(text.size()))
            settled = Settled(Observe(native, st));  // noted: what the file was when the change was kept
        close(fd);
    }
    const std::size_t upTo =
        EndsInLineEnd(text) || OnlyOursNative(native) || settled ? text.size() : ProfileWholeLength(text);
    ParseText(std::make_shared<const std::string>(std::move(text)), *doc, std::string(), upTo);
    ApplyKeptEdits(native, *doc);
    return doc;
}

// The edits packed to be kept, each with what the program reads there now
// (`afterOwn`: with what this program's write under way leaves there). A
// section that the file does not hold as read now (a file being rewritten
// from its start, or cut, holds only part of its records) is read as the
// program's last whole read of the file had it.
std::string PackKept(const std::string& native, const EditLog& edits, bool afterOwn)
{
    std::shared_ptr<Doc> doc = ReadAsKept(native);
    std::shared_ptr<Doc> last;
    if (const std::shared_ptr<const Doc> whole = afterOwn ? nullptr : LastWhole(native)) {
        last = std::make_shared<Doc>(*whole);
        ApplyKeptEdits(native, *last);
    }
    std::string packed;
    edits.ForEachEdit([&](const std::string& section, const std::string& key, bool hasKey, const char* value,
                          bool mustExist) {
        KeptEdit e{section, key, value ? value : "", {},
                   char((hasKey ? kHasKey : 0) | (value ? kHasValue : 0) | (mustExist ? kMustExist : 0))};
        if (afterOwn)
            e.flags |= kReadAfterOwn;
        const bool fromLast = last && !FindSection(*doc, section) && FindSection(*last, section);
        PackKeptEdit(packed, fromLast ? *last : *doc, e);
        ApplyEdit(*doc, section, key, hasKey, value);
        if (last)
            ApplyEdit(*last, section, key, hasKey, value);
    });
    return packed;
}

// The key of a write that may not be kept, and what makes it again once it
// can be made (see ProfileWriteNotKept).
thread_local const std::pair<std::string, std::function<void()>>* t_again = nullptr;

// A write that cannot be made now is kept: reads see it, and the caller
// learns that it is kept (ProfileWriteKept), not written. While kept
// changes are refused on this thread (ProfileWriteNotKept), it is not made
// at all: false, and what the caller gave to make it again runs once the
// file can be written.
bool KeepRun(const std::string& file, const std::string& native, KeptChange::Kind kind, std::string bytes,
             const std::string& why)
{
    if (t_noKeep > 0) {
        if (t_again && t_again->second)
            kept::WriteAfterKept(file, native, t_again->first, [again = t_again->second] {
                // On the writer thread: within its bounds, so that it never
                // waits on another program past a stop.
                WaitBound bound(kRoundLockBound, kWriterRoundTries);
                again();
            });
        return WriteRefused(native + ": " + why);
    }
    // Behind kept changes, or with this program's own write in the way, it
    // is no reason to say (SayKept gives the reason it then waits for).
    kept::Keep(file, native, KeptChange{kind, std::move(bytes)}, why, why == kBehindKept || why == kInProcessBusy);
    t_lastKept = true;
    t_writeError.clear();
    return true;
}

bool KeepEdits(const std::string& file, const std::string& native, const EditLog& edits, const std::string& why)
{
    if (t_noKeep > 0)
        return KeepRun(file, native, KeptChange::Kind::Edits, {}, why);
    return KeepRun(file, native, KeptChange::Kind::Edits, PackKept(native, edits, why == kInProcessBusy), why);
}

// Set while the writer's last try at the close runs on this thread: a kept
// change is then made from a whole read without waiting for the file to
// stand a few seconds.
thread_local bool t_lastTry = false;

// The sections whose kept changes were dropped on this thread, told to the
// drop handler once the write's locks are let go.
thread_local std::vector<std::pair<std::string, std::string>> t_droppedSections;

std::mutex& DropHandlerMutex()
{
    static std::mutex m;
    return m;
}
std::function<void(const std::string&, const std::string&)>& DropHandlerSlot()
{
    static std::function<void(const std::string&, const std::string&)> handler;
    return handler;
}

// Declared before a write's locks: tells the drop handler of what was
// dropped after they are let go.
struct TellDrops {
    TellDrops() = default;
    TellDrops(const TellDrops&) = delete;
    TellDrops& operator=(const TellDrops&) = delete;
    ~TellDrops()
    {
        if (t_droppedSections.empty())
            return;
        auto dropped = std::move(t_droppedSections);
        t_droppedSections.clear();
        std::function<void(const std::string&, const std::string&)> handler;
        {
            std::lock_guard<std::mutex> lock(DropHandlerMutex());
            handler = DropHandlerSlot();
        }
        if (handler)
            for (const auto& [file, section] : dropped)
                handler(file, section);
    }
};

void NoteDropped(const std::string& file, const std::string& section)
{
    const std::pair<std::string, std::string> at{file, section};
    if (std::find(t_droppedSections.begin(), t_droppedSections.end(), at) == t_droppedSections.end())
        t_droppedSections.push_back(at);
}

// Makes a run of kept edits on the file as it is now; the caller holds the
// locks. Each edit that no longer means what it meant is dropped, with a
// red line naming the section, the key and what changed. Nothing is made or
// judged from a file that another program changed a few seconds ago: it may
// be rewriting it from its start, and a part of it says nothing of what it
// keeps (not now: t_notNow).
bool WriteKeptEditsLocked(const std::string& file, const std::string& native, const std::string& packed)
{
    std::vector<StaleEdit> stale;
    std::vector<std::string> gone;
    bool early = false;
    const bool ok = ChangeFileLocked(file, native, false,
                                     [&](const ReadIdentity& now, std::string& text, std::shared_ptr<Doc>& doc) {
                                         stale.clear();
                                         gone.clear();
                                         struct stat st {};
                                         st.st_dev = now.dev, st.st_ino = now.ino, st.st_size = now.size;
                                         st.st_mtim = now.mtime, st.st_ctim = now.ctime;
                                         early = now.exists && !t_lastTry &&
                                                 ChangedLatelyByOthers(native, st, kKeptSettle);
                                         if (early)
                                             return false;
                                         const bool ours = now.exists && IsOwnWrite(native, st);
                                         doc = std::make_shared<Doc>();
                                         if (now.exists)
                                             ParseText(now.bytes, *doc, std::string());
                                         if (!ApplyKeptRun(*doc, packed, &stale,
                                                           ours ? "this program's other write" : "another program", &gone))
                                             return false;
                                         text = Serialize(*doc);
                                         return true;
                                     });
    if (ok && early)
        return NotNow(native, NotWhole::Unsettled);
    if (ok) {
        for (const StaleEdit& e : stale) {
            Log(file + ": a kept change is dropped, " + e.line);
            NoteDropped(file, e.section);
        }
        for (const std::string& section : gone)
            NoteSectionGone(file, section);
    }
    return ok;
}

// Why a write that could not have its locks keeps its change: this
// program's own write in the way (when the folder is not also locked by
// another program), or another program's lock.
std::string WhyBusy(bool inProcessBusy, const std::string& folder)
{
    return inProcessBusy && !FolderLockedByOthers(folder) ? std::string(kInProcessBusy) : FolderBusy(folder);
}

// Makes the changes kept for the file, in order; the caller holds the
// locks. A run that cannot be made for a reason of the file system is said
// as dropped; one that cannot be made now is put back with those after it.
KeptResult MakeKeptLocked(const std::string& native)
{
    RebaseKept(native, nullptr);  // what waited for a write of this program that wrote nothing
    std::string file;
    std::vector<KeptChange> runs = kept::Take(native, file);
    bool made = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const KeptChange& run = runs[i];
        const bool ok = run.kind == KeptChange::Kind::Append ? AppendLocked(file, native, run.bytes)
                                                             : WriteKeptEditsLocked(file, native, run.bytes);
        if (ok) {
            made = true;
        } else if (t_notNow != NotWhole::No) {
            kept::PutBack(file, native, std::vector<KeptChange>(std::make_move_iterator(runs.begin() + long(i)),
                                                                std::make_move_iterator(runs.end())));
            kept::SayKept(native, WhyNotChanged(t_notNow));
            return KeptResult::Busy;
        } else {
            kept::SayDropped(file, run, LastProfileWriteError());
            if (run.kind == KeptChange::Kind::Edits)
                ForEachKeptEdit(run.bytes, [&](const KeptEdit& e) { NoteDropped(file, e.section); });
        }
    }
    if (kept::Finish(native) && made)
        kept::SayWritten(file);
    return KeptResult::Made;
}

// The writer thread's try at a file's kept changes: the locks within a
// short bound (the in-process lock let go between tries of the folder's);
// the last try, at the close, within `bound` in all.
KeptResult MakeKept(const std::string& native, std::chrono::milliseconds bound, bool last)
{
    TellDrops tell;
    // A round holds this program's write lock only for a few tries of a
    // file (a settle wait at most); the window's writes never wait on it.
    WaitBound wait(bound, last ? bound : kWriterRoundTries);
    struct LastTry {
        explicit LastTry(bool last) { t_lastTry = last; }
        ~LastTry() { t_lastTry = false; }
    } lastTry(last);
    WriteLocks locks;
    const std::string folder = ParentOfNative(native);
    if (!locks.Take(folder)) {
        if (locks.busy) {
            if (const std::string why = WhyBusy(locks.inProcessBusy, folder); why != kInProcessBusy)
                kept::SayKept(native, why);
            return KeptResult::Busy;
        }
        const std::string why = "the folder " + folder + ": " + ErrorText(errno);
        std::string file;
        for (const KeptChange& run : kept::Take(native, file))
            kept::SayDropped(file, run, why);
        kept::Finish(native);
        return KeptResult::Made;
    }
    return MakeKeptLocked(native);
}

[[maybe_unused]] const bool kMakerInstalled =
    (kept::SetMaker([](const std::string& native, std::chrono::milliseconds bound, bool last) {
         const KeptResult result = MakeKept(native, bound, last);
         SaySectionsGone();
         return result;
     }),
     true);

// Under the locks: the file's kept changes are made first, then the edits;
// they are kept behind them while those cannot be made, and kept when the
// file cannot be had whole now (a red line only for a reason that stays).
bool WriteOrKeepLocked(const std::string& file, const std::string& native, const EditLog& edits,
                       bool hadBytes = false)
{
    if (kept::Has(native) && MakeKeptLocked(native) == KeptResult::Busy)
        return KeepEdits(file, native, edits, kBehindKept);
    if (WriteEditsLocked(file, native, edits, hadBytes))
        return true;
    if (t_notNow != NotWhole::No)
        return KeepEdits(file, native, edits, WhyNotChanged(t_notNow));
    return false;
}

// Writes the edits into the file under the folder's lock: the file is read
// again first, so what others wrote meanwhile to other keys is kept. On the
// window thread nothing is waited for: the edits are kept and made later.
bool WriteEdits(const std::string& file, const std::string& native, const EditLog& edits)
{
    TellDrops tell;
    WaitBound bound;
    WriteLocks locks;
    const std::string folder = ParentOfNative(native);
    if (!locks.Take(folder)) {
        if (locks.busy)
            return KeepEdits(file, native, edits, WhyBusy(locks.inProcessBusy, folder));
        return WriteRefused("the folder " + folder + ": " + ErrorText(errno));
    }
    return WriteOrKeepLocked(file, native, edits);
}

}  // namespace

void SetProfileBeforeReplaceHook(std::function<void(const std::string& native)> hook)
{
    std::lock_guard<std::mutex> lock(BeforeReplaceHookMutex());
    BeforeReplaceHookSlot() = std::move(hook);
}

bool AppendToSharedFile(const std::string& file, const std::string& text)
{
    t_writeError.clear();
    t_lastKept = false;
    std::string native;
    if (!ToNative(file, native))
        return WriteRefused(file + ": no folder on this system (is its drive letter mapped?)");
    native = WriteTarget(native);
    struct stat st;
    if (stat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return WriteRefused(native + ": not a plain file");
    TellDrops tell;
    WaitBound bound;
    const auto keep = [&](const std::string& why) {
        return KeepRun(file, native, KeptChange::Kind::Append, text, why);
    };
    WriteLocks locks;
    const std::string folder = ParentOfNative(native);
    if (!locks.Take(folder)) {
        if (locks.busy)
            return keep(WhyBusy(locks.inProcessBusy, folder));
        return WriteRefused("the folder " + folder + ": " + ErrorText(errno));
    }
    if (kept::Has(native) && MakeKeptLocked(native) == KeptResult::Busy)
        return keep(kBehindKept);
    if (AppendLocked(file, native, text))
        return true;
    if (t_notNow != NotWhole::No)
        return keep(WhyNotChanged(t_notNow));
    return false;
}

std::string LastProfileWriteError() { return t_writeError; }

namespace {
bool WriteProfileString(const char* sectionIn, const char* keyIn, const char* value, const std::string& file);
}  // namespace

bool WritePrivateProfileString(const char* sectionIn, const char* keyIn, const char* value,
                               const std::string& file)
{
    t_sectionGone = false;
    const bool ok = WriteProfileString(sectionIn, keyIn, value, file);
    SaySectionsGone();
    return ok;
}

namespace {

// A write for a section that is gone: nothing written.
bool SectionGoneRefused(const std::string& native, std::string_view section)
{
    t_sectionGone = true;
    t_lastKept = false;
    return WriteRefused(native + ": [" + std::string(section) +
                        "] is no longer in the file (another program removed or renamed it)");
}

bool WriteProfileString(const char* sectionIn, const char* keyIn, const char* value, const std::string& file)
{
    t_writeError.clear();
    t_lastKept = false;
    if (!sectionIn)
        return false;
    const std::string_view section = Trim(sectionIn);
    const std::string_view key = keyIn ? Trim(keyIn) : std::string_view();
    if (section.empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos) {
        Log(file + ": refused to write the section name \"" + std::string(section) + "\"");
        return false;
    }
    // An empty key name is written as "=value", as the Windows call does.
    if (keyIn && (HasLineBreak(key) || key.find('=') != std::string_view::npos ||
                  (!key.empty() && (key[0] == '[' || key[0] == ';')))) {
        Log(file + ": refused to write the key name \"" + std::string(key) + "\" in [" + std::string(section) + "]");
        return false;
    }
    if (keyIn && value && HasLineBreak(value)) {
        Log(file + ": refused to write a value with a line break for " + std::string(key) + " in [" +
            std::string(section) + "]");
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
        edit.mustExist = SectionMustExist(native);
        if (t_batch.depth == 0) {
            EditLog one;
            one.Add(edit);
            const bool ok = WriteEdits(file, native, one);
            const std::pair<std::string, std::string> mine{file, std::string(section)};
            if (edit.mustExist &&
                std::find_if(t_goneSections.begin(), t_goneSections.end(), [&](const auto& gone) {
                    return gone.first == mine.first && EqualNoCase(gone.second, mine.second);
                }) != t_goneSections.end())
                return SectionGoneRefused(native, section);
            return ok;
        }
        auto it = t_batch.files.find(native);
        if (it == t_batch.files.end()) {
            auto doc = std::make_shared<Doc>();
            ReadIdentity seen;
            {
                // Within the window's bound: the read is compared with the
                // file again when the batch is written.
                WaitBound bound;
                std::unique_lock<std::timed_mutex> inProcess(WriteMutex(), std::defer_lock);
                LockInProcess(inProcess);
                if (!ReadForWrite(native, *doc, seen))
                    return false;
            }
            ApplyKeptEdits(native, *doc);
            if (!seen.exists && access(ParentOfNative(native).c_str(), W_OK) != 0)  // missing or closed to us
                return WriteRefused("the folder " + ParentOfNative(native) + ": " + ErrorText(errno));
            it = t_batch.files.emplace(native, PendingFile{file, doc, {}, std::move(seen)}).first;
            t_batch.order.push_back(native);
        }
        t_batch.names[file] = native;
        pending = &it->second;
    }
    if (auto name = t_batch.names.find(file); name != t_batch.names.end()) {
        edit.mustExist = SectionMustExist(name->second);
        if (edit.mustExist && keyIn && value && !FindSection(*pending->doc, section)) {
            NoteSectionGone(file, std::string(section));
            return SectionGoneRefused(name->second, section);
        }
    }
    if (pending->doc.use_count() > 1)  // a reader still holds the old copy
        pending->doc = std::make_shared<Doc>(*pending->doc);
    pending->changed = ApplyEdit(*pending->doc, edit.section, edit.key, edit.hasKey, value) || pending->changed;
    pending->edits.Add(edit);
    return true;
}

bool FlushBatch();

}  // namespace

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
    const bool ok = FlushBatch();
    SaySectionsGone();
    return ok;
}

namespace {

bool FlushBatch()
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
    // the folders are locked together (in name order), all temporary files
    // written and then flushed and renamed, so their disk writes overlap.
    // On the window thread the locks are waited for within a short bound:
    // the edits of a file whose folder stays locked are kept for later.
    TellDrops tell;
    WaitBound bound;
    std::unique_lock<std::timed_mutex> inProcess(WriteMutex(), std::defer_lock);
    if (!LockInProcess(inProcess)) {
        for (const std::string& native : order)
            KeepEdits(files.at(native).file, native, files.at(native).edits, WhyBusy(true, ParentOfNative(native)));
        return true;
    }
    std::map<std::string, std::unique_ptr<FolderLock>> locks;
    for (const std::string& native : order)
        locks.emplace(ParentOfNative(native), nullptr);
    std::vector<std::pair<dev_t, ino_t>> held = HeldFolders();
    for (auto& [folder, lock] : locks) {
        lock = std::make_unique<FolderLock>(folder, &held, t_tryLocksOnce);
        if (lock->fd < 0)
            WriteRefused("the folder " + folder + ": " + ErrorText(errno));
    }
    struct Begun {
        const std::string* native = nullptr;
        const PendingFile* file = nullptr;
        ReadIdentity read;
        std::shared_ptr<Doc> doc;
        std::string text;
        AtomicFileWrite write;
        std::string error;
        bool unchanged = false;  // the batch's copy reads as the file it was read from
        bool begun = false;
        bool hadBytes = false;  // the batch's first read found bytes in the file
        bool retry = false;     // not whole when read here: changed by the careful path below
    };
    auto readAs = [](const ReadIdentity& read, const std::string& text) {
        return read.exists && read.bytes && text == *read.bytes;
    };
    std::vector<Begun> begun;
    begun.reserve(order.size());
    // The slow path, on this thread: the file is read again and the edits
    // are replayed on it when it is no longer as the batch read it.
    auto prepare = [&](Begun& b, PendingFile& f) {
        bool changed = false;
        b.doc.reset();
        b.text.clear();
        const bool prepared = PrepareEdits(*b.native, f.edits, &f, b.read, b.doc, changed);
        f.read.bytes.reset();  // compared already
        if (!prepared) {
            ok = false;
            return false;
        }
        if (!b.read.whole) {
            b.retry = true;
            return false;
        }
        if (!changed)
            return false;
        b.text = Serialize(*b.doc);
        return !readAs(b.read, b.text);  // written back to what it was: the file stays as it is
    };
    for (const std::string& native : order) {
        PendingFile& f = files.at(native);
        const FolderLock& lock = *locks.at(ParentOfNative(native));
        if (lock.busy) {
            KeepEdits(f.file, native, f.edits, FolderBusy(ParentOfNative(native)));
            continue;
        }
        if (lock.fd < 0) {
            ok = WriteRefused("the folder " + ParentOfNative(native) + ": cannot be locked") && ok;
            continue;
        }
        // Behind the changes kept for the file.
        if (kept::Has(native) && MakeKeptLocked(native) == KeptResult::Busy) {
            KeepEdits(f.file, native, f.edits, kBehindKept);
            continue;
        }
        Begun b;
        b.native = &native;
        b.file = &f;
        b.hadBytes = HadBytes(&f.read);
        if (f.doc && f.changed && f.read.whole) {
            // A changed copy goes to its temporary file as it is: the file
            // is compared with what the batch read just before its rename
            // (below), and the edits are replayed on it when it changed.
            b.read = std::move(f.read);
            b.doc = std::move(f.doc);
        } else if (!prepare(b, f) && !b.retry) {
            continue;
        }
        begun.push_back(std::move(b));
    }
    // The copies are turned into text and written to their temporary files
    // side by side; each file's flush waits for the disk, side by side too.
    auto sideBySide = [&](auto&& work) {
        std::atomic<std::size_t> next{0};
        auto run = [&] {
            for (std::size_t i; (i = next++) < begun.size();)
                work(begun[i]);
        };
        std::vector<std::thread> helpers;
        const std::size_t threads = std::min<std::size_t>(kFlushThreads, begun.size());
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(run);
        run();
        for (auto& t : helpers)
            t.join();
    };
    sideBySide([&](Begun& b) {
        if (b.retry)
            return;
        if (b.text.empty()) {
            b.text = Serialize(*b.doc);
            if (readAs(b.read, b.text)) {
                b.unchanged = true;  // to be looked at again below
                return;
            }
        }
        b.begun = BeginNativeFileAtomic(*b.native, b.text, b.write, &b.error);
    });
    for (Begun& b : begun) {
        if (b.unchanged) {
            b.unchanged = false;
            PendingFile& f = files.at(*b.native);
            f.doc = std::move(b.doc);
            f.read = std::move(b.read);
            if (!prepare(b, f)) {
                b.unchanged = !b.retry;  // not written
                continue;
            }
            b.begun = BeginNativeFileAtomic(*b.native, b.text, b.write, &b.error);
        }
        if (!b.begun && !b.retry)
            ok = WriteFailed(b.file->file, *b.native, b.error) && ok;
    }
    // Each file must still be the one read just before its rename; one
    // changed since (by a program that does not lock) gets the edits on the
    // file as it is then, by the careful path.
    std::vector<char> finished(begun.size(), 0), redo(begun.size(), 0);
    sideBySide([&](Begun& b) {
        const std::size_t i = std::size_t(&b - begun.data());
        if (b.begun)
            finished[i] = FinishNativeFileAtomic(b.write, &b.error, [&] {
                              return StillAsRead(*b.native, b.read) || (redo[i] = 1, false);
                          })
                              ? 1
                              : 0;
    });
    for (std::size_t i = 0; i < begun.size(); ++i) {
        Begun& b = begun[i];
        if (redo[i] || b.retry)
            ok = WriteOrKeepLocked(b.file->file, *b.native, b.file->edits, b.hadBytes) && ok;
        else if (!b.begun)
            continue;  // not written, or reported above
        else if (!finished[i])
            ok = WriteFailed(b.file->file, *b.native, b.error) && ok;
        else
            Written(*b.native, std::move(b.text), std::move(b.doc));
    }
    return ok;
}

}  // namespace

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
    value = ProfileUnquote(doc->Value(*line));
    return true;
}

std::string ProfileGetString(const std::string& section, const std::string& key, const std::string& def,
                             const std::string& file)
{
    auto doc = Load(file);
    const Line* line = FindKey(*doc, Trim(section), Trim(key));
    return line ? std::string(ProfileUnquote(doc->Value(*line))) : def;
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

bool WithProfileFolderLock(const std::string& file, const std::function<void()>& work)
{
    std::string native;
    if (!ToNative(file, native))
        return false;
    const std::string folder = ParentOfNative(WriteTarget(native));
    std::vector<std::pair<dev_t, ino_t>> held = t_heldFolders;
    std::unique_ptr<FolderLock> lock;
    {
        WaitBound bound;
        lock = std::make_unique<FolderLock>(folder, &held, t_tryLocksOnce);
    }
    if (lock->fd < 0 || lock->busy)
        return false;
    struct Held {
        std::vector<std::pair<dev_t, ino_t>> before = t_heldFolders;
        ~Held() { t_heldFolders = std::move(before); }
    } restore;
    t_heldFolders = std::move(held);
    work();
    return true;
}

void MarkProfileWindowThread()
{
    t_windowThread = true;
}

bool OnProfileWindowThread() { return t_windowThread; }

void StopProfileWriter() { kept::StopWriter(); }

bool ProfileWriteKept() { return t_lastKept; }

ProfileWriteNotKept::ProfileWriteNotKept() : outer(t_again) { ++t_noKeep; }
ProfileWriteNotKept::ProfileWriteNotKept(std::string key, std::function<void()> again)
    : outer(t_again), again(std::move(key), std::move(again))
{
    ++t_noKeep;
    t_again = &this->again;
}
ProfileWriteNotKept::~ProfileWriteNotKept()
{
    --t_noKeep;
    t_again = outer;
}

void SetProfileDropHandler(std::function<void(const std::string& file, const std::string& section)> handler)
{
    std::lock_guard<std::mutex> lock(DropHandlerMutex());
    DropHandlerSlot() = std::move(handler);
}

void SetProfileLockWaitStop(std::function<bool()> stopped) { LockWaitStop() = std::move(stopped); }

bool ProfileHasKeptChanges(const std::string& file)
{
    if (!kept::Any())
        return false;
    std::string native;
    return ToNative(file, native) && kept::Has(WriteTarget(native));
}

bool ProfileTextWithKept(const std::string& file, std::string& text)
{
    if (!ProfileHasKeptChanges(file))
        return false;
    std::string native;
    ToNative(file, native);
    Doc doc;
    ParseText(std::make_shared<const std::string>(text), doc, std::string());
    ApplyKeptEdits(WriteTarget(native), doc);
    text = Serialize(doc);
    return true;
}

void HoldProfileWriter(bool hold) { kept::Hold(hold); }

std::size_t ProfileKeptChanges(const std::string& file)
{
    std::string native;
    if (!file.empty() && !ToNative(file, native))
        return 0;
    return kept::Count(file.empty() ? std::string() : WriteTarget(native));
}

void ProfileFlushCache()
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    DocCache().clear();
    g_cachedBytes = 0;
}

}  // namespace plat
