#pragma once
// How the portable layer reports what it could not do. The layer sits below
// the program's log, so the foundation installs a handler at start-up
// (InstallPlatformLog); until then lines go to stderr.
#include <functional>
#include <string>

namespace plat {

using LogHandler = std::function<void(const std::string& line)>;

// Installs the handler (an empty one restores stderr). Thread-safe.
void SetLogHandler(LogHandler handler);
// Reports one line (plain text, 8-bit Windows-1252 like every other text).
void Log(const std::string& line);

// The same for a line that tells, not warns (the foundation shows it plain,
// not red). Until a handler is installed lines go to stderr.
void SetNoteHandler(LogHandler handler);
void Note(const std::string& line);

}  // namespace plat
