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

using Noted = std::vector<std::pair<std::string, std::string>>;
constexpr int kKinds = 2;
thread_local Noted t_noted[kKinds];

std::mutex& HandlersMutex()
{
    static std::mutex m;
    return m;
}

NoticeHandler& HandlerOf(Notice kind)
{
    static NoticeHandler handlers[kKinds];
    return handlers[int(kind)];
}

}  // namespace

void NoteSection(Notice kind, const std::string& file, const std::string& section)
{
    Noted& noted = t_noted[int(kind)];
    const std::pair<std::string, std::string> at{file, section};
    if (std::find(noted.begin(), noted.end(), at) == noted.end())
        noted.push_back(at);
}

bool SectionNoted(Notice kind, const std::string& file, std::string_view section)
{
    const Noted& noted = t_noted[int(kind)];
    return std::any_of(noted.begin(), noted.end(),
                       [&](const auto& at) { return at.first == file && EqualNoCase(at.second, section); });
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
    told.swap(noted);
    NoticeHandler handler;
    {
        std::lock_guard<std::mutex> lock(HandlersMutex());
        handler = HandlerOf(kind);
    }
    for (const auto& [file, section] : told) {
        if (handler)
            handler(file, section);
        else if (unhandled)
            unhandled(file, section);
    }
}

}  // namespace plat::profile
