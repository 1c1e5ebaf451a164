#pragma once
// Sections a write on this thread came upon (file, section), told to a
// handler once the write has let its locks go, never under them: one list
// of each kind a thread, one handler of each kind. The kinds: a section a
// write found gone (a record the script removed or renamed), and a section
// whose kept change was dropped. Each may name the section that holds the
// record now, when the write found it renamed ("" when not known).
#include <functional>
#include <string>
#include <string_view>

namespace plat::profile {

enum class Notice { SectionGone, Dropped };
using NoticeHandler =
    std::function<void(const std::string& file, const std::string& section, const std::string& renamedTo)>;

// Notes the section on this thread's list of the kind, once (a second note
// that knows the record's new name gives it).
void NoteSection(Notice kind, const std::string& file, const std::string& section,
                 const std::string& renamedTo = {});
// Whether this thread's list of the kind holds the section (its name
// without case).
bool SectionNoted(Notice kind, const std::string& file, std::string_view section);
void SetNoticeHandler(Notice kind, NoticeHandler handler);
// Hands this thread's list of the kind to the kind's handler (to
// `unhandled`, when none is set) and empties it.
void TellNotices(Notice kind, const NoticeHandler& unhandled = {});

}  // namespace plat::profile
