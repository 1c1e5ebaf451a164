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
#include <functional>
#include <string>
#include <vector>

class CCollectionInfo;

// Why a move or a copy of collection `c` takes nothing from `folder` (its
// folder as the command found it, Windows form); "" when the command may go
// on. The folder is
// - not there (on no drive there is, or missing),
// - empty (no file, link or other item in it or in a folder below it, on
//   its own disk) while the record knows files there: its last check found
//   some present, good or unreadable, or its Count key is above 0,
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
// the files the record knows there.
std::string WhySourceAway(const std::string& folder, int knownFiles);

// How the folder is looked at; tests give their own.
struct SourceLookSettings {
    // Files in the form of /etc/fstab, mount units (a file whose name ends
    // in ".mount", its "Where=" line) and folders holding mount units.
    std::vector<std::string> mountConfiguration = {"/etc/fstab", "/etc/systemd/system"};
    // How long the look may take before the folder counts as not answering.
    std::chrono::milliseconds bound{std::chrono::seconds(20)};
    // Called on the look's own thread before it looks (native path).
    std::function<void(const std::string& native)> onLook;
};
void SetSourceLookForTests(SourceLookSettings settings);
