#pragma once
// A private temporary folder for one test, removed at the end.
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace plattest {

class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nmcplatXXXXXX").string();
        char* made = mkdtemp(tmpl.data());
        path = made ? made : "";
    }
    ~TempDir()
    {
        std::error_code ec;
        // Give back write rights so read-only test files can go.
        for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    // Native path of a name inside.
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

inline void WriteFile(const std::string& native, const std::string& bytes)
{
    std::ofstream(native, std::ios::binary) << bytes;
}

// Sets the file's modified time `ago` in the past (negative: ahead), as its
// disk's clock tells it.
inline void DateBack(const std::string& native, std::chrono::seconds ago)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= ago.count();
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, native.c_str(), times, 0), 0);
}

inline std::string ReadFile(const std::string& native)
{
    std::ifstream in(native, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drive C: mapped to a fresh temporary folder for each test.
class DriveCTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::ResetDriveMap();
        plat::SetDrive('C', dir.path);
    }
    void TearDown() override { plat::ResetDriveMap(); }
    TempDir dir;
};

// The folder's lock as another program takes it (its own open file).
class FolderLockHeld {
public:
    explicit FolderLockHeld(const std::string& folder) : fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY))
    {
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
    }
    ~FolderLockHeld() { Release(); }
    void Release()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

private:
    int fd;
};

}  // namespace plattest
