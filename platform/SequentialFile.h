#pragma once
// A file read start to end in large blocks, by Windows-form path: the reader
// of checksums. The kernel is told the access is sequential; pages already
// hashed can be dropped from the page cache to spare memory.
#include "platform/FileTime.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

class SequentialFile {
public:
    SequentialFile() = default;
    ~SequentialFile();
    SequentialFile(const SequentialFile&) = delete;
    SequentialFile& operator=(const SequentialFile&) = delete;

    // Opens a regular file for reading; false when it cannot be opened or is
    // not a regular file.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // Size and last-write time as they were when opened.
    int64_t Size() const { return size_; }
    FileTime WriteTime() const { return writeTime_; }
    // Reads up to `length` bytes (retrying interrupted reads): the count read,
    // 0 at the end, -1 on a read error.
    int64_t Read(void* buffer, size_t length);
    // Lets the page cache drop a range already read.
    void DropCached(int64_t offset, int64_t length);
    // True when the open file still has the size and last-write time it had
    // when opened (a file rewritten during the read shows it here).
    bool Unchanged() const;
    void Close();

private:
    int fd_ = -1;
    int64_t size_ = 0;
    FileTime writeTime_ = 0;
};

// A buffer aligned for direct reads, freed with FreeAlignedBuffer; null when
// memory is short.
void* AllocateAlignedBuffer(size_t size);
void FreeAlignedBuffer(void* buffer);

}  // namespace plat
