/*
 * Keeps known file checksums in cache files, so that a file with unchanged size and last-write
 * time needn't be read again. CRC32Cache loads one file, unpacking its ZIP first, and looks
 * entries up through a sorted index. New entries wait in a pending list until a save moves them
 * over, and the destructor packs the file again. CSmartCacheManager collects entries by name for
 * caches that aren't open and merges them into the file on opening or flushing. Loading, saving,
 * packing and the manager's work run under one recursive lock, since these steps call each other.
 */
#include "filelists/ChecksumCache.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "filelists/CacheArchive.h"
#include "filelists/FileCrc.h"
#include "filelists/ListPaths.h"
#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/DebugConsole.h"
#include "foundation/Log.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Encoding.h"

namespace {

std::atomic<bool> gUseCache{true};
std::atomic<bool> gUseSmartCache{true};
// Guards gHooks. Callers copy the hook out and call it after the mutex is released, so a hook may
// itself call SetCacheHooks without blocking forever.
std::mutex gHooksMutex;
CacheHooks gHooks;

void Console(const std::string& line)
{
    std::function<void(const std::string&)> f;
    {
        std::lock_guard<std::mutex> l(gHooksMutex);
        f = gHooks.console;
    }
    if (f)
        f(line);
    else
        GetDebugConsole().PrintTimedText(0, line);
}

void RecordLastLoad(const std::string& path)
{
    std::function<void(const std::string&)> f;
    {
        std::lock_guard<std::mutex> l(gHooksMutex);
        f = gHooks.recordLastLoad;
    }
    // With neither a hook nor a document that has an ini path, nothing is recorded.
    if (f)
        f(path);
    else if (CNimbarCheckDoc* doc = GetNimbarDoc(); doc && !doc->mainIniPath.empty())
        WriteIniString("Cache", "LastLoad", path, doc->mainIniPath);
}

void LogRed(const std::string& text) { AddLogLine(MakeRedText(text)); }

constexpr int64_t kCacheMinFreeKB = 10000;  // a save needs this much room

int64_t FreeSpaceKB(const std::string& path)
{
    std::function<int64_t(const std::string&)> f;
    {
        std::lock_guard<std::mutex> l(gHooksMutex);
        f = gHooks.freeSpaceKB;
    }
    if (f)
        return f(path);
    return ListsFreeSpaceKB(path);
}

uint32_t ThisThreadId()
{
    // Numbers start at 1 and stay with a thread for its lifetime. The lock uses 0xFFFFFFFF for no
    // owner, which the counter doesn't reach in practice.
    static std::atomic<uint32_t> next{1};
    thread_local uint32_t id = next.fetch_add(1);
    return id;
}


std::string WithBackslash(std::string s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    if (s.empty() || s.back() != '\\')
        s += '\\';
    return s;
}

// Swaps the extension, so lists\a.cac becomes lists\a.zip. Without a dot the result is empty,
// which UnpackCacheFile takes as having no archive.
std::string ZipPathOf(const std::string& path)
{
    size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return {};
    return path.substr(0, dot) + ".zip";
}


std::string BaseName(const std::string& path)
{
    size_t p = path.find_last_of("\\/");
    return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

// --- lock -----------------------------------------------------------------

void CRecursiveSpinLock::Lock()
{
    const uint32_t me = ThisThreadId();
    // Only a thread itself ever stores its own number here, so a match proves that it already
    // holds the lock and may go straight to the count.
    if (m_owner.load(std::memory_order_acquire) != me) {
        unsigned spins = 0;
        // The flag is 1 when free and 0 when held. Whoever swaps out the 1 gets the lock; the
        // others spin and give up their time slice every 1024 tries.
        while (m_flag.exchange(0, std::memory_order_acquire) != 1) {
            if (++spins % 1024 == 0)
                std::this_thread::yield();
        }
        m_owner.store(me, std::memory_order_release);
    }
    ++m_count;
}

void CRecursiveSpinLock::Unlock()
{
    // Only the holder changes m_count, so it needs no atomic access. Each Lock needs its own
    // Unlock, and only the last one frees the lock.
    if (--m_count == 0) {
        // The owner must be cleared before the flag is set. The other way round, the next holder
        // could enter and have its number wiped, and its nested Lock would then wait for itself.
        m_owner.store(0xFFFFFFFFu, std::memory_order_release);
        m_flag.exchange(1, std::memory_order_release);
    }
}

CRecursiveSpinLock& GetCacheLock()
{
    static CRecursiveSpinLock lock;
    return lock;
}

// --- settings and hooks -----------------------------------------------------

void SetCacheSettings(bool useCache, bool useSmartCache)
{
    gUseCache = useCache;
    gUseSmartCache = useSmartCache;
}
bool IsCacheOn() { return gUseCache; }
bool IsSmartCacheOn() { return gUseSmartCache; }

void SetCacheHooks(CacheHooks hooks)
{
    std::lock_guard<std::mutex> l(gHooksMutex);
    gHooks = std::move(hooks);
}

// Orders entries by size, time, name and folder, the last two without regard to case. The checksum
// isn't part of the key, so entries that compare equal may still disagree about it.
int CompareCacheKeys(const fi& a, const fi& b)
{
    if (a.size != b.size)
        return a.size < b.size ? -1 : 1;
    if (a.lastWrite != b.lastWrite)
        return a.lastWrite < b.lastWrite ? -1 : 1;
    if (int c = CompareNoCase(a.name, b.name))
        return c;
    return CompareNoCase(a.folder, b.folder);
}

// --- CRC32Cache ---------------------------------------------------------------

CRC32Cache::~CRC32Cache()
{
    CSpinLockGuard guard(GetCacheLock());
    // The index holds plain pointers into m_pEntries, so it goes first.
    m_index.clear();
    m_pEntries.reset();
    m_pPending.reset();
    // No path is set for caches that never loaded a file, such as those the manager fills, so they
    // leave the disk alone. Pending entries aren't saved here; the owner must call Save
    // beforehand.
    if (m_strFile.empty())
        return;
    RecordLastLoad("");
    if (m_bReadFailed && !m_bWritten)
        return;  // leave what we could not read as it is
    if (m_bUnpacked && !m_bWritten && IsCacheOn() && plat::IsRegularFile(ZipPathOf(m_strFile))) {
        plat::DeleteFile(m_strFile);  // its archive holds the same bytes
        return;
    }
    PackCacheFile(m_strFile);
}

// Gives an empty but usable list. Add refuses entries while m_pEntries is null. Pending entries
// are kept.
void CRC32Cache::InitEmpty()
{
    m_pEntries = std::make_unique<CacheEntryList>();
    m_index.clear();
}

bool CRC32Cache::Load(const std::string& path, int csvRows)
{
    CSpinLockGuard guard(GetCacheLock());
    // Returns before m_strFile is set, so a new object stays without a file and its destructor
    // touches nothing.
    if (!IsCacheOn()) {
        InitEmpty();
        return false;
    }
    Console("Loading cache : " + path);
    // Unpacking must come first, as the read below expects the plain file at this path.
    m_bUnpacked = UnpackCacheFile(path, CacheSizeLimit(csvRows));
    m_bWritten = false;
    m_bReadFailed = false;
    // Remembered even if the file turns out to be missing, so that a later Save can create it.
    m_strFile = path;
    RecordLastLoad(path);
    std::string bytes;
    if (!plat::ReadWholeFile(path, bytes, plat::kNoSizeBound)) {
        Console("Cache file not found : " + path);
        InitEmpty();
        return false;
    }
    try {
        if (!Parse(bytes)) {
            Console("Cache is wrong version - Not used");
            LogRed("Checksum cache " + path + " has an unknown format - Not used");
            m_bReadFailed = true;
            return false;
        }
    } catch (const CacheFormatError& e) {
        LogRed("Checksum cache " + path + " is damaged (" + e.what() + ") - Not used");
        // Parse has already dropped the old list when it throws, so a new empty one is needed
        // before entries can be added. In the wrong-version case Parse does this itself.
        InitEmpty();
        m_bReadFailed = true;
        return false;
    }
    Console(std::to_string(EntryCount()) + " files in cache");
    return true;
}

std::string CRC32Cache::Serialize()
{
    CSpinLockGuard guard(GetCacheLock());
    // Cleared before the bytes reach the disk; SaveTo sets it again if the write fails.
    m_bDirty = false;
    m_nHits = m_nMisses = 0;
    CacheArchiveWriter w;
    w.String(kCacheHeader);
    w.U32(static_cast<uint32_t>(kCacheVersion));
    size_t n = 0;
    // The count stands ahead of the entries in the file, so it is taken in a first pass with the
    // same deleted test as the loop below. Pending entries aren't written; SaveTo moves them over
    // beforehand.
    if (m_pEntries)
        for (const auto& e : *m_pEntries)
            n += e->deleted ? 0 : 1;
    w.BeginList(n);
    for (size_t i = 0; m_pEntries && i < m_pEntries->size(); ++i) {
        const fi& e = *(*m_pEntries)[i];
        if (e.deleted)
            continue;
        w.ObjectTag("fi");
        w.String(e.folder);
        w.String(e.name);
        w.U64(static_cast<uint64_t>(e.size));
        w.U32(e.crc);
        w.U32(e.reserved);
        w.U64(static_cast<uint64_t>(e.lastWrite));
    }
    // The 32-bit counter of the file wraps (a file may hold any value).
    m_nSaveCount = static_cast<int32_t>(static_cast<uint32_t>(m_nSaveCount) + 1u);
    w.U32(static_cast<uint32_t>(m_nSaveCount));
    return std::move(w.out);
}

bool CRC32Cache::Parse(const std::string& bytes)
{
    CSpinLockGuard guard(GetCacheLock());
    m_bDirty = false;
    m_nHits = m_nMisses = 0;
    m_index.clear();
    m_pEntries.reset();
    CacheArchiveReader r(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string header = r.String();
    int32_t version = static_cast<int32_t>(r.U32());
    if (header != kCacheHeader || (version != kCacheVersion && version != kCacheVersionOld)) {
        InitEmpty();
        return false;
    }
    // Filled locally, so damaged data that throws halfway never leaves a partial list in
    // m_pEntries.
    auto list = std::make_unique<CacheEntryList>();
    size_t ref = 0;
    if (!r.ObjectOfClass("CObList", true, ref, false))
        throw CacheFormatError("entry list missing");
    // The count comes from the file, so no memory is reserved for it. Each element takes at least
    // a 2-byte tag, and a count that is too large ends in an exception at the end of the data.
    uint64_t count = r.Count();
    for (uint64_t i = 0; i < count; ++i) {
        if (r.ObjectOfClass("fi", false, ref)) {
            auto e = std::make_unique<fi>();
            e->folder = r.String();
            e->name = r.String();
            // The old format holds an unsigned 32-bit size; widening it this way keeps 3000000000
            // positive.
            e->size = version == kCacheVersionOld ? static_cast<int64_t>(r.U32()) : r.I64();
            e->crc = r.U32();
            e->reserved = r.U32();
            e->lastWrite = r.I64();
            list->push_back(std::move(e));
        } else {
            // A reference to an entry read before: the same entry again,
            // which the duplicate sweep below would drop. Copying it would
            // let a few bytes per reference blow up into gigabytes, so only
            // its place is kept (references count by element position).
            if (ref >= list->size() || !(*list)[ref])
                throw CacheFormatError("bad entry reference");
            list->push_back(nullptr);
        }
        // Advances for references too, so that the numbers handed out by the reader stay equal to
        // positions in the list.
        ++r.elements;
    }
    m_nSaveCount = static_cast<int32_t>(r.U32());
    // The placeholders must go before sorting, which dereferences every entry.
    list->erase(std::remove(list->begin(), list->end(), nullptr), list->end());
    m_pEntries = std::move(list);
    SortAndMarkDuplicates();
    // The index is sorted already: the entries dropped leave it in order.
    auto dropped = [](const fi* e) { return e->crc == 0 || e->deleted; };
    // The index is thinned out before the entries, because the test reads through its pointers. A
    // checksum of 0 is dropped since lookups return 0 for not known.
    m_index.erase(std::remove_if(m_index.begin(), m_index.end(), [&](const IndexEntry& k) { return dropped(k.entry); }),
                  m_index.end());
    auto& v = *m_pEntries;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const std::unique_ptr<fi>& e) { return dropped(e.get()); }),
            v.end());
    return true;
}

// Indexes only m_pEntries, so pending entries can't be found until a save has moved them and the
// index is rebuilt. The pointers survive growth of the list, as each entry has its own allocation.
bool CRC32Cache::BuildIndex()
{
    m_index.clear();
    if (!m_pEntries)
        return false;
    m_index.reserve(m_pEntries->size());
    for (auto& e : *m_pEntries)
        m_index.push_back({e->size, e->lastWrite, e.get()});
    // Size and time are copied next to the pointer, so most comparisons needn't touch the entry.
    // This order must match the one Find searches by.
    std::stable_sort(m_index.begin(), m_index.end(), [](const IndexEntry& a, const IndexEntry& b) {
        if (a.size != b.size)
            return a.size < b.size;
        if (a.lastWrite != b.lastWrite)
            return a.lastWrite < b.lastWrite;
        return CompareCacheKeys(*a.entry, *b.entry) < 0;
    });
    return true;
}

// Marks repeated keys as deleted. If all entries of a key have the same checksum, the first one
// stays. If they disagree, none can be relied on and all go: checksums 5, 5 keep one entry, 5, 6
// keep none.
bool CRC32Cache::SortAndMarkDuplicates()
{
    if (!BuildIndex())
        return false;
    for (size_t i = 0; i < m_index.size();) {
        size_t j = i + 1;
        bool differ = false;
        while (j < m_index.size() && CompareCacheKeys(*m_index[i].entry, *m_index[j].entry) == 0) {
            if (m_index[j].entry->crc != m_index[i].entry->crc)
                differ = true;
            ++j;
        }
        for (size_t k = differ ? i : i + 1; k < j; ++k)
            m_index[k].entry->deleted = true;
        i = j;
    }
    return true;
}

const fi* CRC32Cache::Find(std::string_view folder, std::string_view name, int64_t size, int64_t lastWrite) const
{
    // Key order: size and last-write time (beside each entry), then name and
    // folder without case.
    auto less = [&](const IndexEntry& k, int) {
        if (k.size != size)
            return k.size < size;
        if (k.lastWrite != lastWrite)
            return k.lastWrite < lastWrite;
        if (int c = CompareNoCase(k.entry->name, name))
            return c < 0;
        return CompareNoCase(k.entry->folder, folder) < 0;
    };
    // The 0 is only a filler for lower_bound; the wanted key is captured by the comparison. The
    // result is the first entry not below the key, so equality has to be tested separately.
    auto it = std::lower_bound(m_index.begin(), m_index.end(), 0, less);
    if (it != m_index.end() && it->size == size && it->lastWrite == lastWrite &&
        CompareNoCase(it->entry->name, name) == 0 && CompareNoCase(it->entry->folder, folder) == 0)
        return it->entry;
    return nullptr;
}

uint32_t CRC32Cache::LookupCRC(const std::string& folder, const std::string& name, int64_t size,
                               int64_t lastWrite) const
{
    const fi* e = Find(folder, name, size, lastWrite);
    // Forgotten entries remain in the index until the next save, hence the test for the deleted
    // mark. 0 means not known.
    return e && !e->deleted ? e->crc : 0;
}

uint32_t CRC32Cache::GetCRC(const std::string& folder, const std::string& name, int64_t size,
                            int64_t lastWrite, CCRCSpeed* meter, const std::atomic<bool>* processing)
{
    if (const fi* e = Find(folder, name, size, lastWrite); e && !e->deleted) {
        ++m_nHits;
        return e->crc;
    }
    ++m_nMisses;
    FileCrcOptions o;
    o.speed = meter;
    o.processing = processing;
    // Folder and name are simply joined, so the folder must end in a separator.
    FileCrcResult r = ComputeFileCrc32(folder + name, o);
    // 0 stands for a failed read. After a good read the value is returned even when it isn't kept
    // below.
    if (!r.ok())
        return 0;
    // Only a value of the very file the caller listed is kept: same size,
    // same last-write time, unchanged while it was read.
    if (r.crc != 0 && r.size == size && r.lastWriteTime == lastWrite)
        Add(std::make_unique<fi>(folder, name, size, r.crc, 0, lastWrite));
    return r.crc;
}

void CRC32Cache::GetCRCMany(const std::vector<FileKey>& files,
                            const std::function<void(size_t, uint32_t, bool)>& done, unsigned threads)
{
    // Holds the positions of the files not found in the cache. With files 0 and 2 known, it is 1,
    // 3, and result k = 1 belongs to file 3.
    std::vector<size_t> toRead;
    std::vector<std::string> paths;
    for (size_t i = 0; i < files.size(); ++i) {
        const FileKey& f = files[i];
        if (const fi* e = Find(f.folder, f.name, f.size, f.lastWrite); e && !e->deleted) {
            ++m_nHits;
            // Known files are reported at once, before any file is read, so the calls to done
            // don't follow the order of the input.
            done(i, e->crc, true);
        } else {
            toRead.push_back(i);
            paths.push_back(f.folder + f.name);
        }
    }
    ComputeFileCrc32Many(
        paths,
        [&](size_t k, const FileCrcResult& r) {
            const FileKey& f = files[toRead[k]];
            ++m_nMisses;
            if (r.ok() && r.crc != 0 && r.size == f.size && r.lastWriteTime == f.lastWrite)
                Add(std::make_unique<fi>(f.folder, f.name, f.size, r.crc, 0, f.lastWrite));
            done(toRead[k], r.ok() ? r.crc : 0, false);
        },
        {}, threads);
}

void CRC32Cache::Forget(int64_t size, uint32_t crc)
{
    // Searches by size alone, which works because size is the first part of the index order; the
    // loop then goes through all entries of that size.
    auto it = std::lower_bound(m_index.begin(), m_index.end(), size,
                               [](const IndexEntry& k, int64_t s) { return k.size < s; });
    for (; it != m_index.end() && it->size == size; ++it) {
        if (it->entry->crc == crc && !it->entry->deleted) {
            it->entry->deleted = true;
            m_bDirty = true;
            // SaveIfPending acts only if a pending list exists, so an empty one is made to get the
            // removal written.
            if (!m_pPending)
                m_pPending = std::make_unique<CacheEntryList>();
            return;
        }
    }
}

bool CRC32Cache::Record(const std::string& folder, const std::string& name, int64_t size, int64_t lastWrite,
                        uint32_t crc)
{
    // 0 is the answer for an unknown file, so it can't be stored as a value.
    if (crc == 0)
        return false;
    return Add(std::make_unique<fi>(folder, name, size, crc, 0, lastWrite));
}

// Takes ownership and only queues the entry. The index isn't touched, so pointers from Find stay
// valid, but the new entry isn't found yet. Without a loaded or empty list the entry is dropped.
bool CRC32Cache::Add(std::unique_ptr<fi> entry)
{
    if (!m_pEntries || !entry)
        return false;
    if (!m_pPending)
        m_pPending = std::make_unique<CacheEntryList>();
    m_pPending->push_back(std::move(entry));
    m_bDirty = true;
    return true;
}

// Queues a whole list like Add, but also works without m_pEntries. The pending list is created
// even for an empty input, so SaveIfPending will then try to save.
bool CRC32Cache::Merge(CacheEntryList&& list)
{
    if (!m_pPending)
        m_pPending = std::make_unique<CacheEntryList>();
    for (auto& e : list)
        if (e)
            m_pPending->push_back(std::move(e));
    list.clear();
    m_bDirty = true;
    return true;
}

CacheEntryList CRC32Cache::TakeAllEntries()
{
    CacheEntryList all;
    // The entries are about to leave, and the index would keep pointing at them. Afterwards this
    // cache is empty but can take new entries.
    m_index.clear();
    if (m_pEntries)
        for (auto& e : *m_pEntries)
            all.push_back(std::move(e));
    if (m_pPending)
        for (auto& e : *m_pPending)
            all.push_back(std::move(e));
    if (m_pEntries)
        m_pEntries->clear();
    m_pPending.reset();
    return all;
}

bool CRC32Cache::Save()
{
    CSpinLockGuard guard(GetCacheLock());
    return SaveTo(m_strFile);
}

bool CRC32Cache::SaveTo(const std::string& path)
{
    CSpinLockGuard guard(GetCacheLock());
    // An unchanged cache isn't written, and false here covers both that and the refusals.
    if (!m_pEntries || !IsCacheOn() || !m_bDirty || path.empty())
        return false;
    const int64_t freeKB = FreeSpaceKB(path);
    // A negative value means the free space is unknown and refuses the save as well. The log line
    // appears once per cache object, not at each attempt.
    if (freeKB < kCacheMinFreeKB) {
        if (!m_bSpaceLogged)
            LogRed("Checksum cache " + path + " not saved: " +
                   (freeKB < 0 ? std::string("the free space of its drive is unknown")
                               : "only " + std::to_string(freeKB) + " KiB free on its drive") +
                   " (" + std::to_string(kCacheMinFreeKB) + " KiB needed)");
        m_bSpaceLogged = true;
        return false;
    }
    if (m_pPending) {
        for (auto& e : *m_pPending)
            m_pEntries->push_back(std::move(e));
        m_pPending.reset();
    }
    // Tested before deleted entries are removed, so a cache whose entries were all forgotten is
    // still written, with a count of 0.
    if (m_pEntries->empty())
        return false;
    auto& v = *m_pEntries;
    v.erase(std::remove_if(v.begin(), v.end(), [](const std::unique_ptr<fi>& e) { return e->deleted; }),
            v.end());
    BuildIndex();  // the index must not keep removed entries
    int32_t before = m_nSaveCount;
    std::string bytes = Serialize();
    std::string why;
    if (!plat::ReplaceFileAtomic(path, bytes, &why)) {
        // Serialize has raised the counter and cleared the dirty mark. Both are put back, so the
        // next save tries again with the same number.
        m_nSaveCount = before;
        m_bDirty = true;
        LogRed("Could not save checksum cache " + path + " (" + why + "): its " + std::to_string(v.size()) +
               " checksums stay as they were on disk until the next save");
        return false;
    }
    // Only a save to the cache's own file counts; the destructor uses this to choose between
    // packing and deleting the unpacked copy.
    if (path == m_strFile)
        m_bWritten = true;
    Console("Saving cache : " + path);
    return true;
}

bool CRC32Cache::SaveIfPending()
{
    CSpinLockGuard guard(GetCacheLock());
    if (!m_pPending)
        return false;
    Save();
    // Reports whether an index could be built, not whether the save worked.
    return BuildIndex();
}

bool CRC32Cache::RenamePaths(const std::string& oldFolder, const std::string& newFolder)
{
    CSpinLockGuard guard(GetCacheLock());
    if (!m_pEntries || m_pEntries->empty())
        return false;
    const std::string from = WithBackslash(oldFolder);
    const std::string to = WithBackslash(newFolder);
    auto rename = [&](CacheEntryList* list) {
        if (!list)
            return;
        for (auto& e : *list)
            if (e->folder.size() >= from.size() &&
                CompareNoCase(e->folder.substr(0, from.size()), from) == 0)
                e->folder = to + e->folder.substr(from.size());
    };
    rename(m_pEntries.get());
    rename(m_pPending.get());
    // The folder is part of the sort key, so the old order may no longer hold and Find could miss
    // entries.
    BuildIndex();
    m_bDirty = true;
    return true;
}

// --- a task's cache --------------------------------------------------------------

void SaveAndFreeCache(std::unique_ptr<CRC32Cache> cache)
{
    // The cache is owned by this function and destroyed when it ends, and that is when its file
    // gets packed.
    if (cache)
        cache->Save();
}

void SaveChecksumCachesAtExit() { GetSmartCacheManager().FlushAll(); }

// --- manager ------------------------------------------------------------------

CSmartCacheManager& GetSmartCacheManager()
{
    static CSmartCacheManager manager;
    return manager;
}

void CSmartCacheManager::SetCacheFolder(const std::string& folder)
{
    CSpinLockGuard guard(GetCacheLock());
    m_strFolder = folder;
}

std::string CSmartCacheManager::GetCacheFolder()
{
    CSpinLockGuard guard(GetCacheLock());
    return m_strFolder;
}

// The manager keeps ownership; the pointer is good only until the name is removed, opened or
// flushed.
CRC32Cache* CSmartCacheManager::FindCache(const std::string& name)
{
    CSpinLockGuard guard(GetCacheLock());
    auto it = m_map.find(name);
    return it == m_map.end() ? nullptr : it->second.get();
}

bool CSmartCacheManager::RemoveCache(const std::string& name)
{
    CSpinLockGuard guard(GetCacheLock());
    return m_map.erase(name) > 0;
}

bool CSmartCacheManager::AddEntry(const std::string& name, std::unique_ptr<fi> entry)
{
    if (!IsSafeSingleName(name))
        return false;  // names the cache file: never a path
    CSpinLockGuard guard(GetCacheLock());
    auto& slot = m_map[name];
    if (!slot) {
        // This cache has no file of its own. It only holds entries until OpenCache or FlushCache
        // merges them into the real one.
        slot = std::make_unique<CRC32Cache>();
        slot->InitEmpty();
    }
    slot->Add(std::move(entry));
    return true;
}

// Loads the file, then takes over what was collected under the same name and saves it, which also
// makes it searchable. The caller owns the result and gets a cache even if loading failed.
std::unique_ptr<CRC32Cache> CSmartCacheManager::OpenCache(const std::string& name, const std::string& path,
                                                          int csvRows)
{
    CSpinLockGuard guard(GetCacheLock());
    auto cache = std::make_unique<CRC32Cache>();
    cache->Load(path, csvRows);
    auto it = m_map.find(name);
    if (it != m_map.end()) {
        cache->Merge(it->second->TakeAllEntries());
        cache->SaveIfPending();
        m_map.erase(it);
    }
    return cache;
}

bool CSmartCacheManager::FlushCache(const std::string& name)
{
    if (!IsSafeSingleName(name))
        return false;
    CSpinLockGuard guard(GetCacheLock());
    auto it = m_map.find(name);
    if (it == m_map.end())
        return false;
    // With either setting off, the collected entries are dropped without being written.
    if (IsCacheOn() && IsSmartCacheOn()) {
        auto cache = std::make_unique<CRC32Cache>();
        // The file is loaded first so that its old entries are kept beside the new ones. The
        // folder must end in a separator, as the name is appended directly.
        cache->Load(m_strFolder + name + ".cac");
        cache->Merge(it->second->TakeAllEntries());
        cache->Save();
        cache.reset();  // packs the file
    }
    m_map.erase(it);
    return true;
}

void CSmartCacheManager::FlushAll()
{
    CSpinLockGuard guard(GetCacheLock());
    // AddEntry lets in only names that pass the check FlushCache makes, so each call removes one
    // entry and the loop ends.
    while (!m_map.empty())
        FlushCache(m_map.begin()->first);
}

// --- ZIP packing ----------------------------------------------------------------

bool PackCacheFile(const std::string& path)
{
    CSpinLockGuard guard(GetCacheLock());
    if (!IsCacheOn() || path.find('.') == std::string::npos || !plat::IsRegularFile(path))
        return false;
    const std::string native = plat::NativePath(path);
    const std::string zipNative = plat::NativePath(ZipPathOf(path));
    const std::string tmp = zipNative + ".tmp";
    std::error_code ec;
    // ZIP_EXCL refuses an existing file, so a leftover from an interrupted run must go first. For
    // a.cac the temporary file is a.zip.tmp.
    std::filesystem::remove(tmp, ec);
    int err = 0;
    zip_t* za = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!za) {
        LogRed("Could not pack checksum cache " + path);
        return false;
    }
    zip_source_t* src = zip_source_file(za, native.c_str(), 0, -1);
    bool ok = src != nullptr;
    if (ok && zip_file_add(za, BaseName(path).c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE) < 0) {
        // libzip takes over the source only if adding succeeds; after a failure it must be freed
        // here.
        zip_source_free(src);
        ok = false;
    }
    // libzip reads the source file during zip_close, so the cache file must stay until then. If
    // closing fails, the archive is still open and has to be discarded.
    if (!ok || zip_close(za) != 0) {
        zip_discard(za);
        std::filesystem::remove(tmp, ec);
        LogRed("Could not pack checksum cache " + path);
        return false;
    }
    // Make the new archive durable before it replaces the old one.
    std::string packed, why = "cannot read its packed copy";
    if (!plat::ReadWholeNativeFile(tmp, packed, plat::kNoSizeBound) || !plat::WriteNativeFileAtomic(zipNative, packed, &why)) {
        std::filesystem::remove(tmp, ec);
        LogRed("Could not pack checksum cache " + path + " into " + ZipPathOf(path) + " (" + why + "): the cache stays unpacked");
        return false;
    }
    std::filesystem::remove(tmp, ec);
    // The plain file goes only once the archive is in place, so a failure above leaves it there.
    plat::DeleteFile(path);
    return true;
}

uint64_t CacheSizeLimit(int csvRows)
{
    // One entry: its class tag, a folder and a name of MAX_PATH length with
    // their length prefixes, size, CRC, reserved and time: under 600 bytes.
    constexpr uint64_t kEntryBytes = 600;
    constexpr uint64_t kEntriesPerRow = 4;
    constexpr uint64_t kSlack = 64ull << 20;
    constexpr uint64_t kUnknownCountCap = 1ull << 30;
    if (csvRows < 0)
        return kUnknownCountCap;
    // For 1000 rows this is 67108864 + 1000 * 4 * 600 = 69508864 bytes. The cast comes first, so
    // the product is formed in 64 bits. A negative count means unknown and gets 1 GiB.
    return kSlack + static_cast<uint64_t>(csvRows) * kEntriesPerRow * kEntryBytes;
}

// Replaces the plain file with the first entry of its archive. False means that nothing was
// replaced; a missing archive is normal and isn't logged.
bool UnpackCacheFile(const std::string& path, uint64_t maxBytes)
{
    CSpinLockGuard guard(GetCacheLock());
    const std::string zipPath = ZipPathOf(path);
    if (zipPath.empty())
        return false;
    const std::string zipNative = plat::NativePath(zipPath);
    if (!plat::IsRegularFile(zipPath))
        return false;
    int err = 0;
    zip_t* za = zip_open(zipNative.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
        LogRed("Checksum cache archive " + zipPath + " is damaged - Not used");
        return false;
    }
    std::string data;
    bool ok = false;
    zip_stat_t st;
    zip_stat_init(&st);
    bool tooBig = false;
    // The claimed size is compared with the limit before the entry is opened, and tooBig is
    // remembered to choose the log text.
    if (zip_get_num_entries(za, 0) > 0 && zip_stat_index(za, 0, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        !(tooBig = st.size > maxBytes)) {
        if (zip_file_t* f = zip_fopen_index(za, 0, 0)) {
            // The entry grows with the bytes it gives, never by what its
            // headers claim: a small archive claiming a large entry takes no
            // more memory than it holds.
            constexpr size_t kBlock = 1 << 16;
            const uint64_t claimed = st.size;
            zip_int64_t got = 0;
            for (;;) {
                const size_t have = data.size();
                const uint64_t left = claimed - have;
                // Asks for one byte beyond the claim, which reveals an entry that is longer. With
                // a claim of 100, a read giving 101 bytes fails, while 100 bytes followed by an
                // empty read is complete.
                data.resize(have + static_cast<size_t>(std::min<uint64_t>(left, kBlock) + 1));
                got = zip_fread(f, data.data() + have, data.size() - have);
                // Cuts the buffer back to what was really read; an error, reported as a negative
                // number, adds nothing.
                data.resize(have + static_cast<size_t>(std::max<zip_int64_t>(got, 0)));
                if (got <= 0 || data.size() > claimed)
                    break;
            }
            const bool atEnd = got == 0 && data.size() == claimed;
            ok = (zip_fclose(f) == 0) && atEnd;
        }
    }
    // The archive was only read, so it is closed without writing anything.
    zip_discard(za);
    if (tooBig) {
        LogRed("Checksum cache archive " + zipPath + " is damaged: its entry claims " + std::to_string(st.size) +
               " bytes, more than a cache of this collection can hold (" + std::to_string(maxBytes) +
               ") - Not used");
        return false;
    }
    if (!ok) {
        LogRed("Checksum cache archive " + zipPath + " is damaged - Not used");
        return false;
    }
    std::string why;
    if (!plat::ReplaceFileAtomic(path, data, &why)) {
        LogRed("Could not unpack checksum cache archive " + zipPath + " to " + path + " (" + why + ") - Not used");
        return false;
    }
    return true;
}
