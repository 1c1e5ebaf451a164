#include "filelists/ModelServices.h"

#include "filelists/CacheSetup.h"
#include "filelists/ChecksumCache.h"
#include "filelists/FileList.h"
#include "foundation/FileUtils.h"
#include "model/CollectionInfo.h"
#include "model/ModelHooks.h"
#include "model/NimbarCheckDoc.h"

namespace {

CsvTotals ListTotals(const std::string& csvPath, const std::atomic<bool>* stop)
{
    CsvTotals t;
    CFileList list;
    CsvLoadReport report;
    if (csvPath.empty() || !list.LoadCSV(csvPath, nullptr, &report, stop))
        return t;
    t.lines = report.lines;  // the same bytes give the line count
    list.CalcTotals();
    t.bytes = int64_t(list.m_nTotalBytes);
    t.discBytes = int64_t(list.m_nCDBytes);
    return t;
}

// A list that cannot be read, or holds no row but lines that are no rows,
// is no CSV; with `needRow` neither is one without any row.
bool LoadUsableList(CFileList& list, const std::string& path, std::string& reason, bool needRow = false)
{
    CsvLoadReport report;
    const bool read = list.LoadCSV(path, nullptr, &report);
    if (read && (report.rows > 0 || (!needRow && report.brokenRows == 0 && report.skippedLines == 0)))
        return true;
    reason = read ? report.Describe(path) : report.error;
    if (reason.empty())
        reason = read ? "it holds no file row" : "the file cannot be read";
    return false;
}

bool CheckCsvList(const std::string& path, bool needRow, std::string& reason)
{
    CFileList list;
    return LoadUsableList(list, path, reason, needRow);
}

bool CompareCsvLists(const std::string& currentPath, const std::string& candidatePath, CsvListComparison& out,
                     std::string& reason)
{
    CFileList current, candidate;
    if (!LoadUsableList(candidate, candidatePath, reason))
        return false;
    current.LoadCSV(currentPath);
    out.currentRows = int(current.GetCount());
    out.candidateRows = int(candidate.GetCount());
    candidate.Compare(current, MatchOptions{}, false);
    out.matchedCurrent = current.CalcTotals();
    return true;
}

int CountListedFiles(const std::string& folder)
{
    if (folder.empty())
        return 0;
    CFileList list;
    ScanOptions options;
    options.folder = folder;
    list.LoadFiles(options);
    return int(list.GetCount());
}

void RenameCachePaths(CCollectionInfo& c, const std::string& oldFolder, const std::string& newFolder)
{
    if (oldFolder.empty() || newFolder.empty())
        return;
    if (CRC32Cache* smart = GetSmartCacheManager().FindCache(c.GetName()))
        smart->RenamePaths(oldFolder, newFolder);
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !IsSafeSingleName(c.GetName()))
        return;
    CRC32Cache cache;
    if (cache.Load(doc->GetCacheFolder() + c.GetName() + ".cac") && cache.RenamePaths(oldFolder, newFolder))
        cache.Save();
}

}  // namespace

void InstallFileListServices()
{
    ModelHooks& hooks = GetModelHooks();
    hooks.csvTotals = ListTotals;
    hooks.checkCsvList = CheckCsvList;
    hooks.compareCsvLists = CompareCsvLists;
    hooks.countFolderFiles = CountListedFiles;
    hooks.renameCachePaths = RenameCachePaths;
    InstallCacheServices();
}
