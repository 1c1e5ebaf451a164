#pragma once
// The object of progress code 14 (PROG_LEECH_LIST): a worker hands the
// collection list view a list of collections, and, when `start` is set, the
// view starts a leech for every one of them that has AutoUpdate set and may
// be leeched. The view does this on the window thread through
// StartAutoUpdateLeech. The list travels in ViewMessage::data and is freed
// with the message.
#include "model/CollectionInfo.h"

#include <vector>

struct LeechStartList {
    bool start = false;
    std::vector<CollectionPtr> records;
};

// Starts a leech for one record when it may be leeched (its effective leech
// network, its priority, mode 0).
void StartAutoUpdateLeech(const CollectionPtr& collection);
