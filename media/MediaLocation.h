#pragma once
// Media locations (where a burned disc is kept) and the "Backed up" / "Media
// location" marks of collections. MediaLocationCounts is guarded by its own
// mutex; only its keys are used (they fill the location boxes).
#include <functional>
#include <string>
#include <vector>

#include "model/CollectionInfo.h"

void CountMediaLocation(const std::string& location);
int GetMediaLocationCountOf(const std::string& location);
std::vector<std::string> GetMediaLocations();  // sorted
void ClearMediaLocations();
// Makes the collection load count into this map (installs the model hooks).
void InstallMediaLocationHooks();

// What the add-to-CD dialog starts with for a collection.
struct AddToCdAnswer {
    std::string label;       // "CD label / Backup ID"
    std::string location;    // "Media location"
    bool useForAll = false;
};
// The label: the CD name, or the collection's name when it has none; the
// location: its own, or the last confirmed one ("LastMediaLocation" of
// section "Show").
AddToCdAnswer AddToCdDefaults(CCollectionInfo& collection);
// OK of the dialog: false (nothing stored) for an empty label; else the
// location becomes the last one and is counted.
bool ConfirmAddToCd(AddToCdAnswer& answer);

// The dialog of one collection: mode -1 sets the location only, else the
// number of collections still to be asked (this one included). True on OK.
using AddToCdAsk = std::function<bool(CCollectionInfo& collection, int mode, AddToCdAnswer& answer)>;
// "Backed up": a burned collection is unmarked; an unburned one is asked
// (or takes the answer given "for all") and marked with label and location.
void MarkBackedUp(const std::vector<CollectionPtr>& collections, const AddToCdAsk& ask);
// "Media location": each loaded, burned collection is asked for its location.
void SetMediaLocation(const std::vector<CollectionPtr>& collections, const AddToCdAsk& ask);
