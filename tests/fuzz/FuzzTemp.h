#pragma once
// Every harness includes this once: the run gets a folder of its own,
// "<TMPDIR or /tmp>/nmc_fuzz_<pid>", and its home, its data folder (so its
// Trash) and its temporary folder lie inside it: HOME, XDG_DATA_HOME and
// TMPDIR name them before the first input. FuzzWriteTemp's file, what a
// reader makes beside it and whatever a reader sends to the Trash stay
// there, and the folder is removed when the process ends: libFuzzer ends
// with exit(), which runs the static destructors. A crash leaves it for its
// inspection.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "platform/Paths.h"

namespace fuzztemp {

class OwnFolder {
public:
    OwnFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        root = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/nmc_fuzz_" + std::to_string(getpid());
        std::error_code ec;
        std::filesystem::remove_all(root, ec);  // a folder an earlier process of this number left
        for (const char* sub : {"/home", "/data", "/tmp"})
            std::filesystem::create_directories(root + sub, ec);
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    }
    ~OwnFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    std::string root;
};

inline OwnFolder& Folder()
{
    static OwnFolder folder;  // its end removes everything
    return folder;
}

}  // namespace fuzztemp

// libFuzzer calls it once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzztemp::Folder();
    return 0;
}

// The run's input file, overwritten by each input.
inline std::string FuzzWriteTemp(const uint8_t* data, size_t size, const char* ext)
{
    std::string path = fuzztemp::Folder().root + "/input" + ext;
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
