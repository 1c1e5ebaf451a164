#pragma once
// One entry of an open ZIP archive written out to a file, its CRC-32 checked
// by libzip and its length compared; on any failure the file is removed.
// A downloaded archive is outside input: an entry over its size cap
// (foundation/HttpDownload.h) is not unpacked.
#include <cstdint>
#include <string>

struct zip;
enum class SizeCap;

// `exclusive`: the file must not exist yet (it is created, never replaced).
bool CopyZipEntryToFile(struct zip* archive, uint64_t index, uint64_t size, const std::string& target,
                        bool exclusive, SizeCap cap);
