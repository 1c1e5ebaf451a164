#pragma once
// CRC-32 of a whole file. 0 means "no CRC" (unreadable, changed while read,
// stopped, or CRC reading off) and is never cached or written as a real
// value; an empty file's true CRC-32 of 0 is simply computed again. A read
// stops between blocks when the caller's processing flag reads false.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CCRCSpeed;

enum class FileCrcStatus {
    Ok,           // crc holds the file's CRC-32
    OpenFailed,   // missing, no permission, not a regular file
    ReadFailed,   // an I/O error while reading
    Changed,      // size or last-write time changed while reading
    Stopped,      // stop flag or cancel callback
    Disabled,     // CRC reading mode other than 0 and 1
};

struct FileCrcResult {
    FileCrcStatus status = FileCrcStatus::OpenFailed;
    uint32_t crc = 0;            // 0 unless status is Ok
    int64_t size = 0;            // size when opened
    int64_t lastWriteTime = 0;   // FILETIME (100 ns since 1601-01-01 UTC) when opened
    int error = 0;               // errno of a failed open or read (0: none known)
    bool ok() const { return status == FileCrcStatus::Ok; }
};

struct FileCrcOptions {
    CCRCSpeed* speed = nullptr;                               // progress code 35
    std::function<void(int64_t done, int64_t size)> progress; // after every block
    std::function<bool()> cancel;                             // true: stop
    const std::atomic<bool>* processing = nullptr;            // false: stop; null: none
};

FileCrcResult ComputeFileCrc32(const std::string& path, const FileCrcOptions& options = {});

// The classic form: the CRC-32, or 0 for no CRC. lastWriteTime (optional)
// receives the file's last-write time as FILETIME whenever the file opened.
uint32_t CalcFileCRC32(const std::string& path, int64_t* lastWriteTime = nullptr,
                       CCRCSpeed* speed = nullptr);
// The reader behind it (ignores the reading mode's "off" value).
uint32_t ReadFileCRC32(const std::string& path, int64_t* lastWriteTime = nullptr,
                       CCRCSpeed* speed = nullptr);

// Several files at once: up to `threads` files are read side by side
// (0: GetCrcThreads()). `done` runs on the calling thread for every file as
// it finishes (in finishing order), so it may update a meter, a cache or a
// view; options.progress and options.cancel are called on the reading
// threads and must be safe there; options.speed is not used (the caller
// adds finished files to its meter in `done`). Stops early, answering the
// rest Stopped, when the stop flag or cancel says so.
void ComputeFileCrc32Many(const std::vector<std::string>& paths,
                          const std::function<void(size_t index, const FileCrcResult& result)>& done,
                          const FileCrcOptions& options = {}, unsigned threads = 0);

// Files read side by side by ComputeFileCrc32Many (default: 4, at most the
// number of processors); 1 reads one file at a time.
void SetCrcThreads(unsigned threads);
unsigned GetCrcThreads();

// Progress of one file: gives the meter the bytes done and sends code 35
// with its record to the view. Always true.
bool ReportCRCProgress(CCRCSpeed* speed, int64_t bytesDone);

// Reading mode (setting UseFastCRC, default 1): 0 "Optimize for memory",
// 1 "Optimize for speed", anything else switches CRC computing off.
void SetCrcReadingMode(int mode);
int GetCrcReadingMode();

// Size of one read.
constexpr size_t kCrcReadBlock = 2u << 20;

// Windows-form path to the native one for file calls ("" when it cannot be
// mapped; a native absolute path maps to itself).
std::string CrcNativePath(const std::string& path);
