#pragma once
// Rules that read meaning out of a collection's CSV file name: version codes
// of the bracketed tags, the base name that finds other issues of the same
// list, the "CD" volume number, the CSV state names, and the folder names
// made from names. None of these functions keeps state.
//
// CSV files are named <base>_<row count>.csv; the part after the last
// underscore is the row count and never belongs to the base name.
#include <cstdint>
#include <string>
#include <vector>


// Version code of the file name part of `path`: 0 untagged, 10..19
// "(PRE-FINAL[-n]", 20..29 "(FINAL[-n]", 30..39 "(REBURN[-n]"/"(RE-BURN[-n]";
// the highest code among the tags present.
int GetVersionCodeFromName(const std::string& path);

// True when `part` is non-null and occurs in `text` (case-sensitive).
bool ContainsText(const std::string& text, const char* part);

// The trailing decimal number counted up by one ('Disc9' -> 'Disc10',
// 'A099' -> 'A100'); "1" appended when the text has none ('Disc' -> 'Disc1').
std::string IncrementTrailingNumber(const std::string& text);

// Name cleaning steps.
// Cut at "_FINAL" or else "_FINISHED" (found without regard to case).
std::string StripFinishedMarker(const std::string& name);
// Trimmed; cut before the last '_' (when not at position 0), else before the
// last '.' (when not at position 0).
std::string CutAtLastUnderscore(const std::string& name);
// A trailing "(...)" naming PRE, FINAL or BURN is cut off (text before the
// last '(' kept as it is, blanks included).
std::string StripStateTag(const std::string& name);
// Every blank, '-' and '_' becomes '?'.
std::string MakeSeparatorsWildcards(const std::string& name);

// Appends the wildcard pattern that finds other issues of the CSV (and, for
// a name ending in "CD<1..9>", the form with/without a leading zero) to
// `patterns`; returns the first pattern.
// 'My Set CD2_123.csv' -> 'MY?SET?CD2*.CSV', 'MY?SET?CD02*.CSV'.
std::string BuildCSVSearchPatterns(const std::string& fileName, std::vector<std::string>& patterns);

// The volume number after "CD" in the cleaned name, -1 when there is none.
int GetCDNumber(const std::string& path);

// False when `position` is outside the text or any character from there to
// the end is not a decimal digit; else true with the value (capped at the
// largest int).
bool ParseDigitsToEnd(const std::string& text, std::size_t position, int& number);

// CSV versions: 1 when the new CSV is newer, 0 when equal, -1 when older.
// Tags decide first (newerByTag set when the new one wins by tag); without
// tags on both, the CSV with more rows is newer.
int CompareCSVVersions(int oldCount, int newCount, const std::string& oldName,
                       const std::string& newName, bool& newerByTag);

// CSV states: index 0 "Ongoing", 1 "Pre-Final", 2 "Final", 3 "Re-Burn",
// 4..12 "Pre-Final-1".."Pre-Final-9", 13..21 "Final-1".."Final-9",
// 22..30 "Re-Burn-1".."Re-Burn-9".
constexpr int kCSVStateCount = 31;
const char* GetCSVStateName(int index);  // "" outside 0..30
// "(" + name + ")" for 1..30; "" otherwise (0 included).
std::string GetCSVStateTagText(int index);
// The state a CSV path's file name (after its last '\') carries: the last
// entry of the table (1..30) whose "(" + name occurs in it, without regard
// to case; 0 when none.
int DeriveCSVStateFromName(const std::string& csvPath);

// Removes the first occurrence of `part`, searched on upper-cased copies.
std::string RemoveTextNoCase(const std::string& text, const std::string& part);
// Only the letters and digits, trimmed and upper-cased ("my-set 2" -> "MYSET2").
std::string MakeAlphanumericKey(const std::string& name);
// One usable folder name: '"' '*' ':' '<' '>' '?' '\' '|' dropped, '/'
// becomes '&', blanks dropped when removeSpaces is on; trimmed.
std::string MakeSafeFolderName(const std::string& name, bool removeSpaces);
// The file name (after the last '\') without "(...)", "{...}" and "[...]"
// parts and without the part from its last '_' on (extension kept when
// there is no '_'). Not trimmed.
std::string GetCSVNameWithoutTags(const std::string& path);

// The number of files a CSV list (Windows-form path) lists, as the file
// lists' reader takes its lines (ModelHooks::csvTotals): a header, a total
// or another line that is no file row is not counted. 0 when the file cannot
// be read, and without the reader (no second, simpler count).
int CountCSVLines(const std::string& path);
