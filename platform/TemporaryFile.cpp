#include "platform/TemporaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Durable.h"
#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/ShareRename.h"

namespace plat {

namespace {

bool Failed(std::string* error, const std::string& what, int code)
{
    if (error)
        *error = what + (code ? " (" + ErrorText(code) + ")" : std::string());
    return false;
}

}  // namespace

bool TemporaryFile::Create(const std::string& folder, std::string* error)
{
    Discard();
    std::string nativeFolder;
    if (!CreateDirectories(folder) || !ToNative(folder, nativeFolder))
        return Failed(error, "cannot make the folder " + folder, errno);
    while (nativeFolder.size() > 1 && nativeFolder.back() == '/')
        nativeFolder.pop_back();
    SweepOwnLeftoversOnFirstWrite(nativeFolder);
    std::string name;
    int fd = fault::Fails(fault::kOpenForWriting) ? -1 : MakeOwnTemporaryFile(nativeFolder, kCopyTemporaryPrefix, name);
    if (fd < 0)
        return Failed(error, "cannot create a file in " + folder, errno);
    // New content whose name is given at the commit (set again then).
    SetTemporaryPurpose(fd, {TemporaryPurpose::Write, "", ""});
    mode_ = int(0666 & ~mode_t(FileCreationMask()));
    fchmod(fd, mode_t(mode_) | S_IWUSR);  // its own mode once named (TemporaryHold::Named)
    fd_ = fd;
    native_ = name;
    path_ = WindowsPath(native_);
    InvalidateFolder(nativeFolder);
    return true;
}

bool TemporaryFile::Write(const void* data, size_t length, std::string* error)
{
    if (fd_ < 0)
        return Failed(error, "no file to write", 0);
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = fault::Write(fd_, p, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failed(error, "cannot write " + path_, errno);
        }
        p += n;
        length -= static_cast<size_t>(n);
        durable::Note(durable::Step::Written, native_);
    }
    return true;
}

bool TemporaryFile::Commit(const std::string& destination, std::string* error)
{
    if (fd_ < 0)
        return Failed(error, "no file to commit", 0);
    std::string nativeDestination;
    ToNative(destination, nativeDestination);
    SetTemporaryPurpose(fd_, {TemporaryPurpose::Write, nativeDestination, ""});
    bool ok = !fault::Fails(fault::kFsync) && fsync(fd_) == 0;
    int code = errno;
    if (ok) {
        durable::Note(durable::Step::FileSynced, native_);
        SetTemporaryWhole(fd_);
    }
    TemporaryHold hold(dup(fd_));  // the lock stays until the file has its name
    ok = (close(fd_) == 0) && ok;
    code = ok ? 0 : (code ? code : errno);
    fd_ = -1;
    if (!ok) {
        Discard();
        return Failed(error, "cannot write " + destination, code);
    }
    // Named, and its folder flushed so that the name lasts, before anything
    // may rely on it.
    const bool named = Name(path_.empty() ? native_ : path_, native_, destination, error, hold, mode_, true);
    native_.clear();
    path_.clear();
    return named;
}

void TemporaryFile::CommitWith(FileOpBatch& batch, const std::string& destination,
                               std::function<void(const FileOpResult&)> done)
{
    FileOpResult r;
    r.destination = destination;
    if (fd_ < 0) {
        r.error = "no file to commit";
        batch.AddFinished(r, std::move(done));
        return;
    }
    std::string nativeDestination;
    ToNative(destination, nativeDestination);
    SetTemporaryPurpose(fd_, {TemporaryPurpose::Write, nativeDestination, ""});
    TemporaryHold hold(dup(fd_));  // the lock stays until the file has its name
    const bool closed = close(fd_) == 0;
    const int code = errno;
    fd_ = -1;
    if (!closed) {
        Discard();
        Failed(&r.error, "cannot write " + destination, code);
        batch.AddFinished(r, std::move(done));
        return;
    }
    FileOpBatch::Item item;
    item.result = r;
    item.done = std::move(done);
    item.temporary = native_;
    struct stat st;
    item.bytes = fault::Fstat(hold.Fd(), &st) == 0 ? uint64_t(st.st_size) : 0;
    item.hold = std::move(hold);
    // The batch flushes the file and, after the names, their folders.
    item.name = [from = path_.empty() ? native_ : path_, native = native_, destination,
                 mode = mode_](FileOpResult& result, TemporaryHold& held) {
        SetTemporaryWhole(held.Fd());
        result.ok = Name(from, native, destination, &result.error, held, mode, false);
        if (!result.ok)
            result.destination.clear();
    };
    native_.clear();
    path_.clear();
    batch.AddWaiting(std::move(item));
}

bool TemporaryFile::Name(const std::string& from, const std::string& native, const std::string& destination,
                         std::string* error, TemporaryHold& hold, int mode, bool syncFolder)
{
    std::string target;
    ToNative(destination, target);
    // Named: its folder flushed so that the name lasts. A folder that
    // cannot be flushed leaves the file in place all the same (said).
    const auto named = [&] {
        durable::Note(durable::Step::Renamed, native, target);
        const bool synced = !syncFolder || SyncFolderOf(target);
        const int e = errno;
        hold.Named(mode);
        if (!synced)
            Log(destination + " is written, but its folder cannot be flushed to the disk (" + ErrorText(e) +
                "): a power cut may still undo it");
        return true;
    };
    if (!share::Refuses(target, hold.Fd() >= 0) && RenameNoReplace(from, destination))
        return named();
    const int code = errno;
    // Only while nothing can be under the name is the temporary kept: a
    // share's client may refuse the rename of a file still open (its new
    // content may be the only copy now). Closed, it is renamed again.
    struct stat there;
    if (code != EEXIST && !target.empty() && fault::Lstat(target.c_str(), &there) != 0) {
        struct stat made {};
        const bool known = hold.Fd() >= 0 && fault::Fstat(hold.Fd(), &made) == 0;
        hold.Close();
        if (!share::Refuses(target, false) && RenameNoReplace(from, destination)) {
            TemporaryHold again(open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat now {};
            if (again.Fd() >= 0 && !(known && fault::Fstat(again.Fd(), &now) == 0 && now.st_dev == made.st_dev &&
                                     now.st_ino == made.st_ino))
                again.Close();
            hold = std::move(again);
            return named();
        }
        const int second = errno;
        if (second != EEXIST) {
            InvalidateFolder(ParentOfNative(native));
            SyncFolderOf(native);  // the only copy: its own name lasts
            return Failed(error,
                          "cannot name the file " + destination + " (" + ErrorText(code) + "; again once closed: " +
                              ErrorText(second) + "): its content is kept in " + native,
                          0);
        }
    }
    unlink(native.c_str());
    durable::Note(durable::Step::Removed, native);
    InvalidateFolder(ParentOfNative(native));
    return Failed(error, code == EEXIST ? destination + " exists already" : "cannot name the file " + destination,
                  code == EEXIST ? 0 : code);
}

void TemporaryFile::Discard()
{
    if (!native_.empty()) {
        unlink(native_.c_str());  // before its lock goes with the descriptor
        durable::Note(durable::Step::Removed, native_);
        InvalidateFolder(ParentOfNative(native_));
        native_.clear();
        path_.clear();
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace plat
