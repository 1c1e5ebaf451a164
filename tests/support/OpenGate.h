#pragma once
// Holds the opening of one file in a folder until the test has acted: a task
// that reads the folder's files then waits inside its Nth file while the
// test presses "Stop processing", however fast the machine is. Built on
// fanotify permission events, which need root: Works() is false elsewhere,
// with the reason in `why`. Only the files directly in the folder count.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

class OpenGate {
public:
    // The first opening of the `nth` distinct file opened while `armed`
    // answers true (always, when not given) waits until `onHeld` returns;
    // every other opening goes on at once.
    OpenGate(const std::filesystem::path& folder, int nth, std::function<void(const std::string& file)> onHeld,
             std::function<bool()> armed = {})
        : nth_(nth), onHeld_(std::move(onHeld)), armed_(std::move(armed))
    {
        fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (fd_ < 0) {
            why = std::string("fanotify: ") + std::strerror(errno);
            return;
        }
        if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
            why = std::string("fanotify permission events: ") + std::strerror(errno);
            close(fd_);
            fd_ = -1;
            return;
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~OpenGate() { Open(); }
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    bool Works() const { return fd_ >= 0; }
    // Whether an opening was held (and let go once `onHeld` returned).
    bool Held() const { return held_; }
    // Lets every opening go from now on.
    void Open()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);  // what still waits goes on
        fd_ = -1;
    }

    std::string why;

private:
    void Run()
    {
        std::set<std::string> seen;
        alignas(fanotify_event_metadata) char buf[8192];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0)
                continue;
            for (auto* m = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(m, n);
                 m = FAN_EVENT_NEXT(m, n)) {
                if (m->fd < 0)
                    continue;
                char link[64], path[PATH_MAX];
                std::snprintf(link, sizeof link, "/proc/self/fd/%d", m->fd);
                const ssize_t len = readlink(link, path, sizeof path - 1);
                const std::string file = len > 0 ? std::string(path, std::size_t(len)) : std::string();
                // Closed before the answer: the file is not held open by
                // the gate when the task looks (a file held open is not moved).
                close(m->fd);
                if (!held_ && (!armed_ || armed_()) && seen.insert(file).second && int(seen.size()) == nth_) {
                    held_ = true;
                    onHeld_(file);
                }
                fanotify_response answer{m->fd, FAN_ALLOW};
                if (write(fd_, &answer, sizeof answer) < 0) {
                    // the opening process has gone
                }
            }
        }
    }

    int fd_ = -1;
    int nth_;
    std::function<void(const std::string&)> onHeld_;
    std::function<bool()> armed_;
    std::atomic<bool> stop_{false}, held_{false};
    std::thread thread_;
};
