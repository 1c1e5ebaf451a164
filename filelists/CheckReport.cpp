/*
 * Writes the text results of comparing a CSV list with the files on disk: a full check report, a
 * report that takes all rows as present, a plain listing and a CSV of missing rows. The reports
 * first sort the list into the order chosen for the missing rows, then sort it again by folder,
 * because the folder section counts runs of neighbouring rows. Totals are calculated just before
 * the results block that prints them. The reports and the CSV go through a StreamedFile and count
 * as written only once Commit succeeds. Sorting reorders the caller's list for good.
 */
#include "filelists/CheckReport.h"

#include <cstdio>
#include <ctime>
#include <random>
#include <cerrno>
#include <ostream>
#include <streambuf>
#include <vector>

#include <unistd.h>

#include "filelists/CsvList.h"
#include "filelists/FileCrc.h"
#include "filelists/ListPaths.h"
#include "filelists/StreamedFile.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

const char* const kEol = "\r\n";
const char* const kRule = "------------------------------------";

std::string PadRight(const std::string& s, size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string PadLeft(const std::string& s, size_t width)
{
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

template <class T>
std::string Num(T v)
{
    return std::to_string(v);
}

// Sorts for the report order; true when it is a descending one.
bool SortForReport(CFileList& rows, int order)
{
    switch (order) {
    // Descending orders are sorted ascending as well; the caller gets true and walks the rows from
    // the end.
    case SORT_FOLDER_NAME_DESC: rows.Sort(CompareByFolderThenName); return true;
    case SORT_NAME: rows.Sort(CompareByName); return false;
    case SORT_NAME_DESC: rows.Sort(CompareByName); return true;
    case SORT_SIZE: rows.Sort(CompareBySize); return false;
    case SORT_SIZE_DESC: rows.Sort(CompareBySize); return true;
    case SORT_FOLDER_SIZE: rows.Sort(CompareByFolderThenSize); return false;
    case SORT_FOLDER_SIZE_DESC: rows.Sort(CompareByFolderThenSize); return true;
    case SORT_RANDOM: {
        std::minstd_rand rng(static_cast<unsigned>(std::time(nullptr)));
        // The remainder is 0 to 32767, which is just what the 16-bit key can hold.
        for (auto& e : rows)
            e->m_nReportKey = static_cast<int16_t>(rng() % 32768);
        rows.Sort(CompareByRandomKey);
        return false;
    }
    // Takes SORT_FOLDER_NAME and also an order number outside the enum.
    default: rows.Sort(CompareByFolderThenName); return false;
    }
}

void WriteHeader(std::ostream& out, const std::string& trigger, const ReportCollection& c)
{
    uint32_t csvCrc = CalcFileCRC32(c.csvPath);
    out << GetAppNameWithVersion() << kEol;
    out << "Trigger:" << trigger << kEol;
    out << "Listing for Collection: " << c.name << "  (" << c.displayName << ")" << kEol;
    out << "in Directory: " << c.path << kEol;
    out << "List Source: (" << FormatCsvCrc(csvCrc) << ") " << c.csvPath << kEol;
    out << "Date checked: " << FormatLocalTime(std::time(nullptr), GetTimeDateFormat()) << kEol;
    out << "Loading CSV took:   " << FormatSeconds(c.csvLoadTime) << kEol;
    out << "Loading files took: " << FormatSeconds(c.filesLoadTime) << kEol;
    out << "Checking took:      " << FormatSeconds(c.analyzeTime) << kEol;
    out << "Total:              " << FormatSeconds(c.checkTime) << kEol;
    out << kEol << kEol;
}

bool SameFolder(const std::string& a, const std::string& b) { return IsSameTextNoCase(a, b); }

// The ECSV section and the results; allFound: the collection is taken as
// verified without a check.
void WriteFolders(std::ostream& out, CFileList& rows, bool allFound)
{
    // Expects rows sorted by folder; a folder whose rows lie apart would be printed and counted
    // once per run. With allFound set, the match state of the rows is ignored.
    out << kEol << kEol << "ECSV-Pathnames:" << kEol << "---------------" << kEol
        << "Index   #Files   Complete   Pathname" << kEol << kRule << kEol << kEol;
    int runs = 0, complete = 0;
    for (size_t i = 0; i < rows.GetCount();) {
        size_t j = i;
        int found = 0, missing = 0, unreadable = 0;
        // The first row joins its own run without a comparison, so j moves at least one step and
        // the outer loop must end.
        while (j < rows.GetCount() && (j == i || SameFolder(rows.GetAt(j)->m_strFolder, rows.GetAt(i)->m_strFolder))) {
            if (allFound || rows.GetAt(j)->HasMatches())
                ++found;
            else if (rows.GetAt(j)->m_bPlaceUnreadable)
                ++unreadable;  // not missing, not complete either
            else
                ++missing;
            ++j;
        }
        ++runs;
        const bool done = missing == 0 && unreadable == 0;
        if (done)
            ++complete;
        // The third column is Yes or the number of missing rows. A folder with 3 rows, one of them
        // missing, gives 2 and 1. If its only gaps are unreadable rows it shows 0, yet isn't
        // counted as complete.
        out << runs << '\t' << found << '\t' << (done ? std::string("Yes") : Num(missing)) << '\t'
            << rows.GetAt(i)->m_strFolder << kEol;
        i = j;
    }
    out << kRule << kEol << runs << "\t\t" << complete << kEol << kRule << kEol;
    for (int k = 0; k < 5; ++k)
        out << kEol;
}

// unreadable: files of the folder that could not be read (not checked,
// left where they are); their line is written only when there are some.
// Rows whose file is at its place but could not be read (unreadableRows,
// of unreadableBytes) are not missing.
void WriteResults(std::ostream& out, int n, uint64_t total, int found, uint64_t foundBytes,
                  int unreadable = 0, int unreadableRows = 0, uint64_t unreadableBytes = 0)
{
    out << "Results for collection:" << kEol << "-----------------------" << kEol << kEol;
    // The MB figure is cut, not rounded: 3000000 bytes show as 2MB.
    out << "Total Files:   " << PadLeft(Num(n), 6) << "   (in " << PadLeft(Num(total), 12) << " Bytes/"
        << total / 1048576 << "MB)" << kEol;
    out << "Correct Files: " << PadLeft(Num(found), 6) << "   (in " << PadLeft(Num(foundBytes), 12) << " Bytes)"
        << kEol;
    // With n 10, found 7 and one unreadable row, 2 are missing. The byte difference is unsigned,
    // so the cast makes a found sum above the total print as a negative number instead of a huge
    // one.
    out << "Missing:       " << PadLeft(Num(n - found - unreadableRows), 6) << "   (in "
        << PadLeft(Num(static_cast<int64_t>(total - foundBytes - unreadableBytes)), 12) << " Bytes)" << kEol;
    if (unreadable > 0)
        out << "Unreadable:    " << PadLeft(Num(unreadable), 6) << "   (not checked: left where they are)"
            << kEol;
    out << kEol;
}

}  // namespace

bool CFileList::WriteCheckReport(const std::string& path, CFileList& files, const std::string& trigger,
                                 const ReportCollection& c, int* missLeech, std::string* error)
{
    // Stops before the file is opened, so an earlier report at the path stays.
    if (!m_work.Processing())
        return false;
    StreamedFile file(path);
    if (!file.Open(error))
        return false;
    std::ostream& out = file.Out();
    bool descending = SortForReport(*this, c.sortOrder);
    WriteHeader(out, trigger, c);

    int listed = 0;
    bool anyMissing = false;
    // The minimum of 10 plus the 2 added below equals the 12 characters of the heading text, so
    // the columns line up even when the names are short.
    size_t width = 10;
    for (auto& e : *this) {
        anyMissing = anyMissing || (!e->HasMatches() && !e->m_bPlaceUnreadable);
        width = std::max(width, e->m_strName.size());
    }
    if (anyMissing) {
        out << "Status        " << PadRight("File name   ", width + 2) << "Size     CRC 32     SubFolder" << kEol;
        out << "------        " << PadRight("---------   ", width + 2) << "----     ------     ---------" << kEol;
        size_t n = GetCount();
        for (size_t k = 0; k < n; ++k) {
            // For a descending order with 5 rows, k = 0 takes row 4 and k = 4 takes row 0.
            CFileInfo* e = GetAt(descending ? n - 1 - k : k);
            if (e->HasMatches() || e->m_bPlaceUnreadable)
                continue;
            // The filter only thins out this table and the missLeech count; the folder section and
            // the totals still include the row.
            if (c.passesLeechFilter && !c.passesLeechFilter(e->m_strName))
                continue;
            out << "Missing       " << PadRight(e->m_strName, width + 2) << " " << PadLeft(Num(e->m_nSize), 9) << " "
                << FormatCsvCrc(e->GetCRC(m_work)) << "  " << e->m_strFolder << "  Unknown" << kEol;
            ++listed;
        }
    }
    // Set to 0 when nothing is missing, but left untouched by the early returns above.
    if (missLeech)
        *missLeech = listed;

    // The missing rows may have been listed by size or at random, so the folder order must be
    // restored before the runs are counted.
    Sort(CompareByFolderThenName);
    WriteFolders(out, *this, false);
    files.CalcTotals();
    CalcTotals();
    int unreadable = 0;
    // Counts files found in the folder, whereas m_nUnreadable, passed on below, belongs to the
    // rows of the CSV list. The two numbers can differ.
    for (auto& f : files)
        unreadable += f->m_bCrcFailed ? 1 : 0;
    uint64_t unreadableBytes = 0;
    for (auto& e : *this)
        unreadableBytes += !e->HasMatches() && e->m_bPlaceUnreadable ? e->m_nSize : 0;
    WriteResults(out, c.csvCount, m_nTotalBytes, m_nFound, m_nFoundBytes, unreadable, m_nUnreadable,
                 unreadableBytes);
    return file.Commit(error);
}

bool CFileList::WriteFakeVerifiedReport(const std::string& path, const std::string& trigger,
                                        const ReportCollection& c, std::string* error)
{
    if (!m_work.Processing())
        return false;
    StreamedFile file(path);
    if (!file.Open(error))
        return false;
    std::ostream& out = file.Out();
    SortForReport(*this, c.sortOrder);
    WriteHeader(out, trigger, c);
    Sort(CompareByFolderThenName);
    WriteFolders(out, *this, true);
    CalcTotalsAllFound();
    // Passing the same count and bytes as total and as found makes the Missing line come out as 0.
    WriteResults(out, c.csvCount, m_nTotalBytes, c.csvCount, m_nTotalBytes);
    return file.Commit(error);
}

bool CFileList::WriteListing(std::ostream& out, bool withCrc) const
{
    for (auto& e : *this) {
        out << e->GetFullPath() << ", " << static_cast<int64_t>(e->m_nSize);
        // Prints the stored checksum as it is, whereas the report and the missing list ask GetCRC
        // for it.
        if (withCrc)
            out << ", " << FormatCsvCrc(e->m_nCRC);
        out << kEol;
    }
    return true;
}

bool CFileList::WriteMissingCSV(const std::string& basePath, std::string* finalPath, std::string* error,
                                const std::function<std::string(const std::string& path)>& refused)
{
    Sort(CompareByFolderThenName);
    int count = 0;
    // The count is part of the file name, so it needs its own pass before the file can be opened.
    // Three missing rows with base X give X_Miss_3.csv.
    for (auto& e : *this)
        count += e->HasMatches() || e->m_bPlaceUnreadable ? 0 : 1;
    std::string name = basePath + "_Miss_" + Num(count) + ".csv";
    // The callback sees the finished name. Any text it returns becomes the error and stops the
    // write before finalPath is set.
    if (const std::string no = refused ? refused(name) : std::string(); !no.empty()) {
        if (error)
            *error = no;
        return false;
    }
    // Set before the file is opened, so the caller learns the name even if writing fails.
    if (finalPath)
        *finalPath = name;
    StreamedFile file(name);
    if (!file.Open(error))
        return false;
    std::ostream& out = file.Out();
    for (auto& e : *this) {
        // Must be the same test as in the count above, or the number in the name won't match the
        // rows.
        if (e->HasMatches() || e->m_bPlaceUnreadable)
            continue;
        out << e->m_strName << ',' << e->m_nSize << ',' << FormatCsvCrc(e->GetCRC(m_work)) << ','
            << e->GetRelativeFolder(m_strBaseFolder) << ',' << kEol;
    }
    return file.Commit(error);
}
