#pragma once
// A check of one collection in a test's folder, fixing as a user's check
// does: its files in "coll\", its list "csv\<name>.csv", its report, missing
// list and set-aside folder where the program puts them.
#include <string>

#include "filelists/CollectionCheck.h"
#include "filelists/Crc32.h"
#include "filelists/CsvList.h"
#include "filelist_testutil.h"

namespace listtest {

// A line of a list: the file `name` holding `contents`, in `sub` ("\\" the top).
inline std::string CsvRow(const std::string& name, const std::string& contents, const std::string& sub)
{
    return name + "," + std::to_string(contents.size()) + "," + FormatCsvCrc(Crc32(contents)) + "," + sub + ",\r\n";
}

inline CollectionCheckRequest FixCheckOf(const TempTree& t, const std::string& collection)
{
    CollectionCheckRequest q;
    q.collection = collection;
    q.folder = t.Win("coll\\");
    q.csvPath = t.Win("csv\\" + collection + ".csv");
    q.reportPath = t.Win("Reports\\" + collection + ".txt");
    q.missingBase = t.Win("MissingCSV\\" + collection);
    q.setAsideFolder = t.Win("Removed\\" + collection + "\\");
    q.fix = true;
    return q;
}

}  // namespace listtest
