#include "filelists/PostCheckFix.h"
#include "foundation/FileUtils.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "filelists/ListMessages.h"
#include "filelists/ListPaths.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include "platform/FileOps.h"
#include "platform/Encoding.h"

namespace fs = std::filesystem;

namespace {

struct OpResult {
    bool ok = false;
    std::string destination;
    std::string error;
};

// The careful file operation: never replaces; on a clash the item gets a
// free name when `freeName`, else the operation fails.
OpResult CarefulTransfer(const std::string& from, const std::string& to, bool move, bool freeName,
                         std::optional<uint32_t> crc)
{
    OpResult r;
    plat::FileOpOptions o;
    o.clash = freeName ? plat::ClashPolicy::FreeName : plat::ClashPolicy::Fail;
    o.expectedCrc = crc;
    plat::FileOpResult p = move ? plat::CarefulMove(from, to, o) : plat::CarefulCopy(from, to, o);
    r.ok = p.ok;
    r.destination = p.destination.empty() ? to : p.destination;
    r.error = p.error;
    return r;
}

std::string Quote(const std::string& s) { return QuoteText(s); }

int64_t FreeSpaceKB(const std::string& winPath)
{
    // The nearest existing folder of the path.
    std::string native = ListsNativePath(winPath);
    fs::path p(native.empty() ? "/" : native);
    std::error_code ec;
    while (!p.empty() && !fs::exists(p, ec) && p != p.root_path())
        p = p.parent_path();
    fs::space_info si = fs::space(p, ec);
    if (ec)
        return 0;
    return static_cast<int64_t>(si.available / 1024);
}

std::string WithBackslash(std::string s)
{
    if (s.empty() || s.back() != '\\')
        s += '\\';
    return s;
}

// Takes `e` out of the match lists of the rows it matched.
void Unlink(CFileInfo* e)
{
    if (!e->GetMatches())
        return;
    for (CFileInfo* row : *e->GetMatches()) {
        auto* m = const_cast<std::vector<CFileInfo*>*>(row->GetMatches());
        if (m)
            m->erase(std::remove(m->begin(), m->end(), e), m->end());
    }
}

struct MoveItem {
    std::string source, destination, aside;
    bool move = true;
    CFileInfo* file = nullptr;
};

CFileInfo* ChooseFixSource(const std::vector<CFileInfo*>* matches, const std::string& wanted)
{
    if (!matches || matches->empty())
        return nullptr;
    if (matches->size() == 1)
        return matches->front();
    CFileInfo* placed = nullptr;
    for (CFileInfo* f : *matches) {
        if (!f->m_strPlannedFolder.empty())
            placed = f;
        if (EqualNoCase(f->GetPlannedOrCurrentPath(), wanted))
            return f;
    }
    return placed ? placed : matches->front();
}

}  // namespace

std::string MakeFreeNumberedName(const std::string& path)
{
    size_t dot = path.rfind('.'), slash = path.rfind('\\');
    bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    for (int n = 1;; ++n) {
        std::string num = "(" + std::to_string(n) + ")";
        std::string p = hasExt ? path.substr(0, dot) + num + path.substr(dot) : path + num;
        if (!plat::PathExists(p))
            return p;
    }
}

std::string JoinFolderPath(const std::string& base, const std::string& sub)
{
    if (base.empty())
        throw std::invalid_argument("empty base folder");
    std::string b = base;
    while (b.size() > 1 && b.back() == '\\')
        b.pop_back();
    std::string s = sub == "\\\\" ? std::string("\\") : sub;
    if (s.empty() || s[0] != '\\')
        s.insert(s.begin(), '\\');
    if (s.back() != '\\')
        s += '\\';
    return b + s;
}

bool IsSafeRowPath(const std::string& subFolder, const std::string& name)
{
    if (!IsSafeSingleName(name))
        return false;
    if (subFolder.size() >= 2 && subFolder[0] == '\\' && subFolder[1] == '\\' && subFolder != "\\\\")
        return false;  // "\\server\..." form
    size_t start = 0;
    while (start <= subFolder.size()) {
        size_t end = subFolder.find('\\', start);
        std::string part = subFolder.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && !IsSafeSingleName(part))
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

FixResult CFileList::FixFileLocations(CFileList& disk, const FixOptions& o)
{
    FixResult res;
    const std::string C = WithBackslash(o.collectionFolder);
    const std::string R = WithBackslash(o.setAsideFolder);
    int64_t budget = o.freeSpaceKB ? o.freeSpaceKB(R) : FreeSpaceKB(R);  // 64-bit KiB

    // 1. Plan: every row with a matching file gets it at its own place.
    std::vector<MoveItem> plan;
    for (auto& row : *this) {
        if (!row->HasMatches())
            continue;
        if (!IsSafeRowPath(row->m_strFolder, row->m_strName)) {
            ++res.unsafeRows;
            AddLogLine(MakeRedText("Not placed (the CSV row names a place outside the collection): " +
                                   row->m_strFolder + row->m_strName));
            continue;
        }
        std::string wantedFolder = JoinFolderPath(C, row->m_strFolder);
        std::string target = wantedFolder + row->m_strName;
        CFileInfo* s = ChooseFixSource(row->GetMatches(), target);
        std::string current = s->GetPlannedOrCurrentPath();
        bool first = s->SetPlannedLocation(wantedFolder, row->m_strName);
        if (!EqualNoCase(current, target))
            plan.push_back({current, target, {}, first, s});
    }

    // 2. Set aside every file without a planned place.
    std::vector<CFileInfo*> handled;
    for (auto& e : disk) {
        if (!e->m_strPlannedFolder.empty())
            continue;
        std::string path = e->GetFullPath();
        if (!plat::SetReadOnly(path, false))
            continue;  // stays where it is, and in the list
        e->ForgetInCache();
        handled.push_back(e.get());
        int64_t kb = static_cast<int64_t>(e->m_nSize / 1024);
        if (budget <= kb) {
            res.roomFull = true;
            continue;
        }
        std::string sub = e->GetRelativeSubfolder(C);
        if (sub == "\\\\")
            sub.clear();
        std::string dest = R + sub + e->m_strName;
        OpResult r = CarefulTransfer(path, dest, true, true, e->HasCRC() ? std::optional<uint32_t>(e->m_nCRC) : std::nullopt);
        res.log += "Move " + Quote(path) + " " + Quote(r.destination) + "\n";
        if (r.ok) {
            ++res.setAside;
            res.setAsideDone = true;
            budget -= kb + 1;
        } else {
            ++res.failed;
            res.log += "  failed: " + r.error + "\n";
        }
    }
    for (CFileInfo* e : handled) {
        Unlink(e);
        disk.Remove(e);
    }

    // 3. Carry out the plan.
    for (size_t m = 0; m < plan.size(); ++m) {
        MoveItem& item = plan[m];
        // A later item's source holds this place: move it aside first.
        for (size_t n = m + 1; n < plan.size(); ++n) {
            if (!EqualNoCase(plan[n].source, item.destination) || !plan[n].aside.empty())
                continue;
            std::string aside = MakeFreeNumberedName(plan[n].source);
            OpResult r = CarefulTransfer(plan[n].source, aside, true, false, std::nullopt);
            res.log += "Move " + Quote(plan[n].source) + " " + Quote(aside) + "\n";
            if (r.ok)
                plan[n].aside = aside;
            else
                res.log += "  failed: " + r.error + "\n";
        }
        // Any other file there is never replaced: it keeps a numbered name.
        if (plat::PathExists(item.destination) && !EqualNoCase(item.source, item.destination)) {
            std::string aside = MakeFreeNumberedName(item.destination);
            OpResult r = CarefulTransfer(item.destination, aside, true, false, std::nullopt);
            res.log += "Move " + Quote(item.destination) + " " + Quote(aside) + "\n";
            if (!r.ok)
                res.log += "  failed: " + r.error + "\n";
        }
        std::string from = item.aside.empty() ? item.source : item.aside;
        std::optional<uint32_t> crc;
        if (item.file && item.file->HasCRC())
            crc = item.file->m_nCRC;
        OpResult r = CarefulTransfer(from, item.destination, item.move, false, crc);
        res.log += std::string(item.move ? "Move " : "Copy ") + Quote(from) + " " + Quote(item.destination) + "\n";
        if (r.ok) {
            ++(item.move ? res.moved : res.copied);
        } else {
            ++res.failed;
            res.log += "  failed: " + r.error + "\n";
        }
    }
    return res;
}

std::string MakeCaseRelativePath(int mode, const std::string& p)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = p.find('\\', start);
        parts.push_back(p.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::string result = "\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string part = parts[i];
        bool last = i + 1 == parts.size();
        if (!last) {
            if (mode == 2)
                part = plat::UpperCp1252(part);
            else if (mode == 3)
                part = plat::LowerCp1252(part);
        } else {
            if (mode == 2 || mode == 5)
                part = plat::UpperCp1252(part);
            else if (mode == 3 || mode == 6)
                part = plat::LowerCp1252(part);
        }
        if (part.empty())
            continue;
        if (result.back() != '\\')
            result += '\\';
        result += part;
    }
    return result;
}

namespace {

// Gives the existing item at `native` the name `newName` in its folder
// (a change of letter case); never replaces another item.
void RenameCase(const std::string& native, const std::string& newName1252)
{
    fs::path from(native);
    fs::path to = from.parent_path() / Cp1252ToUtf8(newName1252);
    if (from == to)
        return;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec)))
        return;  // another item has that exact name
    fs::rename(from, to, ec);
    plat::InvalidateFolder(from.parent_path().string());
}

}  // namespace

int CFileList::MatchAndRename(CFileList& rows, const std::string& collectionFolder, int mode,
                              const std::string& collection)
{
    if (mode < 1 || mode > 6)
        mode = 1;
    const std::string C = WithBackslash(collectionFolder);
    int step = std::max(1, static_cast<int>(rows.GetCount() / 100.0));
    Sort(CompareBySize);
    rows.Sort(CompareBySize);
    size_t start = 0;
    for (size_t i = 0; i < rows.GetCount(); ++i) {
        if (!IsListsProcessing())
            break;
        CFileInfo* r = rows.GetAt(i);
        for (size_t k = start; k < GetCount(); ++k) {
            CFileInfo* f = GetAt(k);
            if (f->m_nSize < r->m_nSize) {
                start = k + 1;
                continue;
            }
            if (f->m_nSize > r->m_nSize)
                break;
            if (r->GetCRC() == 0 || f->GetCRC() != r->GetCRC())
                continue;
            std::string full = f->GetFullPath();
            if (full.size() < C.size())
                continue;
            std::string rel = full.substr(C.size() - 1);  // with a leading backslash
            std::string sub = r->m_strFolder == "\\\\" ? std::string("\\") : r->m_strFolder;
            std::string target = sub + r->m_strName;
            if (!EqualNoCase(rel, target) || !IsSafeRowPath(r->m_strFolder, r->m_strName))
                continue;
            std::string wanted = MakeCaseRelativePath(mode, target);
            if (wanted == rel)
                continue;
            // Folder by folder, then the file, each onto its new case.
            std::string cur = C.substr(0, C.size() - 1);
            size_t pos = 1;
            for (;;) {
                size_t end = wanted.find('\\', pos);
                std::string part = wanted.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
                if (part.empty())
                    break;
                std::string existing = ListsNativePath(cur + "\\" + part);  // found without case
                RenameCase(existing, part);
                cur += "\\" + part;
                if (end == std::string::npos)
                    break;
                pos = end + 1;
            }
        }
        if (static_cast<int>(i) % step == 0 && !collection.empty())
            ListsSendProgress(PROG_POS, static_cast<intptr_t>(i + 1), collection);
    }
    return 1;
}
