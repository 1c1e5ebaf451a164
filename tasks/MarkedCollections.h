#pragma once
// The list's commands on the marked collections (Check, Leech, Hunt, Get
// CSV, Burn) turned into queued tasks, and the two operations that queue a
// check or a verification of one collection for others. All run on the
// window thread and return at once; the work happens in the tasks. Nothing
// is queued while the program restarts itself (NoNewTasks).
#include <memory>
#include <string>
#include <vector>

class CCollectionInfo;
using MarkedList = std::vector<std::shared_ptr<CCollectionInfo>>;

// Check, Without cache, Read only, Leech. Shift (read once by the caller)
// counts as "Without cache".
void CheckSelected(const MarkedList& marked, bool leech, bool noCache, bool readOnly, bool shiftHeld);

// Kinds of the Get CSV commands.
enum CsvUpdateKind : int {
    CSV_FROM_REPOSITORY = 0,
    CSV_FROM_CHOSEN_SITE = 1,  // "From repository (force download)"
    CSV_FROM_CHANNEL = 2,      // "From default Nimbar channel" (or Shift)
    CSV_FROM_HUNT_FOLDERS = 4, // "From CSV hunt folders" (or Ctrl)
};
// Queues "Get csv for <name>" for every marked collection.
void UpdateCSV(const MarkedList& marked, bool leech, int kind, bool force, int siteIndex, bool ctrlHeld,
               bool shiftHeld);

// Asks for hunt folders and queues one hunt of every marked collection that
// can hunt ("Hunt <names>"); an offline one is hunted into only after the
// user agreed. The checks before the hunt are skipped when Shift is held at
// the hunt-folder dialog's OK (the dialog says so), not when it is held as
// the command is given.
void HuntSelected(const MarkedList& marked);

// Starts a burn of the marked collections that can be burned, asking about
// each one with findings; "Cancel" burns nothing. `isoMode`: an ISO image
// is made instead of a disc.
void BurnSelected(const MarkedList& marked, bool isoMode = false);

// Queues "Check <name>" when the collection can be checked (a locked one
// gets the locked line); false when nothing was queued.
bool CheckThis(const std::shared_ptr<CCollectionInfo>& collection);

// Queues "Start Verify" (marker 1), "End Verify" (marker 2) or
// "Verify <name>", of the hard-disk or the CD/DVD kind.
void VerifyThis(const std::shared_ptr<CCollectionInfo>& collection, int marker, bool hardDisk);
