#pragma once
// Deleting what a hunt found and no longer needs: surplus found files in the
// hunt folders and surplus entries of ZIP archives there (never RAR entries).
// Nothing is deleted on the hunt's mark alone: the kept copy must hold the
// same size and CRC-32 at the moment of the delete, or, for a file an
// offline collection lists (the user agreed to that deletion), the file must
// be as it was listed. A file with a keep reason, a root, a folder, a link or
// the program's and the script's folders are never deleted. Files go to the
// Trash unless "Delete2RecycleBin" is off; an archive that loses entries
// nothing else holds a copy of goes to the Trash as it was, its rewritten
// copy taking its place. A ZIP archive is replaced only by a complete one.
#include <string>

#include "filelists/FileList.h"

// Surplus by the hunt's marks and the hunt folder's options (see above).
bool IsSurplusFoundFile(const CFileInfo& e);
// True when m_strKeptCopy holds a copy of the found file now (size and
// CRC-32 read again), or, without one, when an offline collection lists it
// and it is as it was listed; otherwise false with the reason.
// A found file without its CRC-32 yet gets it through `work`.
bool KeptCopyIsInPlace(CFileInfo& found, std::string* why = nullptr, const ListWork& work = {});
// True for a path that no delete may touch: empty, a drive root, or the
// program's or the script's own folder.
bool IsRefusedDeletePath(const std::string& path);

struct FoundDeleteResult {
    int dupes = 0;         // files on disk deleted
    int dupesInZip = 0;    // entries taken out of ZIP archives
    int zipsDeleted = 0;   // ZIP files deleted because no file was left in them
    int failed = 0;        // files on disk that stay (kept copy not verified, delete failed)
};

// The deletion step after a hunt: every surplus file on disk is deleted,
// then the surplus ZIP entries are taken out of their archives. Progress
// goes to the collection list view ("Deleting files", "Deleted: %d"). Stops
// between files when "Stop processing" is given.
FoundDeleteResult DeleteSurplusFoundFiles(CFileList& huntList, std::string& log);
