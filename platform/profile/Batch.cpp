// ProfileWriteBatch (see Batch.h): a thread's writes made to parsed copies
// and each file written once, under its folder's lock, when the outermost
// batch closes; a file changed meanwhile gets the edits replayed on it.
// The flush runs on the batch's own thread; it takes this program's write
// lock, then the folders' locks in name order, and only its serializing,
// temporary writes and renames run on helper threads side by side.
#include "platform/ProfileIni.h"

#include "platform/profile/Batch.h"
#include "platform/profile/Kept.h"
#include "platform/profile/Locks.h"
#include "platform/profile/Observation.h"
#include "platform/profile/Records.h"
#include "platform/profile/Text.h"
#include "platform/profile/Writes.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace plat {

using namespace profile;

namespace profile {

thread_local WriteBatchState t_batch;

// The parsed copy a batch open on this thread holds for `file` (by the name
// it was written under), or null.
PendingFile* BatchFileByName(const std::string& file)
{
    if (t_batch.depth == 0)
        return nullptr;
    auto name = t_batch.names.find(file);
    if (name == t_batch.names.end())
        return nullptr;
    auto it = t_batch.files.find(name->second);
    return it == t_batch.files.end() ? nullptr : &it->second;
}

}  // namespace profile

ProfileWriteBatch::ProfileWriteBatch() { ++t_batch.depth; }

ProfileWriteBatch::~ProfileWriteBatch()
{
    if (t_batch.depth == 1)
        Flush();
    --t_batch.depth;
}

namespace profile {
namespace {

// The files of a batch flushed to the disk at the same time, at most.
constexpr std::size_t kFlushThreads = 16;

// One file of the batch on its way to the disk.
struct Begun {
    const std::string* native = nullptr;
    const PendingFile* file = nullptr;
    ReadIdentity read;
    std::shared_ptr<Doc> doc;
    std::string text;
    AtomicFileWrite write;
    std::string error;
    bool unchanged = false;  // the batch's copy reads as the file it was read from
    bool begun = false;
    bool hadBytes = false;  // the batch's first read found bytes in the file
    bool retry = false;     // not whole when read here: changed by the careful path below
};

bool ReadsAsText(const ReadIdentity& read, const std::string& text)
{
    return read.exists && read.bytes && text == *read.bytes;
}

// The flush of one batch, step by step (Run).
class BatchFlush {
public:
    BatchFlush(std::vector<std::string> order, std::unordered_map<std::string, PendingFile> files)
        : order(std::move(order)), files(std::move(files))
    {
    }

    bool Run()
    {
        if (!TakeInProcessLock())
            return true;
        LockFolders();
        BeginFiles();
        WriteTemporaryFiles();
        {
            std::vector<std::unique_ptr<OwnWriteLanding>> landing;
            for (const Begun& b : begun)
                if (b.begun)
                    landing.push_back(std::make_unique<OwnWriteLanding>(*b.native));
            RenameWhereStillAsRead();
            Settle();
        }
        return ok;
    }

private:
    // Without this program's write lock (on the window thread, taken at
    // once or not at all) every file's edits are kept for later.
    bool TakeInProcessLock()
    {
        if (LockInProcess(inProcess))
            return true;
        for (const std::string& native : order)
            KeepEdits(files.at(native).file, native, files.at(native).edits, WhyBusy(true, ParentOfNative(native)));
        return false;
    }

    // Every file is written under its folder's lock, as a single write is;
    // the folders are locked together (in name order).
    void LockFolders()
    {
        held = HeldFolders();
        for (const std::string& native : order)
            locks.emplace(ParentOfNative(native), nullptr);
        for (auto& [folder, lock] : locks) {
            lock = std::make_unique<FolderLock>(folder, &held, t_tryLocksOnce);
            if (lock->fd < 0 && !lock->busy)
                lockErrors[folder] = "the folder " + folder + ": " + ErrorText(errno);
        }
    }

    // The slow path, on this thread: the file is read again and the edits
    // are replayed on it when it is no longer as the batch read it.
    bool Prepare(Begun& b, PendingFile& f)
    {
        bool changed = false;
        b.doc.reset();
        b.text.clear();
        const bool prepared = PrepareEdits(*b.native, f.edits, &f, b.read, b.doc, changed);
        f.read.bytes.reset();  // compared already
        if (!prepared) {
            SayRefused(f.file, f.edits, t_unreadableForm ? kUtf16Refusal : t_writeError);
            ok = false;
            return false;
        }
        if (!b.read.whole) {
            b.retry = true;
            return false;
        }
        if (!changed)
            return false;
        b.text = Serialize(*b.doc);
        return !ReadsAsText(b.read, b.text);  // written back to what it was: the file stays as it is
    }

    // Each file's edits are kept while its folder stays locked or its kept
    // changes wait; the others are begun, from the batch's copy or the file
    // as it is now.
    void BeginFiles()
    {
        begun.reserve(order.size());
        for (const std::string& native : order) {
            PendingFile& f = files.at(native);
            const FolderLock& lock = *locks.at(ParentOfNative(native));
            if (lock.busy) {
                KeepEdits(f.file, native, f.edits, FolderBusy(ParentOfNative(native)));
                continue;
            }
            if (lock.fd < 0) {
                const auto error = lockErrors.find(ParentOfNative(native));
                ok = WriteRefused(error != lockErrors.end() ? error->second
                                                            : "the folder " + ParentOfNative(native) + ": cannot be locked") &&
                     ok;
                SayRefused(f.file, f.edits, t_writeError);
                continue;
            }
            // Behind the changes kept for the file.
            if (kept::Has(native) && MakeKeptLocked(native) == KeptResult::Busy) {
                KeepEdits(f.file, native, f.edits, kBehindKept);
                continue;
            }
            Begun b;
            b.native = &native;
            b.file = &f;
            b.hadBytes = HadBytes(&f.read);
            if (f.doc && f.changed && f.read.whole) {
                // A changed copy goes to its temporary file as it is: the file
                // is compared with what the batch read just before its rename
                // (below), and the edits are replayed on it when it changed.
                b.read = std::move(f.read);
                b.doc = std::move(f.doc);
            } else if (!Prepare(b, f) && !b.retry) {
                continue;
            }
            begun.push_back(std::move(b));
        }
    }

    // Runs `work` on each file begun, on up to kFlushThreads threads.
    template <class F>
    void SideBySide(F&& work)
    {
        std::atomic<std::size_t> next{0};
        auto run = [&] {
            for (std::size_t i; (i = next++) < begun.size();)
                work(begun[i]);
        };
        std::vector<std::thread> helpers;
        const std::size_t threads = std::min<std::size_t>(kFlushThreads, begun.size());
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(run);
        run();
        for (auto& t : helpers)
            t.join();
    }

    // The copies are turned into text and written to their temporary files
    // side by side; a copy that reads as the file it was read from is looked
    // at again on this thread.
    void WriteTemporaryFiles()
    {
        SideBySide([&](Begun& b) {
            if (b.retry)
                return;
            if (b.text.empty()) {
                b.text = Serialize(*b.doc);
                if (ReadsAsText(b.read, b.text)) {
                    b.unchanged = true;  // to be looked at again below
                    return;
                }
            }
            b.begun = BeginNativeFileAtomic(*b.native, b.text, b.write, &b.error);
        });
        for (Begun& b : begun) {
            if (b.unchanged) {
                b.unchanged = false;
                PendingFile& f = files.at(*b.native);
                f.doc = std::move(b.doc);
                f.read = std::move(b.read);
                if (!Prepare(b, f)) {
                    b.unchanged = !b.retry;  // not written
                    continue;
                }
                b.begun = BeginNativeFileAtomic(*b.native, b.text, b.write, &b.error);
            }
            if (!b.begun && !b.retry)
                ok = Failed(b) && ok;
        }
    }

    // A file refused by the file system: said with its edits.
    static bool Failed(const Begun& b)
    {
        WriteFailed(b.file->file, *b.native, b.error);
        SayRefused(b.file->file, b.file->edits, t_writeError);
        return false;
    }

    // Each file must still be the one read just before its rename (each
    // file's flush waits for the disk, side by side).
    void RenameWhereStillAsRead()
    {
        finished.assign(begun.size(), 0);
        redo.assign(begun.size(), 0);
        SideBySide([&](Begun& b) {
            const std::size_t i = std::size_t(&b - begun.data());
            if (!b.begun)
                return;
            b.write.replaces = ReplacedAsRead(b.read);
            finished[i] = FinishNativeFileAtomic(b.write, &b.error, [&] {
                              return StillAsRead(*b.native, b.read) || (redo[i] = 1, false);
                          })
                              ? 1
                              : 0;
            if (b.write.changedMeanwhile)
                redo[i] = 1;
        });
    }

    // One changed since it was read (by a program that does not lock), or
    // not whole when read, gets the edits on the file as it is then, by the
    // careful path; the others are written, or their failure said.
    void Settle()
    {
        for (std::size_t i = 0; i < begun.size(); ++i) {
            Begun& b = begun[i];
            if (redo[i] || b.retry)
                ok = WriteOrKeepLocked(b.file->file, *b.native, b.file->edits, b.hadBytes) && ok;
            else if (!b.begun)
                continue;  // not written, or reported above
            else if (!finished[i])
                ok = Failed(b) && ok;
            else
                Written(*b.native, std::move(b.text), std::move(b.doc), &b.read);
        }
    }

    std::vector<std::string> order;  // natives, in the order first written
    std::unordered_map<std::string, PendingFile> files;
    // Told of what was dropped once the locks below are let go.
    TellDrops tell;
    // On the window thread the locks are waited for within a short bound:
    // the edits of a file whose folder stays locked are kept for later.
    WaitBound bound;
    std::unique_lock<std::timed_mutex> inProcess{WriteMutex(), std::defer_lock};
    std::map<std::string, std::unique_ptr<FolderLock>> locks;
    std::map<std::string, std::string> lockErrors;  // why a folder could not be locked
    std::vector<std::pair<dev_t, ino_t>> held;
    std::vector<Begun> begun;
    std::vector<char> finished, redo;
    bool ok = true;
};

}  // namespace

bool FlushBatch()
{
    std::vector<std::string> order, refusedOrder;
    order.swap(t_batch.order);
    refusedOrder.swap(t_batch.refusedOrder);
    auto files = std::move(t_batch.files);
    auto refused = std::move(t_batch.refused);
    t_batch.files.clear();
    t_batch.names.clear();
    t_batch.refused.clear();
    // What could not be written from the first read: said once a file.
    for (const std::string& native : refusedOrder) {
        const WriteBatchState::Refused& r = refused.at(native);
        SayRefused(r.file, r.edits, r.why);
    }
    if (order.empty()) {
        TellNotices(Notice::Dropped);  // what was dropped in the batch (a handed write the script's change took)
        return refusedOrder.empty();
    }
    return BatchFlush(std::move(order), std::move(files)).Run() && refusedOrder.empty();
}

}  // namespace profile

bool ProfileWriteBatch::Flush()
{
    const bool ok = FlushBatch();
    SaySectionsGone();
    return ok;
}

}  // namespace plat
