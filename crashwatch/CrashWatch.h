// crashwatch: waits for its parent (the IRC client) to end and restarts the
// client when the signal file shows that it did not shut down cleanly.
#pragma once

#include <cstdio>
#include <string>

namespace crashwatch {

// Turns a path as the Windows side gives it into a path of this system.
// "Z:\dir\file" becomes "/dir/file" (Wine's default drive Z: is the root);
// another drive letter X: goes through Wine's drive links,
// "<prefix>/dosdevices/x:/..." where the prefix is winePrefix (when empty:
// $WINEPREFIX, else $HOME/.wine). Backslashes become slashes. A path without
// a drive letter keeps its form apart from the separators.
std::string MapWindowsPath(const std::string& path, const std::string& winePrefix = {});

// True when the (mapped) program is a Windows program that has to run
// through Wine: it ends in ".exe" and cannot be executed directly.
bool NeedsWine(const std::string& mappedPath);

// What may be done with the signal file once the parent has ended. The IRC
// side's signal file carries nothing but its existence, so only a small
// regular file (kMaxSignalFileBytes at most) is removed: not executable, not
// the program to restart (compared by device and inode, through links), not
// named like a program (".exe", ".dll", ".sh", ...) and not starting like
// one ("MZ", ELF, "#!"). Anything else is refused with the reason, so
// swapped arguments or a folder never lose a file (files from Windows
// shares or archives often lack execute bits).
inline constexpr long long kMaxSignalFileBytes = 4096;
enum class SignalFile { Missing, Removable, Refused };
SignalFile CheckSignalFile(const std::string& mappedSignal, const std::string& mappedProgram,
                           std::string* reason);

// Starts the program at the given (Windows-form or native) path without
// arguments, with crashwatch's environment and folder; does not wait.
// Prints "Running ..." or "Unable to restart ..." to out.
bool RestartProgram(const std::string& programPath, std::FILE* out);

// The whole run; returns the exit code. lingerMs is the pause before the end.
int Run(int argc, char** argv, std::FILE* out, int lingerMs);

}  // namespace crashwatch
