/*
 * Lets a task judge a record from a copy instead of holding its lock: CheckReadiness::Of takes the
 * values, then MayCheckFromTask does the slow disk work on them. Its reason text can go on to
 * SayRecordNotDone. The other two functions read a stored size and guard the writing of a report.
 */
#include "tasks/RecordReads.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/CsvPlacing.h"
#include "model/RecordFileDoor.h"
#include "model/RecordGone.h"
#include "platform/FileSystem.h"
#include "tasks/ViewThread.h"

#include <cstdlib>

CheckReadiness CheckReadiness::Of(const CCollectionInfo& c) {
    CheckReadiness r;
    r.csvPath = c.GetCSVName();
    r.path = c.GetPath();
    r.workPath = c.GetWorkPath();
    r.locked = c.IsLocked();
    r.iOwnCsv = c.iOwnCsv;
    r.state = c.state;
    return r;
}

namespace {
// SayRecordNotDone recognises these two by their exact text, so a caller must pass them on
// unaltered or the quiet cases get logged.
const char* const kIsOffline = "it is offline";
const char* const kNamesNoList = "it names no list";
}  // namespace

bool MayCheckFromTask(CCollectionInfo& c, const CheckReadiness& r, bool* csvHunt, std::string* why) {
    if (csvHunt) *csvHunt = false;
    auto no = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    if (r.locked) return no("it is locked by the script at the moment");
    if (r.csvPath.empty()) return no(kNamesNoList);
    if (!plat::IsRegularFile(r.csvPath)) {
        if (r.iOwnCsv) return no("the list it maintains, " + r.csvPath + ", is not there (moved or removed)");
        // Looked for only while the record still names that CSV.
        PostToRecord(c, [csv = r.csvPath](CCollectionInfo& x) {
            if (x.GetCSVName() == csv) x.HasCSVFile(true);
        });
        if (csvHunt) *csvHunt = true;
        return no("its list " + r.csvPath + " is not there (looked for in the CSV hunt folders)");
    }
    if (r.state != COLL_ONLINE) return no(kIsOffline);
    // The folder is made only if the work folder is missing, and from `path`, not `workPath`.
    if (::IsDirectory(r.workPath) || acc::CreateFolderPath(AddTrailingBackslash(r.path))) return true;
    return no("its folder " + r.workPath + " is not there and cannot be made");
}

void SayRecordNotDone(const std::string& name, const std::string& done, const std::string& why) {
    // (A record offline or naming no list shows it in its row: its check
    // ends quietly.)
    if (why == kIsOffline || why == kNamesNoList) return;
    AddLogLine(MakeRedText(name + " not " + done + ": " + why), name);
}

int64_t PeekVerifiedSize(const CCollectionInfo& c) {
    // -1 means the size is not in memory yet, so the stored text is read: "1234" gives 1234, while
    // empty or non-numeric text gives 0.
    if (c.verifiedSize != -1) return c.verifiedSize;
    const std::string text = TrimBlanks(acc::ReadBShard(c, "VerifiedSize", 64));
    return text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
}

bool WriteReportAsShown(const CCollectionInfo& c, const std::string& csvPath, const std::string& reportPath,
                        const std::function<void()>& write) {
    if (!RecordSectionThere(c)) return false;
    RecordOwn own = RecordOwn::Of(c);
    // Both paths are replaced by the ones the task used, so the comparison is with what it read,
    // not with what the record holds by now.
    own.csvPath = csvPath;
    own.reportPath = reportPath;
    return WithRecordAsShown(c.GetTriggerPath(), own.name, own, false,
                             "No report of " + own.name + " written to " + reportPath, write);
}
