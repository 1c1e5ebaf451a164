// A folder given to a record: what it holds that the record's list does not name.
#include "model/FolderTaking.h"

#include "foundation/FileUtils.h"
#include "foundation/FolderListers.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/ModelHooks.h"
#include "model/NimbarCheckDoc.h"
#include "model/SweepGuard.h"
#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"
#include "platform/Paths.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

// Joins the names, then words the rest from the count: with 12 files and 8 names kept, others is 4
// and the text ends "and 4 more (12 files)". A single file gives its name alone. If the look
// stopped at its bound, no exact rest is given: one file found reads "a.jpg and more (at least 1
// files)", and none found gives only "more files than were looked at".
std::string FolderStrangers::List() const
{
    std::string all;
    for (const std::string& n : named)
        all += (all.empty() ? "" : ", ") + n;
    const int others = count - static_cast<int>(named.size());
    if (more)
        all += all.empty() ? "more files than were looked at" : " and more";
    else if (others > 0)
        all += " and " + std::to_string(others) + " more";
    if (count > 1 || (more && count > 0))
        all += " (" + std::string(more ? "at least " : "") + std::to_string(count) + " files)";
    return all;
}

// Walks the tree with a stack of places relative to the top instead of recursion, so the places
// can be compared with the list as they are. A folder that is blank or not there gives an empty
// result, which MayGiveFolder takes as nothing to ask about.
FolderStrangers FindFolderStrangers(const std::string& folder, const std::string& csvPath)
{
    // Bounds all entries met, including listed files, links and folders, so a huge folder whose
    // files are all listed ends the walk too.
    constexpr std::size_t kMostEntries = 200000;
    FolderStrangers found;
    const std::string top = StripTrailingBackslashes(TrimBlanks(folder));
    if (top.empty() || !plat::IsDirectory(top))
        return found;
    // The list is read at the first file met: a folder without files costs no read.
    std::unordered_set<std::string> listed;
    bool read = false;
    auto names = [&](const std::string& place) {
        // The flag is set even where no hook is installed. The list then stays empty and each file
        // met counts as not named.
        if (!std::exchange(read, true))
            if (auto& places = GetModelHooks().listedPlaces)
                for (std::string& p : places(csvPath))
                    listed.insert(std::move(p));
        // Only the place looked up is lowered here. The hook's places go in as they come, so they
        // must already be lower case and relative to the folder.
        return listed.count(plat::LowerCp1252(place)) > 0;
    };
    std::size_t seen = 0;
    plat::FolderIdSet entered;
    std::vector<std::string> pending{std::string()};  // below the folder: "", "sub", "sub\deeper"
    while (!pending.empty()) {
        const std::string below = pending.back();
        pending.pop_back();
        const std::string at = below.empty() ? top : top + "\\" + below;
        std::vector<plat::DirEntry> entries;
        plat::FolderId id;
        // The folder's identity, not its path, decides whether it was entered before, so a folder
        // reached by two ways is counted once and a loop can't keep the walk going.
        if (!plat::ListDirectory(at, entries, false, id) || !entered.insert(id).second)
            continue;
        // Sorted so that the few names kept don't depend on the order in which the file system
        // lists them.
        std::sort(entries.begin(), entries.end(),
                  [](const plat::DirEntry& a, const plat::DirEntry& b) { return a.name < b.name; });
        // Sub-folders are collected in name order and pushed in reverse, because the stack is
        // taken from its back: for "a" and "b", "b" goes in first and "a" is walked first.
        std::vector<std::string> deeper;
        for (const plat::DirEntry& e : entries) {
            // Tested before the entry is looked at: once 1000 files are counted, one further entry
            // of whatever kind sets more, while a walk that ends exactly at 1000 leaves it false.
            if (++seen > kMostEntries || found.count >= FolderStrangers::kMostCounted) {
                found.more = true;
                return found;
            }
            const std::string place = below.empty() ? e.name : below + "\\" + e.name;
            if (e.isLink || plat::IsOwnLeftover(plat::NativePath(at + "\\" + e.name)))
                continue;
            if (e.isDirectory) {
                if (!IsSkippedWorkFolder(e.name))
                    deeper.push_back(place);
                continue;
            }
            if (names(place))
                continue;
            // The count goes on after the names are full; List works out the unnamed rest from the
            // difference.
            ++found.count;
            if (found.named.size() < FolderStrangers::kMostNamed)
                found.named.push_back(place);
        }
        // The files of a folder are named before those of its sub-folders.
        pending.insert(pending.end(), deeper.rbegin(), deeper.rend());
    }
    return found;
}

namespace {

std::string Shown(const CCollectionInfo& c)
{
    return c.displayName.empty() ? c.GetName() : c.displayName;
}

// Used for message texts only. Without a document, or with a name that can't serve as a single
// folder name, general words stand in for the path.
std::string SetAsideFolder(const CCollectionInfo& c)
{
    const CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc && IsSafeSingleName(c.GetName()) ? doc->GetRemovedFolder() + c.GetName() + "\\"
                                                : std::string("the Removed folder");
}

}  // namespace

// Clears agreed first and fills it only on a Yes, so a true result with agreed empty means that
// nothing had to be asked. SayFolderTaken relies on this to stay silent in that case.
bool MayGiveFolder(const CCollectionInfo& c, const std::string& folder, const std::string& csvPath,
                   StrangerFolder how, FolderStrangers& agreed)
{
    agreed = {};
    const std::string to = acc::ResolveShortcut(TrimBlanks(folder));
    const std::string now = c.GetPath();
    // A blank current folder is never compared, so a record without one goes on to the look at the
    // files.
    if (to.empty() || (!TrimBlanks(now).empty() && IsSameFolder(to, now)))
        return true;
    const FolderStrangers found = FindFolderStrangers(to, csvPath);
    if (!found.Any())
        return true;
    const std::string name = c.GetName(), shown = Shown(c), place = StripTrailingBackslashes(to);
    if (how == StrangerFolder::ask) {
        UserInteraction* ui = GetUserInteraction();
        const std::string question = place + " holds files that the list of " + shown + " does not name:\n" +
                                     found.List() + "\n\nMake it the folder of " + shown +
                                     " all the same? The check that follows sets aside into " + SetAsideFolder(c) +
                                     " every file there that its list does not name.";
        // With no user interaction set, the test fails and the code goes on to the refusal below,
        // as it does for a No. The second button is the default, so pressing Enter without reading
        // leaves the record's folder as it is.
        if (ui && ui->MessageBox(question, "NimbarCheck", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES) {
            agreed = found;
            return true;
        }
    }
    const std::string kept = TrimBlanks(now).empty() ? std::string("no folder yet")
                                                     : "its folder " + AddTrailingBackslash(now);
    AddLogLine(MakeRedText((how == StrangerFolder::ask ? "Folder not changed for " + shown + ": "
                                                       : shown + " is not given the folder its templates make: ") +
                           place + " holds files its list does not name (" + found.List() +
                           "); they stay where they are, and " + shown + " keeps " + kept),
               name);
    return false;
}

void SayFolderTaken(const CCollectionInfo& c, const std::string& folder, const FolderStrangers& agreed)
{
    if (!agreed.Any())
        return;
    AddLogLine(MakeRedText("The files found in " + StripTrailingBackslashes(folder) + " (" + agreed.List() +
                           ") lie in the folder of " + Shown(c) +
                           " now, as the user agreed: the check that follows sets aside into " + SetAsideFolder(c) +
                           " those its list does not name"),
               c.GetName());
}

// Permission comes first, then the change, then the log line, so a refusal leaves the record
// untouched. False can also mean that SetPath failed after the user agreed.
bool GiveFolder(CCollectionInfo& c, const std::string& folder, const std::string& csvPath, StrangerFolder how,
                bool make)
{
    FolderStrangers agreed;
    if (!MayGiveFolder(c, folder, csvPath, how, agreed))
        return false;
    if (make) {
        if (!c.SetPath(folder))
            return false;  // not made, or not written: said there
    } else {
        c.SetPathOnly(folder);
    }
    // Said only once the record names the folder (a write refused is said where it was refused).
    if (!TrimBlanks(folder).empty() && IsSameFolder(c.GetPath(), acc::ResolveShortcut(TrimBlanks(folder))))
        SayFolderTaken(c, folder, agreed);
    // Also reached when the folder is blank or GetPath names a different one; only the log line is
    // left out then.
    return true;
}
