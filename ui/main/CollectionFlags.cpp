/*
 * Carries out the list commands that change what is remembered about collections: flags, leech
 * filter, priority, online state, virtual groups, unset and nuke. RunFlagCommand is the single
 * entry; it turns a command id into a call of one of the helpers in the unnamed namespace. A
 * helper works on the view's selected rows, and where one value must fit them all, the focused row
 * decides it before the first row is changed. Afterwards the helpers redraw single rows with
 * ReFill, or rebuild the list with FillView where the change can alter which rows belong in it. An
 * empty key given to FillView repeats the last fill and carries selection and focus over.
 */
#include "ui/main/CollectionFlags.h"

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "model/VirtualGroups.h"
#include "platform/FileSystem.h"
#include "tasks/CheckTask.h"
#include "tasks/LeechManager.h"
#include "ui/dialogs/BackupDialogs.h"
#include "ui/dialogs/SeriesAttrib.h"
#include "ui/dialogs/ToolDialogs.h"
#include "ui/main/CollectionView.h"
#include "ui/main/WxBridge.h"

#include <algorithm>
#include <wx/toplevel.h>

namespace {

using Rows = std::vector<CollRef>;

// The two states are used in opposite ways: Suspend leaves such records out, while a custom nuke
// accepts no others.
bool InState3Or4(const CCollectionInfo& c) { return c.state == COLL_NOT_SET_UP || c.state == COLL_NOT_LOADED; }

// The document list a nuke takes the record out of, with its name map.
void TakeOut(std::vector<CollectionPtr>& list, CollectionMap& map, const CollRef& c) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    // Held for both the list and the map, so that they change together; it is released on return,
    // before Nuke calls the record's own Nuke.
    std::lock_guard<std::mutex> lock(doc->collectionsMutex);
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
    // Searches by record, not by key, so each entry that points to this record goes, whatever name
    // it is filed under.
    for (auto it = map.begin(); it != map.end();)
        it = it->second == c ? map.erase(it) : std::next(it);
}

// A toggle: the focused row decides, every selected row receives the value.
template <class Get, class Set>
bool Toggle(CCollectionView& view, Get get, Set set, bool refreshRows) {
    CollRef focused = view.FocusedCollection();
    // Without a focused row nothing changes, yet the command still counts as handled.
    if (!focused) return true;
    // Read once before the loop, because the loop usually changes the focused record too. With a
    // read-only focused row the value is false, and selected rows that were not read-only simply
    // stay so.
    const bool value = !get(*focused);
    for (const CollRef& c : view.GetSelectedCollections()) {
        set(*c, value);
        if (refreshRows) view.ReFill(c);
    }
    return true;
}

void SetLeechFilter(CCollectionView& view, int filter) {
    CollRef focused = view.FocusedCollection();
    if (!focused) return;
    // Choosing the filter the focused row already has clears it. With filter 1 on the focused row,
    // command 1 gives all selected rows 0, while command 2 gives them 2.
    const int value = focused->leechFilter == filter ? 0 : filter;
    for (const CollRef& c : view.GetSelectedCollections()) {
        c->SetLeechFilter(value);
        // A check is requested only when a filter is set, not when it is cleared.
        if (value != 0) CheckCollection(c->GetName(), false, false, -1);
    }
    view.FillView("");
}

void Suspend(CCollectionView& view) {
    CollRef focused = view.FocusedCollection();
    if (focused) {
        // Zero and negative values both count as not suspended. Only switching off asks first; any
        // answer but Yes leaves before a record is touched and without a refill.
        const bool suspending = focused->suspended < 1;
        if (suspending && GetWxBridge().MessageBox(
                              "This will turn the collections off\nPlease make sure it is OK to do so\n\nContinue ?",
                              "NimbarCheck", MB_YESNO | MB_ICONERROR) != IDYES)
            return;
        for (const CollRef& c : view.GetSelectedCollections())
            if (!InState3Or4(*c)) c->SetSuspended(suspending);
    }
    view.FillView("");
}

void SeriesSet(CCollectionView& view) {
    CollRef focused = view.FocusedCollection();
    if (!focused) return;
    CSeriesAttrib& set = SeriesAttrib();
    // The focused collection's membership decides the direction for the whole selection. The loop
    // then skips names already on the wanted side, so a mixed selection ends up all in or all out.
    const bool remove = set.Contains(focused->GetName());
    for (const CollRef& c : view.GetSelectedCollections()) {
        if (remove && set.Contains(c->GetName())) set.Remove(c->GetName());
        else if (!remove && !set.Contains(c->GetName())) set.Add(c->GetName());
    }
    // Each record keeps its last answer about the set, and the set has just changed. -1 makes
    // every record of the document ask again, not just the selected ones, under that record's
    // lock.
    if (CNimbarCheckDoc* doc = GetNimbarDoc())
        for (const CollectionPtr& c : doc->collections)
            if (c) {
                RecordLock lock = c->LockRecord();
                c->autoSetupSetAnswer = -1;
            }
    view.FillView("");
}

// Folder and name are joined without a separator, so the cache folder must already end in one. The
// results of the deletions are not looked at.
void DeleteCacheFiles(const CCollectionInfo& c) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    const std::string folder = doc->GetCacheFolder();
    plat::DeleteFile(folder + c.GetName() + ".cac");
    plat::DeleteFile(folder + c.GetName() + ".zip");
}

// On or off; an online collection leeched less than 10 days ago is turned
// off only when the user says so.
void OnOff(CCollectionView& view) {
    CollRef focused = view.FocusedCollection();
    if (!focused) return;
    const bool turnOn = focused->state != COLL_ONLINE;
    for (const CollRef& c : view.GetSelectedCollections()) {
        int64_t due = 0;
        // Asked only for a row that is online and about to go off. IsLeechDue also fills in the
        // date shown in the question, and a refusal skips this row alone.
        if (c->state == COLL_ONLINE && !turnOn && !c->IsLeechDue(due)) {
            const std::string text = "This collection (" + c->GetName() +
                                     ") was leeched less than 10 days ago and should not be turned off before " +
                                     FormatLocalDateTime(static_cast<std::time_t>(due)) + "\n\nTurn off anyway?";
            if (GetWxBridge().MessageBox(text, "NimbarCheck", MB_YESNO) != IDYES) continue;
        }
        c->SetOnlineStatus(turnOn);
        // The state is read again after the change, so the cache files go only if the collection
        // is now really not online. A selected row that was offline before loses them as well.
        if (c->state != COLL_ONLINE && GetProgramSettings().deleteCacheOffline) DeleteCacheFiles(*c);
        view.ReFill(c);
    }
}

void AutoGet(CCollectionView& view, bool on, int from) {
    for (const CollRef& c : view.GetSelectedCollections()) {
        c->SetAutoGetCSV(on);
        // Turning the automatic fetch off leaves the stored source as it was.
        if (on) c->SetGetCSVFrom(from);
    }
}

void BitTorrent(CCollectionView& view, int state) {
    for (const CollRef& c : view.GetSelectedCollections()) {
        c->SetBTState(state);
        // Seed and lock (1 and 2) end a leech that is under way; a collection with an empty leech
        // status has nothing to stop.
        if (state != 0 && !c->GetLeechStatus().empty()) StopLeech(c->GetLeechNetwork(), *c, 0);
    }
}

void Priority(CCollectionView& view, int value) {
    for (const CollRef& c : view.GetSelectedCollections()) {
        c->SetPriority(value);
        SetLeechPriority(*c, value);
    }
    // Written once, after all rows have their new value.
    WritePriority();
    // The leech list is filled anew with its explicit key, which does not carry the selection over
    // as an empty key would.
    if (view.DisplayMode() == 11) view.FillView("LEECHES");
}

// Unsetting an official collection is refused while it still holds a real
// part of its files: allowed with at most 300 files found against a CSV of at
// least 300, or at most 10 found against one of at most 300.
bool MayUnset(const CCollectionInfo& c) {
    if (!c.publicTrigger) return true;
    int found = c.count;
    // The verified count matters only while the collection is online; otherwise the plain count
    // alone decides.
    if (c.state == COLL_ONLINE) found = std::max(found, c.verifiedCount);
    const int csv = c.csvCount;
    // Against a CSV of 5000, 300 found files pass and 301 do not; against one of 200, 10 pass and
    // 11 do not. At exactly 300 both halves apply, so the wider limit of 300 wins.
    return (found <= 300 && csv >= 300) || (found <= 10 && csv <= 300);
}

// "Backed up" and "Media location": the add-to-CD dialog per collection; a
// collection that is not loaded is left out. The rows are redrawn.
void BurnedData(CCollectionView& view, bool locationOnly) {
    std::vector<CollectionPtr> list;
    for (const CollRef& c : view.GetSelectedCollections())
        if (c && c->state != COLL_NOT_LOADED) list.push_back(c);
    wxWindow* parent = wxGetTopLevelParent(&view);
    if (locationOnly) RunMediaLocation(parent, list);
    else RunBackedUp(parent, list);
    for (const CollectionPtr& c : list) view.ReFill(c);
}

void Unset(CCollectionView& view) {
    for (const CollRef& c : view.GetSelectedCollections()) {
        // The record is read anew first, so that the counts tested by MayUnset are current; a
        // record that cannot be refreshed is passed over silently.
        if (!c->RefreshFromSettings()) continue;
        const std::string name = c->displayName.empty() ? c->GetName() : c->displayName;
        if (!MayUnset(*c)) {
            GetWxBridge().MessageBox("Cannot unset " + name, "NimbarCheck", MB_OK);
            continue;
        }
        const int answer = GetWxBridge().MessageBox("Unset collection " + name, "NimbarCheck", MB_YESNOCANCEL);
        // Cancel ends the whole command, but collections already unset stay unset; No skips only
        // this one.
        if (answer == IDCANCEL) return;
        if (answer != IDYES) continue;
        c->Unset();
        view.ReFill(c);
    }
}

void Nuke(CCollectionView& view, bool custom) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    bool nuked = false;
    for (const CollRef& c : view.GetSelectedCollections()) {
        std::vector<CollectionPtr>& list = custom ? doc->collections : doc->huntCollections;
        // A custom nuke takes only non-official records that are not set up or not loaded; the
        // other kind takes only hunt collections. Other selected rows are skipped without a
        // message.
        if (custom ? (c->publicTrigger || !InState3Or4(*c)) : !c->collectionHunt) continue;
        if (std::find(list.begin(), list.end(), c) == list.end()) continue;
        // Out of the list and map first, so nobody finds the record there while it is nuked; the
        // selection's own pointer keeps it alive meanwhile.
        TakeOut(list, custom ? doc->collectionMap : doc->huntCollectionMap, c);
        c->Nuke();
        nuked = true;
    }
    if (!nuked) return;
    // Drops the rows that still hold nuked records and makes fill batches under way stale, before
    // the views are told to refill.
    view.ClearRows();
    GetWxBridge().UpdateAllViews(HINT_REFILL);
}

// The virtual group the list shows: its key less the three-character prefix.
void RemoveFromVirtualGroup(CCollectionView& view, int kind) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // Only the virtual-group display has a group to remove from, and a key of three characters or
    // fewer names none.
    if (!doc || !doc->virtualGroups || view.DisplayMode() != 3 || view.LastKey().size() <= 3) return;
    const std::string group = view.LastKey().substr(3);
    for (const CollRef& c : view.GetSelectedCollections()) {
        // A series is stored under its normalized name, so several selected collections of one
        // series lead to the same entry.
        const std::string value = kind == VIRTUAL_SERIES ? NormalizeNumberedName(c->GetName()) : c->GetName();
        doc->virtualGroups->RemoveFromGroup(kind, group, value);
    }
    doc->virtualGroups->SaveIfChanged();
    view.FillView("");
}

}  // namespace

int PriorityOfCommand(int id) {
    switch (id) {
    case ID_PRIORITY_SUPER_HIGH: return -1;
    case ID_PRIORITY_HIGHEST: return 1;
    case ID_PRIORITY_HIGH: return 250;
    case ID_PRIORITY_NORMAL: return 500;
    case ID_PRIORITY_LOW: return 750;
    case ID_PRIORITY_LOWEST: return 1000;
    default: return 0;
    }
}

bool IsFlagCommand(int id) {
    // A new command needs its id here as well as in RunFlagCommand, which otherwise turns it away
    // at its first test.
    switch (id) {
    case ID_COLL_READONLY: case ID_COLL_DONT_MOVE: case ID_COLL_HIDE: case ID_COLL_FAVORITE:
    case ID_COLL_AUTO_UPDATE: case ID_COLL_AUTO_SETUP: case ID_COLL_SUSPENDED: case ID_COLL_PICTURES_ONLY:
    case ID_COLL_VIDEOS_ONLY: case ID_COLL_SERIES_AUTO_SETUP: case ID_COLL_ONLINE: case ID_AUTOGET_NO:
    case ID_AUTOGET_DEFAULT: case ID_AUTOGET_REPOSITORY: case ID_AUTOGET_CHANNEL: case ID_AUTOGET_EITHER:
    case ID_COLL_BACKED_UP: case ID_COLL_MEDIA_LOCATION: case ID_BITTORRENT_NO: case ID_BITTORRENT_SEED:
    case ID_BITTORRENT_LOCK: case ID_COLL_UNSET: case ID_COLL_NUKE: case ID_COLL_NUKE_CUSTOM:
    case ID_ADD_TO_VIRTUAL: case ID_REMOVE_FROM_VIRTUAL: case ID_ADD_SERIES_TO_VIRTUAL:
    case ID_REMOVE_SERIES_FROM_VIRTUAL:
        return true;
    default: return PriorityOfCommand(id) != 0;
    }
}

bool IsFlagCommandAvailable(int id) {
    switch (id) {
    default: return IsFlagCommand(id);
    }
}

bool RunFlagCommand(CCollectionView& view, int id) {
    if (!IsFlagCommandAvailable(id)) return false;
    using C = CCollectionInfo;
    switch (id) {
    case ID_COLL_READONLY:
        return Toggle(view, [](C& c) { return c.readOnly; }, [](C& c, bool v) { c.SetReadOnly(v); }, true);
    case ID_COLL_DONT_MOVE:
        return Toggle(view, [](C& c) { return c.noMove; }, [](C& c, bool v) { c.SetNoMove(v); }, true);
    case ID_COLL_HIDE:
        // The focused row reads hidden when its record is not loaded.
        return Toggle(
            view, [](C& c) { return c.IsHiddenOrNotLoaded(); },
            [](C& c, bool v) {
                c.SetIgnore(v);
                // Hiding also ends auto setup. For a record that is not loaded, showing it again
                // does so too.
                if (v || !c.loaded) c.SetAutoSetup(false);
            },
            false);
    case ID_COLL_FAVORITE:
        Toggle(view, [](C& c) { return c.favorite; }, [](C& c, bool v) { c.SetFavorite(v); }, false);
        // In the favorites list a row that lost its flag must disappear, so the list is filled
        // again.
        if (view.DisplayMode() == 5) view.FillView("FAVORITES");
        return true;
    case ID_COLL_AUTO_UPDATE:
        return Toggle(view, [](C& c) { return c.autoUpdate; }, [](C& c, bool v) { c.SetAutoUpdate(v); }, false);
    case ID_COLL_AUTO_SETUP:
        return Toggle(view, [](C& c) { return c.autoSetup; }, [](C& c, bool v) { c.SetAutoSetup(v); }, true);
    case ID_COLL_SUSPENDED: Suspend(view); return true;
    case ID_COLL_PICTURES_ONLY: SetLeechFilter(view, 1); return true;
    case ID_COLL_VIDEOS_ONLY: SetLeechFilter(view, 2); return true;
    case ID_COLL_SERIES_AUTO_SETUP: SeriesSet(view); return true;
    case ID_COLL_ONLINE: OnOff(view); return true;
    case ID_AUTOGET_NO: AutoGet(view, false, 0); return true;
    case ID_AUTOGET_DEFAULT: AutoGet(view, true, 0); return true;
    case ID_AUTOGET_REPOSITORY: AutoGet(view, true, 1); return true;
    case ID_AUTOGET_CHANNEL: AutoGet(view, true, 2); return true;
    case ID_AUTOGET_EITHER: AutoGet(view, true, 3); return true;
    case ID_BITTORRENT_NO:
    case ID_BITTORRENT_SEED:
    // The three ids are consecutive, so the difference is the state: 32000 gives 0, 32001 gives 1
    // and 32002 gives 2. Renumbering them would break this.
    case ID_BITTORRENT_LOCK: BitTorrent(view, id - ID_BITTORRENT_NO); return true;
    case ID_COLL_BACKED_UP:
    case ID_COLL_MEDIA_LOCATION: BurnedData(view, id == ID_COLL_MEDIA_LOCATION); return true;
    case ID_COLL_UNSET: Unset(view); return true;
    case ID_COLL_NUKE: Nuke(view, false); return true;
    case ID_COLL_NUKE_CUSTOM: Nuke(view, true); return true;
    case ID_ADD_TO_VIRTUAL:
    case ID_ADD_SERIES_TO_VIRTUAL:
        RunVirtualGroupAdd(wxGetTopLevelParent(&view), view.GetSelectedCollections(), id == ID_ADD_SERIES_TO_VIRTUAL);
        return true;
    case ID_REMOVE_FROM_VIRTUAL: RemoveFromVirtualGroup(view, VIRTUAL_TRIGGER); return true;
    case ID_REMOVE_SERIES_FROM_VIRTUAL: RemoveFromVirtualGroup(view, VIRTUAL_SERIES); return true;
    default: break;
    }
    // The super-high class is -1, so the test must be for non-zero, not for positive.
    if (const int p = PriorityOfCommand(id)) {
        Priority(view, p);
        return true;
    }
    return false;
}
