/*
 * Builds the tree beside the collection list and turns a selected node into the key that onShow
 * receives. Rebuild creates the nodes from the document and the [Show] settings, then restores the
 * last shown key; expanding and collapsing refill the parts that change in between. ShowNode puts
 * the collections of a location folder into the document's shownCollections before it calls
 * onShow. The context menu first stores its target in member fields, and RunContextCommand later
 * acts on those fields. Throughout, m_building marks changes made by the code itself, so that the
 * tree events they raise are not taken for the user's.
 */
#include "ui/main/GroupTree.h"

#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/SettingsFolder.h"
#include "foundation/StringOnlyOne.h"
#include "foundation/TextUtils.h"
#include "links/Launcher.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "model/SeriesData.h"
#include "model/SystemFacts.h"
#include "model/VirtualGroups.h"
#include "model/KnownFiles.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProfileIni.h"
#include "tasks/TaskQueue.h"
#include "ui/dialogs/DlgAddCsv.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/dialogs/SetupSeries.h"
#include "ui/dialogs/ToolDialogs.h"
#include "ui/main/CollectionCommands.h"
#include "ui/main/WxBridge.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <map>
#include <set>
#include <wx/artprov.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/textdlg.h>
#include <wx/toplevel.h>

// Points to the view constructed last. The destructor clears it only when it still points to the
// view being destroyed, so a newer view keeps its entry.
CLeftView* g_pLeftView = nullptr;

namespace {

enum : int {
    ID_SETUP_PATHS = 32908,
    ID_ADD_TRIGGER = 32895,
    ID_EXPAND_ALL = 32899,
    ID_COLLAPSE_ALL = 32900,
    ID_DONT_SHOW = 32898,
    ID_DONT_LOAD = 32896,
    ID_LOAD_NOW = 32897,
    ID_ADD_CSVS = 32918,
    ID_BROWSE_EXTERNAL = 32901,
    ID_EXPLORE = 32784,
    ID_VG_SETTINGS = 33023,
    ID_VG_RENAME = 33028,
    ID_VG_DELETE = 33027,
};

// Starts the key of each virtual group node. MakeContextMenu cuts it off again with substr(3), so
// its length must stay three bytes or that number must change with it.
const std::string kVirtualPrefix = "\xA7\xA7\xA7";
// OnExpanding recognises this node by searching its path for "Virtual Groups", so a new caption
// must keep those words or the test must change too.
const char* const kVirtualCaption = "Virtual Groups\x99";

// A missing entry reads as 1, so a category is shown until its setting is 0.
bool ShowKeyOn(const std::string& showKey) {
    return plat::GetPrivateProfileInt("Show", showKey.c_str(), 1, GetSettingsIniPath()) != 0;
}

// The cast to unsigned char is required: std::toupper is undefined for negative values, which
// plain char gives for bytes above 127 where it is signed.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// Attached to a tree item, which owns it and deletes it together with itself. Several nodes may
// carry the same key, as location folders do, so a key alone does not always name one node. The
// dummy children that only provide an expand button have no Node at all.
struct CLeftView::Node : wxTreeItemData {
    Node(std::string k, std::shared_ptr<CSeriesData> t) : key(std::move(k)), trigger(std::move(t)) {}
    std::string key;
    std::shared_ptr<CSeriesData> trigger;  // trigger nodes only
};

// Leaves the tree empty; Rebuild fills it. Context menu commands arrive here by id, whichever node
// the menu was opened on.
CLeftView::CLeftView(wxWindow* parent)
    : wxTreeCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE | wxBORDER_SUNKEN) {
    g_pLeftView = this;
    MakeImages();
    Bind(wxEVT_TREE_SEL_CHANGED, &CLeftView::OnSelChanged, this);
    Bind(wxEVT_TREE_ITEM_EXPANDING, &CLeftView::OnExpanding, this);
    Bind(wxEVT_TREE_ITEM_COLLAPSING, &CLeftView::OnCollapsing, this);
    Bind(wxEVT_TREE_ITEM_MENU, &CLeftView::OnMenu, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) { RunContextCommand(e.GetId()); });
}

CLeftView::~CLeftView() {
    // Makes the tree's event handlers return at once while the items are being taken down.
    m_building = true;
    if (g_pLeftView == this) g_pLeftView = nullptr;
}

// Nothing is written before Rebuild has read the stored key, since m_lastShown would still be
// empty and would replace the saved choice.
void CLeftView::SaveLastShown() const {
    // The group shown last is the one shown at the next start.
    if (m_lastShownRead && GetNimbarDoc() && SettingsFolderKnown())
        plat::WritePrivateProfileString("Show", "lastShow", m_lastShown.c_str(), GetSettingsIniPath());
}

void CLeftView::MakeImages() {
    // 41 pictures; the indexes are the ones the nodes use. Which picture
    // stands at an index is ours to choose: folders, documents and marks.
    auto* images = new wxImageList(16, 16, true, 41);
    // Indexes run from 0 to 40, and the nodes use both ends: 0 for Triggers, 40 for Virtual
    // Groups. An index without a case of its own gets the plain file picture.
    const wxSize sz(16, 16);
    for (int i = 0; i < 41; ++i) {
        wxArtID art = wxART_NORMAL_FILE;
        if (i == 0 || i == 24 || i == 38) art = wxART_FOLDER_OPEN;
        else if (i == 37 || i == 26) art = wxART_FOLDER;
        else if (i == 8 || i == 23) art = wxART_GO_DOWN;
        else if (i == 40 || i == 3 || i == 7) art = wxART_TICK_MARK;
        else if (i == 4 || i == 25 || i == 22) art = wxART_CROSS_MARK;
        else if (i >= 27 && i <= 31) art = wxART_GO_UP;
        else if (i == 33 || i == 36) art = wxART_FIND;
        images->Add(wxArtProvider::GetBitmap(art, wxART_OTHER, sz));
    }
    // AssignImageList hands the list over to the control, which deletes it; SetImageList would
    // leave that to this class.
    AssignImageList(images);
}

// The same picture serves the normal and the selected state. The new Node passes to the tree, so
// callers have nothing to free.
wxTreeItemId CLeftView::Append(const wxTreeItemId& parent, const std::string& text, int image, const std::string& key,
                               std::shared_ptr<CSeriesData> trigger) {
    return AppendItem(parent, ToWx(text), image, image, new Node(key, std::move(trigger)));
}

// Gives an empty string for an invalid item and for an item without a Node, such as the root or a
// dummy child.
std::string CLeftView::KeyOf(const wxTreeItemId& item) const {
    auto* n = item.IsOk() ? dynamic_cast<Node*>(GetItemData(item)) : nullptr;
    return n ? n->key : std::string();
}

// The setting is read under its own spelling while the node key is its upper-case form:
// "NeedCheck" in the settings gives the key "NEEDCHECK". Code that compares keys must use the
// upper-case one.
void CLeftView::AddCategory(const std::string& caption, const std::string& showKey, int image,
                            const wxTreeItemId& parent) {
    if (ShowKeyOn(showKey)) Append(parent, caption, image, Upper(showKey));
}

// ------------------------------------------------------------------ build ----

void CLeftView::Rebuild(bool rereadLastShown) {
    // The stored key is read the first time, or when the caller asks. Other rebuilds keep the key
    // in memory, so the current choice survives them without having been saved.
    if (!m_lastShownRead || rereadLastShown) {
        m_lastShown = plat::ProfileGetString("Show", "LastShow", "", GetSettingsIniPath()).substr(0, 2048);
        m_lastShownRead = true;
    }
    // Deleting and filling can raise selection and expansion events, which must not reach ShowNode
    // half way through. DeleteAllItems also makes the stored item ids useless, so m_triggers,
    // m_virtual and m_leechView are set anew below.
    m_building = true;
    DeleteAllItems();
    const wxTreeItemId root = AddRoot("NimbarCheck");
    CNimbarCheckDoc* doc = GetNimbarDoc();

    m_triggers = Append(root, "Triggers", 0, "DefaultTriggers");
    PlaceTriggers();

    // A hidden category leaves an invalid id here instead of one from the deleted tree.
    // FillVirtualGroups and VirtualGroupsAdded test it with IsOk and then do nothing.
    m_virtual = wxTreeItemId();
    if (ShowKeyOn("VirtualGroups")) {
        m_virtual = Append(root, kVirtualCaption, 40, "VIRTUAL");
        FillVirtualGroups(true);
    }
    if (ShowKeyOn("LocationView")) FillDrives(Append(root, "Location view", 24, "LOCATIONVIEW"));
    if (ShowKeyOn("Priority")) {
        const wxTreeItemId prio = Append(root, "Priority", 26, "PRIORITY");
        static const struct { const char* caption; const char* key; int image; } levels[] = {
            {"Super high", "SUPERHIGH", 27}, {"Highest", "HIGHEST", 27}, {"High", "HIGH", 28},
            {"Normal", "NORMAL", 29},        {"Low", "LOW", 30},         {"Lowest", "LOWEST", 31}};
        for (const auto& l : levels) Append(prio, l.caption, l.image, l.key);
    }
    // Calls AppendItem directly because this node has a different picture when selected (38) than
    // otherwise (37), which Append cannot express.
    const wxTreeItemId filters = AppendItem(root, "Filters", 37, 38, new Node("FILTERS", nullptr));
    static const struct { const char* caption; const char* showKey; int image; } categories[] = {
        {"Collection hunt", "COLLECTIONHUNT", 33},
        {"Incomplete", "Incomplete", 4},
        {"Complete", "Complete", 3},
        {"All setup collections", "AllSetup", 7},
        {"All collections", "All", 7},
        {"Offline collections", "Offline", 25},
        {"Favorites", "Favorites", 5},
        {"Hidden", "Ignored", 22},
        {"Orphaned collections", "Orphaned", 25},
        {"Maintained CSVs", "MaintainedCSV", 10},
        {"Marked collections", "SelectedColls", 11},
        {"Auto get CSV collections", "AutoGetCsv", 12},
        {"Auto update collections", "AutoUpdate", 13},
        {"Badly set up collections", "BadSetup", 15},
        {"Suspended collections", "Suspended", 39},
        {"Not default set up collections", "NotDefaultSetup", 32},
        {"Ready to burn", "ReadyToBurn", 16},
        {"Burned", "Burned", 17},
        {"Not set up collected series", "UnsetCollections", 14},
        {"Ongoing", "Ongoing", 18},
        {"Pre-final", "Prefinal", 19},
        {"Final", "Final", 20},
        {"Re-Burn", "Reburn", 21},
        {"Need check", "NeedCheck", 36},
        {"New CSV", "Newcsv", 6},
    };
    for (const auto& c : categories) AddCategory(c.caption, c.showKey, c.image, filters);
    // These two need both switches: BitTorrent active, and their own entry in [Show] not set to 0.
    if (plat::GetPrivateProfileInt("BitTorrent", "Active", 1, GetSettingsIniPath()) != 0) {
        AddCategory("BitTorrent Seed", "BITTORRENTSEED", 34, filters);
        AddCategory("BitTorrent Locked", "BITTORRENTLOCKED", 35, filters);
    }
    m_leechView = wxTreeItemId();
    if (ShowKeyOn("Leechchannel")) {
        m_leechView = Append(filters, "Leech channel view", 8, "LEECHVIEW");
        if (doc) FillChannels(m_leechView, true);
    }
    AddCategory("Leech history", "LeechHistory", 23, filters);
    AddCategory("Leeches", "Leeches", 8, root);
    m_building = false;

    // The group shown last is shown again; none found shows nothing.
    const wxTreeItemId last = FindNodeByKey(root, m_lastShown);
    // The selection is made with events ignored, then ShowNode is called once by hand. Without the
    // flag the selection event would show the same group a second time.
    if (last.IsOk()) {
        m_building = true;
        SelectItem(last);
        EnsureVisible(last);
        m_building = false;
        ShowNode(last);
    } else if (onShow) {
        onShow("");
    }
}

// Places each trigger by comparing its display name with the item path on top of the stack, so the
// order of doc->triggers decides the nesting. If "Cars" is placed with the caption "Cars", its
// path is "Triggers\Cars\"; a following "Cars\Old" contains that as "Triggers\Cars\Old\" and goes
// below it.
void CLeftView::PlaceTriggers() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    const bool flat = doc->noSubGroups;
    // A stack of the items a trigger may go under: the Triggers item first,
    // then a group item and the triggers placed one below the other.
    std::vector<wxTreeItemId> stack{m_triggers};
    for (const SeriesPtr& t : doc->triggers) {
        if (!t) continue;
        const std::string display = t->GetDisplayName();
        const std::string caption = flat ? t->groupName : (t->shortName.empty() ? t->groupName : t->shortName);
        // In the flat view the stack is cut back to the Triggers item, so each trigger becomes its
        // direct child, captioned with groupName.
        if (flat) stack.resize(1);
        for (;;) {
            if (stack.size() == 1) {
                // Only the Triggers item is left, so no placed item is a parent. A name with a
                // backslash first gets a group item made from the part before it: "Cars\Old" gives
                // "***Cars". The break here also means the Triggers item is never popped.
                const size_t slash = display.find('\\');
                if (!display.empty() && slash != std::string::npos && !flat) {
                    const std::string group = display.substr(0, slash);
                    stack.push_back(Append(stack[0], "***" + group, 2, "***" + group));
                }
                break;
            }
            // The closing backslash on both sides makes whole names compare: "Triggers\Cars\" is
            // not found in "Triggers\Cars2\". GetItemPath works from captions, so a changed
            // caption changes the nesting as well.
            const std::string parentPath = GetItemPath(stack.back()) + "\\";
            if (("Triggers\\" + display + "\\").find(parentPath) != std::string::npos) break;
            stack.pop_back();
        }
        // The key is the trigger's path. GoToCollection looks it up with the collection's
        // GetTrigger(), and the new item goes on the stack as a possible parent of the next
        // trigger.
        stack.push_back(Append(stack.back(), caption, 2, t->GetPath(), t));
    }
}

// Replaces the whole list of groups, so it can be called again at any time. With no groups, a
// dummy child keeps the expand button, but only when asked: during an expansion it would show up
// as an entry.
void CLeftView::FillVirtualGroups(bool dummyWhenNone) {
    if (!m_virtual.IsOk()) return;
    DeleteChildren(m_virtual);
    CNimbarCheckDoc* doc = GetNimbarDoc();
    std::vector<std::string> names;
    if (doc && doc->virtualGroups) doc->virtualGroups->GetGroupNames(names);
    for (const std::string& n : names) Append(m_virtual, n, 2, kVirtualPrefix + n);
    if (names.empty() && dummyWhenNone) AppendItem(m_virtual, "Dummy", 2, 2);
}

// Gives an empty Virtual Groups node its expand button. The real names come when the user expands
// it and OnExpanding calls FillVirtualGroups, which removes this child first.
void CLeftView::VirtualGroupsAdded() {
    if (m_virtual.IsOk() && !ItemHasChildren(m_virtual)) AppendItem(m_virtual, "DUMMY", 27, 27);
}

void CLeftView::FillChannels(const wxTreeItemId& parent, bool refill) {
    // One node per network/channel text in use, compared without case and
    // captioned in its first spelling: the program's set of those texts,
    // filled from every collection at a rebuild; an expansion lists the set
    // as the collections' setters have kept it since.
    if (refill) {
        // The set is emptied before it is refilled, so texts no collection uses any more drop out.
        // Without a document the old set stays and no nodes are added.
        CNimbarCheckDoc* doc = GetNimbarDoc();
        if (!doc) return;
        CStringOnlyOne::RemoveAll();
        for (const CollectionPtr& c : doc->collections)
            if (c) CStringOnlyOne::Add(c->networkChannelPair);
    }
    std::vector<std::string> values;
    CStringOnlyOne::GetAll(values);
    const std::string ini = GetSettingsIniPath();
    for (const std::string& v : values) {
        // An empty text stands for the default network and channel. Its caption spells them out as
        // "Default (network/channel)", but its key is just "###", so it does not depend on what
        // the defaults are.
        const std::string text = v.empty() ? "Default (" + plat::ProfileGetString("Default", "Network", "", ini) + "/" +
                                                 plat::ProfileGetString("Default", "Channel", "", ini) + ")"
                                           : v;
        Append(parent, text, 8, "###" + v);
    }
}

void CLeftView::FillDrives(const wxTreeItemId& root) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    // Only drives with at least one online collection get a node. Their folders are not listed
    // here but when the drive is expanded.
    for (const auto& [letter, native] : plat::GetDriveMap()) {
        const std::string drive = std::string(1, letter) + ":\\";
        const bool used = std::any_of(doc->collections.begin(), doc->collections.end(),
                                      [&](const CollectionPtr& c) { return c && c->IsOnlineBelowPath(drive); });
        if (!used) continue;
        const wxTreeItemId item = Append(root, drive, 24, "LOCATIONVIEW");
        AppendItem(item, "", 0, 0);  // the expand button until it is expanded
    }
}

// Lists the next folder level below path and collects the online collections there on the way.
// With base "D:\", a collection in "D:\Pics\Cars\Set1" yields the name "Pics". The caller must
// have deleted the old children, since this only adds.
int CLeftView::ExpandLocationFolder(const wxTreeItemId& item, const std::string& path) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return 0;
    const std::string base = path.empty() || path.back() == '\\' ? path : path + "\\";
    doc->shownCollections.clear();
    std::set<std::string> seen;
    std::vector<std::string> deeper, leaves;
    for (const CollectionPtr& c : doc->collections) {
        if (!c || !c->IsOnlineBelowPath(base)) continue;
        // Comes before the duplicate test, so every collection found below base is listed even
        // when its folder name has been met already.
        doc->shownCollections.push_back(c);
        std::string sub = c->folderPath.size() > base.size() ? c->folderPath.substr(base.size()) : std::string();
        sub = sub.substr(0, sub.find('\\'));
        // The search for deeper folders runs through the whole collection list, so it is done once
        // per folder name and not once per collection.
        if (!seen.insert(sub).second) continue;
        const std::string below = base + sub + "\\";
        const bool hasDeeper = std::any_of(doc->collections.begin(), doc->collections.end(),
                                           [&](const CollectionPtr& d) { return d && d->IsOnlineBelowPath(below); });
        (hasDeeper ? deeper : leaves).push_back(sub);
    }
    auto byName = LessNoCase();
    std::sort(deeper.begin(), deeper.end(), byName);
    std::sort(leaves.begin(), leaves.end(), byName);
    size_t at = 0;
    for (const std::string& d : deeper) {
        // Folders that can be opened further are inserted at positions 0, 1, 2 and so on, which
        // keeps them sorted; the leaves are appended after them. The empty child gives the folder
        // its expand button until OnExpanding replaces it.
        const wxTreeItemId child = InsertItem(item, at++, ToWx(d), 0, 0, new Node("LOCATIONVIEW", nullptr));
        AppendItem(child, "", 0, 0);
    }
    for (const std::string& l : leaves) Append(item, l, 2, "LOCATIONVIEW");
    return static_cast<int>(seen.size());
}

// ------------------------------------------------------------ look-ups ----

wxTreeItemId CLeftView::FindNodeByKey(const wxTreeItemId& parent, const std::string& key) const {
    // An empty key is refused because items without a Node also report an empty one, and the first
    // dummy child would match.
    if (!parent.IsOk() || key.empty()) return {};
    wxTreeItemIdValue cookie;
    // Tests an item before its own children and returns the first match. For "LOCATIONVIEW" that
    // is the top Location view node, not one of the folders that share its key.
    for (wxTreeItemId it = GetFirstChild(parent, cookie); it.IsOk(); it = GetNextChild(parent, cookie)) {
        if (KeyOf(it) == key) return it;
        const wxTreeItemId below = FindNodeByKey(it, key);
        if (below.IsOk()) return below;
    }
    return {};
}

// Joins the captions from the item upwards, without the hidden root, and stops once the path
// contains a colon. "Pics" under "D:\" under "Location view" therefore gives the real folder
// "D:\Pics", while a priority gives "Priority\High". The event handlers tell folders from other
// nodes by that colon.
std::string CLeftView::GetItemPath(const wxTreeItemId& item) const {
    if (!item.IsOk()) return {};
    std::string path = FromWx(GetItemText(item));
    const wxTreeItemId root = GetRootItem();
    for (wxTreeItemId p = GetItemParent(item); p.IsOk() && p != root && !Contains(path, ":");
         p = GetItemParent(p)) {
        std::string text = FromWx(GetItemText(p));
        if (text.empty() || text.back() != '\\') text += "\\";
        path = text + path;
    }
    return path;
}

// The selection raises the normal selection event, so the group is also shown unless m_building is
// set. False means that no node has this key and the selection stays as it was.
bool CLeftView::SelectKey(const std::string& key) {
    const wxTreeItemId it = FindNodeByKey(GetRootItem(), key);
    if (!it.IsOk()) return false;
    SelectItem(it);
    EnsureVisible(it);
    return true;
}

std::string CLeftView::SelectedKey() const { return KeyOf(GetSelection()); }

void CLeftView::ExpandSubtree(const wxTreeItemId& item) {
    if (!item.IsOk() || !ItemHasChildren(item)) return;
    // Expanding comes before the walk over the children, because OnExpanding may replace a dummy
    // child with the real ones.
    Expand(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId it = GetFirstChild(item, cookie); it.IsOk(); it = GetNextChild(item, cookie)) ExpandSubtree(it);
}

void CLeftView::CollapseSubtree(const wxTreeItemId& item) {
    if (!item.IsOk() || !ItemHasChildren(item)) return;
    Collapse(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId it = GetFirstChild(item, cookie); it.IsOk(); it = GetNextChild(item, cookie))
        CollapseSubtree(it);
}

// ------------------------------------------------------------- events ----

void CLeftView::ShowNode(const wxTreeItemId& item) {
    auto* n = dynamic_cast<Node*>(GetItemData(item));
    const std::string path = GetItemPath(item);
    // Items without a Node and paths of two characters or fewer show nothing, and the last shown
    // key is kept. The shortest drive path, "D:\", has three characters and passes.
    if (!n || path.size() <= 2) {
        if (onShow) onShow("");
        return;
    }
    // Folders store only the shared key "LOCATIONVIEW", so a restart comes back to the Location
    // view node and not to the folder itself.
    m_lastShown = n->key;
    if (n->key == "LOCATIONVIEW" || n->key == "LEECHVIEW") {
        // The collections online below the chosen folder (none for the
        // leech channel view, whose path names no folder).
        if (CNimbarCheckDoc* doc = GetNimbarDoc()) {
            // IsOnlineOnPath is given the path in upper case with a closing backslash: "D:\Pics"
            // becomes "D:\PICS\". The list must be complete before onShow is called below.
            std::string upper = Upper(path);
            if (upper.empty() || upper.back() != '\\') upper += "\\";
            doc->shownCollections.clear();
            for (const CollectionPtr& c : doc->collections)
                if (c && c->IsOnlineOnPath(upper)) doc->shownCollections.push_back(c);
        }
    }
    if (onShow) onShow(n->key);
}

void CLeftView::OnSelChanged(wxTreeEvent& e) {
    if (m_building) return;
    ShowNode(e.GetItem());
}

// Refills a node just before it opens. The leech channel view lies under Filters, so its path
// contains both names and it must be tested before Filters, whose branch leaves the children
// alone.
void CLeftView::OnExpanding(wxTreeEvent& e) {
    if (m_building) return;
    const wxTreeItemId item = e.GetItem();
    const std::string path = GetItemPath(item);
    // Deleting children can move the selection, and the resulting event must not change what is
    // shown.
    m_building = true;
    if (Contains(path, "Triggers") || Contains(path, "Location view") || Contains(path, "Priority")) {
    } else if (Contains(path, "Leech channel view")) {
        DeleteChildren(item);
        FillChannels(item, false);
    } else if (Contains(path, "Virtual Groups")) {
        FillVirtualGroups(false);
    } else if (Contains(path, "Filters")) {
    } else {
        // What remains are drives and folders, whose paths begin at the drive. The dummy or
        // outdated children go first, then the next level is read from the collections.
        DeleteChildren(item);
        if (!path.empty() && Contains(path, ":")) ExpandLocationFolder(item, path);
    }
    m_building = false;
}

void CLeftView::OnCollapsing(wxTreeEvent& e) {
    if (m_building) return;
    const wxTreeItemId item = e.GetItem();
    const std::string path = GetItemPath(item);
    // Only drives and folders, whose paths have a colon, are emptied on collapsing. Other nodes
    // keep their children.
    if (path.empty() || !Contains(path, ":")) return;
    // Expanding again lists the folders as they are then.
    m_building = true;
    DeleteChildren(item);
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const bool below = doc && std::any_of(doc->collections.begin(), doc->collections.end(),
                                          [&](const CollectionPtr& c) { return c && c->IsOnlineBelowPath(path); });
    // Without a child the item would lose its expand button, so an empty one is put back while
    // collections are still online below it.
    if (below) AppendItem(item, "", 0, 0);
    m_building = false;
}

// The trigger is selected before onGotoRow is called, because the row can only be found once the
// list holds that trigger's collections. An unknown name, or a trigger without a node, changes
// nothing.
void CLeftView::GoToCollection(const std::string& collectionName) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    CollectionPtr c = doc ? doc->FindCollectionByName(collectionName) : nullptr;
    if (!c) return;
    const wxTreeItemId it = FindNodeByKey(m_triggers, c->GetTrigger());
    if (!it.IsOk()) return;
    SelectItem(it);  // shows the trigger's collections
    EnsureVisible(it);
    if (onGotoRow) onGotoRow(collectionName);
}

// -------------------------------------------------------- context menus ----

std::unique_ptr<wxMenu> CLeftView::MakeContextMenu(const wxTreeItemId& item) {
    // The old target is dropped first, so an item without a menu does not leave the previous
    // trigger behind for a later command.
    m_contextKey.clear();
    m_contextTrigger.reset();
    auto* n = item.IsOk() ? dynamic_cast<Node*>(GetItemData(item)) : nullptr;
    if (!n) return nullptr;
    const std::string& key = n->key;
    m_contextKey = key;
    m_contextTrigger = n->trigger;
    auto menu = std::make_unique<wxMenu>();
    if (key == "LOCATIONVIEW") {
        m_locationPath = GetItemPath(item);
        // The Location view node itself shares the key of its folders but names no folder, so its
        // path is caught here and it gets no menu.
        for (const char* part : {"Triggers", "DummySub", "Location view", "Priority"})
            if (Contains(m_locationPath, part)) return nullptr;
        if (!GetFolderBrowserCommand().empty()) menu->Append(ID_BROWSE_EXTERNAL, "Browse collection with external viewer");
        menu->Append(ID_EXPLORE, "Explore collection");
        return menu;
    }
    // Tested before the trigger branch, which accepts keys containing a dot: a group whose name
    // has a dot would otherwise get the trigger menu.
    if (key.rfind(kVirtualPrefix, 0) == 0) {
        m_groupName = key.substr(3);
        menu->Append(ID_VG_SETTINGS, "Settings");
        menu->AppendSeparator();
        menu->Append(ID_VG_RENAME, ToWx("Rename Virtual Group\x99"));
        menu->Append(ID_VG_DELETE, ToWx("Delete Virtual Group\x99"));
        return menu;
    }
    const bool isRoot = key == "DefaultTriggers";
    if (EqualsNoCase(key, "DefaultTriggers") || Contains(key, ".")) {
        menu->Append(ID_SETUP_PATHS, "Setup paths");
        if (n->trigger && n->trigger->custom) {
            menu->AppendSeparator();
            menu->Append(ID_ADD_TRIGGER, "Add trigger");
        }
        if (isRoot) {
            menu->AppendSeparator();
            menu->Append(ID_EXPAND_ALL, "Expand all");
            menu->Append(ID_COLLAPSE_ALL, "Collapse all");
        } else if (n->trigger) {
            menu->AppendSeparator();
            menu->Append(ID_DONT_SHOW, "Don't Show");
            menu->AppendSeparator();
            menu->AppendCheckItem(ID_DONT_LOAD, "Don't Load");
            // The check mark is the reverse of the flag: it is set when the trigger is not loaded.
            // Only then is there something to load at once, so "Load Now" appears only in that
            // state.
            if (!n->trigger->GetDoLoad2()) {
                menu->Check(ID_DONT_LOAD, true);
                menu->AppendSeparator();
                menu->Append(ID_LOAD_NOW, "Load Now");
            }
        }
        return menu;
    }
    if (key == "COLLECTIONHUNT") {
        menu->Append(ID_ADD_CSVS, "Add CSVs");
        return menu;
    }
    return nullptr;
}

void CLeftView::OnMenu(wxTreeEvent& e) {
    // The menu object must live until PopupMenu returns, which it does only after the menu has
    // closed.
    std::unique_ptr<wxMenu> menu = MakeContextMenu(e.GetItem());
    if (!menu) return;
    PopupMenu(menu.get(), e.GetPoint());
}

// A command brings only its id. What it acts on comes from m_contextTrigger, m_locationPath or
// m_groupName, as MakeContextMenu set them, so that must have run before.
void CLeftView::RunContextCommand(int id) {
    switch (id) {
    case ID_EXPAND_ALL:
    case ID_COLLAPSE_ALL:
        if (id == ID_EXPAND_ALL) ExpandSubtree(m_triggers);
        else CollapseSubtree(m_triggers);
        if (m_triggers.IsOk()) {
            SelectItem(m_triggers);
            EnsureVisible(m_triggers);
        }
        break;
    case ID_DONT_SHOW: HideTrigger(); break;
    case ID_DONT_LOAD: ToggleLoad2(); break;
    case ID_LOAD_NOW: LoadTriggerNow(); break;
    case ID_EXPLORE:
        if (!m_locationPath.empty()) OpenWithDesktop(m_locationPath);
        break;
    case ID_BROWSE_EXTERNAL: {
        const std::string browser = GetFolderBrowserCommand();
        if (!browser.empty() && !m_locationPath.empty())
            CProgramLauncher().OpenWithProgram(plat::NativePath(browser), plat::NativePath(m_locationPath),
                                               m_locationPath);
        break;
    }
    case ID_SETUP_PATHS:
        // The Triggers item carries no trigger, so the same command opens the general paths dialog
        // there and the trigger's own dialog on a trigger.
        if (m_contextTrigger) RunTriggerPathsDialog(this, *m_contextTrigger);
        else RunCollectionPathsDialog(this);
        break;
    case ID_ADD_CSVS: OpenAddCsvsDialog(this); break;
    case ID_ADD_TRIGGER: AddCollectionToTrigger(); break;
    case ID_VG_SETTINGS: RunVirtualGroupSettings(this, m_groupName); break;
    case ID_VG_RENAME: RenameVirtualGroup(); break;
    case ID_VG_DELETE: DeleteVirtualGroup(); break;
    default: break;
    }
}

// A new collection of the custom trigger: the properties dialog in create
// mode. What the user gave it (CSV, folder, maintained) becomes the record's,
// the list shows it and, after OK, a check of it is queued; the script
// reloads its triggers.
void CLeftView::AddCollectionToTrigger() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // The local copy keeps the trigger alive while the dialog is open. The dialog holds only a raw
    // pointer to it, and m_contextTrigger may be reset meanwhile.
    const SeriesPtr trigger = m_contextTrigger;
    if (!doc || !trigger) return;
    CSetupSeries dialog(wxGetTopLevelParent(this));
    dialog.SetName("addtrigger");
    dialog.m_ownerTrigger = trigger.get();
    const bool ok = dialog.ShowModal() == wxID_OK;
    // Called after Cancel as well, with ok false; a false result means there is no new collection,
    // so neither the list nor the script is told.
    if (!TakeNewCollection(dialog, ok, *doc)) return;
    GetWxBridge().UpdateAllViews(HINT_REFILL);
    doc->SendRemoteCommand("NBTC_ReloadTriggers", "", "");
}

void CLeftView::HideTrigger() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // A copy, because the member is reset further down while the trigger's path is still needed
    // for comparing.
    SeriesPtr t = m_contextTrigger;
    if (!doc || !t) return;
    t->SetDoLoad(!t->GetDoLoad());
    if (!t->GetDoLoad()) {
        auto at = std::find(doc->triggers.begin(), doc->triggers.end(), t);
        if (at != doc->triggers.end()) {
            doc->triggers.erase(at);
            // Its collections leave the list now; the records go later, with
            // the scheduler, so that nothing still using one loses it.
            std::lock_guard<std::mutex> lock(doc->collectionsMutex);
            auto& list = doc->collections;
            for (auto it = list.begin(); it != list.end();) {
                if (*it && (*it)->GetTrigger() == t->GetPath()) {
                    // The map is keyed by the trimmed name in upper case, so the same form has to
                    // be built to remove the entry. This happens while the iterator is still
                    // valid, before the record leaves the list.
                    doc->collectionMap.erase(UpperAnsi(TrimBlanks((*it)->GetName())));
                    // The second shared pointer is stored before the erase, so the record does not
                    // lose its last owner there.
                    doc->removedCollections.push_back(*it);
                    it = list.erase(it);
                    KnownFiles::RecordsChanged(*doc);
                } else {
                    ++it;
                }
            }
        }
        m_contextTrigger.reset();
    }
    // Runs whichever way the flag was switched, since the groups may refer to collections that
    // have come or gone.
    if (doc->virtualGroups) doc->virtualGroups->MarkAllForRefresh();
    if (onReload) onReload();
}

void CLeftView::ToggleLoad2() {
    if (!m_contextTrigger) return;
    m_contextTrigger->SetDoLoad2(!m_contextTrigger->GetDoLoad2());
    // Switching loading on brings the collections in at once. Switching it off changes only the
    // flag here and leaves the loaded collections in the list.
    if (m_contextTrigger->GetDoLoad2()) LoadTriggerNow();
}

// The trigger's collections come in now: the triggers are loaded again
// (waiting for no task: a running one keeps its records), and the list is
// filled anew.
void CLeftView::LoadTriggerNow() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    // Reloading is refused while a task runs. A flag just set by ToggleLoad2 stays set, so the
    // next reload can act on it.
    if (IsTaskRunning()) {
        AddLogLine("A task is running: the trigger is loaded with the next reload");
        return;
    }
    doc->ReloadTriggers();
    GetWxBridge().UpdateAllViews(HINT_REFILL);
}

void CLeftView::RenameVirtualGroup() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->virtualGroups || m_groupName.empty()) return;
    wxTextEntryDialog dlg(this, ToWx("Enter new name for Virtual Group\x99 " + m_groupName), "NimbarCheck");
    if (dlg.ShowModal() != wxID_OK) return;
    std::string name, why;
    // On success name holds the converted text; otherwise why holds the reason, which is shown,
    // and nothing is renamed.
    if (!TypedTextForm(dlg.GetValue(), "Name", name, why)) return (void)RefuseTyped(why);
    // When RenameGroup declines, the tree stays as it is. Only a done rename collapses the branch
    // and asks for the reload that brings in the new name.
    if (!doc->virtualGroups->RenameGroup(m_groupName, name)) return;
    CollapseSubtree(m_virtual);
    if (onReload) onReload();
}

void CLeftView::DeleteVirtualGroup() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->virtualGroups || m_groupName.empty()) return;
    // Copied before the question, since another context menu could change m_groupName while it is
    // open. The group deleted is thus the one the question named.
    const std::string group = m_groupName;
    if (GetWxBridge().MessageBox("Really delete Virtual Group\x99 " + group, "NimbarCheck", MB_YESNO) != IDYES)
        return;
    // The question's wait serves other events: a reload may have made the
    // groups anew, or the program may be closing. Look again.
    doc = GetNimbarDoc();
    if (!doc || !doc->virtualGroups)
        return;
    CollapseSubtree(m_virtual);
    doc->virtualGroups->DeleteGroup(group);
    if (onReload) onReload();
}
