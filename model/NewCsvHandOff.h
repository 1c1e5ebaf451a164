#pragma once
// The three steps of taking a new CSV that the repository update hands off
// to the collection's CSV assignment: placing the file as the collection's
// CSV (the old one archived in "OldCSV\" of the extra folder), judging
// whether a repository CSV may replace the current one, and clearing the
// new-CSV notice. Kept in one place so the repository update calls the one
// assignment the hunting and the leech deliveries use.
#include <string>

class CCollectionInfo;

// Makes `newPath` the collection's CSV in the collection's CSV folder (or
// its default CSV folder); the replaced file moves to "OldCSV\" under a free
// name. Returns the new CSV path, or "" when nothing changed or the file
// cannot be used (empty, no folder, an unsafe name, a failed move: the old
// CSV then stays as it was).
std::string AssignNewCsvFile(CCollectionInfo& collection, const std::string& newPath, bool copyIfNoPath);
// True when the candidate may replace the current CSV: the current file is
// missing, the candidate is newer (version tag, else more rows), or equal in
// version with other content (then `text` explains it).
bool AcceptRepositoryCsv(std::string& text, const std::string& currentPath, const std::string& candidatePath);
// Clears the collection's new-CSV flag, name and CSV note.
void ClearNewCsvMark(CCollectionInfo& collection);
