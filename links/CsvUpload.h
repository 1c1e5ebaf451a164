#pragma once
// "Upload CSV": the CSVs the user maintains (IOwnCSV) sent by FTP to every
// enabled repository site with an upload target, into the existing remote
// folder "/" + collection name (never created). One failure stops neither the
// other collections nor the other sites; nothing is retried. The password goes
// only to the target's own host and is never logged. Runs as a task. Each
// request ends by the limits of TransferKind::Upload (foundation/HttpDownload.h),
// and when the program closes; a failure's reason is logged on the line after
// the one that names it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/CsvSites.h"

class TaskContext;

class CCollectionInfo;

// The job of one "Upload CSVs" task.
struct CFTPUpload {
    std::vector<std::shared_ptr<CCollectionInfo>> collections;
    std::vector<CFTPInfo> targets;
};

// The outcome of one FTP step.
enum class FtpOutcome {
    ok,
    loginRefused,    // the server refused the user name or password
    noConnection,    // no connection could be made (or it broke)
    noFolder,        // the working folder could not be changed to the path
    diskFull,        // the server has no room for the file (452 / 552)
    noLocalFile,     // the local CSV could not be read
    failed,          // any other refusal of the server
};

// One logon to an FTP server with its uploads.
class FtpSession {
public:
    explicit FtpSession(const CFTPInfo& target);
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    FtpOutcome Logon();
    // The status command for the folder (answer not used), the change into
    // it (noFolder when refused), `inFolder`, and the store of the local
    // file under `remoteName` there.
    FtpOutcome Upload(const std::string& folder, const std::string& localPath, const std::string& remoteName,
                      const std::function<void()>& inFolder = {});
    // QUIT, answered by the server: ok; a connection that is gone, or a
    // refused QUIT: failed. The session is closed in either case.
    FtpOutcome Logoff();
    // The reason of the last failure, fit for the log (no password, no URL).
    const std::string& GetErrorText() const { return errorText; }

private:
    FtpOutcome Perform();
    std::string ServerUrl() const;

    CFTPInfo target;
    void* curl = nullptr;
    std::string folderUrl;  // the folder of the last request
    std::string errorText;
};

// The connect time-out of every FTP request (15 s; tests shorten it).
void SetFtpConnectTimeout(std::chrono::milliseconds connect);
// How long the server may take to answer a command (60 s; tests shorten
// it). A store is not bound by it while its data flows: it ends by the
// limits of TransferKind::Upload.
void SetFtpResponseTimeout(std::chrono::seconds response);

// The command's part: keeps the collections whose CSV the user maintains;
// none left gives null and no log line. Otherwise the job with the upload
// targets of the enabled sites of `sitesFile`; when there is none, the line
// "No CSV upload servers found" is logged and the answer is null.
std::unique_ptr<CFTPUpload> MakeCsvUploadJob(const std::vector<std::shared_ptr<CCollectionInfo>>& selected,
                                             const std::string& sitesFile);
// "Upload CSV": makes the job and queues the task "Upload CSVs" with it;
// true when a task was queued.
bool QueueCsvUpload(const std::vector<std::shared_ptr<CCollectionInfo>>& selected, const std::string& sitesFile);
// Body of the task "Upload CSVs" over the job it owns; the collections whose
// CSV the user still maintains when it starts are uploaded. Answers 0.
unsigned UploadCSVsTask(TaskContext& task, CFTPUpload& job);
