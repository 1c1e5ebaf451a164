#include "filelists/FoundFiles.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "filelists/ListMessages.h"
#include "filelists/ListPaths.h"
#include "filelists/Throughput.h"
#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/ShellFileOps.h"
#include "foundation/TextUtils.h"
#include "model/ProgramSettings.h"
#include "platform/Durable.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "platform/FolderIdentity.h"

namespace {

// lstat of a Windows-form path: a plain file (not a link), its size and time.
bool StatRegularFile(const std::string& path, uint64_t& size, int64_t* fileTime = nullptr)
{
    struct stat st;
    const std::string native = ListsNativePath(path);
    if (native.empty() || lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<uint64_t>(st.st_size);
    if (fileTime)
        *fileTime = static_cast<int64_t>(plat::FileTimeFromTimespec(st.st_mtim));
    return true;
}

// The end of a deletion's log line that failed: " - Failure", and the
// reason on a line of its own.
std::string FailureWithReason(const std::string& why)
{
    return " - Failure\n" + (why.empty() ? std::string() : "Reason: " + why + "\n");
}

std::string ZipError(int code)
{
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return text;
}

// A stored entry name ("a/b.jpg", UTF-8) in the Windows form of a listing.
std::string StoredNameAsPath(const char* stored)
{
    std::string text;
    if (!Utf8To1252(stored, text))
        text = stored;
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// A folder entry: no data, and a name ending in a separator or the DOS
// folder attribute. An entry that holds data is a file whatever its
// attributes say (archivers on shares set the folder bit on files too).
bool IsFolderEntry(zip_t* z, zip_uint64_t i, const zip_stat_t& st)
{
    if ((st.valid & ZIP_STAT_SIZE) && st.size > 0)
        return false;
    const size_t n = std::char_traits<char>::length(st.name);
    if (n && (st.name[n - 1] == '/' || st.name[n - 1] == '\\'))
        return true;
    zip_uint8_t os = 0;
    zip_uint32_t attributes = 0;
    return zip_file_get_external_attributes(z, i, 0, &os, &attributes) == 0 && os == ZIP_OPSYS_DOS &&
           (attributes & 0x10);
}

struct ZipFileEntry {
    zip_uint64_t index;
    std::string path;   // Windows form
    uint64_t size;
    uint32_t crc;
};

// The file entries of an open archive (folders without data left out).
bool ListFileEntries(zip_t* z, std::vector<ZipFileEntry>& out)
{
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0)
            continue;  // already deleted
        if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC))
            return false;
        if (IsFolderEntry(z, zip_uint64_t(i), st))
            continue;
        out.push_back({zip_uint64_t(i), StoredNameAsPath(st.name), st.size, st.crc});
    }
    return true;
}

// The index of the archive entry that is `e`: of its size and CRC-32, not
// chosen before, its own stored path preferred.
std::optional<zip_uint64_t> FindEntry(const std::vector<ZipFileEntry>& entries, const CFileInfo& e,
                                      const std::set<zip_uint64_t>& taken)
{
    std::optional<zip_uint64_t> first;
    for (const ZipFileEntry& z : entries) {
        if (z.size != e.m_nSize || z.crc != e.m_nCRC || taken.count(z.index))
            continue;
        if (EqualsNoCase(z.path, e.GetFullPath()))
            return z.index;
        if (!first)
            first = z.index;
    }
    return first;
}

// The folders of kept copies flushed in one deletion pass: a found file
// (or an archive's entry) goes only once the name of its copy in place is
// on the disk, so a power cut never takes both. The copies themselves were
// flushed before they got their names; the placing is over when the pass
// runs, so each folder is flushed once.
class KeptCopiesOnDisk {
public:
    // True when the kept copy of `e` (none: nothing rests on one) is on the
    // disk under its name; else false with why.
    bool Durable(const CFileInfo& e, std::string* why)
    {
        if (e.m_strKeptCopy.empty())
            return true;
        const std::string native = ListsNativePath(e.m_strKeptCopy);
        const std::string folder = native.substr(0, native.find_last_of('/') + 1);
        if (native.empty() || folder.empty()) {
            if (why)
                *why = "the copy in place cannot be found";
            return false;
        }
        if (flushed.count(folder))
            return true;
        if (!plat::SyncNativeFolder(folder)) {
            if (why)
                *why = "the folder of the copy in place could not be written to the disk (" +
                       plat::ErrorText(errno) + ")";
            return false;
        }
        flushed.insert(folder);
        return true;
    }

private:
    std::set<std::string> flushed;
};

struct ZipPass {
    std::string* log;
    int* zipsDeleted;
    CProgressInfo record;
    int removed = 0;
    KeptCopiesOnDisk* kept = nullptr;
};

// Deletes a ZIP file that holds no file any more, whole: to the Trash unless
// "Delete2RecycleBin" is off, like every other delete of a user's file.
bool DeleteEmptyZip(const std::string& path, ZipPass& pass)
{
    *pass.log += "Deleting empty ZIP file " + path;
    uint64_t size = 0;
    bool gone = !FileExists(path);
    std::string why;
    if (!gone && IsRefusedDeletePath(path)) {
        why = "not a file that may be deleted";
    } else if (!gone && StatRegularFile(path, size)) {
        plat::FileOpResult r = plat::CarefulDelete(path, GetProgramSettings().delete2RecycleBin);
        gone = r.ok;
        why = r.error;
    }
    if (gone) {
        *pass.log += " - Success\n";
        ++*pass.zipsDeleted;
    } else {
        *pass.log += FailureWithReason(why);
    }
    return gone;
}

// Removes entries of which nothing else holds a copy: the archive goes to
// the Trash as it was, and a copy without those entries takes its place.
// False with why when the archive is left as it was (or, the Trash holding
// the former archive, the new one could not take its name: why says where
// it is).
bool RewriteZipToTrash(const std::string& path, const std::set<zip_uint64_t>& indexes, std::string& why)
{
    plat::FileOpOptions copying;
    copying.clash = plat::ClashPolicy::Fail;
    const std::string copyPath = plat::NumberedFreeName(path);
    const plat::FileOpResult copied = copyPath.empty() ? plat::FileOpResult{} : plat::CarefulCopy(path, copyPath, copying);
    if (!copied.ok) {
        why = copied.error.empty() ? "no free name beside it" : copied.error;
        return false;
    }
    int err = 0;
    zip_t* z = zip_open(ListsNativePath(copied.destination).c_str(), 0, &err);
    bool ok = z != nullptr;
    for (zip_uint64_t i : indexes)
        ok = ok && zip_delete(z, i) == 0;
    if (ok && zip_close(z) != 0) {
        why = zip_strerror(z);
        ok = false;
    } else if (!ok) {
        why = z ? zip_strerror(z) : ZipError(err);
    }
    if (!ok) {
        if (z)
            zip_discard(z);
        plat::CarefulDelete(copied.destination, false);
        return false;
    }
    const plat::FileOpResult trashed = plat::CarefulDelete(path, true);
    if (!trashed.ok) {
        why = trashed.error;
        plat::CarefulDelete(copied.destination, false);
        return false;
    }
    const plat::FileOpResult named = plat::CarefulMove(copied.destination, path, copying);
    if (!named.ok) {
        why = "the former archive is in the Trash, the new one stays " + copied.destination + " (" + named.error + ")";
        AddLogLine(MakeRedText("Could not give " + copied.destination + " the name " + path + ": " + named.error));
    }
    return true;
}

// One archive: open once, choose the entries, remove them in one write.
void TakeEntriesOutOfZip(const std::string& path, const std::vector<CFileInfo*>& entries, ZipPass& pass)
{
    auto refuse = [&](const std::string& why) {
        AddLogLine(MakeRedText("Could not delete found files from ZIP file " + path + " (" + why +
                               ") - its entries are kept"));
    };
    if (IsFileInUse(path))
        return refuse(FileExists(path) ? "in use or read-only" : "not found");
    int err = 0;
    zip_t* z = zip_open(ListsNativePath(path).c_str(), 0, &err);
    if (!z)
        return refuse(ZipError(err));
    std::vector<ZipFileEntry> files;
    if (!ListFileEntries(z, files)) {
        zip_discard(z);
        return refuse("damaged directory");
    }
    std::set<zip_uint64_t> taken;
    std::string lines;
    bool onlyCopy = false;  // an entry goes of which nothing else holds a copy
    for (CFileInfo* e : entries) {
        if (!IsSurplusFoundFile(*e))
            continue;
        std::string why;
        if (!KeptCopyIsInPlace(*e, &why) || !pass.kept->Durable(*e, &why)) {
            lines += "Keeping file in ZIP archive " + path + ": " + e->GetListedPath() + " (" + why + ")\n";
            continue;
        }
        std::optional<zip_uint64_t> i = FindEntry(files, *e, taken);
        if (!i || zip_delete(z, *i) != 0)
            continue;
        taken.insert(*i);
        onlyCopy = onlyCopy || e->m_strKeptCopy.empty();
        lines += "Deleting file in ZIP archive " + path + ": " + e->GetListedPath() + "\n";
        ++pass.record.counter;
        pass.record.bytes += static_cast<int64_t>(e->m_nSize);
        ListsSendProgress(PROG_DELETED, reinterpret_cast<intptr_t>(&pass.record), {});
    }
    if (taken.empty()) {
        zip_discard(z);
        *pass.log += lines;
        return;
    }
    // Nothing of value left (every file taken out, at most folders without
    // data remain): the archive goes as a whole instead of being written
    // empty, so that it reaches the Trash complete.
    if (taken.size() == files.size()) {
        zip_discard(z);
        *pass.log += lines;
        if (DeleteEmptyZip(path, pass))
            pass.removed += static_cast<int>(taken.size());
        return;
    }
    if (onlyCopy && GetProgramSettings().delete2RecycleBin) {
        zip_discard(z);
        std::string why;
        const bool rewritten = RewriteZipToTrash(path, taken, why);
        *pass.log += lines;
        if (!rewritten) {
            *pass.log += "Writing ZIP file " + path + " - Failure (" + why + ")\n";
            refuse(why);
            return;
        }
        pass.removed += static_cast<int>(taken.size());
        return;
    }
    if (zip_close(z) != 0) {
        const std::string why = zip_strerror(z);
        zip_discard(z);
        *pass.log += lines + "Writing ZIP file " + path + " - Failure (" + why + ")\n";
        refuse(why);
        return;
    }
    *pass.log += lines;
    pass.removed += static_cast<int>(taken.size());
}

}  // namespace

bool IsSurplusFoundFile(const CFileInfo& e)
{
    return e.m_nFound == 1 && e.m_strPlannedFolder.empty() && e.m_bDeletable && e.KeepReason().empty() &&
           (e.m_nOrigin == ORIGIN_DISK || e.m_nOrigin == ORIGIN_ZIP);
}

bool IsRefusedDeletePath(const std::string& path)
{
    const std::string p = StripTrailingBackslashes(path);
    if (p.empty() || (p.size() == 2 && p[1] == ':'))
        return true;
    std::vector<std::string> own{GetExeFolder()};
    const std::string settings = StripTrailingBackslashes(GetSettingsFolder());
    if (!settings.empty())
        own.push_back(GetParentFolder(settings));
    for (const std::string& o : own)
        if (!StripTrailingBackslashes(o).empty() && EqualsNoCase(StripTrailingBackslashes(o), p))
            return true;
    return false;
}

bool KeptCopyIsInPlace(CFileInfo& found, std::string* why, const ListWork& work)
{
    auto no = [&](const char* reason) {
        if (why)
            *why = reason;
        return false;
    };
    const std::string& kept = found.m_strKeptCopy;
    if (kept.empty() && !found.m_strListedOffline.empty()) {
        // Listed by an offline collection: deleted while it is as it was
        // listed (a ZIP entry is looked up by its size and CRC-32 anyway).
        uint64_t size = 0;
        int64_t time = 0;
        if (found.m_nOrigin == ORIGIN_DISK &&
            (!StatRegularFile(found.GetFullPath(), size, &time) || size != found.m_nSize ||
             (found.m_nLastWriteTime && time != found.m_nLastWriteTime)))
            return no("it changed since it was listed");
        if (!found.HasCRC())
            return no("its CRC-32 is not known");
        return true;
    }
    if (kept.empty())
        return no("no copy of it is known to be in place");
    const std::string self = found.m_nOrigin == ORIGIN_DISK ? found.GetFullPath() : found.m_strArchivePath.str();
    if (EqualsNoCase(kept, self) || plat::SameFile(kept, self))  // the same file, however written
        return no("it is the only copy");
    uint64_t size = 0;
    if (!StatRegularFile(kept, size))
        return no("the copy in place is gone");
    if (size != found.m_nSize)
        return no("the copy in place has another size");
    if (found.m_nOrigin == ORIGIN_DISK) {
        int64_t time = 0;
        if (!StatRegularFile(found.GetFullPath(), size, &time))
            return no("it is no plain file");
        if (size != found.m_nSize || (found.m_nLastWriteTime && time != found.m_nLastWriteTime))
            return no("it changed since it was listed");
    }
    if (!found.HasCRC() && found.m_nOrigin == ORIGIN_DISK)
        found.GetCRC(work);
    if (!found.HasCRC())
        return no("its CRC-32 is not known");
    uint32_t crc = 0;
    if (!plat::NativeFileCrc32(ListsNativePath(kept), crc))
        return no("the copy in place cannot be read");
    if (crc != found.m_nCRC)
        return no("the copy in place has another CRC-32");
    return true;
}

bool CFileInfo::DeleteFile(std::string* error, const ListWork& work)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    const std::string path = GetFullPath();
    if (m_nOrigin != ORIGIN_DISK || IsRefusedDeletePath(path))
        return fail("not a file that may be deleted");
    uint64_t size = 0;
    if (!StatRegularFile(path, size))
        return fail("no plain file");
    std::string why;
    if (!KeptCopyIsInPlace(*this, &why, work))
        return fail(why);
    if (m_strKeptCopy.empty()) {
        if (!DeleteFileOrRecycle(GetProgramSettings().delete2RecycleBin, path))
            return fail(FileExists(path) ? "could not be deleted" : "");
        return true;
    }
    // The delete itself sees once more that the copy is a second file.
    plat::SetReadOnly(path, false);
    const plat::FileOpResult r = plat::CarefulDelete(path, GetProgramSettings().delete2RecycleBin, m_strKeptCopy);
    if (r.noSecondFile)
        return fail("it is the only copy");
    if (!r.ok) {
        AddLogLine(MakeRedText(r.error));
        return fail(FileExists(path) ? "could not be deleted" : "");
    }
    return true;
}

namespace {

// The ZIP pass over entries the caller owns.
int DeleteFromZips(const ListWork& work, std::vector<CFileInfo*> zipEntries, int* zipsDeleted, std::string* log,
                   KeptCopiesOnDisk& kept)
{
    int ignoredCount = 0;
    std::string ignoredLog;
    ZipPass pass{log ? log : &ignoredLog, zipsDeleted ? zipsDeleted : &ignoredCount, {}, 0, &kept};
    pass.record.move = true;

    // The entries of one archive together (same path, letter case and all).
    zipEntries.erase(std::remove_if(zipEntries.begin(), zipEntries.end(),
                                    [](const CFileInfo* e) { return e->m_nOrigin != ORIGIN_ZIP; }),
                     zipEntries.end());
    std::stable_sort(zipEntries.begin(), zipEntries.end(), [](const CFileInfo* a, const CFileInfo* b) {
        int c = CompareByArchivePath(a, b);
        return c != 0 ? c < 0 : a->m_strArchivePath < b->m_strArchivePath;
    });

    ListsSendProgress(PROG_TEXT, 0, {}, "Deleting from Zip files");
    pass.record.counter = static_cast<int32_t>(zipEntries.size());
    ListsSendProgress(PROG_DELETING, reinterpret_cast<intptr_t>(&pass.record), {});
    pass.record.counter = 0;

    for (size_t i = 0; i < zipEntries.size() && work.Processing();) {
        size_t j = i;
        while (j < zipEntries.size() && zipEntries[j]->m_strArchivePath == zipEntries[i]->m_strArchivePath)
            ++j;
        TakeEntriesOutOfZip(zipEntries[i]->m_strArchivePath,
                            std::vector<CFileInfo*>(zipEntries.begin() + i, zipEntries.begin() + j), pass);
        i = j;
    }
    return pass.removed;
}

}  // namespace

int CFileList::DeleteFoundFromZips(int* zipsDeleted, std::string* log)
{
    Sort(CompareByArchivePath);
    std::vector<CFileInfo*> entries;
    for (const auto& e : *this)
        entries.push_back(e.get());
    KeptCopiesOnDisk kept;
    return DeleteFromZips(m_work, std::move(entries), zipsDeleted, log, kept);
}

FoundDeleteResult DeleteSurplusFoundFiles(CFileList& huntList, std::string& log)
{
    FoundDeleteResult result;
    if (!huntList.Work().Processing())
        return result;
    int disk = 0;
    for (const auto& e : huntList)
        disk += e->m_nOrigin == ORIGIN_DISK && IsSurplusFoundFile(*e);
    if (disk)
        ListsSendProgress(PROG_TEXT, 0, {}, "Deleting files");
    CProgressInfo record;
    record.counter = disk;
    ListsSendProgress(PROG_DELETING, reinterpret_cast<intptr_t>(&record), {});
    record.counter = 0;

    std::vector<CFileInfo*> zipEntries;
    KeptCopiesOnDisk kept;
    for (const auto& e : huntList) {
        if (!huntList.Work().Processing())
            break;
        if (!IsSurplusFoundFile(*e))
            continue;
        if (e->m_nOrigin == ORIGIN_ZIP) {
            zipEntries.push_back(e.get());
            continue;
        }
        std::string why;
        log += "Deleting " + e->GetFullPath();
        if (kept.Durable(*e, &why) && e->DeleteFile(&why, huntList.Work())) {
            log += " - Success\n";
            ++result.dupes;
        } else {
            log += FailureWithReason(why);
            ++result.failed;
        }
        ++record.counter;
        record.bytes += static_cast<int64_t>(e->m_nSize);
        ListsSendProgress(PROG_DELETED, reinterpret_cast<intptr_t>(&record), {});
    }
    if (!zipEntries.empty() && huntList.Work().Processing())
        result.dupesInZip = DeleteFromZips(huntList.Work(), std::move(zipEntries), &result.zipsDeleted, &log, kept);
    return result;
}
