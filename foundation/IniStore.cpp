/*
 * Parses INI text into ordered sections and entries and answers look-ups from them, or from the
 * platform's profile reads when no parsed copy is in use. File text goes through the private
 * MergeText, which also keeps an index from upper-case section name to position. Parsed files are
 * shared across the process by native path and file stamp, under one mutex. The settings store
 * merges such shared documents in LoadCache; before that call, and after ClearCache, its look-ups
 * go to one shard file chosen from the section name. Writes go to the shard and leave the merged
 * copy as it was.
 */
#include "foundation/IniStore.h"

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"

#include "platform/Encoding.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Parses base 10 and stops at the first character that is no digit: "12x" gives 12, text without a
// leading number gives 0. A number too large for the type is clamped to its limit by strtoll.
int64_t Atoi64(const char* s)
{
    return std::strtoll(s, nullptr, 10);
}

int Atoi(const char* s)
{
    return plat::ProfileParseInt(s);  // capped, like every integer read
}

// The buffer holds one byte more than the size passed on, and the result is built from the
// returned count, not from the first NUL.
std::string ProfileRead(const char* section, const char* key, const char* def, uint32_t size, const std::string& file)
{
    std::vector<char> buf(size + 1, 0);
    uint32_t n = plat::GetPrivateProfileString(section, key, def, buf.data(), size, file);
    return std::string(buf.data(), n);
}

}  // namespace

// --- IniDoc ------------------------------------------------------------------------


bool IniDoc::Load(const std::string& windowsPath)
{
    std::string text;
    // Emptied before the read, so a failed load leaves an empty document and not the sections of
    // an earlier one.
    sections.clear();
    index.clear();
    loaded = false;
    keptLaid = false;
    if (!plat::ReadWholeFile(windowsPath, text)) {
        // A file not on disk yet reads as the changes kept for it.
        text.clear();
        if (!plat::ProfileHasKeptChanges(windowsPath) || !plat::ProfileTextWithKept(windowsPath, text))
            return false;
        // Tells Shared not to store this document: a file stamp describes the file on disk, not
        // the changes laid over it.
        keptLaid = true;
        LoadText(text);
        return true;
    }
    // Measured on the text as read. The comparison for `cut` has to come before the resize, which
    // makes both lengths equal, and the kept changes are laid only over what remains.
    const std::size_t whole = plat::ProfileReadableLength(text, windowsPath);
    cut = whole < text.size();
    text.resize(whole);  // a cut last section is not read
    // Read as every read of the file is: with the changes kept for later.
    keptLaid = plat::ProfileTextWithKept(windowsPath, text);
    LoadText(text);
    if (brokenLines > 0)
        AddLogLine(MakeRedText("Broken line (a \"[\" without \"]\") in " + windowsPath + ": keys below it ignored"));
    return true;
}

// Replaces the content: positions in the index start again at 0 and the broken line count covers
// this text alone. Within the text the first of a repeated key is kept.
void IniDoc::LoadText(std::string_view text)
{
    sections.clear();
    index.clear();
    brokenLines = 0;
    MergeText(text, false);
}

namespace {
using FileStamp = plat::FileStamp;
// The stamp was taken before the file was read and found the same afterwards, so it belongs to
// exactly this content. The document is const because several holders may be reading it at once.
struct CachedDoc {
    FileStamp stamp;
    std::shared_ptr<const IniDoc> doc;
};
// Guards the map only. Files are parsed without it, so a slow read does not hold up look-ups of
// other files.
std::mutex sharedMutex;
std::unordered_map<std::string, CachedDoc>& SharedDocs()
{
    static std::unordered_map<std::string, CachedDoc> map;
    return map;
}
}  // namespace

std::shared_ptr<const IniDoc> IniDoc::Shared(const std::string& windowsPath)
{
    std::string native = plat::NativePath(windowsPath);
    FileStamp stamp;
    // Without a stamp there is nothing to compare a later read with, so this document is built for
    // the one caller and not stored.
    if (native.empty() || !plat::GetFileStamp(windowsPath, stamp)) {
        auto doc = std::make_shared<IniDoc>();
        if (!native.empty() && plat::ProfileHasKeptChanges(windowsPath))
            doc->Load(windowsPath);  // not on disk yet: what is kept for it
        return doc;
    }
    {
        std::lock_guard<std::mutex> g(sharedMutex);
        auto it = SharedDocs().find(native);
        // An equal stamp is not enough while changes are kept for the file: they are not on disk,
        // so the stored copy would lack them.
        if (it != SharedDocs().end() && it->second.stamp == stamp && !plat::ProfileHasKeptChanges(windowsPath))
            return it->second.doc;
    }
    // Parsed outside the lock. Two threads may parse the same file at once; each gets a complete
    // document, and the one stored last stays in the map.
    auto doc = std::make_shared<IniDoc>();
    doc->Load(windowsPath);
    FileStamp after;
    std::lock_guard<std::mutex> g(sharedMutex);
    // A file read cut is read again: it is whole once it has stood long enough.
    if (!doc->cut && !doc->keptLaid && plat::GetFileStamp(windowsPath, after) && after == stamp) {
        // Bounds the memory by dropping the whole map: an insert that finds 8193 entries empties
        // it first. Documents already handed out live on through their shared pointers.
        if (SharedDocs().size() > 8192)
            SharedDocs().clear();
        SharedDocs()[native] = CachedDoc{stamp, doc};
    }
    return doc;
}

void IniDoc::ForgetShared()
{
    std::lock_guard<std::mutex> g(sharedMutex);
    SharedDocs().clear();
}

void IniDoc::ForgetSharedChanged()
{
    // These copies hold a reference to each document until the end of the method. No new document
    // can therefore get the address of an old one, which is what makes the pointer comparison
    // below reliable.
    std::vector<std::pair<std::string, CachedDoc>> held;
    {
        std::lock_guard<std::mutex> g(sharedMutex);
        held.assign(SharedDocs().begin(), SharedDocs().end());
    }
    // Each file looked at outside the lock; a copy read again meanwhile stays.
    std::vector<std::pair<std::string, const IniDoc*>> changed;
    for (const auto& [native, cached] : held) {
        FileStamp now;
        // A file whose stamp cannot be read, for example a deleted one, counts as changed.
        if (!plat::GetNativeFileStamp(native, now) || !(now == cached.stamp))
            changed.emplace_back(native, cached.doc.get());
    }
    std::lock_guard<std::mutex> g(sharedMutex);
    for (const auto& [native, doc] : changed)
        if (const auto it = SharedDocs().find(native); it != SharedDocs().end() && it->second.doc.get() == doc)
            SharedDocs().erase(it);
}

// On a failed read the document stays untouched. The text is cut to its readable length as in
// Load, but here later values replace earlier ones.
bool IniDoc::MergeFile(const std::string& windowsPath)
{
    std::string text;
    if (!plat::ReadWholeFile(windowsPath, text))
        return false;
    MergeText(std::string_view(text).substr(0, plat::ProfileReadableLength(text, windowsPath)), true);
    return true;
}

// Overrides in place: an existing key keeps its spelling and position and takes only the new
// value, new keys go to the end. A=1, B=2 merged with b=3, C=4 gives A=1, B=3, C=4.
void IniDoc::MergeDoc(const IniDoc& other)
{
    loaded = true;
    for (const Section& s : other.sections) {
        std::string upper = UpperAnsi(s.name);
        auto it = index.find(upper);
        if (it == index.end()) {
            // The size before push_back is the position the new section is about to get, so the
            // index entry has to be made first.
            index.emplace(std::move(upper), sections.size());
            sections.push_back(s);
            continue;
        }
        Section& mine = sections[it->second];
        for (const Entry& e : s.entries) {
            bool seen = false;
            // The length test comes first because it is cheap and rules out most keys before the
            // comparison without case. The scan is linear, so merging two large sections costs the
            // product of their entry counts.
            for (Entry& m : mine.entries)
                if (m.key.size() == e.key.size() && EqualsNoCase(m.key, e.key)) {
                    m.value = e.value;
                    seen = true;
                    break;
                }
            if (!seen)
                mine.entries.push_back(e);
        }
    }
}

void IniDoc::MergeText(std::string_view text)
{
    MergeText(text, true);
}

// Two rules meet here: inside one text the first value of a key counts, between texts the later
// text wins. The text is therefore parsed alone and then merged. With k=1 present, a text holding
// k=2 and then k=3 gives k=2: the parse drops 3, and MergeDoc replaces 1.
void IniDoc::MergeText(std::string_view text, bool overrideExisting)
{
    if (overrideExisting && !sections.empty()) {
        IniDoc other;
        other.MergeText(text, false);
        brokenLines += other.brokenLines;
        MergeDoc(other);
        return;
    }
    // The profile rules: a "[" line without "]" is broken - it and the keys
    // below it belong to no section until the next valid header; of a
    // repeated section or key the first is the one read.
    loaded = true;
    // Sections from this position on were opened by this text. The callers get here with no
    // sections yet, so it is 0, and a second header of the same name closes the section: in "[A]
    // x=1, [B] y=2, [a] z=3", one item per line, z is dropped.
    std::size_t firstOfText = sections.size();
    // Points into the vector, whose storage may move when a section is added. It is set anew right
    // after each push_back, so it does not go stale. Null means the keys that follow are ignored.
    Section* current = nullptr;
    // A UTF-8 byte-order mark (an editor's) is no part of the first line.
    std::size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    std::size_t nextLf = text.find('\n', pos);  // kept until the lines pass it
    while (pos < text.size()) {
        // CR LF, LF and a CR alone each end a line, as the profile reads
        // them: a file saved with CRs alone is not one line whose first
        // header swallows every section after it. (Each found with memchr:
        // the LF ahead, then a CR before it.)
        if (nextLf != std::string_view::npos && nextLf < pos)
            nextLf = text.find('\n', pos);
        const std::size_t lineEnd = nextLf == std::string_view::npos ? text.size() : nextLf;
        const std::size_t cr = text.substr(pos, lineEnd - pos).find('\r');
        const std::size_t end = cr == std::string_view::npos ? lineEnd : pos + cr;
        std::string_view line = TrimBlanksView(text.substr(pos, end - pos));
        // For "a\r\nb" the line ends at 1, the two characters there are CR LF, and the next line
        // starts at 3. At the end of the text the substr is empty and pos becomes size + 1, which
        // ends the loop.
        pos = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                ++brokenLines;
                current = nullptr;
                continue;
            }
            // The name ends at the first "]", and whatever follows on the line is ignored: "[ A ]
            // x" opens section "A".
            std::string name(TrimBlanksView(line.substr(1, close - 1)));
            std::string upper = UpperAnsi(name);
            auto it = index.find(upper);
            if (it == index.end()) {
                index.emplace(std::move(upper), sections.size());
                sections.push_back(Section{std::move(name), {}});
                current = &sections.back();
            } else {
                current = it->second >= firstOfText ? nullptr : &sections[it->second];
            }
            continue;
        }
        // Reached by keys before the first header, below a broken header or below a repeated one.
        if (!current)
            continue;
        // Only the first "=" splits: "a=b=c" is key "a" with value "b=c". A line without "="
        // becomes a key with an empty value.
        std::size_t eq = line.find('=');
        std::string_view key = TrimBlanksView(eq == std::string_view::npos ? line : line.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view() : TrimBlanksView(line.substr(eq + 1));
        bool seen = false;
        // With keepRepeatedKeys on nothing counts as seen, so each repeat is appended. Look-ups
        // scan from the front and still find the first.
        for (Entry& e : current->entries)
            if (!keepRepeatedKeys && e.key.size() == key.size() && EqualsNoCase(e.key, std::string(key))) {
                seen = true;
                break;
            }
        if (!seen)
            current->entries.push_back(Entry{std::string(key), std::string(value)});
    }
}

// The name is trimmed and upper-cased in the same way as the index keys. The pointer returned is
// good only until the document is loaded or merged into again.
const IniDoc::Section* IniDoc::FindSection(const std::string& name) const
{
    auto it = index.find(UpperAnsi(TrimBlanks(name)));
    return it == index.end() ? nullptr : &sections[it->second];
}

const IniDoc::Entry* IniDoc::FindEntry(const std::string& section, const std::string& key) const
{
    const Section* s = FindSection(section);
    if (!s)
        return nullptr;
    std::string k = TrimBlanks(key);
    for (const Entry& e : s->entries)
        if (e.key.size() == k.size() && EqualsNoCase(e.key, k))
            return &e;
    return nullptr;
}

// Unlike FindEntry, this does not trim the key, so the caller has to pass it without blanks around
// it.
const IniDoc::Entry* IniDoc::FindIn(const Section* section, std::string_view key)
{
    if (!section)
        return nullptr;
    for (const Entry& e : section->entries) {
        if (EqualsNoCase(e.key, key))
            return &e;
    }
    return nullptr;
}

std::string IniDoc::GetString(const Section* section, std::string_view key, const std::string& def,
                              std::size_t size)
{
    const Entry* e = FindIn(section, key);
    // The default goes through the same rules as a stored value: it too is trimmed, unquoted and
    // cut.
    return ProfileValue(e ? e->value : def, size);
}

int IniDoc::GetInt(const Section* section, std::string_view key, int def)
{
    const Entry* e = FindIn(section, key);
    // `def` stands for a missing key only; a key that is there gives whatever its text parses to.
    return e ? ProfileInt(e->value, def, true) : def;
}

int64_t IniDoc::GetInt64(const Section* section, std::string_view key, int64_t def)
{
    const Entry* e = FindIn(section, key);
    return e ? ProfileInt64(e->value, def, true) : def;
}

bool IniDoc::HasKey(const std::string& section, const std::string& key) const
{
    return FindEntry(section, key) != nullptr;
}

std::string IniDoc::GetString(const std::string& section, const std::string& key, const std::string& def,
                              std::size_t size) const
{
    const Entry* e = FindEntry(section, key);
    return ProfileValue(e ? e->value : def, size);
}

int IniDoc::GetInt(const std::string& section, const std::string& key, int def) const
{
    const Entry* e = FindEntry(section, key);
    return ProfileInt(e ? e->value : std::string(), def, e != nullptr);
}

int64_t IniDoc::GetInt64(const std::string& section, const std::string& key, int64_t def) const
{
    const Entry* e = FindEntry(section, key);
    return ProfileInt64(e ? e->value : std::string(), def, e != nullptr);
}

// Trimming comes first, because a blank before the opening quote would hide the pair; blanks
// inside the quotes survive. A value of " ab " in quotes with size 4 is unquoted to 4 characters
// and cut to 3, a blank and "ab".
std::string IniDoc::ProfileValue(const std::string& raw, std::size_t size)
{
    std::string v(plat::ProfileUnquote(TrimBlanksView(raw)));
    // Size 0 means no limit and has to be tested first, since 0 - 1 would wrap to the largest
    // size. Size 1 gives an empty string.
    if (size > 0 && v.size() > size - 1)
        v.resize(size - 1);
    return v;
}

int64_t IniDoc::ProfileInt64(const std::string& raw, int64_t def, bool present)
{
    return present ? plat::ProfileParseInt64(raw) : def;
}

int IniDoc::ProfileInt(const std::string& raw, int def, bool present)
{
    return present ? plat::ProfileParseInt(raw) : def;
}

// --- MyMapFileNew -----------------------------------------------------------------

MyMapFileNew::MyMapFileNew(const std::string& p) : document(std::make_unique<IniDoc>()), path(p) {}

MyMapFileNew::~MyMapFileNew() = default;

// `loaded` is set even when the file could not be read. From then on look-ups use the document,
// and a missing file gives defaults and not a new profile read each time.
bool MyMapFileNew::Load()
{
    document->MergeFile(path);
    loaded = true;
    loadTime = int64_t(std::time(nullptr));
    return true;
}

// The null test comes before the arguments are turned into strings, which a null pointer does not
// allow. The pointer returned leads into the document, so a later Load may invalidate it.
const std::string* MyMapFileNew::Find(const char* section, const char* key) const
{
    if (!section || !key)
        return nullptr;
    const IniDoc::Entry* e = IniDoc::FindIn(document->FindSection(section), key);
    return e ? &e->value : nullptr;
}

std::string MyMapFileNew::GetString(const char* section, const char* key, const std::string& def) const
{
    if (!loaded)
        return ProfileRead(section, key, def.c_str(), 2047, path);
    const std::string* v = Find(section, key);
    return v ? *v : def;
}

int MyMapFileNew::GetInt(const std::string& section, const std::string& key, int def) const
{
    if (!loaded)
        return plat::GetPrivateProfileInt(section.c_str(), key.c_str(), def, path);
    const std::string* v = Find(section.c_str(), key.c_str());
    return v ? Atoi(v->c_str()) : def;
}

int64_t MyMapFileNew::GetInt64(const std::string& section, const std::string& key, int64_t def) const
{
    if (!loaded) {
        // The empty default makes a missing key recognisable. 64 characters are plenty for a
        // number: the longest 64-bit decimal has 20, sign included.
        std::string v = ProfileRead(section.c_str(), key.c_str(), "", 64, path);
        return v.empty() ? def : Atoi64(v.c_str());
    }
    const std::string* v = Find(section.c_str(), key.c_str());
    return v ? Atoi64(v->c_str()) : def;
}

std::vector<std::string> MyMapFileNew::GetSectionNames() const
{
    std::vector<std::string> out;
    for (const auto& s : document->Sections())
        out.push_back(s.name);
    return out;
}

uint32_t GetProfileString(const MyMapFileNew& document, const char* section, const char* key, const char* def,
                          char* buffer, uint32_t length)
{
    if (!buffer || length == 0)
        return 0;
    // Zeroing the whole buffer and copying at most length - 1 characters leaves a NUL at the end.
    // With length 4, "abcdef" is stored as "abc" and 3 is returned.
    std::memset(buffer, 0, length);
    std::string v = document.GetString(section, key, def ? def : "");
    uint32_t n = uint32_t(std::min<std::size_t>(v.size(), length - 1));
    std::memcpy(buffer, v.data(), n);
    return n;
}

// --- MyMapFileNew2 ----------------------------------------------------------------

namespace {
bool CanStandInFileName(char c)
{
    // The cast matters where char is signed: 0xC4 would be -60 there and fail the test against 32,
    // though it is no control character.
    return c != '\0' && std::strchr("\\/:*?\"<>|", c) == nullptr && static_cast<unsigned char>(c) >= 32;
}
}  // namespace

MyMapFileNew2::MyMapFileNew2(const std::string& base) : basePath(base) {}

MyMapFileNew2::~MyMapFileNew2() = default;

// The document and the flag are changed together under the lock, so the cache is not on without a
// document. `lastMerged` may stay, because LoadCache checks its parts before using it again.
void MyMapFileNew2::SetBasePath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    basePath = path;
    merged.reset();
    cacheOn = false;
}

std::string MyMapFileNew2::GetBasePath() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return basePath;
}

void MyMapFileNew2::SetSingleFile(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    singleFile = on;
}

bool MyMapFileNew2::IsSingleFile() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return singleFile;
}

std::string MyMapFileNew2::ShardPathOf(const std::string& basePath, bool singleFile, const std::string& section)
{
    // A shorter path has no four-character ending to insert before, and size() - 4 would wrap. The
    // last four characters are taken as the extension without a look at them: "S.ini" with section
    // "Bob" gives "S_B.ini".
    if (basePath.size() < 4)
        return {};
    std::string insert = "_";
    // In single-file mode the section name is not looked at, so its first character cannot cause a
    // refusal.
    if (singleFile)
        insert += '_';
    else if (!section.empty()) {
        // A name must never lead outside the store's folder.
        if (!CanStandInFileName(section[0]))
            return {};
        insert += section[0];
    }
    std::string p = basePath;
    p.insert(p.size() - 4, insert);
    return p;
}

std::string MyMapFileNew2::GetShardPath(const std::string& section) const
{
    std::string base;
    bool single = false;
    {
        // Path and mode are copied under one lock, so they belong together even while another
        // thread is setting them.
        std::lock_guard<std::mutex> lock(mutex);
        base = basePath;
        single = singleFile;
    }
    return ShardPathOf(base, single, section);
}

bool MyMapFileNew2::LoadCache()
{
    std::string base;
    bool single = false;
    Reuse last;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Dropped before the reading starts, so look-ups during the load go to the shard files,
        // and go on doing so if no file is found.
        merged.reset();
        cacheOn = false;
        base = basePath;
        single = singleFile;
        last = lastMerged[single ? 1 : 0];
    }
    auto slash = base.rfind('\\');
    std::string folder = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    // The files of the folder (not its sub-folders) ending in ".ini"
    // ("__.ini" in single-file mode), in descending order of their names.
    std::vector<std::string> files;
    std::vector<plat::DirEntry> entries;
    plat::ListDirectory(folder.empty() ? std::string(".") : folder, entries);
    const std::string tail = single ? "__.INI" : ".INI";
    for (const auto& e : entries) {
        if (e.isDirectory || e.name.size() < tail.size())
            continue;
        // Compared in upper case, so the case of the extension does not matter. In the normal mode
        // this also takes files ending in "__.ini".
        if (plat::UpperCp1252(e.name.substr(e.name.size() - tail.size())) == tail)
            files.push_back(folder + e.name);
    }
    if (files.empty())
        return true;
    // The comparison is by character value: "_" is 0x5F and "A" is 0x41, so "S__.ini" comes before
    // "S_A.ini" and the latter is merged over it.
    std::sort(files.begin(), files.end(), std::greater<std::string>());
    std::vector<std::shared_ptr<const IniDoc>> parts;
    parts.reserve(files.size());
    for (const std::string& f : files)
        parts.push_back(IniDoc::Shared(f));
    // Compares pointers, not content. Shared gives the same document for an unchanged file, so
    // equal lists mean the same files in the same order. `last.parts` keeps the old documents
    // alive, so an address cannot have been reused. A document that Shared did not store is new
    // each time and forces a merge.
    if (!last.merged || parts != last.parts) {
        // Later files win: a key already present takes the later value.
        auto doc = std::make_shared<IniDoc>();
        for (const auto& part : parts)
            doc->MergeDoc(*part);
        last.merged = std::move(doc);
        last.parts = std::move(parts);
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (basePath != base || singleFile != single)
        return true;  // set anew while the files were read: that setting stands
    // Has to come before the move in the next step, which empties last.merged; the other way
    // round, the kept record would have no document to reuse.
    lastMerged[single ? 1 : 0] = last;
    merged = std::move(last.merged);
    cacheOn = true;
    cacheTime = int64_t(std::time(nullptr));
    return true;
}

// `lastMerged` is left alone, so the next LoadCache can take the merged document up again if no
// file changed.
void MyMapFileNew2::ClearCache()
{
    std::lock_guard<std::mutex> lock(mutex);
    merged.reset();
    cacheOn = false;
}

bool MyMapFileNew2::IsCacheOn() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return cacheOn;
}

int64_t MyMapFileNew2::GetCacheTime() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return cacheTime;
}

// Exactly 300 seconds is not stale yet: with a cache time of 1000, 1300 gives false and 1301 true.
// A cache that is off is not stale.
bool MyMapFileNew2::IsCacheStaleAt(int64_t now) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return cacheOn && now - cacheTime > 300;
}

// Flag and document are read under the same lock. The copied pointer keeps the document alive for
// the caller after another thread clears the cache.
std::shared_ptr<const IniDoc> MyMapFileNew2::Merged(bool& cached) const
{
    std::lock_guard<std::mutex> lock(mutex);
    cached = cacheOn;
    return cacheOn ? merged : nullptr;
}

std::shared_ptr<const IniDoc::Section> MyMapFileNew2::CachedSection(const std::string& section, bool& cached) const
{
    const std::shared_ptr<const IniDoc> doc = Merged(cached);
    const IniDoc::Section* found = doc ? doc->FindSection(section) : nullptr;
    // This shared pointer points at the section but owns the whole document, so the section stays
    // valid as long as the caller holds it.
    return found ? std::shared_ptr<const IniDoc::Section>(doc, found) : nullptr;
}

int MyMapFileNew2::GetInt(const std::string& section, const std::string& key, int def) const
{
    bool cached = false;
    // The flag decides, not the result: with the cache on, a key missing from the merged document
    // gives the default and the shard file is not asked.
    if (const auto doc = Merged(cached); cached)
        return doc ? doc->GetInt(section, key, def) : def;
    return GetShardInt(section, key, def);
}

int64_t MyMapFileNew2::GetInt64(const std::string& section, const std::string& key, int64_t def) const
{
    bool cached = false;
    if (const auto doc = Merged(cached); cached)
        return doc ? doc->GetInt64(section, key, def) : def;
    std::string v = GetShardString(section, key, {}, 64);
    return v.empty() ? def : IniDoc::ProfileInt64(v, def, true);
}

std::string MyMapFileNew2::GetString(const std::string& section, const std::string& key, const std::string& def,
                                     std::size_t size) const
{
    bool cached = false;
    if (const auto doc = Merged(cached); cached)
        return doc ? doc->GetString(section, key, def, size) : IniDoc::ProfileValue(def, size);
    return GetShardString(section, key, def, size);
}

int MyMapFileNew2::GetShardInt(const std::string& section, const std::string& key, int def) const
{
    std::string shard = GetShardPath(section);
    return shard.empty() ? def : plat::GetPrivateProfileInt(section.c_str(), key.c_str(), def, shard);
}

std::string MyMapFileNew2::GetShardString(const std::string& section, const std::string& key, const std::string& def,
                                          std::size_t size) const
{
    std::string shard = GetShardPath(section);
    std::string value;
    if (shard.empty() || !plat::ProfileFindString(section, key, shard, value))
        return IniDoc::ProfileValue(def, size);
    return IniDoc::ProfileValue(value, size);
}

// `out` gets its name and loses its old entries before anything can fail, so after a false return
// it is an empty section, on which look-ups give their defaults.
bool MyMapFileNew2::GetShardSection(const std::string& section, IniDoc::Section& out) const
{
    out.name = section;
    out.entries.clear();
    std::string shard = GetShardPath(section);
    if (shard.empty())
        return false;
    auto lines = plat::ProfileSection(section, shard);
    out.entries.reserve(lines.size());
    for (auto& [key, raw] : lines)
        out.entries.push_back(IniDoc::Entry{std::move(key), std::string(plat::ProfileUnquote(raw))});
    return !out.entries.empty();
}

// Works on the section that GetShardSection filled. That is a copy, so later writes to the shard
// do not show in it.
int MyMapFileNew2::GetShardIntIn(const IniDoc::Section& section, std::string_view key, int def)
{
    const IniDoc::Entry* e = IniDoc::FindIn(&section, key);
    return e ? plat::ProfileParseInt(e->value) : def;
}

int64_t MyMapFileNew2::GetShardInt64In(const IniDoc::Section& section, std::string_view key, int64_t def)
{
    std::string v = GetShardStringIn(section, key, {}, 64);
    return v.empty() ? def : IniDoc::ProfileInt64(v, def, true);
}

std::string MyMapFileNew2::GetShardStringIn(const IniDoc::Section& section, std::string_view key,
                                            const std::string& def, std::size_t size)
{
    const IniDoc::Entry* e = IniDoc::FindIn(&section, key);
    return IniDoc::ProfileValue(e ? e->value : def, size);
}

// The integer writes and DeleteKey come through here too, so a refused name is refused and logged
// for them in the same way.
bool MyMapFileNew2::WriteString(const std::string& section, const std::string& key, const std::string* value)
{
    std::string shard = GetShardPath(section);
    if (shard.empty()) {
        // A record whose name cannot lead to a file of the store: refused,
        // and said as every refused write is (no store yet: nothing to say).
        if (const std::string base = GetBasePath(); !base.empty())
            PostLogLine(MakeRedText(base + ": not stored (the settings store has no file for a record whose name "
                                          "begins with \"" + section.substr(0, 1) + "\"): [" + section + "] " + key +
                                   (value ? "=" + *value : std::string(" deleted"))));
        return false;
    }
    return WriteIniString(section.c_str(), key.c_str(), value ? value->c_str() : nullptr, shard);
}

bool MyMapFileNew2::WriteInt(const std::string& section, const std::string& key, int value)
{
    return WriteString(section, key, std::to_string(value));
}

bool MyMapFileNew2::WriteInt64(const std::string& section, const std::string& key, int64_t value)
{
    return WriteString(section, key, std::to_string(value));
}

// Without a shard path it returns false before any file is touched, and unlike WriteString it adds
// no log line of its own.
bool MyMapFileNew2::DeleteSection(const std::string& section)
{
    std::string shard = GetShardPath(section);
    return !shard.empty() && DeleteIniSection(section, shard);
}

// --- The global store --------------------------------------------------------------

std::atomic<unsigned char> g_bSettingsStoreReady{0};

namespace {
// Built on the first call, so code running during static initialisation already finds a store, one
// with an empty base path.
std::unique_ptr<MyMapFileNew2>& StoreSlot()
{
    static std::unique_ptr<MyMapFileNew2> s = std::make_unique<MyMapFileNew2>(std::string());
    return s;
}
}  // namespace

MyMapFileNew2* GetSettingsStore()
{
    return StoreSlot().get();
}

// Destroys the store held before, so a pointer from an earlier GetSettingsStore call must no
// longer be used afterwards.
void SetSettingsStore(std::unique_ptr<MyMapFileNew2> store)
{
    StoreSlot() = std::move(store);
}

void ClearSettingsCache()
{
    // Null after SetSettingsStore was given no store.
    if (MyMapFileNew2* s = GetSettingsStore())
        s->ClearCache();
}

bool IsSettingsCacheStale()
{
    MyMapFileNew2* s = GetSettingsStore();
    return s && s->IsCacheStaleAt(int64_t(std::time(nullptr)));
}

uint32_t GetSettingsString(const char* section, const char* key, const char* def, char* buffer, uint32_t length)
{
    if (!buffer || length == 0)
        return 0;
    std::memset(buffer, 0, length);
    MyMapFileNew2* s = GetSettingsStore();
    std::string v = def ? def : "";
    if (s && section && key)
        v = s->GetString(section, key, v, length);
    // The store has already cut its value to length - 1. The limit matters when the default is
    // used directly, for a null section or key or without a store; that default is copied as it
    // is, quotes included.
    uint32_t n = uint32_t(std::min<std::size_t>(v.size(), length - 1));
    std::memcpy(buffer, v.data(), n);
    return n;
}
