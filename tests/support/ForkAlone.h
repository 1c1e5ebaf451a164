#pragma once
// Before a test forks a child that runs on its own: the download workers
// that earlier transfers left to be joined are joined here, so that the
// child holds no thread it can never join.
#include <chrono>

#include "foundation/HttpDownload.h"

inline void JoinDownloadWorkersBeforeFork()
{
    EndDownloadWorkers(std::chrono::seconds(30));
    SetTransfersAborted(false);
}
