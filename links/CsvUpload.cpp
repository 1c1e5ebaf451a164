#include "links/CsvUpload.h"

#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "model/CollectionInfo.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "tasks/TaskQueue.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<long long> connectMs{15000};
std::atomic<long long> overallMs{600000};

void EnsureCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host name or address that can stand in a URL as it is.
bool IsPlainHost(const std::string& host)
{
    if (host.empty())
        return false;
    for (unsigned char c : host)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':'))
            return false;
    return true;
}

std::string FileNamePart(const std::string& path)
{
    const std::size_t p = path.rfind('\\');
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string Reason(FtpOutcome outcome, const std::string& text)
{
    switch (outcome) {
    case FtpOutcome::loginRefused:
        return "the server refused the user name or password";
    case FtpOutcome::diskFull:
        return "the server's disk is full";
    case FtpOutcome::noLocalFile:
        return "the CSV file cannot be read";
    default:
        return text;
    }
}

// A collection's CSV to upload: its name and CSV path.
struct UploadedCsv {
    std::string name, csv;
};

// One target: logon, the maintained collections one after another, logoff.
void UploadToTarget(const CFTPInfo& target, const std::vector<UploadedCsv>& csvs)
{
    FtpSession session(target);
    const FtpOutcome logon = session.Logon();
    if (logon != FtpOutcome::ok) {
        AddLogLine("Could not log on to CSV server " + target.siteName + ": " + Reason(logon, session.GetErrorText()));
        return;
    }
    AddLogLine("Successfully logged on CSV server " + target.siteName);
    for (const auto& [name, csv] : csvs) {
        const std::string fileName = FileNamePart(csv);
        if (!IsSafeSingleName(name) || !IsSafeSingleName(fileName)) {
            AddLogLine("Could not upload CSV for " + name + ": its name cannot be sent as a path");
            continue;
        }
        const FtpOutcome outcome = session.Upload("/" + name, csv, fileName, [&, &name = name] {
            AddLogLine("Uploading CSV for " + name);
        });
        if (outcome == FtpOutcome::noFolder) {
            AddLogLine("Could not upload CSV for " + name + ". Trigger does not exist on server");
            continue;
        }
        if (outcome == FtpOutcome::ok)
            AddLogLine("Successfully uploaded CSV for " + name);
        else
            AddLogLine("Could not upload CSV for " + name + ": " + Reason(outcome, session.GetErrorText()));
    }
    if (session.Logoff() == FtpOutcome::ok)
        AddLogLine("Successfully logged off from CSV server " + target.siteName);
    else
        AddLogLine("Error during logoff from CSV server " + target.siteName);
}

}  // namespace

void SetFtpTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds overall)
{
    connectMs = connect.count();
    overallMs = overall.count();
}

// --- FtpSession -----------------------------------------------------------------------------

FtpSession::FtpSession(const CFTPInfo& t) : target(t) {}

FtpSession::~FtpSession()
{
    Logoff();
}

std::string FtpSession::ServerUrl() const
{
    const std::string host = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
    return "ftp://" + host + (target.port ? ":" + std::to_string(target.port) : std::string());
}

FtpOutcome FtpSession::Perform()
{
    CURL* handle = static_cast<CURL*>(curl);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode rc = curl_easy_perform(handle);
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
    curl = handle;
    const std::string url = ServerUrl() + "/";
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(handle, CURLOPT_USERNAME, target.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, target.password.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(connectMs.load()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(overallMs.load()));
    curl_easy_setopt(handle, CURLOPT_FTP_USE_EPSV, 0L);  // PASV
    curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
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
    const std::string folderUrl = ServerUrl() + "/%2F" + plat::PercentEncode(folder.substr(folder[0] == '/' ? 1 : 0)) + "/";
    curl_slist* quote = curl_slist_append(nullptr, ("*STAT " + folder).c_str());  // answer not used
    curl_easy_setopt(handle, CURLOPT_URL, folderUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_QUOTE, quote);
    FtpOutcome outcome = Perform();
    curl_easy_setopt(handle, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(quote);
    if (outcome != FtpOutcome::ok)
        return outcome;
    if (inFolder)
        inFolder();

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
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(size >= 0 ? size : -1));
    outcome = Perform();
    curl_easy_setopt(handle, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
    std::fclose(file);
    // A refused change of folder means the folder is missing; a refused
    // store is a failed upload.
    return outcome == FtpOutcome::noFolder ? FtpOutcome::failed : outcome;
}

FtpOutcome FtpSession::Logoff()
{
    if (!curl)
        return FtpOutcome::failed;
    curl_easy_cleanup(static_cast<CURL*>(curl));  // sends QUIT
    curl = nullptr;
    return FtpOutcome::ok;
}

// --- The command and the task --------------------------------------------------------------------

std::unique_ptr<CFTPUpload> MakeCsvUploadJob(const std::vector<std::shared_ptr<CCollectionInfo>>& selected,
                                             const std::string& sitesFile)
{
    auto job = std::make_unique<CFTPUpload>();
    for (const auto& c : selected)
        if (c && c->iOwnCsv)
            job->collections.push_back(c);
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
        RecordLock lock = c->LockRecord();
        const CCollectionInfo& r = *c;
        if (r.iOwnCsv)
            csvs.push_back({r.GetName(), r.GetCSVName()});
    }
    for (const CFTPInfo& target : job.targets)
        UploadToTarget(target, csvs);
    return 0;
}
