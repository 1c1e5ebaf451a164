/*
 * Keeps one table of texts by id, built at its first use; a lookup returns a copy or nothing, and
 * setting an id again replaces its text.
 */
#include "ui/dialogs/DialogStrings.h"

#include <map>

namespace {
std::map<int, std::string>& Table() {
    static std::map<int, std::string> table = {
        {IDS_PROGRAM_TITLE, "NimbarCheck"},
        {IDC_HUNT_PATH_LIST, "Double click to remove path"},
    };
    return table;
}
}  // namespace

std::optional<std::string> DialogString(int id) {
    const auto it = Table().find(id);
    if (it == Table().end()) return std::nullopt;
    return it->second;
}

void SetDialogString(int id, const std::string& text) { Table()[id] = text; }
