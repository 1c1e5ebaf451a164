/*
 * Finds trigger files in a folder, directly or through shortcuts, and appends one record for each
 * file not met before. Folders and files go through the same set of keys, guarded by scanMutex: a
 * key already there means the folder or file is skipped. The set lives as long as the program, so
 * ClearTriggerScanMap has to run before a folder can be scanned again.
 */
#include "model/TriggerFiles.h"

#include <mutex>
#include <unordered_set>

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/FolderListers.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"

namespace {
std::mutex scanMutex;
std::unordered_set<std::string>& ScanMap()
{
    static std::unordered_set<std::string> map;
    return map;
}
// True when the key was new (and is now entered).
bool Enter(const std::string& key)
{
    std::lock_guard<std::mutex> g(scanMutex);
    // Blanks and case do not count: "c:\t\a.trg " and "C:\T\A.TRG" are one key. The lock covers
    // just this insert, so folders are listed without holding it.
    return ScanMap().insert(UpperAnsi(TrimBlanks(key))).second;
}

// The files of the folder matching the pattern (not recursive), by name.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> out;
    CFileInfoArray list;
    list.AddFolder(AddTrailingBackslash(folder), pattern, false, CFileInfoArray::AM_PATH_ASC, false, true);
    for (const CFileInfo_& f : list)
        out.push_back(f.fullPath);
    return out;
}

bool ScanFolderFor(std::vector<SeriesPtr>& triggers, const std::string& folder, const std::string& tag,
                   const std::vector<std::string>& patterns, bool scripts)
{
    // The tag keeps the kinds of scan apart: "C:\T\" is entered as "C:\T\TRG", "C:\T\TRQ" or
    // "C:\T\LNK", so one kind does not block another.
    if (!Enter(folder + tag))
        return false;
    // Records come pattern by pattern, each pattern's files in path order: all "*.trg" files stand
    // before the first "*.trk".
    for (const std::string& pattern : patterns)
        for (const std::string& file : ListFiles(folder, pattern))
            if (Enter(file))
                triggers.push_back(scripts ? ScriptTrigger(file) : std::make_shared<CSeriesData>(file));
    return true;
}

}  // namespace

SeriesPtr ScriptTrigger(const std::string& file)
{
    plat::MarkProfileRecordFile(file, "Path");
    return std::make_shared<CSeriesData>(file);
}

void ClearTriggerScanMap()
{
    std::lock_guard<std::mutex> g(scanMutex);
    ScanMap().clear();
}

bool ScanTriggerFolder(std::vector<SeriesPtr>& triggers, const std::string& folder)
{
    return ScanFolderFor(triggers, folder, "trg", {"*.trg", "*.trk"}, true);
}

bool ScanTriggerQueueFolder(std::vector<SeriesPtr>& triggers, const std::string& folder)
{
    // The program's own hunt records.
    return ScanFolderFor(triggers, folder, "trq", {"*.trq"}, false);
}

bool ScanTriggerShortcuts(std::vector<SeriesPtr>& triggers, const std::string& folder)
{
    if (!Enter(folder + "lnk"))
        return false;
    for (const std::string& link : ListFiles(folder, "*.lnk")) {
        std::string target;
        if (!GetShortcutTarget(link, target) || target.empty())
            continue;
        std::string stripped = StripTrailingBackslashes(target);
        plat::FileInfo info;
        if (!plat::GetFileInfo(stripped, info))
            continue;
        if (info.isDirectory) {
            // A folder scanned before is skipped in there, so several shortcuts to one folder add
            // its files once.
            ScanTriggerFolder(triggers, AddTrailingBackslash(target));
            continue;
        }
        std::string upper = UpperAnsi(target);
        auto endsWithFirst = [&](const char* ext) {
            std::size_t p = upper.find(ext);
            // The first place where the extension occurs must be the end of the path: in
            // "C:\T\A.TRG" it is at 6, and 6 + 4 is the length 10.
            return p != std::string::npos && p + 4 == upper.size();
        };
        if (!endsWithFirst(".TRG") && !endsWithFirst(".TRK"))
            continue;
        // The same kind of key as in ScanFolderFor, so a file already listed from its folder is
        // not added again.
        if (Enter(target))
            triggers.push_back(ScriptTrigger(target));
    }
    return true;
}
