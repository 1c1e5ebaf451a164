// Location tests, the leech filter and the picture-history view time of a collection.
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"

#include <ctime>

using namespace acc;

// Only folderPath is put in upper case, so the text must arrive in upper case to match: NET is
// found in C:\Net\Set, Net is not. An empty text matches any online collection.
bool CCollectionInfo::IsOnlineOnPath(const std::string& text) const
{
    return state == COLL_ONLINE && UpperAnsi(folderPath).find(text) != std::string::npos;
}

bool CCollectionInfo::IsOnlineBelowPath(const std::string& folder) const
{
    if (state != COLL_ONLINE)
        return false;
    const std::string path = UpperAnsi(folderPath);
    const auto p = path.find(UpperAnsi(folder));
    // Something must follow the folder: C:\A is found below C:\A\B (0 + 4 < 6) but not in C:\A
    // itself.
    return p != std::string::npos && p + folder.size() < path.size();
}

bool CCollectionInfo::PassesLeechFilter(const std::string& fileName) const
{
    return PassesLeechFilter(leechFilter, fileName);
}

bool CCollectionInfo::PassesLeechFilter(int leechFilter, const std::string& fileName)
{
    if (leechFilter == 0)
        return true;
    const std::string name = UpperAnsi(fileName);
    auto endsWithJp = [&](std::size_t rest) {
        // rest is the number of characters after .JP, 1 for .JPG and 2 for .JPEG. The length test
        // comes first so the unsigned subtraction cannot wrap.
        return name.size() >= rest + 3 && name.compare(name.size() - rest - 3, 3, ".JP") == 0;
    };
    const bool picture = endsWithJp(1) || endsWithJp(2);
    // Filter 1 passes pictures; any other nonzero value passes the rest.
    return leechFilter == 1 ? picture : !picture;
}

void CCollectionInfo::SetMissLeech(int n)
{
    RecordLock lock = LockRecord();
    // Without a filter no count is kept, as HasMissingFiles reads it only when one is set.
    if (n != 0 && leechFilter != 0) {
        missingForLeech = n;
        WriteBInt(*this, "MissLeech", n);
    } else {
        DeleteB(*this, "MissLeech");
        missingForLeech = 0;
    }
}

int64_t CCollectionInfo::GetLastViewTime() const
{
    // The default for a collection with no stored view time is one day (86400 seconds) ago.
    const int64_t dayAgo = static_cast<int64_t>(std::time(nullptr)) - 86400;
    return ReadBShardInt(*this, "LastViewTime", static_cast<int>(dayAgo));
}

void CCollectionInfo::SetLastViewTime()
{
    RecordLock lock = LockRecord();
    WriteBInt(*this, "LastViewTime", static_cast<int>(std::time(nullptr)));
}

void CCollectionInfo::SetSortOrder(int n)
{
    RecordLock lock = LockRecord();
    sortOrder = n;
    WriteBInt(*this, "SortOrder", n);
}
