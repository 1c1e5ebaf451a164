#pragma once
// Per-collection checksum caches: CRC-32 values keyed by a file's size,
// last-write time, name and folder, kept in "<Cache folder>\<collection>.cac"
// and packed into "<collection>.zip" between uses.
// A CRC of 0 is never recorded: the file format reads an entry of 0 as none,
// so a file whose real CRC-32 is 0 is read again at each check. A cache file
// is only ever replaced by a complete temporary file; a damaged one gives an
// empty cache and a red log line, and changes nothing on disk.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CCRCSpeed;

// Recursive spin lock: flag 1 free / 0 taken, recursion count, owner.
class CRecursiveSpinLock {
public:
    void Lock();
    void Unlock();
    void ExchangeFlag(int32_t v) { m_flag.exchange(v); }
    int32_t Count() const { return m_count; }
private:
    std::atomic<int32_t> m_flag{1};
    int32_t m_count = 0;
    std::atomic<uint32_t> m_owner{0xFFFFFFFFu};
};

class CSpinLockGuard {
public:
    explicit CSpinLockGuard(CRecursiveSpinLock& l) : lock(l) { lock.Lock(); }
    ~CSpinLockGuard() { lock.Unlock(); }
    CSpinLockGuard(const CSpinLockGuard&) = delete;
    CSpinLockGuard& operator=(const CSpinLockGuard&) = delete;
private:
    CRecursiveSpinLock& lock;
};

// The lock of every checksum and comment cache and of the manager.
CRecursiveSpinLock& GetCacheLock();

// One checksum entry.
struct fi {
    fi() = default;
    fi(std::string folder_, std::string name_, int64_t size_, uint32_t crc_, uint32_t reserved_,
       int64_t lastWrite_)
        : folder(std::move(folder_)), name(std::move(name_)), size(size_), crc(crc_),
          reserved(reserved_), lastWrite(lastWrite_) {}
    std::string folder;    // with a trailing "\"
    std::string name;
    int64_t size = 0;
    uint32_t crc = 0;
    uint32_t reserved = 0;
    int64_t lastWrite = 0; // FILETIME
    bool deleted = false;  // not stored
};

using CacheEntryList = std::vector<std::unique_ptr<fi>>;

// Key order: size, last-write time, name, folder (texts without case).
int CompareCacheKeys(const fi& a, const fi& b);

class CRC32Cache {
public:
    CRC32Cache() = default;
    ~CRC32Cache();  // frees, clears LastLoad, packs the file into its .zip
    CRC32Cache(const CRC32Cache&) = delete;
    CRC32Cache& operator=(const CRC32Cache&) = delete;

    // csvRows: the file count of the collection's CSV (-1: unknown); it
    // bounds the size the packed cache may claim (CacheSizeLimit).
    bool Load(const std::string& path, int csvRows = -1);
    bool Save();
    bool SaveTo(const std::string& path);
    bool SaveIfPending();

    // A read stops when `processing` reads false.
    uint32_t GetCRC(const std::string& folder, const std::string& name, int64_t size,
                    int64_t lastWrite, CCRCSpeed* meter = nullptr,
                    const std::atomic<bool>* processing = nullptr);
    // GetCRC for many files: answers from the cache first, then reads the
    // rest side by side (ComputeFileCrc32Many). `done` runs on the calling
    // thread once per file with its CRC (0: no CRC) and whether it came from
    // the cache. Not for the registered caches of the manager.
    struct FileKey {
        std::string folder, name;
        int64_t size = 0;
        int64_t lastWrite = 0;
    };
    void GetCRCMany(const std::vector<FileKey>& files,
                    const std::function<void(size_t index, uint32_t crc, bool cached)>& done,
                    unsigned threads = 0);
    uint32_t LookupCRC(const std::string& folder, const std::string& name, int64_t size,
                       int64_t lastWrite) const;
    void Forget(int64_t size, uint32_t crc);
    // A file the program has just put at a new place (moved, renamed or
    // copied there with its contents checked): its CRC-32 is recorded under
    // that folder, name, size and last-write time, so the next task reads
    // it from the cache. False for CRC 0 or a cache without entries.
    bool Record(const std::string& folder, const std::string& name, int64_t size, int64_t lastWrite,
                uint32_t crc);
    bool Add(std::unique_ptr<fi> entry);
    bool Merge(CacheEntryList&& list);
    bool RenamePaths(const std::string& oldFolder, const std::string& newFolder);
    bool BuildIndex();
    bool SortAndMarkDuplicates();

    // The file's bytes (Serialize in both directions). Parse throws
    // CacheFormatError on a damaged file; false for a foreign header or version.
    std::string Serialize();
    bool Parse(const std::string& bytes);

    // Starts an empty entries list (what the manager's collecting caches use).
    void InitEmpty();

    const std::string& GetFilePath() const { return m_strFile; }
    bool HasEntries() const { return m_pEntries != nullptr; }
    size_t EntryCount() const { return m_pEntries ? m_pEntries->size() : 0; }
    size_t PendingCount() const { return m_pPending ? m_pPending->size() : 0; }
    const CacheEntryList* Entries() const { return m_pEntries.get(); }
    CacheEntryList TakeAllEntries();  // entries and pending, for merging
    bool IsDirty() const { return m_bDirty; }
    int32_t GetSaveCount() const { return m_nSaveCount; }
    int32_t m_nHits = 0;
    int32_t m_nMisses = 0;

private:
    // The entry of that key (deleted or not), or null.
    const fi* Find(std::string_view folder, std::string_view name, int64_t size, int64_t lastWrite) const;
    std::string m_strFile;
    int32_t m_nSaveCount = 0;
    bool m_bDirty = false;
    std::unique_ptr<CacheEntryList> m_pEntries;
    std::unique_ptr<CacheEntryList> m_pPending;
    // The entries in key order, each with its size and last-write time
    // beside it: a look-up compares those without visiting the entries, and
    // texts only among entries that share them.
    struct IndexEntry {
        int64_t size;
        int64_t lastWrite;
        fi* entry;
    };
    std::vector<IndexEntry> m_index;
    bool m_bUnpacked = false;   // the .cac came from its .zip in this Load
    bool m_bWritten = false;    // saved since then
    bool m_bReadFailed = false; // the file was there but could not be used
    bool m_bSpaceLogged = false; // "not saved: drive full" said once
};

// The end of a task's use of its cache: saved, freed and packed.
void SaveAndFreeCache(std::unique_ptr<CRC32Cache> cache);

// The program's orderly end, while every library is still there: every
// smart cache is merged into its collection's file and packed (a task's own
// cache is saved by the task as it ends). Nothing is saved by a static
// destructor (it would run after the libraries are cleaned up). Stop the
// download-log follower first: it feeds the smart caches.
void SaveChecksumCachesAtExit();

// The smart cache: CRC values of files the IRC client just downloaded,
// merged into the collection's cache at its next check or at the program's
// orderly end (SaveChecksumCachesAtExit; the destructor saves nothing).
class CSmartCacheManager {
public:
    void SetCacheFolder(const std::string& folder);
    std::string GetCacheFolder();
    CRC32Cache* FindCache(const std::string& name);
    bool RemoveCache(const std::string& name);
    bool AddEntry(const std::string& name, std::unique_ptr<fi> entry);
    std::unique_ptr<CRC32Cache> OpenCache(const std::string& name, const std::string& path, int csvRows = -1);
    bool FlushCache(const std::string& name);
    void FlushAll();
private:
    std::string m_strFolder;
    std::map<std::string, std::unique_ptr<CRC32Cache>> m_map;  // names with case
};

CSmartCacheManager& GetSmartCacheManager();

// ZIP packing of a cache file: "<path up to its last '.'>.zip" holds it.
// Unpacking refuses, before reading it, an entry that claims more than
// maxBytes (a damaged archive), with a red log line.
bool PackCacheFile(const std::string& path);
bool UnpackCacheFile(const std::string& path, uint64_t maxBytes);

// The largest cache file a collection whose CSV lists csvRows files can
// have: a few entries a row (older versions of changed files, copies under
// other names), each with a full-length folder and name, plus slack for a
// stale count; a fixed generous cap when the count is unknown (-1).
uint64_t CacheSizeLimit(int csvRows);

// Settings UseCache and UseSmartCache (section Settings of NMC_Settings.ini,
// both default 1), set by the settings reader.
void SetCacheSettings(bool useCache, bool useSmartCache);
bool IsCacheOn();
bool IsSmartCacheOn();

// Where the cache code reports to the rest of the program: the LastLoad key
// of section Cache of "nimbarcheck.ini" (the cache file in use, "" when none)
// and the debug console. Unset, LastLoad goes to the document's start-up
// file (nowhere while there is no document) and console lines to the debug
// console. Tests set their own.
struct CacheHooks {
    std::function<void(const std::string& path)> recordLastLoad;
    std::function<void(const std::string& line)> console;
    // Free KiB on the drive of a path (-1: unknown); unset: the file system's.
    std::function<int64_t(const std::string& path)> freeSpaceKB;
};
void SetCacheHooks(CacheHooks hooks);

