// The program's start-up wiring installs every hook of every hook table: a
// hook left at its default hides a feature that was never wired (F3 only
// checked, the statistics never fetched, the LEECHES list never refilled).
#include "model/ModelHooks.h"
#include "tasks/LeechManager.h"
#include "tasks/PluginEvents.h"
#include "tasks/QueuedOperations.h"
#include "tasks/TaskBodies.h"
#include "tasks/UpdateTasks.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/main/ProgramWiring.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr size_t kHookSize = sizeof(std::function<void()>);

// Each table's members, by name and whether it is installed. The count of
// listed members must match the table's size, so a member added later must
// be listed here (and installed, or named as an allowed default below).
struct Table {
    std::string name;
    size_t entries;  // std::function members the table holds
    std::vector<std::pair<std::string, bool>> members;
};

#define HOOK(table, member) {#member, static_cast<bool>(table.member)}

// Hooks allowed to keep their default, each with the reason. The default
// gives the same answer as the service would (the model's accessor defaults
// are the real ones), so there is nothing to install.
const std::vector<std::string> kAllowedDefaults = {
    // The model's seams for tests: the program leaves them empty, and an
    // empty one is the model's own function (a CSV hunt beside the lost one,
    // the drive type of the mount table), which tests cannot stage.
    "ModelHooks.huntMissingCSV", "ModelHooks.isOnCdRomDrive",
};

bool Allowed(const std::string& name) {
    for (const std::string& a : kAllowedDefaults)
        if (a == name) return true;
    return false;
}

}  // namespace

TEST(ProgramWiring, EveryHookOfEveryTableIsInstalledOrNamedAsAnAllowedDefault) {
    InstallProgramWiring(nullptr);

    const ModelHooks& m = GetModelHooks();
    const TaskBodies& b = GetTaskBodies();
    const QueuedOperations& q = GetQueuedOperations();
    const PluginEventHooks& p = GetPluginEventHooks();
    const LeechHooks& l = GetLeechHooks();
    const TorrentTaskHooks& t = GetTorrentTaskHooks();
    const SettingsDialogHooks& d = GetSettingsDialogHooks();
    const std::vector<Table> tables = {
        {"ModelHooks", (sizeof(ModelHooks) - sizeof(void*)) / kHookSize,
         {HOOK(m, csvTotals), HOOK(m, checkCsvList), HOOK(m, compareCsvLists), HOOK(m, listNamesFile),
          HOOK(m, countMediaLocation),
          HOOK(m, clearMediaLocations), HOOK(m, lockCaches), HOOK(m, unlockCaches), HOOK(m, loadExclusionRules),
          HOOK(m, recreatePlugins), HOOK(m, rebuildPluginMenu), HOOK(m, preferencesDialog),
          HOOK(m, editDefaultPaths), HOOK(m, imageViewerFound), HOOK(m, updateTitle), HOOK(m, logCSVChanged),
          HOOK(m, autoSetupContains), HOOK(m, exclusionRule), HOOK(m, countFolderFiles), HOOK(m, listedPlaces),
          HOOK(m, renameCachePaths), HOOK(m, huntMissingCSV), HOOK(m, isOnCdRomDrive)}},
        {"TaskBodies", sizeof(TaskBodies) / kHookSize,
         {HOOK(b, queueNewCsvCheck), HOOK(b, nextStatsUrl), HOOK(b, isBurning), HOOK(b, updateAddressSet),
          HOOK(b, checkUpdateVersion), HOOK(b, downloadUpdate), HOOK(b, startDownloadedUpdate),
          HOOK(b, exitProgram)}},
        {"QueuedOperations", sizeof(QueuedOperations) / kHookSize,
         {HOOK(q, askHuntFolders), HOOK(q, burnRunningShowIt), HOOK(q, startBurn)}},
        {"PluginEventHooks", sizeof(PluginEventHooks) / kHookSize, {HOOK(p, callEvent)}},
        {"LeechHooks", sizeof(LeechHooks) / kHookSize, {HOOK(l, refillLeeches), HOOK(l, leaveSearchMode)}},
        {"SettingsDialogHooks", sizeof(SettingsDialogHooks) / kHookSize, {HOOK(d, colorScheme)}},
        {"TorrentTaskHooks", sizeof(TorrentTaskHooks) / kHookSize, {HOOK(t, ask), HOOK(t, makeBuilder)}},
    };
    for (const Table& table : tables) {
        EXPECT_EQ(table.members.size(), table.entries) << table.name << " has members this test does not list";
        for (const auto& [member, installed] : table.members) {
            const std::string name = table.name + "." + member;
            if (Allowed(name)) EXPECT_FALSE(installed) << name << " is installed now: take it off the allowed list";
            else EXPECT_TRUE(installed) << name << " is not installed by the program's wiring";
        }
    }
    EXPECT_NE(m.taskRunningLock, nullptr) << "the task queue's lock";
}
