#pragma once
// A report or list written as it is made, a buffer at a time, into the
// temporary file that then replaces the file at its path as a whole
// (plat::BeginNativeFileAtomic): no text of the list's size is held in
// memory, and a reader never sees half a file. Commit returns only once the
// file and its name are on the disk, and the file there holds every byte
// written: only then may a record name it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "filelists/ListPaths.h"
#include "platform/Durable.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

class StreamedFile : private std::streambuf {
public:
    explicit StreamedFile(std::string path) : path_(std::move(path)) {}
    ~StreamedFile() override { plat::AbandonNativeFileAtomic(write_); }
    StreamedFile(const StreamedFile&) = delete;
    StreamedFile& operator=(const StreamedFile&) = delete;

    // Makes the temporary file; false, with the error, when it cannot.
    bool Open(std::string* error)
    {
        plat::CreateDirectories(ListsFolderOf(path_));
        std::string native, e;
        if (!plat::ToNative(path_, native)) {
            e = "the path cannot be mapped";
        } else if (plat::BeginNativeFileAtomic(native, {}, write_, &e)) {
            buffer_.resize(kBuffer);
            setp(buffer_.data(), buffer_.data() + buffer_.size());
            return true;
        }
        return Fail(e, error);
    }
    std::ostream& Out() { return out_; }
    // The bytes given so far.
    uint64_t Bytes() const { return written_ + uint64_t(pptr() - pbase()); }
    // Writes what is left and puts the file in place: at its path, or at
    // `finalPath` (Windows form, in the same folder) when given - a name
    // known only once the file is written. The file in place is then
    // looked at: a size other than the bytes written is a cut file.
    bool Commit(std::string* error, const std::string& finalPath = {})
    {
        std::string e;
        if (!finalPath.empty()) {
            if (!plat::ToNative(finalPath, write_.target))
                return Fail("the path cannot be mapped", error);
            path_ = finalPath;
            plat::SetTemporaryPurpose(write_.fd, {plat::TemporaryPurpose::Write, write_.target, ""});
        }
        if (!Spill() || !plat::FinishNativeFileAtomic(write_, &e))
            return Fail(e.empty() ? "cannot write the temporary file: " + plat::ErrorText(failed_) : e, error);
        struct stat placed {};
        if (lstat(write_.target.c_str(), &placed) != 0 || !S_ISREG(placed.st_mode) ||
            uint64_t(placed.st_size) != written_) {
            const std::string size = S_ISREG(placed.st_mode) ? std::to_string(placed.st_size) : std::string("no");
            if (error)
                *error = "Could not write " + path_ + ": it is cut (" + size + " of " + std::to_string(written_) +
                         " bytes on the disk)";
            return false;
        }
        return true;
    }

private:
    static constexpr std::size_t kBuffer = std::size_t(1) << 20;

    bool Fail(const std::string& e, std::string* error)
    {
        plat::AbandonNativeFileAtomic(write_);
        if (error)
            *error = "Could not write " + path_ + (e.empty() ? "" : ": " + e);
        return false;
    }
    bool Spill()
    {
        const char* at = pbase();
        std::size_t left = std::size_t(pptr() - pbase());
        if (left > 0 && failed_ == 0)
            plat::durable::Note(plat::durable::Step::Written, write_.temporary);
        while (left > 0 && failed_ == 0) {
            const ssize_t n = ::write(write_.fd, at, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                failed_ = errno;
                break;
            }
            at += n;
            left -= std::size_t(n);
            written_ += uint64_t(n);
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return failed_ == 0;
    }
    int_type overflow(int_type c) override
    {
        if (!Spill())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::string path_;
    plat::AtomicFileWrite write_;
    std::vector<char> buffer_;
    uint64_t written_ = 0;
    int failed_ = 0;  // errno of a failed write
    std::ostream out_{this};
};
