// Path mapping speed: Windows-form paths of 5,000 files in 50 folders mapped
// to native paths, spelled as on disk and spelled in another case, against a
// plain stat() of each native path (what any lookup costs at least).
// Last line: paths: exact_us=<n> nocase_us=<n> stat_us=<n> ratio=<exact/stat> nocase_ratio=<nocase/stat>
#include "platform/Encoding.h"
#include "platform/Paths.h"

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

double BestMicrosPerCall(std::size_t calls, int passes, const std::function<void()>& run)
{
    double best = 1e30;
    for (int p = 0; p < passes; ++p) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s * 1e6 / double(calls));
    }
    return best;
}

}  // namespace

int main()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "nmcbenchpathsXXXXXX").string();
    const std::string root = mkdtemp(tmpl.data());
    plat::SetDrive('C', root);
    std::vector<std::string> natives, exact, other;
    for (int d = 0; d < 50; ++d) {
        const std::string folder = "Collection " + std::to_string(d);
        std::filesystem::create_directories(root + "/Pictures/" + folder);
        for (int f = 0; f < 100; ++f) {
            const std::string name = "Photo_" + std::to_string(f) + ".JPG";
            const std::string native = root + "/Pictures/" + folder + "/" + name;
            std::ofstream(native) << "x";
            natives.push_back(native);
            exact.push_back("C:\\Pictures\\" + folder + "\\" + name);
            other.push_back(plat::UpperCp1252("C:\\pictures\\" + folder + "\\") + "photo_" + std::to_string(f) + ".jpg");
        }
    }
    // Folder scans older than the racy window are kept: age the tree.
    sleep(3);
    std::size_t found = 0;
    std::string out;
    const double exactUs = BestMicrosPerCall(exact.size(), 5, [&] {
        for (const auto& p : exact)
            found += plat::ToNative(p, out);
    });
    const double nocaseUs = BestMicrosPerCall(other.size(), 5, [&] {
        for (const auto& p : other) {
            plat::ToNative(p, out);
            struct stat st;
            found += stat(out.c_str(), &st) == 0;
        }
    });
    const double statUs = BestMicrosPerCall(natives.size(), 5, [&] {
        struct stat st;
        for (const auto& p : natives)
            found += stat(p.c_str(), &st) == 0;
    });
    std::filesystem::remove_all(root);
    std::printf("(%zu look-ups succeeded)\n", found);
    std::printf("paths: exact_us=%.3f nocase_us=%.3f stat_us=%.3f ratio=%.2f nocase_ratio=%.2f\n", exactUs, nocaseUs,
                statUs, exactUs / statUs, nocaseUs / statUs);
    return 0;
}
