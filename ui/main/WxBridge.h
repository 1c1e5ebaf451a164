#pragma once
// The wx side of the view sink and the user interaction: workers never touch
// a window. Everything a worker hands to the window thread goes through one
// queue, served in order on the window thread: posted messages (progress, log
// notices, queue hints; the worker goes on at once, and a progress message of
// the same kind still waiting is replaced by the newer one), posted changes
// of records, questions to the user (the worker waits for the answer) and
// "sent" messages (the window's own; a worker does not send). When the window
// thread itself is the caller, the handler runs at once, so the window thread
// never waits for itself. While the window thread waits for a worker (the
// close), it serves the queue (ServePending).
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <wx/frame.h>
#include <wx/weakref.h>

class wxTimer;

class WxBridge : public ViewSink, public UserInteraction {
public:
    using MessageHandler = std::function<intptr_t(const ViewMessage&)>;
    using HintHandler = std::function<void(int, const std::string&)>;

    WxBridge();
    ~WxBridge() override;

    void SetHandlers(MessageHandler onMessage, HintHandler onHint);
    // After Close, sends answer 0 at once and posts are dropped; pending
    // callers are released. Called when the windows go away.
    void Close();

    // Runs `fn` on the window thread and returns its result (0 when closed).
    intptr_t RunOnWindowThread(const std::function<intptr_t()>& fn);
    // Runs what the queue holds when called: posted messages and the calls
    // that workers are waiting for (window thread only). What arrives
    // meanwhile is served on a later turn of the event loop, so a worker that
    // posts without pause never starves the window of its own events.
    void ServePending();

    // ViewSink
    intptr_t Send(const ViewMessage& m) override;
    void Post(const ViewMessage& m) override;
    void UpdateAllViews(int hint, const std::string& collection = {}) override;
    void PostCall(std::function<void()> fn) override;

    // UserInteraction
    int MessageBox(const std::string& text, const std::string& caption = "NimbarCheck",
                   unsigned style = MB_OK) override;
    // A question that stands only while `stillAsked` holds (looked at ten
    // times a second): once it no longer does the box goes away by itself
    // and the answer is 0. Window thread only; `name` names the box's window.
    int AskWhile(const std::string& text, const std::string& caption, unsigned style,
                 const std::function<bool()>& stillAsked, const std::string& name);
    bool AskPassword(std::string& entered) override;
    // What the start finishes before the main window can show (a move the
    // last run did not end), "" when done: a small window of its own, shown at once and painted as the text
    // changes (the start's event loop does not run yet); the test hook's
    // record of boxes gets each text as "notice: TEXT". The window shows the
    // text whole, a bar of the files done of the count set last, and that it
    // closes by itself; its close box only says so again.
    void ShowStartWork(const std::string& what);
    // How many files of how many the start's work has done (a total of 0:
    // not known yet, the bar only moves); shown with the next text.
    void SetStartWorkCount(int done, int total);
    bool AskMircFolder(std::string& path) override;
    bool AskSaveFile(const std::string& title, const std::string& wildcard, int filterIndex,
                     std::string& path) override;
    // The collection properties dialog for the collection named in `values`.
    bool EditCollectionSetup(CollectionSetupValues& values) override;
    // The next collection properties dialog built ahead, in a turn of the
    // window's event loop of its own, for the next EditCollectionSetup to
    // show; dropped unshown when no Setup follows. Window thread only.
    void PrepareSetupDialog();
    void DropPreparedSetupDialog();

    // True while something handed to the window thread waits to be served.
    bool HasPending();

    // How often a worker waited on the window thread for a sent message
    // (a question to the user is no such wait).
    int WorkerSends() const { return m_workerSends.load(); }

    // Scripted answers for the test hook: the next boxes get these answers
    // instead of being shown (the text is recorded).
    void QueueAnswer(int answer);
    // The next save-file question is answered with this file as its dialog
    // gives one (native, UTF-8; "" answers Cancel); its title is recorded
    // among the asked texts.
    void QueueSavePath(const std::string& path);
    std::deque<std::string> askedTexts;
    // The test hook's record of every box's text (appended to the file, each
    // followed by a line "--"), also of boxes shown before the windows exist.
    void SetMessageLog(const std::string& nativePath);

private:
    static long WxBoxStyle(unsigned style);
    // The button that Escape and the close box stand for in a box of that
    // toolkit style: Cancel where there is one, else No, else OK.
    static int EscapeId(long wxStyle);
    static int AnswerOf(int id);  // a button's id as the box's answer (IDYES ...)
    struct Pending {
        std::function<intptr_t()> fn;
        intptr_t result = 0;
        bool done = false;
        bool waited = false;        // a caller waits for `result`
        int coalesceKey = -1;       // >= 0: a posted message a newer one of the same key replaces
        std::string collection;     // ... for the same collection
        std::shared_ptr<ViewMessage> message;  // the posted message
        bool runAtClose = false;    // a posted change: runs even when the window closes first
    };
    bool IsWindowThread() const;
    // Appends under the lock and makes sure the window thread will serve the
    // queue; false when the bridge is closed.
    bool Enqueue(std::shared_ptr<Pending> p);
    // The queued call: serves now, or (posts only, and a serve just ended)
    // after the short timer.
    void OnScheduled();
    void ArmTimer();

    MessageHandler m_onMessage;
    HintHandler m_onHint;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<std::shared_ptr<Pending>> m_pending;
    bool m_closed = false;
    std::atomic<int> m_workerSends{0};
    bool m_callScheduled = false;  // a serve is queued as a call after the current event
    bool m_timerArmed = false;     // a serve waits for the short timer (posts that came while serving)
    bool m_serving = false;        // the window thread is serving the queue
    std::chrono::steady_clock::time_point m_lastServeEnd{};
    wxTimer* m_timer = nullptr;
    // Notes the question asked (and writes it to the message log a test
    // reads); true with the next answer a test queued, if any.
    bool TakeRecordedAnswer(const std::string& text, int& answer);
    std::deque<int> m_answers;
    std::string m_messageLog;
    wxWeakRef<wxFrame> m_startWork;  // the notice of ShowStartWork
    long long m_startWorkPainted = 0;  // when its text was last painted (steady ms)
    int m_startWorkDone = 0, m_startWorkTotal = 0;  // SetStartWorkCount
    std::deque<std::string> m_savePaths;
};

// The one bridge of the program (created by the application).
WxBridge& GetWxBridge();
