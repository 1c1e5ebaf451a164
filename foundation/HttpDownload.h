#pragma once
// HTTP downloads of repository replies, CSV lists and zipped CSVs, and the
// splitter of the repository's key=value replies. A download runs in a worker
// thread of its own and succeeds only on a 2xx status with the whole body; past
// the time-out it is aborted (a worker that does not end is left to finish: it
// owns its state). The URL is never logged (it may carry credentials); a body
// over the cap of its kind is cut off and the target removed. Temporary files
// go to a private folder of this process (mode 0700).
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

// --- Size caps ---------------------------------------------------------------------
// Each kind of download, and each file unpacked from a downloaded archive,
// has a cap in bytes; the settings load sets them from "NMC_Settings.ini"
// (section "Settings", the key in MB), else the default applies.
enum class SizeCap {
    Reply,        // repository replies and new-CSV lists ("MaxReplyMB", 64)
    Archive,      // zipped CSVs and the statistics archive ("MaxArchiveMB", 256)
    Unpacked,     // a file unpacked from a downloaded archive: a zipped CSV's CSV,
                  // the statistics text ("MaxUnpackedMB", 256)
    Update,       // the update's version file, package and program ("MaxUpdateMB", 256)
};
void SetSizeCap(SizeCap kind, uint64_t bytes);
uint64_t GetSizeCap(SizeCap kind);
// The settings key of the kind and its default in MB.
const char* SizeCapKey(SizeCap kind);
int SizeCapDefaultMB(SizeCap kind);
// The red log line (and error text) for `what` passing the cap of its kind:
// "<what> is larger than <cap> (MaxReplyMB): stopped, nothing kept".
std::string SizeCapLine(SizeCap kind, const std::string& what);

// --- Temporary files ---------------------------------------------------------------
// The private temporary folder (Windows form, trailing "\"): a new folder
// "nmc-XXXXXX" under $TMPDIR (else /tmp), made on first use; empty when it
// cannot be made.
std::string GetPrivateTempFolder();
// Removes the private temporary folder with whatever is left in it (the
// program's orderly end calls it); the next use makes a new one.
void RemovePrivateTempFolder();
// Where a temporary file goes: the private folder (gone with the program),
// or the system's temporary folder ($TMPDIR, else /tmp), where a file the
// user is to open outlives the program.
enum class TempPlace { Private, System };
// A new empty file "NMC<number in hex>.<extension>" in the place, created
// exclusively (a name that exists already is passed over); its Windows-form
// path, or "" when none could be created. In the private folder the number
// is a counter from 0, up by one per name handed out; in the system's folder
// it starts at a value of the clock (0 to ffff), so that names of earlier
// runs are seldom met.
std::string MakeTempFileName(const std::string& extension, TempPlace place = TempPlace::Private);

// --- Downloads -----------------------------------------------------------------------
// Downloads the URL into the target file (created or truncated). True when
// the whole resource was written; on false `error` receives the reason
// ("OpenURL returned nothing", "Could not create file", the transfer's own
// error, "Timeout in CSV download thread!"); it is untouched on success.
// `progress` may be null; `cancel`, when given and set, aborts the transfer.
// The body may not pass the cap of `cap`.
bool DownloadWithTimeout(const std::string& url, const std::string& targetFile, ViewSink* progress,
                         std::string& error, const std::atomic<bool>* cancel = nullptr,
                         SizeCap cap = SizeCap::Archive);
// The blocking download of the program's update files: on the calling
// thread, no progress, nothing logged but the line of a passed size cap
// (SizeCap::Update; the file is then removed). A connection that cannot be made is
// tried 3 more times (each attempt with the connect time-out); the whole
// transfer ends at `overall`. True when the server answered 2xx and the whole,
// non-empty body is in the file; on false the file may hold part of a body.
bool HttpDownloadToFile(const std::string& url, const std::string& targetFile,
                        std::chrono::milliseconds overall = std::chrono::minutes(10));
// A new temporary file ("tmp" / "zip") and the download into it. The file
// belongs to the caller from the moment its name is set, also on failure.
// The reply or list ("tmp") has the cap SizeCap::Reply, the ZIP
// SizeCap::Archive.
bool DownloadCsvToTemp(std::string& tempFile, ViewSink* progress, const std::string& url, std::string& error);
bool DownloadZipToTemp(std::string& tempFile, ViewSink* progress, const std::string& url, std::string& error);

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
