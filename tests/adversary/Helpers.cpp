/*
 * Reduces files and archive entries to comparable "CRC32:size" strings, and measures how long
 * threads were held once a busy machine is allowed for. The path helpers turn paths from the
 * shared files into native ones and test containment purely on their text. The timing half rests
 * on kernel counters and two per-thread sums that HarnessOwn spans add to. HoldClock notes those
 * sums when made and subtracts their growth from the wall time, so it must be read on the thread
 * that made it. LoadBound instead looks at all the process's threads, so it can be asked from any
 * of them.
 */
#include "tests/adversary/Helpers.h"

#include "filelists/Crc32.h"

#include <fcntl.h>
#include <zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace adv {

namespace fs = std::filesystem;

std::string Upper(std::string s)
{
    // The cast matters: toupper on a negative char, as in non-ASCII bytes, is undefined.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The bytes of a plain file (empty, `ok` false, for anything else).
std::string ReadAll(const fs::path& p, bool* ok)
{
    // Cleared first, so each early return below reports failure without setting it again.
    if (ok)
        *ok = false;
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    // O_NONBLOCK keeps the open from hanging if a FIFO takes the path's place after the stat.
    const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string bytes;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<std::size_t>(n));
    close(fd);
    // The loop ends with 0 at the end of the file and -1 on an error. After an error the bytes
    // read so far are still returned, so only `ok` tells a partial read from a whole one.
    if (ok)
        *ok = n == 0;
    return bytes;
}

std::string Hash(const std::string& bytes)
{
    char b[32];
    std::snprintf(b, sizeof b, "%08X:%zu", Crc32(bytes), bytes.size());
    return b;
}

// Paths inside the files are in the Windows form (Wine's Z: is /).
fs::path Native(const std::string& win)
{
    std::string s = win;
    // The drive letter is dropped whatever it is: "Z:\a\b\" becomes "\a\b\", then "/a/b/", then
    // "/a/b".
    if (s.size() >= 2 && s[1] == ':')
        s = s.substr(2);
    for (char& c : s)
        if (c == '\\')
            c = '/';
    // Stopping at one character keeps "/" from becoming an empty path.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return fs::path(s);
}

bool Below(const fs::path& p, const fs::path& root)
{
    const std::string a = p.lexically_normal().string(), b = root.lexically_normal().string();
    // The '/' required right after the prefix keeps "/a/bc" from counting as below "/a/b". `root`
    // is expected without a trailing slash, since normalising keeps one.
    return !b.empty() && (a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/'));
}

std::set<std::string> ArchivedHashes(const fs::path& work)
{
    std::set<std::string> hashes;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string p = it->path().string();
        // is_symlink is asked as well because is_regular_file follows links.
        if (Upper(it->path().extension().string()) != ".ZIP" || p.find("/Trash/") != std::string::npos ||
            p.find("/.Trash") != std::string::npos || it->is_symlink(ec) || !it->is_regular_file(ec))
            continue;
        int error = 0;
        zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &error);
        if (!z)
            continue;
        for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            // Entries over 1 MiB, or with no size or CRC recorded, are passed over, which also
            // bounds the buffer allocated below.
            if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
                !(st.valid & ZIP_STAT_CRC) || st.size > (1 << 20))
                continue;
            zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
            if (!f)
                continue;
            std::string bytes(st.size, '\0');
            const zip_int64_t got = zip_fread(f, bytes.data(), bytes.size());
            char more;
            // The extra one-byte read must give 0: an entry longer than its stated size, or an
            // error met at its end, is not whole.
            const bool whole = got == zip_int64_t(bytes.size()) && zip_fread(f, &more, 1) == 0;
            zip_fclose(f);
            // Its bytes as they are, not only as the archive says they are.
            char stored[16];
            std::snprintf(stored, sizeof stored, "%08X:", unsigned(st.crc));
            const std::string hash = Hash(bytes);
            if (whole && hash.rfind(stored, 0) == 0)
                hashes.insert(hash);
        }
        zip_discard(z);
    }
    return hashes;
}

// --- the harness's own time and the machine's load --------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Adds to `t` instead of setting it, and leaves it untouched on failure. The first two fields are
// nanoseconds run and nanoseconds spent runnable but waiting.
bool AddSchedstat(const std::string& path, CpuTimes& t)
{
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f)
        return false;
    unsigned long long ran = 0, waited = 0;
    const bool ok = std::fscanf(f, "%llu %llu", &ran, &waited) == 2;
    std::fclose(f);
    if (ok) {
        t.ran += std::chrono::nanoseconds(ran);
        t.waited += std::chrono::nanoseconds(waited);
    }
    return ok;
}

// The machine's time some thread stalled on a disk, in microseconds (the
// kernel's pressure stall information); -1 where it does not say.
long long IoStalled()
{
    FILE* f = std::fopen("/proc/pressure/io", "re");
    if (!f)
        return -1;
    long long total = -1;
    char line[256];
    // Only the "some" line counts, not "full"; a line ending in "total=1234" gives 1234.
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "some ", 5) == 0)
            if (const char* t = std::strstr(line, "total="))
                total = std::atoll(t + 6);
    std::fclose(f);
    return total;
}

// Per thread, so no lock is needed. They grow only when a thread's outermost span ends; a span
// still open is not in them yet.
thread_local std::chrono::nanoseconds t_own{0}, t_ownWaited{0};
thread_local int t_ownDepth = 0;  // (a span inside another is in its time already)

std::string Ms(std::chrono::nanoseconds d)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

CpuTimes ThreadCpuTimes()
{
    CpuTimes t;
    AddSchedstat("/proc/thread-self/schedstat", t);
    return t;
}

std::map<int, CpuTimes> ThreadsCpuTimes()
{
    std::map<int, CpuTimes> out;
    std::error_code ec;
    // A thread that ends during the walk has no schedstat left to open and is simply left out.
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        CpuTimes t;
        if (AddSchedstat((it->path() / "schedstat").string(), t))
            out[std::atoi(it->path().filename().c_str())] = t;
    }
    return out;
}

HarnessOwn::HarnessOwn() : start(Clock::now()), waitedAtStart(ThreadCpuTimes().waited) { ++t_ownDepth; }

HarnessOwn::~HarnessOwn()
{
    // Only the outermost span adds its time: 100 ms with a 30 ms span inside counts as 100, not
    // 130.
    if (--t_ownDepth > 0)
        return;
    t_own += Clock::now() - start;
    t_ownWaited += ThreadCpuTimes().waited - waitedAtStart;
}

std::chrono::nanoseconds HarnessOwn::Total() { return t_own; }
std::chrono::nanoseconds HarnessOwn::Waited() { return t_ownWaited; }

HoldClock::HoldClock()
    : start(Clock::now()), cpu(ThreadCpuTimes()), own(HarnessOwn::Total()), ownWaited(HarnessOwn::Waited())
{
}

std::chrono::milliseconds HoldClock::Wall() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

std::chrono::milliseconds HoldClock::Held() const
{
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    const auto harness = HarnessOwn::Total() - own;
    // (The waits for a CPU inside the harness's own spans are in its time already.)
    const auto waited = (ThreadCpuTimes().waited - cpu.waited) - (HarnessOwn::Waited() - ownWaited);
    // With 500 ms of wall time, 100 ms of harness work and 80 ms of CPU waits, 30 of them inside
    // the harness, this gives 500 - 100 - 50 = 350 ms.
    const auto held = wall - harness - std::max(std::chrono::nanoseconds(0), waited);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(std::chrono::nanoseconds(0), held));
}

std::string HoldClock::Text() const
{
    const auto held = Held();
    const auto wall = Wall();
    std::string text = std::to_string(held.count()) + " ms";
    // The CPU wait printed is the thread's whole wait, harness spans included, so the parts can
    // add up to more than the difference.
    if (wall - held >= std::chrono::milliseconds(1))
        text += " (" + std::to_string(wall.count()) + " ms in all, less " + Ms(HarnessOwn::Total() - own) +
                " ms of the harness's own work and " + Ms(ThreadCpuTimes().waited - cpu.waited) +
                " ms waiting for a CPU)";
    return text;
}

LoadBound::LoadBound(Clock::duration base, double most)
    : start(Clock::now()), base(base), most(most), threads(ThreadsCpuTimes()), ioStalled(IoStalled())
{
}

double LoadBound::Factor() const
{
    // Guards the division by `wall` further down.
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    if (wall <= 0)
        return 1;
    double factor = 1;
    // A thread that could run waited (waited / ran) for each of its moments
    // run. (Each thread against itself at the start: one that ended took
    // its times with it.)
    double ran = 0, waited = 0;
    for (const auto& [tid, now] : ThreadsCpuTimes()) {
        const auto was = threads.find(tid);
        // A thread started since then counts from zero, so all it ran and waited belongs to this
        // wait.
        const CpuTimes from = was == threads.end() ? CpuTimes{} : was->second;
        ran += double(std::max(now.ran - from.ran, std::chrono::nanoseconds(0)).count());
        waited += double(std::max(now.waited - from.waited, std::chrono::nanoseconds(0)).count());
    }
    // 200 ms run and 100 ms waited give (200 + 100) / 200 = 1.5.
    if (ran > 0 && waited > 0)
        factor *= (ran + waited) / ran;
    // The share of the wait the machine's disks kept some thread stalled.
    if (ioStalled >= 0)
        if (const long long stalled = IoStalled(); stalled > ioStalled)
            factor /= 1 - std::min(0.75, double(stalled - ioStalled) / double(wall));
    // Disks stalled for half the wait divide by 0.5, doubling the factor: 1.5 becomes 3. The 0.75
    // cap keeps that divisor at 0.25 or more, so disks alone stretch at most fourfold.
    return std::clamp(factor, 1.0, most);
}

bool LoadBound::Passed() const
{
    const auto wall = Clock::now() - start;
    // Testing the plain base first spares the /proc reads while the wait is still short. With a 10
    // s base and a factor of 1.5 the bound passes after 15 s; the factor is worked out afresh at
    // each call.
    return wall > base && std::chrono::duration<double>(wall) > std::chrono::duration<double>(base) * Factor();
}

std::string LoadBound::Text() const
{
    const double factor = Factor();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(base).count();
    // A smaller factor would print as "x1.0", so it is left out.
    if (factor < 1.05)
        return std::to_string(seconds) + " s";
    char scaled[64];
    std::snprintf(scaled, sizeof scaled, " (x%.1f for the machine's load)", factor);
    return std::to_string(seconds) + " s" + scaled;
}

}  // namespace adv
