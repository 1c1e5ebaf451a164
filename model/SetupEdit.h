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

struct SetupEdit {
    CollectionSetupValues values;  // as OK gave them
    ShownValues shown{"Setup"};    // the record's flags as the dialog showed them
    std::string shownCsv, shownFolder, shownName;
    bool notSetUp = false;  // the record was not set up: it shows (and OK gives it) the program's defaults
};
