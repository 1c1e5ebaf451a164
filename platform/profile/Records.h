#pragma once
// The files of records the script keeps (the trigger files): no write of
// the program makes a section there but a record the user adds
// (ProfileSectionAdding); a write for a record whose section is gone
// writes nothing, and the handler hears of it once the write has let its
// locks go. Any thread; the list of such files under its own mutex, the
// rest the calling thread's own.
#include <string>
#include <utility>
#include <vector>

namespace plat::profile {

bool RecordFileNative(const std::string& native);
// The key naming a record of the file (MarkProfileRecordFile), or "".
std::string RecordIdentityKey(const std::string& native);
// The last write on this thread wrote nothing: its section is gone.
extern thread_local bool t_sectionGone;
// `renamedTo`: the section that holds the record now, when known.
void NoteSectionGone(const std::string& file, const std::string& section, const std::string& renamedTo = {});
// Tells the handler of each section found gone on this thread (no lock of
// a write is held any more).
void SaySectionsGone();
// Of a write to `native`: whether it may only change a section the file
// holds.
bool SectionMustExist(const std::string& native);
// Of a write to `native` that found it missing: whether it is a file
// another program keeps that this program has seen (MarkProfileKeptByOthers),
// away for a moment. `NoteFileThere` notes a look that found it there.
bool KeptByOthersAway(const std::string& native);
void NoteFileThere(const std::string& native);

}  // namespace plat::profile
