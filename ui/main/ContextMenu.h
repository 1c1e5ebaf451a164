#pragma once
// The collection list's context menu, rebuilt at every right click from the
// focused record's current state. A command whose work this program does not
// have yet is greyed, never offered to do something else. Window thread only.
#include "ui/main/CollectionAccess.h"

#include <memory>
#include <string>
#include <vector>

class wxMenu;

// Command ids of the menu that are neither flag commands (CollectionFlags.h)
// nor the leech manager's.
enum : int {
    CTX_COLL_SETUP = 32908,
    CTX_CHECK_WITH_CACHE = 271,
    CTX_CHECK_WITHOUT_CACHE = 272,
    CTX_VISIT_WEBSITE = 32862,
    CTX_WHEREIS = 32997,
    CTX_HUNT_TO_COLLECTION = 256,
    CTX_COLL_BURN = 32865,
    CTX_MAKE_ISO_IMGBURN = 33017,
    CTX_HD_BACKUP = 33033,
    CTX_MAKE_ISO = 33014,
    CTX_SHOW_HITS = 33010,
    CTX_VIEW_NEW_FILES = 224,
    CTX_BROWSE_COLLECTION = 32901,
    CTX_EXPLORE_COLLECTION = 32784,
    CTX_EXPLORE_REMOVED = 32934,
    CTX_EXPLORE_AUTOHUNT = 32935,
    CTX_EXPLORE_TEMP = 32942,
    CTX_VIEW_REPORT = 32781,
    CTX_VIEW_CSV = 32783,
    CTX_VIEW_TRIGGER = 32875,
    CTX_RESET_CACHE = 32791,
    CTX_RESET_CSV_CACHE = 33006,
    CTX_MOVE_COLLECTION = 32832,
    CTX_MOVE_TO_DEFAULT = 32957,
    CTX_COPY_COLLECTION = 32894,
    CTX_MOVE_CSV = 32915,
    CTX_MOVE_CSV_DEFAULT = 32834,
    CTX_MOVE_REPORT_DEFAULT = 32861,
    CTX_COPY_CSV_DEFAULT = 32938,
    CTX_DELETE_FILES = 32909,
    CTX_FILL_NEED_LIST = 32794,
    CTX_MAKE_MISSING_CSV = 32792,
    CTX_MAKE_TORRENT = 32939,
    CTX_GET_SINGLE_CSV = 32790,
    CTX_COLL_GOTO = 32844,
    CTX_MAKE_CSV = 32847,
    CTX_UPLOAD_CSV = 32813,
    CTX_MAKE_UPLOAD_CSV = 33029,
    CTX_PLUGIN_CONTEXT_FIRST = 29000,
    CTX_PLUGIN_CONTEXT_LAST = 29499,
};

// One item of the menu as built: a command, a separator (id 0, no items) or
// a popup (id 0 with items).
struct ContextMenuItem {
    int id = 0;
    std::string label;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    bool isDefault = false;
    std::vector<ContextMenuItem> items{};
    bool IsSeparator() const { return id == 0 && label.empty() && items.empty(); }
};

// What the menu depends on besides the record.
struct ContextMenuState {
    int selectedCount = 1;
    bool shiftHeld = false;
    bool findMode = false;
    bool showsVirtualGroup = false;  // the list shows a virtual group
    bool showsOneTrigger = false;    // the list shows one trigger's collections
};

// The menu's top-level items for the collection; empty when no menu is shown
// (no record, or a record in state 4).
std::vector<ContextMenuItem> BuildCollectionMenu(const CollRef& collection, const ContextMenuState& state);
// The wx popup of the items.
std::unique_ptr<wxMenu> MakeWxMenu(const std::vector<ContextMenuItem>& items);

// Whether a command of the menu may run now in this program (the flag
// commands, the leech items, the plug-in entries and the commands of the
// collection command handler).
bool IsContextCommandAvailable(int id);
// Runs a command of the menu on the view's rows; false when the id is none
// of the menu's commands or cannot run now.
bool RunContextCommand(class CCollectionView& view, int id);
