#pragma once
// What a long pass over file lists works with, handed down by the task that
// runs it: the stop state (false: "Stop processing") and the checksum cache
// of the collection. A list keeps the work it was given (CFileList::SetWork)
// and its passes and lazy CRC-32s use it; nothing looks either up elsewhere.
#include <atomic>

class CRC32Cache;

struct ListWork {
    const std::atomic<bool>* processing = nullptr;  // null: never stopped
    CRC32Cache* cache = nullptr;                     // null: every CRC-32 is read from its file
    bool Processing() const { return !processing || processing->load(std::memory_order_relaxed); }
};
