#pragma once
// Connects the CRC engine and the checksum caches to the rest of the program.
//
// InstallCacheServices(): once at start-up, after the document exists:
//  - the model's lockCaches/unlockCaches hooks take the cache lock (a full
//    load of triggers and collections holds it);
//  - ApplyCacheSettings().
// ApplyCacheSettings(): after every read of the settings (start-up and the
// Preferences dialog): UseCache, UseSmartCache and UseFastCRC from the
// program settings, and the smart-cache manager's folder = the document's
// cache folder ("Cache\" beside the program).
void InstallCacheServices();
void ApplyCacheSettings();
