#include "tasks/RecordReads.h"

#include "foundation/FileUtils.h"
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

bool MayCheckFromTask(CCollectionInfo& c, const CheckReadiness& r, bool* csvHunt) {
    if (csvHunt) *csvHunt = false;
    if (r.locked || r.csvPath.empty()) return false;
    if (!plat::IsRegularFile(r.csvPath)) {
        if (r.iOwnCsv) return false;
        // Looked for only while the record still names that CSV.
        PostToRecord(c, [csv = r.csvPath](CCollectionInfo& x) {
            if (x.GetCSVName() == csv) x.HasCSVFile(true);
        });
        if (csvHunt) *csvHunt = true;
        return false;
    }
    if (r.state != COLL_ONLINE) return false;
    return ::IsDirectory(r.workPath) || acc::CreateFolderPath(AddTrailingBackslash(r.path));
}

int64_t PeekVerifiedSize(const CCollectionInfo& c) {
    if (c.verifiedSize != -1) return c.verifiedSize;
    const std::string text = TrimBlanks(acc::ReadBShard(c, "VerifiedSize", 64));
    return text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
}

bool WriteReportAsShown(const CCollectionInfo& c, const std::string& csvPath, const std::string& reportPath,
                        const std::function<void()>& write) {
    if (!RecordSectionThere(c)) return false;
    RecordOwn own = RecordOwn::Of(c);
    own.csvPath = csvPath;
    own.reportPath = reportPath;
    return WithRecordAsShown(c.GetTriggerPath(), own.name, own, false,
                             "No report of " + own.name + " written to " + reportPath, write);
}
