#pragma once
// The one reader of the rows of a file list (CSV or ECSV): what each line
// of the file is, and the fields of a file row. The collections' check, the
// counts and Lumeread all read lists through it, so they count a list alike.
//
// A row is name (may hold commas), size (digits), CRC-32 (hex digits),
// sub-folder, comment; nothing is quoted or escaped but for double quotes
// that are dropped. A line that cannot be a file row (a header, a total,
// words) is left out; a line that may be one but cannot be read for sure is
// broken (it lists a file all the same); a line longer than the line bound
// is broken too (its row, if it is one, is not read).
#include <cstdint>
#include <string>

#include "platform/PlainFile.h"

// Hexadecimal CRC text as the readers take it: every hex digit shifts in;
// any other character repeats the previous digit (0 before the first).
uint32_t ParseHexCRC(const std::string& text);

enum class CsvLineKind {
    Row,     // a file row (its fields read)
    NoRow,   // no file row: left out
    Broken,  // may be a file row, not read for sure
};

struct CsvRowFields {
    std::string name;
    std::string folder;   // "\" for the top folder
    int64_t size = 0;     // 0: a 0-byte file
    std::string crcText;  // the CRC-32 field without the blanks around it
    uint32_t crc = 0;
    std::string comment;  // only when asked for
    size_t folderAt = std::string::npos;  // where the sub-folder field begins in the line
};

// What one line (without its line end) is; the fields of a row.
CsvLineKind ReadCsvRow(const std::string& line, bool keepComment, CsvRowFields& out);

// The lines of one list file, in order, each with what it is.
class CsvRowReader {
public:
    // Opens a Windows-form path (OpenNative: a native one) without waiting,
    // plain files of at most kLargestList bytes only (a refusal is logged by
    // the opener). False with why in `error`.
    bool Open(const std::string& path, std::string* error = nullptr);
    bool OpenNative(const std::string& native, std::string* error = nullptr);

    // The next line that is not blank: false at the end or on a read error
    // (Failed). `line` holds its text (empty for a line above the bound).
    bool Next(std::string& line, CsvLineKind& kind, CsvRowFields& fields, bool keepComment = false);
    // The number of the line last given (1 for the first).
    int LineNumber() const { return number_; }
    bool Failed() const { return in_.Failed(); }

private:
    bool Opened(bool ok, plat::ReadRefusal why, std::string* error);

    plat::PlainFileLines in_{plat::PlainFileLines::kAnyLineEnd};
    std::string pending_;  // the line after the long lines still to give
    bool havePending_ = false, atEnd_ = false;
    uint64_t nextLong_ = 1, lastLong_ = 0;  // the long lines still to give
    int number_ = 0;
};
