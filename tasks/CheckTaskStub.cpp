/*
 * Answers check calls with fixed results or none, reading no argument.
 */
#include "tasks/CheckTask.h"
unsigned DoCheckInvoke(void*) { return 1; }
int DoCheck(CCollectionInfo*, bool) { return 1; }
// DoMakeCSVInvoke drops this result, so false goes unlogged there.
bool QueueCheck(const CheckRequest&) { return false; }
bool CheckCollection(const std::string&, bool, bool, int) { return false; }
void LogCheckedCollection(CCollectionInfo*) {}
void LogCollectionLocked(CCollectionInfo*) {}
