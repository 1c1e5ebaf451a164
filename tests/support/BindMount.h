#pragma once
// A bind mount of one folder (or file) at another place for the life of the object.
// Mounting needs root: `mounted` is false elsewhere, with the reason in `why`.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

struct BindMount {
    // A file is mounted on a file (made empty where none is), a folder on a folder.
    BindMount(const std::filesystem::path& what, const std::filesystem::path& at) : path(at)
    {
        if (std::filesystem::is_regular_file(what)) {
            std::filesystem::create_directories(at.parent_path());
            if (!std::filesystem::exists(at))
                std::ofstream(at, std::ios::binary);
        } else {
            std::filesystem::create_directories(at);
        }
        mounted = mount(what.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!mounted)
            why = std::strerror(errno);
    }
    ~BindMount()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    std::filesystem::path path;
    std::string why;
    bool mounted = false;
};
