/*
 * Builds a collection's right-click menu as plain items first and makes a wxMenu of them only to
 * show it. BuildCollectionMenu takes the full BaseMenu, sets check marks while their entries are
 * still there, then greys, removes and adds entries by the collection's flags and the view's
 * state. ShowContextMenu keeps the items in m_openMenu while the menu is open, and OnMenuUpdate
 * answers from them. A chosen id goes from OnMenuCommand to RunContextCommand, which tries flag
 * commands, then leech commands, then the collection command handler.
 */
#include "ui/main/ContextMenu.h"

#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"
#include "tasks/LeechManager.h"
#include "ui/dialogs/PluginMenus.h"
#include "ui/dialogs/SeriesAttrib.h"
#include "ui/main/CollectionFlags.h"
#include "ui/main/CollectionView.h"
#include "ui/main/WxText.h"
#include "ui/dialogs/BurnDlg.h"

#include "ui/main/CollectionCommands.h"
#include "ui/main/FindForm.h"

#include <algorithm>
#include <wx/menu.h>
#include <wx/utils.h>

namespace {

using Item = ContextMenuItem;
using Items = std::vector<ContextMenuItem>;

Item Cmd(int id, const std::string& label) { return Item{id, label}; }
Item Check(int id, const std::string& label, bool checked) {
    Item i{id, label};
    i.checkable = true;
    i.checked = checked;
    return i;
}
Item Sep() { return Item{}; }
// The id 0 marks a submenu: MakeWxMenu goes by it, even when the popup has no items.
Item Popup(const std::string& label, Items items) {
    Item i{0, label};
    i.items = std::move(items);
    return i;
}

// The item with the id anywhere in the items.
Item* Find(Items& items, int id) {
    // Searches depth first, an item before its submenu. The pointer leads into the vector, so
    // adding or removing items may leave it dangling: use it at once.
    for (Item& i : items) {
        if (i.id == id) return &i;
        if (Item* inner = Find(i.items, id)) return inner;
    }
    return nullptr;
}
// Looks at the top level only and by exact label, so a popup must be found before its caption is
// changed. An empty popup is not found.
Item* FindPopup(Items& items, const std::string& label) {
    for (Item& i : items)
        if (!i.items.empty() && i.label == label) return &i;
    return nullptr;
}
void Remove(Items& items, int id) {
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->id == id) {
            // Erasing makes the iterator invalid, so this level ends here. An id that is not there
            // is no error, which lets later steps remove an entry again; separators around a
            // removed entry stay.
            items.erase(it);
            return;
        }
        Remove(it->items, id);
    }
}
// Unlike Remove, the entry stays visible; an id that was removed earlier is passed over.
void Grey(Items& items, int id) {
    if (Item* i = Find(items, id)) i->enabled = false;
}
void Append(Items& items, const Item& i) { items.push_back(i); }
void Insert(Items& items, size_t position, Item i) {
    // A position past the end is cut to the end, so a menu shortened by removals still takes the
    // item.
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(position, items.size())), std::move(i));
}

// Follows the leech menus down to any depth: an entry with an id becomes a command, one without
// becomes a popup of its own converted items.
Items Convert(const std::vector<LeechMenuItem>& in) {
    Items out;
    for (const LeechMenuItem& l : in) out.push_back(l.id ? Cmd(l.id, l.label) : Popup(l.label, Convert(l.items)));
    return out;
}

// Menu 141 as it stands before it is tailored.
Items BaseMenu() {
    // The order matters: BuildCollectionMenu makes the first entry the default, erases the fourth
    // by its index and inserts popups by position. Several ids are also looked up there without a
    // null test, so they must stay in this list.
    return {
        Cmd(CTX_COLL_SETUP, "&Setup"),
        Cmd(ID_COLL_UNSET, "Unset"),
        Cmd(ID_COLL_NUKE, "Nuke"),
        Popup("Virtual Groups\x99", {Cmd(ID_ADD_TO_VIRTUAL, "Add to Virtual Groups\x99"),
                                       Cmd(ID_REMOVE_FROM_VIRTUAL, "Remove from Virtual Groups\x99"), Sep(),
                                       Cmd(ID_ADD_SERIES_TO_VIRTUAL, "Add series to Virtual Groups\x99"),
                                       Cmd(ID_REMOVE_SERIES_FROM_VIRTUAL, "Remove series from Virtual Groups\x99")}),
        Sep(),
        Check(ID_COLL_ONLINE, "Online", false),
        Check(ID_COLL_BACKED_UP, "Backed up", false),
        Check(ID_COLL_SUSPENDED, "Suspended", false),
        Check(ID_COLL_AUTO_SETUP, "Auto setup collection", false),
        Popup("Auto get new CSV", {Check(ID_AUTOGET_NO, "No", false), Sep(), Check(ID_AUTOGET_DEFAULT, "Default", false),
                                   Sep(), Check(ID_AUTOGET_REPOSITORY, "Repository", false),
                                   Check(ID_AUTOGET_CHANNEL, "Default Nimbar channel", false),
                                   Check(ID_AUTOGET_EITHER, "Either", false)}),
        Check(ID_COLL_SERIES_AUTO_SETUP, "Auto setup series", false),
        Check(ID_COLL_AUTO_UPDATE, "&Auto update", false),
        Popup("Priority", {Check(ID_PRIORITY_SUPER_HIGH, "Super High", false), Sep(),
                           Check(ID_PRIORITY_HIGHEST, "Highest", false), Check(ID_PRIORITY_HIGH, "High", false),
                           Check(ID_PRIORITY_NORMAL, "Normal", false), Check(ID_PRIORITY_LOW, "Low", false),
                           Check(ID_PRIORITY_LOWEST, "Lowest", false)}),
        Popup("Other properties",
              {Check(ID_COLL_READONLY, "Read only", false), Check(ID_COLL_DONT_MOVE, "Don't move", false),
               Check(ID_COLL_HIDE, "Hide", false), Check(ID_COLL_FAVORITE, "&Include in favorites", false),
               Cmd(ID_COLL_MEDIA_LOCATION, "Media location"), Sep(),
               Check(ID_COLL_PICTURES_ONLY, "Pictures only", false),
               Check(ID_COLL_VIDEOS_ONLY, "Videos only", false)}),
        Sep(),
        Popup("Check", {Cmd(CTX_CHECK_WITH_CACHE, "With cache"), Cmd(CTX_CHECK_WITHOUT_CACHE, "Without cache")}),
        Sep(),
        Popup("Files",
              {Cmd(CTX_VIEW_NEW_FILES, "View new files in external viewer                  Alt-N"),
               Cmd(CTX_BROWSE_COLLECTION, "Browse collection with external viewer       Alt-B"), Sep(),
               Cmd(CTX_EXPLORE_COLLECTION, "Explore collection                                           Alt-X"),
               Cmd(CTX_EXPLORE_REMOVED, "Explore removed folder"), Cmd(CTX_EXPLORE_AUTOHUNT, "Explore autohunt folder"),
               Cmd(CTX_EXPLORE_TEMP, "Explore Temp folder"), Sep(),
               Cmd(CTX_VIEW_REPORT, "View &report                                                       Alt-R"),
               Cmd(CTX_VIEW_CSV, "View &CSV                                                          Alt-C"),
               Cmd(CTX_VIEW_TRIGGER, "View trigger file                                               Ctrl-T"),
               Cmd(CTX_RESET_CACHE, "Reset cache"), Cmd(CTX_RESET_CSV_CACHE, "Reset CSV cache"), Sep(),
               Cmd(CTX_MOVE_COLLECTION, "Move collection..."),
               Cmd(CTX_MOVE_TO_DEFAULT, "Move collection to default location on current drive"),
               Cmd(CTX_COPY_COLLECTION, "Copy collection..."), Sep(), Cmd(CTX_MOVE_CSV, "Move CSV..."),
               Cmd(CTX_MOVE_CSV_DEFAULT, "Move CSV to default location"),
               Cmd(CTX_MOVE_REPORT_DEFAULT, "Move report to default location"),
               Cmd(CTX_COPY_CSV_DEFAULT, "Copy CSV to default location"), Sep(),
               Cmd(CTX_DELETE_FILES, "Delete files/directories (from disk)"), Sep(),
               Cmd(CTX_FILL_NEED_LIST, "Fill Need list"), Cmd(CTX_MAKE_MISSING_CSV, "Make missing CSV"),
               Cmd(CTX_MAKE_TORRENT, "Make Torrent"), Sep(),
               Popup("Change case",
                     {Cmd(32892, "Rename files and directories to match case of CSV"),
                      Cmd(32889, "Rename files and directories to upper case"),
                      Cmd(32890, "Rename files and directories to lower case"),
                      Cmd(32891, "Rename files to match case of CSV"), Cmd(32887, "Rename files to upper case"),
                      Cmd(32888, "Rename files to lower case")})}),
        Sep(),
        Cmd(CTX_VISIT_WEBSITE, "Visit website"),
        Sep(),
        Cmd(CTX_WHEREIS, "!Whereis"),
        Sep(),
        Cmd(CTX_HUNT_TO_COLLECTION, "Hunt from auto hunt dirs to this collection    F3"),
        Sep(),
        Cmd(CTX_COLL_BURN, "Burn"),
        Cmd(CTX_MAKE_ISO_IMGBURN, "Make ISO (ImgBurn)"),
        Cmd(CTX_HD_BACKUP, "HD Backup"),
        Cmd(CTX_MAKE_ISO, "Make ISO"),
        Cmd(CTX_SHOW_HITS, "Show hits in CSV file"),
    };
}

// An empty path answers false without asking the disk.
bool FolderExists(const std::string& path) { return !path.empty() && plat::IsDirectory(path); }

// autoGetCsv switched off wins over any csvSource. The cases must agree with the check mark chosen
// in BuildCollectionMenu: source 3 reads "(Repository or Channel)" and checks ID_AUTOGET_EITHER.
const char* AutoGetCaption(const CCollectionInfo& c) {
    if (!c.autoGetCsv) return "(No)";
    switch (c.csvSource) {
    case 1: return "(Repository)";
    case 2: return "(Default Nimbar channel)";
    case 3: return "(Repository or Channel)";
    default: return "(Default)";
    }
}

// The "leech now" range is 1000 ids with its end left out; the "leech in" range includes
// ID_LEECH_IN_DEFAULT. RunContextCommand tells the two apart by ID_LEECH_IN_FIRST alone.
bool IsLeechCommand(int id) {
    return (id >= ID_LEECH_NOW_FIRST && id < ID_LEECH_NOW_FIRST + 1000) ||
           (id >= ID_LEECH_IN_FIRST && id <= ID_LEECH_IN_DEFAULT) || id == ID_EXCLUDE_NICK || id == ID_REQUEUE_LEECH ||
           id == ID_STOP_LEECH;
}

}  // namespace

// Returns an empty list for no collection or one not loaded, which ShowContextMenu takes as
// nothing to show. The steps depend on their order: an entry's check mark or label is set before a
// later step may remove it.
std::vector<ContextMenuItem> BuildCollectionMenu(const CollRef& collection, const ContextMenuState& state) {
    if (!collection || collection->state == COLL_NOT_LOADED) return {};
    CCollectionInfo& c = *collection;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // Without a document virtual groups count as shown, while the ImgBurn entries below need a
    // document.
    const bool showVirtual = !doc || doc->showVirtualGroups != 0;
    const bool setUp = !(c.state == COLL_NOT_SET_UP || c.state == COLL_NOT_LOADED);
    // Comes before the flags are read, so the check marks show what the collection holds after it.
    c.RefreshFromSettings();
    Items p = BaseMenu();

    // "Show hits in CSV file" only in find mode, for a collection the search found lines of.
    Remove(p, CTX_SHOW_HITS);
    // The entry was just taken out of its place, so when it is wanted it stands at the end behind
    // its own separator.
    if (state.findMode && GetFindHits().LookupSearchHits(c)) {
        p.push_back(Sep());
        p.push_back(Cmd(CTX_SHOW_HITS, "Show hits in CSV file"));
    }
    // Virtual groups.
    if (!(state.showsVirtualGroup && showVirtual)) {
        // Taking something out of a virtual group is offered only while one is displayed.
        Remove(p, ID_REMOVE_FROM_VIRTUAL);
        Remove(p, ID_REMOVE_SERIES_FROM_VIRTUAL);
    }
    // Index 3 is the Virtual Groups popup, after Setup, Unset and Nuke. That holds because the
    // steps so far changed only the end of the menu and the inside of this popup; removing one of
    // the first three entries earlier would make this erase the wrong one.
    if (!showVirtual) p.erase(p.begin() + 3);
    if (!c.IsBurned()) Remove(p, ID_COLL_MEDIA_LOCATION);

    // Check marks of the flags.
    Find(p, ID_COLL_SERIES_AUTO_SETUP)->checked = SeriesAttrib().Contains(c.GetName());
    Find(p, ID_COLL_READONLY)->checked = c.readOnly;
    Find(p, ID_COLL_DONT_MOVE)->checked = c.noMove;
    Find(p, ID_COLL_FAVORITE)->checked = c.favorite;
    Find(p, ID_COLL_AUTO_UPDATE)->checked = c.autoUpdate;
    Find(p, ID_COLL_AUTO_SETUP)->checked = c.autoSetup;
    Find(p, ID_COLL_SUSPENDED)->checked = c.suspended >= 1;
    // One value holds both filters, so at most one of the two entries is checked.
    Find(p, ID_COLL_PICTURES_ONLY)->checked = c.leechFilter == 1;
    Find(p, ID_COLL_VIDEOS_ONLY)->checked = c.leechFilter == 2;
    // A collection that is not set up shows this entry only while Shift is held. The mark is set
    // in the other branch because Find gives null once the entry is gone.
    if (!setUp && !state.shiftHeld) Remove(p, ID_COLL_BACKED_UP);
    else Find(p, ID_COLL_BACKED_UP)->checked = c.IsBurned();
    Item* online = Find(p, ID_COLL_ONLINE);
    online->enabled = setUp;
    online->checked = c.state == COLL_ONLINE;
    Find(p, ID_COLL_HIDE)->checked = c.IsHiddenOrNotLoaded();
    // A priority that matches none of the commands leaves all of them unchecked.
    for (int id : {ID_PRIORITY_SUPER_HIGH, ID_PRIORITY_HIGHEST, ID_PRIORITY_HIGH, ID_PRIORITY_NORMAL, ID_PRIORITY_LOW,
                   ID_PRIORITY_LOWEST})
        Find(p, id)->checked = PriorityOfCommand(id) == c.priority;

    // Delete only after the leech window, for a burned collection whose folder is there.
    int64_t due = 0;
    // The folder is looked for last, so the disk is asked only when the other two conditions hold.
    // due only receives a value and is not read here.
    if (!(c.IsLeechDue(due) && c.IsBurned() && FolderExists(c.GetWorkPath()))) Grey(p, CTX_DELETE_FILES);

    // Remembers that "Get CSV" has brought a separator, so the own-CSV commands further down add
    // none.
    bool separatorAdded = false;
    if (c.newCsvFound) {
        Append(p, Sep());
        Append(p, Cmd(CTX_GET_SINGLE_CSV, "Get CSV (" + c.GetNewCSVName() + ") "));
        separatorAdded = true;
    }
    if (!c.iOwnCsv) Remove(p, CTX_RESET_CSV_CACHE);
    if (!state.showsOneTrigger) {
        Append(p, Sep());
        Append(p, Cmd(CTX_COLL_GOTO, "Go to collection       F9"));
    }
    // Leech control.
    if (!c.collectionHunt) {
        const std::string status = c.GetLeechStatus();
        // A status means a leech is under way or waiting, so it can be controlled; without one a
        // new leech is offered, but not for a collection whose CSV is the user's own.
        if (!status.empty()) {
            Append(p, Sep());
            // Compared in upper case, so "Downloading" matches too. Only then is there a nick to
            // name in the label.
            if (UpperAnsi(status).find("DOWNLOAD") != std::string::npos)
                Append(p, Cmd(ID_EXCLUDE_NICK, "Exclude current nick from leech (" + c.GetLeechNick() + ")"));
            Append(p, Cmd(ID_REQUEUE_LEECH, "Re-Queue leech"));
            Append(p, Cmd(ID_STOP_LEECH, "Stop leech"));
        } else if (!c.iOwnCsv) {
            Items networks = Convert(MakeLeechNowNetworkMenu());
            Append(p, Sep());
            Item leechNow = Popup("Leech now", std::move(networks));
            // With no network to choose from the popup stays visible but greyed.
            if (leechNow.items.empty()) leechNow.enabled = false;
            Append(p, leechNow);
        }
    }
    if (state.selectedCount > 1)
        Find(p, CTX_HUNT_TO_COLLECTION)->label = "Hunt from auto hunt dirs to these collections";
    if (c.iOwnCsv) {
        Remove(p, ID_COLL_AUTO_UPDATE);
        if (!separatorAdded) Append(p, Sep());
        Append(p, Cmd(CTX_MAKE_CSV, "Make CSV"));
        Append(p, Cmd(CTX_UPLOAD_CSV, "Upload CSV"));
        Append(p, Cmd(CTX_MAKE_UPLOAD_CSV, "Make + Upload CSV"));
    }
    std::string findings;
    // CanBurn fills findings with its reasons, which the menu does not show; the entry is only
    // greyed.
    if (IsBurnDialogOpen() || !c.CanBurn(findings) || !(doc && doc->imgBurnFound)) Grey(p, CTX_COLL_BURN);
    std::string url;
    // The address becomes part of the label, so the user sees where the command leads.
    if (c.GetWebsiteURL(url)) Find(p, CTX_VISIT_WEBSITE)->label = "Visit website (" + url + ")";
    else Grey(p, CTX_VISIT_WEBSITE);
    p.front().isDefault = true;
    // The entry may be gone already for an own CSV; Remove then does nothing. Before setup it is
    // kept only when the collection is set up automatically.
    if (!setUp && !c.IsAutoSetup()) Remove(p, ID_COLL_AUTO_UPDATE);
    // Read the other way round: the entry stays only for a collection that is loaded, not ignored
    // and not yet set up.
    if (!(!setUp && !c.ignore && c.loaded)) Remove(p, ID_COLL_AUTO_SETUP);
    // Holding Shift while the menu opens lifts this limit.
    if (c.publicTrigger && !state.shiftHeld) Grey(p, CTX_VIEW_TRIGGER);
    if (!GetProgramSettings().imageViewerFound) {
        Grey(p, CTX_VIEW_NEW_FILES);
        Grey(p, CTX_BROWSE_COLLECTION);
    }
    // Goes in every case; the ImgBurn entry on the next line stays when that program was found.
    Remove(p, CTX_MAKE_ISO);
    if (!(doc && doc->imgBurnFound)) Remove(p, CTX_MAKE_ISO_IMGBURN);
    if (!c.collectionHunt) Remove(p, ID_COLL_NUKE);
    if (!FolderExists(c.GetTempFolder())) Remove(p, CTX_EXPLORE_TEMP);
    // A collection-hunt entry keeps no leech or list flags; neither is it suspended.
    if (c.collectionHunt) {
        // Their check marks were set above, so this must come after; ids already removed are
        // passed over.
        for (int id : {ID_COLL_AUTO_UPDATE, ID_COLL_FAVORITE, ID_COLL_HIDE, ID_COLL_SUSPENDED}) Remove(p, id);
    }
    // Auto get new CSV: the choice checked and named in the caption.
    const int autoGetChecked = !c.autoGetCsv      ? ID_AUTOGET_NO
                               : c.csvSource == 1 ? ID_AUTOGET_REPOSITORY
                               : c.csvSource == 2 ? ID_AUTOGET_CHANNEL
                               : c.csvSource == 3 ? ID_AUTOGET_EITHER
                                                  : ID_AUTOGET_DEFAULT;
    // Exactly one of the five choices is checked. None of them is removed anywhere here, so the
    // lookup needs no null test.
    Find(p, autoGetChecked)->checked = true;
    if (Item* autoGet = FindPopup(p, "Auto get new CSV"))
        autoGet->label = std::string("Auto get new CSV      ") + AutoGetCaption(c);
    // Other properties: "Leech in".
    if (Item* other = FindPopup(p, "Other properties")) {
        // Added inside the popup rather than at the top level, and left out when there are no
        // networks.
        Items networks = Convert(MakeNetworkMenu());
        if (!networks.empty()) other->items.push_back(Popup("Leech in", std::move(networks)));
    }
    // BitTorrent and plug-ins.
    size_t pluginAt = c.iOwnCsv ? 9 : 10;
    if (GetProgramSettings().bitTorrentActive) {
        const int bt = c.GetBTState();
        // Makes one of the three entries checked for states 0, 1 and 2, and none for another
        // value.
        Insert(p, pluginAt, Popup("Bittorrent", {Check(ID_BITTORRENT_NO, "No", bt == 0),
                                                 Check(ID_BITTORRENT_SEED, "Seed", bt == 1),
                                                 Check(ID_BITTORRENT_LOCK, "Lock", bt == 2)}));
        // Moves the plug-ins past the popup just inserted at 9 or 10.
        pluginAt = 12;
    } else {
        Remove(p, CTX_MAKE_TORRENT);
    }
    Items plugins;
    // Entries without a command id are passed over, so plug-in separators and headings do not get
    // in.
    for (const MenuItemEntry& e : PluginContextMenuItems())
        if (e.command) plugins.push_back(Cmd(e.command, e.text));
    if (!plugins.empty()) {
        Insert(p, pluginAt, Popup("Plugins", std::move(plugins)));
        // Inserted second at the same position, so it ends up above the popup: at 12 the separator
        // takes 12 and "Plugins" moves to 13.
        Insert(p, pluginAt, Sep());
    }
    // What this program cannot do yet is greyed.
    std::vector<Item*> all;
    for (Item& i : p) all.push_back(&i);
    // The list grows as submenus are met, so this walks all levels without recursion. It goes by
    // index because push_back may move the list's storage; the pointers themselves hold since the
    // menu is not changed any more. Popups and separators, having no id, are not asked about.
    for (size_t k = 0; k < all.size(); ++k) {
        for (Item& inner : all[k]->items) all.push_back(&inner);
        if (all[k]->id && !IsContextCommandAvailable(all[k]->id)) all[k]->enabled = false;
    }
    return p;
}

// Calls itself for submenus. The parent menu takes ownership of a submenu, hence release(); the
// caller owns the topmost one.
std::unique_ptr<wxMenu> MakeWxMenu(const std::vector<ContextMenuItem>& items) {
    auto menu = std::make_unique<wxMenu>();
    for (const Item& i : items) {
        if (i.IsSeparator()) {
            menu->AppendSeparator();
        } else if (i.id == 0) {
            wxMenuItem* sub = menu->AppendSubMenu(MakeWxMenu(i.items).release(), ToWx(i.label));
            sub->Enable(i.enabled);
        } else {
            wxMenuItem* m = i.checkable ? menu->AppendCheckItem(i.id, ToWx(i.label)) : menu->Append(i.id, ToWx(i.label));
            // wx allows Check only on a checkable item, so the flag is tested first.
            if (i.checkable) m->Check(i.checked);
            m->Enable(i.enabled);
        }
    }
    return menu;
}

bool IsContextCommandAvailable(int id) {
    if (IsFlagCommand(id)) return IsFlagCommandAvailable(id);
    return true;  // leech commands, Go to and the collection command handler's
}

// True means the command was dealt with, even when there was nothing to act on; false lets
// OnMenuCommand pass the event on.
bool RunContextCommand(CCollectionView& view, int id) {
    if (RunFlagCommand(view, id)) return true;
    if (IsLeechCommand(id)) {
        std::vector<LeechCollection> selected = view.GetSelectedCollections();
        // The single commands are tested before the ranges, because the last two branches split
        // what remains by ID_LEECH_IN_FIRST alone: from there up "leech in", below it "leech now".
        if (id == ID_EXCLUDE_NICK) {
            // Acts on the focused collection only, the one whose nick the menu named; the other
            // leech commands act on the whole selection.
            if (CollRef f = view.FocusedCollection()) OnExcludeLeech(*f);
        } else if (id == ID_REQUEUE_LEECH) {
            OnReQueueLeech(selected);
        } else if (id == ID_STOP_LEECH) {
            OnStopLeech(selected);
        } else if (id >= ID_LEECH_IN_FIRST) {
            OnSetLeechMenuItems(id, selected);
        } else {
            OnLeechMenuItems(id, selected);
        }
        return true;
    }
    return HandleCollectionCommand(id);
}

// ------------------------------------------------ the view's right click ----

CollRef CCollectionView::FocusedCollection() const {
    // Starting at -1 searches from the first row, and -1 comes back when no row has the focus. The
    // focused row need not be selected.
    const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (row < 0 || static_cast<size_t>(row) >= m_list->rows.size()) return nullptr;
    return m_list->rows[static_cast<size_t>(row)];
}

// Takes a snapshot: the Shift key and the selection count as they are now, and later changes do
// not alter a menu that is open.
std::vector<ContextMenuItem> CCollectionView::BuildContextMenu() const {
    ContextMenuState state;
    state.selectedCount = m_list->GetSelectedItemCount();
    state.shiftHeld = wxGetKeyState(WXK_SHIFT);
    state.findMode = m_findMode;
    state.showsVirtualGroup = m_displayMode == 3;
    state.showsOneTrigger = m_displayMode == 2;
    return BuildCollectionMenu(FocusedCollection(), state);
}

void CCollectionView::ShowContextMenu() {
    // Kept in the member, not a local, because PopupMenu returns only after the menu has closed
    // and OnMenuUpdate reads the items meanwhile.
    m_openMenu = BuildContextMenu();
    if (m_openMenu.empty()) return;
    std::unique_ptr<wxMenu> menu = MakeWxMenu(m_openMenu);
    // wx does not take ownership of a popup menu, so the pointer must outlive this call.
    PopupMenu(menu.get());
    // With the list empty OnMenuUpdate answers nothing, and the frame's own rule holds again.
    m_openMenu.clear();
}

void CCollectionView::OnContextMenu(wxContextMenuEvent&) { ShowContextMenu(); }

bool CCollectionView::RunCollectionCommand(int id) { return RunContextCommand(*this, id); }

void CCollectionView::OnMenuCommand(wxCommandEvent& e) {
    // A command nobody here took goes on to the next handler.
    if (!RunCollectionCommand(e.GetId())) e.Skip();
}

// While the context menu is shown its items keep the state they were built
// with (the frame's rule knows nothing of them).
void CCollectionView::OnMenuUpdate(wxUpdateUIEvent& e) {
    std::vector<const ContextMenuItem*> all;
    for (const ContextMenuItem& i : m_openMenu) all.push_back(&i);
    // Walks level by level as at the end of BuildCollectionMenu; the first item with the id
    // decides.
    for (size_t k = 0; k < all.size(); ++k) {
        for (const ContextMenuItem& inner : all[k]->items) all.push_back(&inner);
        if (all[k]->id != e.GetId()) continue;
        e.Enable(all[k]->enabled);
        if (all[k]->checkable) e.Check(all[k]->checked);
        return;
    }
    // The id is not in the open menu, or none is open: the update is left to other handlers.
    e.Skip();
}
