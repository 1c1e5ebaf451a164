#pragma once
// The one rule of the folders the program never sweeps (the program's, the
// script's, the IRC client's, its settings, trigger, Removed, CSV and report
// folders, a drive root, another collection's folder). A folder may be swept
// only when none of them is the folder itself or lies below it; files in one
// may be read and copied, never moved, set aside or deleted.
// Folders are compared as they resolve on disk (platform/FolderIdentity.h):
// a folder written another way (a link, another drive letter, "..", "/",
// doubled separators, other letter case) is the same folder. Across mounts
// a folder lies where it lies in its file system (the mount table,
// plat::PlacesInFileSystem): another collection's folder reached through a
// bind mount of a sub-folder lies in this folder as its plain path would.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/FolderIdentity.h"

class CCollectionInfo;

struct ProtectedFolder {
    std::string folder;                            // Windows form, with a trailing backslash
    std::string what;                              // "the IRC client's folder", "the folder of collection B1"
    std::shared_ptr<CCollectionInfo> collection{}; // set for a collection's folder
    // The folder asked about is a drive root (or no folder at all): it is
    // never swept as a whole, though a file below it may move.
    bool root = false;
    // The protected folder holds the folder asked about (a collection's
    // folder below the Removed folder): all of it is protected.
    bool holds = false;
    // A collection's folder (a record's, or one a trigger file names that no
    // record loaded has): it holds that collection's files.
    bool ofCollection = false;
};

struct SweepGuard {
    std::string folder;                    // the folder asked about (trailing backslash)
    std::vector<ProtectedFolder> inside;   // protected folders that are the folder or lie below it
    std::vector<ProtectedFolder> around;   // other collections' folders that hold the folder
    // The folders resolved for this guard, each once (copies share them):
    // a guard is made for one task and asked per file.
    std::shared_ptr<plat::FolderResolver> resolver = std::make_shared<plat::FolderResolver>();

    // The program's own folders and every Trash below the folder
    // (KnownFiles::OwnFoldersIn): the folder may be swept, but these stay
    // where they are and no walk of the folder enters them.
    std::vector<ProtectedFolder> kept;
    std::vector<plat::FolderId> keptIds;  // each as it resolves, in the order of `kept`

    // The mount table as it was when the guard was made (plat::MountGeneration):
    // a mount made since on, above or below the folder (or on a protected
    // folder met elsewhere) may have put a protected folder, or a Trash at
    // its top, where the guard does not know it; one elsewhere changes
    // nothing of it (plat::MountChangesSince).
    uint64_t mounts = 0;

    bool MaySweep() const { return inside.empty(); }
    // Whether what the guard was made of still stands, cheaply told: the
    // mounts that bear on it, the records, what the trigger files name and the folders
    // all these resolve to (the folders that hold them looked at). False
    // where that cannot be told so (a folder reached through a link, one
    // changed a moment ago): a guard is made again then, for a link made
    // since may have put another collection's folder below this one.
    bool StillCurrent() const;
    // Why the folder may not be swept ("is a drive root", "holds the IRC
    // client's folder (Z:\mirc\)"); empty when it may.
    std::string Reason() const;
    // The protected folder (of `inside`) that `path` (a file or a folder)
    // is or lies in; null when none.
    const ProtectedFolder* Protecting(const std::string& path) const;

    // The kept folder that a folder of this identity is; null when none.
    const ProtectedFolder* Kept(const plat::FolderId& id) const;

    // The other protected folders (those not in `inside`), each as it
    // resolves: a folder inside this one may still be one of them, or hold
    // one, by another way than its path (a bind mount).
    struct Elsewhere;
    std::shared_ptr<Elsewhere> elsewhere;
    // The protected folder that a folder of this identity is or holds (the
    // folder asked about aside); null when none. A walk below the folder
    // does not enter such a folder.
    const ProtectedFolder* Reached(const plat::FolderId& id) const;
    // The same for the folders on the way from this folder down to the
    // folder that holds `path` (a path below this folder), as they resolve.
    const ProtectedFolder* ReachedOnTheWay(const std::string& path) const;
};

// The document goes: what the guards knew of its records goes with it.
class CNimbarCheckDoc;
void ForgetGuardKnowledge(const CNimbarCheckDoc& doc);
// What the guards share, built (or brought up to date) now, off the checks;
// how long until it is to be brought up to date again to be trusted by the
// guards (0: it is).
// `triggerFolder`: the document's, as a copy made on the window thread or a
// task's (the record list and the records are read under their own locks).
std::chrono::milliseconds PrepareGuardKnowledge(const CNimbarCheckDoc& doc, const std::string& triggerFolder);
// For tests: what the guards read of the trigger files counts as read long
// after each file's stamp was first seen (trusted while the stamp stays),
// as it does a couple of seconds later.
void SettleGuardKnowledgeForTests();

// Every removal of an empty folder: the empty folders below `folder` are
// removed (and, with `withFolder`, the folder itself when nothing is left
// in it), but never a folder the rule protects or keeps (GetSweepGuard of the folder;
// `collection` names the collection whose folder it is) nor anything in
// one, nor the default collections folder. When the folder itself is a
// drive root or one of the program's, the script's or the IRC client's
// folders (the Removed folder and a collection's own folder aside), nothing
// in it is removed. Answers as RemoveEmptySubfolders (foundation/FileUtils.h).
// A caller that holds a record's lock passes `underRecordLock`.
struct FolderTidy {
    bool withFolder = false;
    bool logSkippedNames = true;
    int* removed = nullptr;
    bool underRecordLock = false;
};
int TidyEmptyFolders(const std::string& folder, const std::string& collection, const FolderTidy& how = {});

// True when `inner` is `outer` itself or lies below it, as both resolve on
// disk (Windows forms). An empty path is no folder: false.
bool IsSameOrBelowFolder(const std::string& inner, const std::string& outer);
// True when both name the same folder on disk.
bool IsSameFolder(const std::string& a, const std::string& b);
