#pragma once
// What the collection list needs of the document's collection records. The
// records stay the document's: the list keeps plain references and drops them
// all when the document reloads (hint 1234) before any record is freed.
#include <string>
#include <vector>

using CollRef = void*;

namespace coll {

// The records a category key admits, in document order; sets the display mode
// (-1 when nothing matched) and the column-text mode. False when there is
// nothing to fill from (no document list).
bool Admitted(const std::string& key, std::vector<CollRef>& out, int& displayMode, int& textMode);
// Orders the rows by a column (the record's own comparator).
void Sort(std::vector<CollRef>& rows, int column, bool ascending, int textMode);

std::string Name(CollRef c);
// The text of a cell of column 2 and up.
std::string CellText(CollRef c, int column, int textMode);
bool IsLoaded(CollRef c);
bool IsMarked(CollRef c);
void SetMarked(CollRef c, bool marked);
int CsvCount(CollRef c);
bool IsComplete(CollRef c);
// Text and background colours (0xRRGGBB, -1 = default) of a row.
void RowColors(CollRef c, int& text, int& background);

CollRef Find(const std::string& name);
size_t DocumentCount();

}  // namespace coll
