#pragma once
// A new collection made by the user in a trigger file: the section named
// after the key gets "Name" and "pathreq=yes" (a collection that has no
// folder yet), and the document gets a working record for it at once.
#include "model/CollectionInfo.h"

#include <string>
#include <vector>

class CNimbarCheckDoc;

// What CreateCollectionSection found.
enum class NewCollectionCheck {
    created,
    emptyText,      // the trigger or the name is empty (after trimming)
    exists,         // a collection of that name exists
    keyChanged,     // the text is not its own key: `key` holds the key to confirm
    noTrigger,      // no trigger record to add it to
    writeFailed,    // the trigger file could not be written (logged)
};

// Checks the typed trigger and name and, when they pass, writes the section
// into the owner's trigger file and adds the record to the document. The
// key is the typed text's letters and digits, upper-cased; a text that is not
// its own key is refused with keyChanged so that the user sees the key first.
NewCollectionCheck CreateCollectionSection(CNimbarCheckDoc& doc, CSeriesData* owner, const std::string& triggerText,
                                           const std::string& nameText, std::string& key, CollectionPtr& created);

// The write of a new collection's section alone, for a key and name already
// checked: "Name" and "pathreq=yes" into the owner's trigger file, then its
// record read from there (not added to the document). created, or
// writeFailed with `created` null (said by the writer).
NewCollectionCheck WriteCollectionSection(CSeriesData& owner, const std::string& key, const std::string& name,
                                          CollectionPtr& created);

// Sections written into a trigger file since the load: the trigger whose file
// name is the file-name part of `key` is read again and, when its number of
// sections changed, a loaded record is made for every section the document
// does not know (appended to its list and name map); the trigger's count
// then follows the file. The new records, in the file's order.
std::vector<CollectionPtr> AddNewTriggerSections(CNimbarCheckDoc& doc, const std::string& key);
