#pragma once
// A new file that gets its name only once it is complete: written under a
// temporary name ".nmc-copy-XXXXXX" (IsOwnTemporaryName) beside its place,
// flushed, then renamed with a rename that never replaces. Destroyed without a
// successful Commit, the temporary file is removed.
#include <cstddef>
#include <string>

namespace plat {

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
    // the name is taken or the flush or rename fails: the temporary is gone.
    bool Commit(const std::string& destination, std::string* error = nullptr);
    // Removes the temporary file (nothing once committed).
    void Discard();
    // Windows-form path of the temporary file while it exists.
    const std::string& Path() const { return path_; }

private:
    int fd_ = -1;
    std::string native_;
    std::string path_;
};

}  // namespace plat
