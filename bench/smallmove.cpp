// Many small files moved to another file system: a collection of 20,000
// files of 128 bytes (20 sub-folders) on a tmpfs the benchmark mounts, moved
// by the collection move file by file (the folder scan, CFileList::CheckMove
// and CFileList::MoveFiles, as the move task runs them when the target lies
// on another volume) into a folder on the disk, beside the yardstick of the
// same run: `cp -a` of the same files from the tmpfs into a new folder on the
// disk. The move writes each file under a temporary name, checks it, and
// deletes its source only once the copy is on the disk; `cp -a` only writes.
//
// The tmpfs is mounted at $NMC_BENCH_SMALLMOVE_DIR/other (default
// /tmp/nmc_bench_smallmove/other), which needs root; without, the benchmark
// says so and puts the files in /dev/shm instead, when that is another file
// system than the disk folder.
//
// Mode `disk`: the source lies on a journaled disk of its own instead, an
// ext4 made in an image file in the same folder and mounted there through a
// loop device (root), where the flush of a folder the sources left is a
// commit of that disk's journal (on a tmpfs it costs nothing). Where the
// image cannot be made or mounted, the benchmark says why and takes the
// tmpfs as above. Both new folders on the disk are removed at the
// end of a run, untimed; a run that starts sooner than `settle` seconds after
// that waits first (ext4 skips recently freed inodes one by one when it makes
// new files, which makes the next run's files slower to create).
//
// Usage: bench_smallmove [files] [settle_seconds] [tmpfs|disk]
// Last line: smallmove: files=<n> move=<s> cp_a=<s> ratio=<move/cp_a> move_fps=<n> cp_a_fps=<n> source=<tmpfs|disk|shm>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "filelists/CollectionMove.h"
#include "filelists/FileList.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kFolders = 20;
constexpr std::size_t kFileSize = 128;

std::string ToWin(const fs::path& native)
{
    std::string w = "Z:" + native.string();
    for (char& c : w)
        if (c == '/')
            c = '\\';
    return w;
}

fs::path FileOf(const fs::path& top, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.jpg", i);
    return top / ("d" + std::to_string(i % kFolders)) / name;
}

std::string Content(int i)
{
    std::string d(kFileSize, '\0');
    for (std::size_t k = 0; k < d.size(); ++k)
        d[k] = static_cast<char>((i * 131 + int(k) * 7) & 0xff);
    std::memcpy(d.data(), &i, sizeof i);
    return d;
}

void Generate(const fs::path& top, int files)
{
    fs::remove_all(top);
    for (int f = 0; f < kFolders; ++f)
        fs::create_directories(top / ("d" + std::to_string(f)));
    for (int i = 0; i < files; ++i)
        std::ofstream(FileOf(top, i), std::ios::binary) << Content(i);
}

// Every file at its place below `top` with its bytes.
int CountRight(const fs::path& top, int files)
{
    int right = 0;
    for (int i = 0; i < files; ++i) {
        std::ifstream in(FileOf(top, i), std::ios::binary);
        std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        right += d == Content(i) ? 1 : 0;
    }
    return right;
}

int CountFiles(const fs::path& top)
{
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        n += it->is_regular_file() ? 1 : 0;
    return n;
}

double Run(const std::vector<std::string>& args, bool quiet = false)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    const auto t0 = Clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Since(t0) : -1;
}

dev_t DeviceOf(const fs::path& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_dev : dev_t(0);
}

// An ext4 of its own (with its journal) in the image file `image`, mounted
// at `at` through a loop device: "" when mounted, else why not.
std::string MountJournaledDisk(const fs::path& image, const fs::path& at)
{
    std::error_code ec;
    fs::remove(image, ec);
    {
        std::ofstream make(image, std::ios::binary);
    }
    fs::resize_file(image, uint64_t(1) << 30, ec);  // sparse: takes what the files take
    if (ec)
        return "cannot make the image " + image.string() + ": " + ec.message();
    // Inodes enough for both trees of small files.
    if (Run({"mkfs.ext4", "-q", "-F", "-N", "131072", "-O", "has_journal", image.string()}, true) < 0)
        return "mkfs.ext4 could not make an ext4 in " + image.string() + " (is it installed?)";
    if (Run({"mount", "-t", "ext4", "-o", "loop", image.string(), at.string()}, true) < 0)
        return "cannot mount " + image.string() + " at " + at.string() + " through a loop device (root needed)";
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int settle = argc > 2 ? std::max(0, std::atoi(argv[2])) : 40;
    const std::string mode = argc > 3 ? argv[3] : "tmpfs";
    if (mode != "tmpfs" && mode != "disk") {
        std::fprintf(stderr, "usage: bench_smallmove [files] [settle_seconds] [tmpfs|disk]\n");
        return 2;
    }
    const char* env = std::getenv("NMC_BENCH_SMALLMOVE_DIR");
    const fs::path root = env && *env ? env : "/tmp/nmc_bench_smallmove";
    const fs::path other = root / "other", moved = root / "moved", copied = root / "cp";
    const fs::path removed = root / "removed", image = root / "disk.img";
    fs::create_directories(other);

    // The other file system.
    umount2(other.c_str(), MNT_DETACH);  // a run cut short may have left it
    fs::path source = other;
    bool mounted = false, disk = false;
    std::string kind = "tmpfs";
    if (mode == "disk") {
        const std::string why = MountJournaledDisk(image, other);
        if (why.empty()) {
            mounted = disk = true;
            kind = "disk";
            std::printf("source: an ext4 of its own (loop-mounted %s) at %s; target: %s\n", image.c_str(),
                        other.c_str(), root.c_str());
        } else {
            std::error_code ec;
            fs::remove(image, ec);
            std::printf("no journaled disk of its own for the source: %s; the source is a tmpfs instead\n",
                        why.c_str());
        }
    }
    if (mounted) {
    } else if (mount("nmc_bench_smallmove", other.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512m,mode=0700") == 0) {
        mounted = true;
        std::printf("source: a tmpfs mounted at %s; target: %s\n", other.c_str(), root.c_str());
    } else {
        kind = "shm";
        const int e = errno;
        source = "/dev/shm/nmc_bench_smallmove";
        fs::create_directories(source);
        std::printf("cannot mount a tmpfs at %s (%s): the source is %s instead\n", other.c_str(), std::strerror(e),
                    source.c_str());
        if (DeviceOf(source) == DeviceOf(root)) {
            std::printf("%s and %s lie on one file system: nothing to measure\n", source.c_str(), root.c_str());
            return 2;
        }
    }
    const fs::path coll = source / "coll", yard = source / "yard";
    std::printf("generating 2 x %d files of %zu bytes in %d folders ...\n", files, kFileSize, kFolders);
    std::fflush(stdout);
    Generate(coll, files);
    Generate(yard, files);

    // The previous run's removal (or an interrupted run's leftovers) in the past.
    if (fs::exists(moved) || fs::exists(copied)) {
        fs::remove_all(moved);
        fs::remove_all(copied);
        std::ofstream(removed) << "1\n";
    }
    std::error_code ec;
    const auto removedAt = fs::last_write_time(removed, ec);
    if (!ec) {
        const auto wait = std::chrono::seconds(settle) - (fs::file_time_type::clock::now() - removedAt);
        if (wait > std::chrono::seconds(0)) {
            std::printf("waiting %lld s after the removal of the previous run's files ...\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + 1);
            std::fflush(stdout);
            std::this_thread::sleep_for(wait);
        }
    }
    fs::create_directories(moved);
    fs::create_directories(copied);
    // Nothing of before waits for the disk while the runs are timed: both
    // file systems written (a sync of every one would wait for any other
    // mount of the machine, a hung network share too).
    for (const fs::path& p : {root, source})
        if (const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
            syncfs(fd);
            close(fd);
        }

    // The move, file by file.
    const auto t0 = Clock::now();
    CFileList list;
    ScanOptions scan;
    scan.folder = ToWin(coll);
    scan.enterMounts = false;
    list.LoadFiles(scan);
    CollectionMoveOptions o;
    o.collection = "Bench";
    o.sourceFolder = ToWin(coll) + "\\";
    o.targetFolder = ToWin(moved / "coll") + "\\";
    std::vector<PlacedFile> placed;
    std::string stopCause;
    o.placed = &placed;
    o.stopCause = &stopCause;
    bool stopped = false;
    const int test = list.CheckMove(o, &stopped);
    std::vector<std::string> copiedInstead;
    const bool ok = test == 1 && list.MoveFiles(o, copiedInstead, &stopped);
    const double moveSeconds = Since(t0);

    // The yardstick.
    const double cpSeconds = Run({"cp", "-a", yard.string(), (copied / "yard").string()});

    // Untimed: every file at its new place, whole; none left at the old.
    const int movedRight = CountRight(moved / "coll", files), copiedRight = CountRight(copied / "yard", files);
    const int left = CountFiles(coll);
    std::printf("moved: ok=%d placed=%zu copied_instead=%zu right=%d left_behind=%d%s%s; cp -a: right=%d\n", ok ? 1 : 0,
                placed.size(), copiedInstead.size(), movedRight, left, stopCause.empty() ? "" : " stop: ",
                stopCause.c_str(), copiedRight);

    fs::remove_all(moved);
    fs::remove_all(copied);
    std::ofstream(removed) << "1\n";
    fs::remove_all(coll);
    fs::remove_all(yard);
    if (mounted && umount2(other.c_str(), 0) != 0)
        umount2(other.c_str(), MNT_DETACH);
    if (disk) {
        std::error_code ec;
        fs::remove(image, ec);
    }
    if (!ok || movedRight != files || copiedRight != files || left != 0 || cpSeconds < 0) {
        std::printf("smallmove: failed\n");
        return 1;
    }
    std::printf("smallmove: files=%d move=%.3f cp_a=%.3f ratio=%.2f move_fps=%.0f cp_a_fps=%.0f source=%s\n", files,
                moveSeconds, cpSeconds, moveSeconds / cpSeconds, files / moveSeconds, files / cpSeconds, kind.c_str());
    return 0;
}
