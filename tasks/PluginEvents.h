#pragma once
// Calls of the tasks into the plug-in host (links), as one table. The host
// installs it at start-up; until then, and while plug-ins are off, every
// entry gives the answer of a program without plug-ins.
//
// Threads: the entries are called from a task's worker thread; the host
// keeps its manager alive while a task may be inside one of its calls.
#include <functional>
#include <string>
#include <vector>

// Entry ids of the five hooks; context entries are 500-999, tools 1000-1499.
enum PluginEntryId : int {
    PLUGIN_PRE_CHECK = 4,
    PLUGIN_POST_CHECK = 5,
    PLUGIN_PRE_HUNT = 6,
    PLUGIN_POST_HUNT = 7,
    PLUGIN_NEW_CSV = 8,
};
// Menu command of an entry: 28500 + its id.
constexpr int kPluginCommandBase = 28500;

struct PluginEventHooks {
    // Calls the entry of every loaded plug-in that has it switched on, in
    // load order, appending each answer (also an empty one); returns how
    // many plug-ins were called. Default: no plug-ins, 0.
    std::function<int(int entryId, const std::string& text1, const std::string& text2,
                      std::vector<std::string>& answers)>
        callEvent;
};

PluginEventHooks& GetPluginEventHooks();
// callEvent, or 0 with no answers while none is installed.
int FirePluginEvent(int entryId, const std::string& text1, const std::string& text2,
                    std::vector<std::string>& answers);
