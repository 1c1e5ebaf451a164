#pragma once
// One entry of an open ZIP archive written out to a file: the data is read
// through libzip (which checks the stored CRC-32), written, and its length
// compared with the entry's size. On any failure the file is removed again.
//
// A downloaded archive is outside input: the entry may not be larger than
// the size cap of its kind (foundation/HttpDownload.h). An entry that says
// it is larger, or gives more data than it said, is not unpacked (or its
// part is removed) and the red line of SizeCapLine is logged.
#include <cstdint>
#include <string>

struct zip;
enum class SizeCap;

// `exclusive`: the file must not exist yet (it is created, never replaced).
bool CopyZipEntryToFile(struct zip* archive, uint64_t index, uint64_t size, const std::string& target,
                        bool exclusive, SizeCap cap);
