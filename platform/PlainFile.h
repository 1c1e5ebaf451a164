#pragma once
// The one way a named file is opened for reading: settings, lists, caches,
// the script's files, rules and reports read back. Opening never waits - a
// pipe without a writer, a device, a lease held by another program - and
// only a plain file is read: a folder, pipe, device or socket is refused
// with one red line naming the file (once while it stays the same thing),
// and so is a file above the caller's size bound. A line reader on top of
// it holds no line past kLongestLine: a longer line is junk, skipped to its
// end, so a file without line ends is never held whole.
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// The longest line a reader keeps (longer ones are skipped to their end).
inline constexpr std::size_t kLongestLine = std::size_t(1) << 20;
// The most a whole-file reader of a settings or INI file takes.
inline constexpr uint64_t kLargestWholeRead = uint64_t(64) << 20;
// The most a file list (CSV) may hold: far above any real list (a million
// rows take about 60 MB), so a huge or sparse file is refused, not read.
inline constexpr uint64_t kLargestList = uint64_t(512) << 20;
inline constexpr uint64_t kNoSizeBound = UINT64_MAX;

enum class ReadRefusal {
    None,          // opened
    Missing,       // no such file (not logged)
    NotPlainFile,  // a folder, pipe, device or socket (logged)
    TooLarge,      // above the caller's bound (logged)
    CannotOpen,    // another error (errno set; the caller reports it)
};

// Opens a Windows-form path for reading; the descriptor (blocking reads,
// close-on-exec) or -1 with the reason in `why`.
int OpenPlainFileForRead(const std::string& path, ReadRefusal* why = nullptr, uint64_t maxSize = kNoSizeBound);
// The same for a native path; `nameForLog` names the file in the red line
// (the native path when empty).
int OpenNativePlainFileForRead(const std::string& native, ReadRefusal* why = nullptr,
                               uint64_t maxSize = kNoSizeBound, const std::string& nameForLog = {});

// Reads up to `count` bytes at offset `at` of an open descriptor (a read
// cut by a signal is made again): the bytes read, or -1.
int64_t ReadAt(int fd, char* into, std::size_t count, int64_t at);
// The size of the file open on `fd`, or -1.
int64_t OpenFileSize(int fd);

// Reads a file line by line in blocks. Lines end at CR LF, LF or a CR alone
// (kAnyLineEnd), or at LF alone with one CR before it dropped (kLfLineEnd).
class PlainFileLines {
public:
    enum LineEnds { kAnyLineEnd, kLfLineEnd };
    explicit PlainFileLines(LineEnds ends = kAnyLineEnd) : ends_(ends) {}
    ~PlainFileLines();
    PlainFileLines(const PlainFileLines&) = delete;
    PlainFileLines& operator=(const PlainFileLines&) = delete;

    // Opens through OpenPlainFileForRead (native: OpenNativePlainFileForRead),
    // refusing a file above maxSize.
    bool Open(const std::string& path, ReadRefusal* why = nullptr, uint64_t maxSize = kNoSizeBound);
    bool OpenNative(const std::string& native, ReadRefusal* why = nullptr, uint64_t maxSize = kNoSizeBound);
    // The next line without its end; false at the end of the file or on a
    // read error (Failed). A line above kLongestLine is skipped, counted in
    // LongLinesSkipped and in LineNumber.
    bool Next(std::string& line);
    // The number of the line last given (1 for the first), skipped lines
    // counted.
    uint64_t LineNumber() const { return lineNumber_; }
    uint64_t LongLinesSkipped() const { return longLines_; }
    // The first long line skipped (0 when none).
    uint64_t FirstLongLine() const { return firstLongLine_; }
    bool Failed() const { return failed_; }
    void Close();

private:
    bool Fill();

    LineEnds ends_;
    int fd_ = -1;
    std::string block_;
    std::size_t at_ = 0;  // the next unread byte of block_
    bool eof_ = false;
    bool failed_ = false;
    bool afterCr_ = false;  // the last line ended at a CR: an LF next belongs to it
    uint64_t lineNumber_ = 0;
    uint64_t longLines_ = 0;
    uint64_t firstLongLine_ = 0;
};

}  // namespace plat
