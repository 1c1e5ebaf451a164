// Linked into every test binary, and set before main, so before any test or
// helper it starts reads them:
// - What a test sends to the Trash (and any other XDG data) stays in the
//   build folder, however the binary is run (CTest, scripts/tsan.sh, by
//   hand), never in the Trash of the user who runs it.
// - $TMPDIR is a new folder of this process alone inside the build folder,
//   removed when the process ends. The program's start removes the temporary
//   folders of this user's dead runs in its temporary folder: a copy of the
//   program started elsewhere on the machine, or by a test running beside
//   this one, must not find the folders of the runs a test kills on purpose.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

char gRunTemp[4096];
pid_t gRunTempOwner = 0;

void RemoveRunTemp()
{
    // A forked child that exits runs this too: the folder is its parent's.
    if (::getpid() != gRunTempOwner || !gRunTemp[0])
        return;
    std::error_code ec;
    std::filesystem::remove_all(gRunTemp, ec);
}

bool MakeRunTemp()
{
    const std::string root = NMC_TEST_TEMP_ROOT;
    ::mkdir(root.c_str(), 0755);
    const std::string pattern = root + "/run-XXXXXX";
    if (pattern.size() >= sizeof gRunTemp)
        return false;
    std::strcpy(gRunTemp, pattern.c_str());
    if (!::mkdtemp(gRunTemp)) {
        gRunTemp[0] = 0;
        return false;
    }
    // Open to all with the sticky bit, as the machine's /tmp: tests that
    // become another user make their folders there too.
    ::chmod(gRunTemp, 01777);
    gRunTempOwner = ::getpid();
    std::atexit(RemoveRunTemp);
    return ::setenv("TMPDIR", gRunTemp, 1) == 0;
}

const bool kDataHomeSet = [] { return ::setenv("XDG_DATA_HOME", NMC_TEST_DATA_HOME, 1) == 0; }();
const bool kRunTempSet = MakeRunTemp();

}  // namespace
