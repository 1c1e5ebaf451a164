// nmc-load works on a temporary copy of the folder it loads: the copy goes
// away when the tool ends, also when the copy or the load fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {
std::set<std::string> TempCopies()
{
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/tmp", ec))
        if (e.path().filename().string().rfind("nmc-load-", 0) == 0)
            out.insert(e.path().string());
    return out;
}
}  // namespace

TEST(NmcLoadTool, LeavesNoTemporaryFolderBehind)
{
    const std::string tool = std::string(NMC_BINARY_DIR) + "/model/nmc-load";
    struct Case {
        std::string folder;
        int exitCode;
    } cases[] = {
        {std::string(NMC_SOURCE_DIR) + "/tests/fixtures/ircclient", 0},
        {"/nonexistent/irc client folder", 1},  // the copy fails
    };
    for (const auto& c : cases) {
        const auto before = TempCopies();
        const std::string command = "'" + tool + "' '" + c.folder + "' >/dev/null 2>&1";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.folder;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.folder;
        for (const auto& left : TempCopies())
            EXPECT_TRUE(before.count(left)) << c.folder << " left " << left;
    }
}
