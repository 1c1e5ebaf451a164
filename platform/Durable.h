#pragma once
// What a power cut keeps. The bytes written to a file are on the disk only
// once the file is flushed (fsync) or its whole file system is (syncfs); a
// name made, changed or removed (create, rename, unlink) only once the
// folder that holds it is flushed, or its file system is. A step that rests
// on another (a source removed because its copy is whole, a record naming a
// file) waits for these calls.
//
// A test may keep a journal of the steps that matter to a power cut (made,
// written, flushed, renamed, removed, folders and file systems flushed) to
// judge what a cut at any moment would leave: each site that makes such a
// step notes it. Off by default; while off a note costs one relaxed load.
#include <atomic>
#include <string>
#include <vector>

namespace plat {

// fsync of a native folder: what was made, renamed or removed in it is on
// the disk. False (errno set) when refused; the fault point's kFsync counts it.
bool SyncNativeFolder(const std::string& nativeFolder);
// The same for the folder that holds a native path.
bool SyncFolderOf(const std::string& nativePath);
// syncfs of the file system a native path (file or folder) lies on, then an
// fsync of it so that the device writes its cache: every name and byte
// written there is on the disk. False (errno set) when refused.
bool SyncNativeFileSystem(const std::string& nativePath);
// The same for the file system holding a folder, from the nearest folder
// still there (one a command removed counts by its parent; one that is a
// link, by the folder it leads to); a folder with none left is nothing to
// flush.
bool SyncNearestFileSystem(const std::string& nativeFolder);

}  // namespace plat

namespace plat::durable {

enum class Step {
    Made,              // a file or folder created at `path`
    Written,           // bytes written to the file at `path`
    FileSynced,        // the file at `path` flushed (its bytes durable)
    Renamed,           // `path` renamed to `to`
    Exchanged,         // `path` and `to` swapped
    Removed,           // `path` unlinked (or a folder removed)
    FolderSynced,      // the folder `path` flushed (its names durable)
    FileSystemSynced,  // the file system holding `path` flushed (everything there durable)
};

struct Entry {
    Step step;
    std::string path;  // native
    std::string to;    // native, for Renamed and Exchanged
    std::string bytes;  // of Written and FileSynced, where the journal keeps them: the file's bytes then
    bool folder = false;  // of Made and Removed: the entry made or removed is a folder
};

extern std::atomic<bool> g_kept;
void NoteSlow(Step step, const std::string& path, const std::string& to, bool folder = false);
inline void Note(Step step, const std::string& path, const std::string& to = {})
{
    if (g_kept.load(std::memory_order_relaxed))
        NoteSlow(step, path, to);
}
// A folder made or removed (Made, Removed): noted at the point the call
// succeeded, as a file's step is.
inline void NoteFolder(Step step, const std::string& path)
{
    if (g_kept.load(std::memory_order_relaxed))
        NoteSlow(step, path, {}, true);
}

// Keeps the journal (of every thread) for its lifetime; one at a time.
// `withBytes`: each Written and FileSynced step keeps the file's bytes as
// they are then (for a test whose command writes a file that a later step
// replaces or removes).
class JournalKept {
public:
    explicit JournalKept(bool withBytes = false);
    ~JournalKept();
    JournalKept(const JournalKept&) = delete;
    JournalKept& operator=(const JournalKept&) = delete;
    std::vector<Entry> Entries() const;
    void Clear();
};

}  // namespace plat::durable
