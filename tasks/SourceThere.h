#pragma once
// Whether the files of a collection are there for a move or a copy to take.
//
// A disk that is away (unplugged, a network drive lost, not mounted at the
// start) leaves the collection's folder missing, or leaves its mount point
// behind as an empty folder. A move or a copy that went ahead then would
// take nothing, yet a move would name the new folder in the record (the
// files staying on the disk away, at a folder no record names any more) and
// a copy would say it was done. Such a command takes nothing and says why.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CCollectionInfo;

// What a look saw of a folder, by identity: the folder it lies in, its
// name there, and the devices of both (another device than its parent's: it
// was the top of a disk of its own, a mount point).
struct FolderSeen {
    bool seen = false;  // false: the folder was not there, or not looked at
    std::uint64_t parentDevice = 0, parentInode = 0;
    std::string leaf;
    std::uint64_t device = 0;
    bool MountTop() const { return seen && device != parentDevice; }
};

// Why a move or a copy of collection `c` takes nothing from `folder` (its
// folder as the command found it, Windows form); "" when the command may go
// on. The folder is
// - not there (on no drive there is, or missing),
// - empty (no file, link or other item in it or in a folder below it, on
//   its own disk) while the record knows files there: its last check found
//   some present, good or unreadable, or its Count key is above 0,
// - empty and on its parent's disk now, or gone from its parent, where a
//   check of the record earlier in this run found files in it as the top of
//   a disk of its own (the mount gone with the disk),
// - at or below a folder the system's mount configuration (/etc/fstab, the
//   system's mount units) mounts a disk on, where nothing is mounted now,
// - or does not answer within the bound (a disk that hangs).
// The text names the folder and the cause, for a line after "Not moved: "
// or "Not copied: ". A folder that truly is empty (the record never
// checked, or its check found no file) may go as it is.
// Task thread: the record is read under its lock; the disk is looked at on a
// thread of its own and waited for at most the bound (never on the window
// thread).
std::string WhySourceAway(const CCollectionInfo& c, const std::string& folder);

// The same, with what the record knows of its folder given: `knownFiles`
// the files the record knows there (no check of a record remembered).
std::string WhySourceAway(const std::string& folder, int knownFiles);

// Why a check of the record named `name` is not made in `folder` (its work
// path, Windows form); "" when it may go on. Only the causes that cannot be
// a user's own doing refuse it: at or below a configured mount point where
// nothing is mounted now, the folder not answering, or the folder empty on
// its parent's disk, or gone from its parent, where an earlier check found
// files in it as the top of a disk of its own. Any other missing folder
// (the check makes it) or one the user emptied is checked as it is. `seen` (if given) gets what the
// look saw of the folder, for NoteFilesFound. Task thread, as above.
std::string WhyCheckAway(const std::string& name, const std::string& folder, FolderSeen* seen = nullptr);

// A check of the record named `name` found files in its folder, as the look
// before it saw the folder: remembered for the looks that follow, in memory
// only (for this run; never written to a file).
void NoteFilesFound(const std::string& name, const FolderSeen& seen);

// How the folder is looked at; tests give their own.
struct SourceLookSettings {
    // Files in the form of /etc/fstab, mount units (a file whose name ends
    // in ".mount", its "Where=" line) and folders holding mount units.
    std::vector<std::string> mountConfiguration = {"/etc/fstab", "/etc/systemd/system"};
    // How long the look may take before the folder counts as not answering.
    std::chrono::milliseconds bound{std::chrono::seconds(20)};
    // Called on the look's own thread before it looks (native path).
    std::function<void(const std::string& native)> onLook;
    // The device a folder lies on (native path, symbolic links resolved);
    // empty: the one the system says (nullopt: it cannot be looked at).
    std::function<std::optional<std::uint64_t>(const std::string& native)> deviceOf;
};
// Also forgets what the checks found (NoteFilesFound).
void SetSourceLookForTests(SourceLookSettings settings);
