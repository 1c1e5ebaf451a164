// The parsed-copy cache and the reads every look-up goes through (see
// Cache.h); the edits kept for later are laid over a copy as reads see it.
#include "platform/FaultPoint.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"

#include "platform/profile/Records.h"
#include "platform/profile/Cache.h"
#include "platform/profile/Batch.h"
#include "platform/profile/Kept.h"
#include "platform/profile/Observation.h"
#include "platform/profile/Writes.h"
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
#include <unordered_set>
#include <thread>
#include <unordered_map>

namespace plat {

using namespace profile;

namespace profile {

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
    // The bytes parsed, kept only while racy; null for a copy this program
    // wrote: its bytes are the copy written out (Serialize), not held twice.
    std::shared_ptr<const std::string> raw;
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
    return c.dev == st.st_dev && SameInode(c.dev, c.ino, st.st_ino) && c.size == st.st_size &&
           c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           c.ctime.tv_sec == st.st_ctim.tv_sec && c.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// The cache is emptied when it would hold more files, or more bytes of
// text (a parsed copy takes a few times its text), than this.
constexpr std::size_t kMaxCachedFiles = 512;
constexpr std::size_t kMaxCachedBytes = 128u << 20;
std::size_t g_cachedBytes = 0;  // text bytes of the cached files, under CacheMutex

void Remember(const std::string& native, const struct stat& st, std::shared_ptr<const std::string> raw,
              std::shared_ptr<const Doc> doc, bool cut)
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

// The last whole read of each file (parsed), as the program last saw it: a
// change kept while the file is cut is judged against this, not against the
// part of it that a writer has written so far. With it, the whole read
// before it that it does not merely run on from (a writer that rewrites the
// file from its start and pauses at a line end leaves a read that ends in a
// line end and holds only its first records; what is read of it later runs
// on from that): the file as it was before that rewrite. Kept only while the
// last may be such a read: not after this program's own write, nor after a
// read of a file that had stood still.
struct WholeReads {
    std::shared_ptr<const Doc> last, earlier;
};
std::mutex& LastWholeMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, WholeReads>& LastWholeFiles()
{
    static std::unordered_map<std::string, WholeReads> map;
    return map;
}
constexpr std::size_t kMaxLastWholeBytes = 64u << 20;
std::size_t g_lastWholeBytes = 0;  // under LastWholeMutex

namespace {
std::size_t BytesOf(const std::shared_ptr<const Doc>& doc)
{
    return doc && doc->text ? doc->text->size() + doc->added.size() : 0;
}

// Whether `later` holds `earlier`'s bytes and more after them, as a writer
// that was still at the file leaves it.
bool RunsOn(const Doc& earlier, const Doc& later)
{
    return earlier.text && later.text && earlier.added.empty() && later.added.empty() &&
           later.text->size() >= earlier.text->size() &&
           std::string_view(*later.text).substr(0, earlier.text->size()) == *earlier.text;
}
}  // namespace

void RememberWhole(const std::string& native, std::shared_ptr<const Doc> doc, bool mayBePart)
{
    std::lock_guard<std::mutex> lock(LastWholeMutex());
    auto& map = LastWholeFiles();
    WholeReads reads;
    if (auto old = map.find(native); old != map.end()) {
        g_lastWholeBytes -= BytesOf(old->second.last) + BytesOf(old->second.earlier);
        reads = std::move(old->second);
        map.erase(old);
    }
    if (!doc)
        return;
    if (!mayBePart)
        reads.earlier.reset();
    else if (reads.last && !RunsOn(*reads.last, *doc))
        reads.earlier = std::move(reads.last);
    reads.last = std::move(doc);
    const std::size_t bytes = BytesOf(reads.last) + BytesOf(reads.earlier);
    if (map.size() >= 1024 || g_lastWholeBytes + bytes > kMaxLastWholeBytes) {
        map.clear();
        g_lastWholeBytes = 0;
    }
    g_lastWholeBytes += bytes;
    map[native] = std::move(reads);
}

std::shared_ptr<const Doc> LastWhole(const std::string& native)
{
    std::lock_guard<std::mutex> lock(LastWholeMutex());
    auto it = LastWholeFiles().find(native);
    return it == LastWholeFiles().end() ? nullptr : it->second.last;
}

std::shared_ptr<const Doc> EarlierWhole(const std::string& native)
{
    std::lock_guard<std::mutex> lock(LastWholeMutex());
    auto it = LastWholeFiles().find(native);
    return it == LastWholeFiles().end() ? nullptr : it->second.earlier;
}

namespace {
// The files said to be cut short, until each is read whole again. With
// `cut`: whether it is to be said now (not said since it was whole);
// without: it is whole, and a later cut is said again.
bool SayCutOnce(const std::string& native, bool cut)
{
    static std::mutex m;
    static std::unordered_set<std::string> said;  // native paths
    std::lock_guard<std::mutex> lock(m);
    if (!cut)
        return said.erase(native) > 0;
    if (said.size() > 4096)
        said.clear();
    return said.insert(native).second;
}
}  // namespace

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
        const bool there = !missing && fault::Lstat(native.c_str(), &st) == 0;
        std::string target = native;
        char real[PATH_MAX];
        if (there && S_ISLNK(st.st_mode) && realpath(native.c_str(), real))
            target = real;
        auto it = t_batch.files.find(target);
        if (it != t_batch.files.end())
            return it->second.doc;
        if (!there || (S_ISLNK(st.st_mode) && fault::Stat(native.c_str(), &st) != 0))
            return empty;
    } else if (missing || fault::Stat(native.c_str(), &st) != 0) {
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
        if (cutDoc && !Settled(native, Observe(native, st)))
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
    bool ok = ReadAllFromFile(fd, text, kLargestWholeRead) && fault::Fstat(fd, &st2) == 0;
    close(fd);
    if (!ok) {
        Log(file + ": cannot be read (" + std::strerror(errno) + ")");
        return empty;
    }
    {
        // Same bytes as the copy we hold: no need to parse again.
        std::shared_ptr<const Doc> held;
        std::shared_ptr<const std::string> heldRaw;
        {
            std::lock_guard<std::mutex> lock(CacheMutex());
            auto it = DocCache().find(native);
            if (it != DocCache().end() && it->second.racy && !it->second.cut && it->second.doc &&
                (it->second.raw || it->second.size == off_t(text.size()))) {
                held = it->second.doc;
                heldRaw = it->second.raw;
            }
        }
        // Compared outside the lock (a copy this program wrote is written out again).
        if (held && (heldRaw ? *heldRaw == text : Serialize(*held) == text)) {
            std::lock_guard<std::mutex> lock(CacheMutex());
            auto it = DocCache().find(native);
            auto doc = held;
            if (it != DocCache().end() && it->second.doc == held && it->second.racy && !it->second.cut &&
                st2.st_size == off_t(text.size()) && it->second.size == st2.st_size) {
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
    // A form the program cannot read: said once, and read as holding nothing
    // (never as the program's bytes).
    SayUnreadableForm(file, native, IsUtf16Mark(text));
    if (IsUtf16Mark(text)) {
        if (whole)
            Remember(native, st2, std::make_shared<const std::string>(), doc);
        return doc;
    }
    // The last section of a file that does not end in a line end is cut
    // while a writer may still be at it: it is not read as a section. One
    // that has stood unchanged longer than a writer pauses is whole as it
    // stands.
    // Each file read is noted, so that a change the program sees come counts
    // from then. `settled`: the program has watched it stand a few seconds
    // (a read of it is no part of a rewrite under way).
    const Observed seen = Observe(native, st2);
    const bool settled = whole && WatchedFor(seen, kKeptSettle);
    const std::size_t wholeLength =
        EndsInLineEnd(text) || OnlyOursNative(native) || (whole && Settled(native, seen)) ? text.size()
                                                                                        : ProfileWholeLength(text);
    // Named once while it stays cut short, however often it is read or
    // written on meanwhile; again only after it was read whole.
    const bool cut = wholeLength < text.size();
    if (cut && SteadyNow() - Observe(native, st2).since > kLately &&
        text.find_first_not_of(" \t\r\n", wholeLength) != std::string::npos && SayCutOnce(native, true))
        Log(file + ": the last section is not read yet: the file does not end in a line end and has not yet "
                   "stood unchanged for a minute");
    if (whole && !cut)
        SayCutOnce(native, false);
    ParseText(std::make_shared<const std::string>(std::move(text)), *doc, file, wholeLength);
    if (whole)
        Remember(native, st2, doc->text, doc, cut);  // the parsed bytes, not a second copy
    // A file read empty is away for the moment (another program may have
    // cut it to nothing to write it anew), never what the file last held
    // whole: what is kept while it is away is judged against the last whole read.
    if (whole && !cut && !doc->text->empty())
        RememberWhole(native, doc, !settled && !OnlyOursNative(native));
    return doc;
}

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
    if ((t_batch.depth > 0 && t_batch.files.count(native)) || !kept::HasChanges(native))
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

std::shared_ptr<const Doc> LastReadCopy(const std::string& file)
{
    if (const PendingFile* pending = BatchFileByName(file))
        return pending->doc;
    std::string native;
    if (!ToNative(file, native))
        return nullptr;
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto it = DocCache().find(native);
    return it == DocCache().end() ? nullptr : it->second.doc;
}

}  // namespace profile

void ProfileFlushCache()
{
    std::lock_guard<std::mutex> lock(CacheMutex());
    DocCache().clear();
    g_cachedBytes = 0;
}

}  // namespace plat
