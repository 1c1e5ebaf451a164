#pragma once
// Popup menus made from a table of items: the main window's "Plugins" menu
// (the tool entries of the loaded plug-ins) and the like.
#include <string>
#include <vector>

class wxFrame;
class wxMenu;

struct MenuItemEntry {
    int command = 0;  // a 0 ends the table
    std::string text;
};

// A new popup inserted into `menu` at `position` under `name`, with one plain
// item per entry (up to an entry with command 0). The parent menu owns it.
wxMenu* InsertPopupMenu(wxMenu* menu, int position, const std::string& name,
                        const std::vector<MenuItemEntry>& items);
// The same at position 0 of the frame's fifth menu (index 4), named
// "Plugins"; null when the menu bar has no fifth menu.
wxMenu* AddPluginsMenu(wxFrame* frame, const std::vector<MenuItemEntry>& items);

// The items of the loaded plug-ins' switched-on tool / context entries:
// command 28500 + entry id, text the entry's caption.
std::vector<MenuItemEntry> PluginToolMenuItems();
std::vector<MenuItemEntry> PluginContextMenuItems();

// Takes the old "Plugins" popup out of the frame's fifth menu and, when the
// manager has tool entries, adds a new one.
void RebuildPluginsMenu(wxFrame* frame);
