// CSV and ECSV file lists: the row format the script publishes and reads
// (name,size,CRC-32,sub-folder,comment; nothing quoted or escaped), its
// reader with the rules for names and folders that hold commas (ParseRow),
// and the writer of a collection's list.
#include "filelists/CsvList.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "filelists/FileList.h"
#include "filelists/ListMessages.h"
#include "filelists/ListPaths.h"
#include "filelists/Throughput.h"
#include "foundation/Log.h"
#include "foundation/Parsers.h"
#include "foundation/TextHelpers.h"
#include "foundation/ViewSink.h"
#include "platform/PlainFile.h"

namespace fs = std::filesystem;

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

std::string FormatCsvCrc(uint32_t crc)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", crc);
    return buf;
}

std::string CsvLoadReport::Describe(const std::string& path) const
{
    if (!error.empty())
        return "Could not read CSV " + path + ": " + error;
    if (brokenRows == 0)
        return {};
    return "CSV " + path + " has " + std::to_string(brokenRows) + " broken row(s), first in line " +
           std::to_string(firstBrokenLine);
}

std::string CsvLoadReport::DescribeSkipped(const std::string& path) const
{
    if (skippedLines == 0)
        return {};
    return "CSV " + path + ": skipped " + std::to_string(skippedLines) +
           " line(s) that are no file row, first in line " + std::to_string(firstSkippedLine);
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

// Row: a file row. Skip: a line to leave out (a file of 0 bytes, or a line
// that is no file row). Broken: a line that may be a file row but cannot be
// read as one for sure.
enum class RowResult { Row, Skip, NoRow, Broken };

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
RowResult ParseRow(const std::string& line, bool keepComment, std::unique_ptr<CFileInfo>& out)
{
    RowFields f(line);
    const int n = f.Count();
    if (n <= 3)
        return RowResult::NoRow;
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
                return RowResult::Broken;  // two readings
            plausibleK = k;
        }
        if (tooMany)
            return RowResult::Broken;
    }
    const int k = readings == 1 ? firstK : plausible == 1 ? plausibleK : 0;
    if (k == 0) {
        if (readings > 0)
            return RowResult::Broken;
        for (int i = 2; i <= n; ++i)
            if (HoldsSizeNumber(f.Raw(i)))
                return RowResult::Broken;
        return RowResult::NoRow;
    }
    int64_t size = 0;
    ReadSizeField(f.Raw(k), size);
    if (size == 0)
        return RowResult::Skip;  // a 0-byte file is never loaded
    uint32_t crc = ParseHexCRC(CrcText(f.Raw(k + 1)));
    std::string sub = f.Folder(k);
    if (sub.empty() || sub.find('\\') == std::string::npos)
        sub = "\\";

    std::string comment;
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
    out = CFileInfo::CsvRow(f.Name(k), sub, static_cast<uint64_t>(size), crc, comment);
    return RowResult::Row;
}

bool ReadCsv(CFileList& list, const std::string& path, bool keepComment, double* elapsed, CsvLoadReport* report)
{
    auto start = std::chrono::steady_clock::now();
    CsvLoadReport local;
    CsvLoadReport& rep = report ? *report : local;
    rep = CsvLoadReport{};
    // CR LF, LF and CR all end a line; a line too long to be a row is junk,
    // skipped to its end.
    plat::PlainFileLines in(plat::PlainFileLines::kAnyLineEnd);
    plat::ReadRefusal refusal;
    if (!in.Open(path, &refusal)) {
        rep.error = refusal == plat::ReadRefusal::NotPlainFile ? "it is not a plain file" : "cannot open the file";
        return false;
    }
    std::vector<std::unique_ptr<CFileInfo>> rows;
    auto skipped = [&](int lineNo) {
        if (rep.skippedLines++ == 0)
            rep.firstSkippedLine = lineNo;
    };
    uint64_t longLines = 0;
    std::string line;
    while (in.Next(line)) {
        const int lineNo = int(in.LineNumber());
        // A leading UTF-8 byte-order mark is not part of the first line.
        if (lineNo == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        // A line too long to be a row is junk: no listed file.
        for (; longLines < in.LongLinesSkipped(); ++longLines)
            skipped(int(in.FirstLongLine()));
        if (Trim(line).empty())
            continue;
        std::unique_ptr<CFileInfo> e;
        const RowResult result = ParseRow(line, keepComment, e);
        // Every line taken for a file row lists a file, read or not.
        if (result != RowResult::NoRow)
            ++rep.lines;
        switch (result) {
        case RowResult::Row:
            rows.push_back(std::move(e));
            break;
        case RowResult::Broken:
            if (rep.brokenRows++ == 0)
                rep.firstBrokenLine = lineNo;
            break;
        case RowResult::NoRow:
            skipped(lineNo);
            break;
        case RowResult::Skip:
            break;
        }
    }
    if (in.Failed()) {
        rep = CsvLoadReport{};
        rep.error = "read error";
        return false;  // nothing appended
    }
    for (; longLines < in.LongLinesSkipped(); ++longLines)
        skipped(int(in.FirstLongLine()));
    for (auto& e : rows)
        list.Add(std::move(e));
    rep.rows = static_cast<int>(rows.size());
    if (elapsed)
        *elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

void SendProgress(unsigned code, CProgressInfo* info, const std::string& collection)
{
    ListsSendProgress(code, reinterpret_cast<intptr_t>(info), collection);
}

void AppendPathLines(std::string& alert, const char* header, const std::vector<std::string>& paths)
{
    if (paths.empty())
        return;
    alert += header;
    for (const auto& p : paths)
        alert += "\t" + p + "\n";
}

}  // namespace

bool CFileList::LoadCSV(const std::string& path, double* elapsed, CsvLoadReport* report)
{
    return ReadCsv(*this, path, false, elapsed, report);
}

bool CFileList::LoadCSVWithComments(const std::string& path, double* elapsed, CsvLoadReport* report)
{
    return ReadCsv(*this, path, true, elapsed, report);
}

bool CFileList::FindDuplicates(std::string& alert)
{
    ClearMatches();
    Sort(CompareBySize);
    // Link every pair of equal size and CRC-32 (CRCs computed only within
    // runs of equal size).
    for (size_t i = 0; i < GetCount();) {
        size_t j = i + 1;
        while (j < GetCount() && GetAt(j)->m_nSize == GetAt(i)->m_nSize)
            ++j;
        for (size_t a = i; a < j; ++a)
            for (size_t b = a + 1; b < j; ++b) {
                uint32_t ca = GetAt(a)->GetCRC(m_work), cb = GetAt(b)->GetCRC(m_work);
                if (GetAt(a)->HasCRC() && GetAt(b)->HasCRC() && ca == cb) {
                    GetAt(a)->AddMatch(GetAt(b));
                    GetAt(b)->AddMatch(GetAt(a));
                }
            }
        i = j;
    }
    bool found = false;
    for (auto& e : *this) {
        if (!e->HasMatches())
            continue;
        found = true;
        alert += "DUPE ALERT\n\t" + e->GetFullPath() + "\n";
        for (CFileInfo* partner : *e->GetMatches()) {
            alert += "\t" + partner->GetFullPath() + "\n";
            partner->ClearMatches();
        }
        e->ClearMatches();
    }
    Sort(CompareByFolderThenName);
    return found;
}

bool CFileList::CheckZeroSize(std::string& alert)
{
    std::vector<std::string> paths;
    for (auto& e : *this)
        if (e->m_nSize == 0)
            paths.push_back(e->GetFullPath());
    AppendPathLines(alert, "Zero size ALERT\n", paths);
    return !paths.empty();
}

bool CFileList::CheckDoubleSpaces(std::string& alert)
{
    std::vector<std::string> paths;
    for (auto& e : *this)
        if (e->GetFullPath().find("  ") != std::string::npos)
            paths.push_back(e->GetFullPath());
    AppendPathLines(alert, "Double space ALERT\n", paths);
    return !paths.empty();
}

bool CFileList::CheckOddCharacters(std::string& alert)
{
    std::vector<std::string> paths;
    for (auto& e : *this) {
        std::string p = e->GetFullPath();
        for (unsigned char c : p)
            if (c < 32 || c >= 128)
                paths.push_back(p);
    }
    AppendPathLines(alert, "Odd Character ALERT\n", paths);
    return !paths.empty();
}

std::string CFileList::MakeCSV(const MakeCsvOptions& o, uint64_t& totalBytes, std::string& alert, std::string* error)
{
    const std::string& p = o.csvPath;
    totalBytes = 0;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return p;
    };
    if (!m_work.Processing())
        return fail("stopped");
    std::string folder = ListsFolderOf(p);
    std::string file = p.substr(folder.size());
    size_t dot = file.rfind('.');
    std::string title = dot == std::string::npos ? file : file.substr(0, dot);
    std::error_code ec;
    fs::create_directories(ListsNativePath(folder), ec);
    std::string tmp = folder + title + ".Tmp";
    std::string nativeTmp = ListsNativePath(tmp);

    Sort(CompareByFolderThenName);
    FindDuplicates(alert);
    CheckZeroSize(alert);
    CheckDoubleSpaces(alert);
    CheckOddCharacters(alert);

    std::ofstream out(nativeTmp, std::ios::binary | std::ios::trunc);
    if (!out)
        return fail("Could not create " + tmp);
    int n = static_cast<int>(GetCount());
    int step = std::max(1, static_cast<int>(n / 100.0));
    CProgressInfo info;
    info.counter = n;
    info.collection = o.collection;
    bool progress = !o.collection.empty();
    if (progress)
        SendProgress(PROG_MAKING_CSV, &info, o.collection);
    int written = 0;
    std::string unread;
    for (auto& e : *this) {
        if (!m_work.Processing())
            break;
        uint32_t crc = e->m_nSize == 0 ? 0 : e->GetCRC(m_work);
        if (e->m_nSize != 0 && !e->HasCRC()) {
            unread = e->GetFullPath();  // no CRC: never written as if real
            break;
        }
        std::string comment = o.comment ? o.comment(*e) : std::string();
        out << e->m_strName << ',' << e->m_nSize << ',' << FormatCsvCrc(crc) << ','
            << e->GetRelativeFolder(m_strBaseFolder) << ',' << comment << "\r\n";
        totalBytes += e->m_nSize;
        if (written % step == 0 && progress) {
            info.counter = written + 1;
            SendProgress(PROG_POS_PTR, &info, o.collection);
        }
        ++written;
    }
    out.flush();
    bool ok = static_cast<bool>(out);
    out.close();
    if (progress)
        SendProgress(PROG_CLEAR, nullptr, o.collection);
    if (!unread.empty() || !ok || !m_work.Processing()) {
        fs::remove(nativeTmp, ec);
        if (!unread.empty())
            return fail("Could not read " + unread + " - CSV not written");
        return fail(ok ? "stopped" : "Could not write " + tmp);
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%d.csv", written);
    std::string newPath = folder + StripBurnSuffix(title) + o.stateTag + suffix;
    fs::rename(nativeTmp, ListsNativePath(newPath), ec);  // replaces an older file of that name
    if (ec) {
        fs::remove(nativeTmp, ec);
        return fail("Could not rename " + tmp + " to " + newPath);
    }
    if (!EqualsNoCase(newPath, p))
        fs::remove(ListsNativePath(p), ec);
    return newPath;
}

std::string FormatFileSizeText(const std::string& csvPath)
{
    CFileList list;
    if (!list.LoadCSV(csvPath))
        return FormatByteCount(-1);
    list.CalcTotals();
    return FormatByteCount(static_cast<int64_t>(list.m_nTotalBytes));
}
