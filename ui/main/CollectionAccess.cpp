/*
 * Turns a category key of the collection list into rows of records and gives each row its text,
 * colours and order. Nothing is kept here between calls: each function that needs the document
 * asks GetNimbarDoc() anew and yields false, null, zero or an empty list without one. Admitted
 * comes first and sets the textMode that Sort and CellText also take, so the three have to be
 * given the same value. For two keys, LEECHHISTORY and NEEDCHECK, it hands out every record, and
 * LeechHistory or NeedCheck then makes the real choice.
 */
#include "ui/main/CollectionAccess.h"
#include "tasks/LeechManager.h"
#include "tasks/MarkedCollections.h"

#include "foundation/FileUtils.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/CollectionListOrder.h"
#include "model/NimbarCheckDoc.h"
#include "model/VirtualGroups.h"
#include "ui/main/RowLook.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace coll {
namespace {

// The cast to unsigned char matters for bytes above 0x7F: toupper is undefined for a negative
// value other than EOF.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// With a start position of 0, rfind can match at the first character only, so the rest of the key
// is not searched.
bool BeginsWith(const std::string& key, const char* prefix) { return key.rfind(prefix, 0) == 0; }

// An offline collection counts as set up; only the two states named here do not.
bool SetUp(const CCollectionInfo& c) { return c.state != COLL_NOT_SET_UP && c.state != COLL_NOT_LOADED; }
bool Online(const CCollectionInfo& c) { return c.state == COLL_ONLINE; }
bool Visible(const CCollectionInfo& c) { return !c.ignore && c.loaded; }
// Only an online collection is judged by its verified count. With count 120 and verifiedCount 0,
// an offline one yields 120 and an online one 0.
int VerifiedCount(const CCollectionInfo& c) { return Online(c) ? c.verifiedCount : c.count; }
// With csvCount 120, count 120 and verifiedCount 118 a collection is incomplete while online and
// complete while offline. Zero on both sides is complete too.
bool Complete(const CCollectionInfo& c) { return VerifiedCount(c) == c.csvCount; }

// Only a backslash separates here; a path without one comes back whole, and one that ends in a
// backslash gives an empty text.
std::string FilePart(const std::string& path) {
    const size_t p = path.find_last_of('\\');
    return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

// The prefixes are tried from top to bottom and the first match returns, even when it admits no
// record. False means there was no document, and then neither mode has been written.
bool Admitted(const std::string& key, std::vector<CollRef>& out, int& displayMode, int& textMode) {
    out.clear();
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return false;
    textMode = 0;
    // `shown`: the category lists only what passes the View menu's Show switches.
    struct Rule {
        const char* prefix;
        int mode;
        bool (*admit)(const CCollectionInfo&);
        bool shown = true;
    };
    // The order of the rows matters, since the first prefix that fits wins: ALLSETUP stands before
    // ALL, HIGHEST before HIGH and LOWEST before LOW. Were LOW first, the key LOWEST would list
    // priority 750 instead of 1000. A new key that begins with an existing one has to go above it.
    static const Rule rules[] = {
        {"MAINTAINEDCSV", 12, [](const CCollectionInfo& c) { return SetUp(c) && c.iOwnCsv && Visible(c); }},
        {"SELECTEDCOLLS", 13, [](const CCollectionInfo& c) { return c.marked; }},
        {"AUTOGETCSV", 14, [](const CCollectionInfo& c) { return c.autoGetCsv && Online(c) && Visible(c); }},
        {"AUTOUPDATE", 15, [](const CCollectionInfo& c) { return c.autoUpdate && Online(c) && Visible(c); }},
        {"SUSPENDED", 18, [](const CCollectionInfo& c) { return c.suspended > 0; }, false},
        {"READYTOBURN", 20,
         [](const CCollectionInfo& c) { return Online(c) && c.isFinal && Complete(c) && c.burned <= 0; }, false},
        {"BURNED", 21, [](const CCollectionInfo& c) { return c.burned > 0 && PassesStateFilter(c); }, false},
        {"OFFLINE", 22, [](const CCollectionInfo& c) { return c.state == COLL_OFFLINE; }, false},
        {"COMPLETE", 7, [](const CCollectionInfo& c) { return Complete(c) && Visible(c); }},
        {"INCOMPLETE", 6, [](const CCollectionInfo& c) { return SetUp(c) && !Complete(c) && Visible(c); }},
        {"ALLSETUP", 9, [](const CCollectionInfo& c) { return SetUp(c) && Visible(c); }},
        {"ALL", 10, [](const CCollectionInfo& c) { return Visible(c); }},
        {"FAVORITES", 5, [](const CCollectionInfo& c) { return c.favorite; }},
        {"NEWCSV", 8, [](const CCollectionInfo& c) { return c.newCsvFound && c.state != COLL_NOT_LOADED; }},
        {"SUPERHIGH", 31, [](const CCollectionInfo& c) { return Online(c) && c.priority == -1 && Visible(c); }},
        {"HIGHEST", 32, [](const CCollectionInfo& c) { return Online(c) && c.priority == 1 && Visible(c); }},
        {"HIGH", 33, [](const CCollectionInfo& c) { return Online(c) && c.priority == 250 && Visible(c); }},
        {"NORMAL", 34, [](const CCollectionInfo& c) { return Online(c) && c.priority == 500 && Visible(c); }},
        {"LOWEST", 36, [](const CCollectionInfo& c) { return Online(c) && c.priority == 1000 && Visible(c); }},
        {"LOW", 35, [](const CCollectionInfo& c) { return Online(c) && c.priority == 750 && Visible(c); }},
        {"ONGOING", 23,
         [](const CCollectionInfo& c) { return !c.isPreFinal && !c.isFinal && SetUp(c) && Visible(c); }},
        {"PREFINAL", 24, [](const CCollectionInfo& c) { return c.isPreFinal && Visible(c); }},
        {"FINAL", 25, [](const CCollectionInfo& c) { return c.isFinal && Visible(c); }},
        {"REBURN", 26, [](const CCollectionInfo& c) { return c.isReburn && Visible(c); }},
        {"IGNORED", 27, [](const CCollectionInfo& c) { return c.ignore && c.loaded; }},
    };
    for (const Rule& r : rules) {
        if (!BeginsWith(key, r.prefix)) continue;
        displayMode = r.mode;
        // The null test has to come first, as both the rule and the show filter take the record by
        // reference.
        for (const CollectionPtr& c : doc->collections)
            if (c && r.admit(*c) && (!r.shown || PassesShowFilter(*c))) out.push_back(c);
        return true;
    }
    // This list and the next two are taken as their source gives them, with no show filter applied
    // here. Text mode 1 also makes Sort keep to the leech priority.
    if (BeginsWith(key, "LEECHES")) {
        displayMode = 11;
        textMode = 1;  // the leech status in the Status column; rows in queue order, draggable
        out = LeechListRows();
        return true;
    }
    if (BeginsWith(key, "COLLECTIONHUNT")) {
        displayMode = 40;
        out = doc->huntCollections;
        return true;
    }
    if (BeginsWith(key, "UNSETCOLLECTIONS")) {
        displayMode = 16;
        out = CheckForUnset();
        return true;
    }
    // The setup checks leave their reason in the record for the Status column.
    if (BeginsWith(key, "BADSETUP") || BeginsWith(key, "NOTDEFAULTSETUP")) {
        const bool bad = BeginsWith(key, "BADSETUP");
        displayMode = bad ? 17 : 19;
        textMode = bad ? 3 : 4;
        // A record is listed when its check returns false. The check runs before the show filter,
        // so it also runs for records the filter then leaves out.
        for (const CollectionPtr& c : doc->collections)
            if (c && !(bad ? c->GetSetupProblemsText() : c->GetNonDefaultSetupText()) && PassesShowFilter(*c))
                out.push_back(c);
        return true;
    }
    if (BeginsWith(key, "BITTORRENTSEED") || BeginsWith(key, "BITTORRENTLOCKED")) {
        const int bt = BeginsWith(key, "BITTORRENTSEED") ? 1 : 2;
        displayMode = bt == 1 ? 37 : 38;
        for (const CollectionPtr& c : doc->collections)
            if (c && SetUp(*c) && c->GetBTState() == bt && PassesShowFilter(*c)) out.push_back(c);
        return true;
    }
    if (BeginsWith(key, "ORPHANED")) {
        // Offline, yet its folder is still there.
        displayMode = 30;
        // A folder path of three characters or fewer, such as "D:\", is a bare drive root and does
        // not count. The directory test comes last, so the disk is asked only about offline
        // records that have a folder.
        for (const CollectionPtr& c : doc->collections)
            if (c && c->state == COLL_OFFLINE && c->folderPath.size() > 3 && IsDirectory(c->GetWorkPath()))
                out.push_back(c);
        return true;
    }
    // The leech history and the collections that need a check: every record
    // is re-read first, and the fill then takes them from LeechHistory or
    // NeedCheck.
    if (BeginsWith(key, "LEECHHISTORY") || BeginsWith(key, "NEEDCHECK")) {
        const bool history = BeginsWith(key, "LEECHHISTORY");
        displayMode = history ? 28 : 39;
        textMode = history ? 2 : 0;
        for (const CollectionPtr& c : doc->collections)
            if (c) out.push_back(c);
        return true;
    }
    if (BeginsWith(key, "LOCATIONVIEW") || BeginsWith(key, "LEECHVIEW")) {
        displayMode = BeginsWith(key, "LOCATIONVIEW") ? 29 : 41;
        // Prepared clears the list once more and takes the document's prepared records; the limit
        // of 0 means all of them.
        return Prepared(out, 0);
    }
    // The mark is three single bytes, which is why substr(3) leaves the group's name; the key has
    // to be in a one-byte encoding. The rows follow the order of the group's members, not the
    // document's, and a name without a record is skipped.
    if (BeginsWith(key, "\xA7\xA7\xA7")) {
        // The members of a virtual group, each looked up by name.
        displayMode = 3;
        std::vector<std::string> names;
        if (doc->virtualGroups) doc->virtualGroups->GetGroupMembers(key.substr(3), names);
        for (const std::string& n : names)
            if (CollectionPtr c = doc->FindCollectionByName(n); c && PassesShowFilter(*c)) out.push_back(c);
        return true;
    }
    if (BeginsWith(key, "***")) {
        displayMode = 1;
        // The series is matched as a beginning and with its case: "***Cars" admits a series shown
        // as "Cars 2" as well as "Cars".
        const std::string series = key.substr(3);
        for (const CollectionPtr& c : doc->collections)
            if (c && c->GetSeries() && c->GetSeries()->GetDisplayName().rfind(series, 0) == 0 &&
                PassesShowFilter(*c))
                out.push_back(c);
        return true;
    }
    if (BeginsWith(key, "###")) {
        displayMode = 41;
        // Both sides are upper-cased, so case does not count here, but the whole pair has to
        // match, unlike the series above.
        const std::string pair = Upper(key.substr(3));
        for (const CollectionPtr& c : doc->collections)
            if (c && SetUp(*c) && Upper(c->networkChannelPair) == pair && PassesShowFilter(*c)) out.push_back(c);
        return true;
    }
    // Anything else names a trigger file.
    displayMode = 2;
    // The path has to equal the key exactly, case included. A key that nothing recognises also
    // ends here, with display mode 2, an empty list and true.
    for (const CollectionPtr& c : doc->collections)
        if (c && c->GetTriggerPath() == key && PassesShowFilter(*c)) out.push_back(c);
    return true;
}

// Looks one volume ahead of each final or pre-final collection; the show filter is not applied.
std::vector<CollRef> CheckForUnset() {
    std::vector<CollRef> out;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return out;
    for (const CollectionPtr& c : doc->collections) {
        if (!c || !Online(*c) || !Visible(*c) || !(c->isFinal || c->isPreFinal)) continue;
        std::string section, cdName;
        if (!c->GetNextVolumeNames(section, cdName)) continue;
        // The next volume in the same trigger's file first: another trigger's
        // file may hold a collection of that name too.
        CollectionPtr next = doc->FindCollection(c->GetTriggerPath(), section);
        if (!next) next = doc->FindCollectionByName(section);
        // Two collections can lead to the same next volume, so a record already in the list is not
        // added again.
        if (next && !SetUp(*next) && Visible(*next) && std::find(out.begin(), out.end(), next) == out.end())
            out.push_back(next);
    }
    return out;
}

std::vector<CollRef> LeechHistory() {
    std::vector<CollRef> all, out;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return out;
    for (const CollectionPtr& c : doc->collections)
        if (c) all.push_back(c);
    // The stamps are compared as unsigned 32-bit numbers: a stored -1 counts as 4294967295 and
    // sorts as the newest. Equal stamps keep the document's order.
    std::stable_sort(all.begin(), all.end(), [](const CollRef& a, const CollRef& b) {
        return static_cast<uint32_t>(a->lastDownload) > static_cast<uint32_t>(b->lastDownload);
    });
    for (const CollRef& c : all) {
        // The limit counts admitted rows, not records looked at, so skipped records take none of
        // the 50 places.
        if (out.size() >= 50) break;
        // Offline collections drop out here, being set up but not online; so does a record whose
        // download stamp is 0.
        if ((Online(*c) || !SetUp(*c)) && c->lastDownload != 0 && Visible(*c)) out.push_back(c);
    }
    return out;
}

// A call does more than read: it queues a check for each collection whose CSV changed. Ignored
// collections are listed too, as visibility is not tested.
std::vector<CollRef> NeedCheck() {
    std::vector<CollRef> out;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return out;
    const std::vector<CollectionPtr> collections = doc->collections;  // a check queued here may not change it
    for (const CollectionPtr& c : collections) {
        if (!c || !Online(*c)) continue;
        const bool changed = !c->CheckCSVUnchanged();
        if (changed) CheckThis(c);
        // A changed CSV lists the collection even when both counts agree, as they stem from before
        // the change.
        if (changed || c->verifiedCount != c->count) out.push_back(c);
    }
    return out;
}

bool Prepared(std::vector<CollRef>& out, size_t limit) {
    out.clear();
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return false;
    for (const CollectionPtr& c : doc->shownCollections) {
        // Only records that passed the filter count towards the limit.
        if (limit && out.size() >= limit) break;
        if (c && PassesShowFilter(*c)) out.push_back(c);
    }
    return true;
}

// The rows must hold no null when textMode is 1, because that comparison dereferences them.
void Sort(std::vector<CollRef>& rows, int column, bool ascending, int textMode) {
    if (textMode == 1) {
        // The leech list keeps the queue's order, whatever column was clicked.
        std::stable_sort(rows.begin(), rows.end(), [](const CollRef& a, const CollRef& b) {
            return GetLeechPriority(*a) < GetLeechPriority(*b);
        });
        return;
    }
    // The record's own list order (its comparator reads the sort settings).
    SetCollectionListSort(column, !ascending, textMode);
    // The comparator takes only the two records, so the column and direction have to be set before
    // this sort starts. Rows that compare equal keep the order they had.
    std::stable_sort(rows.begin(), rows.end(), [](const CollRef& a, const CollRef& b) {
        return CompareCollectionsForList(a.get(), b.get()) < 0;
    });
}

std::string Name(const CollRef& c) { return c ? c->GetName() : std::string(); }

// The path is upper-cased so that its spelling does not matter, while the name keeps its case. The
// line break is where Find cuts the two apart again.
std::string Identity(const CollRef& c) {
    return c ? UpperAnsi(c->GetTriggerPath()) + '\n' + c->GetName() : std::string();
}

// A null record or an unknown column gives an empty text. Columns 12 to 17 begin with two blanks,
// also when there is no value to show.
std::string CellText(const CollRef& cp, int column, int textMode) {
    if (!cp) return {};
    const CCollectionInfo& c = *cp;
    char buf[64];
    switch (column) {
    case 2: return c.displayName;
    case 3: return c.collectionName;
    case 4:
        // These are the text modes Admitted sets: 1 for LEECHES, 2 for LEECHHISTORY, 3 for
        // BADSETUP and 4 for NOTDEFAULTSETUP; the other keys leave 0.
        switch (textMode) {
        case 1: return c.leechStatus + "/" + c.leechNetwork;
        case 2: return c.GetLastDownloadText();
        case 3:
        case 4: return c.GetSetupCheckText();
        default: return c.GetOnlineText();
        }
    case 5: return std::to_string(c.csvCount);
    // With 3 missing and 2 unreadable files the cell reads "3 (2 unreadable)"; with none
    // unreadable it is just "3".
    case 6:
        // Files at their place that could not be read are not missing.
        return std::to_string(c.GetMissingCount()) +
               (c.unreadableCount > 0 ? " (" + std::to_string(c.unreadableCount) + " unreadable)" : std::string());
    // Unless the collection is online, this shows the same number as column 8.
    case 7: return std::to_string(VerifiedCount(c));
    case 8: return std::to_string(c.count);
    case 9: return cp->GetMissingSizeText();
    case 10: return cp->GetVerifiedSizeText();
    case 11: return cp->GetStateFlagsText();
    case 12: return "  " + c.folderPath;
    case 13: return "  " + FilePart(c.csvPath);
    case 14: return "  " + cp->GetCSVDateText();
    case 15:
        // A negative value leaves the cell blank, while 0 is shown as "0.00".
        if (c.statisticsValue < 0) return "  ";
        std::snprintf(buf, sizeof buf, "  %0.2f", c.statisticsValue);
        return buf;
    case 16: {
        std::string t = "  " + cp->GetCDName();
        const std::string location = cp->GetLocation();
        if (!location.empty() && location != "N/A") t += " / " + location;
        return t;
    }
    case 17: return "  " + FilePart(c.GetTriggerPath());
    default: return {};
    }
}

bool IsLoaded(const CollRef& c) { return c && c->loaded; }
bool IsMarked(const CollRef& c) { return c && c->marked; }
void SetMarked(const CollRef& c, bool marked) {
    if (!c) return;
    // The lock needs a name to last until the function ends; an unnamed one would be released
    // before the flag is written.
    RecordLock lock = c->LockRecord();
    c->marked = marked;
}
int CsvCount(const CollRef& c) { return c ? c->csvCount : 0; }
bool IsComplete(const CollRef& c) { return c && Complete(*c); }

void RowColors(const CollRef& c, int& text, int& background, int& icon) {
    // The -1 defaults are set first, so a null record leaves no output unset.
    text = background = -1;
    icon = -1;
    if (!c) return;
    const RowLook look = RowLookOf(*c, CurrentColors(), RefreshWithCsvHunt);
    text = look.text;
    background = look.background;
    icon = look.icon;
}

// "C:\T\A.INI", a line break and "Foo" are cut at position 10 into the trigger path and the name.
// A bare name cannot tell apart two trigger files that hold the same one.
CollRef Find(const std::string& name) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return nullptr;
    // An identity (Identity()) finds its own record; a bare name the record
    // found by that name.
    if (const size_t cut = name.find('\n'); cut != std::string::npos)
        return doc->FindCollection(name.substr(0, cut), name.substr(cut + 1));
    return doc->FindCollectionByName(name);
}

// Counts every entry of the document, hidden and unloaded ones included, so it can exceed the rows
// of any category.
size_t DocumentCount() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc ? doc->collections.size() : 0;
}

}  // namespace coll
