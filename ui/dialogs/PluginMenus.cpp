/*
 * Turns tables of command numbers and captions into wxWidgets popup menus, and keeps the "Plugins"
 * popup in the frame's fifth menu in step with the plug-in manager. The manager hands out its
 * entries, each becomes a command number and a text, and the popup built from them belongs to the
 * menu it is inserted in. A refresh takes the old popup out first and builds a new one only when
 * there are entries.
 */
#include "ui/dialogs/PluginMenus.h"

#include "links/PluginHost.h"
#include "tasks/PluginEvents.h"
#include "ui/main/WxText.h"

#include <wx/frame.h>
#include <wx/menu.h>

namespace {

const char* const kPluginsMenuName = "Plugins";

wxMenu* FifthMenu(wxFrame* frame) {
    wxMenuBar* bar = frame ? frame->GetMenuBar() : nullptr;
    return bar && bar->GetMenuCount() > 4 ? bar->GetMenu(4) : nullptr;
}

std::vector<MenuItemEntry> ItemsOf(const std::vector<const CNMCEvent*>& entries) {
    std::vector<MenuItemEntry> items;
    for (const CNMCEvent* e : entries) items.push_back({kPluginCommandBase + e->GetId(), e->GetCaption()});
    return items;
}

}  // namespace

wxMenu* InsertPopupMenu(wxMenu* menu, int position, const std::string& name,
                        const std::vector<MenuItemEntry>& items) {
    if (!menu) return nullptr;
    auto* popup = new wxMenu;
    for (const auto& item : items) {
        if (item.command == 0) break;
        popup->Append(item.command, ToWx(item.text));
    }
    menu->Insert(size_t(position), wxID_ANY, ToWx(name), popup);
    return popup;
}

wxMenu* AddPluginsMenu(wxFrame* frame, const std::vector<MenuItemEntry>& items) {
    wxMenu* tools = FifthMenu(frame);
    return tools ? InsertPopupMenu(tools, 0, kPluginsMenuName, items) : nullptr;
}

std::vector<MenuItemEntry> PluginToolMenuItems() {
    std::vector<const CNMCEvent*> entries;
    if (CPluginManager* m = GetPluginManager()) m->GetPluginToolEntries(entries);
    return ItemsOf(entries);
}

std::vector<MenuItemEntry> PluginContextMenuItems() {
    std::vector<const CNMCEvent*> entries;
    if (CPluginManager* m = GetPluginManager()) m->GetPluginContextEntries(entries);
    return ItemsOf(entries);
}

void RebuildPluginsMenu(wxFrame* frame) {
    wxMenu* tools = FifthMenu(frame);
    if (!tools) return;
    // The old popup is found by its label with the mnemonic marks stripped. Destroying it changes
    // the list being walked, so the loop must leave at once.
    for (wxMenuItem* item : tools->GetMenuItems()) {
        if (item->IsSubMenu() && item->GetItemLabelText() == kPluginsMenuName) {
            tools->Destroy(item);
            break;
        }
    }
    const auto items = PluginToolMenuItems();
    if (!items.empty()) AddPluginsMenu(frame, items);
}
