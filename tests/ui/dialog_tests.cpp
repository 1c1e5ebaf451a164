// The dialog bases, the banner, the drawing helpers, the font object and the
// About box, in this process under Xvfb.
#include "foundation/TextUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/UserInteraction.h"
#include "platform/Paths.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/ColorSchemeDlg.h"
#include "ui/dialogs/CompareTrigsDlg.h"
#include "ui/dialogs/DialogBase.h"
#include "ui/dialogs/DialogStrings.h"
#include "ui/dialogs/Dib.h"
#include "ui/dialogs/FontObject.h"
#include "ui/dialogs/ScreenFit.h"
#include "tests/ui/ScreenPixels.h"
#include "tests/ui/WxTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <sys/wait.h>
#include <csignal>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>

namespace fs = std::filesystem;

namespace {

class DialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool started = false;
        if (started || wxTheApp) return;  // another suite of this binary started wx
        started = true;
        wxtest::StartOwnXServer();
        static int argc = 1;
        static char name[] = "dialog_tests";
        static char* argv[] = {name, nullptr};
        wxApp::SetInstance(new wxApp);
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display";
        wxTheApp->CallOnInit();
        wxInitAllImageHandlers();
    }

    void SetUp() override {
        m_parent = new wxFrame(nullptr, wxID_ANY, "Parent", wxPoint(100, 100), wxSize(900, 700));
        m_parent->Show();
        Pump(100);
        // Under a window manager the frame has its size once the manager gave it.
        wxtest::PumpUntil([&] { return m_parent->GetSize() == wxSize(900, 700); }, 10000);
    }
    void TearDown() override {
        m_parent->Destroy();
        Pump(50);
    }

    // Runs the event loop for a while, as the program's main loop would.
    static void Pump(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        }
    }

    static wxColour PixelOf(const wxBitmap& bmp, int x, int y) {
        const wxImage img = bmp.ConvertToImage();
        return wxColour(img.GetRed(x, y), img.GetGreen(x, y), img.GetBlue(x, y));
    }

    static wxBitmap Screenshot(wxWindow* w, const std::string& file) {
        const wxBitmap bmp(wxtest::ScreenPixels(w->GetScreenRect()));
        const fs::path dir = fs::path(NMC_BINARY_DIR) / "artefacts";
        fs::create_directories(dir);
        bmp.SaveFile((dir / file).string(), wxBITMAP_TYPE_PNG);
        return bmp;
    }

    wxFrame* m_parent = nullptr;
};

constexpr int kGoButton = 7001;
constexpr int kExpandList = 7002;

class SampleDialog : public CAniDialog {
public:
    explicit SampleDialog(wxWindow* parent) : CAniDialog(parent) {
        go = new wxButton(this, kGoButton, "Go", wxPoint(20, 20), wxSize(80, 30));
        ok = new wxButton(this, wxID_OK, "OK", wxPoint(120, 20), wxSize(80, 30));
        list = new wxListBox(this, kExpandList, wxPoint(20, 60), wxSize(200, 120));
        list->Append("first item");
        list->Append("second item");
        SetClientSize(320, 200);
    }
    bool OnInitDialog() override {
        CAniDialog::OnInitDialog();
        m_header.SetHeaderData(wxIcon(), "NimbarCheck", "Sample & test");
        return true;
    }
    wxButton* go;
    wxButton* ok;
    wxListBox* list;
};

}  // namespace

void PrintTo(const wxColour& c, std::ostream* os) { *os << c.GetAsString(wxC2S_CSS_SYNTAX).ToStdString(); }

namespace {

bool Near(const wxColour& a, const wxColour& b) {
    return std::abs(a.Red() - b.Red()) < 40 && std::abs(a.Green() - b.Green()) < 40 && std::abs(a.Blue() - b.Blue()) < 40;
}

wxString TipOf(wxWindow* w) { return w->GetToolTip() ? w->GetToolTip()->GetTip() : wxString(); }

void SendMouse(wxWindow* w, wxEventType type, wxPoint at) {
    wxMouseEvent e(type);
    e.SetPosition(at);
    e.SetEventObject(w);
    e.m_leftDown = type != wxEVT_LEFT_UP;
    w->GetEventHandler()->ProcessEvent(e);
}

}  // namespace

TEST_F(DialogTest, DerivedDialogGetsBannerTipsAndDragsByTheBanner) {
    SetDialogString(kGoButton, "Starts the sample");
    SetDialogString(kExpandList, "ToolTipExpand");
    SampleDialog dlg(m_parent);
    dlg.Show();
    Pump(200);

    // The banner sits on top, at least 45 pixels high; the controls and the
    // dialog moved and grew by as much.
    const int hh = dlg.m_header.GetHeaderHeight();
    EXPECT_GE(hh, 45);
    EXPECT_EQ(dlg.m_header.GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(dlg.m_header.GetSize().x, dlg.GetClientSize().x);
    EXPECT_EQ(dlg.go->GetPosition(), wxPoint(20, 20 + hh));
    EXPECT_EQ(dlg.list->GetPosition(), wxPoint(20, 60 + hh));
    EXPECT_EQ(dlg.GetClientSize(), wxSize(320, 200 + hh));
    EXPECT_EQ(dlg.m_header.GetDescription(), "Sample & test");
    EXPECT_FALSE(dlg.HasFlag(wxCAPTION)) << "the banner is the title";

    // Centred over its parent, both ways, once a window manager has placed
    // it (a manager may first place it by a rule of its own and be undone).
    const wxRect p = m_parent->GetScreenRect();
    const auto off = [&] {
        const wxRect r = dlg.GetScreenRect();
        return wxPoint(r.x + r.width / 2 - (p.x + p.width / 2), r.y + r.height / 2 - (p.y + p.height / 2));
    };
    wxtest::PumpUntil([&] { return std::abs(off().x) <= 2 && std::abs(off().y) <= 2; }, 5000);
    const wxRect d = dlg.GetScreenRect();
    EXPECT_NEAR(d.x + d.width / 2, p.x + p.width / 2, 2);
    EXPECT_NEAR(d.y + d.height / 2, p.y + p.height / 2, 2);

    // Tips: the control's own string; none for a control without one; the
    // expanding list box shows the item under the mouse, nothing below them.
    EXPECT_EQ(TipOf(dlg.go), "Starts the sample");
    EXPECT_EQ(TipOf(dlg.ok), "");
    EXPECT_EQ(TipOf(&dlg.m_header), "");
    const wxRect firstItem = [&] {
        for (int y = 1; y < 60; ++y)
            if (dlg.list->HitTest(wxPoint(10, y)) == 0) return wxRect(10, y, 1, 1);
        return wxRect();
    }();
    ASSERT_FALSE(firstItem.IsEmpty()) << "the list shows its first item";
    SendMouse(dlg.list, wxEVT_MOTION, firstItem.GetPosition());
    EXPECT_EQ(TipOf(dlg.list), "first item");
    SendMouse(dlg.list, wxEVT_MOTION, wxPoint(10, 115));
    EXPECT_EQ(dlg.list->HitTest(wxPoint(10, 115)), wxNOT_FOUND);
    EXPECT_EQ(TipOf(dlg.list), "");

    // A press on a control never moves the dialog; a drag of the banner does
    // (from where the window manager let it stand still: the drag reads the
    // banner's place on the screen).
    wxPoint banner, at;
    wxtest::PumpUntil(
        [&] {
            const wxPoint bannerNow = dlg.m_header.ClientToScreen(wxPoint(0, 0)), atNow = dlg.GetPosition();
            const bool still = bannerNow == banner && atNow == at;
            banner = bannerNow;
            at = atNow;
            return still;
        },
        5000);
    const wxPoint start = dlg.GetPosition();
    SendMouse(dlg.go, wxEVT_LEFT_DOWN, wxPoint(5, 5));
    SendMouse(dlg.go, wxEVT_MOTION, wxPoint(40, 30));
    SendMouse(dlg.go, wxEVT_LEFT_UP, wxPoint(40, 30));
    EXPECT_EQ(dlg.GetPosition(), start);
    SendMouse(&dlg.m_header, wxEVT_LEFT_DOWN, wxPoint(100, 20));
    SendMouse(&dlg.m_header, wxEVT_MOTION, wxPoint(130, 45));
    SendMouse(&dlg.m_header, wxEVT_LEFT_UP, wxPoint(130, 45));
    // (A window manager moves it as asked a moment later.)
    wxtest::PumpUntil([&] { return dlg.m_header.ClientToScreen(wxPoint(0, 0)) == banner + wxPoint(30, 25); }, 5000);
    EXPECT_EQ(dlg.GetPosition(), start + wxPoint(30, 25));
    EXPECT_EQ(dlg.m_header.ClientToScreen(wxPoint(0, 0)), banner + wxPoint(30, 25)) << "where the screen shows it";
    Screenshot(&dlg, "sample-dialog.png");
    dlg.Hide();
}

// A dialog with a sizer taller than the screen: its fields in a page.
class TallDialog : public CAniDialog {
public:
    explicit TallDialog(wxWindow* parent, int fields) : CAniDialog(parent) {
        auto* top = new wxBoxSizer(wxVERTICAL);
        for (int i = 0; i < fields; ++i) {
            auto* f = new wxTextCtrl(this, wxID_ANY, wxString::Format("field %d", i), wxDefaultPosition, wxSize(300, -1));
            top->Add(f, 0, wxALL, 6);
            this->fields.push_back(f);
        }
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        ok = new wxButton(this, wxID_OK, "OK");
        buttons->Add(ok);
        buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxLEFT, 8);
        top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
        SetSizerAndFit(top);
    }
    bool OnInitDialog() override {
        CAniDialog::OnInitDialog();
        m_header.SetHeaderData(wxIcon(), "NimbarCheck", "A tall page");
        return true;
    }
    std::vector<wxTextCtrl*> fields;
    wxButton* ok;
};

// A dialog taller than the work area opens within it: the banner on top and
// the buttons at the bottom stay in view, the fields scroll between them and
// the first one shows; a short one keeps its size and gets no page.
TEST_F(DialogTest, ADialogTallerThanTheScreenScrollsAndOpensWithinTheWorkArea) {
    TallDialog tall(m_parent, 60);
    ASSERT_GT(tall.GetSizer()->GetMinSize().y, 1024) << "the sample is taller than the screen";
    tall.Show();
    const wxRect area = WorkAreaOf(&tall);
    ASSERT_FALSE(area.IsEmpty());
    EXPECT_TRUE(wxRect(0, 0, 1280, 1024).Contains(area));
    ASSERT_TRUE(wxtest::PumpUntil([&] { return area.Contains(tall.GetScreenRect()); }, 5000))
        << tall.GetScreenRect().y << " " << tall.GetScreenRect().height;
    Pump(100);
    EXPECT_TRUE(area.Contains(tall.GetScreenRect()));
    // (on a panel that the page moves as a whole)
    auto* page = dynamic_cast<wxScrolledWindow*>(tall.fields.front()->GetParent()->GetParent());
    ASSERT_NE(page, nullptr) << "the fields are in a page";
    EXPECT_GT(page->GetVirtualSize().y, page->GetClientSize().y) << "that scrolls";
    EXPECT_EQ(page->GetParent(), &tall);
    EXPECT_EQ(tall.ok->GetParent(), &tall) << "the buttons stay outside it";
    EXPECT_EQ(tall.m_header.GetParent(), &tall);
    const wxRect client(tall.GetClientAreaOrigin(), tall.GetClientSize());
    EXPECT_TRUE(client.Contains(tall.ok->GetRect())) << "in view";
    EXPECT_EQ(tall.m_header.GetPosition(), wxPoint(0, 0));
    const wxRect first = tall.fields.front()->GetScreenRect(), shown = page->GetScreenRect();
    EXPECT_TRUE(shown.Contains(first)) << "the first field shows";
    EXPECT_FALSE(shown.Contains(tall.fields.back()->GetScreenRect())) << "the last one is scrolled to";
    EXPECT_TRUE(tall.fields.front()->IsShownOnScreen());
    Pump(300);  // (drawn, for the picture)
    Screenshot(&tall, "tall-dialog.png");
    // Shown again, it stays fitted (the page is made once).
    tall.Hide();
    tall.Show();
    wxtest::PumpUntil([&] { return area.Contains(tall.GetScreenRect()); }, 10000);
    EXPECT_TRUE(area.Contains(tall.GetScreenRect()));
    EXPECT_EQ(tall.fields.front()->GetParent()->GetParent(), page);
    tall.Hide();

    TallDialog small(m_parent, 3);
    const wxSize before = small.GetSize();
    small.Show();
    wxtest::PumpUntil([&] { return area.Contains(small.GetScreenRect()); }, 10000);
    Pump(100);
    EXPECT_EQ(small.fields.front()->GetParent(), &small) << "no page where none is needed";
    EXPECT_EQ(small.GetSize().x, before.x);
    EXPECT_TRUE(area.Contains(small.GetScreenRect()));
    small.Hide();
}

TEST_F(DialogTest, OpeningAndClosingOutlinesRunOnTimersAndEndCleanly) {
    // With AnimateDialogs on, the outline grows and shrinks while the loop
    // keeps turning: the dialog is up and handles events during it.
    for (int effect : {1, 5, 10, 42}) {
        auto* dlg = new SampleDialog(m_parent);
        dlg->m_animate = 1;
        dlg->m_openEffect = effect;
        dlg->m_closeEffect = effect;
        dlg->m_customPoint = wxPoint(3, 4);
        int handled = 0;
        dlg->Show();
        dlg->CallAfter([&] { ++handled; });
        EXPECT_TRUE(wxtest::PumpUntil([&] { return handled == 1; }, 10000)) << effect;
        EXPECT_TRUE(dlg->IsShown());
        dlg->Hide();
        dlg->Destroy();  // the closing outline outlives its dialog
        Pump(450);
    }
}

TEST_F(DialogTest, AboutBoxAnimatesWhileTheWindowHandlesEventsAndCloses) {
    CAboutDlg about(m_parent);
    wxTimer probe;
    int probes = 0, callAfters = 0, callAftersAsked = 0;
    unsigned long framesSeen = 0;
    int sweepAtStart = 0;
    bool sawGreen = false, caughtUp = false;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // Every probe is an event the dialog's loop handles beside the animation.
        if (++probes == 2) {
            framesSeen = about.m_matrix.Frames();
            sweepAtStart = about.m_matrix.SweepX();
        }
        // Each earlier probe's call has run by the next probe but one.
        if (probes > 2 && callAfters >= callAftersAsked - 1) caughtUp = true;
        about.CallAfter([&] { ++callAfters; });
        ++callAftersAsked;
        // OK once the credits have moved on and the rain shows on the screen
        // (however slowly a busy machine lets them).
        const bool moved = probes > 2 && about.m_matrix.Frames() > framesSeen + 50 &&
                           about.m_matrix.SweepX() > sweepAtStart;
        if (moved && !sawGreen) {
            const wxBitmap shot = Screenshot(&about, "about-box.png");
            const wxRect m = about.m_matrix.GetScreenRect();
            const wxPoint o = m.GetPosition() - about.GetScreenPosition();
            const wxImage img = shot.ConvertToImage();
            for (int y = o.y; y < o.y + m.height && !sawGreen; ++y)
                for (int x = o.x; x < o.x + m.width && !sawGreen; ++x)
                    sawGreen = img.GetGreen(x, y) > 100 && img.GetRed(x, y) < 60;
        }
        if (moved && sawGreen && caughtUp) {
            probe.Stop();
            wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
            click.SetEventObject(about.FindWindow(wxID_OK));
            about.FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(click);
        }
        if (probes > 1200) about.EndModal(wxID_ABORT);  // never hangs the suite
    });
    probe.Start(50);
    const int result = about.ShowModal();
    probe.Stop();

    EXPECT_EQ(result, wxID_OK) << "in " << probes << " probes";
    EXPECT_TRUE(caughtUp) << callAfters << " of " << callAftersAsked << " calls ran";
    EXPECT_GT(about.m_matrix.Frames(), framesSeen + 50) << "the credits kept moving";
    EXPECT_GT(about.m_matrix.SweepX(), sweepAtStart);
    EXPECT_TRUE(sawGreen) << "the rain reached the screen";
    EXPECT_EQ(about.m_header.GetTitle(), GetAppNameWithVersion());
    EXPECT_EQ(about.m_header.GetDescription(), "About");
    EXPECT_GE(about.m_frameCtrl->GetPosition().y, about.m_header.GetHeaderHeight());
    Pump(50);
}

TEST_F(DialogTest, CreditsPassInOrderThenTheLogoZoomsToTheClosingText) {
    auto* owned = new CMatrixCtrl;  // a window deletes itself when destroyed
    CMatrixCtrl& matrix = *owned;
    ASSERT_TRUE(matrix.Create(m_parent, wxRect(0, 0, 300, 160), "One,Two,Three"));
    std::vector<std::string> shown;
    for (int i = 0; i < 100000 && matrix.ItemCounter() != -1; ++i) {
        matrix.Tick(CMatrixCtrl::sweepTimer);
        if (i % 2 == 0) matrix.Tick(CMatrixCtrl::dropTimer);
        if (shown.empty() || shown.back() != matrix.CurrentItem()) shown.push_back(matrix.CurrentItem());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"", "One", "Two", "Three"}));
    EXPECT_EQ(matrix.ItemCounter(), -1);
    EXPECT_FALSE(matrix.IsTimerRunning(CMatrixCtrl::sweepTimer));
    EXPECT_FALSE(matrix.IsTimerRunning(CMatrixCtrl::dropTimer));

    // The logo grows by a fifth per rain tick until it is 100 times its size.
    int ticks = 0;
    while (matrix.IsTimerRunning(CMatrixCtrl::rainTimer) && ticks < 1000) {
        matrix.Tick(CMatrixCtrl::rainTimer);
        ++ticks;
    }
    EXPECT_EQ(ticks, 51);
    EXPECT_GE(matrix.Zoom(), 10000.0);
    // The closing credits: green text on black, nothing of the logo left.
    const wxImage frame = matrix.Frame().ConvertToImage();
    int green = 0, other = 0;
    for (int y = 0; y < frame.GetHeight(); ++y)
        for (int x = 0; x < frame.GetWidth(); ++x) {
            const int r = frame.GetRed(x, y), g = frame.GetGreen(x, y), b = frame.GetBlue(x, y);
            if (g > 100 && r < g / 2 && b < g / 2) ++green;
            else if (r > g || b > g) ++other;
        }
    EXPECT_GT(green, 100);
    EXPECT_EQ(other, 0);
    matrix.Destroy();
}

TEST(EffectRectTest, PointsAndEdgesOfTheWindow) {
    std::mt19937 rng(1);
    const wxRect w(100, 50, 200, 100);  // left 100, top 50, right 300, bottom 150
    const struct {
        int code;
        wxRect expected;
    } cases[] = {
        {1, {200, 100, 1, 1}}, {2, {100, 50, 1, 1}},   {3, {300, 50, 1, 1}},  {4, {100, 150, 1, 1}},
        {5, {300, 150, 1, 1}}, {6, {100, 50, 1, 100}}, {7, {100, 50, 200, 1}}, {8, {299, 50, 1, 100}},
        {9, {100, 149, 200, 1}}, {0, {7, 8, 1, 1}},    {11, {7, 8, 1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(EffectRect(c.code, w, {7, 8}, rng), c.expected) << c.code;
    // Halves truncate toward zero left of and above the screen's origin.
    EXPECT_EQ(EffectRect(1, wxRect(-101, -51, 200, 100), {}, rng), wxRect(-1, -1, 1, 1));
    // An empty window is its own effect rectangle.
    EXPECT_EQ(EffectRect(5, wxRect(40, 40, 0, 30), {}, rng), wxRect(40, 40, 0, 30));
    for (int i = 0; i < 200; ++i) {
        const wxRect r = EffectRect(10, w, {}, rng);
        EXPECT_TRUE(w.Contains(r.GetPosition())) << r.x << "," << r.y;
        EXPECT_EQ(r.GetSize(), wxSize(1, 1));
    }
}

TEST_F(DialogTest, OffscreenDrawingLandsOnItsRectangleOnlyWhenDone) {
    wxBitmap target(40, 40);
    wxMemoryDC dc(target);
    dc.SetBackground(*wxRED_BRUSH);
    dc.Clear();
    dc.SetBackground(*wxBLUE_BRUSH);
    {
        const wxRect r(10, 10, 20, 20);
        CMemDC2 mem(dc, &r);
        mem.DC().SetPen(*wxGREEN_PEN);
        mem.DC().DrawPoint(15, 15);
        wxColour c;
        dc.GetPixel(15, 15, &c);
        EXPECT_EQ(c, *wxRED) << "nothing reaches the target before the end";
    }
    dc.SelectObject(wxNullBitmap);
    EXPECT_EQ(PixelOf(target, 15, 15), *wxGREEN);
    EXPECT_EQ(PixelOf(target, 10, 10), *wxBLUE);
    EXPECT_EQ(PixelOf(target, 29, 29), *wxBLUE);
    EXPECT_EQ(PixelOf(target, 30, 30), *wxRED);
    EXPECT_EQ(PixelOf(target, 9, 15), *wxRED);
}

TEST_F(DialogTest, PictureDrawsTheChosenPartScaledAndNothingWithoutOne) {
    wxBitmap target(40, 40);
    wxMemoryDC dc(target);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    EXPECT_FALSE(CDib().Draw(dc));

    // A 20 x 20 picture of four squares: red, green / blue, white.
    wxImage img(20, 20);
    const wxColour squares[2][2] = {{*wxRED, *wxGREEN}, {*wxBLUE, *wxWHITE}};
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const wxColour& c = squares[y / 10][x / 10];
            img.SetRGB(x, y, c.Red(), c.Green(), c.Blue());
        }
    CDib dib(img);
    ASSERT_TRUE(dib.IsOk());
    // Its right half and as much outside the picture, into the left 20 x 40:
    // only the part inside the picture is drawn, at its share of the place.
    const wxRect src(10, 0, 20, 20), dest(0, 0, 20, 40);
    EXPECT_TRUE(dib.Draw(dc, &dest, &src));
    const wxRect nowhere(25, 25, 3, 3);
    EXPECT_FALSE(dib.Draw(dc, &dest, &nowhere));
    dc.SelectObject(wxNullBitmap);
    EXPECT_PRED2(Near, PixelOf(target, 5, 8), *wxGREEN);
    EXPECT_PRED2(Near, PixelOf(target, 5, 32), *wxWHITE);
    EXPECT_EQ(PixelOf(target, 15, 20), wxColour(0, 0, 0)) << "no stretching of the missing part";
    EXPECT_EQ(PixelOf(target, 30, 5), wxColour(0, 0, 0));
}

TEST_F(DialogTest, FontObjectKeepsTheKitHeightUnlessGivenOne) {
    const struct {
        std::string face;
        int height;
        int expected;
    } cases[] = {{"tahoma", -8, -12}, {"tahoma", 0, -12}, {"Tahoma", 20, 20}};
    for (const auto& c : cases) {
        const CFontObject f(c.face, c.height);
        EXPECT_EQ(f.m_logFont.height, c.expected) << c.height;
        EXPECT_EQ(f.m_logFont.faceName, c.face);
        EXPECT_EQ(f.m_logFont.weight, 400);
        EXPECT_EQ(f.m_logFont.quality, 2);
        EXPECT_EQ(f.m_logFont.pitchAndFamily, 0x12);
        EXPECT_TRUE(f.CreateFont().IsOk());
    }
    EXPECT_EQ(CFontObject(std::string(40, 'x')).m_logFont.faceName.size(), 31u);
    EXPECT_EQ(MakeFont("Tahoma", 16, 700).GetWeight(), wxFONTWEIGHT_BOLD);
}

namespace {

class RecordingBoxes : public UserInteraction {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        texts.push_back(text);
        return IDOK;
    }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
    std::vector<std::string> texts;
};

}  // namespace

// The comparison dialog offers the saved lists by title, with the Part's
// defaults; without a saved list the box says what is missing.
TEST_F(DialogTest, CompareDialogOffersTheSavedListsAndSaysWhatIsMissingForNone) {
    const fs::path script = fs::temp_directory_path() / ("nmc_compare_" + std::to_string(getpid()));
    fs::create_directories(script / "SavedTrigs");
    for (const char* name : {"#chan_2.txt", "#alpha.txt", "notalist.txt"})
        std::ofstream(script / "SavedTrigs" / name) << "header\n";
    RecordingBoxes boxes;
    SetUserInteraction(&boxes);
    {
        CCompareTrigsDlg dialog(m_parent, script.string() + "/");
        ASSERT_EQ(dialog.m_lists->GetCount(), 2u);
        EXPECT_EQ(dialog.m_lists->GetString(0), "#alpha");
        EXPECT_EQ(dialog.m_lists->GetString(1), "#chan_2");
        EXPECT_TRUE(dialog.m_mustBeOnline->GetValue());
        EXPECT_TRUE(dialog.m_mustBeComplete->GetValue());
        EXPECT_FALSE(dialog.m_includeNotSetUp->GetValue());
        EXPECT_TRUE(boxes.texts.empty());
    }
    {
        CCompareTrigsDlg empty(m_parent, (script / "nothing").string() + "/");
        EXPECT_EQ(empty.m_lists->GetCount(), 0u);
        EXPECT_EQ(empty.Compare(), 0);
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"Error: there is no saved trigger list (#*.txt) in " +
                                                        (script / "nothing").string() + "/SavedTrigs\\ to compare with."});
    }
    SetUserInteraction(nullptr);
    fs::remove_all(script);
}

// --- colour schemes -----------------------------------------------------------------

class ColorSchemeTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        m_dir = fs::temp_directory_path() / ("nmccolors" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        SetSettingsFolder(plat::WindowsPath(m_dir.string()) + "\\");
    }
    void TearDown() override {
        SetSettingsFolder("");
        fs::remove_all(m_dir);
        DialogTest::TearDown();
    }
    std::string ColorsFile() const {
        std::ifstream in(m_dir / "NMC_Colors.ini");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    void WriteColors(const std::string& text) { std::ofstream(m_dir / "NMC_Colors.ini", std::ios::binary) << text; }
    fs::path m_dir;
};

// A fresh file shows the defaults; OK writes nothing until a colour is
// changed, and then that colour alone into "Default".
TEST_F(ColorSchemeTest, FreshFileShowsTheDefaultsAndOkWritesOnlyAChangedColour) {
    auto* dlg = new CChooseColor(m_parent);
    EXPECT_EQ(dlg->SchemeList()->GetCount(), 0u);
    EXPECT_EQ(dlg->Colors()[clrComplete], 0x008000);
    EXPECT_EQ(dlg->Colors()[clrBurnedBackOff], dlg->Colors()[clrCompleteBackOff]) << "burned follows complete";
    dlg->Show();
    Pump(100);
    Screenshot(dlg, "color-scheme-dialog.png");
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    dlg->ProcessWindowEvent(ok);
    dlg->Destroy();
    EXPECT_FALSE(fs::exists(m_dir / "NMC_Colors.ini")) << "nothing changed, nothing written";

    dlg = new CChooseColor(m_parent);
    dlg->Colors()[clrComplete] = 0x008001;
    dlg->ProcessWindowEvent(ok);
    dlg->Destroy();
    const std::string file = ColorsFile();
    EXPECT_NE(file.find("[Default]"), std::string::npos);
    EXPECT_EQ(file.find("[Setting]"), std::string::npos);
    EXPECT_NE(file.find("clrComplete=98304"), std::string::npos) << "COLORREF of 0x008001\n" << file;
    EXPECT_EQ(file.find("clrBurnedBackOff="), std::string::npos) << "a colour left as it was";
}

TEST_F(ColorSchemeTest, SchemesAreListedSwitchedSavedAndCancelPutsTheOpeningOneBack) {
    // "Dark" lacks the burned keys: they follow its complete colours. A
    // "settings" section is never a scheme.
    WriteColors("[Setting]\r\nCurrentColor=Default\r\n[settings]\r\nx=1\r\n[Default]\r\nclrComplete=255\r\n"
                "[Dark]\r\nclrComplete=16711680\r\nclrCompleteBack=0\r\n");
    std::vector<std::string> names;
    EXPECT_EQ(EnumColorSchemes(names), 2u);
    auto* dlg = new CChooseColor(m_parent);
    ASSERT_EQ(dlg->SchemeList()->GetCount(), 2u);
    EXPECT_EQ(dlg->SchemeList()->GetStringSelection(), "Default");
    EXPECT_EQ(dlg->Colors()[clrComplete], 0xFF0000) << "COLORREF 255 is red";
    dlg->SchemeList()->SetStringSelection("Dark");
    wxCommandEvent choose(wxEVT_CHOICE, dlg->SchemeList()->GetId());
    dlg->SchemeList()->ProcessWindowEvent(choose);
    EXPECT_EQ(ReadCurrentColorScheme(), "Dark") << "switched at once";
    EXPECT_EQ(dlg->Colors()[clrComplete], 0x0000FF);
    EXPECT_EQ(dlg->Colors()[clrBurned], 0x0000FF);
    EXPECT_EQ(dlg->Colors()[clrBurnedBack], 0x000000);
    dlg->SaveAs("   ");  // a blank name does nothing
    EXPECT_EQ(dlg->SchemeList()->GetCount(), 2u);
    dlg->Colors()[clrNotSetup] = 0x123456;
    dlg->SaveAs(" Mine ");
    EXPECT_EQ(dlg->SchemeList()->GetStringSelection(), "Mine");
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    dlg->ProcessWindowEvent(cancel);
    dlg->Destroy();
    EXPECT_EQ(ReadCurrentColorScheme(), "Default") << "Cancel restores the opening scheme";
    EXPECT_NE(ColorsFile().find("[Mine]"), std::string::npos) << "a saved scheme stays";
    EXPECT_NE(ColorsFile().find("clrNotSetup=5649426"), std::string::npos) << "0x123456 as COLORREF 0x563412";
}

TEST(ColorSchemeCells, NotSetUpHasOnePairAndOtherRowsTheirOnlineAndOfflinePairs) {
    EXPECT_EQ(CChooseColor::CellKeys(0, false), CChooseColor::CellKeys(0, true));
    EXPECT_EQ(CChooseColor::CellKeys(1, true), std::make_pair(int(clrNoCSVOff), int(clrNoCSVBackOff)));
    EXPECT_EQ(CChooseColor::CellKeys(6, false), std::make_pair(int(clrBurned), int(clrBurnedBack)));
    EXPECT_STREQ(CChooseColor::CellCaption(6, true), "Burned offline");
}
