#pragma once
// The comparison by which the collection list sorts its rows. The list view
// sets the sort column (0..25), its direction and the status display mode
// before it sorts.
class CCollectionInfo;

void SetCollectionListSort(int sortKey, bool descending, int displayMode);
// Negative, 0 or positive for a before, equal to or after b; 0 when either
// is null. Ties are not broken.
int CompareCollectionsForList(CCollectionInfo* a, CCollectionInfo* b);

#include <string>
// An empty text (the trigger list export's blank cells).
std::string GetEmptyString();
