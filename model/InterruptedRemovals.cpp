#include "model/InterruptedRemovals.h"

#include <optional>

#include "foundation/Log.h"
#include "model/KnownFiles.h"
#include "model/NimbarCheckDoc.h"
#include "platform/Paths.h"
#include "platform/RemovalNote.h"

namespace {
std::string NativeFolder(const std::string& win)
{
    std::string native;
    if (!win.empty() && !plat::ToNative(win, native))
        native = plat::NativePath(win);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return native;
}
}  // namespace

int SettleInterruptedRemovals(const std::string& settingsFolder)
{
    // The notes of this run lie in the settings folder of the document of
    // the moment (none without one).
    plat::SetRemovalNoteFolder([] {
        const CNimbarCheckDoc* doc = GetNimbarDoc();
        return doc ? NativeFolder(doc->GetSettingsFolderPath()) : std::string();
    });
    if (NativeFolder(settingsFolder) != plat::RemovalNoteFolder())
        return 0;  // (not the document's: nothing of its notes is settled)
    std::optional<KnownFiles> known;  // taken once, when a file is to go
    const int settled = plat::SettleRemovalNotes(
        [](const std::string& line, bool red) { AddLogLine(red ? MakeRedText(line) : line); },
        [&known](const std::string& path, std::string& why) {
            if (!known)
                known.emplace(KnownFiles::Take());
            const std::string win = plat::WindowsPath(path);
            const std::string what = win.empty() ? std::string() : known->KnownAsOther(win, {{}, FileRole::Taken});
            if (what.empty())
                return true;
            why = "it is " + what;
            return false;
        });
    if (settled > 0)
        NotifyNewLog();
    return settled;
}
