// Sections a write came upon, told once its locks are let go (see
// Notices.h).
#include "platform/profile/Notices.h"

#include "platform/Encoding.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace plat::profile {
namespace {

struct NotedSection {
    std::string file, section, renamedTo;
};
using Noted = std::vector<NotedSection>;
// One slot for each value of Notice, which indexes the arrays unchecked: a kind added there needs
// this raised too.
constexpr int kKinds = 2;
// Each thread touches only its own lists, so they need no lock; what it noted is told only by its
// own TellNotices call.
thread_local Noted t_noted[kKinds];

std::mutex& HandlersMutex()
{
    static std::mutex m;
    return m;
}

// The reference is to shared state: use it only while holding HandlersMutex.
NoticeHandler& HandlerOf(Notice kind)
{
    static NoticeHandler handlers[kKinds];
    return handlers[int(kind)];
}

}  // namespace

void NoteSection(Notice kind, const std::string& file, const std::string& section, const std::string& renamedTo)
{
    Noted& noted = t_noted[int(kind)];
    const auto at = std::find_if(noted.begin(), noted.end(),
                                 [&](const NotedSection& n) { return n.file == file && n.section == section; });
    // The first known new name stays: noted with "", then "B", then "C", the entry keeps "B".
    if (at == noted.end())
        noted.push_back({file, section, renamedTo});
    else if (at->renamedTo.empty())
        at->renamedTo = renamedTo;
}

bool SectionNoted(Notice kind, const std::string& file, std::string_view section)
{
    const Noted& noted = t_noted[int(kind)];
    return std::any_of(noted.begin(), noted.end(),
                       [&](const NotedSection& at) { return at.file == file && EqualNoCase(at.section, section); });
}

void SetNoticeHandler(Notice kind, NoticeHandler handler)
{
    std::lock_guard<std::mutex> lock(HandlersMutex());
    HandlerOf(kind) = std::move(handler);
}

void TellNotices(Notice kind, const NoticeHandler& unhandled)
{
    Noted& noted = t_noted[int(kind)];
    if (noted.empty())
        return;
    Noted told;
    // Emptied before the calls, so a section noted by a handler waits for the next telling and
    // cannot disturb the loop.
    told.swap(noted);
    NoticeHandler handler;
    {
        std::lock_guard<std::mutex> lock(HandlersMutex());
        // Copied to run outside the mutex, so a handler may itself call SetNoticeHandler without
        // deadlock.
        handler = HandlerOf(kind);
    }
    for (const NotedSection& n : told) {
        if (handler)
            handler(n.file, n.section, n.renamedTo);
        else if (unhandled)
            unhandled(n.file, n.section, n.renamedTo);
    }
}

}  // namespace plat::profile
