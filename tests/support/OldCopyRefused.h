#pragma once
// A moved file whose copy is made whole, then kept by the disk: from the
// copy on, the disk (a share whose connection drops) refuses the file's
// removal and its name back, until this ends. With `otherDisk` the first
// rename is refused with EXDEV, as a move to another disk meets it, so the
// file is copied.
#include "platform/FaultPoint.h"
#include "platform/FileOps.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

class OldCopyRefused {
public:
    explicit OldCopyRefused(bool otherDisk)
    {
        if (otherDisk) {
            plat::fault::FaultPlan exdev;
            exdev.kinds = plat::fault::kRename;
            exdev.error = EXDEV;  // the first rename: another disk
            exdev.everyThread = true;
            armed.emplace(exdev);
        }
        plat::SetMovedCopyHookForTests([this](const std::string&) {
            plat::fault::FaultPlan refuse;
            refuse.kinds = plat::fault::kUnlink | plat::fault::kRename;  // (the rename aside is not counted)
            refuse.times = 0;
            refuse.error = ENOTCONN;
            refuse.everyThread = true;
            armed.reset();
            armed.emplace(refuse);
        });
    }
    ~OldCopyRefused() { End(); }
    OldCopyRefused(const OldCopyRefused&) = delete;
    OldCopyRefused& operator=(const OldCopyRefused&) = delete;
    // The disk answers again.
    void End()
    {
        armed.reset();
        plat::SetMovedCopyHookForTests(nullptr);
    }

private:
    std::optional<plat::fault::FaultArmed> armed;
};

// The file in `folder` under the program's hidden name for a file taken
// aside; empty when there is none.
inline std::string HiddenCopyIn(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind(plat::kCopyTemporaryPrefix, 0) == 0)
            return e.path().string();
    return {};
}

}  // namespace testsupport
