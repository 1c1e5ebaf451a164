#pragma once
// A folder's listing that also gives the entries the kernel would not let
// it look at: their stat refused with anything but "gone" (ENOENT, ENOTDIR)
// - a damaged inode (EBADMSG, EUCLEAN), an I/O error, no permission. The
// plain ListDirectory leaves these out as if they were not there; a walk
// that must never take such a file for a missing one asks for them here and
// says each.
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace plat {

struct RefusedEntry {
    std::string name;        // Windows-1252 name
    std::string nativeName;  // the name on disk (UTF-8)
    int error = 0;           // errno of the refused look
    bool isDirectory = false;  // the listing names it a folder: what it holds is unknown
};

// As ListDirectory (entries, identity, names without a Windows form), and
// the entries that could not be looked at in `refused`.
bool ListDirectory(const std::string& folder, std::vector<DirEntry>& entries, bool logSkippedNames, FolderId& listed,
                   std::vector<std::string>& unnamed, std::vector<RefusedEntry>& refused);

}  // namespace plat
