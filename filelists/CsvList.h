#pragma once
// The CSV row format of the collections' file lists (see CsvList.cpp and
// CFileList::LoadCSV / MakeCSV in FileList.h).
#include <cstdint>
#include <string>

#include "filelists/FileList.h"

// Hexadecimal CRC text as the readers take it: every hex digit shifts in;
// any other character repeats the previous digit (0 before the first).
uint32_t ParseHexCRC(const std::string& text);
// Eight upper-case hexadecimal digits with leading zeros.
std::string FormatCsvCrc(uint32_t crc);
// The total size of the files a CSV lists, as FormatByteCount writes it;
// "N/A" when the list cannot be read.
std::string FormatFileSizeText(const std::string& csvPath);
