#pragma once
// A per-process temporary file that each fuzz run overwrites with its input.
// Everything named after it ("/tmp/nmc_fuzz_<pid>" and a non-digit: the
// file, what a reader made beside it) is removed when the process ends:
// libFuzzer ends with exit(), which runs the static destructors. A crash
// leaves them for its inspection.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "platform/Paths.h"

namespace fuzztemp {

inline std::string Prefix() { return "nmc_fuzz_" + std::to_string(getpid()); }

struct Cleaner {
    ~Cleaner()
    {
        const std::string prefix = Prefix();
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/tmp", ec)) {
            const std::string name = e.path().filename().string();
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                !std::isdigit(static_cast<unsigned char>(name[prefix.size()])))
                std::filesystem::remove_all(e.path(), ec);
        }
    }
};

}  // namespace fuzztemp

inline std::string FuzzWriteTemp(const uint8_t* data, size_t size, const char* ext)
{
    static fuzztemp::Cleaner cleaner;  // its end removes the files
    std::string path = "/tmp/" + fuzztemp::Prefix() + ext;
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
