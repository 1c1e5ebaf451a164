#pragma once
// Carrying out a hunt for one collection: after the hunt list (every file of
// the hunt folders, with the entries of their ZIP and RAR archives) has been
// matched with the collection's CSV rows by size and CRC-32, each row that
// has a match gets one found file at its place in the collection folder:
// moved or copied from a hunt folder (moved when the hunt folder's
// delete-found option is on and the file is not on a CD/DVD), or extracted
// from its archive. Every action is a line of the hunt log:
//   Moving|Copying <found file> to <target> - Success
//   Extracting <archive>-><entry> to <target> - Failure (<reason>)
//
//   rows.Analyze-ed with the hunt list ...
//   HuntOptions o{.collectionFolder = "D:\\coll\\", .collection = "Beach"};
//   HuntResult r;
//   rows.ExecuteHunt(o, r);     // r.log, r.errors, r.found, r.placed
//
// Which file is used: the match already at the row's place; else one the
// hunt has already placed for another row (copied from there); else the
// first match (the first hunt folder wins).
//
// Found marks (CFileInfo::m_nFound) tell the deletion of found files which
// hunt-list entries are surplus: 1 only when a copy with the same size and
// CRC-32 is known to be at the row's place (it was there and is verified,
// or the hunt has just put it there and verified it); 0 for a file the hunt
// used and kept, for one whose placing failed or was stopped. A ZIP entry
// extracted for a folder that asks to delete found files is marked 1 (the
// file is now in the collection); a file moved or copied gets a planned
// location and is never deleted as surplus. Marks set by an earlier
// collection of the same hunt are raised, never cleared, except for a file
// this collection tried to use and could not.
//
// Never lost, never replaced:
// - an existing file at a row's place is never replaced; when it is not the
//   row's file (other size or CRC-32) the found file is kept and an error
//   line says so; a collection that is not online gets nothing and marks
//   nothing (what it holds is unknown);
// - rows whose sub-folder or name would lead outside the collection folder
//   are not placed (IsSafeRowPath);
// - moves and copies go through the careful path (plat::CarefulMove and
//   CarefulCopy, failing on a clash, verifying the CRC-32 of a copy; a file
//   in use is never moved); extractions through ArchiveExtract.h (temporary
//   file, CRC-32 verified, renamed without replacing), each archive opened
//   once per call however many files it gives;
// - a found file with a keep reason (CFileInfo::m_strKeepReason: another
//   collection lists it at its place, or it lies in a folder the program
//   never sweeps) is copied or extracted, never moved, marked for removal or
//   deleted, whatever its folder asks; the log says so once per file used:
//   "Keeping <found file> where it is (<reason>): copied, never moved or deleted";
// - "Stop processing" is polled between rows and files and inside each
//   copy or extraction; a stopped step leaves nothing half-written.
//
// Progress to the view sink: code 11 with the plan (actions, bytes), 17 as
// the files go (at most once a second), 24 at the end.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filelists/FileList.h"

struct HuntOptions {
    std::string collectionFolder{};  // the collection folder (Windows form)
    std::string collection{};        // name for progress and log lines
    bool online = true;              // the folder is present and files may be placed into it
    // Free space of the drive of a path in KiB (null: asked of the system).
    std::function<int64_t(const std::string& path)> freeSpaceKB{};
};

struct HuntResult {
    int found = 0;          // matches of the rows (the collection's hunt-found count)
    bool placed = false;    // files were planned for the collection
    int done = 0;           // files put in place
    int failed = 0;         // planned files that could not be put in place
    bool stopped = false;
    std::string log;        // one line per action
    std::string errors;     // failures, for a red log line (empty: none)
};

// The file to use for a row whose place is wantedFolder + name: the match
// already there; else the first that the hunt has already placed; else the
// first. Null for an empty list. Marks nothing.
// The hunt log's line for a found file its hunt folder would give up but
// that must stay (see above); empty for any other file.
std::string KeepingLine(const CFileInfo& file);

CFileInfo* ChooseHuntSource(const std::vector<CFileInfo*>& matches, const std::string& wantedFolder,
                            const std::string& name);
