#pragma once
// Two commands that ask in a dialog and queue one task ("Make CSV for
// directory", "Fill Need list"). Cancel, or OK without the texts the task
// needs, queues nothing. Window thread only; neither waits for its task.
#include <memory>

class CCollectionInfo;
class wxWindow;

void MakeCsvForDirectory(wxWindow* parent);
void FillNeedList(const std::shared_ptr<CCollectionInfo>& collection, wxWindow* parent);
