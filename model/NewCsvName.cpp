/*
 * Gives a collection without a CSV its default file name, and logs a CSV that was just made.
 * DefaultCSVNameOf only works the path out; AssignDefaultCSVName stores it in the record under the
 * record's lock. The logging takes the engine's remarks apart with SplitTextIntoLines, which calls
 * SplitFirstLine until the text is used up.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/Parsers.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/CsvPlacing.h"
#include "model/NewCsv.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"

std::string DefaultCSVNameOf(const CCollectionInfo& c)
{
    if (!c.csvPath.empty())
        return c.csvPath;
    std::string name;
    CQStringParser key(c.GetRepositoryKey(), ';', '"');
    if (key.GetCount() >= 2)
        name = TrimBlanks(key.GetField(2, true));
    // The repository's name comes from outside: it must stand as one file name.
    if (!IsSafeSingleName(name))
        name = c.GetSafeName();
    if (!IsSafeSingleName(name))
        return {};
    // With the name "Show" and a state tag "X" the file is "ShowX_0.csv" in the default folder.
    return c.GetDefaultCSVFolder() + name + c.PeekCSVStateTag() + "_0.csv";
}

std::string CCollectionInfo::AssignDefaultCSVName()
{
    // Held from the first test through SetCSVPath, so another thread that takes this lock cannot
    // set a path in between.
    RecordLock lock = LockRecord();
    if (!csvPath.empty())
        return csvPath;
    // A list the file names meanwhile (a new list placed for it, the
    // script's) is the record's: the default name is not written over it.
    if (!ReadCSVPath().empty())
        return csvPath;
    const std::string path = DefaultCSVNameOf(*this);
    if (path.empty())
        return csvPath;
    SetCSVPath(path, true, false);
    return csvPath;
}

void LogNewCSV(CCollectionInfo& c, int64_t contentSize, const std::string& details, double seconds)
{
    LogNewCSV(c.GetName(), c.GetCSVName(), contentSize, details, seconds);
}

void LogNewCSV(const std::string& name, const std::string& csvPath, int64_t contentSize, const std::string& details,
               double seconds)
{
    CLogList& log = GetLogList();
    log.AddText("Created new csv for " + name + ". New file: " + csvPath);
    log.AddText("Time used: " + FormatSeconds(seconds));
    char line[256];
    const double mb = double(contentSize) / 1048576.0;
    // The limit is decimal but the units are binary: 1000000000 bytes print as 953.67MB alone,
    // 1500000000 as 1430.51MB/1.40GB.
    if (contentSize <= 1000000000)
        std::snprintf(line, sizeof line, "CSV content size %lld bytes (%2.2lfMB)", static_cast<long long>(contentSize),
                      mb);
    else
        std::snprintf(line, sizeof line, "CSV content size %lld bytes (%2.2lfMB/%2.2lfGB)",
                      static_cast<long long>(contentSize), mb, double(contentSize) / 1073741824.0);
    log.AddText(line);
    // Starts at 0 because the result of the checksum call below is not looked at.
    uint32_t crc = 0;
    plat::NativeFileCrc32(plat::NativePath(csvPath), crc);
    std::snprintf(line, sizeof line, "CSV size : %lld bytes, CRC : %08X",
                  static_cast<long long>(GetFileSize64(csvPath)), crc);
    log.AddText(line);
    std::vector<std::string> lines;
    SplitTextIntoLines(lines, details);
    for (const std::string& l : lines)
        log.AddText(l);
}

void SplitTextIntoLines(std::vector<std::string>& lines, const std::string& text)
{
    // SplitFirstLine eats its argument, so it works on a copy. "a\n\nb" gives three lines, the
    // middle one empty, while "a\n" gives just one.
    std::string copy = text;
    while (!copy.empty())
        lines.push_back(MakeRedText(SplitFirstLine(copy)));
}

std::string SplitFirstLine(std::string& text)
{
    if (text.empty())
        return {};
    const auto lf = text.find('\n');
    std::string line = text.substr(0, lf);
    // A line feed at the very end makes lf + 1 equal the size, which substr accepts and answers
    // with an empty text.
    text = lf == std::string::npos ? std::string() : text.substr(lf + 1);
    return line;
}
