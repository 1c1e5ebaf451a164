#pragma once
// Deleting what a hunt found and no longer needs: surplus found files in the
// hunt folders and surplus entries of ZIP archives there.
//
//   std::string huntLog;
//   FoundDeleteResult r = DeleteSurplusFoundFiles(huntList, huntLog);
//
// A found file is surplus when the hunt marked it so (found mark 1), did not
// put this very file anywhere (no planned folder) and its hunt folder asks
// for it (the deletable flag: "Delete found files" for files on disk,
// "Delete from ZIP" for ZIP entries). Entries of RAR archives are never
// deleted. Nothing is deleted on that mark alone:
// - the place named by CFileInfo::m_strKeptCopy must hold, at the moment of
//   the delete, a file of the found file's size and CRC-32 (read again), and
//   must not be the found file itself; a found file on disk must still have
//   the size and time it was listed with;
// - a file is deleted to the Trash unless "Delete2RecycleBin" is off; then it
//   is removed (a read-only file too);
// - an empty path, a drive root, a folder, a symbolic link, and the
//   program's and the script's own folders are never deleted, nor is a
//   found file with a keep reason (CFileInfo::m_strKeepReason);
// - a ZIP archive is opened once, its surplus entries (chosen by their own
//   index, so two equal entries are two entries; indexes and sizes are
//   64-bit) removed in one write that replaces the archive only when it is
//   complete; an archive that would be left without files (an entry that
//   holds data is a file whatever its attributes) is not written but
//   deleted whole, as a file on disk is (Trash unless "Delete2RecycleBin" is
//   off); an archive that cannot be opened or is held open elsewhere keeps
//   its entries, with a red log line.
// The hunt log gets "Deleting <path> - Success" or " - Failure (<why>)" per
// file on disk, "Deleting file in ZIP archive <zip>: <path>" per entry taken
// out or "Keeping file in ZIP archive <zip>: <path> (<why>)" per entry kept,
// and "Deleting empty ZIP file <zip> - Success" (or " - Failure (<why>)").
#include <string>

#include "filelists/FileList.h"

// Surplus by the hunt's marks and the hunt folder's options (see above).
bool IsSurplusFoundFile(const CFileInfo& e);
// True when m_strKeptCopy holds a copy of the found file now (size and
// CRC-32 read again); otherwise false with the reason.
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
