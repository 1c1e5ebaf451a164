#pragma once
// One entry of an open ZIP archive written out to a file: the data is read
// through libzip (which checks the stored CRC-32), written, and its length
// compared with the entry's size. On any failure the file is removed again.
#include <cstdint>
#include <string>

struct zip;

// `exclusive`: the file must not exist yet (it is created, never replaced).
bool CopyZipEntryToFile(struct zip* archive, uint64_t index, uint64_t size, const std::string& target,
                        bool exclusive);
