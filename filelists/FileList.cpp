#include "filelists/FileList.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <system_error>

#include <sys/stat.h>

#include "filelists/FileCrc.h"
#include "filelists/ListCrc.h"
#include "filelists/ListPaths.h"
#include "platform/Drives.h"
#include "platform/FileOps.h"
#include "platform/FolderIdentity.h"
#include "platform/RefusedEntries.h"
#include "model/SweepGuard.h"
#include "foundation/FileUtils.h"
#include "platform/FileSystem.h"
#include "foundation/Log.h"
#include "platform/Encoding.h"

namespace {

int Sign(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// --- CFileInfo --------------------------------------------------------------

std::unique_ptr<CFileInfo> CFileInfo::CsvRow(std::string name, EntryText subFolder, uint64_t size,
                                             uint32_t crc, std::string comment)
{
    auto e = std::make_unique<CFileInfo>();
    e->m_strName = std::move(name);
    e->m_strFolder = std::move(subFolder);
    e->m_nSize = size;
    e->SetCRC(crc);  // a row's 00000000 is a real value
    e->m_strComment = std::move(comment);
    e->m_nOrigin = ORIGIN_CSV;
    e->m_nAttributes = 32;
    return e;
}

std::unique_ptr<CFileInfo> CFileInfo::DiskFile(std::string name, EntryText folder, uint64_t size,
                                               int64_t lastWriteTime, bool deletable)
{
    auto e = std::make_unique<CFileInfo>();
    e->m_strName = std::move(name);
    e->m_strFolder = std::move(folder);
    e->m_nSize = size;
    e->m_nLastWriteTime = lastWriteTime;
    e->m_bDeletable = deletable;
    e->m_nOrigin = ORIGIN_DISK;
    return e;
}

std::unique_ptr<CFileInfo> CFileInfo::ArchiveEntry(std::string name, std::string archivePath,
                                                   std::string folder, uint64_t size, uint32_t crc,
                                                   int origin, bool deletable)
{
    auto e = std::make_unique<CFileInfo>();
    e->m_strName = std::move(name);
    e->m_strArchivePath = std::move(archivePath);
    e->m_strFolder = std::move(folder);
    e->m_nSize = size;
    if (crc != 0)
        e->SetCRC(crc);  // 0: the archive stored none; GetCRC streams the entry
    e->m_nOrigin = origin;
    e->m_bDeletable = deletable;
    e->m_nAttributes = 32;
    return e;
}

uint32_t CFileInfo::GetCRC(const ListWork& work, CCRCSpeed* meter)
{
    if (m_bHasCRC || m_bCrcFailed || m_nOrigin == ORIGIN_CSV)
        return m_nCRC;
    if (m_nOrigin == ORIGIN_DISK) {
        ListCrcOfDiskFile(work, *this, meter);
    } else {
        // An archive that gave no stored CRC: stream the entry once.
        uint32_t crc = StreamArchiveEntryCrc(m_strArchivePath, GetFullPath(), m_nSize);
        NoteFileRead();
        if (crc != 0)
            SetCRC(crc);
        else
            SetReadFailed("could not be read from " + m_strArchivePath);
    }
    return m_nCRC;
}

void CFileInfo::SetReadFailed(std::string why)
{
    m_nCRC = 0;
    m_bHasCRC = false;
    m_bCrcFailed = true;
    m_strReadError = std::move(why);
}

bool CFileInfo::LookupCachedCRC(const ListWork& work)
{
    if (m_nOrigin != ORIGIN_DISK)
        return false;
    uint32_t crc = ListCacheLookup(work, *this);
    if (crc == 0)
        return false;  // the cache holds no real 0 (its file format cannot)
    SetCRC(crc);
    return true;
}

void CFileInfo::AddMatch(CFileInfo* other)
{
    if (!m_pMatches)
        m_pMatches = std::make_unique<std::vector<CFileInfo*>>();
    if (std::find(m_pMatches->begin(), m_pMatches->end(), other) == m_pMatches->end())
        m_pMatches->push_back(other);
}

std::string CFileInfo::GetRelativeFolder(const std::string& base) const
{
    const std::string& f = m_strFolder;
    if (EqualsNoCase(f, base))
        return {};
    std::string r = f.size() > base.size() ? f.substr(base.size()) : std::string();
    if (r.empty())
        return "\\";
    if (r[0] != '\\')
        r.insert(r.begin(), '\\');
    if (r.size() == 1)
        r.insert(r.begin(), '\\');
    return r;
}

std::string CFileInfo::GetRelativeSubfolder(const std::string& base) const
{
    const std::string& f = m_strFolder;
    if (EqualsNoCase(f, base))
        return {};
    std::string r = f.size() > base.size() ? f.substr(base.size()) : std::string();
    if (!r.empty() && r[0] == '\\')
        r.erase(0, 1);
    if (r.size() <= 1)
        return "\\" + (r.empty() ? std::string("\\") : r);  // two backslashes, or one before the character
    return r;
}

bool CFileInfo::SetPlannedLocation(const std::string& folder, const std::string& name)
{
    if (!m_strPlannedFolder.empty())
        return false;
    m_strPlannedFolder = folder;
    Rare().plannedName = name;
    return true;
}

std::string CFileInfo::GetPlannedOrCurrentPath() const
{
    if (!m_strPlannedFolder.empty())
        return m_strPlannedFolder + (m_rare ? m_rare->plannedName : EntryText());
    return m_strFolder + m_strName;
}

void CFileInfo::ForgetInCache(const ListWork& work)
{
    if (m_bHasCRC)
        ListCacheForget(work, m_nSize, m_nCRC);
}

// --- comparisons --------------------------------------------------------------

int CompareByFolderThenName(const CFileInfo* a, const CFileInfo* b)
{
    int r = CompareNoCase(a->m_strFolder, b->m_strFolder);
    return r ? r : CompareNoCase(a->m_strName, b->m_strName);
}

int CompareByName(const CFileInfo* a, const CFileInfo* b) { return CompareNoCase(a->m_strName, b->m_strName); }

int CompareBySize(const CFileInfo* a, const CFileInfo* b) { return Sign(a->m_nSize, b->m_nSize); }

int CompareByFolderThenSize(const CFileInfo* a, const CFileInfo* b)
{
    int r = CompareNoCase(a->m_strFolder, b->m_strFolder);
    return r ? r : Sign(a->m_nSize, b->m_nSize);
}

int CompareByRandomKey(const CFileInfo* a, const CFileInfo* b)
{
    return a->m_nReportKey < b->m_nReportKey ? -1 : (a->m_nReportKey > b->m_nReportKey ? 1 : 0);
}

int CompareByArchivePath(const CFileInfo* a, const CFileInfo* b)
{
    return CompareNoCase(a->m_strArchivePath, b->m_strArchivePath);
}

// --- CFileList ----------------------------------------------------------------

CFileInfo* CFileList::Add(std::unique_ptr<CFileInfo> e)
{
    m_sortedBy = nullptr;
    m_entries.push_back(std::move(e));
    return m_entries.back().get();
}

void CFileList::Append(Entries&& more)
{
    m_sortedBy = nullptr;
    if (m_entries.empty()) {
        m_entries.swap(more);
        return;
    }
    m_entries.reserve(m_entries.size() + more.size());
    for (auto& e : more)
        m_entries.push_back(std::move(e));
    more.clear();
}

void CFileList::Remove(CFileInfo* e)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [e](const auto& p) { return p.get() == e; });
    if (it != m_entries.end())
        m_entries.erase(it);
}

std::unique_ptr<CFileInfo> CFileList::Take(CFileInfo* e)
{
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [e](const auto& p) { return p.get() == e; });
    if (it == m_entries.end())
        return nullptr;
    std::unique_ptr<CFileInfo> taken = std::move(*it);
    m_entries.erase(it);
    return taken;
}

namespace {

// Sorting on keys made once per entry instead of at every comparison. A
// text compared without regard to case is folded once (the fold that
// CompareNoCase applies to each byte), so that comparing folded texts byte
// by byte gives CompareNoCase's order. Folders and archive paths, shared by
// many entries, become ranks: each distinct text is folded once and the
// ranks follow the order of the folded texts.
// 16 bytes an entry: a sort by text keeps the folded name's place in one
// text of all names, a sort by size the size.
struct SortKey {
    uint32_t rank;
    uint32_t index;  // of the entry
    union {
        uint64_t size;
        struct {
            uint32_t at, length;  // the folded name
        } name;
    };
};

enum class KeyKind { FolderThenName, Name, FolderThenSize, ArchivePath, Size };

// The rank of each entry's text (`member`): equal when the texts fold alike.
std::vector<uint32_t> RankTexts(const std::vector<std::unique_ptr<CFileInfo>>& entries,
                                EntryText CFileInfo::*member)
{
    std::unordered_map<std::string_view, uint32_t> ids;
    std::vector<std::string_view> distinct;
    std::vector<uint32_t> idOf(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryText& entry = (*entries[i]).*member;
        std::string_view text = entry;
        if (i > 0 && entry == (*entries[i - 1]).*member) {
            idOf[i] = idOf[i - 1];
            continue;
        }
        auto [it, added] = ids.try_emplace(text, static_cast<uint32_t>(distinct.size()));
        if (added)
            distinct.push_back(text);
        idOf[i] = it->second;
    }
    std::vector<std::string> folded;
    folded.reserve(distinct.size());
    for (std::string_view t : distinct)
        folded.push_back(plat::LowerCp1252(std::string(t)));
    std::vector<uint32_t> order(distinct.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return folded[x] < folded[y]; });
    std::vector<uint32_t> rankOfId(distinct.size());
    uint32_t rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && folded[order[i]] != folded[order[i - 1]])
            ++rank;
        rankOfId[order[i]] = rank;
    }
    for (uint32_t& id : idOf)
        id = rankOfId[id];
    return idOf;
}

// Puts the entries in the order of the keys' indexes, in place (each
// cycle of the permutation followed once), so that a list of millions of
// entries is not copied to be sorted.
void PutInOrder(std::vector<std::unique_ptr<CFileInfo>>& entries, std::vector<SortKey>& keys)
{
    // keys[i].index: the entry that goes to place i. Walk each cycle once,
    // marking a place done by pointing its key at itself.
    for (size_t start = 0; start < keys.size(); ++start) {
        if (keys[start].index == start)
            continue;
        std::unique_ptr<CFileInfo> first = std::move(entries[start]);
        size_t at = start;
        while (keys[at].index != start) {
            const size_t from = keys[at].index;
            entries[at] = std::move(entries[from]);
            keys[at].index = static_cast<uint32_t>(at);
            at = from;
        }
        entries[at] = std::move(first);
        keys[at].index = static_cast<uint32_t>(at);
    }
}

void KeyedSort(std::vector<std::unique_ptr<CFileInfo>>& entries, KeyKind kind)
{
    const bool byText = kind == KeyKind::FolderThenName || kind == KeyKind::Name;
    if (byText) {
        size_t total = 0;
        for (const auto& e : entries)
            total += e->m_strName.size();
        if (total > UINT32_MAX) {  // names beyond the keys' reach: compared as they are
            const FileCompare cmp = kind == KeyKind::Name ? CompareByName : CompareByFolderThenName;
            std::stable_sort(entries.begin(), entries.end(),
                             [cmp](const auto& a, const auto& b) { return cmp(a.get(), b.get()) < 0; });
            return;
        }
    }
    std::vector<uint32_t> ranks;
    if (kind == KeyKind::FolderThenName || kind == KeyKind::FolderThenSize || kind == KeyKind::ArchivePath)
        ranks = RankTexts(entries,
                          kind == KeyKind::ArchivePath ? &CFileInfo::m_strArchivePath : &CFileInfo::m_strFolder);
    std::string names;  // the folded names, one after another
    if (byText) {
        size_t total = 0;
        for (const auto& e : entries)
            total += e->m_strName.size();
        names.reserve(total);
        for (const auto& e : entries)
            for (char c : e->m_strName)
                names.push_back(plat::LowerCp1252(c));
    }
    std::vector<SortKey> keys(entries.size());
    size_t at = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        SortKey& k = keys[i];
        k.rank = ranks.empty() ? 0 : ranks[i];
        k.index = static_cast<uint32_t>(i);
        if (byText) {
            k.name = {static_cast<uint32_t>(at), static_cast<uint32_t>(entries[i]->m_strName.size())};
            at += k.name.length;
        } else {
            k.size = entries[i]->m_nSize;
        }
    }
    std::vector<uint32_t>().swap(ranks);
    const bool bySize = kind == KeyKind::FolderThenSize || kind == KeyKind::Size;
    const std::string_view all(names);
    // Equal keys keep their order (the index decides last): the sort is
    // stable without a buffer beside the keys.
    std::sort(keys.begin(), keys.end(), [byText, bySize, all](const SortKey& a, const SortKey& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (byText) {
            const std::string_view x = all.substr(a.name.at, a.name.length), y = all.substr(b.name.at, b.name.length);
            if (x != y)
                return x < y;
        } else if (bySize && a.size != b.size) {
            return a.size < b.size;
        }
        return a.index < b.index;
    });
    std::string().swap(names);
    PutInOrder(entries, keys);
}

}  // namespace

void CFileList::Sort(FileCompare cmp)
{
    // Stable, so that equal entries keep their order from run to run, and a
    // list sorted again by the same keys would stay as it is: it is left so.
    // The keys (folder, name, size, archive path) never change once an entry
    // is made. The comparisons of texts without regard to case sort on keys
    // folded once, the sizes on a copy beside the pointers.
    if (cmp == m_sortedBy)
        return;
    if (m_entries.size() > 1) {
        if (cmp == CompareByFolderThenName)
            KeyedSort(m_entries, KeyKind::FolderThenName);
        else if (cmp == CompareByName)
            KeyedSort(m_entries, KeyKind::Name);
        else if (cmp == CompareByFolderThenSize)
            KeyedSort(m_entries, KeyKind::FolderThenSize);
        else if (cmp == CompareBySize)
            KeyedSort(m_entries, KeyKind::Size);
        else if (cmp == CompareByArchivePath)
            KeyedSort(m_entries, KeyKind::ArchivePath);
        else
            std::stable_sort(m_entries.begin(), m_entries.end(),
                             [cmp](const auto& a, const auto& b) { return cmp(a.get(), b.get()) < 0; });
    }
    // Other comparisons (random report keys, a caller's own) may give
    // another order next time.
    const bool byKeys = cmp == CompareByFolderThenName || cmp == CompareByName || cmp == CompareByFolderThenSize ||
                        cmp == CompareBySize || cmp == CompareByArchivePath;
    m_sortedBy = byKeys ? cmp : nullptr;
}

void CFileList::ClearMatches()
{
    for (auto& e : m_entries)
        e->ClearMatches();
}

namespace {

// The folders of the entries, those that differ only in letter case being
// one, as a walk in folder order meets them: each distinct text is folded
// once.
size_t CountFolders(const CFileList& list)
{
    std::unordered_set<std::string_view> seen;
    std::unordered_set<std::string> folded;
    const EntryText* previous = nullptr;
    for (const auto& e : list) {
        if (previous && e->m_strFolder == *previous)
            continue;
        previous = &e->m_strFolder;
        if (seen.insert(e->m_strFolder.str()).second)
            folded.insert(plat::LowerCp1252(e->m_strFolder.str()));
    }
    return folded.size();
}

// The totals need no order: the CD size adds 12288 bytes for the first
// folder and 4096 for each further one, which is what a walk in folder and
// name order adds at each change of folder.
void AddTotals(CFileList& list, bool allFound)
{
    list.m_nFound = list.m_nMissing = list.m_nUnreadable = 0;
    list.m_nTotalBytes = list.m_nCDBytes = list.m_nFoundBytes = 0;
    for (const auto& e : list) {
        if (allFound || e->HasMatches()) {
            ++list.m_nFound;
            list.m_nFoundBytes += e->m_nSize;
        } else if (e->m_bPlaceUnreadable) {
            ++list.m_nUnreadable;
        } else {
            ++list.m_nMissing;
        }
        list.m_nTotalBytes += e->m_nSize;
        list.m_nCDBytes += DiscBytesOfFile(e->m_nSize);
    }
    list.m_nCDBytes += DiscBytesOfFolders(CountFolders(list));
}

}  // namespace

int CFileList::CalcTotals()
{
    AddTotals(*this, false);
    return m_nFound;
}

int CFileList::CalcTotalsAllFound()
{
    AddTotals(*this, true);
    return m_nFound;
}

void CFileList::CountExtensions(std::vector<std::string>& out) const
{
    std::map<std::string, int> counts;
    for (const auto& e : m_entries) {
        size_t dot = e->m_strName.rfind('.');
        if (dot == std::string::npos)
            continue;
        ++counts[plat::UpperCp1252(e->m_strName.substr(dot + 1))];
    }
    for (const auto& [ext, n] : counts) {
        out.push_back(ext);
        out.push_back(std::to_string(n));
    }
}

// --- folder scan ----------------------------------------------------------------

namespace {

bool SkippedFolder(const std::string& name)
{
    std::string u = plat::UpperCp1252(name);
    return u.find("NBTEMP") != std::string::npos || u.find("OLDCSV") != std::string::npos;
}

bool EndsWith(const std::string& s, const char* tail)
{
    size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// A file the scan found: its folder (an index into the scan's folders) and
// its name, so that no path is put together for a file that needs none.
struct FoundFile {
    size_t folder;
    std::string name;
    uint64_t size;
    int64_t time;
    std::string unreadable{};  // why it could not be looked at ("" when it was)
};

struct FoundTree {
    std::vector<std::string> folders;  // Windows form, with a trailing backslash
    std::vector<FoundFile> files;
};

// True when the folder `win` exists but cannot be listed; false when it is
// not there at all (a collection not fetched yet, a folder gone meanwhile).
bool ExistsButUnreadable(const std::string& win)
{
    std::string native = ListsNativePath(win);
    if (native.empty())
        return true;  // a drive that is not mapped: the files are unknown
    std::error_code ec;
    return std::filesystem::status(native, ec).type() != std::filesystem::file_type::not_found;
}

// Reads the tree below `folder` (Windows form, no trailing backslash) into
// `out`; folders holding NBTEMP or OLDCSV, linked folders and the skipped
// folder are not entered, nor a folder entered already (by its device and
// inode: a mount can make a loop) or a protected folder reached by a mount.
void ReadTree(const std::string& folder, FoundTree& out, int startCount, const ScanOptions& options,
              ScanResult& result)
{
    std::unordered_set<plat::FolderId, plat::FolderIdHash> entered;
    namespace fs = std::filesystem;
    // The folders not entered, by identity (where the disk folds case, any
    // spelling of one: some such disks give each spelling an inode).
    plat::FolderIdSet skip;
    for (std::string s : options.skipFolders) {
        while (s.size() > 3 && s.back() == '\\')
            s.pop_back();
        plat::FolderId id;
        if (!s.empty() && plat::FileIdentity(s, id))
            skip.insert(id);
    }
    // Single files mounted inside (a folder mounted is met as a folder):
    // from the mount table once, never by looking at each file.
    std::unordered_set<std::string> fileMounts;
    if (!options.enterMounts)
        if (const std::string top = ListsNativePath(folder + "\\"); !top.empty())
            for (const std::string& m : plat::MountsBelow(top))
                fileMounts.insert(fs::path(m).lexically_normal().string());
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        std::string win = pending.back();
        pending.pop_back();
        if (options.progress)
            options.progress(startCount + static_cast<int>(out.files.size()), win);
        std::vector<plat::DirEntry> entries;
        std::vector<plat::RefusedEntry> refused;
        plat::FolderId id;
        if (!plat::ListDirectory(win + "\\", entries, options.logSkippedNames, id, result.unnamed, refused)) {
            if (ExistsButUnreadable(win)) {
                AddLogLine(MakeRedText("Could not read folder " + win));
                result.unreadableFolders.push_back(win);
            }
            continue;
        }
        if (!entered.insert(id).second) {
            AddLogLine(MakeRedText("Not read again (it leads back to a folder read already): " + win));
            result.notEntered.push_back(win);
            continue;
        }
        if (win != folder && options.guard) {
            if (const ProtectedFolder* p = options.guard->Kept(id)) {
                AddLogLine("Left where it is (it is " + p->what + "): " + win);
                result.notEntered.push_back(win);
                continue;
            }
            if (const ProtectedFolder* p = options.guard->Reached(id)) {
                AddLogLine(MakeRedText("Not read (" + std::string(plat::SameFolder(plat::ResolveFolder(p->folder),
                                                                                     plat::ResolveFolder(win + "\\"))
                                                                       ? "it is "
                                                                       : "it holds ") +
                                       p->what + ", " + p->folder + "): " + win));
                result.notEntered.push_back(win);
                continue;
            }
        }
        std::vector<std::string> subs;
        const fs::path nativeFolder = ListsNativePath(win + "\\");
        const size_t folderIndex = out.folders.size();
        out.folders.push_back(win + "\\");
        for (plat::DirEntry& de : entries) {
            std::error_code ec;
            const bool link = de.isLink;
            if (de.isDirectory) {
                // A linked folder is not entered: it may lead outside the
                // collection or back into it.
                if (link)
                    result.linkedFolders.push_back(win + "\\" + de.name);
                if (link || SkippedFolder(de.name))
                    continue;
                const fs::path native = nativeFolder / de.nativeName;
                if (plat::IsOwnLeftover(native.string())) {
                    result.ownTemporaries.push_back(win + "\\" + de.name);
                    continue;
                }
                if (!skip.empty()) {
                    struct stat st;
                    if (stat(native.c_str(), &st) == 0 &&
                        skip.count(plat::IdentityAt(native.string(), static_cast<uint64_t>(st.st_dev),
                                                    static_cast<uint64_t>(st.st_ino), S_ISDIR(st.st_mode))))
                        continue;
                }
                if (!options.enterMounts && plat::IsMountRoot(native.string())) {
                    AddLogLine("Left where it is (a mount inside the folder): " + win + "\\" + de.name);
                    result.notEntered.push_back(win + "\\" + de.name);
                    continue;
                }
                subs.push_back(win + "\\" + de.name);
                continue;
            }
            if (link) {
                result.links.push_back(win + "\\" + de.name);
                continue;
            }
            if (!fileMounts.empty() && fileMounts.count((nativeFolder / de.nativeName).lexically_normal().string())) {
                AddLogLine("Left where it is (a mount inside the folder): " + win + "\\" + de.name);
                result.notEntered.push_back(win + "\\" + de.name);
                continue;
            }
            if (plat::IsOwnLeftover((nativeFolder / de.nativeName).string())) {
                result.ownTemporaries.push_back(win + "\\" + de.name);
                continue;
            }
            out.files.push_back({folderIndex, std::move(de.name), de.size, static_cast<int64_t>(de.writeTime)});
        }
        // Entries the system would not let us look at are there all the
        // same: a folder's files are unknown (the scan is incomplete), a
        // file is one that cannot be read.
        for (plat::RefusedEntry& r : refused) {
            const std::string why = "cannot be looked at: " + plat::ErrorText(r.error);
            if (r.isDirectory) {
                if (SkippedFolder(r.name))
                    continue;
                AddLogLine(MakeRedText("Could not read folder " + win + "\\" + r.name + " (" + why + ")"));
                result.unreadableFolders.push_back(win + "\\" + r.name);
                continue;
            }
            result.unreadableFiles.push_back({win + "\\" + r.name, why});
            out.files.push_back({folderIndex, std::move(r.name), 0, 0, why});
        }
        // Depth first, in name order.
        std::sort(subs.begin(), subs.end(), [](auto& a, auto& b) { return a > b; });
        for (auto& s : subs)
            pending.push_back(std::move(s));
    }
}

}  // namespace

std::vector<const ProtectedFolder*> WalkOwnFilesOnly(ScanOptions& scan, const SweepGuard& guard)
{
    std::vector<const ProtectedFolder*> left;
    scan.guard = &guard;
    for (const ProtectedFolder& p : guard.inside)
        if ((p.collection || p.ofCollection) && !guard.resolver->SameFolder(p.folder, AddTrailingBackslash(scan.folder))) {
            scan.skipFolders.push_back(p.folder);  // met by identity (ReadTree), however it is reached
            left.push_back(&p);
        }
    return left;
}

ScanResult CFileList::LoadFiles(const ScanOptions& o)
{
    ScanResult result;
    auto start = std::chrono::steady_clock::now();
    if (o.elapsedSeconds)
        *o.elapsedSeconds = 0.0;
    if (o.folder.empty())
        return result;
    std::string folder = o.folder;
    if (folder.size() > 3 && folder.back() == '\\')
        folder.pop_back();

    FoundTree tree;
    ReadTree(folder.back() == '\\' ? folder.substr(0, folder.size() - 1) : folder, tree,
             static_cast<int>(GetCount()), o, result);
    m_strBaseFolder = folder;

    m_entries.reserve(m_entries.size() + tree.files.size());
    // Each folder's text once, shared by its files.
    const std::vector<EntryText> folders(tree.folders.begin(), tree.folders.end());
    for (FoundFile& f : tree.files) {
        const EntryText& where = folders[f.folder];
        const bool archives = o.lookInZip || o.lookInRar;
        const std::string u = archives ? plat::UpperCp1252(where + f.name)
                              : o.allFiles ? std::string() : plat::UpperCp1252(f.name);
        const std::string path = archives ? where + f.name : std::string();
        if (!f.unreadable.empty()) {
            // Never read, moved or deleted: only said.
            if (o.allFiles || EndsWith(u, ".JPG") || EndsWith(u, ".JPEG") ||
                (o.lookInZip && u.find(".ZIP") != std::string::npos) ||
                (o.lookInRar && u.find(".RAR") != std::string::npos)) {
                auto e = CFileInfo::DiskFile(std::move(f.name), where, 0, 0, false);
                e->SetReadFailed(std::move(f.unreadable));
                Add(std::move(e));
            }
            continue;
        }
        if (o.allFiles || EndsWith(u, ".JPG") || EndsWith(u, ".JPEG"))
            Add(CFileInfo::DiskFile(archives ? f.name : std::move(f.name), where, f.size, f.time, o.diskDeletable));
        if (o.lookInZip && u.find(".ZIP") != std::string::npos)
            AddZipEntries(path, o.zipDeletable);
        if (o.lookInRar && u.find(".RAR") != std::string::npos)
            AddRarEntries(path);
    }
    if (o.elapsedSeconds)
        *o.elapsedSeconds = SecondsSince(start);
    return result;
}
