#pragma once
// One entry of an open ZIP archive written out to a file, its CRC-32 checked
// by libzip and its length compared; on any failure the file is removed.
// A downloaded archive is outside input: an entry over its size cap
// (foundation/HttpDownload.h) is not unpacked.
#include <cstdint>
#include <string>

#include "foundation/FileUtils.h"

struct zip;
enum class SizeCap;

// The entry's file name (the part after its last "/" or "\") in the model's
// Windows-1252 form. The name is judged on the bytes the archive stores,
// before any decoding, so a control byte (DEL included) or a separator is
// refused whatever a code page would make of it; then the decoded name (UTF-8
// flag, else code page 437) must have a Windows-1252 form and pass the same
// rule. False, with `name` empty, when the entry's name may not become a file
// name.
bool ZipEntryFileName(struct zip* archive, uint64_t index, std::string& name, NameRule rule = NameRule::Plain);

// `exclusive`: the file must not exist yet (it is created, never replaced).
bool CopyZipEntryToFile(struct zip* archive, uint64_t index, uint64_t size, const std::string& target,
                        bool exclusive, SizeCap cap);
