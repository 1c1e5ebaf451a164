#include "tasks/RecordReads.h"

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "platform/FileSystem.h"
#include "tasks/ViewThread.h"

#include <cstdlib>

CheckReadiness CheckReadiness::Of(const CCollectionInfo& c) {
    CheckReadiness r;
    r.locked = c.IsLocked();
    r.iOwnCsv = c.iOwnCsv;
    r.state = c.state;
    r.csvPath = c.GetCSVName();
    r.folderPath = c.GetWorkPath();
    return r;
}

bool MayCheck(CCollectionInfo& c, const CheckReadiness& r) {
    if (r.locked || r.csvPath.empty()) return false;
    if (!plat::IsRegularFile(r.csvPath)) {
        if (!r.iOwnCsv)
            PostToRecord(c, [csv = r.csvPath](CCollectionInfo& record) {
                if (record.GetCSVName() == csv) record.HasCSVFile(true);
            });
        return false;
    }
    if (r.state != COLL_ONLINE) return false;
    return IsDirectory(r.folderPath) || acc::CreateFolderPath(AddTrailingBackslash(r.folderPath));
}

int64_t PeekVerifiedSize(const CCollectionInfo& c) {
    if (c.verifiedSize != -1) return c.verifiedSize;
    const std::string text = TrimBlanks(acc::ReadBShard(c, "VerifiedSize", 64));
    return text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
}
