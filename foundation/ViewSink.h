#pragma once
// The one way workers and lower layers talk to the windows: application
// messages (numbered from 0x8000) to the collection list view, and document
// update hints to every view. The GUI installs a wx implementation; tests
// install a recording fake. With no sink installed, messages are dropped.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

constexpr unsigned WM_APP_BASE = 0x8000;

// Application messages to the collection list view (the full table lives
// with the views; the lower layers name the ones they send here).
enum AppMessage : unsigned {
    MSG_PROGRESS = 0x8001,   // progress, status and end of a task (wParam: ProgressCode)
    MSG_TICK_CSV = 0x8002,   // download and fetch progress
    MSG_NEW_LOG = 0x8004,    // a line was added to the global log list
    MSG_BURN_HIDDEN = 0x8007,   // the burn dialog was hidden (to the main frame)
    MSG_BURN_SHOW = 0x8009,     // show (non-zero) or hide the burn dialog
    MSG_CHECK_BURN = 0x800d,    // check the collections of a disc just burned
    MSG_VERIFY_CD = 0x800e,     // verify a disc: 1 start, 0 one collection, 2 end
    MSG_REFILL = 0x8010,     // refill every view
    MSG_FILL = 0x8011,       // list fill control (3 = empty the list)
    MSG_QUEUE_CHANGED = 0x8013, // the task queue changed; wParam is the hint (1254, 1255, 1256)
    MSG_NEXT_CSV = 0x8014,      // check the next repository CSV
    MSG_GOTO = 0x8015,          // go to a collection
    MSG_VERIFY_HD = 0x8016,     // verify a hard-disk backup: 1 start, 0 one collection, 2 end
    MSG_RELOAD_TRIGGERS = 0x8017,  // read the trigger files again (a record's section is gone), once no task runs
    MSG_MOVE_ALL_CSV = 0x80ba,  // move all CSVs and reports to their default places
    MSG_DELETE_OFFLINE_REPORTS = 0x80d2,  // delete the reports of all offline collections
};

// Codes of MSG_PROGRESS (wParam). The message is posted: a record the code
// carries (the "record" codes below) travels as a copy in ViewMessage::data,
// and lParam points at that copy. Where the code carries a collection,
// ViewMessage::collection names it.
enum ProgressCode : unsigned {
    PROG_START = 0,          // a task starts for `collection` (or none): range CSVCount
    PROG_END = 1,            // a task ended for `collection`: refresh its row
    PROG_STEP = 2,
    PROG_TEXT = 3,           // text: "<text> (<current collection>)"
    PROG_POS = 4,            // lParam: position
    PROG_FOUND = 5,          // counting record
    PROG_MOVED = 6,          // counting record
    PROG_MOVING_FILES = 10,  // lParam: pointer to int (range)
    PROG_COPYING_FILES = 11, // task record
    PROG_LEECH_LIST = 14,
    PROG_LOADING_FILES = 16, // text: "Loading files : <text>"
    PROG_COPIED = 17,        // transfer record
    PROG_DELETED = 18,       // counting record
    PROG_DELETING = 19,      // task record
    PROG_REFILL_ROW = 21,    // refresh the row of `collection`
    PROG_MAKING_CSV = 22,    // task record
    PROG_POS_PTR = 23,       // lParam: pointer to int
    PROG_CLEAR = 24,
    PROG_CRC = 25,           // task record: "Calculating CRC32"
    PROG_TORRENT_START = 28,
    PROG_CLEAR2 = 29,
    PROG_LOADING_COLLECTIONS = 30,  // lParam: range
    PROG_CLEAR3 = 31,
    PROG_SETTINGS_READY = 32,
    PROG_HUNT_SPEED = 35,    // transfer record
    PROG_HIDE = 36,
    PROG_COPY_SPEED = 37,    // transfer record
    PROG_COPY_START = 38,    // task record
};

// wParam of MSG_NEW_LOG.
constexpr uintptr_t LOG_NOTICE = 13;

// Document update hints passed to every view.
// Values outside 1233..1299 are category keys chosen in the tree.
enum UpdateHint : int {
    HINT_FIRST = 1233,
    HINT_RELOADED = 1234,
    HINT_REFILL = 1235,
    HINT_CSV_PASS_ENDED = 1236,
    HINT_CSV_PASS_ENDED2 = 1237,
    HINT_NEW_LOG = 1238,
    HINT_COLORS_CHANGED = 1239,
    HINT_SETTINGS_CHANGED = 1240,   // clear
    HINT_CLEAR = 1240,
    HINT_SEARCH = 1241,
    HINT_GOTO_TREE = 1242,
    HINT_SELECT_ROW = 1243,
    HINT_SIZE_BAR = 1244,
    HINT_TOGGLE_SIZE_BAR = 1246,
    HINT_HIDE_BURN = 1247,
    HINT_SHOW_BURN = 1248,
    HINT_GOTO_COLLECTION = 1249,
    HINT_NEW_COLLECTION = 1251,
    HINT_SHOW_NODE = 1252,
    HINT_RELOAD_FINISHED = 1253,
    HINT_TASK_APPENDED = 1254,
    HINT_TASK_FINISHED = 1255,
    HINT_QUEUE_CHANGED = 1256,
    HINT_PURGE_DUE = 1258,
    HINT_VIRTUAL_GROUPS = 1259,
    HINT_BURNED_REFILL = 1260,
    HINT_COMPARE_GROUP = 1262,
    HINT_LAST = 1299,
};

struct ViewMessage {
    unsigned msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::string text;        // a copy of any text the message carries
    std::string collection;  // the collection concerned (by name), if any
    std::shared_ptr<void> data;  // a posted batch or record, shared with the receiver
};

class ViewSink {
public:
    virtual ~ViewSink() = default;
    // Delivered on the window thread; the caller waits for the handler's result.
    virtual intptr_t Send(const ViewMessage& m) = 0;
    // Delivered later on the window thread, in order; the message is a copy
    // and the caller does not wait.
    virtual void Post(const ViewMessage& m) = 0;
    // A document update hint to every view; `collection` names the record concerned.
    virtual void UpdateAllViews(int hint, const std::string& collection = {}) = 0;
    // Runs `fn` later on the window thread, after what was posted before; the
    // caller goes on at once. A sink without a window thread (or one that
    // closes first) runs it on the caller's thread, so the change is never lost.
    virtual void PostCall(std::function<void()> fn) { fn(); }
};

// The program-wide sink (null before the collection list view exists).
ViewSink* GetViewSink();
void SetViewSink(ViewSink* sink);
