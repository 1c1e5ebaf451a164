#pragma once
// The hunt task: finds the missing files of collections in the hunt folders,
// puts them in place (filelists/Hunt.h), deletes surplus found files
// (filelists/FoundFiles.h), checks again what received files, and logs it.
// Worker thread; the hunt reads its collections' records under their locks
// as it starts (a change made while it runs counts from the next hunt),
// hands its changes to the window thread without waiting, and makes its
// lines from the counts its checks handed over. A stop skips deletion,
// tidying and re-checks, and logs "Hunt canceled".
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/HuntRules.h"

class TaskContext;

class CCollectionInfo;
using CollectionPtr = std::shared_ptr<CCollectionInfo>;

// One hunt, built by the operation that queues it.
class CHuntInfo {
public:
    virtual ~CHuntInfo() = default;

    std::vector<CollectionPtr> m_pCollections;  // hunted for, in order
    bool m_bLeechAfter = false;       // the view starts the leeches of these collections afterwards
    bool m_bCheckFirst = true;        // check each collection before the hunt
    bool m_bRemoveFolderOnly = false; // afterwards remove an emptied hunt folder itself, not its empty sub-folders
    // The hunt takes files back from the Removed folder (hunt before a purge,
    // hunt of removed pictures): a collection that got nothing gets no line.
    bool m_bHuntRemoved = false;
    HuntRules m_aFolders;             // the hunt folders with their options
    // Collections (upper-case names) that were offline when the user agreed
    // that what they list is deleted from the hunt folders (the question
    // "You are hunting into offline collection(s)" answered Yes, or the
    // Removed-folder hunts set to take offline ones too). What another
    // collection of the hunt lists while it reads offline (a move's Off it
    // could not set back, a script's change) stays where it is.
    std::set<std::string> m_offlineAgreed;

    // What the hunt did for each collection (same order as m_pCollections).
    struct Hunted {
        int found = 0;                // files found for it (m_nHuntFound)
        bool placed = false;          // files were put into it (m_bHuntPlaced)
        int verifiedBefore = 0;       // its present count when the hunt began
    };
    std::vector<Hunted> m_hunted;
};

// Takes the user's agreement for the collections of the hunt that are
// offline now (their state read under their locks).
void AgreeToOfflineDeletes(CHuntInfo& hunt);

// A hunt folder of the maintenance hunts: searched with its sub-folders,
// found files deleted there, archives neither searched nor changed.
void AddMaintenanceHuntFolder(CHuntInfo& hunt, const std::string& folder);

// The body of every hunt ("Hunt %s", "Autohunt %s", "Hunt (before purge)
// %s", the scheduler's hunts), over the hunt record the task owns; returns 1.
unsigned DoHuntTask(TaskContext& task, CHuntInfo& hunt);
int DoHunt(TaskContext& task, CHuntInfo& hunt);
// The request of "Purge removed folder for %s".
struct PurgeRequest {
    CollectionPtr collection;  // may be null
};
unsigned DoPurge(TaskContext& task, PurgeRequest& request);

// Queueing (any thread): by the queue's rules with position -1, else at
// that place (1: directly behind the running task). The queued task owns
// the record and frees it once it has run or was dropped. False when nothing was queued (no
// collection, or no new tasks are taken).
bool QueueHunt(std::unique_ptr<CHuntInfo> hunt, const std::string& title, int position = -1);
bool QueuePurge(const CollectionPtr& collection, int position = -1);
