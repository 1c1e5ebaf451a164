#pragma once
// CNoTwice: the single-instance guard of an IRC client folder. It is the
// folder's own: an flock'd lock file in the folder itself, so every start on
// that folder meets it whatever its runtime folder, drive letter, link or
// spelling. A second flock'd lock file named after the folder (its name
// with '\' and ':' as '_', upper case) in the user's runtime folder is
// taken as well (where the folder takes no file, it alone decides). The first
// process to take them holds them until the guard is deleted or the process
// ends.
#include <string>

#include "platform/Process.h"

class CNoTwice {
public:
    // `name`: InstanceGuardName's answer (the folder as it resolves on disk).
    explicit CNoTwice(const std::string& name);
    virtual ~CNoTwice();
    CNoTwice(const CNoTwice&) = delete;
    CNoTwice& operator=(const CNoTwice&) = delete;
    bool isFirst = false;
    const std::string& GetLockPath() const { return lockPath; }
    const std::string& GetFolderLockPath() const { return folderLockPath; }
    // What the holder is doing, for a start that finds the guard taken: ""
    // while it runs, else what it still does as it ends (one line). Kept in
    // the lock file with the holder's process number; a new holder says
    // "starting" as it takes the guard, and the note goes with the guard.
    // Nothing unless this guard is the holder.
    void SayState(const std::string& state);
    // What the holder of the guard now said of its end (at most one short
    // line); "" while it starts or runs, and for a note that a run which has
    // ended left behind.
    std::string HolderState() const;

private:
    plat::ExclusiveFileLock lock;        // in the runtime folder
    plat::ExclusiveFileLock folderLock;  // in the IRC client folder
    std::string lockPath;
    std::string folderLockPath;  // "" when the name is no folder on disk
    // The lock that holds the note: the folder's when it was taken.
    plat::ExclusiveFileLock& NoteLock() { return folderLockTaken ? folderLock : lock; }
    bool folderLockTaken = false;
    // The folder's lock file held through a descriptor open for reading,
    // where its disk or its rights refuse writing (no note kept there); -1
    // when not.
    int folderReadLock = -1;
};

// The name of the lock file the guard keeps in the IRC client folder.
inline constexpr char kFolderLockName[] = ".NimbarCheck.lock";

// The guard's name for an IRC client folder (Windows form): the folder as
// it resolves on disk, so the same drive letter of two program copies with
// other drive maps are two guards, and a link or another letter to one
// folder is one. `shown` gets the text that names the folder to the user.
std::string InstanceGuardName(const std::string& folder, std::string* shown = nullptr);

// The folder the guard is taken on before the load: the stored one, else
// the one given on the command line, else (a first start) the program's own.
std::string StartGuardFolder(const std::string& stored, const std::string& commandLine,
                             const std::string& programFolder);

// The folder of the lock files ($XDG_RUNTIME_DIR, else /tmp); a test may
// point it elsewhere.
void SetInstanceLockFolder(const std::string& nativeFolder);
