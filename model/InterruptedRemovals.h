#pragma once
// The moves of single files to another disk (a hunt's, a set-aside's) that
// a run did not live to finish: their notes lie in the settings folder
// (plat::RemovalNote), and the document's load settles them with the other
// notes, before any task reads the records.
#include <string>

// Points this run's notes at the document's settings folder and settles
// those of runs that ended: a file whose copy is whole at its new place
// leaves its old one, a copy that is not whole goes and the file stays; each
// said on the console (a refusal in red), a file any record or the script
// knows as its own never removed. `settingsFolder` (Windows form) is the
// document's (else nothing is settled). The number of files settled.
int SettleInterruptedRemovals(const std::string& settingsFolder);
