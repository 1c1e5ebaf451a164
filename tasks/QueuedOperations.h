#pragma once
// The operations on marked collections reach the window's hunt-folder dialog
// and burn dialog through this one table. The window installs the entries at
// start-up; until then each gives the answer of a program without them:
// nothing is asked or burned.
//
// Threads: every entry is called on the window thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tasks/HuntTask.h"

class CCollectionInfo;

struct QueuedOperations {
    // The hunt-folder dialog: `offered` holds the autohunt folders of the
    // marked collections; on OK it fills the hunt's folders (one entry per
    // folder of the dialog, in its order) and its check-first flag (the
    // dialog's keep flag) and answers true. Default: none, cancelled.
    std::function<bool(const std::vector<std::string>& offered, CHuntInfo& hunt)> askHuntFolders;
    // Whether a burn runs; when one does, its window is shown again.
    std::function<bool()> burnRunningShowIt;
    // Starts a burn of the collections, in order (an ISO image with
    // `isoMode`). Default: none.
    std::function<void(std::vector<std::shared_ptr<CCollectionInfo>> collections, bool isoMode)> startBurn;
};

QueuedOperations& GetQueuedOperations();
