// The change log and the help page carried inside the program; the main
// window writes them beside the program ("NMCU_ChangeLog.txt", "NimbarCheck.html").
#include "ui/main/ProgramResources.h"

#include "model/BinRes.h"

#include <cstring>

namespace {

// The raw literal keeps line breaks and quotes as typed, and the text starts right after the
// opening bracket so that it has no empty first line. A closing bracket directly followed by a
// double quote would end it early.
const char kChangeLog[] = R"(NimbarCheck - what is new
=========================

- The main window: every menu command works, except four that stay greyed
  by design (Update triggers, Clean-up repair directory, Clean-up cache
  directory, Fix "Collections need recheck" problems); their keys do nothing.
  The triggers are updated with "Download and update triggers".
- The window can hide in the tray where the desktop shows tray icons;
  elsewhere it is minimised, never hidden.
- Closing while a task runs says that it waits for the task to stop; closing
  again ends the program at once without freeing what the task still uses.
- The CSV Date column shows local time.
- A window closed maximised keeps its normal size for when it is restored.
)";

// The page declares UTF-8, so characters beyond ASCII typed here must be stored in that encoding.
// The key table is fixed text: a changed shortcut has to be changed here too.
const char kHelp[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>NimbarCheck help</title></head>
<body>
<h1>NimbarCheck</h1>
<p>NimbarCheck keeps collections of pictures and videos in order against
their CSV file lists (name, size, CRC-32, sub-folder, comment).</p>
<h2>The main window</h2>
<ul>
<li>Left: the groups of collections. Right: the collections of the chosen group;
tick a collection's box to mark it.</li>
<li>Below: the log and the task list. Tasks run one after another; the task
list can move and delete waiting tasks.</li>
</ul>
<h2>Keys</h2>
<table>
<tr><td>F5</td><td>Check the marked collections</td></tr>
<tr><td>Shift+F5</td><td>Leech the marked collections</td></tr>
<tr><td>Esc</td><td>Stop processing</td></tr>
<tr><td>Ctrl+A</td><td>Mark all</td></tr>
<tr><td>Ctrl+I</td><td>Invert the marks</td></tr>
<tr><td>Ctrl+Shift+A</td><td>Select all</td></tr>
<tr><td>F9</td><td>Go to the focused collection's trigger</td></tr>
<tr><td>Ctrl+R</td><td>Refresh</td></tr>
<tr><td>Ctrl+B, Ctrl+L, Ctrl+O, Ctrl+U</td><td>Show burned, online, offline, not set up collections</td></tr>
</table>
</body></html>
)";

}  // namespace

// Hands BinRes the address and length of each text under a type and a number, which together name
// it.
void RegisterProgramResources() {
    // strlen leaves out the terminating zero, so no stray byte follows the text. The arrays last
    // as long as the program, so their addresses stay valid.
    BinRes::Register("TXT", 416, kChangeLog, std::strlen(kChangeLog));
    BinRes::Register("HELP", 419, kHelp, std::strlen(kHelp));
}
