#pragma once
// The command line of NimbarCheck. An argument that names an existing folder
// is the IRC client's folder, one that names an existing file the folder that
// holds it (the first one; quotes dropped, in the shared files' Windows form
// with a trailing backslash); only an argument
// that is not a path can be a switch: "/TRAY" anywhere in it starts the
// program in the tray, "nologo" hides the splash window, "--help" asks for
// the usage. Everything else is named in `problems`, one line each, for
// standard error.
#include <string>
#include <vector>

struct ProgramArguments {
    std::string folder;
    bool tray = false;
    bool splash = true;
    bool help = false;
    std::vector<std::string> problems;
};

// `args` without the program's name; Windows-form paths go through the drive map.
ProgramArguments ParseProgramArguments(const std::vector<std::string>& args);

// True for "--help", "-h", "-?", "/?" and "/help" (any case).
bool IsHelpArgument(const std::string& arg);

// The text `NimbarCheck --help` prints.
const char* ProgramUsage();
