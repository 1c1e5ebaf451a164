/*
 * Uploads the CSVs of collections marked iOwnCsv to FTP servers with libcurl and logs each
 * outcome. QueueCsvUpload builds a job from the selection and the sites file and hands it to a
 * task thread; the task copies names and paths out of the locked records, then works through the
 * targets in turn. FtpSession keeps one curl handle per target, so its requests can share a
 * connection, and must be used in the order Logon, Upload as often as needed, Logoff. Failures
 * come back as an FtpOutcome plus an error text that the next call clears. TransfersAborted is
 * checked between steps and during transfers.
 */
#include "links/CsvUpload.h"

#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "model/CollectionInfo.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "tasks/TaskQueue.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// Both limits are atomic because setters and upload tasks may run on different threads. Logon
// reads them, so a change to connectMs takes effect at the next logon.
std::atomic<long long> connectMs{15000};
std::atomic<long long> responseSeconds{60};

// libcurl's global setup has to run once before the first handle is made; call_once also holds
// back a second thread until it has finished.
void EnsureCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host name or address that can stand in a URL as it is.
bool IsPlainHost(const std::string& host)
{
    // The host is pasted into the URL unescaped, so characters such as '/', '@' or '%' would
    // change how the URL is split. ':' is let through for IPv6 addresses, which ServerUrl puts in
    // brackets.
    if (host.empty())
        return false;
    for (unsigned char c : host)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':'))
            return false;
    return true;
}

// Splits at '\' only: "C:\csv\a.csv" gives "a.csv", and a path ending in '\' gives an empty name.
std::string FileNamePart(const std::string& path)
{
    const std::size_t p = path.rfind('\\');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// The reason of a failure, as the line after the one that names it.
std::string Reason(FtpOutcome outcome, const std::string& text)
{
    std::string reason;
    switch (outcome) {
    case FtpOutcome::loginRefused:
        reason = "The server refused the user name or password";
        break;
    case FtpOutcome::diskFull:
        reason = "The server's disk is full";
        break;
    case FtpOutcome::noLocalFile:
        reason = "The CSV file cannot be read";
        break;
    default:
        reason = text;
        break;
    }
    // Error texts here start in lower case, but the reason is a log line of its own: "not logged
    // on" becomes "Not logged on".
    if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z')
        reason[0] = char(reason[0] - 'a' + 'A');
    return reason;
}

// The line of a failure and the line of its reason.
void LogFailure(const std::string& line, const std::string& reason)
{
    AddLogLine(line);
    if (!reason.empty())
        AddLogLine(reason);
}

// The server's answer to QUIT, as the client's trace shows it (nothing else
// of the trace is kept: it may hold the password of a new logon).
struct QuitReply {
    // True while the last command sent was QUIT.
    bool sent = false;
    std::string answer;  // its first line, without the line end
};

// Each outgoing command sets `sent` anew, so replies to earlier commands are passed over. After
// "QUIT", the reply "221 Bye\r\n" is kept as "221 Bye"; later lines are ignored because the answer
// is already filled.
int WatchQuit(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    auto& reply = *static_cast<QuitReply*>(user);
    const std::string line(data, size);
    if (type == CURLINFO_HEADER_OUT)
        reply.sent = line.rfind("QUIT", 0) == 0;
    else if (type == CURLINFO_HEADER_IN && reply.sent && reply.answer.empty())
        reply.answer = line.substr(0, line.find_first_of("\r\n"));
    return 0;
}

// Ends the request at once when the program closes.
int CheckClose(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero result makes libcurl abort the request, which Perform then reports as
    // FtpOutcome::failed.
    return TransfersAborted() ? 1 : 0;
}

// A collection's CSV to upload: its name and CSV path.
struct UploadedCsv {
    std::string name, csv;
};

// One target: logon, the maintained collections one after another, logoff.
void UploadToTarget(const CFTPInfo& target, const std::vector<UploadedCsv>& csvs)
{
    // Returning early after a failed logon is fine: the session's destructor frees the handle.
    FtpSession session(target);
    const FtpOutcome logon = session.Logon();
    if (logon != FtpOutcome::ok) {
        LogFailure("Could not log on to CSV server " + target.siteName, Reason(logon, session.GetErrorText()));
        return;
    }
    AddLogLine("Successfully logged on CSV server " + target.siteName);
    for (const auto& [name, csv] : csvs) {
        if (TransfersAborted())
            break;  // the program closes
        const std::string fileName = FileNamePart(csv);
        // Both names become parts of the remote path. A refused name skips this collection only,
        // before anything is sent for it.
        if (!IsSafeSingleName(name) || !IsSafeSingleName(fileName)) {
            LogFailure("Could not upload CSV for " + name, "Its name cannot be sent as a path");
            continue;
        }
        // The callback runs once the server has accepted the folder, so "Uploading" is not logged
        // for a missing one. `name` is a structured binding, hence the explicit reference capture.
        const FtpOutcome outcome = session.Upload("/" + name, csv, fileName, [&, &name = name] {
            AddLogLine("Uploading CSV for " + name);
        });
        // Upload returns noFolder for the folder step only; a refused store arrives as failed.
        if (outcome == FtpOutcome::noFolder) {
            AddLogLine("Could not upload CSV for " + name + ". Trigger does not exist on server");
            continue;
        }
        if (outcome == FtpOutcome::ok)
            AddLogLine("Successfully uploaded CSV for " + name);
        else
            LogFailure("Could not upload CSV for " + name, Reason(outcome, session.GetErrorText()));
    }
    if (session.Logoff() == FtpOutcome::ok)
        AddLogLine("Successfully logged off from CSV server " + target.siteName);
    else
        LogFailure("Error during logoff from CSV server " + target.siteName, Reason(FtpOutcome::failed,
                                                                                  session.GetErrorText()));
}

}  // namespace

void SetFtpConnectTimeout(std::chrono::milliseconds connect)
{
    connectMs = connect.count();
}

void SetFtpResponseTimeout(std::chrono::seconds response)
{
    // At least one second, so zero or a negative value cannot reach libcurl as the limit.
    responseSeconds = std::max<long long>(response.count(), 1);
}

// --- FtpSession -----------------------------------------------------------------------------

FtpSession::FtpSession(const CFTPInfo& t) : target(t) {}

// Frees a handle that Logoff did not take over, as after a failed logon.
FtpSession::~FtpSession()
{
    if (curl)
        curl_easy_cleanup(static_cast<CURL*>(curl));
}

std::string FtpSession::ServerUrl() const
{
    const std::string host = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
    return "ftp://" + host + (target.port ? ":" + std::to_string(target.port) : std::string());
}

// Runs the request as the handle is set up and turns the result into an outcome; `curl` must not
// be null. On failure errorText gets libcurl's message and, if the server replied, its last code,
// such as " (reply 530)".
FtpOutcome FtpSession::Perform()
{
    CURL* handle = static_cast<CURL*>(curl);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode rc = curl_easy_perform(handle);
    // The buffer lives on this stack frame while the handle lives on, so the pointer must be taken
    // back before returning.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    if (rc == CURLE_OK)
        return FtpOutcome::ok;
    long reply = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply);
    errorText = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
    if (reply)
        errorText += " (reply " + std::to_string(reply) + ")";
    switch (rc) {
    case CURLE_LOGIN_DENIED:
        return FtpOutcome::loginRefused;
    // libcurl gives this code when the change of folder is refused.
    case CURLE_REMOTE_ACCESS_DENIED:
        return FtpOutcome::noFolder;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return FtpOutcome::noConnection;
    case CURLE_READ_ERROR:
        return FtpOutcome::noLocalFile;
    case CURLE_REMOTE_DISK_FULL:
        return FtpOutcome::diskFull;
    default:
        // FTP replies 452 and 552 both mean storage ran out, whatever curl code they came with.
        return reply == 452 || reply == 552 ? FtpOutcome::diskFull : FtpOutcome::failed;
    }
}

FtpOutcome FtpSession::Logon()
{
    EnsureCurl();
    errorText.clear();
    if (!IsPlainHost(target.host)) {
        errorText = "the server address is not usable";
        return FtpOutcome::failed;
    }
    CURL* handle = curl_easy_init();
    if (!handle) {
        errorText = "no FTP client";
        return FtpOutcome::failed;
    }
    // Stored before the next check, so that the destructor frees the handle on every later return.
    curl = handle;
    if (TransfersAborted()) {
        errorText = "the program is closing";
        return FtpOutcome::failed;
    }
    folderUrl = ServerUrl() + "/";
    curl_easy_setopt(handle, CURLOPT_URL, folderUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(handle, CURLOPT_USERNAME, target.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, target.password.c_str());
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(connectMs.load()));
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(responseSeconds.load()));
    // Each request ends by the limits of an upload, and when the program closes.
    const TransferLimits limits = GetTransferLimits(TransferKind::Upload);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(TransferOverallLimit(TransferKind::Upload).count()));
    // libcurl needs both values for its low-speed check; if either is missing, the check stays
    // off.
    if (limits.lowSpeedBytes > 0 && limits.lowSpeedTime.count() > 0) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(limits.lowSpeedTime.count()));
    }
    // libcurl calls CheckClose only while progress reporting is switched on.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, CheckClose);
    curl_easy_setopt(handle, CURLOPT_FTP_USE_EPSV, 0L);  // PASV
    curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    // No listing is fetched: the request only connects and logs on. The options set here stay on
    // the handle for the later requests.
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    return Perform();
}

FtpOutcome FtpSession::Upload(const std::string& folder, const std::string& localPath, const std::string& remoteName,
                              const std::function<void()>& inFolder)
{
    errorText.clear();
    CURL* handle = static_cast<CURL*>(curl);
    if (!handle) {
        errorText = "not logged on";
        return FtpOutcome::failed;
    }
    // "%2F": the folder is taken from the server's root, not from the logon
    // folder, and reached with one CWD.
    folderUrl = ServerUrl() + "/%2F" + plat::PercentEncode(folder.substr(folder[0] == '/' ? 1 : 0)) + "/";
    // The leading '*' tells libcurl to carry on even if the server refuses STAT.
    curl_slist* quote = curl_slist_append(nullptr, ("*STAT " + folder).c_str());  // answer not used
    curl_easy_setopt(handle, CURLOPT_URL, folderUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_QUOTE, quote);
    FtpOutcome outcome = Perform();
    // libcurl keeps a pointer to the list, not a copy. It is detached before being freed, and so
    // STAT is not sent again with the store.
    curl_easy_setopt(handle, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);
    if (outcome != FtpOutcome::ok)
        return outcome;
    if (inFolder)
        inFolder();

    // Opened only after the folder was accepted, so a missing folder is reported first. errorText
    // stays empty on failure; Reason has its own words for noLocalFile.
    std::FILE* file = plat::OpenStdioFile(localPath, "rb");
    if (!file)
        return FtpOutcome::noLocalFile;
    const int64_t size = GetFileSize64(localPath);
    const std::string url = folderUrl + plat::PercentEncode(remoteName);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_TRANSFERTEXT, 1L);  // TYPE A
    curl_easy_setopt(handle, CURLOPT_READDATA, file);
    // -1 tells libcurl that the size is unknown.
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(size >= 0 ? size : -1));
    // The client times its wait for the server's answer from the store
    // command, across the whole transfer: a store that flows is bounded by
    // the upload's own limits (overall and low speed) instead.
    const auto overall = std::chrono::ceil<std::chrono::seconds>(TransferOverallLimit(TransferKind::Upload));
    // Takes the longer limit in whole seconds, rounded up: 90,500 ms overall and a 60 s response
    // wait give 91 s.
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     long(std::max<long long>(overall.count(), responseSeconds.load())));
    outcome = Perform();
    // The handle serves the next collection too, so the normal wait, the read source and the
    // upload mode are put back before the file is closed.
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(responseSeconds.load()));
    curl_easy_setopt(handle, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
    std::fclose(file);
    // A refused change of folder means the folder is missing; a refused
    // store is a failed upload.
    return outcome == FtpOutcome::noFolder ? FtpOutcome::failed : outcome;
}

FtpOutcome FtpSession::Logoff()
{
    errorText.clear();
    CURL* handle = static_cast<CURL*>(curl);
    if (!handle) {
        errorText = "not logged on";
        return FtpOutcome::failed;
    }
    // The session gives up the handle here: a second Logoff finds none, and the destructor does
    // not free it again.
    curl = nullptr;
    if (TransfersAborted()) {
        curl_easy_cleanup(handle);
        errorText = "the program is closing";
        return FtpOutcome::failed;
    }
    // QUIT as a command of its own; the server's answer to it decides, not
    // what the client makes of the closed connection afterwards.
    QuitReply reply;
    curl_slist* quote = curl_slist_append(nullptr, "QUIT");
    curl_easy_setopt(handle, CURLOPT_URL, folderUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(handle, CURLOPT_QUOTE, quote);
    // Makes libcurl close the connection after this request instead of keeping it for reuse.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, WatchQuit);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &reply);
    // The debug function is called only in verbose mode.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    // Perform works on the member, so the handle is lent back for this one call. Its outcome is
    // ignored, though errorText may serve below if no answer was seen.
    curl = handle;
    Perform();
    curl = nullptr;
    // Stops the trace before the cleanup, which may still talk to the server, so WatchQuit is not
    // called again.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);
    curl_easy_cleanup(handle);
    // FTP replies starting with 2 report success, for example 221.
    if (!reply.answer.empty() && reply.answer[0] == '2')
        return FtpOutcome::ok;
    if (!reply.answer.empty())
        errorText = "the server answered QUIT with \"" + reply.answer + "\"";
    else if (errorText.empty())
        errorText = "the server did not answer QUIT";
    return FtpOutcome::failed;
}

// --- The command and the task --------------------------------------------------------------------

std::unique_ptr<CFTPUpload> MakeCsvUploadJob(const std::vector<std::shared_ptr<CCollectionInfo>>& selected,
                                             const std::string& sitesFile)
{
    auto job = std::make_unique<CFTPUpload>();
    for (const auto& c : selected)
        if (c && c->iOwnCsv)
            job->collections.push_back(c);
    // Nothing to upload ends quietly, before the sites file is read; a lack of servers is logged.
    if (job->collections.empty())
        return nullptr;
    {
        const CCSVSites sites(sitesFile, false);
        sites.GetFTPTargets(job->targets);
    }
    if (job->targets.empty()) {
        AddLogLine("No CSV upload servers found");
        return nullptr;
    }
    return job;
}

bool QueueCsvUpload(const std::vector<std::shared_ptr<CCollectionInfo>>& selected, const std::string& sitesFile)
{
    std::unique_ptr<CFTPUpload> job = MakeCsvUploadJob(selected, sitesFile);
    if (!job)
        return false;
    // The task takes over the job. True from this function means that the upload was handed over,
    // not that it succeeded.
    _AfxBeginThread(MakeTask(UploadCSVsTask, std::move(job)), "Upload CSVs");
    return true;
}

unsigned UploadCSVsTask(TaskContext&, CFTPUpload& job)
{
    // The records as the task starts (the user may have changed them since
    // the command).
    std::vector<UploadedCsv> csvs;
    for (const auto& c : job.collections) {
        if (!c)
            continue;
        // Held for this pass of the loop, so flag, name and path belong to the same state of the
        // record. The transfers later use the copies and need no lock.
        RecordLock lock = c->LockRecord();
        const CCollectionInfo& r = *c;
        if (r.iOwnCsv)
            csvs.push_back({r.GetName(), r.GetCSVName()});
    }
    for (const CFTPInfo& target : job.targets) {
        if (TransfersAborted())
            break;  // the program closes
        UploadToTarget(target, csvs);
    }
    // Failed uploads do not show in the result; they are reported through the log.
    return 0;
}
