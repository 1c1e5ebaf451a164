#pragma once
// What a task reads of a record to decide whether it may check it, taken
// under the record's lock through const members only; the record is left
// as it is.
#include <cstdint>
#include <functional>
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
// A missing folder of an online collection is made here. When the answer is
// false, *why (if given) says why in words a log line can end with: locked,
// no list, the list it names not there (naming its path), offline, or its
// folder not there and not made.
bool MayCheckFromTask(CCollectionInfo& collection, const CheckReadiness& taken, bool* csvHunt = nullptr,
                      std::string* why = nullptr);

// The one red line a per-record command the user asked for says when it is
// not done for the record: "NAME not DONE: WHY" (`done` as "checked").
// A record offline or naming no list, as its row shows, ends quietly.
void SayRecordNotDone(const std::string& name, const std::string& done, const std::string& why);

// What GetVerifiedSize answers, without keeping it.
int64_t PeekVerifiedSize(const CCollectionInfo& c);

// A task's write of the record's report (`write`, which asks its question of
// the files then) runs only while the record's trigger file, as it is now,
// holds its section and names the list the task read (`csvPath`) and the
// report it writes (`reportPath`), under the trigger folder's lock held
// meanwhile: the script may have named another list, or the list as the
// report, since the row was read. Else nothing is written: a red line naming
// the record and what its file names now, the rows are read again, and false.
bool WriteReportAsShown(const CCollectionInfo& c, const std::string& csvPath, const std::string& reportPath,
                        const std::function<void()>& write);
