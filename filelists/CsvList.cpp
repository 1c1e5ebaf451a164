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

// A CRC field: one to eight hexadecimal digits.
bool IsCrcField(const std::string& f)
{
    if (f.empty() || f.size() > 8)
        return false;
    for (char c : f)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

enum class RowResult { Row, Skip, Broken };

// One way to read a row: the size in field k, the CRC-32 in field k + 1.
struct RowReading {
    int k = 0;
    int64_t size = 0;
    std::string name, sub;
    int last = 0;         // last field of the sub-folder
    bool plausible = false;
};

// The fields after the CRC-32: the sub-folder runs up to the first field
// whose trimmed text ends with "\" (a folder may hold commas), the comment
// follows it. With no such field every remaining field is the sub-folder.
void ReadFolder(const CQStringParser& p, int n, RowReading& r)
{
    r.last = n;
    for (int j = r.k + 2; j <= n; ++j) {
        std::string f = p.GetField(j, true);
        if (!r.sub.empty())
            r.sub += ",";
        r.sub += f;
        std::string t = Trim(f);
        if (!t.empty() && t.back() == '\\') {
            r.last = j;
            break;
        }
    }
    if (!r.sub.empty() && r.sub.back() == ',')
        r.sub.pop_back();
}

// A row is name (may hold commas), size (digits), CRC-32 (1-8 hex digits),
// sub-folder, comment. Every split of the fields whose size and CRC-32 fit
// is a reading; when there are several, only the plausible ones count (a
// sub-folder that is empty, holds no "\" or begins with one, and a name
// without "\", which no file name holds). A row that still reads more than
// one way, or none, is broken.
RowResult ParseRow(const std::string& line, bool keepComment, std::unique_ptr<CFileInfo>& out)
{
    CQStringParser p(line, ',', '"');
    int n = p.GetCount();
    if (n <= 3)
        return RowResult::Broken;
    std::vector<RowReading> readings;
    std::string name = p.GetField(1, true);
    for (int k = 2; k + 1 <= n; ++k) {
        RowReading r;
        r.k = k;
        if (ReadSizeField(p.GetField(k), r.size) && IsCrcField(p.GetField(k + 1))) {
            r.name = name;
            ReadFolder(p, n, r);
            std::string folder = Trim(r.sub);
            bool folderFits = folder.empty() || folder.front() == '\\' || folder.find('\\') == std::string::npos;
            r.plausible = folderFits && name.find('\\') == std::string::npos;
            readings.push_back(std::move(r));
        }
        name += "," + p.GetField(k);
    }
    const RowReading* chosen = nullptr;
    if (readings.size() == 1) {
        chosen = &readings.front();
    } else {
        for (const RowReading& r : readings) {
            if (!r.plausible)
                continue;
            if (chosen)
                return RowResult::Broken;  // two readings
            chosen = &r;
        }
    }
    if (!chosen)
        return RowResult::Broken;
    if (chosen->size == 0)
        return RowResult::Skip;  // a 0-byte file is never loaded
    uint32_t crc = ParseHexCRC(p.GetField(chosen->k + 1));
    std::string sub = chosen->sub;
    if (sub.empty() || sub.find('\\') == std::string::npos)
        sub = "\\";

    std::string comment;
    if (keepComment) {
        for (int j = chosen->last + 1; j <= n; ++j) {
            std::string f = p.GetField(j, true);
            if (Trim(f).empty())
                continue;
            if (!comment.empty())
                comment += ",";
            comment += f;
        }
    }
    out = CFileInfo::CsvRow(chosen->name, sub, static_cast<uint64_t>(chosen->size), crc, comment);
    return RowResult::Row;
}

// The lines of a list: CR LF, LF and CR all end a line; a leading UTF-8
// byte-order mark is not part of the first one.
template <typename F>
void ForEachLine(const std::string& text, F&& onLine)
{
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        onLine(text.substr(pos, end - pos));
        pos = end;
        if (pos < text.size() && text[pos] == '\r')
            ++pos;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
    }
}

bool ReadCsv(CFileList& list, const std::string& path, bool keepComment, double* elapsed, CsvLoadReport* report)
{
    auto start = std::chrono::steady_clock::now();
    CsvLoadReport local;
    CsvLoadReport& rep = report ? *report : local;
    rep = CsvLoadReport{};
    std::ifstream in(ListsNativePath(path), std::ios::binary);
    if (!in) {
        rep.error = "cannot open the file";
        return false;
    }
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        rep.error = "read error";
        return false;  // nothing appended
    }
    std::vector<std::unique_ptr<CFileInfo>> rows;
    int lineNo = 0;
    ForEachLine(text, [&](const std::string& line) {
        ++lineNo;
        if (!line.empty())
            ++rep.lines;
        if (Trim(line).empty())
            return;
        std::unique_ptr<CFileInfo> e;
        switch (ParseRow(line, keepComment, e)) {
        case RowResult::Row:
            rows.push_back(std::move(e));
            break;
        case RowResult::Broken:
            if (rep.brokenRows++ == 0)
                rep.firstBrokenLine = lineNo;
            break;
        case RowResult::Skip:
            break;
        }
    });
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
                uint32_t ca = GetAt(a)->GetCRC(), cb = GetAt(b)->GetCRC();
                if (ca != 0 && ca == cb) {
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
    if (!IsListsProcessing())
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
        if (!IsListsProcessing())
            break;
        uint32_t crc = e->m_nSize == 0 ? 0 : e->GetCRC();
        if (crc == 0 && e->m_nSize != 0) {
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
    if (!unread.empty() || !ok || !IsListsProcessing()) {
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
    if (!EqualNoCase(newPath, p))
        fs::remove(ListsNativePath(p), ec);
    return newPath;
}
