#pragma once
// The folder's lock as another copy of the program (or the script) takes it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

struct FolderLockOfOtherCopy {
    int fd;
    explicit FolderLockOfOtherCopy(const std::filesystem::path& folder)
        : fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY))
    {
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
    }
    void Release()
    {
        if (fd >= 0)
            flock(fd, LOCK_UN), close(fd);
        fd = -1;
    }
    ~FolderLockOfOtherCopy() { Release(); }
};
