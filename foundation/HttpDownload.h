#pragma once
// HTTP downloads of repository replies, CSV lists and zipped CSVs, and the
// splitter of the repository's key=value replies. A download runs in a worker
// thread of its own and succeeds only on a 2xx status with the whole body; past
// the time-out it is aborted (a worker that does not end is left to finish: it
// owns its state; the close ends and joins it, EndDownloadWorkers). The URL is never logged (it may carry credentials); a body
// over the cap of its kind is cut off and the target removed. Temporary files
// go to a private folder of this process (mode 0700).
// Every transfer (these downloads, the update's and the CSV upload's) ends by
// the overall limit and the low-speed limit of its kind, and at once when the
// program closes (SetTransfersAborted).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ViewSink;

// --- Time-outs ---------------------------------------------------------------------
// The download time-out ("CSVTimeoutValue", set by the settings load).
void SetCsvDownloadTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds GetCsvDownloadTimeout();
// The wait after an aborted transfer before the worker is given up (5 s).
void SetCsvDownloadGrace(std::chrono::milliseconds grace);
// The connect time-out of one transfer (15 s).
void SetCsvConnectTimeout(std::chrono::milliseconds timeout);

// --- Limits of each kind of transfer ------------------------------------------------
// A transfer ends when it has lasted `overall`, or when fewer than
// `lowSpeedBytes` bytes a second went for `lowSpeedTime` (0 bytes: no
// low-speed limit). The defaults:
//   Reply          repository replies, new-CSV lists: the download time-out,
//                  under 64 bytes/s for 30 s
//   Archive        zipped CSVs, the statistics archive: the download time-out,
//                  under 512 bytes/s for 60 s
//   UpdateInfo     the update's version file: 60 s, under 16 bytes/s for 30 s
//   UpdatePackage  the update package: 30 min, under 1024 bytes/s for 60 s
//   Upload         each FTP request of a CSV upload: 10 min, under 512
//                  bytes/s for 60 s
// Tests set their own.
enum class TransferKind { Reply, Archive, UpdateInfo, UpdatePackage, Upload };
struct TransferLimits {
    std::chrono::milliseconds overall{0};  // 0: the download time-out ("CSVTimeoutValue")
    long lowSpeedBytes = 0;
    std::chrono::seconds lowSpeedTime{0};
};
void SetTransferLimits(TransferKind kind, const TransferLimits& limits);
TransferLimits GetTransferLimits(TransferKind kind);
// The defaults above back.
void ResetTransferLimits();
// The overall limit in force (the download time-out for 0).
std::chrono::milliseconds TransferOverallLimit(TransferKind kind);

// --- Ending every transfer -------------------------------------------------------------
// Set by the program's close: every running download and upload ends at its
// next progress call (at least once a second) and none starts any more.
void SetTransfersAborted(bool aborted);
bool TransfersAborted();
// The close: aborts every transfer and joins the download workers, also those
// their callers gave up on; true when none is left within `timeout`.
bool EndDownloadWorkers(std::chrono::milliseconds timeout);

// --- Size caps ---------------------------------------------------------------------
// Each kind of download, and each file unpacked from a downloaded archive,
// has a cap in bytes; the settings load sets them from "NMC_Settings.ini"
// (section "Settings", the key in MB), else the default applies.
enum class SizeCap {
    Reply,        // repository replies and new-CSV lists ("MaxReplyMB", 64)
    Archive,      // zipped CSVs and the statistics archive ("MaxArchiveMB", 256)
    Unpacked,     // a file unpacked from a downloaded archive: a zipped CSV's CSV,
                  // the statistics text ("MaxUnpackedMB", 256)
    Update,       // the update's package and program ("MaxUpdateMB", 256)
    UpdateInfo,   // the update's version file: a fixed 64 KiB, no setting
};
void SetSizeCap(SizeCap kind, uint64_t bytes);
uint64_t GetSizeCap(SizeCap kind);
// The settings key of the kind ("" for none) and its default in MB.
const char* SizeCapKey(SizeCap kind);
int SizeCapDefaultMB(SizeCap kind);
// The red log line (and error text) for `what` passing the cap of its kind:
// "<what> is larger than <cap> (MaxReplyMB): stopped, nothing kept" (no key
// in brackets for a cap without a setting).
std::string SizeCapLine(SizeCap kind, const std::string& what);

// --- Temporary files ---------------------------------------------------------------
// The private temporary folder (Windows form, trailing "\"): a new folder
// "nmc-XXXXXX" under $TMPDIR (else /tmp), made on first use; empty when it
// cannot be made. It names its owner (plat::MakeOwnedTempFolder) while this
// process runs.
std::string GetPrivateTempFolder();
// The run notes in its private temporary folder every folder it writes its
// temporaries in (plat::SetWritingNoteFolder): a start after a run that was
// cut or killed removes that run's unfinished copies there
// (RemoveAbandonedPrivateTempFolders), wherever its tasks were writing.
void NoteWritingInPrivateTempFolder();
// Removes the private temporary folder with whatever is left in it (the
// program's orderly end calls it once every thread has ended, and a process
// that ends through exit() does it too; a run cut with threads still running
// keeps it, with its note); the next use makes a new one.
void RemovePrivateTempFolder();
// Removes the private temporary folders of runs that ended without removing
// theirs (killed, a crash); never one of a running program. The start-up
// calls it. The number removed.
int RemoveAbandonedPrivateTempFolders();
// A new empty file "NMC<number in hex>.<extension>" in the private
// temporary folder, created exclusively (a name that exists already is
// passed over); its Windows-form path, or "" when none could be created.
// The number is a counter from 0, up by one per name handed out. A file
// made there goes with the run, as every temporary file of the program does.
std::string MakeTempFileName(const std::string& extension);

// --- Downloads -----------------------------------------------------------------------
// Downloads the URL into the target file (created or truncated). True when
// the whole resource was written; on false `error` receives the reason
// ("OpenURL returned nothing", "Could not create file", the transfer's own
// error, "Timeout in CSV download thread!"); it is untouched on success.
// `progress` may be null; `cancel`, when given and set, aborts the transfer
// (set before the call: none starts) with "Download cancelled".
// The body may not pass the cap of `cap`; the limits are those of `kind`.
bool DownloadWithTimeout(const std::string& url, const std::string& targetFile, ViewSink* progress,
                         std::string& error, const std::atomic<bool>* cancel = nullptr,
                         SizeCap cap = SizeCap::Archive, TransferKind kind = TransferKind::Archive);
// The blocking download of the program's update files (TransferKind
// UpdateInfo or UpdatePackage, with the size cap of the same kind): on the
// calling thread, no progress, nothing logged but the line of a passed size
// cap (the file is then removed). A connection that cannot be made is tried
// 3 more times (each attempt with the connect time-out). True when the server
// answered 2xx and the whole, non-empty body is in the file; on false the
// file may hold part of a body.
bool HttpDownloadToFile(const std::string& url, const std::string& targetFile, TransferKind kind);
// A new temporary file ("tmp" / "zip") and the download into it. The file
// belongs to the caller from the moment its name is set, also on failure.
// The reply or list ("tmp") is of the kind Reply (cap SizeCap::Reply), the
// ZIP of the kind Archive (cap SizeCap::Archive). `cancel`, when given and
// set, stops the download within about a second ("Download cancelled").
bool DownloadCsvToTemp(std::string& tempFile, ViewSink* progress, const std::string& url, std::string& error,
                       const std::atomic<bool>* cancel = nullptr);
bool DownloadZipToTemp(std::string& tempFile, ViewSink* progress, const std::string& url, std::string& error,
                       const std::atomic<bool>* cancel = nullptr);

// --- URL helpers ------------------------------------------------------------------------
// "scheme://host[:port]" of an absolute http(s) address, lower-cased, the
// default port added; "" when the text is no such address.
std::string UrlOrigin(const std::string& url);

// --- Replies ------------------------------------------------------------------------------
// The key=value pairs of a reply. Keys compare exactly.
class RepoStatus {
public:
    // The value converted like atoi when the key is present, else the default.
    int Lookup(const std::string& key, int defaultValue) const;
    // The value when the key is present, else the default.
    std::string GetValue(const std::string& key, const std::string& defaultValue) const;
    bool Has(const std::string& key) const { return values.count(key) != 0; }
    void Set(const std::string& key, const std::string& value) { values[key] = value; }
    void RemoveAll() { values.clear(); }
    std::size_t GetCount() const { return values.size(); }

private:
    std::map<std::string, std::string> values;
};

// Splits a reply at the separator into lines and the lines with "=" into the
// map (key before the first "=", value after it, both trimmed; a later key
// replaces an earlier one). An empty rest after the last separator adds no
// line.
class MyParser {
public:
    MyParser(const std::string& text, const std::string& separator);
    RepoStatus status;
    const std::vector<std::string>& GetLines() const { return lines; }

private:
    std::string text;
    std::string separator;
    std::vector<std::string> lines;
};
