#pragma once
// Connects the CRC engine and the checksum caches to the rest of the program:
// installed once at start-up, settings applied again after each settings read.
void InstallCacheServices();
void ApplyCacheSettings();
