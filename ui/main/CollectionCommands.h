#pragma once
// The collection list's commands on collections. A command takes the selected
// rows in row order (the F3 hunt the marked rows, a one-collection command the
// focused row); with none it does nothing and says nothing. Window thread
// only: each asks its questions and queues tasks, never waiting for one.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCollectionInfo;
class wxWindow;
using CollectionPtr = std::shared_ptr<CCollectionInfo>;

// Command ids of the collection commands.
enum CollectionCommandId : int {
    IDC_CHECK_WITH_CACHE = 271,
    IDC_CHECK_WITHOUT_CACHE = 272,
    IDC_CASE_MATCH_CSV = 32892,        // files and folders to the case of the CSV (mode 1)
    IDC_CASE_UPPER = 32889,            // files and folders to upper case (2)
    IDC_CASE_LOWER = 32890,            // files and folders to lower case (3)
    IDC_CASE_FILES_MATCH_CSV = 32891,  // files to the case of the CSV (4)
    IDC_CASE_FILES_UPPER = 32887,      // files to upper case (5)
    IDC_CASE_FILES_LOWER = 32888,      // files to lower case (6)
    IDC_MAKE_MISSING = 32792,
    IDC_HUNT_INTO = 256,
    IDC_AUTOHUNT_MARKED = 32846,       // F3
    IDC_MAKE_CSV = 32847,
    IDC_UPLOAD_CSV = 32813,
    IDC_MAKE_UPLOAD_CSV = 33029,
    IDC_GET_SINGLE_CSV = 32790,
    IDC_MAKE_TORRENT = 32939,
    IDC_FILL_NEED_LIST = 32794,
    IDC_RESET_CACHE = 32791,
    IDC_RESET_CSV_CACHE = 33006,
    IDC_PLUGIN_CONTEXT_FIRST = 29000,
    IDC_PLUGIN_CONTEXT_LAST = 29499,

    IDC_EXPLORE = 32784,               // Alt+X
    IDC_EXPLORE_REMOVED = 32934,
    IDC_EXPLORE_AUTOHUNT = 32935,
    IDC_EXPLORE_TEMP = 32942,
    IDC_VIEW_REPORT = 32781,           // Alt+R
    IDC_VIEW_CSV = 32783,              // Alt+C; the CSV opens in Lumeread when it is beside the program
    IDC_VIEW_TRIGGER = 32875,          // Ctrl+T
    IDC_VIEW_NEW_FILES = 224,          // Alt+N
    IDC_BROWSE_VIEWER = 32901,         // Alt+B
    IDC_VISIT_WEBSITE = 32862,
    IDC_WHEREIS = 32997,
    IDC_SHOW_HITS = 33010,
    IDC_SETUP = 32908,                 // Alt+Enter, double click
    IDC_ADD_NEXT = 32811,              // Ctrl+Shift+F11
    IDC_FAKE_VERIFY = 32804,           // Ctrl+Shift+F12

    IDC_MOVE_COLLECTION = 32832,
    IDC_COPY_COLLECTION = 32894,
    IDC_MOVE_TO_DEFAULT = 32957,
    IDC_MOVE_CSV_DIALOG = 32915,
    IDC_MOVE_CSV_DEFAULT = 32834,      // Ctrl+Shift+Alt+F2
    IDC_COPY_CSV_DEFAULT = 32938,
    IDC_MOVE_REPORT_DEFAULT = 32861,
    IDC_DELETE_FILES = 32909,
    IDC_HD_BACKUP = 33033,
    IDC_BURN = 32865,
    IDC_MAKE_ISO_IMGBURN = 33017,
    IDC_DELETE_OFFLINE_REPORTS = 32978,  // the frame's "Delete ALL offline reports"
    IDC_MOVE_ALL_CSVS_REPORTS = 32955,   // the frame's "Move ALL CSVs and reports to default location"
};

// Runs the command; false for an id that is not a collection command. The
// frame's two commands on all collections reach the view as its messages
// MSG_MOVE_ALL_CSV and MSG_DELETE_OFFLINE_REPORTS.
bool HandleCollectionCommand(int id);
// The view's answers to those two messages (window thread); 1.
// Move all: the CSVs (copied with Shift held), then the reports of every
// set-up collection to their default places, then the closing "done" task.
// Delete offline reports: the reports of every offline collection.
intptr_t MoveAllCsvsAndReports();
intptr_t DeleteAllOfflineReports();
// Setup: the collection properties dialog of each selected collection in
// turn, each built and shown once the window's event loop is idle: the
// command returns at once. Under way from the command until the last one's
// row is refreshed. The close drops the dialogs still to come (as if each
// were cancelled).
bool SetupUnderWay();
void DropPendingSetups();
// The main frame's Burn: a burn of the marked collections (the burn dialog).
void BurnMarkedCollections(bool isoMode);

// "Move collection..." and "Copy collection...": the move or copy dialog for
// each collection in turn (a move skips one that may not move, a copy one
// that is not set up); Cancel ends the command. "OK to all" puts the rest on
// the same drive without asking. The target folder is made when missing; a
// move from a CD-ROM drive is queued as a copy.
// `ask` shows a dialog and answers its result (default: modally).
class CMoveFromToDlg;
void MoveOrCopyCollections(wxWindow* parent, const std::vector<CollectionPtr>& rows, bool move,
                           const std::function<int(CMoveFromToDlg&)>& ask = {});

// After the collection properties dialog ran in create mode (Add trigger in
// the tree, Add next in the list): a record it created takes the dialog's CSV,
// folder and IOwnCSV flag when the dialog ended with OK (`ok`), joins the
// document's list and name map either way, and on OK a check of it is queued.
// Returns the record (null when none was created); the caller refills the list
// and asks the script to reload its triggers.
class CNimbarCheckDoc;
class CSetupSeries;
CollectionPtr TakeNewCollection(CSetupSeries& dialog, bool ok, CNimbarCheckDoc& doc);

// Deletes the collection's checksum cache files in the cache folder:
// name + ".cac" and ".zip", or with `csvCache` name + "_CSV.cac" and
// "_CSV.zip". A missing file is not reported.
void DeleteCollectionCacheFiles(const CCollectionInfo& collection, bool csvCache);

// True when the collection's folder lies inside (or is) the folder of
// another collection of the document, compared without case.
bool FindSubFolders(const CCollectionInfo& collection);

