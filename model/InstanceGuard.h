#pragma once
// CNoTwice: the single-instance guard - an flock'd lock file named after the
// IRC client folder (its name with '\' and ':' as '_', upper case) in the
// user's runtime folder. The first process to take it holds it until the
// guard is deleted or the process ends.
#include <string>

#include "platform/Process.h"

class CNoTwice {
public:
    explicit CNoTwice(const std::string& name);
    virtual ~CNoTwice();
    CNoTwice(const CNoTwice&) = delete;
    CNoTwice& operator=(const CNoTwice&) = delete;
    bool isFirst = false;
    const std::string& GetLockPath() const { return lockPath; }
    // What the holder is doing, for a start that finds the guard taken
    // (one line; "" while it simply runs): kept in the lock file. Nothing
    // unless this guard is the holder.
    void SayState(const std::string& state);
    // What the holder of the guard said of itself (at most one short line),
    // "" when nothing.
    std::string HolderState() const;

private:
    plat::ExclusiveFileLock lock;
    std::string lockPath;
};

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
