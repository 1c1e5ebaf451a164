#pragma once
// Two commands that ask in a dialog and queue one task:
// - "Make CSV for directory" (Tools): the make-CSV dialog (input folder,
//   output CSV, exclude patterns), then "Make CSV for directory <input>".
// - "Fill Need list" (collection list, focused row): the need-list picker
//   (with the hunt-from folder when the collection is not online), then
//   "Filling needlist for <name>" into the document's fills folder.
// Cancel, or OK without the texts the task needs, queues nothing.
// Window thread only; neither waits for its task.
#include <memory>

class CCollectionInfo;
class wxWindow;

void MakeCsvForDirectory(wxWindow* parent);
void FillNeedList(const std::shared_ptr<CCollectionInfo>& collection, wxWindow* parent);
