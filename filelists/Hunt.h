#pragma once
// Carrying out a hunt for one collection: each CSV row with a match in the
// hunt list gets one found file at its place, moved, copied or extracted.
// Nothing is lost or replaced: an existing file at a row's place stays, moves
// and copies go through the careful path, and a found file with a keep reason
// is only ever copied. Found marks (CFileInfo::m_nFound) tell the deletion of
// found files which entries are surplus: 1 only when a verified copy is known
// to be at the row's place, or when the collection is offline (nothing is
// placed into it; every match of its rows is surplus, as the user agreed
// when the hunt began) and no collection of the hunt still wants the file.
// Placed files are flushed to the disk several at a time
// (plat::FileOpBatch): a moved source goes only once its copy is there.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filelists/FileList.h"
#include "platform/FolderIdentity.h"

struct HuntOptions {
    std::string collectionFolder{};  // the collection folder (Windows form)
    std::string collection{};        // name for progress and log lines
    bool online = true;              // the folder is present and files may be placed into it
                                     // (offline: every match is surplus, nothing is placed)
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
    std::string errors;     // failures, one a line, for red log lines (empty: none)
};

// The hunt log's line for a found file its hunt folder would give up but
// that must stay (see above); empty for any other file.
std::string KeepingLine(const CFileInfo& file);

// The file to use for a row whose place is wantedFolder + name: the match
// already there (the same place on disk, however its path is written);
// else the first that the hunt has already placed; else the first. Null for
// an empty list. Marks nothing. `places` keeps the folders resolved (null:
// resolved for this call).
CFileInfo* ChooseHuntSource(const std::vector<CFileInfo*>& matches, const std::string& wantedFolder,
                            const std::string& name, plat::FolderResolver* places = nullptr);
