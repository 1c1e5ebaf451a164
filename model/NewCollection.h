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

// The checks of CreateCollectionSection alone, in its order; they read no
// file (the window thread makes them before it hands the write to a worker).
// created when the trigger and name pass: `key` is then the key to write.
NewCollectionCheck CheckNewCollection(CNimbarCheckDoc& doc, const CSeriesData* owner, const std::string& triggerText,
                                      const std::string& nameText, std::string& key);

// Checks the typed trigger and name and, when they pass, writes the section
// into the owner's trigger file and adds the record to the document. The
// key is the typed text's letters and digits, upper-cased; a text that is not
// its own key is refused with keyChanged so that the user sees the key first.
NewCollectionCheck CreateCollectionSection(CNimbarCheckDoc& doc, CSeriesData* owner, const std::string& triggerText,
                                           const std::string& nameText, std::string& key, CollectionPtr& created);

// The record of a new collection's section, before its section is written:
// it joins its trigger's records as every record does, so it is made where
// the document's records are made. Reads no file.
CollectionPtr NewCollectionRecord(CSeriesData& owner, const std::string& key);

// The write of a new collection's section alone, for a key and name already
// checked and its record made (NewCollectionRecord): "Name" and
// "pathreq=yes" into its trigger file, then the record read from there (not
// added to the document). created, or writeFailed (said by the writer). It
// may wait for the disk: any thread, while the record is no one else's.
NewCollectionCheck WriteCollectionSection(CCollectionInfo& record, const std::string& name);

// Sections written into a trigger file since the load: the trigger whose file
// name is the file-name part of `key` is read again and, when its number of
// sections changed, a loaded record is made for every section the document
// does not know (appended to its list and name map); the trigger's count
// then follows the file. The new records, in the file's order.
std::vector<CollectionPtr> AddNewTriggerSections(CNimbarCheckDoc& doc, const std::string& key);
