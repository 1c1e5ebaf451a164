/*
 * Answers the model's questions about CSV lists, folders and checksum caches by loading them
 * through CFileList and CRC32Cache. The model calls these functions through the pointers in
 * ModelHooks, which the install function at the end fills, so that must run before the model
 * relies on them. Each call builds its own lists and drops them on return; the smart cache manager
 * and the document are the shared state, used when a folder is renamed.
 */
#include "filelists/ModelServices.h"

#include "filelists/CacheSetup.h"
#include "filelists/ChecksumCache.h"
#include "filelists/FileList.h"
#include "filelists/PostCheckFix.h"
#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/ModelHooks.h"
#include "model/NimbarCheckDoc.h"
#include "platform/Encoding.h"
#include "platform/FolderIdentity.h"

namespace {

CsvTotals ListTotals(const std::string& csvPath, const std::atomic<bool>* stop)
{
    // Counted as the list is read: no list is held, whatever its size.
    CsvTotals t;
    CsvListCount count;
    CsvCountOptions options;
    options.stop = stop;
    // An empty path or a failed count returns the totals untouched, so a caller gets no
    // half-counted figures.
    if (csvPath.empty() || !CFileList::CountCSV(csvPath, count, nullptr, options))
        return t;
    t.lines = count.lines;  // the same bytes give the line count
    t.bytes = int64_t(count.bytes);
    t.discBytes = int64_t(count.discBytes);
    return t;
}

// A list that cannot be read, or holds no row but lines that are no rows,
// is no CSV; with `needRow` neither is one without any row.
bool LoadUsableList(CFileList& list, const std::string& path, std::string& reason, bool needRow = false)
{
    CsvLoadReport report;
    const bool read = list.LoadCSV(path, nullptr, &report);
    // With needRow off, an empty list passes (0 rows, 0 broken, 0 skipped), while 0 rows with 2
    // skipped lines is refused.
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
    // The default options carry no collection name, so Compare posts no progress; it links entries
    // of equal size and CRC-32, and the totals are taken from the current list afterwards.
    candidate.Compare(current, MatchOptions{}, false);
    out.matchedCurrent = current.CalcTotals();
    return true;
}

// Three answers: true once a row leads to the file, even if other rows are broken; false when no
// row does and none was broken; nullopt when the list cannot settle it.
std::optional<bool> ListNamesFile(const std::string& csvPath, const std::string& folder, const std::string& file)
{
    CFileList list;
    CsvLoadReport report;
    if (TrimBlanks(csvPath).empty() || TrimBlanks(folder).empty() || !list.LoadCSV(csvPath, nullptr, &report))
        return std::nullopt;
    // A file that is no list (a picture, say) holds no row but lines that
    // are none.
    if (report.rows == 0 && (report.brokenRows > 0 || report.skippedLines > 0))
        return std::nullopt;
    plat::FolderResolver places;
    for (const auto& r : list)
        if (IsSafeRowPath(r->m_strFolder, r->m_strName) &&
            places.SamePlace(JoinFolderPath(folder, r->m_strFolder) + r->m_strName, file))
            return true;
    // A row that cannot be read may be the one.
    if (report.brokenRows > 0)
        return std::nullopt;
    return false;
}

// Gives lower-case paths relative to the list's folder, in row order. The placeholder root "r"
// lets JoinFolderPath build the path, and substr(2) cuts "r\" off again: "r\Disc1\A.jpg" becomes
// "disc1\a.jpg". Rows with unsafe paths are left out, so the result can be shorter than the list.
std::vector<std::string> ListedPlaces(const std::string& csvPath)
{
    std::vector<std::string> places;
    CFileList list;
    if (TrimBlanks(csvPath).empty() || !list.LoadCSV(csvPath))
        return places;
    places.reserve(list.GetCount());
    for (const auto& r : list)
        if (IsSafeRowPath(r->m_strFolder, r->m_strName))
            places.push_back(plat::LowerCp1252((JoinFolderPath("r", r->m_strFolder) + r->m_strName).substr(2)));
    return places;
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
    // The cache held by the manager is renamed first, as this needs no document.
    if (CRC32Cache* smart = GetSmartCacheManager().FindCache(c.GetName()))
        smart->RenamePaths(oldFolder, newFolder);
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // The collection's name becomes part of a file name below, hence the check.
    if (!doc || !IsSafeSingleName(c.GetName()))
        return;
    CRC32Cache cache;
    // The .cac file is written back only when it loaded and RenamePaths reported success.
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
    hooks.listNamesFile = ListNamesFile;
    hooks.countFolderFiles = CountListedFiles;
    hooks.listedPlaces = ListedPlaces;
    hooks.renameCachePaths = RenameCachePaths;
    InstallCacheServices();
}
