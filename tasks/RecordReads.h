#pragma once
// What a task reads of a record to decide whether it may check it, taken
// under the record's lock through const members only; the record is left
// as it is.
#include <cstdint>
#include <string>

class CCollectionInfo;

struct CheckReadiness {
    bool locked = false;
    bool iOwnCsv = false;
    int state = 0;
    std::string csvPath;
    std::string folderPath;
    static CheckReadiness Of(const CCollectionInfo& c);
};

// What CanCheck answers for the copy. A CSV that is no longer where the
// record says is hunted on the window thread and the record is passed over
// this time; a missing folder of an online collection is made here.
bool MayCheck(CCollectionInfo& collection, const CheckReadiness& taken);

// What GetVerifiedSize answers, without keeping it.
int64_t PeekVerifiedSize(const CCollectionInfo& c);
