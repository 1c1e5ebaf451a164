#pragma once
// The program's window and tray icons by their numbers: 128 the program,
// 400 the program while new leeches are blocked (crossed out in red), 165
// the tray icon, 314 the burn tray icon.
#include <wx/iconbndl.h>

wxIconBundle ProgramIcons(int id);
wxIcon ProgramIcon(int id, int size = 16);
