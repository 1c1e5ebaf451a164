#pragma once
// The tree of collection groups in the left pane. A group node's key tells the
// list what to show: a trigger file path, an upper-case category ("ALL",
// "LEECHES", ...), or a prefix and a name ("***" trigger group, "\xA7\xA7\xA7"
// virtual group, "###" network/channel). The key last shown is kept in [Show]
// LastShow and selected again after every rebuild. Window thread only; the
// document's lists are read, never changed.
#include <functional>
#include <memory>
#include <string>
#include <wx/treectrl.h>

class CSeriesData;
class wxMenu;

class CLeftView : public wxTreeCtrl {
public:
    explicit CLeftView(wxWindow* parent);
    ~CLeftView() override;

    // Throws away every node and builds the tree from the document; the
    // last-shown key is read from the settings the first time, or when
    // `rereadLastShown`. Then the node of that key is selected and shown.
    void Rebuild(bool rereadLastShown = false);
    // Selects the node of a key (depth first from the root); false when none.
    bool SelectKey(const std::string& key);
    std::string SelectedKey() const;
    const std::string& LastShownKey() const { return m_lastShown; }
    // Keeps the last-shown key in [Show] LastShow (at the close, while the
    // settings are still at hand).
    void SaveLastShown() const;

    // The first node below `parent` (depth first) whose key equals `key`.
    wxTreeItemId FindNodeByKey(const wxTreeItemId& parent, const std::string& key) const;
    // The item's text; for a location folder its folder path, otherwise the
    // texts of its parents joined with "\" ("Triggers\Group\Caption").
    std::string GetItemPath(const wxTreeItemId& item) const;
    std::string KeyOf(const wxTreeItemId& item) const;
    void ExpandSubtree(const wxTreeItemId& item);
    void CollapseSubtree(const wxTreeItemId& item);

    // Selects the trigger node of a collection and then its row in the list
    // (`onGotoRow`); nothing when the trigger is not in the tree.
    void GoToCollection(const std::string& collectionName);
    // A virtual group was added: the Virtual Groups item becomes expandable.
    void VirtualGroupsAdded();

    // The context menu of an item (null when it has none), and its commands.
    std::unique_ptr<wxMenu> MakeContextMenu(const wxTreeItemId& item);
    void RunContextCommand(int id);

    wxTreeItemId TriggersItem() const { return m_triggers; }
    wxTreeItemId VirtualGroupsItem() const { return m_virtual; }
    wxTreeItemId LeechViewItem() const { return m_leechView; }

    // Hooks set by the main frame.
    std::function<void(const std::string& key)> onShow;          // fill the list for a key ("" = nothing)
    std::function<void(const std::string& name)> onGotoRow;       // select a collection's row
    std::function<void()> onReload;                               // a command changed the document

private:
    struct Node;
    wxTreeItemId Append(const wxTreeItemId& parent, const std::string& text, int image, const std::string& key,
                        std::shared_ptr<CSeriesData> trigger = nullptr);
    void AddCategory(const std::string& caption, const std::string& showKey, int image, const wxTreeItemId& parent);
    void PlaceTriggers();
    void FillVirtualGroups(bool dummyWhenNone);
    void FillChannels(const wxTreeItemId& parent, bool refill);
    void FillDrives(const wxTreeItemId& root);
    int ExpandLocationFolder(const wxTreeItemId& item, const std::string& path);
    void ShowNode(const wxTreeItemId& item);
    void OnSelChanged(wxTreeEvent& e);
    void OnExpanding(wxTreeEvent& e);
    void OnCollapsing(wxTreeEvent& e);
    void OnMenu(wxTreeEvent& e);
    void OnKey(wxTreeEvent& e);
    void AddCollectionToTrigger();
    void HideTrigger();
    void ToggleLoad2();
    void LoadTriggerNow();
    void RenameVirtualGroup();
    void DeleteVirtualGroup();
    void MakeImages();

    bool m_building = false;
    bool m_lastShownRead = false;
    std::string m_lastShown;
    wxTreeItemId m_triggers, m_virtual, m_leechView;
    // The node under the last right click and its key/trigger.
    std::string m_contextKey;
    std::shared_ptr<CSeriesData> m_contextTrigger;
    std::string m_groupName;
    std::string m_locationPath;
};

extern CLeftView* g_pLeftView;
