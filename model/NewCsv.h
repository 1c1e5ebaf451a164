#pragma once
// Log lines and text helpers around a collection's new CSV. The operations
// themselves are members of CCollectionInfo (CollectionInfoMembers.inl).
#include <cstdint>
#include <string>
#include <vector>

class CCollectionInfo;

// After a hunt replaced a missing CSV: "Changed CSV for <section>. New file:
// <path> - Old file (no longer existing) : <previous path or None>".
void LogCSVChange(CCollectionInfo& collection);
// The result of making a CSV for the collection: its name, the time used,
// the listed content size, the CSV's own size and CRC-32, and the engine's
// remarks (red, one line each).
void LogNewCSV(CCollectionInfo& collection, int64_t contentSize, const std::string& details, double seconds);
// The same for the collection of that name with that CSV (any thread).
void LogNewCSV(const std::string& name, const std::string& csvPath, int64_t contentSize, const std::string& details,
               double seconds);
// Appends every line of the text to `lines`, each in red.
void SplitTextIntoLines(std::vector<std::string>& lines, const std::string& text);
// Takes the first line off the text (its line feed dropped, a carriage
// return before it kept) and returns it.
std::string SplitFirstLine(std::string& text);
