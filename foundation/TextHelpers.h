#pragma once
// Name, size and menu-table helpers of the shared utility module, built on
// the text functions of TextUtils.h (which needs nothing from here). Texts
// are 8-bit Windows-1252; "upper-cased" is UpperAnsi.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Copy without any '"'.
std::string RemoveQuotes(const std::string& text);
// '/' -> '&', ':' and '\' -> '_', '*' '<' '>' '?' '|' dropped.
std::string MakeValidFileName(const std::string& text);
// '\' and ':' -> '_', then upper-cased (guard names, DDE name, reports).
std::string ReplacePathSeparators(const std::string& text);
// Upper-cased text without its trailing digits; empty when the text does
// not end in a digit or is digits only.
std::string RemoveTrailingDigits(const std::string& text);
// True when the text holds '_' and the character after the last one is a digit.
bool HasNumberSuffix(const std::string& text);
// "Beach (Final Burn)_2" -> "Beach ": drops a "_<digits>" suffix and a
// bracketed part naming BURN or FINAL.
std::string StripBurnSuffix(const std::string& name);
// Trimmed; a ".ZIP" ending (any case) becomes ".csv".
std::string CsvNameFromZipName(const std::string& fileName);
// True when the name (a collection's display name) begins with the prefix,
// both upper-cased; an empty prefix always matches. The model passes the
// collection's "Name".
bool StartsWithNoCase(const std::string& name, const std::string& prefix);
// True when the text equals one element without regard to case.
bool IsInStringArrayNoCase(const std::string& text, const std::vector<std::string>& array);
// Ascending, byte-wise, case-sensitive.
void SortStringArray(std::vector<std::string>& array);
// Appends every text of a buffer of NUL-terminated texts ended by an empty
// text; returns the array's count. The sized form never reads past `size`.
std::size_t SplitMultiString(const char* buffer, std::vector<std::string>& array);
std::size_t SplitMultiString(const char* buffer, std::size_t size, std::vector<std::string>& array);

// "N/A" for -1; else the value divided by 1024 (integer) while above 1000,
// at most twice: "<n> bytes|KB|MB". Other negatives: "<n> bytes".
std::string FormatByteCount(int64_t size);
// "N/A" for a negative size; else divided by 1024 while above 1000, at most
// four times: FormatSizeNumber + " " + "bytes|KB|MB|GB|TB".
std::string FormatSizeWithUnit(int64_t size);
// "0" for 0; "%.0f" above 99, "%.1f" above 9, else "%.2f" (always with '.').
std::string FormatSizeNumber(double value);

// A menu item table: command id and text; a table given as an array ends
// at the entry whose id is 0. Building real menus from it is the GUI's work.
struct MenuItemEntry {
    unsigned id = 0;
    std::string text;
};
using MenuItemTable = std::vector<MenuItemEntry>;
// The entries of an id-0-terminated array, in order.
MenuItemTable ReadMenuItemTable(const MenuItemEntry* table);

// Base of the GUI's font object; one integer member set to 0.
class CRegistryManager {
public:
    virtual ~CRegistryManager() = default;
    int value = 0;
};
