#pragma once
// A record the script removed stays removed. Trigger files are marked as the
// script's (model/TriggerFiles.cpp), so the profile layer makes no section
// there but one the user adds: a write for a record whose section is gone
// writes nothing. Here that is said, in one red line naming the record and
// the file, and the window is asked to read the trigger files again, so the
// row goes or takes its new name.
//
// A trigger file away for a moment (renamed aside, deleted and written anew,
// rewritten from its start) says nothing of its records: no record is said
// gone from such a read. It is said away once, its rows stay, and a command
// that would judge it waits for it to be whole (off the window thread).
#include <functional>
#include <string>

class CCollectionInfo;

// Installs the profile layer's handlers (the document does, as it starts):
// a section gone, and a kept change dropped (a list moved for it whose new
// place is not written goes back, then the view is told).
void InstallRecordGoneHandler();
// What the window does for a record whose kept change was dropped (any
// thread, after the locks are let go); none by default.
void SetKeptChangeDroppedView(std::function<void(const std::string& file, const std::string& section)> view);
// The red line and the reload for `section` of `triggerFile` (any thread);
// the plain account said once until the trigger files are read again.
// `line`: the command's own words for it, said in red instead of the plain
// account, each time. True when a line was said now.
bool SayRecordGone(const std::string& triggerFile, const std::string& section, const std::string& line = {});
// The plain account of a write for a record gone: "NAME: nothing written,
// FILE no longer holds [SECTION] ...".
std::string RecordGoneLine(const std::string& triggerFile, const std::string& section);
// After a reload of the trigger files: a record gone again is said again.
void ForgetRecordsGone();
// Whether the record's section is in its trigger file as it is now (a whole
// read); when the file is whole and the section is not there, it is said
// gone (SayRecordGone). A record without a trigger file has its section.
// When the file is not whole (after the wait), the record is said to wait
// for it and false is answered too: nothing is done for it now.
// `done` ("checked"): when it was said gone before, the command says it is
// not done ("NAME not checked: ...").
bool RecordSectionThere(const CCollectionInfo& c, const std::string& done = {});
// Whether the trigger file can be judged as it stands: there, read whole
// (not cut short, holding sections) and left as it is by other programs for
// the stand time, as this program saw it. With `wait`, off the window
// thread, it waits for that while the work is not stopped, within the
// file's one bound: every command waiting for the same file waits for the
// same end, and once that has passed none waits for the file again until
// it has been seen whole (each then judges it as it stands, at once).
bool SharedIniWhole(const std::string& file, bool wait);
// Whether the file is there and reads whole now (not cut short, holding
// sections), changed a moment ago or not: one that does is not away, only
// not judged yet.
bool SharedIniReadWhole(const std::string& file);
// Before a command takes the trigger folder's lock to act on a record: when
// its section is not in the file as it stands, waits (as SharedIniWhole)
// for the file to be whole, so that the command judges the whole file.
void WaitForRecordsFile(const std::string& file, const std::string& section);
// Under that lock, a section not found: said gone when the file is whole
// (SayRecordGone, with the command's `line`), else `awayLine` is said in red
// and the file said away. True when it was said gone.
bool SayRecordGoneOrAway(const std::string& file, const std::string& section, const std::string& awayLine,
                         const std::string& line = {});
// One line, once until it is whole again: the shared file is away and what
// it holds stays listed (or `then`, what follows instead). Any thread.
void SaySharedFileAway(const std::string& file, const std::string& then = {});
// The file is whole again: a later absence is said again.
void SharedFileBack(const std::string& file);
