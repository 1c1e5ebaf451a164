// The note of the sources a move to another file system is about to remove,
// and the start's settling of what a run that ended left (see RemovalNote.h).
#include "platform/RemovalNote.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/Durable.h"
#include "platform/FileOps.h"
#include "platform/FaultPoint.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace plat {

namespace {

std::mutex g_folderMutex;
std::function<std::string()> g_folder;

constexpr char kPrefix[] = "NMC_Removing_";
constexpr char kHeader[] = "NimbarCheck removals 1";
// A line of a link or a folder begins with its kind; a file's with its copy's device.
constexpr char kLinkLine[] = "link\t";
constexpr char kFolderLine[] = "folder\t";

std::string Shown(const std::string& native)
{
    const std::string win = WindowsPath(native);
    return win.empty() ? native : win;
}

bool WriteAll(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = fault::Write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

std::string ReadAllOf(int fd)
{
    std::string text;
    char buf[16 << 10];
    for (ssize_t n; text.size() < (std::size_t(64) << 20) && (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buf, std::size_t(n));
    }
    return text;
}

// Both regular files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b)
{
    const int fa = open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int fb = fa < 0 ? -1 : open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool same = false;
    struct stat sa, sb;
    if (fa >= 0 && fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) &&
        S_ISREG(sb.st_mode) && sa.st_size == sb.st_size) {
        same = true;
        static constexpr std::size_t kBlock = 256 << 10;
        std::string x(kBlock, '\0'), y(kBlock, '\0');
        for (;;) {
            const ssize_t n = read(fa, x.data(), kBlock);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                same = false;
                break;
            }
            ssize_t got = 0;
            while (got < n) {
                const ssize_t m = read(fb, y.data() + got, std::size_t(n - got));
                if (m < 0 && errno == EINTR)
                    continue;
                if (m <= 0)
                    break;
                got += m;
            }
            if (got != n || std::memcmp(x.data(), y.data(), std::size_t(n)) != 0) {
                same = false;
                break;
            }
            if (n == 0)
                break;
        }
    }
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    return same;
}

// Both are symbolic links with the same target's text.
bool SameLink(const std::string& a, const std::string& b)
{
    char x[PATH_MAX + 1], y[PATH_MAX + 1];
    const ssize_t n = readlink(a.c_str(), x, sizeof x), m = readlink(b.c_str(), y, sizeof y);
    return n >= 0 && n == m && std::size_t(n) < sizeof x && std::memcmp(x, y, std::size_t(n)) == 0;
}

// The item noted as it is on the disk: a file or a link.
bool OfKind(const PendingRemoval& p, const struct stat& st)
{
    return p.kind == PendingRemoval::Link ? S_ISLNK(st.st_mode) : S_ISREG(st.st_mode);
}

bool SameContent(const PendingRemoval& p, const std::string& a, const std::string& b)
{
    return p.kind == PendingRemoval::Link ? SameLink(a, b) : SameBytes(a, b);
}

// Where the move's own copy lies: at its name, else under a free name
// beside it (the identity its temporary had); "" when it never got one.
std::string OwnCopy(const PendingRemoval& p)
{
    struct stat st;
    if (lstat(p.target.c_str(), &st) == 0 && OfKind(p, st) && st.st_dev == p.copyDevice &&
        st.st_ino == p.copyInode)
        return p.target;
    const std::string folder = ParentOfNative(p.target);
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return {};
    std::string found;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_ino != p.copyInode || IsOwnTemporaryName(e->d_name))
            continue;
        const std::string at = (folder == "/" ? std::string() : folder) + "/" + e->d_name;
        if (lstat(at.c_str(), &st) == 0 && (p.kind == PendingRemoval::Folder ? S_ISDIR(st.st_mode) : OfKind(p, st)) &&
            st.st_dev == p.copyDevice && st.st_ino == p.copyInode) {
            found = at;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Where a moved folder's own copy lies (as OwnCopy), "" when it never got a name.
std::string OwnFolderCopy(const PendingRemoval& f)
{
    struct stat st;
    if (lstat(f.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == f.copyDevice &&
        st.st_ino == f.copyInode)
        return f.target;
    return OwnCopy(f);
}

// Removes the folders of a moved folder's old place `src` that its files
// left empty, deepest first, each only where the copy `copy` holds the same
// folder; a folder that holds anything stays (rmdir refuses it), and no
// mount inside is entered. The folders that lost one go to `touched`; the
// number removed. True when `src` itself went.
bool RemoveEmptiedFolders(const std::string& src, const std::string& copy, int& removed,
                          std::set<std::string>& touched, bool top = true)
{
    struct stat st, c;
    if (lstat(src.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || lstat(copy.c_str(), &c) != 0 ||
        !S_ISDIR(c.st_mode) || (st.st_dev == c.st_dev && st.st_ino == c.st_ino) || (!top && IsMountRoot(src)))
        return false;
    std::vector<std::string> names;
    if (DIR* dir = opendir(src.c_str())) {
        while (struct dirent* e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
                (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN))
                names.emplace_back(e->d_name);
        closedir(dir);
    }
    for (const std::string& name : names)
        RemoveEmptiedFolders(src + "/" + name, copy + "/" + name, removed, touched, false);
    if (rmdir(src.c_str()) != 0)
        return false;
    durable::NoteFolder(durable::Step::Removed, src);
    ++removed;
    touched.insert(ParentOfNative(src));
    InvalidateFolder(ParentOfNative(src));
    return true;
}

// Removes one file of a settled pair, its removal on the disk. 0, or errno.
int RemoveDurably(const std::string& native)
{
    if (unlink(native.c_str()) != 0)
        return errno ? errno : EIO;
    durable::Note(durable::Step::Removed, native);
    InvalidateFolder(ParentOfNative(native));
    return SyncFolderOf(native) ? 0 : (errno ? errno : EIO);
}

bool ParseNote(const std::string& text, std::vector<PendingRemoval>& pairs)
{
    std::size_t at = 0;
    auto line = [&](std::string& out) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        out = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string l;
    if (!line(l) || l != kHeader)
        return false;
    while (line(l)) {
        if (l == "end")
            return true;
        PendingRemoval p;
        if (l.compare(0, sizeof kLinkLine - 1, kLinkLine) == 0) {
            p.kind = PendingRemoval::Link;
            l.erase(0, sizeof kLinkLine - 1);
        } else if (l.compare(0, sizeof kFolderLine - 1, kFolderLine) == 0) {
            p.kind = PendingRemoval::Folder;
            l.erase(0, sizeof kFolderLine - 1);
        }
        unsigned long long dev = 0, ino = 0, size = 0;
        const std::size_t t1 = l.find('\t'), t2 = l.find('\t', t1 + 1), t3 = l.find('\t', t2 + 1),
                          t4 = l.find('\t', t3 + 1);
        if (t4 == std::string::npos ||
            std::sscanf(l.substr(0, t3).c_str(), "%llu\t%llu\t%llu", &dev, &ino, &size) != 3 ||
            !UnescapeNoteField(l.substr(t3 + 1, t4 - t3 - 1), p.source) || !UnescapeNoteField(l.substr(t4 + 1), p.target) ||
            p.source.empty() || p.source[0] != '/' || p.target.empty() || p.target[0] != '/')
            return false;
        p.copyDevice = dev_t(dev);
        p.copyInode = ino_t(ino);
        p.size = size;
        pairs.push_back(std::move(p));
    }
    return false;  // cut short: never named a copy
}

}  // namespace

std::string EscapeNoteField(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : text) {
        if (ch < 32 || ch == '%') {
            out += '%';
            out += digits[ch >> 4];
            out += digits[ch & 15];
        } else {
            out += char(ch);
        }
    }
    return out;
}

bool UnescapeNoteField(const std::string& field, std::string& text)
{
    text.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            text += field[i];
            continue;
        }
        if (i + 2 >= field.size() || !std::isxdigit(static_cast<unsigned char>(field[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(field[i + 2])))
            return false;
        text += char(std::stoi(field.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return true;
}

void SetRemovalNoteFolder(std::function<std::string()> nativeFolder)
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_folder = std::move(nativeFolder);
}

std::string RemovalNoteFolder()
{
    std::function<std::string()> folder;
    {
        std::lock_guard<std::mutex> lock(g_folderMutex);
        folder = g_folder;
    }
    std::string at = folder ? folder() : std::string();
    while (at.size() > 1 && at.back() == '/')
        at.pop_back();
    return at;
}

bool RemovalNote::Write(const std::vector<PendingRemoval>& pairs, std::string& why)
{
    const std::string folder = RemovalNoteFolder();
    if (folder.empty() || pairs.empty() || fd_ >= 0)
        return true;
    static std::atomic<unsigned> counter{0};
    const std::string base = folder + "/" + kPrefix + std::to_string(getpid()) + "_" + std::to_string(++counter);
    const std::string tmp = base + ".tmp", path = base + ".txt";
    std::string text = std::string(kHeader) + "\n";
    for (const PendingRemoval& p : pairs)
        text += std::string(p.kind == PendingRemoval::Link     ? kLinkLine
                            : p.kind == PendingRemoval::Folder ? kFolderLine
                                                               : "") +
                std::to_string((unsigned long long)p.copyDevice) + "\t" +
                std::to_string((unsigned long long)p.copyInode) + "\t" + std::to_string(p.size) + "\t" +
                EscapeNoteField(p.source) + "\t" + EscapeNoteField(p.target) + "\n";
    text += "end\n";
    const int fd = fault::Fails(fault::kOpenForWriting)
                       ? -1
                       : open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int e = 0;
    if (fd < 0) {
        e = errno;
    } else {
        durable::Note(durable::Step::Made, tmp);
        // Held while its writer lives: a start of another process leaves it be.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !WriteAll(fd, text)) {
            e = errno ? errno : EIO;
        } else {
            durable::Note(durable::Step::Written, tmp);
            if (fault::Fails(fault::kFsync) || fsync(fd) != 0) {
                e = errno ? errno : EIO;
            } else {
                durable::Note(durable::Step::FileSynced, tmp);
                bool renamed = !fault::RenameFails(fault::kRename, tmp.c_str(), path.c_str()) &&
                               fault::Rename(tmp.c_str(), path.c_str()) == 0;
                if (!renamed) {
                    // A refused rename is looked at: a share's client may
                    // have made it all the same.
                    e = errno ? errno : EIO;
                    struct stat left {}, named {};
                    renamed = lstat(tmp.c_str(), &left) != 0 && errno == ENOENT && fstat(fd, &left) == 0 &&
                              lstat(path.c_str(), &named) == 0 && named.st_dev == left.st_dev &&
                              SameInode(left.st_dev, named.st_ino, left.st_ino);
                }
                if (!renamed) {
                    // (The temporary goes below.)
                } else {
                    e = 0;
                    durable::Note(durable::Step::Renamed, tmp, path);
                    if (!SyncNativeFolder(folder)) {
                        e = errno ? errno : EIO;
                        if (unlink(path.c_str()) == 0)
                            durable::Note(durable::Step::Removed, path);
                    } else {
                        path_ = path;
                        fd_ = fd;
                        pairs_ = pairs;
                        return true;
                    }
                }
            }
        }
        if (unlink(tmp.c_str()) == 0)
            durable::Note(durable::Step::Removed, tmp);
        close(fd);
    }
    why = "the note of the move cannot be written to " + Shown(folder) + " (" + ErrorText(e) + ")";
    errno = e;
    return false;
}

void RemovalNote::FoldersFlushed(const std::set<std::string>& nativeFolders)
{
    flushed_.insert(nativeFolders.begin(), nativeFolders.end());
}

RemovalNote::~RemovalNote()
{
    if (fd_ < 0)
        return;
    // Every source that left: its removal on the disk before the note goes
    // (its folder flushed now, unless its remover did since).
    bool lasts = true;
    std::set<std::string> folders;
    for (const PendingRemoval& p : pairs_) {
        std::string folder = ParentOfNative(p.source);
        struct stat st;
        if (flushed_.count(folder) || lstat(p.source.c_str(), &st) == 0 || errno != ENOENT)
            continue;
        // Its folder gone with it (a moved folder's): the nearest folder
        // still there holds the removal.
        while (folder.size() > 1 && lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
            folder = ParentOfNative(folder);
        if (!flushed_.count(folder))
            folders.insert(folder);
    }
    for (const std::string& f : folders)
        lasts = SyncNativeFolder(f) && lasts;
    if (lasts && !fault::Fails(fault::kUnlink) && unlink(path_.c_str()) == 0) {
        durable::Note(durable::Step::Removed, path_);
        SyncFolderOf(path_);  // (a note that comes back finds its sources gone)
    }
    close(fd_);
}

int SettleRemovalNotes(const std::function<void(const std::string& line, bool red)>& say,
                       const std::function<bool(const std::string& native, std::string& why)>& mayRemove)
{
    const std::string folder = RemovalNoteFolder();
    if (folder.empty())
        return 0;
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(dir))
            if (std::strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) == 0)
                names.emplace_back(e->d_name);
        closedir(dir);
    }
    const auto tell = [&](const std::string& line, bool red) {
        if (say)
            say(line, red);
    };
    int settled = 0;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);  // its writer still runs
            continue;
        }
        // A note not yet named (".tmp") was never relied on; an empty one
        // never had its bytes on the disk: nothing was moved after it.
        const bool cut = (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) || st.st_size == 0;
        std::vector<PendingRemoval> pairs;
        const bool read = !cut && ParseNote(ReadAllOf(fd), pairs);
        bool keep = false;
        // The moved folder whose files come now: where its copy lies, and
        // how many of its files went from the old place.
        const PendingRemoval* folderMoved = nullptr;
        std::string folderCopy;
        int folderSettled = 0;
        const auto endFolder = [&] {
            if (!folderMoved)
                return;
            const PendingRemoval& f = *folderMoved;
            const std::string copy = folderCopy.empty() ? f.target : folderCopy;
            int removed = 0;
            std::set<std::string> touched;
            // (Only where the move's own copy of the folder is found.)
            const bool gone = !folderCopy.empty() && RemoveEmptiedFolders(f.source, copy, removed, touched);
            for (const std::string& t : touched) {
                struct stat ts;
                if (lstat(t.c_str(), &ts) == 0)
                    SyncNativeFolder(t);
            }
            const std::string files = folderSettled == 1 ? "1 file" : std::to_string(folderSettled) + " files";
            if (gone)
                tell(Shown(f.source) + " was being moved to " + Shown(copy) +
                         " when the program ended: the move is finished (the copy there is whole; " +
                         (folderSettled > 0 ? files + " and the folders they left are"
                                            : std::string("the folders left empty are")) +
                         " gone from the old place)",
                     false);
            else if (folderSettled > 0 || removed > 0)
                tell(Shown(f.source) + " was being moved to " + Shown(copy) + " when the program ended: " +
                         (folderSettled == 0 ? std::string("the folders left empty are")
                          : removed > 0      ? files + " whose copies there are whole, and the folders they left, are"
                                             : files + " whose copies there are whole are") +
                         " gone from the old place; the folder stays there with what else it holds",
                     false);
            folderMoved = nullptr;
            folderCopy.clear();
            folderSettled = 0;
        };
        for (const PendingRemoval& given : pairs) {
            if (given.kind == PendingRemoval::Folder) {
                endFolder();
                folderMoved = &given;
                folderCopy = OwnFolderCopy(given);
                continue;
            }
            // A file of the moved folder: its copy in the folder's copy.
            const bool inFolder = folderMoved && given.source.size() > folderMoved->source.size() &&
                                  given.source.compare(0, folderMoved->source.size() + 1,
                                                       folderMoved->source + "/") == 0;
            if (!inFolder)
                endFolder();
            PendingRemoval p = given;
            if (inFolder && !folderCopy.empty())
                p.target = folderCopy + p.source.substr(folderMoved->source.size());
            const char* what = p.kind == PendingRemoval::Link ? "link" : "file";
            struct stat s;
            if (lstat(p.source.c_str(), &s) != 0 || !OfKind(p, s))
                continue;  // the source left: the move was done
            const std::string own = OwnCopy(p);
            // The copy whole with the source's bytes (the move's own, or a
            // file at its place that holds the same): the source goes.
            std::string copy = own;
            struct stat c;
            if (copy.empty() && lstat(p.target.c_str(), &c) == 0 && OfKind(p, c))
                copy = p.target;
            if (!copy.empty() && lstat(copy.c_str(), &c) == 0 && (c.st_dev != s.st_dev || c.st_ino != s.st_ino) &&
                SameContent(p, p.source, copy)) {
                std::string why;
                if (mayRemove && !mayRemove(p.source, why)) {
                    tell(Shown(p.source) + " was being moved to " + Shown(copy) +
                             " when the program ended; its copy there is whole, but it stays where it is (" + why +
                             ")",
                         true);
                    continue;
                }
                if (const int e = RemoveDurably(p.source); e != 0) {
                    keep = true;
                    tell(Shown(p.source) + " was being moved to " + Shown(copy) +
                             " when the program ended; its copy there is whole, but it cannot be removed from its "
                             "old place (" + ErrorText(e) + "): the next start tries again",
                         true);
                    continue;
                }
                ++settled;
                if (inFolder)
                    ++folderSettled;  // (said once for the folder)
                else
                    tell(Shown(p.source) + " was being moved to " + Shown(copy) +
                             " when the program ended: the move is finished (the copy there is whole, the " + what +
                             " is gone from its old place)",
                         false);
                continue;
            }
            if (own.empty())
                continue;  // its copy never got a name: the file is where it was
            // The move's own copy, not the source's bytes: it goes, the source stays.
            std::string why;
            if (mayRemove && !mayRemove(own, why)) {
                tell(Shown(p.source) + " was being moved to " + Shown(own) +
                         " when the program ended, and the copy there is not whole; both stay (" + why + ")",
                     true);
                continue;
            }
            if (const int e = RemoveDurably(own); e != 0) {
                keep = true;
                tell(Shown(p.source) + " was being moved to " + Shown(own) +
                         " when the program ended, and the copy there is not whole but cannot be removed (" +
                         ErrorText(e) + "): the next start tries again",
                     true);
                continue;
            }
            ++settled;
            tell(Shown(p.source) + " was being moved to " + Shown(own) +
                     " when the program ended: its copy there was not whole and is removed; the " + what +
                     " stays where it was",
                 false);
        }
        endFolder();
        if (!cut && !read)
            tell("The note " + Shown(path) + " of a move that did not end cannot be read: nothing was done with it",
                 true);
        if (!keep && (cut || read) && unlink(path.c_str()) == 0) {
            durable::Note(durable::Step::Removed, path);
            SyncNativeFolder(folder);
        }
        close(fd);
    }
    return settled;
}

}  // namespace plat
