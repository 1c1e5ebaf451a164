#include "platform/Clock.h"

#include "platform/Durable.h"
#include "platform/FileOps.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_map>

namespace plat {

bool ToLocalCalendar(std::time_t t, std::tm& out)
{
    return localtime_r(&t, &out) != nullptr;
}

bool ToUtcCalendar(std::time_t t, std::tm& out)
{
    return gmtime_r(&t, &out) != nullptr;
}

bool FromLocalCalendar(const std::tm& local, std::time_t& out)
{
    std::tm work = local;
    work.tm_isdst = -1;
    errno = 0;
    const std::time_t t = std::mktime(&work);
    if (t == std::time_t(-1) && errno != 0)
        return false;
    out = t;
    return true;
}

bool UserDateTimeFormats(std::string& date, std::string& time)
{
    locale_t loc = newlocale(LC_TIME_MASK, "", (locale_t)0);
    if (loc == (locale_t)0)
        loc = newlocale(LC_TIME_MASK, "C", (locale_t)0);
    if (loc == (locale_t)0)
        return false;
    date = nl_langinfo_l(D_FMT, loc);
    time = nl_langinfo_l(T_FMT, loc);
    freelocale(loc);
    return true;
}

namespace {

// How long one probe of a folder tells its disk's now (carried on by the
// steady clock meanwhile), and how long a folder where none can be made is
// not tried again.
constexpr auto kProbeServes = std::chrono::seconds(5);
constexpr auto kNoProbeFor = std::chrono::seconds(30);

struct Probe {
    bool ok = false;
    struct timespec stamp {};
    std::chrono::steady_clock::time_point at;
};

std::mutex& ProbesMutex()
{
    static std::mutex m;
    return m;
}

std::unordered_map<std::string, Probe>& Probes()
{
    static std::unordered_map<std::string, Probe> probes;
    return probes;
}

// The modified time of a file made in the folder now; false when none can
// be made there.
bool ProbeFolder(const std::string& folder, struct timespec& stamp)
{
    struct stat st;
    // Nameless: no one sees it, and a kill leaves nothing.
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const bool ok = fstat(fd, &st) == 0;
        close(fd);
        if (ok)
            stamp = st.st_mtim;
        return ok;
    }
    // One of the program's own temporaries (locked and marked: a leftover
    // of a kill is proved its own and swept), removed at once.
    std::string path;
    fd = MakeOwnTemporaryFile(folder, kWriteTemporaryPrefix, path);
    if (fd < 0)
        return false;
    durable::Note(durable::Step::Made, path);
    const bool ok = fstat(fd, &st) == 0;
    if (unlink(path.c_str()) == 0)
        durable::Note(durable::Step::Removed, path);
    close(fd);
    if (ok)
        stamp = st.st_mtim;
    return ok;
}

}  // namespace

bool DiskClockNow(const std::string& nativeFolder, struct timespec& now)
{
    const auto steady = std::chrono::steady_clock::now();
    Probe probe;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(ProbesMutex());
        if (const auto it = Probes().find(nativeFolder); it != Probes().end()) {
            probe = it->second;
            known = steady - probe.at < (probe.ok ? kProbeServes : kNoProbeFor);
        }
    }
    if (!known) {
        // (Not under the lock: a slow disk holds up no other folder.)
        probe.ok = ProbeFolder(nativeFolder, probe.stamp);
        probe.at = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(ProbesMutex());
        if (Probes().size() >= 1024)
            Probes().clear();
        Probes()[nativeFolder] = probe;
    }
    if (!probe.ok)
        return false;
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - probe.at).count();
    const long long ns = (long long)probe.stamp.tv_nsec + since;
    now.tv_sec = probe.stamp.tv_sec + time_t(ns / 1000000000);
    now.tv_nsec = long(ns % 1000000000);
    return true;
}

}  // namespace plat
