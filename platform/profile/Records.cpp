// The files of records the script keeps, where no write makes a section
// (see Records.h).
#include "platform/ProfileIni.h"

#include "platform/profile/Notices.h"
#include "platform/profile/Records.h"
#include "platform/profile/Writes.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlainFile.h"
#include "platform/PlatformLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace plat {

using namespace profile;

// ---- files of records the script keeps: no write makes a section there ----
namespace profile {

std::string WriteTarget(std::string native);

std::mutex& RecordFilesMutex()
{
    static std::mutex m;
    return m;
}

std::vector<std::string>& RecordFiles()
{
    static std::vector<std::string> files;  // native paths, as writes name them
    return files;
}

bool RecordFileNative(const std::string& native)
{
    std::lock_guard<std::mutex> lock(RecordFilesMutex());
    return std::find(RecordFiles().begin(), RecordFiles().end(), native) != RecordFiles().end();
}

std::map<std::string, std::string>& RecordIdentityKeys()
{
    static std::map<std::string, std::string> keys;  // native path -> key (under RecordFilesMutex)
    return keys;
}

std::string RecordIdentityKey(const std::string& native)
{
    std::lock_guard<std::mutex> lock(RecordFilesMutex());
    const auto it = RecordIdentityKeys().find(native);
    return it == RecordIdentityKeys().end() ? std::string() : it->second;
}

// Scopes of this thread in which a write may make a section (a record the
// user adds).
thread_local int t_addingSections = 0;
// The last write on this thread wrote nothing: its section is gone.
thread_local bool t_sectionGone = false;
void NoteSectionGone(const std::string& file, const std::string& section, const std::string& renamedTo)
{
    NoteSection(Notice::SectionGone, file, section, renamedTo);
}

// Tells the handler of each section found gone on this thread (no lock of
// a write is held any more).
void SaySectionsGone()
{
    TellNotices(Notice::SectionGone, [](const std::string& file, const std::string& section, const std::string&) {
        Log(file + ": [" + section + "] is no longer in the file (another program removed or renamed it): "
                   "nothing is written for it");
    });
}

// Of a write to `native`: whether it may only change a section the file
// holds.
bool SectionMustExist(const std::string& native) { return t_addingSections == 0 && RecordFileNative(native); }

// Files another program keeps, by native path as writes name them: whether
// this program has seen each there.
std::map<std::string, bool>& KeptByOthersFiles()
{
    static std::map<std::string, bool> files;
    return files;
}

bool KeptByOthersAway(const std::string& native)
{
    std::lock_guard<std::mutex> lock(RecordFilesMutex());
    const auto it = KeptByOthersFiles().find(native);
    return it != KeptByOthersFiles().end() && it->second;
}

void NoteFileThere(const std::string& native)
{
    std::lock_guard<std::mutex> lock(RecordFilesMutex());
    const auto it = KeptByOthersFiles().find(native);
    if (it != KeptByOthersFiles().end())
        it->second = true;
}

}  // namespace profile

void MarkProfileKeptByOthers(const std::string& file)
{
    std::string native;
    if (!ToNative(file, native))
        return;
    struct stat st;
    const bool there = stat(native.c_str(), &st) == 0;
    const std::string target = WriteTarget(native);
    std::lock_guard<std::mutex> lock(RecordFilesMutex());
    for (const std::string& name : {native, target}) {
        bool& seen = KeptByOthersFiles()[name];
        seen = seen || there;
    }
}

void MarkProfileRecordFile(const std::string& file, const std::string& identityKey)
{
    std::string native;
    if (!ToNative(file, native))
        return;
    for (const std::string& name : {native, WriteTarget(native)}) {
        if (!identityKey.empty()) {
            std::lock_guard<std::mutex> lock(RecordFilesMutex());
            RecordIdentityKeys()[name] = identityKey;
        }
        if (RecordFileNative(name))
            continue;
        std::lock_guard<std::mutex> lock(RecordFilesMutex());
        RecordFiles().push_back(name);
    }
}

ProfileSectionAdding::ProfileSectionAdding() { ++t_addingSections; }
ProfileSectionAdding::~ProfileSectionAdding() { --t_addingSections; }

bool ProfileSectionGone() { return t_sectionGone; }

void SetProfileSectionGoneHandler(
    std::function<void(const std::string& file, const std::string& section, const std::string& renamedTo)> handler)
{
    SetNoticeHandler(Notice::SectionGone, std::move(handler));
}

}  // namespace plat
