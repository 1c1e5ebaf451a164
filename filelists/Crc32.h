#pragma once
// CRC-32 of ZIP, PNG and the script's CSV lists (reflected 0xEDB88320).
// Runs on ISA-L where built with it, else zlib; the slicing-by-8 tables are
// the portable reference kernel the tests compare with.
#include <cstddef>
#include <cstdint>
#include <string>

// Builds the eight 256-entry tables; safe to call more than once (they are
// also built during static initialisation).
void InitCrc32SliceTables();
// Table k (0..7) of the slicing-by-8 kernel.
const uint32_t* GetCrc32SliceTable(int k);

uint32_t UpdateCRC32Slice8(const void* data, size_t length, uint32_t running);
uint32_t Crc32(const void* data, size_t length, uint32_t crc = 0);
inline uint32_t Crc32(const std::string& s) { return Crc32(s.data(), s.size()); }

// The portable slicing-by-8 kernel alone (running value, no preset/complement).
uint32_t Crc32SliceBy8(const void* data, size_t length, uint32_t running);

// Name of the kernel in use: "isa-l" or "zlib".
const char* Crc32KernelName();

// Eight hexadecimal digits with leading zeros: upper case for the files the
// program writes (CSV lists, missing lists, reports), lower case where a text
// asks for it. ParseCrc32 accepts either case; false when the text is not
// 1 to 8 hexadecimal digits (blanks around it are ignored).
std::string FormatCrc32(uint32_t crc, bool upper = true);
bool ParseCrc32(const std::string& text, uint32_t& crc);
