#include "ui/testscript/TestHook.h"

#include "filelists/ChecksumCache.h"
#include "foundation/DebugConsole.h"
#include "foundation/DownloadLogFollower.h"
#include "foundation/HttpDownload.h"
#include "foundation/Locks.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "links/SelfUpdate.h"
#include "model/LiveSearch.h"
#include "model/NimbarCheckDoc.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tasks/FileOpTasks.h"
#include "tasks/HuntTask.h"
#include "tasks/LeechManager.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "ui/main/ClosingNotice.h"
#include "ui/main/CollectionCommands.h"
#include "ui/main/CollectionView.h"
#include "ui/main/ConsoleView.h"
#include "ui/main/ContextMenu.h"
#include "ui/main/FindForm.h"
#include "ui/main/GroupTree.h"
#include "ui/main/SizeRuler.h"
#include "ui/main/StatusPanes.h"
#include "ui/main/MainFrame.h"
#include "ui/main/QueueView.h"
#include "ui/main/RowIcons.h"
#include "ui/main/WxBridge.h"
#include "ui/main/WxText.h"
#include "ui/dialogs/BurnDlg.h"
#include "ui/dialogs/ScreenFit.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/dialogs/SetupSeries.h"

#include <algorithm>
#include <cxxabi.h>
#include <dlfcn.h>
#include <typeinfo>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wx/dcmemory.h>
#include <wx/app.h>
#include <wx/dcscreen.h>
#include <wx/dcclient.h>
#include <wx/stattext.h>
#include <wx/eventfilter.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/bookctrl.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/listctrl.h>
#include <wx/splitter.h>
#include <wx/combo.h>
#include <wx/scrolwin.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <map>
#include <regex>

namespace {
// How far ahead of the steady clock the program sees the shared files
// ("observe-later"): as if it had watched them unchanged that much longer.
std::atomic<long long> g_observeLaterSeconds{0};

// What the hook writes for a test appears whole: the text goes to a file
// beside it first, which then takes the name (a test reads a file as soon as
// it is there). `append`: what the file held stays before the new text.
void WriteWhole(const std::string& path, const std::string& text, bool append = false) {
    std::string whole;
    if (append) {
        std::ifstream old(path, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>());
    }
    whole += text;
    const std::string aside = path + ".part" + std::to_string(::getpid());
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << whole;
    }
    std::rename(aside.c_str(), path.c_str());
}

// A picture saved as WriteWhole writes text.
void SaveWhole(const wxBitmap& bmp, const std::string& path) {
    const std::string aside = path + ".part" + std::to_string(::getpid());
    if (bmp.SaveFile(wxString::FromUTF8(aside), wxBITMAP_TYPE_PNG)) std::rename(aside.c_str(), path.c_str());
    else std::remove(aside.c_str());
}

// The request of the test tasks: how long they last.
struct TestTaskRequest {
    long ms = 0;
};

// "KIND OVERALL-MS LOW-BYTES LOW-SECONDS": the limits of a kind of transfer
// (reply, archive, update-info, update-package, upload).
void SetTestTransferLimits(const std::string& arg) {
    std::istringstream words(arg);
    std::string kind;
    long long overall = 0, lowBytes = 0, lowSeconds = 0;
    words >> kind >> overall >> lowBytes >> lowSeconds;
    static const std::map<std::string, TransferKind> kinds = {
        {"reply", TransferKind::Reply},
        {"archive", TransferKind::Archive},
        {"update-info", TransferKind::UpdateInfo},
        {"update-package", TransferKind::UpdatePackage},
        {"upload", TransferKind::Upload}};
    const auto it = kinds.find(kind);
    if (it == kinds.end()) return;
    TransferLimits limits;
    limits.overall = std::chrono::milliseconds(overall);
    limits.lowSpeedBytes = static_cast<long>(lowBytes);
    limits.lowSpeedTime = std::chrono::seconds(lowSeconds);
    SetTransferLimits(it->second, limits);
}

std::unique_ptr<CTask> MakeTestTask(unsigned (*body)(TaskContext&, TestTaskRequest&), long ms) {
    auto request = std::make_unique<TestTaskRequest>();
    request->ms = ms;
    return MakeTask(body, std::move(request));
}

// A task that reports progress without pause until it is stopped (or the
// time is up), and a few times more while it winds down, as a check does.
unsigned TestChattyTask(TaskContext& task, TestTaskRequest& request) {
    const long ms = request.ms;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto send = [](unsigned code, const std::string& text) {
        if (ViewSink* sink = GetViewSink()) {
            ViewMessage m;
            m.msg = MSG_PROGRESS;
            m.wParam = code;
            m.text = text;
            sink->Post(m);
        }
    };
    send(PROG_START, {});
    int n = 0;
    while (task.Processing() && std::chrono::steady_clock::now() < until) {
        send(PROG_TEXT, "Working " + std::to_string(++n));
        send(PROG_POS, {});
    }
    for (int i = 0; i < 5; ++i) send(PROG_TEXT, "Cleaning up");
    AddLogLine("Test task ended");
    send(PROG_END, {});
    return 1;
}

// Set by the script's "release": the waiting test task ends at once.
std::atomic<bool> g_releaseWait{false};

// A task that does not look at the stop flag for MS milliseconds (a long
// read that cannot be cut short), or until "release".
unsigned TestStubbornTask(TaskContext& task, TestTaskRequest& request) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.ms);
    while (!g_releaseWait && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

// The held test task (script "queue-held"): the file it makes once it stands
// still, and whether it keeps the task queue's lock too.
std::string g_heldMark;
bool g_heldQueueLock = false;

// A task thread held still for good inside a write, as a debugger or a dead
// disk holds one: it keeps the lock of the standard error stream (its write
// had begun) and, when asked, the task queue's lock, which it takes once it
// is told to stop (as a task ending its work does); it never looks at the
// stop again.
unsigned TestHeldTask(TaskContext& task, TestTaskRequest&) {
    flockfile(stderr);
    std::optional<CWriteLock> queue;
    if (g_heldQueueLock) {
        while (task.Processing()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        queue.emplace(TaskQueueLock);
    }
    std::ofstream(g_heldMark) << "held\n";
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

unsigned TestWaitTask(TaskContext& task, TestTaskRequest& request) {
    const long ms = request.ms;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (task.Processing() && !g_releaseWait && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

// The simulated key the script waits for, and how often the program has
// seen it (as a key event or as the menu command of its accelerator).
int g_keyWanted = 0;
int g_keysSeen = 0;

// How often a menu opened and closed (menu bar, pop-up and drop-down menus alike).
int g_menusOpened = 0;
int g_menusClosed = 0;
wxMenu* g_menuOpen = nullptr;  // the menu that opened last (while it is open)
int g_menuHighlighted = 0;     // the item of an open menu highlighted last
// The tool of the tool bar that the pointer entered last (-1: none).
int g_toolEntered = -1;

class KeyWatch : public wxEventFilter {
public:
    int FilterEvent(wxEvent& e) override {
        const wxEventType t = e.GetEventType();
        if (t == wxEVT_MENU_OPEN) {
            ++g_menusOpened;
            g_menuOpen = static_cast<wxMenuEvent&>(e).GetMenu();
        } else if (t == wxEVT_MENU_CLOSE) {
            ++g_menusClosed;
            g_menuOpen = nullptr;
        }
        else if (t == wxEVT_MENU_HIGHLIGHT) g_menuHighlighted = static_cast<wxMenuEvent&>(e).GetMenuId();
        else if (t == wxEVT_TOOL_ENTER) g_toolEntered = static_cast<wxCommandEvent&>(e).GetSelection();
        if (!g_keyWanted) return Event_Skip;
        if (t == wxEVT_KEY_DOWN || t == wxEVT_CHAR_HOOK) {
            if (static_cast<wxKeyEvent&>(e).GetKeyCode() == g_keyWanted) ++g_keysSeen;
        } else if (t == wxEVT_MENU) {
            ++g_keysSeen;
        }
        return Event_Skip;
    }
};

// The moment the collection list last came to rest: no fill running, and
// the row count it then held. Looked at before every event the program
// handles (not only at the script's ticks), from the start of the window's
// first fill on; installed when the script asks for "rows-stamp".
class FillWatch : public wxEventFilter {
public:
    int FilterEvent(wxEvent&) override {
        if (!g_pMainFrame || g_pMainFrame->closing) return Event_Skip;
        CCollectionView* view = g_pMainFrame->GetCollectionView();
        if (!view || view->FillRunning()) {
            resting = false;
            return Event_Skip;
        }
        const long count = view->GetList()->GetItemCount();
        if (!resting || count != rows) {
            resting = true;
            rows = count;
            at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch()).count();
        }
        return Event_Skip;
    }
    bool resting = false;
    long rows = -1;
    long long at = 0;  // steady-clock nanoseconds
};
FillWatch* g_fillWatch = nullptr;

std::atomic<long> g_slowThreadEndMs{0};

// "answer-pings FILE": from then on, until the main window has gone, each
// time FILE appears the window thread takes it away and answers in
// FILE.pong whether the window is closing and what the closing notice
// says; a window thread that waits answers nothing. Runs on after the
// script's runner has stopped at the close.
class PingAnswer : public wxTimer {
public:
    explicit PingAnswer(std::string file) : m_file(std::move(file)) { Start(20); }
    void Notify() override {
        if (!g_pMainFrame) {
            Stop();
            delete this;
            return;
        }
        std::error_code ec;
        if (!std::filesystem::remove(m_file, ec)) return;
        std::ostringstream out;
        out << "closing\t" << (g_pMainFrame->closing ? 1 : 0) << "\n";
        if (CClosingNotice* notice = g_pMainFrame->ClosingNotice())
            out << "closingnotice\t" << (notice->IsShownOnScreen() ? 1 : 0) << "\t" << notice->GetWaitingFor() << "\n";
        WriteWhole(m_file + ".pong", out.str());
    }

private:
    std::string m_file;
};

class Runner : public wxTimer {
public:
    Runner(CMainFrame* f, std::vector<std::string> lines) : m_frame(f), m_lines(std::move(lines)) {}

    void Notify() override {
        if (m_ended) return;
        if (!g_pMainFrame || g_pMainFrame->closing) {
            Stop();
            return;
        }
        if (m_busy) return;
        m_busy = true;
        while (m_next < m_lines.size() && !m_ended) {
            if (!Step(m_lines[m_next])) break;  // not done yet: try again on the next tick
            ++m_next;
            m_since = std::chrono::steady_clock::now();
        }
        m_busy = false;
        if (m_ended) delete this;  // the window went while a step ran
    }

    // The window is destroyed: the runner goes with it (at once, or when the
    // step that runs now returns).
    void End() {
        Stop();
        m_ended = true;
        if (!m_busy) delete this;
    }

private:
    bool TimedOut(int seconds) {
        return std::chrono::steady_clock::now() - m_since > std::chrono::seconds(seconds);
    }

    // True when the command is done.
    bool Step(const std::string& line) {
        std::istringstream in(line);
        std::string cmd, arg;
        in >> cmd;
        std::getline(in, arg);
        if (!arg.empty() && arg[0] == ' ') arg.erase(0, 1);
        CCollectionView* view = m_frame->GetCollectionView();
        if (cmd.empty() || cmd[0] == '#') return true;
        if (cmd == "wait-fill") return TimedOut(30) || (!view->FillRunning() && view->GetList()->GetItemCount() > 0);
        if (cmd == "wait-file") return TimedOut(60) || std::filesystem::exists(std::filesystem::path(arg));
        // Idle: no task waits or runs and what the last one handed over has
        // reached the window.
        if (cmd == "wait-idle")
            return TimedOut(60) || (IsTaskQueueEmpty() && !IsTaskRunning() && !GetWxBridge().HasPending());
        if (cmd == "wait-running") return TimedOut(30) || IsTaskRunning();
        // wait-smartcache NAME: the download-log follower has fed the smart
        // cache of NAME. Asked on a thread of its own: the window thread never
        // waits for the cache lock.
        if (cmd == "wait-smartcache") {
            if (!m_asked.valid())
                m_asked = std::async(std::launch::async, [arg] { return GetSmartCacheManager().FindCache(arg) != nullptr; });
            if (m_asked.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return TimedOut(60);
            return m_asked.get() || TimedOut(60);
        }
        // wait-until REGEX: the state "dump" would write now (a line per
        // item, tabs between the fields) holds a match of REGEX (ECMAScript;
        // ^ and $ match at each line's start and end, "." stays in its line);
        // wait-until-not REGEX: it holds none. Waits at most a minute; the
        // dump that follows then shows what went wrong.
        if (cmd == "wait-until" || cmd == "wait-until-not")
            return TimedOut(60) || StateMatches(arg) == (cmd == "wait-until");
        if (cmd == "busy") {
            // busy MS: the window thread is busy elsewhere for MS milliseconds;
            // the workers go on meanwhile, and what they hand over waits.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(arg.c_str())));
            return true;
        }
        if (cmd == "sleep") {
            if (!m_sleeping) {
                m_sleeping = true;
                m_sleepUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(arg.c_str()));
            }
            if (std::chrono::steady_clock::now() < m_sleepUntil) return false;
            m_sleeping = false;
            return true;
        }
        if (cmd == "send") {
            // send MSG WPARAM [LPARAM]: an application message through the
            // program's view sink, as a worker sends it; the answer is dumped.
            std::istringstream words(arg);
            std::string msg;
            uintptr_t wParam = 0;
            intptr_t lParam = 0;
            words >> msg >> wParam >> lParam;
            ViewMessage m;
            m.msg = static_cast<unsigned>(std::stoul(msg, nullptr, 0));
            m.wParam = wParam;
            m.lParam = lParam;
            const intptr_t answer = GetViewSink() ? GetViewSink()->Send(m) : 0;
            m_answers.push_back(msg + " " + std::to_string(wParam) + "\t" + std::to_string(answer));
            return true;
        }
        if (cmd == "hint") {
            // hint N [COLLECTION]: a document update hint to every view.
            std::istringstream words(arg);
            int hint = 0;
            std::string name;
            words >> hint >> name;
            if (GetViewSink()) GetViewSink()->UpdateAllViews(hint, name);
            return true;
        }
        if (cmd == "hint-dump") {
            // hint-dump N FILE: the hint, and the dump at once, before any
            // event (a fill's rows) comes in between.
            std::istringstream words(arg);
            int hint = 0;
            std::string file;
            words >> hint >> file;
            if (GetViewSink()) GetViewSink()->UpdateAllViews(hint, "");
            Dump(file, false);  // (what a fill thread posted meanwhile is not served first)
            return true;
        }
        if (cmd == "mark") {
            auto* list = view->GetList();
            for (size_t i = 0; i < list->rows.size(); ++i)
                if (arg == "*" || EqualsNoCase(coll::Name(list->rows[i]), arg))
                    view->SetMarked(static_cast<long>(i), true);
            return true;
        }
        if (cmd == "burn" || cmd == "burn-iso") {
            // burn NAME ...: the burn dialog for those rows (burn-iso: making an image).
            auto* list = view->GetList();
            std::vector<CollectionPtr> chosen;
            std::istringstream names(arg);
            for (std::string n; names >> n;)
                for (const auto& r : list->rows)
                    if (EqualsNoCase(coll::Name(r), n)) chosen.push_back(r);
            OpenBurnDialog(m_frame, chosen, cmd == "burn-iso", [view](const std::vector<CollectionPtr>& done) {
                for (const auto& c : done) view->ReFill(c);
            });
            return true;
        }
        if (cmd == "burn-press") {
            PressBurnInOpenDialog();
            return true;
        }
        if (cmd == "burn-hide") {
            PressHideInOpenDialog();
            return true;
        }
        if (cmd == "header-command") {
            view->HeaderCommand(std::atoi(arg.c_str()));
            return true;
        }
        if (cmd == "mouse-up") {
            wxUIActionSimulator().MouseUp();
            return true;
        }
        if (cmd == "click-header" || cmd == "press-header") {
            // A real click on the header item of a column (by its number);
            // press-header leaves the button down until "mouse-up".
            auto* list = view->GetList();
            const int place = list->PlaceOf(std::atoi(arg.c_str()));
            int x = 0;
            for (int p = 0; p < place; ++p) x += list->GetColumnWidth(p);
            const wxPoint at = list->ClientToScreen(wxPoint(x + list->GetColumnWidth(place) / 2, 8));
            wxUIActionSimulator sim;
            sim.MouseMove(at);
            if (cmd == "press-header") sim.MouseDown();
            else sim.MouseClick();
            return true;
        }
        if (cmd == "click-cell" || cmd == "double-click-cell") {
            // click-cell ROW COLUMN: a real click (or double click) of the mouse
            // near the left of that cell of the collection list.
            long row = -1;
            int column = -1;
            std::istringstream(arg) >> row >> column;
            auto* list = view->GetList();
            wxRect r;
            if (row < 0 || row >= list->GetItemCount()) return true;
            list->EnsureVisible(row);
            if (!list->GetSubItemRect(row, list->PlaceOf(column), r)) return true;
            m_frame->Raise();
            wxUIActionSimulator sim;
            sim.MouseMove(list->ClientToScreen(wxPoint(r.x + std::min(8, r.width / 2), r.y + r.height / 2)));
            if (cmd == "click-cell") sim.MouseClick();
            else sim.MouseDblClick();
            return true;
        }
        if (cmd == "sort-column") {
            view->ClickColumn(std::atoi(arg.c_str()));
            return true;
        }
        if (cmd == "command") {
            // command ID: the menu command, done once it has ended (the
            // Setup dialogs of every selected collection included).
            if (!m_commanded) {
                m_commanded = true;
                wxCommandEvent e(wxEVT_MENU, std::atoi(arg.c_str()));
                m_frame->GetEventHandler()->ProcessEvent(e);
            }
            if (SetupUnderWay() && !TimedOut(600)) return false;
            m_commanded = false;
            return true;
        }
        if (cmd == "post-command") {
            // post-command ID: the command runs once this step is over, as a
            // menu click does, so a box it opens is answered by later steps.
            wxCommandEvent e(wxEVT_MENU, std::atoi(arg.c_str()));
            wxPostEvent(m_frame->GetEventHandler(), e);
            return true;
        }
        if (cmd == "context-menu") {
            // context-menu FILE: the focused row's context menu as a right click opens it
            // now, one line per item: depth, id, enabled, checked, text ("-" a separator).
            std::ostringstream out;
            DumpMenu(out, view->BuildContextMenu(), 0);
            WriteWhole(arg, out.str());
            return true;
        }
        if (cmd == "timed") {
            // timed FILE NAME ID: runs the menu command and appends "NAME START END"
            // (steady-clock nanoseconds) once the command has ended (the Setup
            // dialogs of every selected collection included) and the window has
            // shown its outcome, the size bar's sums included.
            std::istringstream a(arg);
            std::string file, name;
            int id = 0;
            a >> file >> name >> id;
            const auto now = [] {
                return std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count();
            };
            if (!m_timing) {
                m_timing = true;
                m_timedStart = now();
                wxCommandEvent e(wxEVT_MENU, id);
                m_frame->GetEventHandler()->ProcessEvent(e);
                return false;
            }
            if ((SetupUnderWay() || m_frame->GetBottomView()->SizesPending()) && !TimedOut(600)) return false;
            m_timing = false;
            WriteWhole(file, name + " " + std::to_string(m_timedStart) + " " + std::to_string(now()) + "\n", true);
            return true;
        }
        if (cmd == "menus") {
            // menus FILE: every menu the window offers now, one line per item:
            // where it hangs, its id, its label as shown (UTF-8).
            Menus(arg);
            return true;
        }
        if (cmd == "key") return Key(arg);
        if (cmd == "menu-shot") return MenuShot(arg);
        if (cmd == "wait-tasks") {
            // wait-tasks N: N tasks are queued and the task list shows them.
            const size_t n = static_cast<size_t>(std::atol(arg.c_str()));
            return TimedOut(30) ||
                   (TaskQueueNames().size() >= n && m_frame->GetQueueView()->RowTexts().size() >= n);
        }
        if (cmd == "fill-timed") {
            // fill-timed KEY FILE: fills the list for KEY and writes the row count and the time.
            std::istringstream a(arg);
            std::string key, file;
            a >> key >> file;
            if (!m_filling) {
                m_filling = true;
                m_fillStart = std::chrono::steady_clock::now();
                view->FillView(key);
                return false;
            }
            if (view->FillRunning() && !TimedOut(120)) return false;
            m_filling = false;
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_fillStart).count();
            std::ostringstream out;
            out << "rows=" << view->GetList()->GetItemCount() << " seconds=" << s << "\n";
            WriteWhole(file, out.str());
            return true;
        }
        if (cmd == "hold-profile-writes") {
            // hold-profile-writes FILE: every replace of a profile file made
            // off the window thread stops there for good, as a write to a
            // dead disk does; FILE is made when the first one stops.
            plat::SetProfileBeforeReplaceHook([file = arg](const std::string&) {
                if (plat::OnProfileWindowThread()) return;
                WriteWhole(file, "held\n");
                for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
            });
            return true;
        }
        if (cmd == "queue-held") {
            // queue-held FILE [queue]: a task that stands still for good
            // (TestHeldTask), with the task queue's lock from the stop on;
            // FILE is made once it stands still.
            std::istringstream words(arg);
            std::string also;
            words >> g_heldMark >> also;
            g_heldQueueLock = also == "queue";
            _AfxBeginThread(MakeTestTask(TestHeldTask, 0), "Test held");
            return true;
        }
        if (cmd == "queue-stubborn") {
            g_releaseWait = false;
            _AfxBeginThread(MakeTestTask(TestStubbornTask, std::atol(arg.c_str())), "Test stubborn");
            return true;
        }
        if (cmd == "select") {
            // select I J ...: highlights those rows of the collection list (only them); the last one has the focus.
            wxListCtrl* l = view->GetList();
            for (long i = 0; i < l->GetItemCount(); ++i) l->SetItemState(i, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            std::istringstream a(arg);
            for (long i; a >> i;)
                l->SetItemState(i, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            return true;
        }
        if (cmd == "hold-tasks") {
            // hold-tasks: the window thread takes the task-running lock (once no
            // task runs), so that no queued task starts before "let-tasks", as
            // when the window is busy while the task thread wants to start one.
            if (!m_taskHold) m_taskHold = std::make_unique<CWriteLock>(TaskRunLock, CWriteLock::TryOnly{});
            if (m_taskHold->IsLocked()) return true;
            m_taskHold.reset();
            return TimedOut(60);
        }
        if (cmd == "let-tasks") {
            m_taskHold.reset();
            return true;
        }
        if (cmd == "wait-tree") return TimedOut(30) || m_frame->SelectedTreeKey() == arg;
        // wait-leeches N: the leech queue holds N collections (the tick read the poll files).
        if (cmd == "wait-leeches") return TimedOut(60) || LeechQueueNames().size() >= std::stoul(arg);
        if (cmd == "drag-row") return DragRow(arg);
        if (cmd == "drag-sash") return DragSash(arg);
        if (cmd == "queue-wait" || cmd == "queue-chatty") {
            // queue-wait MS [NAME]: a task that waits MS milliseconds or until stopped.
            std::istringstream a(arg);
            long ms = 0;
            std::string name;
            a >> ms;
            std::getline(a, name);
            if (!name.empty() && name[0] == ' ') name.erase(0, 1);
            if (name.empty()) name = cmd == "queue-wait" ? "Test wait" : "Test chatty";
            g_releaseWait = false;
            _AfxBeginThread(MakeTestTask(cmd == "queue-wait" ? TestWaitTask : TestChattyTask, ms), name);
            return true;
        }
        if (cmd == "queue-hunt" || cmd == "queue-move") {
            // queue-hunt NAME FOLDER: hunts for the collection in FOLDER (found files deleted there);
            // queue-move NAME TARGET: moves it to TARGET. Both as the menu commands queue them.
            std::istringstream a(arg);
            std::string name, path;
            a >> name;
            std::getline(a, path);
            if (!path.empty() && path[0] == ' ') path.erase(0, 1);
            CollectionPtr c = GetNimbarDoc() ? GetNimbarDoc()->FindCollectionByName(name) : nullptr;
            if (!c) return true;
            if (cmd == "queue-move") {
                QueueMove(c, path);
                return true;
            }
            auto hunt = std::make_unique<CHuntInfo>();
            hunt->m_pCollections = {c};
            auto rule = std::make_unique<CRegExFolders>();
            rule->folder = path;
            rule->deleteFoundFiles = true;
            hunt->m_aFolders.push_back(std::move(rule));
            AgreeToOfflineDeletes(*hunt);  // the menu's question answered Yes
            QueueHunt(std::move(hunt), "Hunt " + c->GetName());
            return true;
        }
        if (cmd == "task-select") {
            // task-select I J ...: selects those rows of the task list (only them).
            wxListCtrl* tl = m_frame->GetQueueView()->GetList();
            for (long i = 0; i < tl->GetItemCount(); ++i) tl->SetItemState(i, 0, wxLIST_STATE_SELECTED);
            std::istringstream a(arg);
            for (long i; a >> i;) tl->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            return true;
        }
        if (cmd == "task-menu") return TaskMenu(arg);
        if (cmd == "tree-menu") return TreeMenu(arg);
        if (cmd == "message-box") return MessageBoxShown(arg);
        if (cmd == "main-menu") return MainMenu(arg);
        if (cmd == "row-menu") return RowMenu(arg);
        if (cmd == "task-command") {
            m_frame->GetQueueView()->RunCommand(std::atoi(arg.c_str()));
            return true;
        }
        if (cmd == "hold" || cmd == "let-go") {
            // hold Shift|Ctrl: the key stays down (as the commands read it) until let-go.
            const int key = arg == "Ctrl" ? WXK_CONTROL : WXK_SHIFT;
            wxUIActionSimulator sim;
            if (cmd == "hold") sim.KeyDown(key);
            else sim.KeyUp(key);
            if (!m_holding) {
                m_holding = true;
                m_holdFrom = std::chrono::steady_clock::now();
            }
            // Done once the program reads the key as the step left it.
            const bool done = wxGetKeyState(static_cast<wxKeyCode>(key)) == (cmd == "hold") ||
                              std::chrono::steady_clock::now() - m_holdFrom > std::chrono::seconds(10);
            if (done) m_holding = false;
            return done;
        }
        if (cmd == "release") {
            g_releaseWait = true;  // the waiting test task ends
            return true;
        }
        if (cmd == "wait-file-lines") {
            // wait-file-lines N TEXT FILE: FILE holds at least N lines with TEXT (a native path).
            std::istringstream a(arg);
            size_t n = 0;
            std::string text, file;
            a >> n >> text;
            std::getline(a, file);
            if (!file.empty() && file[0] == ' ') file.erase(0, 1);
            std::ifstream in(file);
            size_t seen = 0;
            for (std::string l; std::getline(in, l);) seen += l.find(text) != std::string::npos;
            return TimedOut(60) || seen >= n;
        }
        if (cmd == "save-as") {
            // save-as FILE: the next save-file question chooses FILE (a native path).
            GetWxBridge().QueueSavePath(arg);
            return true;
        }
        if (cmd == "update-folder") {
            SetUpdateFolderUrl(arg);
            return true;
        }
        if (cmd == "answer") {
            GetWxBridge().QueueAnswer(arg == "yes" ? IDYES : IDNO);
            return true;
        }
        if (cmd == "dialog") {  // opens a settings dialog; "on-dialog" lines drive it
            std::string folder;
            if (arg == "password") RunSetPasswordDialog(m_frame);
            else if (arg == "colors") RunColorSchemeDialog(m_frame);
            else if (arg == "paths") RunCollectionPathsDialog(m_frame);
            else if (arg == "mircfolder") RunMircFolderDialog(m_frame, folder);
            return true;
        }
        if (cmd == "log") {
            AddLogLine(arg);
            return true;
        }
        if (cmd == "debug-print") {  // a line of the debug console's own, printed on the window thread
            GetDebugConsole().PrintTimedText(0, arg);
            return true;
        }
        if (cmd == "dump") {
            Dump(arg);
            return true;
        }
        if (cmd == "screenshot") {
            Screenshot(arg);
            return true;
        }
        if (cmd == "screen-shot") {  // the whole screen, not only the window
            ScreenShot(arg);
            return true;
        }
        if (cmd == "close") {
            m_frame->Close();
            return true;
        }
        if (cmd == "answer-pings") {
            new PingAnswer(arg);  // ends itself with the window
            return true;
        }
        if (cmd == "click-closing-notice") {
            // click-closing-notice [back]: a real click on the Quit now (or
            // the Back to the program) button of the window that stands in
            // for the main window while the close waits for the task.
            if (CClosingNotice* notice = m_frame->ClosingNotice()) {
                wxButton* button = arg == "back" ? notice->BackButton() : notice->QuitButton();
                notice->Raise();
                wxUIActionSimulator sim;
                sim.MouseMove(button->ClientToScreen(wxPoint(button->GetSize().x / 2, button->GetSize().y / 2)));
                sim.MouseClick();
            }
            return true;
        }
        if (cmd == "closing-notice-key") {
            // closing-notice-key Return|Esc: the key typed through the X
            // server into that window, once it shows (the pointer over it).
            CClosingNotice* notice = m_frame->ClosingNotice();
            if (!notice) return true;
            if (!notice->IsShownOnScreen()) return TimedOut(10);
            notice->Raise();
            wxUIActionSimulator sim;
            const wxSize inside = notice->GetClientSize();
            sim.MouseMove(notice->ClientToScreen(wxPoint(inside.x / 2, inside.y / 4)));
            sim.Char(arg == "Esc" ? WXK_ESCAPE : WXK_RETURN);
            return true;
        }
        if (cmd == "close-window") {
            // close-window TITLE: the close box of the top-level window of
            // that title, as the window manager reports a click on it.
            wxWindow* found = nullptr;
            for (wxWindow* w : wxTopLevelWindows)
                if (!found && FromWx(w->GetLabel()) == arg) found = w;
            if (found) found->Close();
            return true;
        }
        if (cmd == "resize") {
            int w = 0, h = 0;
            std::istringstream(arg) >> w >> h;
            m_frame->SetSize(w, h);
            return true;
        }
        if (cmd == "maximize") {
            m_frame->Maximize(arg != "0");
            return true;
        }
        if (cmd == "iconize") {  // iconize 0: brought back from minimised, as the task bar does it
            m_frame->Iconize(arg != "0");
            return true;
        }
        if (cmd == "wait-maximized") return TimedOut(60) || m_frame->IsMaximized() == (arg != "0");
        if (cmd == "wait-closing") return TimedOut(30) || m_frame->waitingForTask;
        // The group tree, the search form and the size bar.
        if (cmd == "tree-select") return m_frame->SelectTreeKey(arg) || true;
        if (cmd == "tree-expand") {
            CLeftView* tree = m_frame->GetGroupTree();
            const wxTreeItemId it = tree->FindNodeByKey(tree->GetRootItem(), arg);
            if (it.IsOk()) tree->Expand(it);
            return true;
        }
        if (cmd == "rows-stamp") {
            // rows-stamp N FILE: waits until the list holds N rows with its
            // fill done and writes "rows=<count> at=<ns>": the steady-clock
            // nanoseconds of the moment it came to rest (at=0 when it did not
            // within two minutes).
            std::istringstream a(arg);
            long n = 0;
            std::string file;
            a >> n >> file;
            const bool filled = g_fillWatch && g_fillWatch->resting && g_fillWatch->rows == n &&
                                !view->FillRunning() && view->GetList()->GetItemCount() == n;
            if (!filled && !TimedOut(120)) return false;
            std::ostringstream out;
            out << "rows=" << view->GetList()->GetItemCount() << " at=" << (filled ? g_fillWatch->at : 0) << "\n";
            WriteWhole(file, out.str());
            return true;
        }
        if (cmd == "wait-rows") {
            const long n = std::atol(arg.c_str());
            return TimedOut(30) || (!view->FillRunning() && view->GetList()->GetItemCount() == n);
        }
        if (cmd == "find-type") {
            // As typed: the text changes and the live search waits for a pause.
            auto* form = dynamic_cast<CFindFormView*>(m_frame->GetLeftPane());
            if (form) form->GetEdit()->SetValue(wxString::FromUTF8(arg));
            return true;
        }
        if (cmd == "find-csv") {
            // find-csv 0|1: ticks or clears "Search in CSV files" as a click does.
            auto* form = dynamic_cast<CFindFormView*>(m_frame->GetLeftPane());
            if (!form) return true;
            form->GetCsvBox()->SetValue(arg == "1");
            wxCommandEvent e(wxEVT_CHECKBOX, form->GetCsvBox()->GetId());
            e.SetEventObject(form->GetCsvBox());
            e.SetInt(arg == "1");
            form->GetCsvBox()->GetEventHandler()->ProcessEvent(e);
            return true;
        }
        if (cmd == "find-search-twice") {
            // Search pressed, and a second search asked for while the first
            // runs (as the pause after typing would).
            auto* form = dynamic_cast<CFindFormView*>(m_frame->GetLeftPane());
            if (!form) return true;
            auto* again = new wxTimer;
            wxWeakRef<CFindFormView> weak(form);
            again->Bind(wxEVT_TIMER, [weak, again](wxTimerEvent&) {
                if (weak) weak->Search();
                wxTheApp->CallAfter([again] { delete again; });
            });
            again->StartOnce(1);
            form->Search();
            return true;
        }
        if (cmd == "observe-later") {
            // observe-later SECONDS: the shared files as the program sees them that much later.
            g_observeLaterSeconds += std::atoll(arg.c_str());
            return true;
        }
        if (cmd == "find-keys") return FindKeys(arg);
        // find-erase N: N BackSpace keys into the search edit, as typed.
        if (cmd == "find-erase") return FindKeys({}, std::max<size_t>(std::strtoul(arg.c_str(), nullptr, 10), 1));
        if (cmd == "find-state") {
            // find-state FILE: the form's controls (enabled or not) and its edit.
            auto* form = dynamic_cast<CFindFormView*>(m_frame->GetLeftPane());
            if (!form) return true;
            form->UpdateWindowUI(wxUPDATE_UI_RECURSE);
            std::ostringstream out;
            for (wxWindow* w : form->GetChildren())
                out << "control\t" << w->GetId() << "\t" << (w->IsEnabled() ? 1 : 0) << "\n";
            long from = 0, to = 0;
            form->GetEdit()->GetSelection(&from, &to);
            out << "edit\t" << form->GetEdit()->GetValue().utf8_str() << "\t" << from << "\t" << to << "\t"
                << form->GetEdit()->GetInsertionPoint() << "\t" << (wxWindow::FindFocus() == form->GetEdit() ? 1 : 0)
                << "\n";
            WriteWhole(arg, out.str());
            return true;
        }
        if (cmd == "sizes") {
            m_frame->GetBottomView()->SelectionChanged();
            return true;
        }
        // The "on-" lines were taken at start. Any other word is a mistake
        // of the script: the run ends at once, so the test cannot pass on a
        // step that never ran.
        if (cmd.rfind("on-", 0) != 0) {
            std::fprintf(stderr, "test script: unknown command: %s\n", line.c_str());
            std::_Exit(70);
        }
        return true;
    }

    // A real key press through the X server, as a user gives it. The press
    // goes out once the window holds the focus, and the step ends only when
    // the program has seen it: the X server may deliver it late on a busy
    // machine, and the next step must not run before the key did its work.
    bool Key(const std::string& arg) {
        int mods = wxMOD_NONE;
        std::string k = arg;
        for (bool more = true; more;) {
            more = false;
            for (auto [prefix, mod] : {std::pair<const char*, int>{"Shift+", wxMOD_SHIFT}, {"Ctrl+", wxMOD_CONTROL},
                                       {"Alt+", wxMOD_ALT}})
                if (k.rfind(prefix, 0) == 0) {
                    mods |= mod;
                    k = k.substr(std::strlen(prefix));
                    more = true;
                }
        }
        int code = 0;
        if (k == "F3") code = WXK_F3;
        else if (k == "F5") code = WXK_F5;
        else if (k == "F6") code = WXK_F6;
        else if (k == "F7") code = WXK_F7;
        else if (k == "F8") code = WXK_F8;
        else if (k == "F9") code = WXK_F9;
        else if (k == "Esc") code = WXK_ESCAPE;
        else if (k.size() == 1 && std::isalpha(static_cast<unsigned char>(k[0])))
            code = std::toupper(static_cast<unsigned char>(k[0]));
        if (!code) return true;
        wxWindow* list = m_frame->GetCollectionView()->GetList();
        const auto now = std::chrono::steady_clock::now();
        switch (m_keyPhase) {
        case 0:
            m_frame->Raise();
            list->SetFocus();
            m_keyPhase = 1;
            m_keyFrom = now;
            return false;
        case 1:
            if ((!m_frame->IsActive() || wxWindow::FindFocus() != list) && now - m_keyFrom < std::chrono::seconds(5)) {
                if (!m_frame->IsActive()) m_frame->Raise();
                list->SetFocus();
                return false;
            }
            g_keyWanted = code;
            m_keysBefore = g_keysSeen;
            {
                wxUIActionSimulator sim;
                sim.Char(code, mods);
            }
            m_keyPhase = 2;
            m_keyFrom = now;
            return false;
        default:
            if (g_keysSeen == m_keysBefore && now - m_keyFrom < std::chrono::seconds(30)) return false;
            g_keyWanted = 0;
            m_keyPhase = 0;
            return true;
        }
    }

    // menu-shot FILE WHAT: opens a menu as a user does and keeps a picture of
    // the screen while it is open, then closes it with Escape. WHAT is
    // "main N" (F10, then N times Right: the menu bar's N-th menu), "context
    // ROW" (a right click on that row of the list), "tree KEY" (a right click
    // on that node of the tree) or "toolbar ID" (a click on the arrow of that
    // tool's drop-down). The step ends once the menu has closed again.
    bool MenuShot(const std::string& arg) {
        std::istringstream a(arg);
        std::string file, what, param;
        a >> file >> what;
        std::getline(a, param);
        if (!param.empty() && param[0] == ' ') param.erase(0, 1);
        const auto now = std::chrono::steady_clock::now();
        const auto since = now - m_shotFrom;
        wxUIActionSimulator sim;
        switch (m_shotPhase) {
        case 0: {
            m_frame->Raise();
            m_shotOpened = g_menusOpened;
            m_shotClosed = g_menusClosed;
            m_shotEscapes = 0;
            if (what == "main") {
                sim.Char(WXK_F10);
                for (int i = 0; i < std::atoi(param.c_str()); ++i) sim.Char(WXK_RIGHT);
            } else if (what == "context") {
                wxListCtrl* list = m_frame->GetCollectionView()->GetList();
                wxRect r;
                list->GetItemRect(std::atol(param.c_str()), r);
                sim.MouseMove(list->ClientToScreen(wxPoint(r.x + 120, r.y + r.height / 2)));
                sim.MouseClick(wxMOUSE_BTN_RIGHT);
            } else if (what == "tree") {
                CLeftView* tree = m_frame->GetGroupTree();
                const wxTreeItemId it = tree->FindNodeByKey(tree->GetRootItem(), param);
                wxRect r;
                if (it.IsOk()) {
                    tree->EnsureVisible(it);
                    tree->GetBoundingRect(it, r, true);
                }
                sim.MouseMove(tree->ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
                sim.MouseClick(wxMOUSE_BTN_RIGHT);
            } else if (what == "toolbar") {
                // The pointer goes along the bar until it has crossed the
                // tool (the bar says which tool it enters); the click goes
                // onto the tool's right end, its arrow.
                g_toolEntered = -1;
                m_scanX = 0;
                m_scanFrom = m_scanLeft = -1;
                m_shotPhase = 10;
                return false;
            }
            m_shotPhase = 1;
            m_shotFrom = now;
            return false;
        }
        case 10: {
            // The tool's button gives the entry; its arrow beside it gives
            // none, up to the next tool's button: the click goes between.
            wxToolBar* tb = m_frame->GetToolBar();
            const int id = std::atoi(param.c_str()), y = tb->GetClientSize().y / 2, step = 4;
            if (g_toolEntered == id && m_scanFrom < 0) m_scanFrom = m_scanX;
            if (m_scanFrom >= 0 && g_toolEntered != id && m_scanLeft < 0) m_scanLeft = m_scanX;
            const bool next = m_scanLeft >= 0 && g_toolEntered != id && g_toolEntered != -1;
            if (next || m_scanX > tb->GetClientSize().x) {
                const int x = m_scanLeft < 0 ? m_scanX : next ? (m_scanLeft + m_scanX) / 2 : m_scanLeft + 8;
                sim.MouseMove(tb->ClientToScreen(wxPoint(x, y)));
                sim.MouseClick();
                m_shotPhase = 1;
                m_shotFrom = now;
                return false;
            }
            m_scanX += step;
            sim.MouseMove(tb->ClientToScreen(wxPoint(m_scanX, y)));
            return false;
        }
        case 1:
            // Open, and given a moment to paint.
            if (g_menusOpened == m_shotOpened && since < std::chrono::seconds(10)) return false;
            if (since < std::chrono::milliseconds(600)) return false;
            ScreenShot(file);
            sim.Char(WXK_ESCAPE);
            m_shotPhase = 2;
            m_shotFrom = now;
            return false;
        default:
            // Escape closes one level; a menu left open after it gets another.
            if (g_menusClosed - m_shotClosed < g_menusOpened - m_shotOpened && since < std::chrono::seconds(10)) {
                if (since > std::chrono::milliseconds(700) && m_shotEscapes < 5) {
                    sim.Char(WXK_ESCAPE);
                    ++m_shotEscapes;
                    m_shotFrom = now - std::chrono::milliseconds(300);
                }
                return false;
            }
            m_shotPhase = 0;
            return true;
        }
    }

    // The ROW and ID of a row-menu step: false when a menu is not under way
    // and the list has no such row (the step is then done).
    bool MenuRow(wxListCtrl* list, const std::string& arg, int& id, wxRect& r) {
        long row = -1;
        std::istringstream(arg) >> row >> id;
        return m_shotPhase != 0 || (row >= 0 && row < list->GetItemCount() && list->GetItemRect(row, r));
    }

    // task-menu ROW ID: a right click on that row of the task list, as a
    // user gives it, and the item ID of the menu it opens chosen with the
    // keys (Down to it, Return). Done once the menu has closed again.
    bool TaskMenu(const std::string& arg) {
        int id = 0;
        wxListCtrl* list = m_frame->GetQueueView()->GetList();
        wxRect r;
        if (!MenuRow(list, arg, id, r)) return true;
        return ChooseFromMenu(list, wxPoint(r.x + 30, r.y + r.height / 2), id);
    }

    // tree-menu ID KEY: the same on that node of the group tree.
    bool TreeMenu(const std::string& arg) {
        std::istringstream a(arg);
        int id = 0;
        std::string key;
        a >> id;
        std::getline(a, key);
        if (!key.empty() && key[0] == ' ') key.erase(0, 1);
        CLeftView* tree = m_frame->GetGroupTree();
        wxRect r;
        if (m_shotPhase == 0) {
            const wxTreeItemId it = tree->FindNodeByKey(tree->GetRootItem(), key);
            if (!it.IsOk()) return true;
            tree->EnsureVisible(it);
            tree->GetBoundingRect(it, r, true);
        }
        return ChooseFromMenu(tree, wxPoint(r.x + r.width / 2, r.y + r.height / 2), id);
    }

    // A right click at `at` (in `w`'s client co-ordinates), then the menu's
    // item `id` by the keys; true once the menu has closed.
    bool ChooseFromMenu(wxWindow* w, const wxPoint& at, int id) {
        const auto now = std::chrono::steady_clock::now();
        wxUIActionSimulator sim;
        switch (m_shotPhase) {
        case 0:
            m_frame->Raise();
            m_shotOpened = g_menusOpened;
            m_shotClosed = g_menusClosed;
            m_shotEscapes = 0;
            m_menuAt = w->ClientToScreen(at);
            sim.MouseMove(m_menuAt);
            sim.MouseClick(wxMOUSE_BTN_RIGHT);
            m_shotPhase = 1;
            m_shotFrom = now;
            return false;
        case 1: {
            if (g_menusOpened == m_shotOpened || !g_menuOpen) {
                // A click the X server swallowed (a menu that just closed may
                // still hold the pointer) is given again; none opening, nothing
                // is pressed.
                if (now - m_shotFrom < std::chrono::seconds(2)) return false;
                if (++m_shotEscapes > 4) {
                    m_shotPhase = 0;
                    return true;
                }
                sim.MouseMove(m_menuAt);
                sim.MouseClick(wxMOUSE_BTN_RIGHT);
                m_shotFrom = now;
                return false;
            }
            if (now - m_shotFrom < std::chrono::milliseconds(400)) return false;  // shown and painted
            int downs = 0;
            if (g_menuOpen)
                for (wxMenuItem* item : g_menuOpen->GetMenuItems()) {
                    if (item->IsSeparator()) continue;
                    ++downs;
                    if (item->GetId() == id) break;
                }
            for (int i = 0; i < downs; ++i) sim.Char(WXK_DOWN);
            // Return from the event loop, not from this step: the command
            // may open a modal window, and the script must go on meanwhile.
            wxTheApp->CallAfter([downs] { wxUIActionSimulator().Char(downs ? WXK_RETURN : WXK_ESCAPE); });
            m_shotPhase = 2;
            m_shotFrom = now;
            return false;
        }
        default:
            if (g_menusClosed - m_shotClosed < g_menusOpened - m_shotOpened && now - m_shotFrom < std::chrono::seconds(10))
                return false;
            m_shotPhase = 0;
            return true;
        }
    }

    // main-menu N ID: the menu bar's N-th menu opened with the keys (F10,
    // then N times Right) and the item ID chosen in it with Down until it is
    // highlighted, then Return, as a user does. Done once the menu closed.
    bool MainMenu(const std::string& arg) {
        int index = 0, id = 0;
        std::istringstream(arg) >> index >> id;
        return PickByHighlight(id, [this, index] {
            m_frame->GetCollectionView()->GetList()->SetFocus();
            wxUIActionSimulator sim;
            sim.Char(WXK_F10);
            for (int i = 0; i < index; ++i) sim.Char(WXK_RIGHT);
        });
    }

    // row-menu ROW ID: a right click on that row of the collection list, and
    // the item ID of its context menu chosen as main-menu does.
    bool RowMenu(const std::string& arg) {
        int id = 0;
        wxListCtrl* list = m_frame->GetCollectionView()->GetList();
        wxRect r;
        if (!MenuRow(list, arg, id, r)) return true;
        return PickByHighlight(id, [list, r] {
            wxUIActionSimulator sim;
            sim.MouseMove(list->ClientToScreen(wxPoint(r.x + 120, r.y + r.height / 2)));
            sim.MouseClick(wxMOUSE_BTN_RIGHT);
        });
    }

    // Opens a menu through `open`, then presses Down until the item `id` is
    // highlighted and chooses it with Return; done once the menu has closed.
    bool PickByHighlight(int id, const std::function<void()>& open) {
        const auto now = std::chrono::steady_clock::now();
        wxUIActionSimulator sim;
        auto holds = [id] {
            return g_menuOpen && g_menuOpen->FindChildItem(id) != nullptr;
        };
        switch (m_shotPhase) {
        case 0:
            m_frame->Raise();
            m_shotOpened = g_menusOpened;
            m_shotClosed = g_menusClosed;
            m_shotEscapes = 0;
            g_menuHighlighted = 0;
            open();
            m_shotPhase = 1;
            m_shotFrom = now;
            return false;
        case 1:
            if (!holds()) {
                if (now - m_shotFrom < std::chrono::seconds(10)) return false;
                sim.Char(WXK_ESCAPE);
                m_shotPhase = 3;
                return false;
            }
            if (now - m_shotFrom < std::chrono::milliseconds(300)) return false;
            m_shotPhase = 2;
            m_shotFrom = now;
            [[fallthrough]];
        case 2:
            if (g_menuHighlighted == id) {
                wxTheApp->CallAfter([] { wxUIActionSimulator().Char(WXK_RETURN); });
                m_shotPhase = 3;
                m_shotFrom = now;
                return false;
            }
            if (now - m_shotFrom < std::chrono::milliseconds(120)) return false;
            if (++m_shotEscapes > 60) {
                sim.Char(WXK_ESCAPE);
                m_shotPhase = 3;
                return false;
            }
            sim.Char(WXK_DOWN);
            m_shotFrom = now;
            return false;
        default:
            if (g_menusClosed - m_shotClosed < g_menusOpened - m_shotOpened && now - m_shotFrom < std::chrono::seconds(10))
                return false;
            m_shotPhase = 0;
            return true;
        }
    }

    // message-box FILE yes|no|ok|cancel|esc: the toolkit's message box open now
    // (its own window, not one of wx's): its texts as it shows them, one a
    // line, and the answer of its default button (the one Enter gives: "yes",
    // "no", "ok", "cancel" or "none"), into FILE; then the answer is given. Waits for the box up to a
    // minute (a box opened by a menu command comes after the menu closed).
    // "esc": the Escape key typed into the box through the X server (the
    // pointer over it); the step ends once the box has gone.
    bool MessageBoxShown(const std::string& arg) {
        std::istringstream a(arg);
        std::string file, answer;
        a >> file >> answer;
        struct GList {
            void* data;
            GList* next;
            GList* prev;
        };
        using ListTop = GList* (*)();
        using TypeName = const char* (*)(void*);
        using ObjectGet = void (*)(void*, const char*, ...);
        using Response = void (*)(void*, int);
        using Free = void (*)(void*);
        const auto list = reinterpret_cast<ListTop>(dlsym(RTLD_DEFAULT, "gtk_window_list_toplevels"));
        const auto typeName = reinterpret_cast<TypeName>(dlsym(RTLD_DEFAULT, "g_type_name_from_instance"));
        const auto get = reinterpret_cast<ObjectGet>(dlsym(RTLD_DEFAULT, "g_object_get"));
        const auto respond = reinterpret_cast<Response>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
        const auto freeList = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_list_free"));
        const auto freeText = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_free"));
        using Visible = int (*)(void*);
        const auto visible = reinterpret_cast<Visible>(dlsym(RTLD_DEFAULT, "gtk_widget_get_visible"));
        if (!list || !typeName || !get || !respond || !freeList || !freeText || !visible) return true;
        void* box = nullptr;
        GList* all = list();
        // A box answered a moment ago may still be listed, hidden: only one on the screen counts.
        for (GList* l = all; l; l = l->next)
            if (l->data && std::strcmp(typeName(l->data), "GtkMessageDialog") == 0 && visible(l->data)) box = l->data;
        freeList(all);
        if (m_escTyped) {
            if (box && !TimedOut(30)) {
                // A key typed before the box had the focus (a loaded
                // machine maps it late) went elsewhere: typed again.
                if (std::chrono::steady_clock::now() - m_escAt > std::chrono::seconds(2)) TypeEscapeInto(box, false);
                return false;
            }
            m_escTyped = false;
            return true;
        }
        if (!box) return TimedOut(60);
        std::ostringstream out;
        for (const char* property : {"text", "secondary-text"}) {
            char* text = nullptr;
            get(box, property, &text, nullptr);
            out << property << "\t" << (text ? text : "") << "\n";  // UTF-8, as the toolkit holds it
            freeText(text);
        }
        // The toolkit's answers: GTK_RESPONSE_OK -5, CANCEL -6, YES -8, NO -9.
        using DefaultWidget = void* (*)(void*);
        using ResponseFor = int (*)(void*, void*);
        const auto defaultWidget = reinterpret_cast<DefaultWidget>(dlsym(RTLD_DEFAULT, "gtk_window_get_default_widget"));
        const auto responseFor = reinterpret_cast<ResponseFor>(dlsym(RTLD_DEFAULT, "gtk_dialog_get_response_for_widget"));
        void* byDefault = defaultWidget ? defaultWidget(box) : nullptr;
        const int given = byDefault && responseFor ? responseFor(box, byDefault) : 0;
        out << "default\t"
            << (given == -8 ? "yes" : given == -9 ? "no" : given == -5 ? "ok" : given == -6 ? "cancel" : "none") << "\n";
        WriteWhole(file, out.str());
        if (answer == "esc") return TypeEscapeInto(box);
        respond(box, answer == "yes" ? -8 : answer == "no" ? -9 : answer == "cancel" ? -6 : -5);
        return true;
    }

    // Escape into the toolkit's box `box`, raised and with the pointer over it.
    bool TypeEscapeInto(void* box, bool first = true) {
        using Present = void (*)(void*);
        using WidgetWindow = void* (*)(void*);
        using Origin = int (*)(void*, int*, int*);
        using Size = void (*)(void*, int*, int*);
        const auto present = reinterpret_cast<Present>(dlsym(RTLD_DEFAULT, "gtk_window_present"));
        const auto window = reinterpret_cast<WidgetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
        const auto origin = reinterpret_cast<Origin>(dlsym(RTLD_DEFAULT, "gdk_window_get_origin"));
        const auto size = reinterpret_cast<Size>(dlsym(RTLD_DEFAULT, "gtk_window_get_size"));
        if (!present || !window || !origin || !size || !window(box)) return true;
        present(box);
        int x = 0, y = 0, w = 0, h = 0;
        origin(window(box), &x, &y);
        size(box, &w, &h);
        wxUIActionSimulator sim;
        sim.MouseMove(x + w / 2, y + h / 4);
        sim.Char(WXK_ESCAPE);
        m_escTyped = true;
        m_escAt = std::chrono::steady_clock::now();
        if (first) m_since = m_escAt;
        return false;
    }
    bool m_escTyped = false;  // message-box ... esc: the key went out
    std::chrono::steady_clock::time_point m_escAt;  // when it last went out

    // The whole screen as it shows now (a menu may reach beyond the window).
    static void ScreenShot(const std::string& path) {
        plat::SpawnOptions wait;
        wait.wait = true;
        const std::string aside = path + ".part" + std::to_string(::getpid()) + ".png";
        const plat::SpawnResult r = plat::Spawn({"import", "-window", "root", aside}, wait);
        if (r.started && r.exitCode == 0 && std::rename(aside.c_str(), path.c_str()) == 0) return;
        std::remove(aside.c_str());
        wxScreenDC screen;
        const wxSize size = screen.GetSize();
        wxBitmap bmp(size.x, size.y);
        wxMemoryDC mem(bmp);
        mem.Blit(0, 0, size.x, size.y, &screen, 0, 0);
        mem.SelectObject(wxNullBitmap);
        SaveWhole(bmp, path);
    }

    // One step of a real drag with the mouse through the X server, from
    // `from` (taken at the first step) to `to`, in small steps as a hand
    // moves it; true once the button is up again and handled.
    bool DragStep(const wxPoint& from, const wxPoint& to) {
        wxUIActionSimulator sim;
        const int steps = 8;
        if (m_dragPhase == 0) {
            m_frame->Raise();
            m_dragFrom = from;
            sim.MouseMove(from);
        } else if (m_dragPhase == 1) {
            sim.MouseDown();
        } else if (m_dragPhase <= 1 + steps) {
            const int k = m_dragPhase - 1;
            sim.MouseMove(m_dragFrom + wxPoint((to.x - m_dragFrom.x) * k / steps, (to.y - m_dragFrom.y) * k / steps));
        } else if (m_dragPhase == 2 + steps) {
            sim.MouseUp();
        } else if (m_dragPhase < 6 + steps) {
            // a few ticks for the button's release to be handled
        } else {
            m_dragPhase = 0;
            return true;
        }
        ++m_dragPhase;
        return false;
    }

    // drag-row FROM TO: a real drag of the collection list's row FROM with the
    // mouse, dropped at the top of row TO (past the last row: below it), in
    // small steps as a hand moves it; done once the button is up again.
    bool DragRow(const std::string& arg) {
        long from = -1, to = -1;
        std::istringstream(arg) >> from >> to;
        CCollectionList* list = m_frame->GetCollectionView()->GetList();
        if (from < 0 || from >= list->GetItemCount() || to < 0) return true;
        auto at = [&](long row, bool middle) {
            wxRect r;
            const long shown = std::min<long>(row, list->GetItemCount() - 1);
            list->GetSubItemRect(shown, list->PlaceOf(2), r);  // held by its Name (column 1 is the check box)
            const int y = row > shown ? r.GetBottom() + r.height / 2 : r.y + (middle ? r.height / 2 : 2);
            return list->ClientToScreen(wxPoint(r.x + 20, y));
        };
        return DragStep(at(from, true), at(to, false));
    }

    // The three splitters of the window: "tree" (the tree beside the list),
    // "bottom" (the top row above the bottom row) and "tasks" (the console
    // beside the task list).
    wxSplitterWindow* Splitter(const std::string& name) const {
        wxWindow* w = name == "tree"     ? m_frame->GetGroupTree()->GetParent()
                      : name == "tasks"  ? m_frame->GetQueueView()->GetParent()
                      : name == "bottom" ? m_frame->GetGroupTree()->GetParent()->GetParent()
                                         : nullptr;
        return dynamic_cast<wxSplitterWindow*>(w);
    }

    // drag-sash NAME far|near: the sash of that splitter dragged with the
    // mouse through the X server to the screen's edge, right or down (far)
    // or left or up (near), as far as the pointer goes.
    bool DragSash(const std::string& arg) {
        std::istringstream a(arg);
        std::string name, where;
        a >> name >> where;
        wxSplitterWindow* split = Splitter(name);
        if (!split || !split->IsSplit()) return true;
        const bool across = split->GetSplitMode() == wxSPLIT_VERTICAL;  // a sash that moves left and right
        const wxSize size = split->GetClientSize();
        const int mid = split->GetSashPosition() + split->GetSashSize() / 2;
        const wxPoint from = split->ClientToScreen(across ? wxPoint(mid, size.y / 2) : wxPoint(size.x / 2, mid));
        const wxSize screen = wxGetDisplaySize();
        const wxPoint to = across ? wxPoint(where == "far" ? screen.x - 1 : 0, from.y)
                                  : wxPoint(from.x, where == "far" ? screen.y - 1 : 0);
        return DragStep(from, to);
    }

    // Keys typed into the search form's edit through the X server. The edit
    // is clicked at its end first unless it already has the focus.
    // `erase` > 0: that many BackSpace keys instead of the text.
    bool FindKeys(const std::string& text, size_t erase = 0) {
        auto* form = dynamic_cast<CFindFormView*>(m_frame->GetLeftPane());
        if (!form) return true;
        wxTextCtrl* edit = form->GetEdit();
        const auto now = std::chrono::steady_clock::now();
        switch (m_keyPhase) {
        case 0:
            m_frame->Raise();
            if (wxWindow::FindFocus() != edit) {
                edit->SetFocus();
                edit->SetInsertionPointEnd();
            }
            m_keyPhase = 1;
            m_keyFrom = now;
            m_typedBefore = FromWx(edit->GetValue());
            return false;
        case 1:
            if ((!m_frame->IsActive() || wxWindow::FindFocus() != edit) && now - m_keyFrom < std::chrono::seconds(5))
                return false;
            {
                wxUIActionSimulator sim;
                if (erase) {
                    for (size_t i = 0; i < erase; ++i) sim.Char(WXK_BACK);
                } else {
                    sim.Text(text.c_str());
                }
            }
            m_keyPhase = 2;
            m_keyFrom = now;
            return false;
        default: {
            const std::string v = FromWx(edit->GetValue());
            const bool typed = erase ? v.size() + std::min(erase, m_typedBefore.size()) <= m_typedBefore.size()
                                     : v.size() >= text.size() && v.compare(v.size() - text.size(), text.size(), text) == 0;
            if (!typed && now - m_keyFrom < std::chrono::seconds(10)) return false;
            m_keyPhase = 0;
            return true;
        }
        }
    }

    static void WriteMenu(std::ostream& out, const std::string& where, wxMenu* menu) {
        if (!menu) return;
        for (wxMenuItem* item : menu->GetMenuItems()) {
            if (item->IsSeparator()) continue;
            out << where << "\t" << item->GetId() << "\t" << item->GetItemLabelText().utf8_str() << "\n";
            if (item->IsSubMenu()) WriteMenu(out, where, item->GetSubMenu());
        }
    }

    void Menus(const std::string& path) {
        std::ostringstream out;
        if (wxMenuBar* bar = m_frame->GetMenuBar())
            for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
                out << "main\t0\t" << bar->GetMenuLabelText(i).utf8_str() << "\n";
                WriteMenu(out, "main", bar->GetMenu(i));
            }
        if (wxToolBar* tb = m_frame->GetToolBar())
            for (size_t i = 0; i < tb->GetToolsCount(); ++i)
                if (const wxToolBarToolBase* tool = tb->GetToolByPos(static_cast<int>(i)))
                    WriteMenu(out, "toolbar", tool->GetDropdownMenu());
        CCollectionView* view = m_frame->GetCollectionView();
        WriteMenu(out, "context", MakeWxMenu(view->BuildContextMenu()).get());
        // Each node of the group tree (the virtual groups listed) and its menu.
        CLeftView* tree = m_frame->GetGroupTree();
        const wxTreeItemId groups = tree->FindNodeByKey(tree->GetRootItem(), "VIRTUAL");
        if (groups.IsOk()) tree->Expand(groups);
        std::function<void(const wxTreeItemId&)> walk = [&](const wxTreeItemId& parent) {
            wxTreeItemIdValue cookie;
            for (wxTreeItemId it = tree->GetFirstChild(parent, cookie); it.IsOk(); it = tree->GetNextChild(parent, cookie)) {
                // (the hidden placeholder below a folder not opened yet is no node one sees)
                if (parent == tree->GetRootItem() || tree->IsExpanded(parent))
                    out << "tree-node\t0\t" << tree->GetItemText(it).utf8_str() << "\n";
                WriteMenu(out, "tree " + tree->KeyOf(it), tree->MakeContextMenu(it).get());
                walk(it);
            }
        };
        walk(tree->GetRootItem());
        WriteWhole(path, out.str());
    }

    static void DumpMenu(std::ostream& out, const std::vector<ContextMenuItem>& items, int depth) {
        for (const ContextMenuItem& i : items) {
            out << "ctx\t" << depth << "\t" << i.id << "\t" << (i.enabled ? 1 : 0) << "\t" << (i.checked ? 1 : 0)
                << "\t" << (i.IsSeparator() ? std::string("-") : i.label) << "\n";
            DumpMenu(out, i.items, depth + 1);
        }
    }

    void Dump(const std::string& path, bool settle = true) {
        if (settle) Settle();
        std::ostringstream out;
        WriteState(out);
        WriteWhole(path, out.str());
    }

    // What the workers handed over before now is shown first.
    void Settle() {
        GetWxBridge().ServePending();
        if (wxTheApp) wxTheApp->ProcessPendingEvents();
        m_frame->BroadcastHint(HINT_NEW_LOG, {});
    }

    // wait-until REGEX / wait-until-not REGEX: whether the state "dump"
    // would write now holds a match.
    bool StateMatches(const std::string& pattern) {
        if (!m_pattern || m_patternText != pattern) {
            m_patternText = pattern;
            try {
                m_pattern = std::make_unique<std::regex>(pattern, std::regex::ECMAScript | std::regex::multiline);
            } catch (const std::regex_error&) {
                m_pattern = std::make_unique<std::regex>("$.");  // matches nothing: the wait runs out
            }
        }
        Settle();
        std::ostringstream out;
        WriteState(out);
        const std::string text = out.str();
        return std::regex_search(text, *m_pattern);
    }

    void WriteState(std::ostream& out) {
        CCollectionView* view = m_frame->GetCollectionView();
        auto* list = view->GetList();
        for (int c = 0; c < list->GetColumnCount(); ++c) {
            wxListItem item;
            item.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(c, item);
            out << "column\t" << c << "\t" << FromWx(item.GetText()) << "\t" << list->GetColumnWidth(c) << "\n";
        }
        out << "layout";
        for (int c : list->layout.Order()) out << "\t" << c << (list->layout.IsVisible(c) ? "" : "h");
        out << "\n";
        for (long r = 0; r < list->GetItemCount(); ++r) {
            // The mark as the row's check box (column 1) shows it.
            wxListItem box;
            box.SetId(r);
            box.SetColumn(list->PlaceOf(1));
            box.SetMask(wxLIST_MASK_IMAGE);
            list->GetItem(box);
            out << "row\t" << (box.GetImage() == kCheckBoxIconOn ? "x" : "-");
            for (int c = 2; c < 18; ++c) out << "\t" << FromWx(list->CellText(r, c));
            out << "\n";
        }
        for (const auto& t : m_frame->GetQueueView()->RowTexts()) out << "task\t" << t << "\n";
        wxStatusBar* sb = m_frame->GetStatusBar();
        auto* panes = dynamic_cast<CStatusPanes*>(sb);
        // The text each pane is given (it may show it shortened).
        for (int i = 0; i < sb->GetFieldsCount(); ++i)
            out << "status\t" << i << "\t" << FromWx(panes ? panes->GetFullText(i) : sb->GetStatusText(i)) << "\n";
        // Each pane: its width, the width its text takes as the bar draws
        // it, what the size grip takes of it, the text it shows and, when
        // that is shortened, its tool tip's.
        if (panes)
            for (int i = 0; i < sb->GetFieldsCount(); ++i) {
                wxRect r;
                sb->GetFieldRect(i, r);
                out << "statuspane\t" << i << "\t" << r.width << "\t" << panes->TextWidth(sb->GetStatusText(i)) << "\t"
                    << (i == sb->GetFieldsCount() - 1 ? panes->GripWidth() : 0) << "\t"
                    << FromWx(sb->GetStatusText(i)) << "\t"
                    << (panes->IsShortened(i) ? FromWx(panes->GetFullText(i)) : std::string()) << "\n";
            }
        out << "gauge\t" << m_frame->GetGauge()->GetValue() << "\t" << m_frame->GetGauge()->GetRange() << "\n";
        CMircView* con = m_frame->GetConsole();
        for (size_t i = 0; i < con->GetLineCount(); ++i) out << "log\t" << con->GetPlainLine(i) << "\n";
        // Each log line's colour changes: position and text colour (-1: default).
        for (size_t i = 0; i < con->GetLineCount(); ++i) {
            const MircLine& l = con->GetLine(i);
            out << "logcolors\t" << l.plain << "\t";
            for (const auto& [pos, c] : l.colors) out << pos << ":" << c.first << " ";
            out << "\n";
        }
        // Every menu item as its update handler leaves it: id, enabled, checked.
        if (wxMenuBar* bar = m_frame->GetMenuBar()) {
            bar->UpdateMenus();
            std::vector<wxMenu*> menus;
            for (size_t i = 0; i < bar->GetMenuCount(); ++i) menus.push_back(bar->GetMenu(i));
            for (size_t m = 0; m < menus.size(); ++m)
                for (wxMenuItem* item : menus[m]->GetMenuItems()) {
                    if (item->IsSubMenu()) {
                        item->GetSubMenu()->UpdateUI(m_frame);
                        menus.push_back(item->GetSubMenu());
                    }
                    if (item->IsSeparator() || item->IsSubMenu()) continue;
                    out << "menu\t" << item->GetId() << "\t" << (item->IsEnabled() ? 1 : 0) << "\t"
                        << (item->IsCheckable() && item->IsChecked() ? 1 : 0) << "\t"
                        << FromWx(item->GetItemLabelText()) << "\n";
                }
        }
        out << "tree\t" << m_frame->SelectedTreeKey() << "\n";
        out << "worker-sends\t" << GetWxBridge().WorkerSends() << "\n";
        out << "nice\t" << plat::GetCurrentThreadNice() << "\n";
        {
            CLeftView* tree = m_frame->GetGroupTree();
            std::function<void(const wxTreeItemId&, int)> walk = [&](const wxTreeItemId& parent, int depth) {
                wxTreeItemIdValue cookie;
                for (wxTreeItemId it = tree->GetFirstChild(parent, cookie); it.IsOk();
                     it = tree->GetNextChild(parent, cookie)) {
                    out << "node\t" << depth << "\t" << FromWx(tree->GetItemText(it)) << "\t" << tree->KeyOf(it) << "\n";
                    walk(it, depth + 1);
                }
            };
            walk(tree->GetRootItem(), 0);
            CRulerSlider* bar = m_frame->GetBottomView()->GetSizeBar();
            out << "ruler\t" << bar->Scale().end << "\t" << bar->Total() << "\t" << bar->Marked() << "\t"
                << RulerLeftLabel(bar->Marked() / (1024 * 1024)) << "\t" << (bar->IsShown() ? 1 : 0) << "\t"
                << bar->Media() << "\n";
            out << "findmode\t" << (m_frame->InFindMode() ? 1 : 0) << "\n";
        }
        // The Get CSV drop-down as it would open now.
        {
            std::unique_ptr<wxMenu> dropDown(m_frame->MakeGetCsvMenu());
            std::vector<wxMenu*> menus{dropDown.get()};
            for (size_t m = 0; m < menus.size(); ++m) {
                menus[m]->UpdateUI(m_frame);
                for (wxMenuItem* item : menus[m]->GetMenuItems()) {
                    if (item->IsSubMenu()) menus.push_back(item->GetSubMenu());
                    if (item->IsSeparator() || item->IsSubMenu()) continue;
                    out << "getcsv\t" << item->GetId() << "\t" << (item->IsEnabled() ? 1 : 0) << "\t"
                        << FromWx(item->GetItemLabelText()) << "\n";
                }
            }
        }
        const wxSize size = m_frame->GetSize();
        out << "size\t" << size.x << "\t" << size.y << "\t" << (m_frame->IsMaximized() ? 1 : 0) << "\n";
        // The panes: width and height of the tree, the collection list, the console and the task list.
        out << "panes";
        for (wxWindow* pane : std::initializer_list<wxWindow*>{m_frame->GetGroupTree(), m_frame->GetCollectionView(),
                                                               m_frame->GetConsole(), m_frame->GetQueueView()})
            out << "\t" << pane->GetSize().x << "\t" << pane->GetSize().y;
        out << "\n";
        // Where the window, its status bar and its task list are on the screen.
        for (auto [what, w] : {std::pair<const char*, wxWindow*>{"frame", m_frame}, {"status", m_frame->GetStatusBar()},
                               {"tasks", m_frame->GetQueueView()}}) {
            const wxRect r = w->GetScreenRect();
            out << "rect-" << what << "\t" << r.x << "\t" << r.y << "\t" << r.width << "\t" << r.height << "\n";
        }
        // Each splitter's two panes: width and height of each.
        for (const char* name : {"tree", "bottom", "tasks"})
            if (wxSplitterWindow* split = Splitter(name); split && split->IsSplit())
                out << "split-" << name << "\t" << split->GetWindow1()->GetSize().x << "\t"
                    << split->GetWindow1()->GetSize().y << "\t" << split->GetWindow2()->GetSize().x << "\t"
                    << split->GetWindow2()->GetSize().y << "\n";
        out << "window\t" << (m_frame->IsShown() ? 1 : 0) << "\t" << (m_frame->IsIconized() ? 1 : 0) << "\t"
            << (m_frame->waitingForTask ? 1 : 0) << "\t" << (m_frame->IsActive() ? 1 : 0) << "\n";
        {
            // The most memory the program has held so far (kB).
            std::ifstream status("/proc/self/status");
            for (std::string s; std::getline(status, s);)
                if (s.rfind("VmHWM:", 0) == 0) out << "peakmemory\t" << std::atol(s.c_str() + 6) << "\n";
        }
        for (long r = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); r >= 0;
             r = list->GetNextItem(r, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            out << "selected\t" << r << "\n";
        for (const auto& t : GetWxBridge().askedTexts) {
            std::string one = t;
            for (char& ch : one)
                if (ch == '\n') ch = '|';
            out << "asked\t" << one << "\n";
        }
        out << "title\t" << FromWx(m_frame->GetTitle()) << "\n";
        out << "processing\t" << (ProcessingEnabled ? 1 : 0) << "\n";
        if (CClosingNotice* notice = m_frame->ClosingNotice())
            out << "closingnotice\t" << (notice->IsShown() ? 1 : 0) << "\t" << notice->GetWaitingFor() << "\n";
        if (CClosingNotice* notice = m_frame->ClosingNotice(); notice && notice->IsShown())
            out << "closingnoticefit\t" << ClosingNoticeFit(*notice) << "\n";
        out << "debugconsole\t" << (GetDebugConsole().IsWindowShown() ? 1 : 0) << "\n";
        // The download-log follower; the live-search index is there, and
        // how often it was built.
        // (Running; following the log, its start notice given.)
        out << "follower\t" << (SmartCachingRunning.load() ? 1 : 0) << "\t"
            << (GetSmartCachingFigures().following ? 1 : 0) << "\n";
        if (CNimbarCheckDoc* doc = GetNimbarDoc())
            out << "livesearch\t" << (doc->HasLiveSearchIndex() ? 1 : 0) << "\t"
                << (doc->liveSearchIndex ? doc->liveSearchIndex->Builds() : 0) << "\n";
        for (const std::string& a : m_answers) out << "answer\t" << a << "\n";
        out << "emptytext\t" << FromWx(list->EmptyText()) << "\n";
        out << "fill\t" << (view->FillRunning() ? 1 : 0) << "\n";  // the list is being filled
        // Each dialog on the screen now (modal or not), by its window name.
        for (wxWindow* w : wxTopLevelWindows)
            if (dynamic_cast<wxDialog*>(w) && w->IsShown()) out << "opendialog\t" << FromWx(w->GetName()) << "\n";
        out << "burndialog\t" << (IsBurnDialogOpen() ? 1 : 0) << "\t" << (IsBurnDialogShown() ? 1 : 0) << "\n";
    }

    // Whether the notice shows its whole text: every wrapped line within the
    // text's width, all lines within its height, the text's area showing it
    // without scrolling, the button within the window and the window within
    // the screen. "1", else "0" and what does not fit.
    static std::string ClosingNoticeFit(CClosingNotice& notice) {
        std::ostringstream why;
        wxStaticText* text = notice.Text();
        wxClientDC dc(text);
        dc.SetFont(text->GetFont());
        const wxString label = text->GetLabelText();
        const wxSize textSize = text->GetSize();
        int lines = 0;
        for (const wxString& line : wxSplit(label, '\n', '\0')) {
            ++lines;
            if (dc.GetTextExtent(line).x > textSize.x)
                why << " line " << lines << " is " << dc.GetTextExtent(line).x << " wide in " << textSize.x;
        }
        if (dc.GetMultiLineTextExtent(label).y > textSize.y)
            why << " " << lines << " lines are " << dc.GetMultiLineTextExtent(label).y << " high in " << textSize.y;
        const wxSize shown = notice.TextArea()->GetClientSize();
        if (shown.x < textSize.x || shown.y < textSize.y)
            why << " the text area shows " << shown.x << "x" << shown.y << " of " << textSize.x << "x" << textSize.y;
        const wxRect client(notice.GetClientSize());
        const wxRect areaInClient(notice.ScreenToClient(notice.TextArea()->GetScreenPosition()),
                                  notice.TextArea()->GetSize());
        if (!client.Contains(areaInClient))
            why << " the text area lies outside the window";
        wxButton* quit = notice.QuitButton();
        if (!client.Contains(wxRect(notice.ScreenToClient(quit->GetScreenPosition()), quit->GetSize())))
            why << " the button lies outside the window";
        const wxRect screen = WorkAreaOf(&notice), rect = notice.GetScreenRect();
        if (!screen.Contains(rect))
            why << " the window " << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height
                << " leaves the screen " << screen.width << "x" << screen.height;
        const std::string said = why.str();
        std::ostringstream all;
        all << (said.empty() ? 1 : 0) << "\t" << lines << " lines, window " << rect.width << "x" << rect.height
            << " on " << screen.width << "x" << screen.height << said;
        return all.str();
    }

    void Screenshot(const std::string& path) {
        m_frame->Update();
        const wxRect r = m_frame->GetScreenRect();
        wxScreenDC screen;
        wxBitmap bmp(r.width, r.height);
        wxMemoryDC mem(bmp);
        mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
        mem.SelectObject(wxNullBitmap);
        SaveWhole(bmp, path);
    }

    CMainFrame* m_frame;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_answers;  // "MSG WPARAM<TAB>answer" of each "send"
    size_t m_next = 0;
    bool m_busy = false;
    bool m_ended = false;  // the window was destroyed
    bool m_sleeping = false;
    std::future<bool> m_asked;  // wait-smartcache's question, while it runs
    std::string m_patternText;            // wait-until's expression
    std::unique_ptr<std::regex> m_pattern;  // and compiled
    bool m_filling = false;
    bool m_timing = false;
    bool m_commanded = false;  // "command": given, its end awaited
    std::string m_typedBefore;
    long long m_timedStart = 0;
    std::chrono::steady_clock::time_point m_fillStart;
    std::chrono::steady_clock::time_point m_sleepUntil;
    int m_keyPhase = 0;
    int m_dragPhase = 0;
    wxPoint m_dragFrom;
    int m_shotPhase = 0, m_shotOpened = 0, m_shotClosed = 0, m_shotEscapes = 0;
    int m_scanX = 0, m_scanFrom = -1, m_scanLeft = -1;
    wxPoint m_menuAt;  // where the menu step's right click goes (screen)
    std::chrono::steady_clock::time_point m_shotFrom;
    bool m_holding = false;
    std::chrono::steady_clock::time_point m_holdFrom;
    std::unique_ptr<CWriteLock> m_taskHold;  // hold-tasks
    int m_keysBefore = 0;
    std::chrono::steady_clock::time_point m_keyFrom;
    std::chrono::steady_clock::time_point m_since = std::chrono::steady_clock::now();
};

// --- scripted dialogs ---------------------------------------------------------------
// The "on-dialog" lines of the test script, by dialog name, carried out in
// order; a press that closes the dialog leaves the rest for its next opening.
class DialogDriver : public wxEventFilter {
public:
    explicit DialogDriver(std::map<std::string, std::vector<std::string>> actions) : m_actions(std::move(actions)) {}

    int FilterEvent(wxEvent& e) override {
        if (e.GetEventType() == wxEVT_MOUSEWHEEL && m_wheel) ++m_wheel->seen;
        // The control that has the keyboard, as the toolkit tells it (the
        // program's own question, FindFocus, answers the window that opened
        // a menu while the menu's command runs).
        if (e.GetEventType() == wxEVT_SET_FOCUS) m_hasKeyboard = dynamic_cast<wxWindow*>(e.GetEventObject());
        if (e.GetEventType() == wxEVT_KILL_FOCUS && m_hasKeyboard.get() == e.GetEventObject()) m_hasKeyboard = nullptr;
        if (e.GetEventType() != wxEVT_INIT_DIALOG) return Event_Skip;
        auto* dlg = dynamic_cast<wxDialog*>(e.GetEventObject());
        if (!dlg) return Event_Skip;
        // "*": the lines for every dialog that has none of its own, from the first one each time.
        if (!m_actions.count(FromWx(dlg->GetName()))) {
            if (!m_actions.count("*")) return Event_Skip;
            dlg->SetName("*");
            m_next["*"] = 0;
        }
        wxWeakRef<wxDialog> weak(dlg);
        wxTheApp->CallAfter([this, weak] {
            if (weak) Run(weak.get());
        });
        return Event_Skip;
    }

private:
    void Run(wxDialog* dlg) {
        std::vector<std::string>& lines = m_actions[FromWx(dlg->GetName())];
        size_t& next = m_next[FromWx(dlg->GetName())];
        while (next < lines.size()) {
            std::istringstream in(lines[next++]);
            std::string action, name, value;
            in >> action >> name;
            std::getline(in, value);
            if (!value.empty() && value[0] == ' ') value.erase(0, 1);
            if (action == "set" || action == "choose") Set(dlg, name, value, action == "choose");
            // type NAME TEXT: the text as a keyboard gives it (UTF-8), any characters.
            else if (action == "type") Set(dlg, name, value, false, true);
            else if (action == "answer") {
                const int a = name == "yes" ? IDYES : name == "no" ? IDNO : name == "cancel" ? IDCANCEL : IDOK;
                GetWxBridge().QueueAnswer(a);
            } else if (action == "enter") {
                // enter NAME: the Return key typed into that control, through the X server.
                wxWindow* w = dlg->FindWindowByName(ToWx(name), dlg);
                if (!w) continue;
                w->SetFocus();
                wxUIActionSimulator sim;
                sim.MouseMove(w->GetScreenRect().GetPosition() + wxPoint(5, 5));
                sim.Char(WXK_RETURN);
            } else if (action == "key") {
                // key Return|Esc: the key typed through the X server into the
                // dialog where its own focus is, once it shows on the screen
                // (at most 10 seconds on); the lines after it run then.
                TypeKey(dlg, name == "Esc" ? WXK_ESCAPE : WXK_RETURN,
                        std::chrono::steady_clock::now() + std::chrono::seconds(10));
                return;
            } else if (action == "focus") {
                // focus FILE [CONTROL]: once the dialog shows on the screen
                // and the keyboard is in it (in that control, when named; at
                // most 10 seconds on), appends "focus CLASS ACTIVE FOCUSED
                // FIRST SAME": whether the window manager gave it the
                // keyboard, the window name of the control that has it and of
                // the dialog's first field, and whether they are one; the
                // lines after it run then.
                Focus(dlg, name, value, std::chrono::steady_clock::now() + std::chrono::seconds(10));
                return;
            } else if (action == "type-key") {
                // type-key Esc|Return: the key typed through the X server
                // wherever the keyboard is, as a user types it (the dialog is
                // not raised, nor the pointer moved); the lines after it run
                // then, while the dialog stays.
                wxUIActionSimulator sim;
                sim.Char(name == "Esc" ? WXK_ESCAPE : WXK_RETURN);
                wxWeakRef<wxDialog> weak(dlg);
                wxTheApp->CallAfter([this, weak] {
                    if (weak && weak->IsShown()) Run(weak.get());
                });
                return;
            } else if (action == "close-program") {
                // close-program: the main window is closed while the dialog
                // stands open, as the program's own exit does it (an update's
                // restart, the tray's Exit); the dialog's lines end here.
                if (g_pMainFrame) g_pMainFrame->Close();
                return;
            } else if (action == "dump") Dump(dlg, name);
            else if (action == "place") {
                // place FILE PREFIX: once the dialog lies within the work area
                // of its display (at most 10 seconds on), appends "place CLASS
                // X Y W H AREA-X AREA-Y AREA-W AREA-H" (its frame on the screen)
                // and "title CLASS TITLE", and keeps its picture as PREFIX CLASS.png.
                Place(dlg, name, value, std::chrono::steady_clock::now() + std::chrono::seconds(10));
                return;
            } else if (action == "dismiss") {
                // dismiss: the dialog goes as Escape closes it.
                if (dlg->IsModal()) dlg->EndModal(wxID_CANCEL);
                else dlg->Close();
                return;
            }
            else if (action == "screenshot") Shot(dlg, name);
            else if (action == "wheel") {
                // wheel FILE [CONTROL]: the mouse wheel turned through the X
                // server over each drop-down, spin control and slider of the
                // dialog (or the named one), as a user turns it: the control
                // scrolled into view, the pointer over it, ten notches down
                // and five up (a sheet's page brought forward first). Appends
                // "wheel CLASS CONTROL BEFORE AFTER" for every such control
                // of the dialog and "page CLASS MOVED" (whether its scrolling
                // page moved); the lines after it run then.
                std::istringstream rest(value);
                std::string only;
                rest >> only;
                StartWheel(dlg, name, only);
                return;
            }
            else if (action == "wait-file") {
                // wait-file FILE: the dialog stands open until FILE exists
                // (at most a minute on), as while the user is away; the
                // lines after it run then.
                WaitFile(dlg, name, std::chrono::steady_clock::now() + std::chrono::seconds(60));
                return;
            }
            else if (action == "pause") {
                // pause MS: the dialog stands open MS milliseconds, as while
                // the user reads it; the lines after it run then.
                wxWeakRef<wxDialog> weak(dlg);
                auto* timer = new wxTimer();
                timer->Bind(wxEVT_TIMER, [this, weak, timer](wxTimerEvent&) {
                    wxTheApp->CallAfter([timer] { delete timer; });
                    if (weak) Run(weak.get());
                });
                timer->StartOnce(std::atoi(name.c_str()));
                return;
            }
            else if (action == "press") {
                wxWindow* b = name == "ok" ? dlg->FindWindow(wxID_OK)
                              : name == "cancel" ? dlg->FindWindow(wxID_CANCEL)
                                                 : dlg->FindWindowByName(ToWx(name), dlg);
                if (!b) continue;
                wxCommandEvent click(wxEVT_BUTTON, b->GetId());
                click.SetEventObject(b);
                b->GetEventHandler()->ProcessEvent(click);
                if (!dlg->IsModal()) return;
                // A Setup whose OK makes its trigger on a worker: the lines
                // after it run once that is done (at most a minute on).
                if (auto* setup = dynamic_cast<CSetupSeries*>(dlg); setup && setup->IsCreating())
                    return WaitCreated(setup, std::chrono::steady_clock::now() + std::chrono::minutes(1));
            }
        }
    }

    void WaitCreated(CSetupSeries* dlg, std::chrono::steady_clock::time_point until) {
        wxWeakRef<CSetupSeries> weak(dlg);
        if (dlg->IsCreating() && std::chrono::steady_clock::now() < until) {
            auto* timer = new wxTimer();
            timer->Bind(wxEVT_TIMER, [this, weak, timer, until](wxTimerEvent&) {
                wxTheApp->CallAfter([timer] { delete timer; });
                if (weak) WaitCreated(weak.get(), until);
            });
            timer->StartOnce(50);
            return;
        }
        if (dlg->IsModal()) Run(dlg);
    }

    void WaitFile(wxDialog* dlg, const std::string& file, std::chrono::steady_clock::time_point until) {
        wxWeakRef<wxDialog> weak(dlg);
        if (!std::filesystem::exists(std::filesystem::path(file)) && std::chrono::steady_clock::now() < until) {
            auto* timer = new wxTimer();
            timer->Bind(wxEVT_TIMER, [this, weak, timer, file, until](wxTimerEvent&) {
                wxTheApp->CallAfter([timer] { delete timer; });
                if (weak) WaitFile(weak.get(), file, until);
            });
            timer->StartOnce(50);
            return;
        }
        Run(dlg);
    }

    void TypeKey(wxDialog* dlg, int key, std::chrono::steady_clock::time_point until) {
        wxWeakRef<wxDialog> weak(dlg);
        if (!dlg->IsShownOnScreen() && std::chrono::steady_clock::now() < until) {
            auto* timer = new wxTimer();
            timer->Bind(wxEVT_TIMER, [this, weak, timer, key, until](wxTimerEvent&) {
                wxTheApp->CallAfter([timer] { delete timer; });
                if (weak) TypeKey(weak.get(), key, until);
            });
            timer->StartOnce(50);
            return;
        }
        dlg->Raise();
        wxUIActionSimulator sim;
        sim.MouseMove(dlg->GetScreenRect().GetPosition() + wxPoint(8, 8));
        sim.Char(key);
        wxTheApp->CallAfter([this, weak] {
            if (weak && weak->IsModal()) Run(weak.get());
        });
    }

    static void Set(wxDialog* dlg, const std::string& name, const std::string& value, bool byIndex,
                    bool utf8 = false) {
        wxWindow* w = dlg->FindWindowByName(ToWx(name), dlg);
        const wxString text = utf8 ? wxString::FromUTF8(value) : ToWx(value);
        if (auto* t = dynamic_cast<wxTextCtrl*>(w)) t->SetValue(text);  // sends the change event
        else if (auto* cb = dynamic_cast<wxComboBox*>(w)) {
            if (byIndex) cb->SetSelection(std::stoi(value));
            else cb->SetValue(text);
            wxCommandEvent ev(wxEVT_COMBOBOX, cb->GetId());
            ev.SetEventObject(cb);
            cb->GetEventHandler()->ProcessEvent(ev);
        } else if (auto* c = dynamic_cast<wxChoice*>(w)) {
            if (byIndex) c->SetSelection(std::stoi(value));
            else c->SetStringSelection(ToWx(value));
            wxCommandEvent ev(wxEVT_CHOICE, c->GetId());
            ev.SetEventObject(c);
            c->GetEventHandler()->ProcessEvent(ev);
        } else if (auto* book = dynamic_cast<wxBookCtrlBase*>(w)) {
            book->SetSelection(static_cast<size_t>(std::stoi(value)));  // a page of a sheet, as a click on its tab
            book->Update();
        } else if (auto* l = dynamic_cast<wxListBox*>(w)) {
            l->Append(ToWx(value));  // a list of folders: one more entry
            if (auto* ok = dlg->FindWindow(wxID_OK)) ok->Enable();
        } else if (auto* k = dynamic_cast<wxCheckBox*>(w)) {
            k->Set3StateValue(value == "1" ? wxCHK_CHECKED : value == "2" ? wxCHK_UNDETERMINED : wxCHK_UNCHECKED);
            wxCommandEvent ev(wxEVT_CHECKBOX, k->GetId());
            ev.SetEventObject(k);
            k->GetEventHandler()->ProcessEvent(ev);
        }
    }

    // One line per named control: name, value, enabled, shown; lists add their items.
    static void Dump(wxDialog* dlg, const std::string& path) {
        std::ostringstream out;
        out << "dialog\t" << FromWx(dlg->GetName()) << "\n";
        std::vector<wxWindow*> all{dlg};
        for (size_t i = 0; i < all.size(); ++i)
            for (wxWindow* c : all[i]->GetChildren()) all.push_back(c);
        for (wxWindow* w : all) {
            std::string value;
            if (auto* t = dynamic_cast<wxTextCtrl*>(w)) value = FromWx(t->GetValue());
            else if (auto* cb = dynamic_cast<wxComboBox*>(w)) value = FromWx(cb->GetValue());
            else if (auto* c = dynamic_cast<wxChoice*>(w)) value = FromWx(c->GetStringSelection());
            else if (auto* k = dynamic_cast<wxCheckBox*>(w)) value = std::to_string(int(k->Get3StateValue()));
            else if (auto* lb = dynamic_cast<wxListBox*>(w)) value = std::to_string(lb->GetCount());
            // A line of text given a name of its own (a reason the dialog says).
            else if (auto* st = dynamic_cast<wxStaticText*>(w); st && st->GetName() != wxStaticTextNameStr)
                value = FromWx(st->GetLabel());
            else if (!dynamic_cast<wxButton*>(w) && !dynamic_cast<wxListCtrl*>(w)) continue;
            out << "control\t" << FromWx(w->GetName()) << "\t" << value << "\t" << (w->IsEnabled() ? 1 : 0) << "\t"
                << (w->IsShown() ? 1 : 0) << "\n";
            if (auto* lc = dynamic_cast<wxListCtrl*>(w))
                for (long i = 0; i < lc->GetItemCount(); ++i) {
                    wxListItem li;
                    li.SetId(i);
                    li.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
                    lc->GetItem(li);
                    out << "row\t" << FromWx(w->GetName()) << "\t" << FromWx(li.GetText()) << "\t" << li.GetImage()
                        << "\n";
                }
            if (auto* items = dynamic_cast<wxItemContainerImmutable*>(w))
                for (unsigned i = 0; i < items->GetCount(); ++i)
                    out << "item\t" << FromWx(w->GetName()) << "\t" << FromWx(items->GetString(i)) << "\n";
        }
        WriteWhole(path, out.str(), true);
    }

    void Place(wxDialog* dlg, const std::string& file, const std::string& prefix,
               std::chrono::steady_clock::time_point until) {
        const wxRect r = dlg->GetScreenRect(), area = WorkAreaOf(dlg);
        if (!area.Contains(r) && std::chrono::steady_clock::now() < until) {
            wxWeakRef<wxDialog> weak(dlg);
            auto* timer = new wxTimer();
            timer->Bind(wxEVT_TIMER, [this, weak, timer, file, prefix, until](wxTimerEvent&) {
                wxTheApp->CallAfter([timer] { delete timer; });
                if (weak) Place(weak.get(), file, prefix, until);
            });
            timer->StartOnce(50);
            return;
        }
        const std::string kind = ClassOf(dlg);
        std::ostringstream out;
        out << "place\t" << kind << "\t" << r.x << "\t" << r.y << "\t" << r.width << "\t" << r.height << "\t" << area.x
            << "\t" << area.y << "\t" << area.width << "\t" << area.height << "\n";
        // The title the window manager shows.
        out << "title\t" << kind << "\t" << FromWx(dlg->GetTitle()) << "\n";
        WriteWhole(file, out.str(), true);
        if (prefix.empty()) return Run(dlg);
        // The picture once the toolkit has drawn the dialog where it now lies
        // (a picture only: what the test asserts is written above).
        wxWeakRef<wxDialog> weak(dlg);
        auto* timer = new wxTimer();
        timer->Bind(wxEVT_TIMER, [this, weak, timer, shot = prefix + kind + ".png"](wxTimerEvent&) {
            wxTheApp->CallAfter([timer] { delete timer; });
            if (!weak) return;
            Shot(weak.get(), shot);
            Run(weak.get());
        });
        dlg->Refresh();
        timer->StartOnce(400);
    }

    void Focus(wxDialog* dlg, const std::string& file, const std::string& control,
               std::chrono::steady_clock::time_point until) {
        wxWindow* focused = m_hasKeyboard.get();
        const bool inside = focused && wxGetTopLevelParent(focused) == dlg;
        const bool there = inside && (control.empty() || FromWx(focused->GetName()) == control);
        if ((!dlg->IsShownOnScreen() || !dlg->IsActive() || !there) && std::chrono::steady_clock::now() < until) {
            wxWeakRef<wxDialog> weak(dlg);
            auto* timer = new wxTimer();
            timer->Bind(wxEVT_TIMER, [this, weak, timer, file, control, until](wxTimerEvent&) {
                wxTheApp->CallAfter([timer] { delete timer; });
                if (weak) Focus(weak.get(), file, control, until);
            });
            timer->StartOnce(50);
            return;
        }
        wxWindow* first = FirstField(dlg);
        std::ostringstream out;
        out << "focus\t" << ClassOf(dlg) << "\t" << (dlg->IsActive() ? 1 : 0) << "\t"
            << (inside ? FromWx(focused->GetName()) : std::string("-")) << "\t"
            << (first ? FromWx(first->GetName()) : std::string("-")) << "\t" << (inside && focused == first ? 1 : 0)
            << "\n";
        WriteWhole(file, out.str(), true);
        Run(dlg);
    }

    // The dialog's class, as the tests name it.
    static std::string ClassOf(wxDialog* dlg) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(*dlg).name(), nullptr, nullptr, &status);
        std::string kind = status == 0 && demangled ? demangled : typeid(*dlg).name();
        std::free(demangled);
        // A class of a file's own (an unnamed namespace) by its name alone.
        if (const std::string unnamed = "(anonymous namespace)::"; kind.rfind(unnamed, 0) == 0)
            kind.erase(0, unnamed.size());
        return kind;
    }

    // The page of a sheet that holds `w` brought forward, as a click on its tab.
    static void ShowPageOf(wxWindow* w) {
        for (wxWindow* child = w; child && !child->IsTopLevel(); child = child->GetParent())
            if (auto* book = dynamic_cast<wxBookCtrlBase*>(child->GetParent())) {
                const int at = book->FindPage(child);
                if (at != wxNOT_FOUND && book->GetSelection() != at) book->SetSelection(static_cast<size_t>(at));
            }
    }

    // The controls whose values the wheel must leave alone, named.
    static std::vector<wxWindow*> WheelControls(wxDialog* dlg) {
        std::vector<wxWindow*> all{dlg}, found;
        for (size_t i = 0; i < all.size(); ++i)
            for (wxWindow* c : all[i]->GetChildren())
                if (!c->IsTopLevel()) all.push_back(c);
        for (wxWindow* w : all)
            if (SteadyUnderWheel(w) == w) found.push_back(w);
        return found;
    }

    static std::string WheelValue(wxWindow* w) {
        if (auto* cb = dynamic_cast<wxComboBox*>(w)) return FromWx(cb->GetValue());
        if (auto* c = dynamic_cast<wxChoice*>(w)) return std::to_string(c->GetSelection()) + ":" + FromWx(c->GetStringSelection());
        if (auto* s = dynamic_cast<wxSpinCtrl*>(w)) return std::to_string(s->GetValue());
        if (auto* s = dynamic_cast<wxSpinCtrlDouble*>(w)) return std::to_string(s->GetValue());
        if (auto* s = dynamic_cast<wxSpinButton*>(w)) return std::to_string(s->GetValue());
        if (auto* s = dynamic_cast<wxSlider*>(w)) return std::to_string(s->GetValue());
        if (auto* c = dynamic_cast<wxComboCtrl*>(w)) return FromWx(c->GetValue());
        return {};
    }

    static wxScrolledWindow* PageOf(wxWindow* w) {
        for (w = w->GetParent(); w && !w->IsTopLevel(); w = w->GetParent())
            if (auto* page = dynamic_cast<wxScrolledWindow*>(w)) return page;
        return nullptr;
    }

    // Notches of the wheel through the X server at a point of the screen
    // (button 4 turns up, 5 down), on a connection of its own, in order.
    static bool TurnWheel(wxPoint at, int notches) {
        using Open = void* (*)(const char*);
        using Close = int (*)(void*);
        using Sync = int (*)(void*, int);
        using Motion = int (*)(void*, int, int, int, unsigned long);
        using Button = int (*)(void*, unsigned, int, unsigned long);
        const auto open = reinterpret_cast<Open>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
        const auto close = reinterpret_cast<Close>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
        const auto sync = reinterpret_cast<Sync>(dlsym(RTLD_DEFAULT, "XSync"));
        const auto motion = reinterpret_cast<Motion>(dlsym(RTLD_DEFAULT, "XTestFakeMotionEvent"));
        const auto button = reinterpret_cast<Button>(dlsym(RTLD_DEFAULT, "XTestFakeButtonEvent"));
        if (!open || !close || !sync || !motion || !button) return false;
        void* display = open(nullptr);
        if (!display) return false;
        motion(display, -1, at.x, at.y, 0);
        for (int i = 0; i < std::abs(notches); ++i) {
            button(display, notches < 0 ? 4 : 5, 1, 0);
            button(display, notches < 0 ? 4 : 5, 0, 0);
        }
        sync(display, 0);
        close(display);
        return true;
    }

    struct WheelRun {
        std::string file;
        std::vector<wxWeakRef<wxWindow>> controls;
        std::vector<std::string> before;
        size_t next = 0;
        int turn = 0;  // the turns given over the control at `next`
        int seen = 0;  // wheel events the windows got since the last turn
        int wanted = 0;
        wxPoint pageAt{-1, -1};
        bool pageMoved = false;
        std::chrono::steady_clock::time_point until;
    };

    void StartWheel(wxDialog* dlg, const std::string& file, const std::string& only) {
        auto run = std::make_shared<WheelRun>();
        run->file = file;
        for (wxWindow* w : WheelControls(dlg)) {
            if (!only.empty() && FromWx(w->GetName()) != only) continue;
            run->controls.emplace_back(w);
        }
        for (const auto& w : run->controls) run->before.push_back(WheelValue(w.get()));
        // First among the filters, to count the turns that come through.
        wxEvtHandler::RemoveFilter(this);
        wxEvtHandler::AddFilter(this);
        m_wheel = run;
        NextWheel(dlg);
    }

    void NextWheel(wxDialog* dlg) {
        const std::shared_ptr<WheelRun> run = m_wheel;
        wxWeakRef<wxDialog> weak(dlg);
        const auto later = [this, weak] {
            auto* timer = new wxTimer();
            timer->Bind(wxEVT_TIMER, [this, weak, timer](wxTimerEvent&) {
                wxTheApp->CallAfter([timer] { delete timer; });
                if (weak) NextWheel(weak.get());
            });
            timer->StartOnce(20);
        };
        // Waits till the turns came through (a few seconds at most).
        if (run->seen < run->wanted && std::chrono::steady_clock::now() < run->until) return later();
        for (; run->next < run->controls.size(); ++run->next) {
            wxWindow* w = run->controls[run->next].get();
            if (!w || !w->IsEnabled()) continue;
            if (run->turn == 0) ShowPageOf(w);
            if (w->IsShownOnScreen()) break;
        }
        if (run->next < run->controls.size() && run->turn < 2) {
            wxWindow* w = run->controls[run->next].get();
            if (wxScrolledWindow* page = PageOf(w); page && run->turn == 0) {
                // In view first, as the user scrolls to it.
                const wxPoint at = page->CalcUnscrolledPosition(page->ScreenToClient(w->GetScreenPosition()));
                int unitX = 1, unitY = 1;
                page->GetScrollPixelsPerUnit(&unitX, &unitY);
                page->Scroll(-1, unitY > 0 ? std::max(0, at.y - 20) / unitY : -1);
                page->Update();
                run->pageAt = page->GetViewStart();
            }
            const wxRect r = w->GetScreenRect();
            const int notches = run->turn == 0 ? 10 : -5;
            run->seen = 0;
            run->wanted = std::abs(notches);
            run->until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            ++run->turn;
            if (!TurnWheel(wxPoint(r.x + std::min(r.width / 2, 20), r.y + r.height / 2), notches)) run->wanted = 0;
            return later();
        }
        if (run->next < run->controls.size()) {
            if (wxScrolledWindow* page = PageOf(run->controls[run->next].get()))
                run->pageMoved = run->pageMoved || page->GetViewStart() != run->pageAt;
            ++run->next;
            run->turn = 0;
            return later();
        }
        std::ostringstream out;
        const std::string kind = ClassOf(dlg);
        for (size_t i = 0; i < run->controls.size(); ++i)
            if (wxWindow* w = run->controls[i].get())
                out << "wheel\t" << kind << "\t" << FromWx(w->GetName()) << "\t" << run->before[i] << "\t"
                    << WheelValue(w) << "\n";
        out << "page\t" << kind << "\t" << (run->pageMoved ? 1 : 0) << "\n";
        WriteWhole(run->file, out.str(), true);
        m_wheel.reset();
        Run(dlg);
    }

    static void Shot(wxDialog* dlg, const std::string& path) {
        dlg->Update();
        const wxRect r = dlg->GetScreenRect();
        wxScreenDC screen;
        wxBitmap bmp(r.width, r.height);
        wxMemoryDC mem(bmp);
        mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
        mem.SelectObject(wxNullBitmap);
        SaveWhole(bmp, path);
    }

    std::map<std::string, std::vector<std::string>> m_actions;
    wxWeakRef<wxWindow> m_hasKeyboard;  // the control the toolkit last gave the keyboard
    std::map<std::string, size_t> m_next;
    std::shared_ptr<WheelRun> m_wheel;  // a wheel action under way
};

}  // namespace

void ApplyScriptStartSettings() {
    const char* path = std::getenv("NMC_TEST_SCRIPT");
    if (!path || !*path) return;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // "on-start update-folder URL": the update service the first update asks.
        if (l.rfind("on-start update-folder ", 0) == 0) SetUpdateFolderUrl(l.substr(23));
        // "on-start transfer-limits KIND ...": limits in force from the start.
        if (l.rfind("on-start transfer-limits ", 0) == 0) SetTestTransferLimits(l.substr(25));
        // "on-start answer-pings FILE": as "answer-pings", from the start on
        // (also through a start that fails, until its window goes).
        if (l.rfind("on-start answer-pings ", 0) == 0) new PingAnswer(l.substr(22));  // ends itself with the window
        // "on-start slow-thread-end MS": a start that fails takes MS longer
        // to end its threads.
        if (l.rfind("on-start slow-thread-end ", 0) == 0) g_slowThreadEndMs = std::atol(l.c_str() + 25);
    }
}

std::chrono::milliseconds ScriptedSlowThreadEnd() { return std::chrono::milliseconds(g_slowThreadEndMs.load()); }

void StartDialogScript() {
    const char* path = std::getenv("NMC_TEST_SCRIPT");
    if (!path || !*path) return;
    std::ifstream in(path);
    std::map<std::string, std::vector<std::string>> actions;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // "on-message log FILE", "on-message answer ok|cancel|yes|no": for the
        // boxes from the start on, before the windows (and the script) run.
        if (l.rfind("on-message log ", 0) == 0) {
            GetWxBridge().SetMessageLog(l.substr(15));
            continue;
        }
        if (l.rfind("on-message answer ", 0) == 0) {
            const std::string a = l.substr(18);
            GetWxBridge().QueueAnswer(a == "yes" ? IDYES : a == "no" ? IDNO : a == "cancel" ? IDCANCEL : IDOK);
            continue;
        }
        if (l.rfind("on-dialog ", 0) != 0) continue;
        std::istringstream words(l.substr(10));
        std::string name, rest;
        words >> name;
        std::getline(words, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        actions[name].push_back(rest);
    }
    if (!actions.empty()) wxEvtHandler::AddFilter(new DialogDriver(std::move(actions)));  // lives as long as the program
}

void StartTestScript(CMainFrame* frame) {
    const char* path = std::getenv("NMC_TEST_SCRIPT");
    if (!path || !*path) return;
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    wxEvtHandler::AddFilter(new KeyWatch);  // lives as long as the program
    for (const std::string& l : lines)
        if (l.rfind("observe-later ", 0) == 0) {
            plat::SetProfileObservationClock(
                [] { return std::chrono::steady_clock::now() + std::chrono::seconds(g_observeLaterSeconds.load()); });
            break;
        }
    for (const std::string& l : lines)
        if (l.rfind("rows-stamp ", 0) == 0 && !g_fillWatch) {
            g_fillWatch = new FillWatch;  // before the first fill's rows arrive; lives as long as the program
            wxEvtHandler::AddFilter(g_fillWatch);
        }
    auto* runner = new Runner(frame, std::move(lines));  // goes with the window
    frame->Bind(wxEVT_DESTROY, [frame, runner](wxWindowDestroyEvent& e) {
        if (e.GetEventObject() == frame) runner->End();
        e.Skip();
    });
    runner->Start(50);
}
