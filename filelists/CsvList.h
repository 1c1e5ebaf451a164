#pragma once
// The CSV row format of the collections' file lists (see CsvList.cpp and
// CFileList::LoadCSV / MakeCSV in FileList.h).
#include <cstdint>
#include <string>

#include "filelists/FileList.h"
#include "filelists/rows/CsvRows.h"  // ParseHexCRC
// Eight upper-case hexadecimal digits with leading zeros.
std::string FormatCsvCrc(uint32_t crc);
// The total size of the files a CSV lists, as FormatByteCount writes it;
// "N/A" when the list cannot be read.
std::string FormatFileSizeText(const std::string& csvPath);
// Why the list at `csvPath` is no list though it is there: it holds no bytes,
// or it ends in NUL bytes (blocks a crash or power cut left unwritten). ""
// when it is neither (or cannot be opened: its reader says that).
std::string ListEmptyOrCut(const std::string& csvPath);
