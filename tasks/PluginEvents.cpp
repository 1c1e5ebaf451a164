/*
 * Holds the one table of plug-in calls; while its entry is empty, FirePluginEvent returns 0 and
 * leaves `answers` untouched.
 */
#include "tasks/PluginEvents.h"

PluginEventHooks& GetPluginEventHooks() {
    static PluginEventHooks hooks;
    return hooks;
}

int FirePluginEvent(int entryId, const std::string& text1, const std::string& text2,
                    std::vector<std::string>& answers) {
    auto& h = GetPluginEventHooks();
    return h.callEvent ? h.callEvent(entryId, text1, text2, answers) : 0;
}
