// The move of a collection's folder on one disk: a folder of 5,050
// sub-folders (50 of 100 sub-folders each, one file in each) renamed back and
// forth by the program's whole-folder move (MoveFolder), which first asks
// whether a mount lies inside the folder. Now the mount table answers (read
// once, then again only after a mount or unmount); before, a walk of the
// whole tree did. The walk is kept here as it was (`old`) and run in the
// same minutes, each pass alternating, followed by the same rename; the
// yardstick is the bare rename(2) of the same folder.
// bench/run foldermove [passes]: median of the passes (default 21).
// Last line: foldermove: subfolders=5050 new_ms=<ms> old_ms=<ms> rename_ms=<ms> ratio=<old/new>
#include "foundation/FileUtils.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// The walk the move asked before: every folder of the tree listed and each
// sub-folder asked whether it is a mount's root.
std::string OldMountBelow(const std::string& top)
{
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string folder = pending.back();
        pending.pop_back();
        DIR* dir = opendir(folder.c_str());
        if (!dir)
            continue;
        const int dfd = dirfd(dir);
        while (struct dirent* e = readdir(dir)) {
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            struct stat st;
            if (fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                continue;
            const std::string sub = folder + "/" + n;
            if (plat::IsMountRoot(sub)) {
                closedir(dir);
                return sub;
            }
            pending.push_back(sub);
        }
        closedir(dir);
    }
    return {};
}

double Millis(const std::function<bool()>& run, bool& ok)
{
    const auto t0 = std::chrono::steady_clock::now();
    ok = run() && ok;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    std::string tmpl = (std::filesystem::temp_directory_path() / "nmcbenchfoldermoveXXXXXX").string();
    const std::string root = mkdtemp(tmpl.data());
    plat::SetDrive('C', root);
    int subfolders = 0;
    for (int a = 0; a < 50; ++a) {
        const std::string outer = root + "/A/Set " + std::to_string(a);
        std::filesystem::create_directories(outer);
        ++subfolders;
        for (int b = 0; b < 100; ++b) {
            const std::string inner = outer + "/Part " + std::to_string(b);
            std::filesystem::create_directory(inner);
            std::ofstream(inner + "/photo.jpg") << "x";
            ++subfolders;
        }
    }
    // Windows forms and native paths of the two places the folder takes in turn.
    const std::string winA = "C:\\A", winB = "C:\\B", nativeA = root + "/A", nativeB = root + "/B";
    bool atA = true, ok = true;
    auto flip = [&](const std::function<bool(const std::string& from, const std::string& to, const std::string& native)>& move) {
        const bool done = atA ? move(winA, winB, nativeA) : move(winB, winA, nativeB);
        atA = !atA;
        return done;
    };
    std::vector<double> now, before, bare;
    for (int p = 0; p < passes; ++p) {
        now.push_back(Millis([&] { return flip([](auto& from, auto& to, auto&) { return MoveFolder(from, to); }); }, ok));
        before.push_back(Millis(
            [&] {
                return flip([](auto& from, auto& to, auto& native) {
                    // As the move was: the walk, then the same rename.
                    if (!OldMountBelow(native).empty())
                        return false;
                    return plat::RenameNoReplace(from, to);
                });
            },
            ok));
        bare.push_back(Millis(
            [&] {
                return flip([&](auto&, auto&, auto& native) {
                    return rename(native.c_str(), (native == nativeA ? nativeB : nativeA).c_str()) == 0;
                });
            },
            ok));
    }
    std::filesystem::remove_all(root);
    if (!ok) {
        std::fprintf(stderr, "foldermove: a move failed\n");
        return 1;
    }
    const double n = Median(now), o = Median(before), r = Median(bare);
    std::printf("foldermove: subfolders=%d new_ms=%.3f old_ms=%.3f rename_ms=%.3f ratio=%.1f\n", subfolders, n, o, r,
                o / n);
    return 0;
}
