#pragma once
// The program's document opened on a generated IRC client folder as a
// start-up opens it: the program's own folder is `work`/prog, the instance
// lock lies in `work`, and the file lists' services (the list reader's
// counts, the caches) are installed.
// Null when the start-up refused.
#include <filesystem>
#include <memory>

#include "filelists/CacheSetup.h"
#include "filelists/ModelServices.h"
#include "foundation/SettingsFiles.h"
#include "model/InstanceGuard.h"
#include "model/NimbarCheckDoc.h"
#include "tests/support/ScopedEnv.h"
#include "tests/ui/IrcFolderMaker.h"

// The document's preparing thread reads the environment: a test's change of
// it waits for that thread and holds it until the value is back.
inline const bool g_environmentWaitsForPreparing = [] {
    EnvironmentChangeHold() = [] {
        CNimbarCheckDoc* doc = GetNimbarDoc();
        return doc ? doc->PauseChecksPreparation() : std::shared_ptr<void>();
    };
    return true;
}();

inline std::unique_ptr<CNimbarCheckDoc> OpenTestDocument(const std::filesystem::path& work,
                                                        const std::filesystem::path& ircFolder)
{
    std::filesystem::create_directories(work / "prog");
    SetExeFolder(ircmaker::Win(work / "prog", true));
    SetInstanceLockFolder(work.string());
    auto doc = std::make_unique<CNimbarCheckDoc>();
    doc->programFolder = ircmaker::Win(work / "prog", true);
    doc->mainIniPath = doc->programFolder + "nimbarcheck.ini";
    InstallFileListServices();
    doc->SetCommandLineFolder(ircmaker::Win(ircFolder, true));
    return doc->OnNewDocument() ? std::move(doc) : nullptr;
}
