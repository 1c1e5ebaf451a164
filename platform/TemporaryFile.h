#pragma once
// A new file that gets its name only once it is complete: written under a
// temporary name ".nmc-copy-XXXXXX" beside its place (locked and marked as
// the program's own, FileOps.h), flushed, then renamed with a rename that
// never replaces. Destroyed without a successful Commit, the temporary file
// is removed.
#include <cstddef>
#include <functional>
#include <string>

namespace plat {

class FileOpBatch;
struct FileOpResult;
class TemporaryHold;

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile() { Discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the temporary file in `folder` (Windows form; missing folders
    // are made). False with `error` when it cannot be made.
    bool Create(const std::string& folder, std::string* error = nullptr);
    // Appends bytes; false with `error` (and the file stays uncommitted).
    bool Write(const void* data, size_t length, std::string* error = nullptr);
    // Flushes, closes and renames the file to `destination` (Windows form, in
    // the same folder) without replacing anything. False with `error` when
    // the name is taken or the flush or rename fails: the temporary is gone
    // (but where the name is free and the rename is refused: then it is kept,
    // and `error` names it). True only once the file and its name are on the
    // disk (its folder flushed).
    bool Commit(const std::string& destination, std::string* error = nullptr);
    // As Commit, with the flush shared with the other files of `batch`
    // (FileOps.h): the file is closed and handed over; the batch flushes
    // it with the others, then names it. `done` gets the result then (ok,
    // or the error as Commit gives it).
    void CommitWith(FileOpBatch& batch, const std::string& destination,
                    std::function<void(const FileOpResult&)> done);
    // Removes the temporary file (nothing once committed).
    void Discard();
    // Windows-form path of the temporary file while it exists.
    const std::string& Path() const { return path_; }

private:
    // Renames the complete file `from` (the temporary's path as RenameNoReplace
    // takes it, held by `hold`) to `destination` without replacing, then (with
    // `syncFolder`) flushes its folder; once named, the hold gives it `mode`.
    // On failure it is removed - unless the name is free, when it is kept
    // (it may be the only copy) and the error says where.
    static bool Name(const std::string& from, const std::string& native, const std::string& destination,
                     std::string* error, TemporaryHold& hold, int mode, bool syncFolder);
    int fd_ = -1;
    int mode_ = 0;  // the file's mode once it has its name
    std::string native_;
    std::string path_;
};

}  // namespace plat
