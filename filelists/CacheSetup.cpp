/*
 * Gives the model hooks that take and release the cache lock, and copies the program settings into
 * the cache and CRC code.
 */
#include "filelists/CacheSetup.h"

#include "filelists/ChecksumCache.h"
#include "filelists/FileCrc.h"
#include "model/ModelHooks.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"

void InstallCacheServices()
{
    ModelHooks& hooks = GetModelHooks();
    hooks.lockCaches = [] { GetCacheLock().Lock(); };
    hooks.unlockCaches = [] { GetCacheLock().Unlock(); };
    ApplyCacheSettings();
}

void ApplyCacheSettings()
{
    const ProgramSettings& s = GetProgramSettings();
    SetCacheSettings(s.useCache != 0, s.useSmartCache != 0);
    SetCrcReadingMode(s.useFastCrc);
    // Without a document the manager keeps the folder it had.
    if (CNimbarCheckDoc* doc = GetNimbarDoc())
        GetSmartCacheManager().SetCacheFolder(doc->GetCacheFolder());
}
