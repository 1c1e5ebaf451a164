#pragma once
// A bind mount of one folder at another place for the life of the object.
// Mounting needs root: `mounted` is false elsewhere, with the reason in `why`.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

struct BindMount {
    BindMount(const std::filesystem::path& what, const std::filesystem::path& at) : path(at)
    {
        std::filesystem::create_directories(at);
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
