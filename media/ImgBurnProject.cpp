/*
 * Turns a burn job into what ImgBurn is started with: a project text on disk and an argument
 * vector. WriteImgBurnProject ties the steps together: it takes the next project path, collects
 * the backup list (which may stage CSV files on disk), refuses control characters, then renders
 * the text and replaces the file. ImgBurnArguments is called separately with the path that came
 * back. The label and preview functions only read the collections and write nothing. The one piece
 * of changing state in memory is the counter behind the project names.
 */
#include "media/ImgBurnProject.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>

#include "foundation/FileUtils.h"
#include "foundation/FolderListers.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Process.h"

// The index is used twice: as the number after "Filesystem=" in the project and, through
// ImgBurnArguments, as the text after /FILESYSTEM. Reordering the names would make the two
// disagree.
const char* const kBurnFileSystemNames[5] = {"ISO9660", "ISO9660 + Joliet", "ISO9660 + Joliet + UDF",
                                             "ISO9660 + UDF", "UDF"};
// In the order of the BurnLayout values, which LayoutHasFolderEntries and LayoutHasCsvFolder test
// as plain numbers.
const char* const kBurnLayoutNames[4] = {"Normal", "Root", "Normal - CSV in CSV", "Root - CSV in CSV"};

namespace {

// Counts from 0; NextImgBurnProjectPath turns it into 1 to 5.
std::atomic<int> projectCounter{0};

// No field is padded: 5 March 2026, 09:07 local time, gives "202635_97".
std::string TimeStampLabel(std::time_t now)
{
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%d%d%d_%d%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min);
    return text;
}

// The name after the last backslash, trailing backslashes removed.
std::string LastPart(const std::string& path)
{
    return GetFileNamePart(StripTrailingBackslashes(path));
}

// Ignores case, as Windows names do, while InsertSorted compares bytes. An order by bytes
// therefore cannot stand in for this linear search.
bool ContainsNoCase(const std::vector<std::string>& list, const std::string& name)
{
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return EqualsNoCase(s, name); });
}

// Inserts before the first item that is not smaller (byte-wise).
void InsertSorted(std::vector<std::string>& list, const std::string& name)
{
    list.insert(std::lower_bound(list.begin(), list.end(), name), name);
}

// The top level of every collection folder, in one list sorted by path.
CFileInfoArray ListTopLevels(const std::vector<CollectionPtr>& collections)
{
    CFileInfoArray array;
    for (const auto& c : collections)
        array.AddFolder(AddTrailingBackslash(c->GetPath()), "*.*", false, CFileInfoArray::AM_PATH_ASC, true, true);
    return array;
}

// Keeps the order of the collections and leaves out those without a CSV file, so the result can be
// shorter than the input or empty.
std::vector<std::string> ExistingCsvFiles(const std::vector<CollectionPtr>& collections)
{
    std::vector<std::string> files;
    for (const auto& c : collections)
        if (c->HasCSVFile(false))
            files.push_back(c->GetCSVName());
    return files;
}

}  // namespace

// Compares the names without their numbers and gives up on a common base at the first one that
// differs. "Trip1", "Trip2" and "Trip3" share "Trip" and become "Trip1_3"; "Trip1" and "Home2" get
// the time label.
std::string BuildVolumeLabel(const std::vector<CollectionPtr>& collections, std::time_t now)
{
    std::string base;
    for (const auto& c : collections) {
        const std::string name = c->GetNameWithoutNumber();
        if (base.empty())
            base = name;
        else if (name != base)
            return TimeStampLabel(now);
    }
    // Start values for the search: the first collection's number pulls the smallest down, and the
    // largest never falls below 0. A volume number of -1 means that the collection has none, so
    // "Trip" together with "Trip4" has smallest -1 and largest 4 and gives "Trip_4".
    int smallest = 1410065407;
    int largest = 0;
    for (const auto& c : collections) {
        const int n = c->GetVolumeNumber();
        smallest = std::min(smallest, n);
        largest = std::max(largest, n);
    }
    char text[512];
    if (collections.size() >= 2) {
        if (smallest == -1)
            std::snprintf(text, sizeof text, "%s_%d", base.c_str(), largest);
        else
            std::snprintf(text, sizeof text, "%s%d_%d", base.c_str(), smallest, largest);
    } else if (collections.size() == 1 && collections[0]->GetVolumeNumber() != -1) {
        std::snprintf(text, sizeof text, "%s%d", base.c_str(), collections[0]->GetVolumeNumber());
    } else {
        // Reached by a single collection without a number, whose name is used alone, and by an
        // empty list, which gives "".
        return base;
    }
    return text;
}

std::string CollectionFolderName(const CCollectionInfo& collection)
{
    return LastPart(collection.GetPath());
}

// Has side effects on disk: each call clears the staging folder before it copies, so the folder
// holds the files of the latest job only when ImgBurn is done with the previous one.
std::string StageCSVFolder(const std::vector<CollectionPtr>& collections)
{
    // In this user's own folder below the temporary folder: no other user's
    // files in the way, and still there while ImgBurn reads it, also after
    // the program has ended; the next CSV-in-CSV burn empties it.
    std::string folder;
    const std::string own = plat::UserTempFolder("NimbarCheck-burn");
    if (own.empty() || !plat::ToWindows(own, folder)) {
        AddLogLine(MakeRedText("Could not make the folder for the burn's CSV files below " + plat::GetTempFolder()));
        return {};
    }
    // The append below adds no separator, so the path has to end in a backslash at this point.
    NormalizeFolderPath(folder);
    folder += "CSV\\CSV";
    // A folder is kept and only its contents are removed; a plain file of that name would stand in
    // the way of CreateFolderPath and is deleted.
    if (IsDirectoryPath(folder)) {
        // Earlier contents go to the Trash, never lost.
        std::vector<plat::DirEntry> entries;
        plat::ListDirectory(folder, entries);
        for (const auto& e : entries)
            plat::CarefulDelete(folder + "\\" + e.name, true);
    } else if (FileExists(folder)) {
        plat::DeleteFile(folder);
    }
    folder = AddTrailingBackslash(folder);
    CreateFolderPath(folder);
    for (const std::string& csv : ExistingCsvFiles(collections))
        ShellCopyFile(csv, folder + GetFileNamePart(csv));
    return folder;
}

// The layout alone decides whether CSVs are staged; includeCsvs matters only for the layouts
// without a CSV folder, where the files are listed one by one.
std::vector<std::string> BuildBackupList(const ImgBurnJob& job, std::string* stagingFolder)
{
    std::vector<std::string> entries;
    if (LayoutHasFolderEntries(job.layout)) {
        for (const auto& c : job.collections)
            entries.push_back(StripTrailingBackslashes(c->GetPath()));
    } else {
        const CFileInfoArray array = ListTopLevels(job.collections);
        // Two passes over the same sorted array put folders before files and keep the path order
        // within each group.
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& e : array) {
                const bool wantFolder = pass == 0;
                // The disk is asked again here, so an entry that has vanished since the listing is
                // dropped.
                if (!FileExists(e.fullPath) || IsDirectoryPath(e.fullPath) != wantFolder)
                    continue;
                entries.push_back(StripTrailingBackslashes(e.fullPath));
            }
    }
    if (LayoutHasCsvFolder(job.layout)) {
        const std::string staged = StageCSVFolder(job.collections);
        if (stagingFolder)
            *stagingFolder = staged;
        // When staging failed, the list simply goes on without a CSV entry; the failure is already
        // in the log.
        if (!staged.empty())
            entries.push_back(StripTrailingBackslashes(staged));
    } else if (job.includeCsvs) {
        for (const std::string& csv : ExistingCsvFiles(job.collections))
            entries.push_back(csv);
    }
    return entries;
}

// Mirrors BuildBackupList with names instead of paths, but never stages anything, so it can run as
// often as the choices change.
std::vector<std::string> BuildContentPreview(const ImgBurnJob& job)
{
    std::vector<std::string> items;
    if (LayoutHasFolderEntries(job.layout)) {
        for (const auto& c : job.collections)
            items.push_back(CollectionFolderName(*c));
        if (job.includeCsvs && LayoutHasCsvFolder(job.layout))
            items.push_back("CSV");
        else if (job.includeCsvs)
            for (const std::string& csv : ExistingCsvFiles(job.collections))
                items.push_back(GetFileNamePart(csv));
        return items;
    }
    const CFileInfoArray array = ListTopLevels(job.collections);
    for (const auto& e : array) {
        if (!IsDirectoryPath(e.fullPath))
            continue;
        const std::string name = LastPart(e.fullPath);
        // Only the first spelling of a folder name is kept: "Photos" and "photos" from two
        // collections show as one item.
        if (!ContainsNoCase(items, name))
            InsertSorted(items, name);
    }
    // Runs over folders and files alike. The folders' names are in the list by now, so what this
    // loop adds are the files, after all folders and in path order.
    for (const auto& e : array) {
        const std::string name = LastPart(e.fullPath);
        if (!ContainsNoCase(items, name))
            items.push_back(name);
    }
    if (job.includeCsvs && LayoutHasCsvFolder(job.layout))
        items.push_back("CSV");
    else if (job.includeCsvs)
        for (const std::string& csv : ExistingCsvFiles(job.collections))
            if (!ContainsNoCase(items, GetFileNamePart(csv)))
                InsertSorted(items, GetFileNamePart(csv));
    return items;
}

// Renders only and checks nothing: each field is pasted into its line as it is, which is why
// WriteImgBurnProject tests them for control characters first.
std::string BuildImgBurnProjectText(const ImgBurnJob& job, const std::vector<std::string>& entries)
{
    std::vector<std::string> lines = {"IBB", "", "[START_BACKUP_OPTIONS]"};
    if (job.isoMode) {
        lines.push_back("BuildMode=2");
        lines.push_back("Destination=" + job.isoFile);
    } else {
        lines.push_back("BuildMode=1");
        lines.push_back("Destination=0");
    }
    // The label goes out for all three file systems whichever one is chosen. The last element
    // opens the backup list, so the entries must follow directly.
    const std::vector<std::string> options = {
        "TestMode=0",
        "Verify=1",
        "Copies=0",
        "Filesystem=" + std::to_string(job.fileSystem),
        "UDFRevision=0",
        "PreserveFullPathnames=0",
        "RecurseSubdirectories=1",
        "IncludeHiddenFiles=0",
        "IncludeSystemFiles=0",
        "IncludeArchiveFilesOnly=0",
        "AddToWriteQueueWhenDone=0",
        "ClearArchiveAttribute=0",
        "VolumeLabel_ISO9660=" + job.label,
        "VolumeLabel_Joliet=" + job.label,
        "VolumeLabel_UDF=" + job.label,
        "Identifier_System=",
        "Identifier_VolumeSet=",
        "Identifier_Publisher=",
        "Identifier_Preparer=",
        "Identifier_Application=NMC",
        "Dates_FolderFileType=0",
        "Restrictions_ISO9660_InterchangeLevel=0",
        "Restrictions_ISO9660_CharacterSet=0",
        "Restrictions_ISO9660_AllowMoreThan8DirectoryLevels=1",
        "Restrictions_ISO9660_AllowMoreThan255CharactersInPath=1",
        "Restrictions_ISO9660_AllowFilesWithoutExtensions=1",
        "Restrictions_ISO9660_DontAddVersionNumberToFiles=1",
        "Restrictions_Joliet_InterchangeLevel=1",
        "Restrictions_Joliet_AllowFilesWithoutExtensions=1",
        "Restrictions_Joliet_AddVersionNumberToFiles=0",
        "Restrictions_UDF_DisableUnicodeSupport=0",
        "Restrictions_UDF_DVDVideoDontDisableUnicodeSupport=0",
        "Restrictions_UDF_DVDVideoDontDisableUnicodeSupport_SF=0",
        "Restrictions_UDF_HDDVDVideoDontDisableUnicodeSupport=0",
        "Restrictions_UDF_HDDVDVideoDontDisableUnicodeSupport_SF=0",
        "Restrictions_UDF_BDVideoDontDisableUnicodeSupport=0",
        "Restrictions_UDF_BDVideoDontDisableUnicodeSupport_SF=0",
        "Restrictions_UDF_DVDVideoAllowUnicodeVolumeLabel=0",
        "Restrictions_UDF_HDDVDVideoAllowUnicodeVolumeLabel=0",
        "Restrictions_UDF_BDVideoAllowUnicodeVolumeLabel=0",
        "BootableDisc_MakeImageBootable=0",
        "[END_BACKUP_OPTIONS]",
        "",
        "",
        "[START_BACKUP_LIST]",
    };
    lines.insert(lines.end(), options.begin(), options.end());
    lines.insert(lines.end(), entries.begin(), entries.end());
    lines.push_back("[END_BACKUP_LIST]");
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

std::string NextImgBurnProjectPath()
{
    // fetch_add gives the value before the increment, so two callers never get the same count: 0
    // gives 1, 4 gives 5, and 5 gives 1 again.
    const int n = projectCounter.fetch_add(1) % 5 + 1;
    return GetExeFolder() + "ImgBurn" + std::to_string(n) + ".ibb";
}

void ResetImgBurnProjectCounter()
{
    projectCounter = 0;
}

// The path is taken and the CSVs are staged before any check, so a refused job has still used up a
// project number and refilled the staging folder.
bool WriteImgBurnProject(const ImgBurnJob& job, std::string& projectPath, std::string& stagingFolder,
                         std::string& error)
{
    projectPath = NextImgBurnProjectPath();
    const std::vector<std::string> entries = BuildBackupList(job, &stagingFolder);
    // A CR or LF would end a line of the project early and start one of its own.
    const auto refuse = [&](const char* what, const std::string& field) {
        // The cast matters where char is signed: "é" is byte 0xE9 in Windows-1252, which would be
        // -23 and count as a control character.
        if (std::none_of(field.begin(), field.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            return false;
        error = std::string(what) + " holds a control character (CR, LF, TAB, ...)";
        return true;
    };
    // The image file's name is tested only in ISO mode, because otherwise it does not get into the
    // project.
    if (refuse("the volume label", job.label) || (job.isoMode && refuse("the image file's name", job.isoFile)))
        return false;
    for (const std::string& entry : entries)
        if (refuse("a name in the backup list", entry))
            return false;
    return plat::ReplaceFileAtomic(projectPath, BuildImgBurnProjectText(job, entries), &error);
}

std::vector<std::string> ImgBurnArguments(bool isoMode, const std::string& projectPath, int fileSystem)
{
    // Clamped so that a number out of range cannot read past the table: 7 gives "UDF", -1 gives
    // "ISO9660".
    const std::string fs = kBurnFileSystemNames[std::clamp(fileSystem, 0, 4)];
    std::vector<std::string> args;
    if (isoMode)
        args = {"/CLOSE", "/START", "/MODE", "BUILD", "/NOIMAGEDETAILS"};
    else
        args = {"/MODE", "BUILD"};
    // Path and file system text are elements of their own, so the spaces in "ISO9660 + Joliet"
    // need no quoting here.
    args.insert(args.end(), {"/SOURCE", projectPath, "/FILESYSTEM", fs});
    return args;
}
