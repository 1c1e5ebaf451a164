#pragma once
// Small text functions shared by every subsystem. Texts are 8-bit
// Windows-1252, as the files hold them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Upper/lower case of Windows-1252 text (ASCII letters and the accented
// letters of the code page).
char UpperAnsiChar(char c);
std::string UpperAnsi(std::string text);
std::string LowerAnsi(std::string text);
// Without surrounding white space (blank, TAB, CR, LF, VT, FF).
std::string TrimBlanks(const std::string& text);
// The same without a copy.
std::string_view TrimBlanksView(std::string_view text);
// The one case-insensitive rule for 8-bit text (names of files, folders,
// collections, sections and keys): every byte folded to its Windows-1252
// lower case (ASCII letters and the accented letters of the code page), then
// compared as unsigned bytes; a text sorts before the longer texts it
// begins. Bytes that are no letters keep their value, so '\' and '_' sort
// before the letters, and a folder's own path before its siblings' longer
// names. No trimming. Negative, 0 or positive.
int CompareNoCase(std::string_view a, std::string_view b);
// CompareNoCase(a, b) == 0.
bool EqualsNoCase(std::string_view a, std::string_view b);
// CompareNoCase(a, b) < 0, for sorts and ordered containers.
struct LessNoCase {
    bool operator()(std::string_view a, std::string_view b) const { return CompareNoCase(a, b) < 0; }
};

// Both trimmed and upper-cased; true only when both are non-empty and equal.
bool IsSameTextNoCase(const std::string& a, const std::string& b);
// Whole-text match: '*' any run (also none), '?' one character; case-sensitive.
bool WildcardMatch(const std::string& pattern, const std::string& text);
// Both upper-cased, then WildcardMatch: '*' any run, '?' one character.
bool MatchesWildcardNoCase(const std::string& pattern, const std::string& text);
// The last run of digits becomes one '*': "Pics 023" -> "Pics *".
std::string NormalizeNumberedName(const std::string& name);
// A double quote, the text, a double quote.
std::string QuoteText(const std::string& text);
// One field of a comma-separated line: as it is, or, when it holds a comma,
// a double quote or a line break, in double quotes with each double quote
// doubled.
std::string CsvField(const std::string& text);
// Every '&' doubled, so a menu or label shows it literally.
std::string EscapeAmpersands(const std::string& text);
// The CSV file name of a download URL: the part after the last '=' (when
// that is not the last character), ".ZIP" ending -> ".csv", %5B/%5D -> [ ].
std::string CsvNameFromUrl(const std::string& url);
// "%2.2lf sec".
std::string FormatSeconds(double seconds);
// printf of a format whose conversions are all "%s" (at most three) with
// these texts; at most 4,095 characters.
std::string FormatTexts(const char* fmt, const std::string& a, const std::string& b = {}, const std::string& c = {});
// A free space as the drive list shows it: "N/A" for 0.001 or less; else
// the value divided by 1024 while above 1000 (bytes, KB, MB, GB, TB),
// "%.2f" below 10, "%.1f" below 100, else "%.0f".
std::string FreeSpaceText(uint64_t bytes);

// Lists of NUL-terminated strings ended by one more NUL.
std::size_t GetDoubleNulListSize(const std::vector<std::string>& list);
// The buffer must hold GetDoubleNulListSize(list) bytes.
void FillDoubleNulList(const std::vector<std::string>& list, char* buffer);
std::string MakeDoubleNulList(const std::vector<std::string>& list);

// The first IPv4 address of the host name as "%d.%d.%d.%d"; empty when the
// name does not resolve.
std::string ResolveHostToIp(const std::string& host);
// The computer's name (up to 256 characters).
std::string GetComputerNameText();

// The program's name text, "NimbarCheck Ver. ", followed by the program's
// file version (empty until SetProgramFileVersion was called by whoever
// reads the version).
std::string GetAppNameWithVersion();
void SetProgramFileVersion(const std::string& version);  // "%d.%d.%d.%d"
std::string GetProgramFileVersion();
