#pragma once
// What the collection list needs of the document's collection records. The
// records stay the document's: the list keeps plain references and drops them
// all when the document reloads (hint 1234) before any record is freed.
#include <memory>
#include <string>
#include <vector>

class CCollectionInfo;
// Shared with the document: a reload cannot free a record the list still shows.
using CollRef = std::shared_ptr<CCollectionInfo>;

namespace coll {

// The records a category key admits, in document order; sets the display mode
// (-1 when nothing matched) and the column-text mode. False when there is
// nothing to fill from (no document list).
bool Admitted(const std::string& key, std::vector<CollRef>& out, int& displayMode, int& textMode);
// The collections the UNSETCOLLECTIONS category shows: the next volume of
// each online final or pre-final series, where that volume is known but not
// set up (and neither hidden nor unloaded).
std::vector<CollRef> CheckForUnset();
// After their records were re-read: the 50 latest downloads, newest first
// (online or not set up, visible); and the online collections whose Verified
// count differs from their Count or whose CSV changed since their check (a
// check of each of the latter is queued).
std::vector<CollRef> LeechHistory();
std::vector<CollRef> NeedCheck();
// The document's prepared list (the search hits, the location view's
// collections) that passes the show filter; at most `limit` (0: all).
bool Prepared(std::vector<CollRef>& out, size_t limit);
// Orders the rows by a column (the record's own comparator).
void Sort(std::vector<CollRef>& rows, int column, bool ascending, int textMode);

std::string Name(const CollRef& c);
// What tells the record from every other, also across a reload that makes
// its record anew: its trigger file and its name (two triggers' files may
// hold one collection name).
std::string Identity(const CollRef& c);
// The text of a cell of column 2 and up.
std::string CellText(const CollRef& c, int column, int textMode);
bool IsLoaded(const CollRef& c);
bool IsMarked(const CollRef& c);
void SetMarked(const CollRef& c, bool marked);
int CsvCount(const CollRef& c);
bool IsComplete(const CollRef& c);
// Text and background colours (0xRRGGBB, -1 = default) and the icon of a row.
void RowColors(const CollRef& c, int& text, int& background, int& icon);

// The record of an identity (Identity()), or the one found by a bare name.
CollRef Find(const std::string& name);
size_t DocumentCount();

}  // namespace coll
