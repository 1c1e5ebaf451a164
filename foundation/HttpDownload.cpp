#include "foundation/HttpDownload.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/OwnedThread.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include <curl/curl.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::atomic<long long> timeoutMs{180000};
std::atomic<long long> graceMs{5000};
std::atomic<long long> connectMs{15000};
std::atomic<unsigned> tempCounter{0};

struct CapEntry {
    const char* key;
    int defaultMB;
};
constexpr CapEntry kCaps[] = {
    {"MaxReplyMB", 64}, {"MaxArchiveMB", 256}, {"MaxUnpackedMB", 256}, {"MaxUpdateMB", 256}, {"", 0}};
constexpr uint64_t kUpdateInfoCap = 65536;
std::atomic<uint64_t> capBytes[] = {uint64_t(64) << 20, uint64_t(256) << 20, uint64_t(256) << 20,
                                    uint64_t(256) << 20, kUpdateInfoCap};

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
constexpr TransferLimits kDefaultLimits[] = {
    {milliseconds(0), 64, seconds(30)},        // Reply
    {milliseconds(0), 512, seconds(60)},       // Archive
    {seconds(60), 16, seconds(30)},            // UpdateInfo
    {minutes(30), 1024, seconds(60)},          // UpdatePackage
    {minutes(10), 512, seconds(60)},           // Upload
};
std::mutex limitsMutex;
TransferLimits limits[] = {kDefaultLimits[0], kDefaultLimits[1], kDefaultLimits[2], kDefaultLimits[3],
                           kDefaultLimits[4]};
std::atomic<bool> transfersAborted{false};

constexpr const char* kTimeoutText = "Timeout in CSV download thread!";
constexpr const char* kTerminatedText = "CSV download thread is terminated!";

// The state of one download, shared by the caller and the worker so that a
// worker the caller gave up on never touches the caller's memory.
struct DownloadJob {
    std::string url;
    std::string target;
    std::atomic<bool> abort{false};

    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;     // the caller gave up; post nothing more
    ViewSink* progress = nullptr;
    bool result = false;
    std::string resultText = "OK";

    // Worker-only transfer state.
    std::FILE* file = nullptr;
    CURL* curl = nullptr;
    long badStatus = 0;
    bool createFailed = false;  // the target could not be made
    bool writeFailed = false;
    long long received = 0;
    long long nextMark = 1024;
    SizeCap cap = SizeCap::Archive;
    uint64_t maxBytes = 0;      // the cap's bytes when the job was made
    TransferLimits limits;      // overall 0: the caller watches the time
    bool tooLarge = false;      // the body passed the cap
    int connectRetries = 0;     // further attempts when no connection was made

    void Post(uintptr_t wParam, intptr_t lParam)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (progress && !abandoned) {
            ViewMessage m;
            m.msg = MSG_TICK_CSV;
            m.wParam = wParam;
            m.lParam = lParam;
            progress->Post(m);
        }
    }
};

// Posts the progress at every 1024-byte mark passed (the block size the
// transfer is counted in) and at the end of the data.
void PostProgress(DownloadJob& job, bool atEnd)
{
    curl_off_t length = -1;
    curl_easy_getinfo(job.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    auto post = [&](long long bytes) {
        if (length > 0)
            job.Post(100, intptr_t(double(bytes) * 100.0 / double(length)));
        else
            job.Post(101, 0);
    };
    if (atEnd) {
        if (job.received % 1024 != 0 || job.received == 0)
            post(job.received);
        return;
    }
    while (job.received >= job.nextMark) {
        post(job.nextMark);
        job.nextMark += 1024;
    }
}

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto& job = *static_cast<DownloadJob*>(user);
    const size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(job.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        job.badStatus = status;
        return CURL_WRITEFUNC_ERROR;
    }
    if (uint64_t(job.received) + bytes > job.maxBytes) {
        job.tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // The target is made once the address answered.
    if (!job.file && !(job.file = plat::OpenStdioFile(job.target, "wb"))) {
        job.createFailed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (bytes && std::fwrite(data, 1, bytes, job.file) != bytes) {
        job.writeFailed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    job.received += (long long)bytes;
    PostProgress(job, false);
    return bytes;
}

int CheckAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<DownloadJob*>(user)->abort.load() || TransfersAborted() ? 1 : 0;
}

void EnsureCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One attempt; true when the whole 2xx body is in the file. `connected`
// tells whether the connection was made (a retry is worth it only when not).
bool RunAttempt(DownloadJob& job, std::string& text, bool& connected)
{
    connected = false;
    CURL* curl = curl_easy_init();
    if (!curl) {
        text = "OpenURL returned nothing";
        return false;
    }
    job.file = nullptr;
    job.curl = curl;
    job.badStatus = 0;
    job.createFailed = false;
    job.writeFailed = false;
    job.tooLarge = false;
    job.received = 0;
    job.nextMark = 1024;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const std::string agent = GetAppNameWithVersion();
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(curl, CURLOPT_URL, job.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(connectMs.load()));
    // An announced length past the cap ends the transfer before the body.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(std::min<uint64_t>(job.maxBytes, INT64_MAX)));
    if (job.limits.overall.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(job.limits.overall.count()));
    if (job.limits.lowSpeedBytes > 0 && job.limits.lowSpeedTime.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, job.limits.lowSpeedBytes);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(job.limits.lowSpeedTime.count()));
    }
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &job);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckAbort);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &job);

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    connected = connectTime > 0 || status != 0;
    bool ok = rc == CURLE_OK && status >= 200 && status <= 299;
    if (ok && !job.file && !(job.file = plat::OpenStdioFile(job.target, "wb"))) {  // an empty body
        ok = false;
        job.createFailed = true;
    }
    if (ok)
        PostProgress(job, true);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    job.curl = nullptr;
    if (job.file && std::fclose(job.file) != 0 && ok) {
        ok = false;
        job.writeFailed = true;
    }
    job.file = nullptr;

    if (ok)
        return true;
    if (job.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        // Nothing of an oversized body is kept.
        plat::DeleteFile(job.target);
        text = SizeCapLine(job.cap, "The download");
        AddLogLine(MakeRedText(text));
        return false;
    }
    if (job.createFailed)
        text = "Could not create file";
    else if (job.badStatus || (rc == CURLE_OK && status))
        text = "The server answered with status " + std::to_string(job.badStatus ? job.badStatus : status);
    else if (job.writeFailed)
        text = "Could not write file";
    else if (rc == CURLE_OK)
        text = "OpenURL returned nothing";
    else
        text = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
    return false;
}

// The transfer with its connection retries; true when the whole 2xx body is
// in the file.
bool RunTransfer(DownloadJob& job, std::string& text)
{
    EnsureCurl();
    for (int attempt = 0;; ++attempt) {
        bool connected = false;
        if (RunAttempt(job, text, connected))
            return true;
        if (connected || attempt >= job.connectRetries || job.abort.load() || TransfersAborted())
            return false;
    }
}

std::atomic<bool> workersOwnerMade{false};
std::atomic<bool> workersOwnerGone{false};

// The download workers: owned, so that the close ends and joins them.
plat::ThreadGroup& DownloadWorkers()
{
    // Going with the process, the owner aborts the transfers first.
    struct Owner {
        plat::ThreadGroup workers{"download worker"};
        Owner() { workersOwnerMade = true; }
        ~Owner()
        {
            SetTransfersAborted(true);
            workers.JoinAll(std::chrono::seconds(1));
            workersOwnerGone = true;
        }
    };
    // What the workers use is made before the owner, so that it goes after
    // it: the owner has ended them by then (libcurl's global state and the
    // exit handlers it registers, the log).
    static const bool used = (EnsureCurl(), GetLogList(), true);
    (void)used;
    static Owner owner;
    return owner.workers;
}

void DownloadThread(std::shared_ptr<DownloadJob> job)
{
    std::string text = "OK";
    const bool ok = RunTransfer(*job, text);
    std::lock_guard<std::mutex> lock(job->mutex);
    // A transfer the caller aborted counts as failed even if it ended well.
    job->result = ok && !job->abort.load();
    job->resultText = ok ? std::string("OK") : text;
    job->done = true;
    job->ended.notify_all();
}

bool DownloadToNewTemp(const std::string& extension, SizeCap cap, TransferKind kind, std::string& tempFile,
                       ViewSink* progress, const std::string& url, std::string& error,
                       const std::atomic<bool>* cancel)
{
    tempFile = MakeTempFileName(extension);
    if (tempFile.empty()) {
        error = "Could not create file";
        return false;
    }
    return DownloadWithTimeout(url, tempFile, progress, error, cancel, cap, kind);
}

std::string CapText(uint64_t bytes)
{
    constexpr uint64_t mb = uint64_t(1) << 20;
    return bytes % mb == 0 ? std::to_string(bytes / mb) + " MB" : std::to_string(bytes) + " bytes";
}

}  // namespace

void SetSizeCap(SizeCap kind, uint64_t bytes) { capBytes[int(kind)] = bytes; }
uint64_t GetSizeCap(SizeCap kind) { return capBytes[int(kind)].load(); }
const char* SizeCapKey(SizeCap kind) { return kCaps[int(kind)].key; }
int SizeCapDefaultMB(SizeCap kind) { return kCaps[int(kind)].defaultMB; }

std::string SizeCapLine(SizeCap kind, const std::string& what)
{
    const std::string key = SizeCapKey(kind);
    return what + " is larger than " + CapText(GetSizeCap(kind)) + (key.empty() ? "" : " (" + key + ")") +
           ": stopped, nothing kept";
}

void SetTransferLimits(TransferKind kind, const TransferLimits& l)
{
    std::lock_guard<std::mutex> lock(limitsMutex);
    limits[int(kind)] = l;
}

TransferLimits GetTransferLimits(TransferKind kind)
{
    std::lock_guard<std::mutex> lock(limitsMutex);
    return limits[int(kind)];
}

void ResetTransferLimits()
{
    std::lock_guard<std::mutex> lock(limitsMutex);
    for (int i = 0; i < int(std::size(limits)); ++i)
        limits[i] = kDefaultLimits[i];
}

std::chrono::milliseconds TransferOverallLimit(TransferKind kind)
{
    const TransferLimits l = GetTransferLimits(kind);
    return l.overall.count() > 0 ? l.overall : GetCsvDownloadTimeout();
}

void SetTransfersAborted(bool aborted) { transfersAborted = aborted; }
bool EndDownloadWorkers(std::chrono::milliseconds timeout)
{
    SetTransfersAborted(true);
    return DownloadWorkers().JoinAll(timeout);
}
bool TransfersAborted() { return transfersAborted.load(); }

void SetCsvDownloadTimeout(std::chrono::milliseconds timeout) { timeoutMs = timeout.count(); }
std::chrono::milliseconds GetCsvDownloadTimeout() { return std::chrono::milliseconds(timeoutMs.load()); }
void SetCsvDownloadGrace(std::chrono::milliseconds grace) { graceMs = grace.count(); }
void SetCsvConnectTimeout(std::chrono::milliseconds timeout) { connectMs = timeout.count(); }

namespace {
constexpr char kPrivateTempPrefix[] = "nmc-";
std::mutex privateTempMutex;
std::string privateTempFolder;  // Windows form with a trailing backslash; empty until made
std::string privateTempNative;  // the folder on disk, while it is this run's
plat::ExclusiveFileLock privateTempOwner;  // held while the folder is ours

int privateTempMaker = 0;  // the process that made the folder

// Removes the run's temporary folder (native) with whatever is left in it.
void RemoveNativeTempFolder(const std::string& native)
{
    std::string win;
    if (plat::ToWindowsOwn(native, win)) {
        if (plat::IsDirectory(win))
            plat::CarefulDelete(StripTrailingBackslashes(win), false);
        return;
    }
    // Not reachable at all: only just made, it holds its owner file alone.
    plat::RemoveNativeTree(native);
}

// However the process ends through exit() (the end of main included), the
// folder it made goes with it, unless an orderly end removed it already. A
// child forked from it leaves its parent's folder alone.
void RemovePrivateTempFolderAtExit()
{
    privateTempMaker = plat::CurrentProcessId();
    static bool registered = false;  // (a forked child has its parent's handler)
    if (registered)
        return;
    registered = true;
    std::atexit([] {
        if (privateTempMaker != plat::CurrentProcessId())
            return;
        // No worker writes in the folder while it goes (when the workers'
        // owner came first, its end is yet to come).
        if (workersOwnerMade && !workersOwnerGone)
            EndDownloadWorkers(std::chrono::seconds(1));
        RemovePrivateTempFolder();
    });
}
}  // namespace

std::string GetPrivateTempFolder()
{
    std::lock_guard<std::mutex> lock(privateTempMutex);
    std::string& folder = privateTempFolder;
    if (!folder.empty() && plat::IsDirectory(folder))
        return folder;
    // One folder a run: one removed behind the program's back is made again,
    // one that cannot be reached is never left behind.
    folder.clear();
    privateTempNative = plat::MakeOwnedTempFolder(kPrivateTempPrefix, privateTempOwner);  // mode 0700
    if (privateTempNative.empty())
        return folder;
    // Reached whatever the drive map says: a letter of its own when no drive
    // covers $TMPDIR.
    plat::KeepOwnFolderReachable(privateTempNative, plat::OwnFolder::Temporary);
    std::string win;
    if (plat::ToWindowsOwn(privateTempNative, win) && plat::NativePath(win) == privateTempNative) {
        folder = win.back() == '\\' ? win : win + '\\';
        RemovePrivateTempFolderAtExit();
    } else {
        RemoveNativeTempFolder(privateTempNative);
        privateTempNative.clear();
        plat::KeepOwnFolderReachable({}, plat::OwnFolder::Temporary);
        privateTempOwner.Release();
    }
    return folder;
}

void RemovePrivateTempFolder()
{
    std::lock_guard<std::mutex> lock(privateTempMutex);
    if (privateTempNative.empty())
        return;
    privateTempFolder.clear();
    RemoveNativeTempFolder(privateTempNative);
    privateTempNative.clear();
    plat::KeepOwnFolderReachable({}, plat::OwnFolder::Temporary);
    privateTempOwner.Release();
}

void NoteWritingInPrivateTempFolder()
{
    plat::SetWritingNoteFolder([] {
        GetPrivateTempFolder();
        std::lock_guard<std::mutex> lock(privateTempMutex);
        return privateTempNative;
    });
}

int RemoveAbandonedPrivateTempFolders() { return plat::RemoveAbandonedTempFolders(kPrivateTempPrefix); }

std::string MakeTempFileName(const std::string& extension)
{
    const std::string folder = GetPrivateTempFolder();
    if (folder.empty())
        return {};
    return CreateNewEmptyFile([&](int) {
        char name[64];
        std::snprintf(name, sizeof name, "NMC%x.", tempCounter.fetch_add(1));
        return folder + name + extension;
    });
}

bool DownloadWithTimeout(const std::string& url, const std::string& targetFile, ViewSink* progress,
                         std::string& error, const std::atomic<bool>* cancel, SizeCap cap, TransferKind kind)
{
    if (TransfersAborted() || (cancel && cancel->load())) {
        error = "Download cancelled";
        return false;
    }
    const std::chrono::milliseconds overall = TransferOverallLimit(kind);
    auto job = std::make_shared<DownloadJob>();
    job->url = url;
    job->target = targetFile;
    job->cap = cap;
    job->maxBytes = GetSizeCap(cap);
    job->progress = progress;
    job->connectRetries = 1;  // one more attempt when no connection was made
    job->limits = GetTransferLimits(kind);
    // The wait below ends the transfer at its limit; a worker left running
    // past the grace ends by this one.
    job->limits.overall = overall + std::chrono::milliseconds(graceMs.load());
    try {
        DownloadWorkers().Start([job] { DownloadThread(job); });
    } catch (const std::system_error&) {
        error = "OpenURL returned nothing";
        return false;
    }

    std::unique_lock<std::mutex> lock(job->mutex);
    const auto deadline = std::chrono::steady_clock::now() + overall;
    bool cancelled = false;
    while (!job->done && std::chrono::steady_clock::now() < deadline) {
        job->ended.wait_for(lock, std::chrono::milliseconds(100));
        if (((cancel && cancel->load()) || TransfersAborted()) && !job->done) {
            cancelled = true;
            break;
        }
    }
    std::string endText;
    if (!job->done) {
        job->abort = true;  // the transfer ends at its next progress call
        job->ended.wait_for(lock, std::chrono::milliseconds(graceMs.load()), [&] { return job->done; });
        if (!job->done) {
            job->abandoned = true;
            endText = kTerminatedText;
        } else {
            endText = cancelled ? "Download cancelled" : kTimeoutText;
        }
        if (!cancelled || !job->done) {
            lock.unlock();
            AddLogLine(MakeRedText(endText));
            lock.lock();
        }
    }
    if (!endText.empty()) {
        // Cancelled: says so; timed out: the time-out, whatever the thread
        // had got to (it may still be running).
        error = cancelled ? endText : kTimeoutText;
        return false;
    }
    // A transfer the program's close ended says so, whoever saw it first.
    if (!job->result)
        error = TransfersAborted() ? std::string("Download cancelled") : job->resultText;
    return job->result;
}

bool HttpDownloadToFile(const std::string& url, const std::string& targetFile, TransferKind kind)
{
    if (TransfersAborted())
        return false;
    DownloadJob job;
    job.url = url;
    job.target = targetFile;
    job.limits = GetTransferLimits(kind);
    job.limits.overall = TransferOverallLimit(kind);
    job.connectRetries = 3;
    job.cap = kind == TransferKind::UpdateInfo ? SizeCap::UpdateInfo : SizeCap::Update;
    job.maxBytes = GetSizeCap(job.cap);
    std::string text;
    return RunTransfer(job, text) && job.received != 0;
}

bool DownloadCsvToTemp(std::string& tempFile, ViewSink* progress, const std::string& url, std::string& error,
                       const std::atomic<bool>* cancel)
{
    return DownloadToNewTemp("tmp", SizeCap::Reply, TransferKind::Reply, tempFile, progress, url, error, cancel);
}

bool DownloadZipToTemp(std::string& tempFile, ViewSink* progress, const std::string& url, std::string& error,
                       const std::atomic<bool>* cancel)
{
    return DownloadToNewTemp("zip", SizeCap::Archive, TransferKind::Archive, tempFile, progress, url, error, cancel);
}

std::string UrlOrigin(const std::string& url)
{
    const std::string text = LowerAnsi(TrimBlanks(url));
    std::string scheme;
    if (text.rfind("http://", 0) == 0)
        scheme = "http";
    else if (text.rfind("https://", 0) == 0)
        scheme = "https";
    else
        return {};
    const std::size_t start = scheme.size() + 3;
    std::size_t end = text.find_first_of("/?#", start);
    std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // User information never makes two addresses one host.
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    if (authority.empty())
        return {};
    const bool bracketed = authority[0] == '[';
    const std::size_t colon = authority.rfind(':');
    const bool hasPort = colon != std::string::npos && (!bracketed || colon > authority.find(']'));
    if (!hasPort)
        authority += scheme == "http" ? ":80" : ":443";
    return scheme + "://" + authority;
}

int RepoStatus::Lookup(const std::string& key, int defaultValue) const
{
    auto it = values.find(key);
    if (it == values.end())
        return defaultValue;
    long v = std::strtol(it->second.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}

std::string RepoStatus::GetValue(const std::string& key, const std::string& defaultValue) const
{
    auto it = values.find(key);
    return it == values.end() ? defaultValue : it->second;
}

MyParser::MyParser(const std::string& replyText, const std::string& sep) : text(replyText), separator(sep)
{
    std::string rest = text;
    if (!separator.empty()) {
        for (std::size_t p = rest.find(separator); p != std::string::npos; p = rest.find(separator)) {
            lines.push_back(rest.substr(0, p));
            rest.erase(0, p + separator.size());
        }
    }
    if (!rest.empty())
        lines.push_back(rest);
    status.RemoveAll();
    for (const std::string& line : lines) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            status.Set(TrimBlanks(line.substr(0, eq)), TrimBlanks(line.substr(eq + 1)));
    }
}
