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

private:
    plat::ExclusiveFileLock lock;
    std::string lockPath;
};

// The folder of the lock files ($XDG_RUNTIME_DIR, else /tmp); a test may
// point it elsewhere.
void SetInstanceLockFolder(const std::string& nativeFolder);
