#pragma once
// What a task reads of a record to decide whether it may check it, taken
// under the record's lock through const members only; the record is left
// as it is.
#include <cstdint>
#include <string>

class CCollectionInfo;

struct CheckReadiness {
    std::string csvPath, path, workPath;
    bool locked = false, iOwnCsv = false;
    int state = 0;
    static CheckReadiness Of(const CCollectionInfo& collection);  // the caller holds the record's lock
};

// CanCheck's answer for a task, from what it took of the record. A CSV
// missing where the record says is looked for beside it on the window
// thread, where the record takes what the hunt finds (posted, *csvHunt
// set): the answer is then false, the hunted CSV counts from the next check.
// A missing folder of an online collection is made here.
bool MayCheckFromTask(CCollectionInfo& collection, const CheckReadiness& taken, bool* csvHunt = nullptr);

// What GetVerifiedSize answers, without keeping it.
int64_t PeekVerifiedSize(const CCollectionInfo& c);
