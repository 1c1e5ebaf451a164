// CSV and ECSV file lists through CFileList::LoadCSV / LoadCSVWithComments.
#include "filelists/FileList.h"
#include "tests/fuzz/FuzzTemp.h"

// Both loaders read the same file, each into a fresh list, so entries from the first cannot affect
// the second. Totals are computed even when loading took nothing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string native = FuzzWriteTemp(data, size, ".csv");
    std::string win = FuzzWindowsPath(native);
    {
        CFileList list;
        CsvLoadReport report;
        list.LoadCSV(win, nullptr, &report);
        list.CalcTotals();
    }
    {
        CFileList list;
        CsvLoadReport report;
        list.LoadCSVWithComments(win, nullptr, &report);
    }
    return 0;
}
