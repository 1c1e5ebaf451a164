#pragma once
// A per-process temporary file that each fuzz run overwrites with its input.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/Paths.h"

inline std::string FuzzWriteTemp(const uint8_t* data, size_t size, const char* ext)
{
    std::string path = "/tmp/nmc_fuzz_" + std::to_string(getpid()) + ext;
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

inline std::string FuzzWindowsPath(const std::string& native)
{
    std::string win;
    plat::ToWindows(native, win);
    return win;
}
