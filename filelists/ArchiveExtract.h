#pragma once
// Taking files out of one ZIP or RAR archive of a hunt list, the archive
// opened once for all of them. An entry's stored name is never used as a
// path: each file is written to a temporary file beside its target, checked
// (size, CRC-32) and renamed without replacing anything. A failure or a stop
// leaves no file behind.
//
// An archive is outside input and its headers may lie. A job's file never
// takes more than its bound: the entry's size as its header gives it, or the
// size the list asks for when that is smaller. An entry that gives one byte
// more is stopped there, what was written is removed and one red line says
// so; an entry that gives fewer bytes than its header says fails as well.
// A job starts only when the target's drive has room for its bound then,
// so what earlier jobs wrote counts, whichever drive the archive is on.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filelists/FileList.h"

namespace plat {
class FileOpBatch;
}
#include "filelists/ListWork.h"

constexpr uint64_t kNoListSize = ~uint64_t(0);

struct ArchiveExtraction {
    CFileInfo* entry = nullptr;  // an archive entry of the hunt list (origin 2 or 3)
    std::string target;          // full path of its new place (Windows form)
    uint64_t listSize = kNoListSize;  // the size the list asks for (the row's)
    bool attempted = false;      // false: the pass stopped before this job
    bool ok = false;
    std::string why{};           // the reason of a failure
};

// Carries out the jobs, which all name entries of `archivePath` (a ZIP when
// `origin` is ORIGIN_ZIP, else a RAR set), opening it once. `done` runs after
// each attempted job, in the order the jobs are carried out (given order for
// a ZIP, the archive's order for a RAR); `progress` gets the bytes written
// so far of the current job. Returns the number of jobs that succeeded.
// With `batch`, each verified file waits for the batch's flush before it
// gets its name (platform/FileOps.h): a job's success is final only then,
// when a file that cannot be written or named turns it back (with why).
// `freeKB` gives the free space of a path's drive in KiB (null: asked of the
// system); a job without room fails with no reason ("----").
int ExtractFromArchive(const ListWork& work, const std::string& archivePath, int origin, std::vector<ArchiveExtraction>& jobs,
                       const std::function<void(ArchiveExtraction&)>& done,
                       const std::function<void(uint64_t bytes)>& progress = {}, plat::FileOpBatch* batch = nullptr,
                       const std::function<int64_t(const std::string& path)>& freeKB = {});

// The most a job's file may take: the entry's size, or the list's when smaller.
uint64_t ExtractionBound(const ArchiveExtraction& job);

// Archives opened (for listing or extraction) since the last reset: tests
// and the benchmark check that a hunt opens each archive once.
uint64_t GetArchiveOpenCount();
void ResetArchiveOpenCount();
void CountArchiveOpen();

// Shared with the listing (ArchiveListing.cpp): the folder and name a
// stored entry name is listed under (Windows-1252; false when it has none);
// the volumes of the RAR set a path belongs to, in order; and the set opened
// for reading with libarchive (null with `error`; freed with
// archive_read_free).
bool SplitArchiveEntryName(const std::string& stored, bool utf8, std::string& folder, std::string& name);
std::vector<std::string> ArchiveRarVolumes(const std::string& path);
struct archive* OpenArchiveRarVolumes(const std::vector<std::string>& volumes, std::string& error);
