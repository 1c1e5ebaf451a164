// CSV and ECSV file lists: the row format the script publishes and reads
// (name,size,CRC-32,sub-folder,comment; nothing quoted or escaped), read
// through the one row reader (rows/CsvRows.h), and the writer of a
// collection's list.
#include "filelists/CsvList.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "filelists/FileList.h"
#include "filelists/ListMessages.h"
#include "filelists/ListPaths.h"
#include "filelists/StreamedFile.h"
#include "filelists/Throughput.h"
#include "filelists/rows/CsvRows.h"
#include "foundation/Log.h"
#include "foundation/Parsers.h"
#include "foundation/TextHelpers.h"
#include "foundation/ViewSink.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/PlainFile.h"

namespace fs = std::filesystem;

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

// The one walk of a list's lines: fills the report's counts and hands each
// row that lists a file of some size to `take` (a 0-byte file is never
// loaded). False, with the report holding only why, when the file cannot be
// read or the read was stopped.
template <class Take>
bool WalkCsv(const std::string& path, bool keepComment, CsvLoadReport& rep, const std::atomic<bool>* stop,
             const std::function<void(int line)>& afterLine, Take&& take)
{
    rep = CsvLoadReport{};
    CsvRowReader in;
    if (!in.Open(path, &rep.error))
        return false;
    std::string line;
    CsvLineKind kind;
    CsvRowFields f;
    while (in.Next(line, kind, f, keepComment)) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            rep = CsvLoadReport{};
            rep.error = "the read was stopped";
            return false;
        }
        const int lineNo = in.LineNumber();
        // Every line taken for a file row lists a file, read or not.
        if (kind != CsvLineKind::NoRow)
            ++rep.lines;
        switch (kind) {
        case CsvLineKind::Row:
            if (f.size != 0) {
                take(f);
                ++rep.rows;
            }
            break;
        case CsvLineKind::Broken:
            if (rep.brokenRows++ == 0)
                rep.firstBrokenLine = lineNo;
            break;
        case CsvLineKind::NoRow:
            if (rep.skippedLines++ == 0)
                rep.firstSkippedLine = lineNo;
            break;
        }
        if (afterLine)
            afterLine(lineNo);
    }
    if (in.Failed()) {
        rep = CsvLoadReport{};
        rep.error = "read error";
        return false;
    }
    return true;
}

bool ReadCsv(CFileList& list, const std::string& path, bool keepComment, double* elapsed, CsvLoadReport* report,
             const std::atomic<bool>* stop = nullptr)
{
    auto start = std::chrono::steady_clock::now();
    CsvLoadReport local;
    CsvLoadReport& rep = report ? *report : local;
    std::vector<std::unique_ptr<CFileInfo>> rows;
    EntryText folder;  // the rows of one folder, which mostly follow each other, share its text
    const bool read = WalkCsv(path, keepComment, rep, stop, {}, [&](CsvRowFields& f) {
        if (folder != f.folder)
            folder = std::move(f.folder);
        rows.push_back(CFileInfo::CsvRow(std::move(f.name), folder, uint64_t(f.size), f.crc, std::move(f.comment)));
    });
    if (!read)
        return false;  // nothing appended
    list.Append(std::move(rows));
    if (elapsed)
        *elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

// The distinct folders of a list's rows (folded as CalcTotals folds them),
// counted in one read: each distinct folder is kept as a 128-bit
// fingerprint of its folded text (16 bytes, whatever the text's length) in
// an open-addressed table, so the memory follows the number of folders and
// not the text of the list.
class FolderTally {
public:
    void Add(const std::string& folder)
    {
        if (havePrevious_ && folder == previous_)
            return;  // rows of one folder mostly follow each other
        previous_ = folder;
        havePrevious_ = true;
        Insert(Fingerprint(folder));
    }
    uint64_t Count() const { return count_; }

private:
    struct Print {
        uint64_t a = 0, b = 0;
        bool Empty() const { return a == 0 && b == 0; }
        bool operator==(const Print&) const = default;
    };

    static uint64_t Mix(uint64_t x)
    {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    }
    // Two independent 64-bit hashes of the folded text.
    static Print Fingerprint(const std::string& folder)
    {
        uint64_t a = 0x9e3779b97f4a7c15ULL ^ folder.size(), b = 0x6a09e667f3bcc909ULL + folder.size();
        std::size_t i = 0;
        for (; i + 8 <= folder.size(); i += 8) {
            uint64_t w = 0;
            for (std::size_t k = 0; k < 8; ++k)
                w |= uint64_t(static_cast<unsigned char>(plat::LowerCp1252(folder[i + k]))) << (8 * k);
            a = Mix(a ^ w) * 0x100000001b3ULL;
            b = Mix(b + w + 0x632be59bd9b4e019ULL) ^ (b >> 29);
        }
        uint64_t w = 0;
        for (std::size_t k = 0; i + k < folder.size(); ++k)
            w |= uint64_t(static_cast<unsigned char>(plat::LowerCp1252(folder[i + k]))) << (8 * k);
        Print p{Mix(a ^ w ^ 0x8cb92ba72f3d8dd7ULL), Mix(b + w) ^ Mix(a + 0x94d049bb133111ebULL)};
        if (p.Empty())
            p.b = 1;  // the empty slot's mark
        return p;
    }
    void Insert(const Print& p)
    {
        if ((count_ + 1) * 4 > slots_.size() * 3)
            Grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = p.a & mask;; at = (at + 1) & mask) {
            if (slots_[at].Empty()) {
                slots_[at] = p;
                ++count_;
                return;
            }
            if (slots_[at] == p)
                return;
        }
    }
    void Grow()
    {
        std::vector<Print> old(slots_.empty() ? 1024 : slots_.size() * 2);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Print& p : old)
            if (!p.Empty()) {
                std::size_t at = p.a & mask;
                while (!slots_[at].Empty())
                    at = (at + 1) & mask;
                slots_[at] = p;
            }
    }

    std::vector<Print> slots_;
    uint64_t count_ = 0;
    std::string previous_;
    bool havePrevious_ = false;
};

// One try of CountCSV: one read of the list.
bool CountOnce(const std::string& path, int attempt, CsvListCount& out, CsvLoadReport& rep,
               const CsvCountOptions& o)
{
    out = CsvListCount{};
    FolderTally folders;
    std::function<void(int)> afterLine;
    if (o.afterLine)
        afterLine = [&](int line) { o.afterLine(attempt, line); };
    const bool ok = WalkCsv(path, false, rep, o.stop, afterLine, [&](CsvRowFields& f) {
        out.bytes += uint64_t(f.size);
        out.discBytes += DiscBytesOfFile(uint64_t(f.size));
        folders.Add(f.folder);
    });
    if (!ok)
        return false;
    out.folders = folders.Count();
    out.lines = rep.lines;
    out.rows = rep.rows;
    out.discBytes += DiscBytesOfFolders(out.folders);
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

bool CFileList::LoadCSV(const std::string& path, double* elapsed, CsvLoadReport* report,
                        const std::atomic<bool>* stop)
{
    return ReadCsv(*this, path, false, elapsed, report, stop);
}

bool CFileList::CountCSV(const std::string& path, CsvListCount& out, CsvLoadReport* report,
                         const CsvCountOptions& options)
{
    CsvLoadReport local;
    CsvLoadReport& rep = report ? *report : local;
    out = CsvListCount{};
    // The figures hold only when the file at `path` is the same file, with
    // the same content, after the read as before it.
    for (int attempt = 0; attempt < std::max(options.tries, 1); ++attempt) {
        plat::FileStamp before, after;
        const bool stamped = plat::GetFileStamp(path, before);
        if (!CountOnce(path, attempt, out, rep, options)) {
            out = CsvListCount{};
            return false;
        }
        if (stamped && plat::GetFileStamp(path, after) && after == before)
            return true;
        out = CsvListCount{};
    }
    rep = CsvLoadReport{};
    rep.error = "the list kept changing while it was read";
    return false;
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
    const std::string name = p.substr(folder.size());
    size_t dot = name.rfind('.');
    std::string title = dot == std::string::npos ? name : name.substr(0, dot);

    Sort(CompareByFolderThenName);
    FindDuplicates(alert);
    CheckZeroSize(alert);
    CheckDoubleSpaces(alert);
    CheckOddCharacters(alert);

    // Written whole beside its place, flushed and named (its name known
    // once the rows are counted), then looked at: only a list on the disk
    // whole under its name is handed back for a record to name.
    StreamedFile file(p);
    std::string why;
    if (!file.Open(&why))
        return fail(why);
    std::ostream& out = file.Out();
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
    if (progress)
        SendProgress(PROG_CLEAR, nullptr, o.collection);
    if (!unread.empty())
        return fail("Could not read " + unread + " - CSV not written");
    if (!m_work.Processing())
        return fail("stopped");
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%d.csv", written);
    std::string newPath = folder + StripBurnSuffix(title) + o.stateTag + suffix;
    // An older file of that name is replaced.
    if (!file.Commit(&why, newPath))
        return fail(why);
    if (!EqualsNoCase(newPath, p))
        plat::DeleteFile(p);
    return newPath;
}

std::string ListEmptyOrCut(const std::string& csvPath)
{
    const int fd = plat::OpenPlainFileForRead(csvPath, nullptr, plat::kLargestList);
    if (fd < 0)
        return {};
    const int64_t size = plat::OpenFileSize(fd);
    char last = 1;
    const bool read = size > 0 && plat::ReadAt(fd, &last, 1, size - 1) == 1;
    close(fd);
    if (size == 0)
        return "it holds no bytes";
    if (read && last == '\0')
        return "it ends in NUL bytes where its rows were (a write cut off by a crash or power cut)";
    return {};
}

std::string FormatFileSizeText(const std::string& csvPath)
{
    CsvListCount count;
    if (!CFileList::CountCSV(csvPath, count))
        return FormatByteCount(-1);
    return FormatByteCount(static_cast<int64_t>(count.bytes));
}
