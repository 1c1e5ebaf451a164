#pragma once
// Appends to a file the script reads and writes (the command file): one
// write() on a descriptor opened for appending, after a last line that is
// whole. The caller holds the locks.
#include <string>

namespace plat::profile {

bool AppendLocked(const std::string& file, const std::string& native, const std::string& text);

}  // namespace plat::profile
