#pragma once
// How file entries get their CRC-32: first from the current checksum cache,
// else computed by the CRC engine (and recorded in that cache). Every file
// whose contents are read is counted (GetFilesReadCount).
#include <cstdint>

class CFileInfo;
class CCRCSpeed;

// The cached or freshly computed CRC-32 of a disk entry; 0 = no CRC (read
// error, stopped): never recorded in the cache.
uint32_t ListCrcOfDiskFile(CFileInfo& entry, CCRCSpeed* meter);
// The current checksum cache's value for a disk entry, 0 when unknown.
uint32_t ListCacheLookup(const CFileInfo& entry);
// The file of this size and CRC-32 leaves the collection.
void ListCacheForget(uint64_t size, uint32_t crc);
// Counts one file read.
void NoteFileRead();

// Computes the CRC-32 of many disk entries, several files side by side;
// `done` runs on the calling thread once per entry as it finishes.
#include <functional>
#include <vector>
void ListComputeDiskCrcs(const std::vector<CFileInfo*>& files, const std::function<void(CFileInfo&)>& done);
