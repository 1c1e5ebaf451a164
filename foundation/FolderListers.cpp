/*
 * Walks folder trees in two ways: into one array of records that can be kept in order of size or
 * path, and into separate lists of folder paths and files. Both read one level at a time through
 * ListFolderEntries and call themselves for each sub-folder, leaving out work folders and not
 * entering linked ones. A level that cannot be listed adds no entries, and the walk goes on with
 * its siblings. Results are added to what the object already holds, so a caller that wants a fresh
 * scan empties it first. The repair folder's size is summed from such a file list.
 */
#include "foundation/FolderListers.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"

#include <algorithm>

namespace {

// Lists a folder. A folder that does not exist is simply empty; one that
// exists but cannot be read is logged by the platform layer.
bool ListOrLog(const std::string& folder, std::vector<FolderEntry>& entries)
{
    // Missing and Unreadable both become false, so callers cannot tell them apart.
    return ListFolderEntries(folder, entries) == FolderListResult::Ok;
}

bool MatchesMask(const std::string& mask, const std::string& name)
{
    // "*.*" takes names without a dot too, such as "README", which a literal reading of the
    // pattern would refuse.
    if (mask.empty() || mask == "*" || mask == "*.*")
        return true;
    return MatchesWildcardNoCase(mask, name);
}

}  // namespace

bool IsSkippedWorkFolder(const std::string& name)
{
    // The test is a substring match without case: "my_nbtemp2" becomes "MY_NBTEMP2" and is
    // skipped.
    const std::string upper = UpperAnsi(name);
    return upper.find("NBTEMP") != std::string::npos || upper.find("OLDCSV") != std::string::npos;
}

// --- CFileInfoArray ----------------------------------------------------------------

int CFileInfoArray::AddFolder(const std::string& folder, const std::string& mask, bool recurse, int addMode,
                              bool includeFolders, bool includeFiles, const std::atomic<bool>* abort,
                              std::atomic<uint32_t>* counter)
{
    std::vector<FolderEntry> entries;
    if (!ListOrLog(folder, entries))
        return 0;
    // Joins folder and name with nothing between them, so `folder` must already end in "\"; the
    // recursive call below adds it.
    auto record = [&](const FolderEntry& e) {
        CFileInfo_ r;
        r.fullPath = folder + e.name;
        r.attributes = e.attributes;
        r.size = e.size;
        r.creationTime = std::time_t(plat::UnixSecondsFromFileTime(e.creationTime));
        r.lastAccessTime = std::time_t(plat::UnixSecondsFromFileTime(e.accessTime));
        r.lastWriteTime = std::time_t(plat::UnixSecondsFromFileTime(e.writeTime));
        return r;
    };
    auto aborted = [abort] { return abort && abort->load(); };

    int added = 0;
    // Folder pass.
    for (const auto& e : entries) {
        // The mask is not applied to folders: a sub-folder is recorded and entered whatever its
        // name, unless it is a work folder.
        if (e.isDirectory && !e.name.empty() && !IsSkippedWorkFolder(e.name)) {
            if (includeFolders) {
                Insert(record(e), addMode);
                ++added;
                if (counter)
                    counter->fetch_add(1);
            }
            // Linked folders are listed but not entered: a link back up the
            // tree would never end.
            if (recurse && !e.isLinkedFolder)
                added += AddFolder(folder + e.name + "\\", mask, recurse, addMode, includeFolders, includeFiles,
                                   abort, counter);
        }
        // Tested after an entry is handled, so one folder may still be added once the flag is set.
        // A nested call stops on the same flag, and each level then returns the count it reached.
        if (aborted())
            break;
    }
    // File pass.
    if (!aborted() && includeFiles) {
        // A second loop over the same entries, so that in the append modes the files of
        // sub-folders stand before those of this folder.
        for (const auto& e : entries) {
            if (e.isDirectory || e.name.empty() || !MatchesMask(mask, e.name))
                continue;
            Insert(record(e), addMode);
            ++added;
            if (counter)
                counter->fetch_add(1);
            if (aborted())
                break;
        }
    }
    return added;
}

void CFileInfoArray::Insert(CFileInfo_ r, int addMode)
{
    // The sorted modes find the place by a linear search, which is right only if the records
    // already there were added in the same mode. An equal record goes before the existing one:
    // with AM_SIZE_ASC, a new 20 put into 10, 20, 30 lands at index 1, ahead of the old 20.
    auto at = records.end();
    switch (addMode) {
    case AM_SIZE_ASC:
        at = std::find_if(records.begin(), records.end(), [&](const CFileInfo_& x) { return x.size >= r.size; });
        break;
    case AM_SIZE_DESC:
        at = std::find_if(records.begin(), records.end(), [&](const CFileInfo_& x) { return x.size <= r.size; });
        break;
    case AM_PATH_ASC:
        at = std::find_if(records.begin(), records.end(),
                          [&](const CFileInfo_& x) { return x.fullPath >= r.fullPath; });
        break;
    case AM_PATH_DESC:
        at = std::find_if(records.begin(), records.end(),
                          [&](const CFileInfo_& x) { return x.fullPath <= r.fullPath; });
        break;
    default:
        break;
    }
    records.insert(at, std::move(r));
}

std::size_t ScanFolderFiles(const std::string& folder, const std::string& mask, CFileInfoArray& array, bool recurse)
{
    array.AddFolder(folder, mask, recurse, CFileInfoArray::AM_PATH_DESC, false, true);
    return array.GetSize();
}

// --- CSADirRead ----------------------------------------------------------------------

std::string CSADirRead::StripTrailingSlash(const std::string& text)
{
    std::string s = text;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    const char sep = s.find('\\') != std::string::npos ? '\\' : '/';
    while (!s.empty() && s.back() == sep)
        s.pop_back();
    return s;
}

bool CSADirRead::GetDirs(const std::string& folder, bool recurse)
{
    baseFolder = StripTrailingSlash(folder);
    if (recurse)
        CollectFolders(baseFolder);
    // The base folder is added last, after everything below it, and even when it could not be
    // listed; the result is true either way.
    folders.push_back(baseFolder);
    return true;
}

bool CSADirRead::GetFiles(const std::string& folder)
{
    baseFolder = StripTrailingSlash(folder);
    CollectFiles(baseFolder);
    folders.push_back(baseFolder);
    return true;
}

bool CSADirRead::CollectFiles(const std::string& folder)
{
    // Each level catches its own exceptions, so a failure in one sub-folder is logged there, the
    // parent continues, and files gathered so far stay in the list.
    try {
        if (progress)
            progress(baseCount + int(files.size()), folder);
        std::vector<FolderEntry> entries;
        if (!ListOrLog(folder + "\\", entries))
            return false;
        for (const auto& e : entries) {
            if (e.name.empty())
                continue;
            const std::string path = folder + "\\" + e.name;
            if (e.isDirectory) {
                if (IsSkippedWorkFolder(e.name) || e.isLinkedFolder)
                    continue;
                // The result is not looked at: a sub-folder that could not be read is still put in
                // the folder list, after its own sub-folders.
                CollectFiles(path);
                folders.push_back(path);
            } else {
                FileEntry f;
                f.path = path;
                f.attributes = e.attributes;
                f.creationTime = e.creationTime;
                f.lastWriteTime = e.writeTime;
                f.size = e.size;
                files.push_back(std::move(f));
            }
        }
        return true;
    } catch (const std::exception& ex) {
        AddLogLine(MakeRedText("Reading folder " + folder + " failed: " + ex.what()));
        return false;
    }
}

bool CSADirRead::CollectFolders(const std::string& folder)
{
    try {
        std::vector<FolderEntry> entries;
        if (!ListOrLog(folder + "\\", entries))
            return false;
        for (const auto& e : entries) {
            if (!e.isDirectory || e.name.empty() || IsSkippedWorkFolder(e.name) || e.isLinkedFolder)
                continue;
            const std::string path = folder + "\\" + e.name;
            CollectFolders(path);
            folders.push_back(path);
            // Here the count is the length of the folder list, without `baseCount`, and the call
            // comes after the folder has been added.
            if (progress)
                progress(int(folders.size()), path);
        }
        return true;
    } catch (const std::exception& ex) {
        AddLogLine(MakeRedText("Reading folder " + folder + " failed: " + ex.what()));
        return false;
    }
}

int64_t GetRepairFolderSize(const std::string& extraFolder)
{
    if (TrimBlanks(extraFolder).empty())
        return 0;
    std::string repair = TrimBlanks(extraFolder);
    // The blank check above guarantees at least one character for back(). "D:\Extra" becomes
    // "D:\Extra\NBPar2_ForRepairs\".
    if (repair.back() != '\\')
        repair += '\\';
    repair += "NBPar2_ForRepairs\\";
    CSADirRead reader;
    // The result is always true, so a missing folder shows only as an empty file list and a total
    // of 0.
    reader.GetFiles(repair);
    int64_t total = 0;
    for (const auto& f : reader.files)
        total += f.size;
    return total;
}
