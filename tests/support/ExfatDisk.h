#pragma once
// An exFAT disk mounted through exfat-fuse at a test's folder, from an image
// file beside it on a loop device: a file system that folds letter case and
// gives each spelling of a name an inode of its own. Needs root, /dev/fuse,
// loop devices and the programs mkfs.exfat and mount.exfat-fuse (Debian's
// exfatprogs and exfat-fuse): `mounted` is false elsewhere, with the reason
// in `why`. The loop device lets go by itself once the disk is unmounted.
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

struct ExfatDisk {
    ExfatDisk(const std::filesystem::path& at, const std::filesystem::path& image) : path(at)
    {
        namespace fs = std::filesystem;
        if (geteuid() != 0) {
            why = "mounting a disk needs root";
            return;
        }
        for (const char* needed : {"/dev/fuse", "/dev/loop-control"})
            if (access(needed, R_OK | W_OK) != 0) {
                why = std::string("no ") + needed;
                return;
            }
        const std::string mkfs = Find("mkfs.exfat"), mountFuse = Find("mount.exfat-fuse");
        if (mkfs.empty() || mountFuse.empty()) {
            why = "needs the packages exfatprogs and exfat-fuse";
            return;
        }
        fs::create_directories(at);
        fs::create_directories(image.parent_path());
        {
            const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ftruncate(fd, 32 << 20) != 0) {
                why = std::string("cannot make the disk's image: ") + std::strerror(errno);
                if (fd >= 0)
                    close(fd);
                return;
            }
            close(fd);
        }
        if (Run({mkfs, image.string()}) != 0) {
            why = "mkfs.exfat failed";
            return;
        }
        // A free loop device (another test may take the one offered first).
        std::string device;
        int loop = -1;
        const int file = open(image.c_str(), O_RDWR | O_CLOEXEC);
        bool attached = false;
        for (int attempt = 0; attempt < 8 && file >= 0 && !attached; ++attempt) {
            const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
            const int number = control < 0 ? -1 : ioctl(control, LOOP_CTL_GET_FREE);
            if (control >= 0)
                close(control);
            if (number < 0)
                break;
            device = "/dev/loop" + std::to_string(number);
            loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
            attached = loop >= 0 && ioctl(loop, LOOP_SET_FD, file) == 0;
            if (!attached && loop >= 0) {
                close(loop);
                loop = -1;
            }
        }
        if (attached) {
            struct loop_info64 info {};
            info.lo_flags = LO_FLAGS_AUTOCLEAR;  // let go at the last close
            attached = ioctl(loop, LOOP_SET_STATUS64, &info) == 0;
            if (!attached)
                ioctl(loop, LOOP_CLR_FD, 0);
        }
        if (!attached)
            why = "cannot attach the image to a loop device: " + std::string(std::strerror(errno));
        else if (Run({mountFuse, device, at.string()}) != 0)
            why = "mount.exfat-fuse failed";
        else
            mounted = true;
        if (file >= 0)
            close(file);
        if (loop >= 0)
            close(loop);
    }
    ~ExfatDisk()
    {
        // A daemon a test stopped answers again before the disk goes,
        // whatever the test's end.
        if (daemon > 0)
            kill(daemon, SIGCONT);
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    ExfatDisk(const ExfatDisk&) = delete;
    ExfatDisk& operator=(const ExfatDisk&) = delete;

    // The FUSE daemon that serves the disk (0 when not found): stopped
    // with SIGSTOP, the disk stops answering, as a network share whose
    // server went away does.
    pid_t Daemon() const
    {
        if (!mounted)
            return 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::string cmdline;
            if (FILE* f = std::fopen((e.path() / "cmdline").c_str(), "rb")) {
                char buf[4096];
                const std::size_t n = std::fread(buf, 1, sizeof buf, f);
                std::fclose(f);
                cmdline.assign(buf, n);
            }
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if (cmdline.find("exfat") != std::string::npos && cmdline.find(" " + path.string()) != std::string::npos)
                return daemon = pid_t(std::stol(name));
        }
        return 0;
    }

    std::filesystem::path path;
    std::string why;
    bool mounted = false;
    mutable pid_t daemon = 0;  // as Daemon() found it

private:
    static std::string Find(const std::string& program)
    {
        for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
            if (access((folder + program).c_str(), X_OK) == 0)
                return folder + program;
        return {};
    }
    // Runs a program with its output dropped; its exit code, -1 when it could not run.
    static int Run(const std::vector<std::string>& argv)
    {
        const pid_t pid = fork();
        if (pid < 0)
            return -1;
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};
