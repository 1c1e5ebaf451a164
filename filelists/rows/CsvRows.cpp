#include "filelists/rows/CsvRows.h"

#include <cctype>
#include <vector>

#include "foundation/Parsers.h"

uint32_t ParseHexCRC(const std::string& text)
{
    uint32_t value = 0, d = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        value = value * 16 + d;
    }
    return value;
}

namespace {

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// A size field: decimal digits only, within 64 bits (signed).
bool ReadSizeField(const std::string& f, int64_t& size)
{
    if (f.empty())
        return false;
    uint64_t v = 0;
    for (char c : f) {
        if (c < '0' || c > '9')
            return false;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (uint64_t(INT64_MAX) - d) / 10)
            return false;  // more than 64 bits: no size, never a wrapped one
        v = v * 10 + d;
    }
    size = static_cast<int64_t>(v);
    return true;
}

// A CRC field without the blanks around it.
std::string CrcText(const std::string& f)
{
    const size_t a = f.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    return f.substr(a, f.find_last_not_of(" \t") - a + 1);
}

// A CRC field: hexadecimal digits, at least one, blanks around them allowed
// (of more than eight digits the last eight count, as ParseHexCRC reads them).
bool IsCrcField(const std::string& f)
{
    const size_t a = f.find_first_not_of(" \t");
    if (a == std::string::npos)
        return false;
    const size_t b = f.find_last_not_of(" \t");
    for (size_t i = a; i <= b; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(f[i])))
            return false;
    return true;
}

// Whether a field begins (after blanks and a sign) with a number that is
// not 0: what a size looks like to anyone reading the line.
bool HoldsSizeNumber(const std::string& f)
{
    size_t i = f.find_first_not_of(" \t");
    if (i == std::string::npos)
        return false;
    if (f[i] == '+' || f[i] == '-')
        ++i;
    bool nonZero = false;
    for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i)
        nonZero = nonZero || f[i] != '0';
    return nonZero;
}

std::string WithoutQuotes(std::string s)
{
    std::erase(s, '"');
    return s;
}

// The fields of one row, split at commas with the double quote as quote
// character (a quoted field may hold commas), and what the readings of the
// row ask of them, worked out once so that a long row costs linear time.
class RowFields {
public:
    explicit RowFields(const std::string& line) : parser(line, ',', '"'), n(parser.GetCount())
    {
        raw.resize(n + 2);
        endsFolder.assign(n + 2, false);
        holdsBackslash.assign(n + 2, 0);
        for (int i = 1; i <= n; ++i) {
            raw[i] = parser.GetField(i);
            std::string t = Trim(WithoutQuotes(raw[i]));
            endsFolder[i] = !t.empty() && t.back() == '\\';
            holdsBackslash[i] = holdsBackslash[i - 1] + (raw[i].find('\\') != std::string::npos ? 1 : 0);
        }
        folderEnd.assign(n + 2, n);
        for (int i = n; i >= 1; --i)
            folderEnd[i] = endsFolder[i] ? i : (i < n ? folderEnd[i + 1] : n);
    }
    int Count() const { return n; }
    const std::string& Raw(int i) const { return raw[i]; }
    // Fields first..last hold a backslash.
    bool Backslash(int first, int last) const
    {
        return first <= last && holdsBackslash[last] - holdsBackslash[first - 1] > 0;
    }
    // The sub-folder after a CRC-32 in field k: up to the first field whose
    // trimmed text ends with "\" (a folder may hold commas), every remaining
    // field when none does; the comment follows it.
    int FolderLast(int k) const { return k + 2 <= n ? folderEnd[k + 2] : n; }
    std::string Folder(int k) const
    {
        std::string sub;
        for (int j = k + 2; j <= FolderLast(k); ++j) {
            if (!sub.empty())
                sub += ",";
            sub += WithoutQuotes(raw[j]);
        }
        if (!sub.empty() && sub.back() == ',')
            sub.pop_back();
        return sub;
    }
    std::string Name(int k) const
    {
        std::string name = WithoutQuotes(raw[1]);
        for (int i = 2; i < k; ++i)
            name += "," + raw[i];
        return name;
    }

private:
    CQStringParser parser;
    int n;
    std::vector<std::string> raw;      // [1..n], quotes kept
    std::vector<bool> endsFolder;
    std::vector<int> holdsBackslash;   // fields 1..i holding "\"
    std::vector<int> folderEnd;        // first field >= i ending a folder, else n
};

// A row is name (may hold commas), size (digits), CRC-32 (hex digits),
// sub-folder, comment. Every split of the fields whose size and CRC-32 fit
// is a reading; when there are several, only the plausible ones count: a
// name without "\" (no file name holds one) and a sub-folder that is empty,
// holds no "\" or begins with one. A row that still reads more than one
// way is broken. A line of three fields or fewer, or without any field
// after the first that begins with a number other than 0, is no file row (a
// header line, say); one that has such a number but no reading is broken.
}  // namespace

CsvLineKind ReadCsvRow(const std::string& line, bool keepComment, CsvRowFields& out)
{
    RowFields f(line);
    const int n = f.Count();
    if (n <= 3)
        return CsvLineKind::NoRow;
    // Folders that must be put together to be judged: a handful in any real
    // row; a row that needs more is no list row.
    int assembled = 0;
    constexpr int kMaxAssembled = 16;
    bool tooMany = false;
    auto folderFits = [&](int k) {
        const int first = k + 2, last = f.FolderLast(k);
        if (!f.Backslash(first, last))
            return true;  // empty or without "\": the top folder
        std::string t = Trim(WithoutQuotes(f.Raw(first)));
        if (!t.empty())
            return t.front() == '\\';
        if (++assembled > kMaxAssembled) {
            tooMany = true;
            return false;
        }
        t = Trim(f.Folder(k));
        return t.empty() || t.front() == '\\';
    };
    int readings = 0, firstK = 0, plausibleK = 0, plausible = 0;
    for (int k = 2; k + 1 <= n; ++k) {
        int64_t size;
        if (!ReadSizeField(f.Raw(k), size) || !IsCrcField(f.Raw(k + 1)))
            continue;
        if (++readings == 1)
            firstK = k;
        if (!f.Backslash(1, k - 1) && folderFits(k)) {
            if (++plausible > 1)
                return CsvLineKind::Broken;  // two readings
            plausibleK = k;
        }
        if (tooMany)
            return CsvLineKind::Broken;
    }
    const int k = readings == 1 ? firstK : plausible == 1 ? plausibleK : 0;
    if (k == 0) {
        if (readings > 0)
            return CsvLineKind::Broken;
        for (int i = 2; i <= n; ++i)
            if (HoldsSizeNumber(f.Raw(i)))
                return CsvLineKind::Broken;
        return CsvLineKind::NoRow;
    }
    out = CsvRowFields{};
    ReadSizeField(f.Raw(k), out.size);
    out.crcText = CrcText(f.Raw(k + 1));
    out.crc = ParseHexCRC(out.crcText);
    out.folder = f.Folder(k);
    if (out.folder.empty() || out.folder.find('\\') == std::string::npos)
        out.folder = "\\";
    out.name = f.Name(k);
    // The fields with their quotes and the commas between them are the line.
    size_t at = 0;
    for (int i = 1; i <= k + 1; ++i)
        at += f.Raw(i).size() + 1;
    out.folderAt = at;

    std::string& comment = out.comment;
    if (keepComment) {
        for (int j = f.FolderLast(k) + 1; j <= n; ++j) {
            std::string c = WithoutQuotes(f.Raw(j));
            if (Trim(c).empty())
                continue;
            if (!comment.empty())
                comment += ",";
            comment += c;
        }
    }
    return CsvLineKind::Row;
}


// ---- the lines of a file ----------------------------------------------------------

bool CsvRowReader::Opened(bool ok, plat::ReadRefusal why, std::string* error)
{
    pending_.clear();
    havePending_ = atEnd_ = false;
    nextLong_ = 1;
    lastLong_ = 0;
    number_ = 0;
    if (!ok && error) {
        switch (why) {
        case plat::ReadRefusal::NotPlainFile:
            *error = "it is not a plain file";
            break;
        case plat::ReadRefusal::TooLarge:
            *error = "it holds more than " + std::to_string(plat::kLargestList >> 20) +
                     " MiB, far more than any file list";
            break;
        default:
            *error = "cannot open the file";
        }
    }
    return ok;
}

bool CsvRowReader::Open(const std::string& path, std::string* error)
{
    plat::ReadRefusal why = plat::ReadRefusal::None;
    const bool ok = in_.Open(path, &why, plat::kLargestList);
    return Opened(ok, why, error);
}

bool CsvRowReader::OpenNative(const std::string& native, std::string* error)
{
    plat::ReadRefusal why = plat::ReadRefusal::None;
    const bool ok = in_.OpenNative(native, &why, plat::kLargestList);
    return Opened(ok, why, error);
}

bool CsvRowReader::Next(std::string& line, CsvLineKind& kind, CsvRowFields& fields, bool keepComment)
{
    for (;;) {
        // A line above the bound is skipped by the line reader: it comes
        // here as a broken row of its own, in its place among the lines.
        if (nextLong_ <= lastLong_) {
            line.clear();
            kind = CsvLineKind::Broken;
            number_ = int(nextLong_++);
            return true;
        }
        if (!havePending_) {
            if (atEnd_)
                return false;
            const uint64_t before = in_.LongLinesSkipped();
            havePending_ = in_.Next(pending_);
            atEnd_ = !havePending_;
            if (in_.Failed())
                return false;
            const uint64_t skipped = in_.LongLinesSkipped() - before;
            // The lines skipped in one call come just before the line it gives.
            lastLong_ = in_.LineNumber() - (havePending_ ? 1 : 0);
            nextLong_ = lastLong_ + 1 - skipped;
            continue;
        }
        havePending_ = false;
        line.swap(pending_);
        number_ = int(in_.LineNumber());
        // A leading UTF-8 byte-order mark is not part of the first line.
        if (number_ == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        if (Trim(line).empty())
            continue;
        kind = ReadCsvRow(line, keepComment, fields);
        return true;
    }
}
