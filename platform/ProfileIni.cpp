#include "platform/ProfileIni.h"

#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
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
    uint64_t n = 0;  // wraps, never overflows
    while (i < v.size() && v[i] >= '0' && v[i] <= '9')
        n = n * 10 + uint64_t(v[i++] - '0');
    return int64_t(neg ? 0 - n : n);
}

namespace {

enum class Kind { Blank, Comment, Section, Key, Broken };

struct Line {
    std::string raw;    // the line as in the file, without its line end
    Kind kind = Kind::Blank;
    std::string name;   // section name or key, trimmed
    std::string value;  // key lines: the value, trimmed (quotes kept)
};

struct Doc {
    bool bom = false;
    std::vector<Line> lines;
};

std::string Trim(const std::string& s) { return ProfileTrim(s); }

Line ParseLine(std::string raw)
{
    Line line;
    line.raw = std::move(raw);
    std::string t = Trim(line.raw);
    if (t.empty()) {
        line.kind = Kind::Blank;
    } else if (t[0] == ';') {
        line.kind = Kind::Comment;
    } else if (t[0] == '[') {
        auto close = t.find(']');
        if (close == std::string::npos) {
            line.kind = Kind::Broken;
        } else {
            line.kind = Kind::Section;
            line.name = Trim(t.substr(1, close - 1));
        }
    } else {
        line.kind = Kind::Key;
        auto eq = t.find('=');
        if (eq == std::string::npos) {
            line.name = t;
        } else {
            line.name = Trim(t.substr(0, eq));
            line.value = Trim(t.substr(eq + 1));
        }
    }
    return line;
}

void ParseText(const std::string& text, Doc& doc, const std::string& fileForLog)
{
    doc.lines.clear();
    std::size_t pos = 0;
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        doc.bom = true;
        pos = 3;
    }
    int lineNo = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::size_t stop = end;
        if (stop > pos && text[stop - 1] == '\r')
            --stop;
        ++lineNo;
        Line line = ParseLine(text.substr(pos, stop - pos));
        if (line.kind == Kind::Broken && !fileForLog.empty())
            Log(fileForLog + ": line " + std::to_string(lineNo) +
                " is a broken section header and is ignored: " + line.raw);
        doc.lines.push_back(std::move(line));
        pos = next;
    }
}

std::string Serialize(const Doc& doc)
{
    std::string out;
    if (doc.bom)
        out = "\xEF\xBB\xBF";
    for (const auto& l : doc.lines) {
        out += l.raw;
        out += "\r\n";
    }
    return out;
}

// Index of the first valid header of `section`, or -1.
long FindSection(const Doc& doc, const std::string& section)
{
    for (std::size_t i = 0; i < doc.lines.size(); ++i)
        if (doc.lines[i].kind == Kind::Section && EqualNoCase(doc.lines[i].name, section))
            return long(i);
    return -1;
}

// One past the last line of the section starting at header `s`.
std::size_t SectionEnd(const Doc& doc, std::size_t s)
{
    std::size_t i = s + 1;
    while (i < doc.lines.size() && doc.lines[i].kind != Kind::Section && doc.lines[i].kind != Kind::Broken)
        ++i;
    return i;
}

const Line* FindKey(const Doc& doc, const std::string& section, const std::string& key)
{
    long s = FindSection(doc, section);
    if (s < 0)
        return nullptr;
    std::size_t end = SectionEnd(doc, std::size_t(s));
    for (std::size_t i = std::size_t(s) + 1; i < end; ++i)
        if (doc.lines[i].kind == Kind::Key && EqualNoCase(doc.lines[i].name, key))
            return &doc.lines[i];
    return nullptr;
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
    std::string raw;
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

constexpr std::size_t kMaxCachedFiles = 512;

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
    c.raw = std::move(raw);
    c.doc = std::move(doc);
    std::lock_guard<std::mutex> lock(CacheMutex());
    if (DocCache().size() >= kMaxCachedFiles)
        DocCache().clear();
    DocCache()[native] = std::move(c);
}

// This thread's copy of a file it wrote in an open batch; null when none.
std::shared_ptr<const Doc> PendingDoc(const std::string& native);

// The parsed file; an empty document when it is missing or unreadable.
std::shared_ptr<const Doc> Load(const std::string& file)
{
    static const auto empty = std::make_shared<const Doc>();
    std::string native;
    if (!ToNative(file, native))
        return empty;
    if (auto pending = PendingDoc(native))
        return pending;
    struct stat st;
    if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return empty;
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
        if (it != DocCache().end() && it->second.raw == text) {
            auto doc = it->second.doc;
            if (st2.st_size == off_t(text.size())) {
                const time_t now = time(nullptr);
                it->second.dev = st2.st_dev;
                it->second.ino = st2.st_ino;
                it->second.size = st2.st_size;
                it->second.mtime = st2.st_mtim;
                it->second.ctime = st2.st_ctim;
                it->second.racy = now - st2.st_mtim.tv_sec <= 2 || now - st2.st_ctim.tv_sec <= 2;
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
    for (const auto& l : doc.lines)
        if (l.kind == Kind::Section)
            names.push_back(l.name);
    return names;
}

std::vector<std::pair<std::string, std::string>> SectionLines(const Doc& doc, const std::string& section)
{
    std::vector<std::pair<std::string, std::string>> out;
    long s = FindSection(doc, section);
    if (s < 0)
        return out;
    std::size_t end = SectionEnd(doc, std::size_t(s));
    for (std::size_t i = std::size_t(s) + 1; i < end; ++i)
        if (doc.lines[i].kind == Kind::Key)
            out.emplace_back(doc.lines[i].name, doc.lines[i].value);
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
        return CopyValue(std::string(ProfileUnquote(line->value)), buffer, size);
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
    return int(uint32_t(uint64_t(ProfileParseInt64(ProfileUnquote(line->value)))));
}

uint32_t GetPrivateProfileSection(const char* section, char* buffer, uint32_t size, const std::string& file)
{
    if (!buffer || size == 0)
        return 0;
    std::vector<std::string> lines;
    if (section) {
        auto doc = Load(file);
        long s = FindSection(*doc, Trim(section));
        if (s >= 0) {
            std::size_t end = SectionEnd(*doc, std::size_t(s));
            for (std::size_t i = std::size_t(s) + 1; i < end; ++i) {
                const Line& l = doc->lines[i];
                if (l.kind != Kind::Key)
                    continue;
                if (l.raw.find('=') == std::string::npos)
                    lines.push_back(l.name);
                else
                    lines.push_back(l.name + "=" + l.value);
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
    const char* keyIn = hasKey ? key.c_str() : nullptr;
    bool changed = false;
    long s = FindSection(doc, section);
    if (!keyIn) {
        // Delete every section of that name.
        while (s >= 0) {
            std::size_t end = SectionEnd(doc, std::size_t(s));
            doc.lines.erase(doc.lines.begin() + s, doc.lines.begin() + long(end));
            changed = true;
            s = FindSection(doc, section);
        }
    } else if (!value) {
        if (s >= 0) {
            std::size_t end = SectionEnd(doc, std::size_t(s));
            for (std::size_t i = end; i-- > std::size_t(s) + 1;) {
                if (doc.lines[i].kind == Kind::Key && EqualNoCase(doc.lines[i].name, key)) {
                    doc.lines.erase(doc.lines.begin() + long(i));
                    changed = true;
                }
            }
        }
    } else {
        if (s < 0) {
            doc.lines.push_back(ParseLine("[" + section + "]"));
            doc.lines.push_back(ParseLine(key + "=" + value));
            changed = true;
        } else {
            std::size_t end = SectionEnd(doc, std::size_t(s));
            bool done = false;
            for (std::size_t i = std::size_t(s) + 1; i < end && !done; ++i) {
                Line& l = doc.lines[i];
                if (l.kind == Kind::Key && EqualNoCase(l.name, key)) {
                    std::string raw = l.name + "=" + value;
                    if (raw != l.raw) {
                        l = ParseLine(raw);
                        changed = true;
                    }
                    done = true;
                }
            }
            if (!done) {
                std::size_t at = end;
                while (at > std::size_t(s) + 1 && doc.lines[at - 1].kind == Kind::Blank)
                    --at;
                doc.lines.insert(doc.lines.begin() + long(at), ParseLine(key + "=" + value));
                changed = true;
            }
        }
    }
    return changed;
}

struct PendingEdit {
    std::string section, key;
    bool hasKey = false;
    bool hasValue = false;
    std::string value;
};
struct PendingFile {
    std::string file;  // the Windows-form name, for messages
    std::shared_ptr<Doc> doc;  // what reads on this thread see
    std::vector<PendingEdit> edits;
};
struct WriteBatchState {
    int depth = 0;
    std::vector<std::string> order;  // natives, in the order first written
    std::unordered_map<std::string, PendingFile> files;
};
thread_local WriteBatchState t_batch;

// The native path a write goes to (through a link to the file it names).
std::string WriteTarget(std::string native)
{
    char real[PATH_MAX];
    struct stat lst;
    if (lstat(native.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && realpath(native.c_str(), real))
        native = real;
    return native;
}

std::shared_ptr<const Doc> PendingDoc(const std::string& native)
{
    if (t_batch.depth == 0)
        return nullptr;
    auto it = t_batch.files.find(WriteTarget(native));
    return it == t_batch.files.end() ? nullptr : it->second.doc;
}

// Reads the file as it is on disk (locked by the caller); false when it
// exists but cannot be written or read.
bool ReadForWrite(const std::string& native, Doc& doc, bool& exists)
{
    struct stat st;
    exists = stat(native.c_str(), &st) == 0;
    if (!exists)
        return true;
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0 || access(native.c_str(), W_OK) != 0)
        return false;
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string text;
    bool ok = ReadAllFromFile(fd, text);
    close(fd);
    if (!ok)
        return false;
    ParseText(text, doc, std::string());
    return true;
}

// Writes the edits into the file under the folder's lock: the file is read
// again first, so what others wrote meanwhile to other keys is kept.
bool WriteEdits(const std::string& file, const std::string& native, const std::vector<PendingEdit>& edits)
{
    std::lock_guard<std::mutex> inProcess(WriteMutex());
    const std::string folder = ParentOfNative(native);
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;  // the folder does not exist
    while (flock(dirFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct Unlock {
        int fd;
        ~Unlock() { flock(fd, LOCK_UN); close(fd); }
    } unlock{dirFd};

    Doc doc;
    bool exists = false;
    if (!ReadForWrite(native, doc, exists))
        return false;
    bool changed = false;
    for (const PendingEdit& e : edits) {
        if (!exists && !changed && (!e.hasKey || !e.hasValue))
            continue;  // nothing to delete
        changed = ApplyEdit(doc, e.section, e.key, e.hasKey, e.hasValue ? e.value.c_str() : nullptr) || changed;
    }
    if (!changed)
        return true;

    std::string error;
    std::string text = Serialize(doc);
    if (!WriteNativeFileAtomic(native, text, &error)) {
        Log(file + ": could not be written (" + error + ")");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(CacheMutex());
        DocCache().erase(native);
    }
    struct stat written;
    if (stat(native.c_str(), &written) == 0 && written.st_size == off_t(text.size())) {
        // Parse what we wrote, so broken lines are not reported again.
        auto parsed = std::make_shared<Doc>();
        ParseText(text, *parsed, std::string());
        Remember(native, written, std::move(text), parsed);
    }
    InvalidateFolder(folder);
    return true;
}

}  // namespace

bool WritePrivateProfileString(const char* sectionIn, const char* keyIn, const char* value,
                               const std::string& file)
{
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

    std::string native;
    if (!ToNative(file, native))
        return false;
    native = WriteTarget(native);
    PendingEdit edit{section, key, keyIn != nullptr, value != nullptr, value ? value : ""};

    if (t_batch.depth > 0) {
        auto it = t_batch.files.find(native);
        if (it == t_batch.files.end()) {
            auto doc = std::make_shared<Doc>();
            bool exists = false;
            {
                std::lock_guard<std::mutex> inProcess(WriteMutex());
                if (!ReadForWrite(native, *doc, exists))
                    return false;
            }
            if (!exists && access(ParentOfNative(native).c_str(), W_OK) != 0)
                return false;  // the folder is missing or closed to us
            it = t_batch.files.emplace(native, PendingFile{file, doc, {}}).first;
            t_batch.order.push_back(native);
        }
        PendingFile& pending = it->second;
        if (pending.doc.use_count() > 1)  // a reader still holds the old copy
            pending.doc = std::make_shared<Doc>(*pending.doc);
        ApplyEdit(*pending.doc, edit.section, edit.key, edit.hasKey, value);
        pending.edits.push_back(std::move(edit));
        return true;
    }
    return WriteEdits(file, native, {edit});
}

ProfileWriteBatch::ProfileWriteBatch() { ++t_batch.depth; }

ProfileWriteBatch::~ProfileWriteBatch()
{
    if (t_batch.depth == 1)
        Flush();
    --t_batch.depth;
}

bool ProfileWriteBatch::Flush()
{
    bool ok = true;
    std::vector<std::string> order;
    order.swap(t_batch.order);
    auto files = std::move(t_batch.files);
    t_batch.files.clear();
    for (const std::string& native : order) {
        const PendingFile& f = files.at(native);
        ok = WriteEdits(f.file, native, f.edits) && ok;
    }
    return ok;
}

bool ProfileHasKey(const std::string& section, const std::string& key, const std::string& file)
{
    auto doc = Load(file);
    return FindKey(*doc, Trim(section), Trim(key)) != nullptr;
}

std::string ProfileGetString(const std::string& section, const std::string& key, const std::string& def,
                             const std::string& file)
{
    auto doc = Load(file);
    const Line* line = FindKey(*doc, Trim(section), Trim(key));
    return line ? std::string(ProfileUnquote(line->value)) : def;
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
}

}  // namespace plat
