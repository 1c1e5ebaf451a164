#pragma once
// How file entries get their CRC-32: first from the work's checksum cache,
// else computed by the CRC engine (and recorded in that cache); a read stops
// with the work's processing flag. Every file whose contents are read is
// counted (GetFilesReadCount).
#include <cstdint>

#include "filelists/ListWork.h"

class CFileInfo;
class CCRCSpeed;

// Gives a disk entry its CRC-32 from the work's cache, else by reading the
// file (recorded in the cache). A read that fails or finds the file changed
// marks the entry (CFileInfo::SetReadFailed); a stopped one leaves it as it
// was. Neither ever reaches the cache.
void ListCrcOfDiskFile(const ListWork& work, CFileInfo& entry, CCRCSpeed* meter);
// The work's checksum cache's value for a disk entry, 0 when unknown.
uint32_t ListCacheLookup(const ListWork& work, const CFileInfo& entry);
// The file of this size and CRC-32 leaves the collection.
void ListCacheForget(const ListWork& work, uint64_t size, uint32_t crc);
// Counts one file read.
void NoteFileRead();

// Computes the CRC-32 of many disk entries, several files side by side;
// `done` runs on the calling thread once per entry as it finishes.
#include <functional>
#include <vector>
void ListComputeDiskCrcs(const ListWork& work, const std::vector<CFileInfo*>& files, const std::function<void(CFileInfo&)>& done);
