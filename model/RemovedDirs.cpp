/*
 * Finds which sub-folders of a folder belong to a collection: a scan cuts each folder's name down
 * to an upper-case stem, and a lookup collects the folders whose stem occurs in the collection's
 * name.
 */
#include "model/RemovedDirs.h"

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/FolderListers.h"

void CRemovedDir::Scan(const std::string& p)
{
    path = p;
    std::string copy = StripTrailingBackslashes(p);
    std::size_t slash = copy.find_last_of('\\');
    // Without a backslash only the path is set; the name stays as it was.
    if (slash == std::string::npos)
        return;
    name = copy.substr(slash + 1);
    // "C:\Removed\Roses12" gives "Roses", then "ROSES", which also matches a collection called
    // "Old Roses".
    while (!name.empty() && name.back() >= '0' && name.back() <= '9')
        name.pop_back();
    name = UpperAnsi(name);
}

bool CRemovedDir::Matches(const std::string& collectionName, std::string& outPath) const
{
    // A substring test: a folder named only by digits has no name left and
    // belongs to every collection.
    if (UpperAnsi(collectionName).find(name) == std::string::npos)
        return false;
    outPath = path;
    return true;
}

void CRemovedDirs::Scan(const std::string& folder)
{
    if (TrimBlanks(folder).empty())
        return;
    // Immediate sub-folders, the work folders (NBTemp, OldCSV) left out.
    CFileInfoArray list;
    list.AddFolder(AddTrailingBackslash(folder), "*", false, CFileInfoArray::AM_PATH_ASC, true, false);
    // Added to what an earlier scan found: dirs is not emptied first.
    for (const CFileInfo_& sub : list)
        dirs.emplace_back(sub.fullPath);
}

bool CRemovedDirs::FindDirsFor(const std::string& collectionName, std::vector<std::string>& outPaths) const
{
    bool found = false;
    for (const CRemovedDir& d : dirs) {
        std::string p;
        if (d.Matches(collectionName, p)) {
            outPaths.push_back(p);
            found = true;
        }
    }
    return found;
}
