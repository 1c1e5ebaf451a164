#pragma once
// Taking files out of one ZIP or RAR archive of a hunt list, the archive
// opened once for all of them (never once per entry):
// - ZIP (libzip): the entry is found by its size and stored CRC-32 in one
//   pass over the central directory (64-bit indexes and sizes, ZIP64);
// - RAR (libarchive, the volumes of a set read together): the entries are
//   taken in the archive's own order in one pass, found by their name as
//   the listing gave it and their size (a solid archive is read once); an
//   entry of that name and size whose data is not the job's (two entries of
//   one name) leaves the job to a later entry of the name.
// Safety: an entry's stored name is never used as a path: each file goes
// to the place its job names, written first to a temporary file beside it
// (".nmc-copy-XXXXXX", recognised by plat::IsOwnTemporaryName), its size
// and CRC-32 compared with the entry's, and only then renamed to its place
// by a rename that never replaces an existing file. An encrypted entry, an
// archive that cannot be opened or is broken, a stop ("Stop processing",
// polled between entries and inside each one) or any failure leaves no
// file behind: the job fails with a reason, and a damaged or unopenable
// archive gets one red log line.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filelists/FileList.h"
#include "filelists/ListWork.h"

struct ArchiveExtraction {
    CFileInfo* entry = nullptr;  // an archive entry of the hunt list (origin 2 or 3)
    std::string target;          // full path of its new place (Windows form)
    bool attempted = false;      // false: the pass stopped before this job
    bool ok = false;
    std::string why;             // the reason of a failure
};

// Carries out the jobs, which all name entries of `archivePath` (a ZIP when
// `origin` is ORIGIN_ZIP, else a RAR set), opening it once. `done` runs after
// each attempted job, in the order the jobs are carried out (given order for
// a ZIP, the archive's order for a RAR); `progress` gets the bytes written
// so far of the current job. Returns the number of jobs that succeeded.
int ExtractFromArchive(const ListWork& work, const std::string& archivePath, int origin, std::vector<ArchiveExtraction>& jobs,
                       const std::function<void(ArchiveExtraction&)>& done,
                       const std::function<void(uint64_t bytes)>& progress = {});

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
