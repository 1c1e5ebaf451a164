/*
 * Turns the marked list into queued work: every command skips null entries, takes what it needs
 * from each record and passes requests on to the check, CSV, hunt or verify tasks. Hunting and
 * burning also go through the shared table of GetQueuedOperations, whose entries may be empty, and
 * put their questions through GetUserInteraction. Where nobody can be asked, the answer counts as
 * No. CheckThis and VerifyThis do the same for a single collection given by other code.
 */
#include "tasks/MarkedCollections.h"

#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "tasks/CheckTask.h"
#include "tasks/FillVerifyTasks.h"
#include "tasks/HuntTask.h"
#include "tasks/QueuedOperations.h"
#include "tasks/TaskQueue.h"
#include "tasks/UpdateTasks.h"

#include <algorithm>
#include <set>

QueuedOperations& GetQueuedOperations()
{
    // Built on the first call and kept until the program ends, so entries installed through one
    // call are seen by HuntSelected and BurnSelected.
    static QueuedOperations operations;
    return operations;
}

void CheckSelected(const MarkedList& marked, bool leech, bool noCache, bool readOnly, bool shiftHeld)
{
    std::vector<std::pair<std::shared_ptr<CCollectionInfo>, CheckRequest>> batch;
    for (const auto& c : marked) {
        if (!c) continue;
        CheckRequest r;
        r.name = c->GetName();
        r.leech = leech;
        r.readOnly = readOnly;
        r.withoutCache = noCache || shiftHeld;
        batch.emplace_back(c, r);
    }
    QueueCheckSelected(batch);
}

void UpdateCSV(const MarkedList& marked, bool leech, int kind, bool force, int siteIndex, bool ctrlHeld,
               bool shiftHeld)
{
    // A kind and a held key add up: CSV_FROM_CHANNEL with Ctrl held sets both fromChannel and
    // fromHuntFolders. Kinds 0 and 1 set neither, so they differ only by the `force` and
    // `siteIndex` passed along.
    const bool ctrl = ctrlHeld || kind == CSV_FROM_HUNT_FOLDERS;
    const bool shift = shiftHeld || kind == CSV_FROM_CHANNEL;
    for (const auto& c : marked) {
        if (!c) continue;
        UpdateCsvOptions options;
        options.fromChannel = shift;
        options.fromHuntFolders = ctrl;
        options.askedByUser = true;
        options.leech = leech;
        options.siteIndex = siteIndex;
        {
            // The flag lives on the record, not in the options, so it is written under the
            // record's lock and before the task is queued. The inner block releases the lock
            // before QueueUpdateCSV. A false `force` also clears an earlier true.
            RecordLock lock = c->LockRecord();
            c->forceFetch = force;
        }
        QueueUpdateCSV(c, options, "Get csv for " + c->GetName());
    }
}

void HuntSelected(const MarkedList& marked)
{
    QueuedOperations& ops = GetQueuedOperations();
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // 1. The autohunt folders of the collections that can hunt.
    std::vector<std::string> offered;
    bool possible = false, offline = false;
    std::set<std::string> offlineNow;  // asked about: what they list may go
    for (const auto& c : marked) {
        std::string reason;
        if (!c || !c->CanHunt(reason)) continue;
        possible = true;
        // Any state but COLL_ONLINE raises the question, while only COLL_OFFLINE puts the name
        // into the agreed set.
        offline = offline || c->state != COLL_ONLINE;
        if (c->state == COLL_OFFLINE) offlineNow.insert(UpperAnsi(c->GetName()));
        HuntRules rules;
        if (doc) doc->GetAutoHuntFolders(c.get(), rules);
        // Keeps the first-seen order without duplicates: folders X, Y of one collection and Y, Z
        // of the next are offered as X, Y, Z.
        for (const auto& rule : rules)
            if (std::find(offered.begin(), offered.end(), rule->folder) == offered.end())
                offered.push_back(rule->folder);
    }
    if (!possible) return;
    // 2./3. The offline question, then the dialog.
    if (offline) {
        UserInteraction* ui = GetUserInteraction();
        const int answer = ui ? ui->MessageBox("You are hunting into offline collection(s)\nFound files in offline "
                                               "collection(s) will be deleted\n\nContinue?",
                                               "NimbarCheck", MB_YESNO | MB_ICONQUESTION)
                              : IDNO;
        if (answer != IDYES) return;
    }
    auto hunt = std::make_unique<CHuntInfo>();
    if (!ops.askHuntFolders || !ops.askHuntFolders(offered, *hunt)) return;
    // 4. The collections that can hunt now, each once.
    std::string names;
    // The marked list is walked again because the question and the dialog came in between: a
    // collection may have been locked or changed its state since the first pass.
    for (const auto& c : marked) {
        if (!c || !c->HasCSVFile(false) || c->state == COLL_NOT_SET_UP || c->state == COLL_NOT_LOADED ||
            c->IsLocked())
            continue;
        if (std::find(hunt->m_pCollections.begin(), hunt->m_pCollections.end(), c) != hunt->m_pCollections.end())
            continue;
        hunt->m_pCollections.push_back(c);
        names += (names.empty() ? "" : ", ") + c->GetName();
    }
    if (hunt->m_pCollections.empty() || NoNewTasks) return;
    // This set was gathered before the question, so a collection that went offline later is not
    // taken as agreed to.
    if (offline) hunt->m_offlineAgreed = offlineNow;
    QueueHunt(std::move(hunt), "Hunt " + names);
}

void BurnSelected(const MarkedList& marked, bool isoMode)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || !doc->imgBurnFound) return;
    QueuedOperations& ops = GetQueuedOperations();
    if (ops.burnRunningShowIt && ops.burnRunningShowIt()) return;
    UserInteraction* ui = GetUserInteraction();
    MarkedList burn;
    for (const auto& c : marked) {
        if (!c) continue;
        std::string findings;
        // CanBurn's text has two meanings: after false it is the reason for the refusal, after
        // true it holds findings the user must accept. True with no text adds the collection
        // without a question.
        if (!c->CanBurn(findings)) {
            if (ui) ui->MessageBox("Cannot burn " + c->GetName() + " - " + findings, "NimbarCheck", MB_OK);
            continue;
        }
        if (!findings.empty()) {
            const int answer = ui ? ui->MessageBox(c->GetName() + "\n\n" + findings + "\nBurn anyway?", "NimbarCheck",
                                                   MB_YESNOCANCEL | MB_ICONQUESTION)
                                  : IDNO;
            // Cancel drops the collections already gathered too, as nothing starts before the loop
            // ends; No leaves out just this one.
            if (answer == IDCANCEL) return;
            if (answer != IDYES) continue;
        }
        burn.push_back(c);
    }
    if (!burn.empty() && ops.startBurn) ops.startBurn(std::move(burn), isoMode);
}

bool CheckThis(const std::shared_ptr<CCollectionInfo>& c)
{
    if (!c) return false;
    CheckRequest r;
    r.name = c->GetName();
    r.collection = c;
    return QueueCheck(r);
}

void VerifyThis(const std::shared_ptr<CCollectionInfo>& c, int marker, bool hardDisk)
{
    auto args = std::make_unique<VerifyTaskArgs>();
    args->collection = c;
    // A collection outranks the marker: with both given, the marker is passed as 0 and the title
    // becomes "Verify <name>". Without a collection, a marker that is neither start nor end leaves
    // the title empty and nothing is queued.
    args->marker = c ? 0 : marker;
    std::string title = marker == kVerifyBatchStart ? "Start Verify" : marker == kVerifyBatchEnd ? "End Verify" : "";
    if (c) title = "Verify " + c->GetName();
    if (title.empty()) return;
    _AfxBeginThread(MakeTask(hardDisk ? DoVerifyInvokeHD : DoVerifyInvokeCD, std::move(args)), title);
}
