#pragma once
// File entries and file lists: a CSV row, a file on disk or a file inside a
// ZIP or RAR archive, and the lists that a check, hunt or CSV run compares.
// Paths stay in Windows form (Windows-1252 bytes), mapped only at each
// file-system call. A list owns its entries; the match list of an entry
// points into the other list and must not be followed once that list is gone.
#include "foundation/TextUtils.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "filelists/EntryText.h"
#include "filelists/ListWork.h"

struct SweepGuard;

class CCRCSpeed;

enum FileOrigin : int { ORIGIN_DISK = 0, ORIGIN_CSV = 1, ORIGIN_ZIP = 2, ORIGIN_RAR = 3 };

class CFileInfo {
public:
    // A CSV row (origin 1, attributes 32); the comment only from the
    // comment-keeping reader.
    // Rows of one folder may share its text (EntryText).
    static std::unique_ptr<CFileInfo> CsvRow(std::string name, EntryText subFolder, uint64_t size,
                                             uint32_t crc, std::string comment = {});
    // A file on disk (origin 0): folder is absolute with a trailing backslash.
    static std::unique_ptr<CFileInfo> DiskFile(std::string name, EntryText folder, uint64_t size,
                                               int64_t lastWriteTime, bool deletable);
    // An entry of a ZIP (origin 2) or RAR (origin 3) archive: folder is the
    // folder inside the archive with a trailing backslash, empty at the top.
    static std::unique_ptr<CFileInfo> ArchiveEntry(std::string name, std::string archivePath,
                                                   std::string folder, uint64_t size, uint32_t crc,
                                                   int origin, bool deletable);

    std::string GetFullPath() const { return m_strFolder + m_strName; }
    // The path as the listing shows it in log lines: a ZIP entry's name as
    // stored in the archive ("pics/a.png"), else the full path.
    std::string GetListedPath() const { return StoredName().empty() ? GetFullPath() : StoredName(); }
    // A ZIP entry's path inside the archive as stored (its separators kept).
    const std::string& StoredName() const { return m_rare ? m_rare->storedName.str() : EntryText::Empty(); }
    void SetStoredName(std::string name) { Rare().storedName = std::move(name); }
    // A found file of a hunt that may be copied but never moved or deleted:
    // why (another collection lists it at its place, or it lies in a folder
    // the program never sweeps). Empty: the hunt folder's options rule.
    const std::string& KeepReason() const { return m_rare ? m_rare->keepReason.str() : EntryText::Empty(); }
    void SetKeepReason(std::string why) { Rare().keepReason = std::move(why); }

    // The lazy CRC-32: the stored value for CSV rows, archive entries with a
    // stored CRC and disk files computed before; else taken from the current
    // checksum cache of `work` or computed (and recorded in that cache). Whether there
    // is a CRC at all is HasCRC(): a real CRC-32 may be 00000000 (a CSV row
    // may say so), so 0 alone never means "none". A file that could not be
    // read, or changed while it was read, gets m_bCrcFailed and is not read
    // again in the same run; a stopped read leaves the entry as it was.
    // Without a CRC the answer is 0, and it is never cached, matched or
    // written as a real value.
    // A read stops with the work's processing flag.
    uint32_t GetCRC(const ListWork& work, CCRCSpeed* meter = nullptr);
    // A disk entry's CRC-32 from the work's checksum cache without reading;
    // true when the cache knew it (the value is then stored).
    bool LookupCachedCRC(const ListWork& work);
    bool HasCRC() const { return m_bHasCRC; }
    void SetCRC(uint32_t crc)
    {
        m_nCRC = crc;
        m_bHasCRC = true;
    }
    // The read failed: no CRC, and `why` for the log line that names the file.
    void SetReadFailed(std::string why);

    // Links: appends `other` unless it is already in the match list.
    void AddMatch(CFileInfo* other);
    bool HasMatches() const { return m_pMatches && !m_pMatches->empty(); }
    const std::vector<CFileInfo*>* GetMatches() const { return m_pMatches.get(); }
    void ClearMatches() { m_pMatches.reset(); }

    // The folder in CSV form relative to `base` ("\\" for the top folder,
    // "\a\b\" below; empty when folder equals base).
    std::string GetRelativeFolder(const std::string& base) const;
    // The sub-folder below `base` as the set-aside paths use it.
    std::string GetRelativeSubfolder(const std::string& base) const;
    // Sets the planned place once; false when it was set before.
    bool SetPlannedLocation(const std::string& folder, const std::string& name);
    std::string GetPlannedOrCurrentPath() const;
    // Tells the current checksum cache that this file leaves the collection.
    void ForgetInCache(const ListWork& work);

    // The fields are laid out so that a list of millions of rows pays no
    // padding: the texts first, then the numbers, then the flags.
    NameText m_strName;
    EntryText m_strFolder;
    EntryText m_strPlannedFolder;
    EntryText m_strArchivePath;
    EntryText m_strComment;
    // Why the file could not be read (m_bCrcFailed).
    EntryText m_strReadError;
    // A found file of a hunt marked surplus: the place in the collection
    // that holds a copy of it (the row's place it was put at or already
    // filled). The surplus file is deleted only while that place holds a file
    // of its size and CRC-32; empty: nothing vouches for it, it is kept.
    EntryText m_strKeptCopy;
    // A found file of a hunt marked surplus for an offline collection (its
    // folder absent, so nothing can vouch for a copy): that collection's
    // name. Its CSV lists a file of this size and CRC-32, and the user agreed
    // that found files of offline collections are deleted; it is deleted
    // while it is still as it was listed. Empty: not so marked.
    EntryText m_strListedOffline;
    std::unique_ptr<std::vector<CFileInfo*>> m_pMatches;
    int64_t m_nLastWriteTime = 0;  // FILETIME; disk files only
    uint64_t m_nSize = 0;
    int m_nOrigin = ORIGIN_DISK;
    uint32_t m_nCRC = 0;       // meaningful only with m_bHasCRC
    int m_nFound = 0;
    int16_t m_nAttributes = 0;
    int16_t m_nReportKey = 0;  // 0 to 32767
    bool m_bDeletable = false;
    bool m_bHasCRC = false;
    bool m_bAnalyse = false;
    // The file could not be read (no permission, an I/O error, gone) or
    // changed while it was read: it is neither matched nor set aside: the
    // check names it in a red log line and counts it apart in the report,
    // and nothing moves it. m_strReadError says why.
    bool m_bCrcFailed = false;
    // A CSV row whose place holds a file of its size that could not be read:
    // neither found nor missing (the report counts it apart, the missing
    // list leaves it out).
    bool m_bPlaceUnreadable = false;
    // A collection of this hunt wanted this found file and did not get it
    // (or it is a collection's own file in place): never deleted for an
    // offline collection.
    bool m_bWantedByHunt = false;

    // Deletes this file on disk (a surplus found file), to the Trash unless
    // the user switched that off; see FoundFiles.h for what it refuses.
    bool DeleteFile(std::string* error = nullptr, const ListWork& work = {});

private:
    // Texts few entries have, in one block made when the first is set.
    struct RareTexts {
        EntryText plannedName, storedName, keepReason;
    };
    RareTexts& Rare()
    {
        if (!m_rare)
            m_rare = std::make_unique<RareTexts>();
        return *m_rare;
    }
    std::unique_ptr<RareTexts> m_rare;
};

// Comparison functions for CFileList::Sort: negative, 0 or positive.
using FileCompare = int (*)(const CFileInfo*, const CFileInfo*);
int CompareByFolderThenName(const CFileInfo* a, const CFileInfo* b);
int CompareByName(const CFileInfo* a, const CFileInfo* b);
int CompareBySize(const CFileInfo* a, const CFileInfo* b);
int CompareByFolderThenSize(const CFileInfo* a, const CFileInfo* b);
int CompareByRandomKey(const CFileInfo* a, const CFileInfo* b);
int CompareByArchivePath(const CFileInfo* a, const CFileInfo* b);


// Folder scan settings (CFileList::LoadFiles).
struct ScanOptions {
    std::string folder{};            // Windows form; with or without trailing backslash
    // Folders the scan does not enter (the check's set-aside folder when it
    // lies inside the collection, other collections' folders below it).
    std::vector<std::string> skipFolders{};
    bool allFiles = true;          // false: only *.jpg and *.jpeg
    bool lookInZip = false;
    bool lookInRar = false;
    bool diskDeletable = false;
    bool zipDeletable = false;
    double* elapsedSeconds = nullptr;   // receives the scan time
    std::function<void(int count, const std::string& folder)> progress{};
    // False: names without a Windows form are skipped without a log line (a
    // second scan of a folder whose first scan named them).
    bool logSkippedNames = true;
    // The rule of the folders never swept for the folder scanned: a folder
    // below it that is one of them, or holds one, by another way than its
    // path (a bind mount) is not entered (a red log line names it).
    // Its kept folders (the program's own, every Trash) are not entered
    // either (a log line names each).
    const SweepGuard* guard = nullptr;
    // False: a mount inside the folder is not entered (a log line names
    // it): a move or copy never carries what a mount there holds.
    bool enterMounts = true;
};

// A walk of a collection's folder for that collection's own files (its
// check, a copy, a backup, a torrent): another collection's folder in it, as
// `guard` (the rule of the folders never swept for that folder and
// collection) found it - by what it is on disk, so also through a bind
// mount or a link - holds that collection's files, not this one's, and is
// not entered; nor is a protected folder a mount puts below it, nor a kept
// folder. Sets `scan.guard`; `guard` lives as long as the scan. Answers the
// other collections' folders left out (the folder itself never).
std::vector<const struct ProtectedFolder*> WalkOwnFilesOnly(ScanOptions& scan, const SweepGuard& guard);

// What a folder scan left out. Linked folders are never entered and linked
// files never listed (nothing may be read or written through a link), and
// the program's own leftovers (plat::IsOwnLeftover: proved its own, never by
// a name alone) are not files of the folder. A folder of the tree that
// exists but cannot be listed makes the scan incomplete: its files are
// unknown, not absent (a folder that is not there at all is simply empty).
struct ScanResult {
    std::vector<std::string> unreadableFolders;  // Windows form
    // Folders not entered: a protected folder reached by a mount, a kept
    // folder, a mount (without enterMounts), or a folder the scan had
    // entered already (a loop through a mount).
    std::vector<std::string> notEntered;
    std::vector<std::string> links;              // linked files left out
    std::vector<std::string> linkedFolders;      // linked folders not entered
    std::vector<std::string> unnamed;            // names with no faithful Windows form, left out (as shown)
    std::vector<std::string> ownTemporaries;     // leftovers of an interrupted run
    // Files the folder lists but the system would not let the scan look at
    // (a damaged inode, an I/O error, no permission): in the list as files
    // that could not be read (m_bCrcFailed, size unknown, never deletable),
    // and here with the reason. They are there, never absent.
    struct UnreadableFile {
        std::string path;  // Windows form
        std::string why;
    };
    std::vector<UnreadableFile> unreadableFiles;
    bool Complete() const { return unreadableFolders.empty(); }
};

// Files whose contents were read to compute a CRC-32 (disk files and archive
// entries) since the last reset: tests and the benchmark observe that an
// unchanged folder is checked without reading a file.
uint64_t GetFilesReadCount();
void ResetFilesReadCount();

// What a CSV read found wrong.
struct CsvLoadReport {
    int rows = 0;            // entries appended
    // The list's file count (CSVCount): every line taken for a file row, read
    // or not (broken rows and 0-byte files count); empty lines and lines that
    // are no file row (a header, a total) do not.
    int lines = 0;
    int brokenRows = 0;      // rows that cannot be read for sure (two readings, a size without a CRC,
                             // a line too long to be read)
    int firstBrokenLine = 0; // 1-based
    int skippedLines = 0;    // lines that are no file row (a header, too few fields, no size): left out
    int firstSkippedLine = 0;
    std::string error;       // why the file could not be read
    // The broken rows or the read error; "" when neither.
    std::string Describe(const std::string& path) const;
    // The one line that says how many lines were left out; "" when none.
    std::string DescribeSkipped(const std::string& path) const;
};

// The figures of a list as LoadCSV and CalcTotals give them, counted as the
// list is read (CFileList::CountCSV).
struct CsvListCount {
    int lines = 0;           // CsvLoadReport::lines (CSVCount)
    int rows = 0;            // the entries LoadCSV would append
    uint64_t bytes = 0;      // m_nTotalBytes
    uint64_t discBytes = 0;  // m_nCDBytes
    uint64_t folders = 0;    // the rows' folders, those that differ only in letter case being one
};

// How CFileList::CountCSV reads.
struct CsvCountOptions {
    const std::atomic<bool>* stop = nullptr;  // the read ends between two lines once set
    int tries = 3;                            // reads of a list that changes while it is read
    // Tests: called after each line read, with the read's number (0 for the
    // first) and the line's, so a test can change the file mid-read.
    std::function<void(int read, int line)> afterLine{};
};

// The size a file of `size` bytes takes on a disc, and what `folders`
// folders add (the first 12288 bytes, each further one 4096).
inline uint64_t DiscBytesOfFile(uint64_t size) { return (size / 2048) * 2048 + 2048; }
inline uint64_t DiscBytesOfFolders(uint64_t folders) { return folders ? 12288 + 4096 * (folders - 1) : 0; }

struct MakeCsvOptions {
    std::string csvPath{};      // the collection's current CSV (also names the new one)
    std::string stateTag{};     // e.g. "(Final)"
    std::string collection{};   // for the progress display (empty: no progress)
    // The comment of a row (the comment cache), or none.
    std::function<std::string(const CFileInfo&)> comment{};
};

// Matching settings (CFileList::Analyze and Compare).
struct MatchOptions {
    std::string collection{};          // named in the progress messages; empty: no messages
    bool hunt = false;               // the pass belongs to a hunt
    double* elapsedSeconds = nullptr;
};

// What CFileList::Analyze found before reading.
struct MatchStats {
    int cached = 0;                  // CRC-32 values taken from the checksum cache
    int toCompute = 0;               // files that had to be read
    int computed = 0;
    uint64_t bytesToCompute = 0;
};

class CFileList {
public:
    using Entries = std::vector<std::unique_ptr<CFileInfo>>;

    CFileList() = default;
    explicit CFileList(const ListWork& work) : m_work(work) {}
    CFileList(const CFileList&) = delete;
    CFileList& operator=(const CFileList&) = delete;

    // The stop state and checksum cache of the task working on the list
    // (default: never stopped, no cache).
    void SetWork(const ListWork& work) { m_work = work; }
    const ListWork& Work() const { return m_work; }

    size_t GetCount() const { return m_entries.size(); }
    bool IsEmpty() const { return m_entries.empty(); }
    CFileInfo* GetAt(size_t i) const { return m_entries[i].get(); }
    CFileInfo* Add(std::unique_ptr<CFileInfo> e);
    // Adds all of `more` at the end, in one step (an empty list takes them over).
    void Append(Entries&& more);
    // Removes and frees one entry (matches pointing at it must be gone).
    void Remove(CFileInfo* e);
    // Removes one entry and hands it over (null when it is not in the list).
    std::unique_ptr<CFileInfo> Take(CFileInfo* e);
    void RemoveAll()
    {
        m_entries.clear();
        m_sortedBy = nullptr;
    }
    Entries::iterator begin() { return m_entries.begin(); }
    Entries::iterator end() { return m_entries.end(); }
    Entries::const_iterator begin() const { return m_entries.begin(); }
    Entries::const_iterator end() const { return m_entries.end(); }

    // Stable. A list still in the order of a keyed comparison (folder and
    // name, name, size, folder and size, archive path) since it was sorted by
    // it is not sorted again: a check sorts its rows by folder and name once,
    // however often the fix pass and the writers ask for that order.
    void Sort(FileCompare cmp);
    void ClearMatches();
    // Found, missing and unreadable rows with their bytes, the total bytes
    // and the CD size (each folder's share included); the found count. The
    // order of the entries is left as it is: the totals do not depend on
    // it, and a caller that needs an order sorts for it.
    int CalcTotals();
    int CalcTotalsAllFound();
    // Pairs of upper-case extension and count text.
    void CountExtensions(std::vector<std::string>& out) const;

    // Folder scan (with the contents of ZIP and RAR archives when asked).
    ScanResult LoadFiles(const ScanOptions& options);
    int AddZipEntries(const std::string& zipPath, bool deletable);
    int AddRarEntries(const std::string& rarPath);

    // --- CSV and ECSV (CsvList.cpp) -------------------------------------
    // Appends one entry per accepted row; false when the file cannot be
    // read. Rows that cannot be understood, or read two ways, are skipped
    // and counted in the report (a row of a 0-byte file is skipped without
    // counting). CR LF, LF and CR end lines; a leading UTF-8 byte-order mark
    // is dropped.
    // A read stops between two lines once `stop` is set: false, nothing added.
    bool LoadCSV(const std::string& path, double* elapsedSeconds = nullptr, CsvLoadReport* report = nullptr,
                 const std::atomic<bool>* stop = nullptr);
    bool LoadCSVWithComments(const std::string& path, double* elapsedSeconds = nullptr,
                             CsvLoadReport* report = nullptr);
    // The same read as LoadCSV, counting instead of keeping the rows: the
    // figures LoadCSV and CalcTotals give for the file (the report as
    // LoadCSV fills it), in one read that keeps no row: one line at a time
    // and a 16-byte fingerprint of each distinct folder (folded), whatever
    // the length of the list or of its folders' names. A list that changes
    // while it is read (replaced at its path, written to) is read again;
    // false when it cannot be read, keeps changing, or the read was stopped.
    static bool CountCSV(const std::string& path, CsvListCount& out, CsvLoadReport* report = nullptr,
                         const CsvCountOptions& options = {});
    // Writes the list (filled by a folder scan) as a CSV; returns the path
    // of the new file, or the old path unchanged when nothing was replaced.
    std::string MakeCSV(const MakeCsvOptions& options, uint64_t& totalBytes, std::string& alert,
                        std::string* error = nullptr);
    bool FindDuplicates(std::string& alert);

    // --- matching (Matching.cpp): called on the file list with the rows --
    // Links files and rows of equal size and CRC-32 (names take no part).
    // Only files whose size occurs among the rows are read, and every CRC
    // the checksum cache holds is taken from it first. Both lists end
    // sorted by size; the rows' totals are computed.
    bool Analyze(CFileList& rows, const MatchOptions& options, MatchStats* stats = nullptr);
    // One pass that computes lazily while it links; with showFound the
    // running count of matches goes to the view (code 5).
    bool Compare(CFileList& rows, const MatchOptions& options, bool showFound);

    // --- report, listing, missing list (CheckReport.cpp; see CheckReport.h)
    bool WriteCheckReport(const std::string& path, CFileList& files, const std::string& trigger,
                          const struct ReportCollection& collection, int* missLeech = nullptr,
                          std::string* error = nullptr);
    bool WriteFakeVerifiedReport(const std::string& path, const std::string& trigger,
                                 const struct ReportCollection& collection, std::string* error = nullptr);
    bool WriteListing(std::ostream& out, bool withCrc) const;
    // `refused` (optional) answers why the list may not be written at the
    // path it gets (nothing written then, the answer in `error`).
    bool WriteMissingCSV(const std::string& basePath, std::string* finalPath = nullptr, std::string* error = nullptr,
                         const std::function<std::string(const std::string& path)>& refused = {});

    // --- post-check fixing (PostCheckFix.cpp; see PostCheckFix.h) --------
    // Called on the CSV list with the disk list; removes the disk entries
    // of the files it set aside (or left for lack of room) and frees them.
    struct FixResult FixFileLocations(CFileList& disk, const struct FixOptions& options);
    // Called on the disk list: letter case of files (and folders) whose path
    // equals the CSV's without case, per rename mode 1..6. Nothing in a
    // folder the guard protects (and not the collection folder itself when
    // it is one) is renamed.
    int MatchAndRename(CFileList& rows, const std::string& collectionFolder, int renameMode,
                       const std::string& collection = {}, const struct SweepGuard* guard = nullptr);
    bool CheckZeroSize(std::string& alert);
    bool CheckDoubleSpaces(std::string& alert);
    bool CheckOddCharacters(std::string& alert);

    // --- hunt (Hunt.cpp; see Hunt.h): called on the CSV rows after they
    // were matched with the hunt list. False at once when stopped at entry.
    bool ExecuteHunt(const struct HuntOptions& options, struct HuntResult& result);

    // --- collection move and copy (CollectionMove.cpp; see CollectionMove.h)
    // 1 when the move may start, 0 when stopped, else a CheckMoveResult.
    int CheckMove(const struct CollectionMoveOptions& options, bool* stopped) const;
    // False when it did not start (stopped, no room) or a file could neither
    // be moved nor copied; `copiedInstead` gets the files copied, not moved.
    bool MoveFiles(const struct CollectionMoveOptions& options, std::vector<std::string>& copiedInstead,
                   bool* stopped) const;
    // False only when it did not start; `failed` gets the files not copied.
    bool CopyFiles(const struct CollectionMoveOptions& options, std::vector<std::string>& failed,
                   bool* stopped) const;

    // --- deleting surplus found files (FoundFiles.cpp; see FoundFiles.h) --
    // Called on a list of surplus ZIP entries (not owned): removes them from
    // their archives, one opening and one write per archive, and deletes a
    // ZIP file left without files. The number of entries removed.
    int DeleteFoundFromZips(int* zipsDeleted, std::string* log);

    int m_nFound = 0;
    int m_nMissing = 0;      // rows without a file (rows whose file could not be read not counted)
    int m_nUnreadable = 0;   // rows whose file is at its place but could not be read
    std::string m_strBaseFolder;
    std::vector<std::string> m_seenRarVolumes;
    uint64_t m_nTotalBytes = 0;
    uint64_t m_nCDBytes = 0;
    uint64_t m_nFoundBytes = 0;

private:
    Entries m_entries;
    ListWork m_work;
    // The keyed comparison the entries are in order of (null: none known).
    // Adding an entry forgets it; removing one keeps the order.
    FileCompare m_sortedBy = nullptr;
};

// Reads the file headers of one RAR volume (RAR 4 and RAR 5) without
// unpacking anything: entry path, unpacked size and stored CRC-32. Folders
// and split parts before the last are left out; encrypted entries are marked
// (their checksum may be keyed). False when the headers themselves are
// encrypted, damaged or run past the end of the file.
struct RarStoredCrc {
    std::string path;   // as stored, '/' turned into '\'
    bool utf8 = true;   // false: an old 8-bit name, not UTF-8
    uint64_t size = 0;
    uint32_t crc = 0;
    bool encrypted = false;
};
struct RarHeaders {
    bool solid = false;
    std::vector<RarStoredCrc> files;
};
bool ReadRarHeaders(const std::string& nativePath, RarHeaders& out, std::string* error = nullptr);

// CRC-32 of one archive entry by streaming it out of the archive (used when
// the archive gives no stored CRC). 0 when it could not be read or its data
// is not the `size` bytes its header says (the reading stops one byte past).
uint32_t StreamArchiveEntryCrc(const std::string& archivePath, const std::string& entryPath, uint64_t size);
