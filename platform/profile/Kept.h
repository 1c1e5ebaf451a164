#pragma once
// Changes kept for later (platform/profile/KeptQueue.h holds them and owns
// the writer thread): how a write that cannot be made now is packed with
// what the program read there, when a kept change no longer means what it
// meant, and how the kept changes of a file are made first, under the
// locks the caller holds.
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile/KeptQueue.h"
#include "platform/profile/Notices.h"
#include "platform/profile/Text.h"
#include "platform/profile/Writes.h"

namespace plat::profile {

// Why a change is kept, for its line.
const char* const kBehindKept = "changes asked before it are still waiting";
const char* const kInProcessBusy = "another write of this program was under way";
inline std::string FolderBusy(const std::string& folder)
{
    return "another program holds the lock of the folder " + folder;
}

// Declared before a write's locks: tells the drop handler of what was
// dropped after they are let go.
struct TellDrops {
    TellDrops() = default;
    TellDrops(const TellDrops&) = delete;
    TellDrops& operator=(const TellDrops&) = delete;
    ~TellDrops() { TellNotices(Notice::Dropped); }
};

// `renamedTo`: the section that holds the record now, when the change was
// dropped because the record took that name.
void NoteDropped(const std::string& file, const std::string& section, const std::string& renamedTo = {});

// The kept edits of the file laid over its parsed copy (reads see them).
void ApplyKeptEdits(const std::string& native, Doc& doc);
// A write that cannot be made now is kept (see ProfileWriteKept).
bool KeepRun(const std::string& file, const std::string& native, KeptChange::Kind kind, std::string bytes,
             const std::string& why);
bool KeepEdits(const std::string& file, const std::string& native, const EditLog& edits, const std::string& why);
// Why a write that could not have its locks keeps its change.
std::string WhyBusy(bool inProcessBusy, const std::string& folder);
// Makes the changes kept for the file, in order; the caller holds the locks.
KeptResult MakeKeptLocked(const std::string& native);
// Under the locks: the file's kept changes are made first, then the edits.
bool WriteOrKeepLocked(const std::string& file, const std::string& native, const EditLog& edits,
                       bool hadBytes = false);

}  // namespace plat::profile
