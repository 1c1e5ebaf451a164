#include "ui/main/WxBridge.h"

#include <algorithm>
#include <fstream>

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/generic/msgdlgg.h>
#include <wx/textdlg.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "model/NimbarCheckDoc.h"
#include "platform/Paths.h"
#include "ui/dialogs/PasswordDlg.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/dialogs/SetupSeries.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/TextWrap.h"
#include "ui/main/WxText.h"

namespace {

// Posted messages that a newer one of the same kind (for the same
// collection) makes pointless while both still wait: the status text, the
// gauge's place, the counters pane, the "new log lines" notice. Any other
// message in between keeps the older one.
int CoalesceKey(const ViewMessage& m) {
    if (m.msg == MSG_NEW_LOG) return 0x10000;
    if (m.msg != MSG_PROGRESS) return -1;
    switch (m.wParam) {
    case PROG_TEXT:
    case PROG_POS:
    case PROG_POS_PTR:
    case PROG_LOADING_FILES:
    case PROG_FOUND:
    case PROG_MOVED:
    case PROG_DELETED:
    case PROG_COPIED:
    case PROG_HUNT_SPEED:
    case PROG_COPY_SPEED: return static_cast<int>(m.wParam);
    default: return -1;
    }
}

// How long posts that arrived while the queue was served wait, so the window
// handles its input, paints and timers in between.
constexpr int kServeAgainMs = 15;

class ServeTimer : public wxTimer {
public:
    explicit ServeTimer(std::function<void()> fn) : m_fn(std::move(fn)) {}
    void Notify() override { m_fn(); }

private:
    std::function<void()> m_fn;
};

// The collection properties dialog built ahead (window thread).
wxWeakRef<CSetupSeries> g_preparedSetup;

}  // namespace

WxBridge::WxBridge() = default;
WxBridge::~WxBridge() {
    if (!wxTheApp) m_timer = nullptr;  // the toolkit is gone: the timer goes with the process
    Close();
}

WxBridge& GetWxBridge() {
    static WxBridge bridge;
    return bridge;
}

void WxBridge::SetHandlers(MessageHandler onMessage, HintHandler onHint) {
    m_onMessage = std::move(onMessage);
    m_onHint = std::move(onHint);
}

bool WxBridge::IsWindowThread() const { return wxThread::IsMain(); }

void WxBridge::Close() {
    std::deque<std::shared_ptr<Pending>> left;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_closed = true;
        left.swap(m_pending);
        for (auto& p : left) p->done = true;
    }
    m_cond.notify_all();
    for (auto& p : left)
        if (p->runAtClose && p->fn) p->fn();
    m_onMessage = nullptr;
    m_onHint = nullptr;
    if (m_timer && IsWindowThread()) {
        m_timer->Stop();
        delete m_timer;
        m_timer = nullptr;
    }
}

bool WxBridge::Enqueue(std::shared_ptr<Pending> p) {
    // The test and the post are one step under the lock: Close takes it
    // before the windows and the toolkit go, so no post reaches an
    // application that is going away.
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_closed || !wxTheApp) return false;
    // A caller that waits is served at the next turn; posts may wait
    // for the short timer already armed. A post that comes while the
    // queue is served (also from inside a box a served call shows) gets
    // the timer, so it is served in the box's loop too.
    const bool schedule = !m_callScheduled && (p->waited || !m_timerArmed);
    m_pending.push_back(std::move(p));
    if (schedule) {
        m_callScheduled = true;
        wxTheApp->CallAfter([this] { OnScheduled(); });
    }
    return true;
}

void WxBridge::OnScheduled() {
    enum { Serve, Arm, Nothing } next = Serve;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_callScheduled = false;
        const bool waiter = std::any_of(m_pending.begin(), m_pending.end(), [](const auto& p) { return p->waited; });
        const bool recent = m_serving || std::chrono::steady_clock::now() - m_lastServeEnd <
                                             std::chrono::milliseconds(kServeAgainMs);
        if (!waiter && m_timerArmed) next = Nothing;
        else if (!waiter && recent) {
            m_timerArmed = true;
            next = Arm;
        }
    }
    if (next == Serve) ServePending();
    else if (next == Arm) ArmTimer();
}

void WxBridge::ArmTimer() {
    if (!m_timer)
        m_timer = new ServeTimer([this] {
            {
                std::lock_guard<std::mutex> lk(m_mutex);
                m_timerArmed = false;
            }
            ServePending();
        });
    m_timer->StartOnce(kServeAgainMs);
}

intptr_t WxBridge::RunOnWindowThread(const std::function<intptr_t()>& fn) {
    if (IsWindowThread()) {
        ServePending();  // keep the order of what workers asked before
        return fn();
    }
    auto p = std::make_shared<Pending>();
    p->fn = fn;
    p->waited = true;
    if (!Enqueue(p)) return 0;
    std::unique_lock<std::mutex> lk(m_mutex);
    m_cond.wait(lk, [&] { return p->done; });
    return p->result;
}

bool WxBridge::HasPending() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return !m_pending.empty();
}

void WxBridge::ServePending() {
    // Only what waits now: one taken at a time from the front, so a handler
    // that runs a nested event loop (a box) keeps the order.
    size_t budget = 0;
    bool nested = false;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        budget = m_pending.size();
        nested = m_serving;
        m_serving = true;
    }
    for (; budget > 0; --budget) {
        std::shared_ptr<Pending> p;
        std::shared_ptr<ViewMessage> message;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            if (m_pending.empty()) break;
            p = m_pending.front();
            m_pending.pop_front();
            message = p->message;
        }
        intptr_t r = 0;
        try {
            if (message) {
                if (m_onMessage) r = m_onMessage(*message);
            } else if (p->fn) {
                r = p->fn();
            }
        } catch (...) {
        }
        if (!p->waited) continue;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            p->result = r;
            p->done = true;
        }
        m_cond.notify_all();
    }
    bool arm = false;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (!nested) m_serving = false;
        m_lastServeEnd = std::chrono::steady_clock::now();
        arm = !m_closed && !m_pending.empty() && !m_callScheduled && !m_timerArmed;
        if (arm) m_timerArmed = true;
    }
    if (arm) ArmTimer();
}

intptr_t WxBridge::Send(const ViewMessage& m) {
    if (!IsWindowThread()) ++m_workerSends;
    return RunOnWindowThread([this, &m]() -> intptr_t { return m_onMessage ? m_onMessage(m) : 0; });
}

void WxBridge::Post(const ViewMessage& m) {
    auto message = std::make_shared<ViewMessage>(m);
    const int key = CoalesceKey(m);
    if (key >= 0) {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_closed || !wxTheApp) return;
        // Among the replaceable messages at the end of the queue, one of the
        // same kind takes the newer value.
        for (auto it = m_pending.rbegin(); it != m_pending.rend() && (*it)->coalesceKey >= 0; ++it)
            if ((*it)->coalesceKey == key && (*it)->collection == m.collection) {
                (*it)->message = std::move(message);
                return;
            }
    }
    auto p = std::make_shared<Pending>();
    p->coalesceKey = key;
    p->collection = m.collection;
    p->message = std::move(message);
    Enqueue(std::move(p));
}

void WxBridge::UpdateAllViews(int hint, const std::string& collection) {
    if (IsWindowThread()) {
        if (m_onHint) m_onHint(hint, collection);
        return;
    }
    auto p = std::make_shared<Pending>();
    p->fn = [this, hint, collection]() -> intptr_t {
        if (m_onHint) m_onHint(hint, collection);
        return 0;
    };
    Enqueue(std::move(p));
}

void WxBridge::PostCall(std::function<void()> fn) {
    if (!fn) return;
    if (IsWindowThread()) {
        fn();
        return;
    }
    auto p = std::make_shared<Pending>();
    p->runAtClose = true;
    p->fn = [fn]() -> intptr_t {
        fn();
        return 0;
    };
    if (!Enqueue(p)) fn();
}

void WxBridge::SetMessageLog(const std::string& nativePath) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_messageLog = nativePath;
}

void WxBridge::QueueAnswer(int answer) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_answers.push_back(answer);
}

void WxBridge::QueueSavePath(const std::string& path) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_savePaths.push_back(path);
}

bool WxBridge::TakeRecordedAnswer(const std::string& text, int& answer) {
    std::lock_guard<std::mutex> lk(m_mutex);
    askedTexts.push_back(text);
    if (!m_messageLog.empty()) std::ofstream(m_messageLog, std::ios::app | std::ios::binary) << text << "\n--\n";
    if (m_answers.empty()) return false;
    answer = m_answers.front();
    m_answers.pop_front();
    return true;
}

int WxBridge::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
    return static_cast<int>(RunOnWindowThread([&]() -> intptr_t {
        if (int a = 0; TakeRecordedAnswer(text, a)) return a;
        wxWindow* parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
        const long wxStyle = WxBoxStyle(style);
        const int r = wxMessageBox(ToWx(text), ToWx(caption), wxStyle, parent);
        switch (r) {
        case wxYES: return IDYES;
        case wxNO: return IDNO;
        // Escape or the title bar's close box: the box's safe answer.
        case wxCANCEL: return AnswerOf(EscapeId(wxStyle));
        default: return IDOK;
        }
    }));
}

int WxBridge::AskWhile(const std::string& text, const std::string& caption, unsigned style,
                       const std::function<bool()>& stillAsked, const std::string& name) {
    if (int a = 0; TakeRecordedAnswer(text, a)) return a;
    if (!stillAsked()) return 0;
    // A dialog of wx's own making, so that it can be ended from here; its
    // window (made as it is shown) is named.
    class Box : public wxGenericMessageDialog {
    public:
        Box(wxWindow* parent, const wxString& text, const wxString& caption, long style, const wxString& name)
            : wxGenericMessageDialog(parent, text, caption, style), m_name(name) {}
        int ShowModal() override {
            DoCreateMsgdialog();
            SetName(m_name);
            // Escape and the title bar's close box answer No (Cancel where
            // the box has it), never the first button.
            SetEscapeId(EscapeId(GetMessageDialogStyle()));
            return wxDialog::ShowModal();
        }

    private:
        wxString m_name;
    } box(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, ToWx(text), ToWx(caption), WxBoxStyle(style), ToWx(name));
    bool gone = false;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (gone || !box.IsModal() || stillAsked()) return;
        gone = true;
        box.EndModal(wxID_CANCEL);
    });
    watch.Start(100);
    const int r = box.ShowModal();
    watch.Stop();
    if (gone) return 0;
    return AnswerOf(r);
}

int WxBridge::EscapeId(long wxStyle) {
    if (wxStyle & wxCANCEL) return wxID_CANCEL;
    if (wxStyle & wxYES_NO) return wxID_NO;
    return wxID_OK;
}

int WxBridge::AnswerOf(int id) {
    switch (id) {
    case wxID_YES: return IDYES;
    case wxID_NO: return IDNO;
    case wxID_CANCEL: return IDCANCEL;
    default: return IDOK;
    }
}

// The toolkit's style of a box: its buttons, default button and icon.
long WxBridge::WxBoxStyle(unsigned style) {
    long wxStyle = 0;
    switch (style & 0xF) {
    case MB_OKCANCEL: wxStyle = wxOK | wxCANCEL; break;
    case MB_YESNOCANCEL: wxStyle = wxYES_NO | wxCANCEL; break;
    case MB_YESNO: wxStyle = wxYES_NO; break;
    default: wxStyle = wxOK; break;
    }
    // The second button as the default: No of Yes/No, Cancel of OK/Cancel.
    if (style & MB_DEFBUTTON2) {
        if (wxStyle & wxYES_NO) wxStyle |= wxNO_DEFAULT;
        else if (wxStyle & wxCANCEL) wxStyle |= wxCANCEL_DEFAULT;
    }
    switch (style & 0xF0) {
    case MB_ICONERROR: wxStyle |= wxICON_ERROR; break;
    case MB_ICONQUESTION: wxStyle |= wxICON_QUESTION; break;
    case MB_ICONWARNING: wxStyle |= wxICON_WARNING; break;
    case MB_ICONINFORMATION: wxStyle |= wxICON_INFORMATION; break;
    default: break;
    }
    if (style & MB_TOPMOST) wxStyle |= wxSTAY_ON_TOP;
    return wxStyle;
}

namespace {
// What the start's work window says of itself, and in bold when its close
// box is pressed.
constexpr const char* kStartWorkEnds =
    "This window closes by itself when the work is done, and the program's window opens then. Closing it now "
    "could leave files half moved: it stays until the work is done.";
constexpr const char* kStartWorkStays =
    "This window cannot be closed now: it closes by itself when the work is done, and the program's window opens "
    "then. Closing it now could leave files half moved.";
}  // namespace

void WxBridge::SetStartWorkCount(int done, int total) {
    if (!IsWindowThread()) return;
    m_startWorkTotal = std::max(0, total);
    m_startWorkDone = std::clamp(done, 0, m_startWorkTotal);
}

void WxBridge::ShowStartWork(const std::string& what) {
    if (!IsWindowThread() || !wxTheApp) return;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (!m_messageLog.empty())
            std::ofstream(m_messageLog, std::ios::app | std::ios::binary) << "notice: " << what << "\n--\n";
    }
    if (what.empty()) {
        if (m_startWork) m_startWork->Destroy();
        m_startWork = nullptr;
        m_startWorkDone = m_startWorkTotal = 0;
        return;
    }
    // The text changes with every file: painted at most ten times a second.
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    const bool first = !m_startWork;
    if (first) {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "NimbarCheck - finishing what the last run left",
                                  wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX | wxSTAY_ON_TOP);
        auto* panel = new wxPanel(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        const int margin = frame->FromDIP(16);
        auto* text = new wxStaticText(panel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
        text->SetName("what");
        sizer->Add(text, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, margin);
        auto* bar = new wxGauge(panel, wxID_ANY, 1, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH);
        bar->SetName("bar");
        sizer->Add(bar, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, margin);
        auto* count = new wxStaticText(panel, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
        count->SetName("count");
        sizer->Add(count, 0, wxLEFT | wxRIGHT | wxEXPAND, margin);
        sizer->InsertSpacer(sizer->GetItemCount() - 1, margin / 4);
        auto* ends = new wxStaticText(panel, wxID_ANY, "");
        ends->SetName("ends");
        sizer->Add(ends, 0, wxALL | wxEXPAND, margin);
        panel->SetSizer(sizer);
        frame->SetName("startwork");
        // The work cannot stop halfway: the close box only says so again.
        frame->Bind(wxEVT_CLOSE_WINDOW, [frame](wxCloseEvent& e) {
            if (!e.CanVeto()) {
                frame->Destroy();
                return;
            }
            e.Veto();
            auto* ends = static_cast<wxStaticText*>(frame->FindWindowByName("ends"));
            const int width = ends->GetMinSize().x;
            ends->SetFont(ends->GetFont().Bold());
            ends->SetLabelText(WrapForWindow(kStartWorkStays, ends, width));
            ends->InvalidateBestSize();
            wxClientDC dc(ends);
            dc.SetFont(ends->GetFont());
            ends->SetMinSize(wxSize(width, std::max(dc.GetMultiLineTextExtent(ends->GetLabel()).y, ends->GetBestSize().y)));
            frame->GetChildren().front()->GetSizer()->SetSizeHints(frame);
            frame->Layout();
            wxBell();
        });
        m_startWork = frame;
    } else if (now - m_startWorkPainted < 100) {
        return;
    }
    m_startWorkPainted = now;
    wxFrame* frame = m_startWork.get();
    // The texts wrapped to one width that fits the smallest screen, every
    // piece of a long path kept; each label as tall as its lines.
    const int width = std::min(frame->FromDIP(520), wxGetClientDisplayRect().width * 3 / 4);
    const auto put = [width](wxStaticText* label, const wxString& text) {
        label->SetLabelText(WrapForWindow(text, label, width));
        label->InvalidateBestSize();
        wxClientDC dc(label);
        dc.SetFont(label->GetFont());
        const int lines = dc.GetMultiLineTextExtent(label->GetLabel()).y;
        label->SetMinSize(wxSize(width, std::max(lines, label->GetBestSize().y)));
    };
    put(static_cast<wxStaticText*>(frame->FindWindowByName("what")), ToWx(what));
    if (first) put(static_cast<wxStaticText*>(frame->FindWindowByName("ends")), kStartWorkEnds);
    auto* bar = static_cast<wxGauge*>(frame->FindWindowByName("bar"));
    auto* count = static_cast<wxStaticText*>(frame->FindWindowByName("count"));
    if (m_startWorkTotal > 0) {
        bar->SetRange(m_startWorkTotal);
        bar->SetValue(m_startWorkDone);
        put(count, wxString::Format("%d of %d files", m_startWorkDone, m_startWorkTotal));
    } else {
        bar->Pulse();
        put(count, " ");
    }
    wxWindow* panel = frame->GetChildren().front();
    panel->GetSizer()->SetSizeHints(frame);
    panel->SetSize(frame->GetClientSize());
    panel->Layout();
    if (first) {
        frame->Centre();
        frame->Show();
    }
    // Shown and painted now (before the start's loop runs, in one of its
    // own): only the toolkit's drawing runs and the window's close box is
    // heard, no input; the window itself stays enabled (a disabled one is
    // drawn grey and its close box is not heard).
    wxEventLoopGuarantor loop;
    frame->Update();
    wxTheApp->SafeYieldFor(frame, wxEVT_CATEGORY_UI);
}

bool WxBridge::AskPassword(std::string& entered) {
    std::string result;
    const bool ok = RunOnWindowThread([&]() -> intptr_t {
        CTextEntryDlg dlg(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, "Please enter password");
        if (dlg.ShowModal() != wxID_OK) return 0;
        result = dlg.GetText();
        return 1;
    }) != 0;
    if (ok) entered = result;
    return ok;
}

bool WxBridge::AskSaveFile(const std::string& title, const std::string& wildcard, int filterIndex,
                           std::string& path) {
    // The dialog works on the native file system; the program keeps the
    // Windows form of the shared files. A name that form cannot hold is
    // refused naming the question and the character: never an empty path.
    const std::string native = plat::NativePath(path);
    std::string chosen, why;
    const bool ok = RunOnWindowThread([&]() -> intptr_t {
        wxString picked;
        bool queued = false;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            askedTexts.push_back(title);
            if (!m_savePaths.empty()) {
                queued = true;
                picked = wxString::FromUTF8(m_savePaths.front());
                m_savePaths.pop_front();
            }
        }
        if (queued && picked.empty()) return 0;
        if (!queued) {
            wxFileName proposal(wxString::FromUTF8(native.c_str()));
            wxFileDialog dlg(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, ToWx(title), proposal.GetPath(),
                             proposal.GetFullName(), ToWx(wildcard),
                             wxFD_SAVE);  // a file there: the caller's door asks
            dlg.SetFilterIndex(filterIndex);
            if (dlg.ShowModal() != wxID_OK) return 0;
            picked = dlg.GetPath();
        }
        return TypedPathForm(picked, title, chosen, why) && !chosen.empty() ? 1 : 0;
    }) != 0;
    if (!why.empty()) RefuseTyped(why);
    if (ok) path = chosen;
    return ok;
}

bool WxBridge::AskMircFolder(std::string& path) {
    std::string result = path;
    const bool ok = RunOnWindowThread([&]() -> intptr_t {
        return RunMircFolderDialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, result) ? 1 : 0;
    }) != 0;
    if (ok) path = result;
    return ok;
}

void WxBridge::PrepareSetupDialog() {
    if (!g_preparedSetup) g_preparedSetup = new CSetupSeries(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
}

void WxBridge::DropPreparedSetupDialog() {
    if (g_preparedSetup) g_preparedSetup->Destroy();
    g_preparedSetup = nullptr;
}

bool WxBridge::EditCollectionSetup(CollectionSetupValues& values) {
    CollectionSetupValues result = values;
    const bool ok = RunOnWindowThread([&]() -> intptr_t {
        CNimbarCheckDoc* doc = GetNimbarDoc();
        CollectionPtr c = !doc                        ? nullptr
                          : values.triggerPath.empty() ? doc->FindCollectionByName(values.collectionName)
                                                       : doc->FindCollection(values.triggerPath, values.collectionName);
        if (!c) return 0;
        wxWindow* parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
        // Gone at the end of the call, as one built here would be.
        std::unique_ptr<CSetupSeries> built(g_preparedSetup && g_preparedSetup->GetParent() == parent
                                                ? g_preparedSetup.get()
                                                : new CSetupSeries(parent));
        if (g_preparedSetup && g_preparedSetup.get() != built.get()) g_preparedSetup->Destroy();
        g_preparedSetup = nullptr;
        CSetupSeries& dlg = *built;
        dlg.SetName("setup");
        dlg.m_collection = c;
        dlg.m_csvText = values.csvPath;
        dlg.m_folderResult = values.folderPath;
        dlg.m_triggerText = values.collectionName;
        dlg.m_nameText = values.displayName;
        dlg.m_networkText = values.leechNetwork;
        dlg.m_channelText = values.leechChannel;
        dlg.m_maintained = values.iOwnCsv ? 1 : 0;
        dlg.m_autoGet = values.autoGetCsv ? 1 : 0;
        dlg.m_autoUpdate = values.autoUpdate ? 1 : 0;
        dlg.m_readBefore = values.readBefore;
        dlg.m_folderFiles = values.folderFiles;
        dlg.m_reads = values.dialogReads;
        if (dlg.ShowModal() != wxID_OK) return 0;
        result.folderPath = dlg.m_folderResult;
        result.csvPath = dlg.m_csvText;
        result.displayName = dlg.m_nameText;
        result.iOwnCsv = dlg.m_maintained != 0;
        result.autoGetCsv = dlg.m_autoGet > 0;
        result.autoUpdate = dlg.m_autoUpdate > 0;
        result.dialogWrites = std::move(dlg.m_okWrites);
        return 1;
    }) != 0;
    if (ok) values = result;
    return ok;
}
