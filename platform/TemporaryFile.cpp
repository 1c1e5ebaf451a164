#include "platform/TemporaryFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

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
    }
    return true;
}

bool TemporaryFile::Commit(const std::string& destination, std::string* error)
{
    if (fd_ < 0)
        return Failed(error, "no file to commit", 0);
    bool ok = !fault::Fails(fault::kFsync) && fsync(fd_) == 0;
    int code = errno;
    TemporaryHold hold(dup(fd_));  // the lock stays until the file has its name
    ok = (close(fd_) == 0) && ok;
    code = ok ? 0 : (code ? code : errno);
    fd_ = -1;
    if (!ok) {
        Discard();
        return Failed(error, "cannot write " + destination, code);
    }
    const bool named = Name(path_.empty() ? native_ : path_, native_, destination, error);
    if (named)
        hold.Named(mode_);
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
    item.bytes = fstat(hold.Fd(), &st) == 0 ? uint64_t(st.st_size) : 0;
    item.hold = std::move(hold);
    item.name = [from = path_.empty() ? native_ : path_, native = native_, destination,
                 mode = mode_](FileOpResult& result, TemporaryHold& held) {
        result.ok = Name(from, native, destination, &result.error);
        if (result.ok)
            held.Named(mode);
        else
            result.destination.clear();
    };
    native_.clear();
    path_.clear();
    batch.AddWaiting(std::move(item));
}

bool TemporaryFile::Name(const std::string& from, const std::string& native, const std::string& destination,
                         std::string* error)
{
    if (RenameNoReplace(from, destination))
        return true;
    const int code = errno;
    unlink(native.c_str());
    InvalidateFolder(ParentOfNative(native));
    return Failed(error, code == EEXIST ? destination + " exists already" : "cannot name the file " + destination,
                  code == EEXIST ? 0 : code);
}

void TemporaryFile::Discard()
{
    if (!native_.empty()) {
        unlink(native_.c_str());  // before its lock goes with the descriptor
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
