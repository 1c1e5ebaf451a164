#pragma once
// A tmpfs of its own below a test's folder: another volume, so a move to it
// has to copy. Mounting needs root: `mounted` is false elsewhere, with the
// reason in `why`.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

struct OtherVolume {
    explicit OtherVolume(const std::filesystem::path& where, const std::string& size = "256m") : path(where)
    {
        std::filesystem::create_directories(path);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!mounted)
            why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    ~OtherVolume()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    OtherVolume(const OtherVolume&) = delete;
    OtherVolume& operator=(const OtherVolume&) = delete;

    std::filesystem::path path;
    std::string why;
    bool mounted = false;
};
