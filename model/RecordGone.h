#pragma once
// A record the script removed stays removed. Trigger files are marked as the
// script's (model/TriggerFiles.cpp), so the profile layer makes no section
// there but one the user adds: a write for a record whose section is gone
// writes nothing. Here that is said, in one red line naming the record and
// the file, and the window is asked to read the trigger files again, so the
// row goes or takes its new name.
#include <string>

class CCollectionInfo;

// Installs the profile layer's handler (the document does, as it starts).
void InstallRecordGoneHandler();
// The red line and the reload for `section` of `triggerFile` (any thread);
// said once until the trigger files are read again. `line`: the command's
// own words for it, said in red instead of the plain account.
void SayRecordGone(const std::string& triggerFile, const std::string& section, const std::string& line = {});
// After a reload of the trigger files: a record gone again is said again.
void ForgetRecordsGone();
// Whether the record's section is in its trigger file as it is now (a whole
// read); when the file is whole and the section is not there, it is said
// gone (SayRecordGone). A record without a trigger file has its section.
bool RecordSectionThere(const CCollectionInfo& c);
