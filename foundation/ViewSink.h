#pragma once
// The one way workers and lower layers talk to the windows: application
// messages (numbered from 0x8000) to the collection list view, and document
// update hints to every view. The GUI installs a wx implementation; tests
// install a recording fake. With no sink installed, messages are dropped.
#include <cstdint>
#include <memory>
#include <string>

constexpr unsigned WM_APP_BASE = 0x8000;

// Application messages to the collection list view (the full table lives
// with the views; the lower layers name the ones they send here).
enum AppMessage : unsigned {
    MSG_TICK_CSV = 0x8002,   // download and fetch progress
    MSG_NEW_LOG = 0x8004,    // a line was added to the global log list
    MSG_FILL = 0x8011,       // list fill control (3 = empty the list)
};

// Document update hints passed to every view.
enum UpdateHint : int {
    HINT_RELOADED = 1234,
    HINT_REFILL = 1235,
    HINT_NEW_LOG = 1238,
    HINT_SETTINGS_CHANGED = 1240,
    HINT_RELOAD_FINISHED = 1253,
    HINT_PURGE_DUE = 1258,
    HINT_VIRTUAL_GROUPS = 1259,
};

struct ViewMessage {
    unsigned msg = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::string text;        // a copy of any text the message carries
    std::string collection;  // the collection concerned (by name), if any
};

class ViewSink {
public:
    virtual ~ViewSink() = default;
    // Delivered on the window thread; the caller waits for the handler's result.
    virtual intptr_t Send(const ViewMessage& m) = 0;
    // Delivered later on the window thread; the message is a copy.
    virtual void Post(const ViewMessage& m) = 0;
    // A document update hint to every view; `collection` names the record concerned.
    virtual void UpdateAllViews(int hint, const std::string& collection = {}) = 0;
};

// The program-wide sink (null before the collection list view exists).
ViewSink* GetViewSink();
void SetViewSink(ViewSink* sink);
