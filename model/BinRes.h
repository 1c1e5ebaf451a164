#pragma once
// Files carried inside the program as byte arrays (the change log, the help
// page, report template pieces), addressed by a type name and a number, and
// written beside the program on demand. Whoever holds the bytes registers
// them at start-up.
#include <cstddef>
#include <string>

namespace BinRes {
void Register(const std::string& type, int id, const void* data, std::size_t size);
// Writes the resource to folder + fileName (created or replaced as a whole);
// a missing resource writes an empty file. False when the file cannot be written.
// `error`, when given, says why it was not written.
bool ExtractToFile(const std::string& type, const std::string& folder, const std::string& fileName, int id,
                   std::string* error = nullptr);
// The resource as text, up to its first NUL byte; empty when missing.
bool LoadText(const std::string& type, std::string& out, int id);
}  // namespace BinRes
