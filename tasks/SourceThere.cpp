#include "tasks/SourceThere.h"

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "platform/Drives.h"
#include "platform/FaultPoint.h"
#include "platform/FileSystem.h"
#include "platform/OwnedThread.h"
#include "platform/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>

namespace {

std::mutex g_settingsMutex;
SourceLookSettings& Settings()
{
    static SourceLookSettings settings;
    return settings;
}

// The looks run here. Never destroyed: a look held by a disk that does not
// answer is left to the process's end (the close has a bound of its own);
// the looks that ended are joined as the next one starts.
plat::ThreadGroup& Looks()
{
    static plat::ThreadGroup* looks = new plat::ThreadGroup("look at a collection's folder");
    return *looks;
}

// A native path as one compares it: "." and ".." taken out, no trailing "/".
std::string Plain(const std::string& native)
{
    std::string p = std::filesystem::path(native).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

bool AtOrBelow(const std::string& path, const std::string& top)
{
    return !path.empty() && (path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                                             path[top.size()] == '/'));
}

// A field of /etc/fstab: a blank and the like written as "\040".
std::string Unescape(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

struct ConfiguredMount {
    std::string point;  // native, plain
    std::string from;   // the file that names it
};

void TakePoint(std::vector<ConfiguredMount>& out, const std::string& point, const std::string& from)
{
    if (point.empty() || point[0] != '/')
        return;  // "none", "swap"
    const std::string plain = Plain(point);
    if (plain != "/")
        out.push_back({plain, from});
}

void ReadMountUnit(const std::string& file, std::vector<ConfiguredMount>& out)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const std::string t = TrimBlanks(line);
        if (t.rfind("Where=", 0) == 0)
            TakePoint(out, TrimBlanks(t.substr(6)), file);
    }
}

void ReadFstab(const std::string& file, std::vector<ConfiguredMount>& out)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string device, point, type;
        if (!(fields >> device) || device[0] == '#' || !(fields >> point))
            continue;
        fields >> type;
        if (type != "swap")
            TakePoint(out, Unescape(point), file);
    }
}

// The folders the system's mount configuration mounts something on.
std::vector<ConfiguredMount> ConfiguredMounts(const std::vector<std::string>& configuration)
{
    std::vector<ConfiguredMount> out;
    const auto isUnit = [](const std::string& name) {
        return name.size() > 6 && name.compare(name.size() - 6, 6, ".mount") == 0;
    };
    for (const std::string& place : configuration) {
        std::error_code ec;
        if (std::filesystem::is_directory(place, ec)) {
            for (const auto& e : std::filesystem::directory_iterator(place, ec))
                if (isUnit(e.path().filename().string()))
                    ReadMountUnit(e.path().string(), out);
        } else if (isUnit(place)) {
            ReadMountUnit(place, out);
        } else {
            ReadFstab(place, out);
        }
    }
    return out;
}

bool MountedNow(const std::string& point)
{
    std::vector<std::string> points = plat::MountPoints();
    for (std::string& p : points)
        p = Plain(p);
    std::string real = point;
    if (char* r = ::realpath(point.c_str(), nullptr)) {
        real = r;
        ::free(r);
    }
    for (const std::string& p : {point, real})
        if (std::find(points.begin(), points.end(), p) != points.end())
            return true;
    return plat::IsMountRoot(real);
}

// True when the folder and the folders below it on its own disk hold
// nothing but folders; false when it holds anything else, or when a part
// of it cannot be looked through (what it holds is not known then).
bool HoldsNothing(const std::string& top)
{
    struct stat st {};
    if (plat::fault::Stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    const dev_t device = st.st_dev;
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string dir = pending.back();
        pending.pop_back();
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir == top ? 0 : O_NOFOLLOW));
        if (fd < 0)
            return false;
        DIR* d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            return false;
        }
        bool nothing = true;
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(d);
            if (!e) {
                nothing = errno == 0;
                break;
            }
            const std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            struct stat es {};
            if (plat::fault::Fstatat(::dirfd(d), n.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(es.st_mode) ||
                es.st_dev != device) {
                nothing = false;  // a file, a link, a mount inside, or one that cannot be looked at
                break;
            }
            pending.push_back(dir + "/" + n);
        }
        ::closedir(d);
        if (!nothing)
            return false;
    }
    return true;
}

// Why a folder is away, as far as a command may tell.
enum class Cause {
    None,
    NoDrive,          // on no drive there is
    Missing,          // not there, or a file has its name
    ConfiguredMount,  // at or below a configured mount point where nothing is mounted now
    LeftMountPoint,   // empty on its parent's disk, or gone, where a check found files in it on a disk of its own
    EmptyKnown,       // empty while the record knows files there
    NotAnswering,
};

struct Verdict {
    Cause cause = Cause::None;
    std::string why;
    FolderSeen seen;
};

// What the checks of each record found, by record name (this run only).
std::mutex g_foundMutex;
std::map<std::string, FolderSeen>& FoundBy()
{
    static std::map<std::string, FolderSeen> found;
    return found;
}

std::optional<FolderSeen> FoundFor(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    std::lock_guard<std::mutex> lock(g_foundMutex);
    const auto it = FoundBy().find(name);
    if (it == FoundBy().end())
        return std::nullopt;
    return it->second;
}

std::optional<std::uint64_t> DeviceOf(const std::string& native, const SourceLookSettings& settings)
{
    if (settings.deviceOf)
        return settings.deviceOf(native);
    struct stat st {};
    if (plat::fault::Stat(native.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
}

// The folder as it lies now, by identity: the folder holding it, its name
// there, and the devices of both. `there`: the folder is there (else only
// where it would lie is seen, its device left 0).
FolderSeen See(const std::string& native, bool there, const SourceLookSettings& settings)
{
    FolderSeen seen;
    const std::filesystem::path asked(Plain(native));
    const std::filesystem::path resolving = there ? asked : asked.parent_path();
    char* r = ::realpath(resolving.c_str(), nullptr);
    if (!r)
        return seen;
    std::filesystem::path real(r);
    ::free(r);
    if (!there)
        real /= asked.filename();
    const std::filesystem::path parent = real.parent_path();
    if (real == parent || parent.empty() || real.filename().empty())
        return seen;  // the root lies in no folder
    struct stat ps {};
    if (plat::fault::Stat(parent.c_str(), &ps) != 0)
        return seen;
    const std::optional<std::uint64_t> parentDevice = DeviceOf(parent.string(), settings);
    const std::optional<std::uint64_t> device =
        there ? DeviceOf(real.string(), settings) : std::optional<std::uint64_t>(0);
    if (!device || !parentDevice)
        return seen;
    seen.seen = true;
    seen.parentDevice = *parentDevice;
    seen.parentInode = static_cast<std::uint64_t>(ps.st_ino);
    seen.leaf = real.filename().string();
    seen.device = *device;
    return seen;
}

bool SameFolder(const FolderSeen& a, const FolderSeen& b)
{
    return a.seen && b.seen && a.parentDevice == b.parentDevice && a.parentInode == b.parentInode && a.leaf == b.leaf;
}

// `found`: what the record's checks found in the folder earlier in this run.
Verdict Judge(const std::string& folder, int knownFiles, const std::optional<FolderSeen>& found,
              const SourceLookSettings& settings)
{
    const std::string shown = AddTrailingBackslash(folder);
    const std::string written = StripTrailingBackslashes(folder);
    const std::string native = plat::NativePath(written);
    if (settings.onLook)
        settings.onLook(native);
    if (native.empty())
        return {Cause::NoDrive, "the folder " + shown + " lies on no drive there is (its disk may be away)", {}};
    const std::string plain = Plain(native);
    const std::string resolved = Plain(plat::ResolvedNativePath(written));
    for (const ConfiguredMount& m : ConfiguredMounts(settings.mountConfiguration))
        if ((AtOrBelow(plain, m.point) || AtOrBelow(resolved, m.point)) && !MountedNow(m.point))
            return {Cause::ConfiguredMount,
                    "the folder " + shown + " lies on the disk the system mounts at " + m.point + " (as " + m.from +
                        " says), and nothing is mounted there now (the disk may be away)",
                    {}};
    struct stat st {};
    if (plat::fault::Stat(native.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            // Gone from the folder it lay in, where a check found files in
            // it as the top of a disk of its own: the mount point went with
            // the disk (as a desktop takes away the folder it mounted on).
            if (found && found->MountTop() && SameFolder(*found, See(native, false, settings)))
                return {Cause::LeftMountPoint,
                        "the folder " + shown +
                            " is not there, though an earlier check found files in it on a disk of its own (its "
                            "disk may be away)",
                        {}};
            return {Cause::Missing, "the folder " + shown + " is not there (its disk may be away)", {}};
        }
        return {};  // what cannot be looked at is the command's own to meet and say
    }
    if (!S_ISDIR(st.st_mode))
        return {Cause::Missing, "the folder " + shown + " is not there (a file has its name)", {}};
    Verdict v;
    v.seen = See(native, true, settings);
    // The top of a disk of its own when a check found files there, on its
    // parent's disk now: the mount went with the disk.
    const bool mountGone = found && found->MountTop() && SameFolder(*found, v.seen) && !v.seen.MountTop();
    if ((mountGone || knownFiles > 0) && HoldsNothing(native)) {
        if (mountGone) {
            v.cause = Cause::LeftMountPoint;
            v.why = "the folder " + shown +
                    " holds no files and no disk is mounted on it now, though one was when an earlier check found "
                    "files there (its disk may be away)";
        } else {
            v.cause = Cause::EmptyKnown;
            v.why = "the folder " + shown + " holds no files, though the last check found " +
                    std::to_string(knownFiles) + " there (its disk may be away)";
        }
    }
    return v;
}

// The look, on a thread of its own, waited for at most the bound.
Verdict Look(const std::string& folder, int knownFiles, const std::string& name)
{
    SourceLookSettings settings;
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        settings = Settings();
    }
    const std::optional<FolderSeen> found = FoundFor(name);
    struct Answer {
        std::mutex mutex;
        std::condition_variable given;
        bool done = false;
        Verdict verdict;
    };
    const auto answer = std::make_shared<Answer>();
    const std::chrono::milliseconds bound = settings.bound;
    try {
        Looks().Start([answer, folder, knownFiles, found, settings] {
            Verdict v = Judge(folder, knownFiles, found, settings);
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->verdict = std::move(v);
            answer->done = true;
            answer->given.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: looked at here, without a bound.
        return Judge(folder, knownFiles, found, settings);
    }
    std::unique_lock<std::mutex> lock(answer->mutex);
    if (!answer->given.wait_for(lock, bound, [&] { return answer->done; }))
        return {Cause::NotAnswering,
                "the folder " + AddTrailingBackslash(folder) + " is not answering (its disk may be away)",
                {}};
    return answer->verdict;
}

}  // namespace

void SetSourceLookForTests(SourceLookSettings settings)
{
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        Settings() = std::move(settings);
    }
    std::lock_guard<std::mutex> lock(g_foundMutex);
    FoundBy().clear();
}

std::string WhySourceAway(const CCollectionInfo& c, const std::string& folder)
{
    int known = 0;
    {
        RecordLock lock = c.LockRecord();
        known = std::max({c.count, c.verifiedCount, c.unreadableCount});
    }
    return Look(folder, known, c.GetName()).why;
}

std::string WhySourceAway(const std::string& folder, int knownFiles)
{
    return Look(folder, knownFiles, {}).why;
}

std::string WhyCheckAway(const std::string& name, const std::string& folder, FolderSeen* seen)
{
    // The files the record knows are not asked: a folder the user emptied
    // is checked, and counts none.
    Verdict v = Look(folder, 0, name);
    if (seen)
        *seen = v.seen;
    switch (v.cause) {
    case Cause::ConfiguredMount:
    case Cause::LeftMountPoint:
    case Cause::NotAnswering:
        return v.why;
    default:
        return {};  // a missing folder is the check's own to make, or to say it cannot
    }
}

void NoteFilesFound(const std::string& name, const FolderSeen& seen)
{
    if (name.empty() || !seen.seen)
        return;
    std::lock_guard<std::mutex> lock(g_foundMutex);
    FoundBy()[name] = seen;
}
