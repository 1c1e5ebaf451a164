#pragma once
// What only tests (and the program's test hook) call of the profile files:
// seams that set the clock, hold the writer or look inside. Callers of the
// profile files use platform/ProfileIni.h.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ProfileIni.h"

namespace plat {

// Of a file's text, the length that reads as whole: all of it when it ends
// in a line end (or is empty); else up to the header of the section the cut
// last line belongs to - a cut last section is never read as a section.
std::size_t ProfileWholeLength(std::string_view text);

// Test seam: the clock by which the program sees how long a file has stood
// unchanged (steady; empty for the system's).
void SetProfileObservationClock(std::function<std::chrono::steady_clock::time_point()> clock);
// (The disks' clocks are not moved by it: a file whose last line has no
// line end must also be older by its disk's clock, which a test fakes by
// setting the file's times back.)
// Test seam: forgets what the program has seen of every file, as a new
// start of the program would.
void ForgetSharedFileObservations();

// Test seam: called with the native path just before each compare that
// precedes a replace (another program changing the file at that moment).
// Empty to remove.
void SetProfileBeforeReplaceHook(std::function<void(const std::string& native)> hook);
// Test seam: called with the native path just after each replace landed
// (another program taking the file away at once). Empty to remove.
void SetProfileAfterReplaceHook(std::function<void(const std::string& native)> hook);

// Test seam: called with the native path when a read made to keep a change
// has taken the file's bytes (or found it missing), before the file is
// looked at again (another program writing it at that moment). Empty to
// remove.
void SetProfileKeptReadHook(std::function<void(const std::string& native)> hook);

// Test seam: while held, the profile writer thread makes nothing (a kept
// change waits for the next write of its file, or the close).
void HoldProfileWriter(bool hold);

// No change is kept for the file (or any file), and the writer is not at
// it: what its kept changes came to (a red line, a record found gone) is
// said.
bool ProfileKeptSettled(const std::string& file = {});

// Drops every parsed copy (tests; after changing a file behind our back
// within the same second).
void ProfileFlushCache();

}  // namespace plat
