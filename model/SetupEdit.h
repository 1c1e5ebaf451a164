#pragma once
// One Setup of a record, from its dialog to its writes. The dialog runs on
// the window thread (AskSetup); what OK gave is written elsewhere
// (ApplySetup): the writes make and flush folders, read the trigger file and
// may ask, and a disk that does not answer must not hold the window. The
// edit is handed whole from the one to the other; nothing in it points into
// a window.
#include <functional>
#include <string>

#include "foundation/ShownValues.h"
#include "foundation/UserInteraction.h"

class CCollectionInfo;

struct SetupEdit {
    CollectionSetupValues values;  // as OK gave them
    ShownValues shown{"Setup"};    // the record's flags as the dialog showed them
    std::string shownCsv, shownFolder, shownName;
    bool notSetUp = false;  // the record was not set up: it shows (and OK gives it) the program's defaults
    // What the writes came to (ApplySetup): the changes refused (each said
    // by its own line) and those kept for later (the writer retries them),
    // with the first cause met. Setup says "done" only when both are none.
    int notStored = 0;
    int keptForLater = 0;
    std::string firstCause;
};

// What the dialog shows that lies in files, read before it opens and off
// the window thread (a disk that does not answer holds only the reader):
// the record refreshed from its trigger file's section, its leech keys, its
// flags as the settings store holds them, and the files of its folder.
// Any thread; the edit then goes to AskSetup on the window thread, which
// reads no file of its own.
void ReadForSetup(CCollectionInfo& c, SetupEdit& edit);
