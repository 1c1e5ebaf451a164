// The Preferences sheet on real windows (run under Xvfb): its tabs, what
// OK writes (with the limits of each value), what Cancel leaves alone, and
// the order of the repository sites.
#include "foundation/IniStore.h"
#include "foundation/SettingsFiles.h"
#include "model/ProgramSettings.h"
#include "platform/Paths.h"
#include "ui/dialogs/PreferencesSheet.h"

#include "../WxTestSupport.h"
#include "tests/support/Unattended.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Keys typed through the X server must reach this sheet alone.
        wxtest::StartOwnXServer();
        wxApp::SetInstance(new wxApp);
        static int argc = 1;
        static char name[] = "prefs_tests";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display";
        wxTheApp->CallOnInit();
        wxInitAllImageHandlers();
    }
    static void TearDownTestSuite() { wxEntryCleanup(); }

    void SetUp() override {
        root = fs::temp_directory_path() / ("nmc_prefs_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "Settings");
        SetExeFolder(plat::WindowsPath(root.string()));
        SetSettingsFolder(plat::WindowsPath((root / "Settings").string()) + "\\");
        GetProgramSettings() = ProgramSettings{};
        frame = new wxFrame(nullptr, wxID_ANY, "test", wxPoint(20, 20), wxSize(300, 200));
        frame->Show();
    }
    void TearDown() override {
        frame->Destroy();
        Pump(20);
        SetExeFolder("");
        SetSettingsFolder("");
        fs::remove_all(root);
    }

    static void Pump(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        }
    }

    static void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path Settings() const { return root / "Settings" / "NMC_Settings.ini"; }
    IniDoc Ini(const fs::path& p) const {
        IniDoc doc;
        doc.Load(plat::WindowsPath(p.string()));
        return doc;
    }

    fs::path root;
    wxFrame* frame = nullptr;
};

TEST_F(PreferencesTest, TenTabsInTheirOrderAndAScreenshot) {
    CSettingsDialog2 sheet(frame);
    const char* const expected[] = {"Stuff", "Auto hunt/Clean up", "CSV hunt", "Collections", "Log/Viewer",
                                    "CSV Stuff", "Cache", "Checking", "Plugins", "Priority"};
    ASSERT_EQ(sheet.tabs->GetPageCount(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(sheet.tabs->GetPageText(i), expected[i]) << i;

    sheet.Show();
    Pump(300);
    EXPECT_EQ(sheet.m_header.GetDescription(), "Change settings for NimbarCheck");
    EXPECT_TRUE(sheet.m_header.GetIcon().IsOk()) << "the banner shows its picture";
    const wxRect r = sheet.GetScreenRect();
    EXPECT_GT(r.width, 0);
    wxScreenDC screen;
    wxBitmap bmp(r.width, r.height);
    wxMemoryDC mem(bmp);
    mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
    mem.SelectObject(wxNullBitmap);
    const fs::path dir = fs::path(NMC_BINARY_DIR) / "artefacts";
    fs::create_directories(dir);
    bmp.SaveFile((dir / "preferences_sheet.png").string(), wxBITMAP_TYPE_PNG);
    // Every tab fits inside the sheet.
    const wxRect tabs = sheet.tabs->GetScreenRect();
    EXPECT_LE(tabs.GetRight(), r.GetRight());
    EXPECT_LE(tabs.GetBottom(), r.GetBottom());
    sheet.Hide();
}

// OK writes the keys the user changed, each within its limits; a key left as
// the sheet showed it is not written (-99: no such key after OK).
TEST_F(PreferencesTest, OkWritesTheChangedKeysWithTheirLimits) {
    // A stored removed-content hunt of 5 shows "Yes - Online only".
    Write(Settings(), "[Settings]\r\nRename2MatchCase=9\r\nHasIcons=0\r\n[Show]\r\nFinal=0\r\n");
    CSettingsDialog2 sheet(frame);
    EXPECT_EQ(sheet.general->renameChoice->GetSelection(), 0);
    sheet.general->liveSearchBox->SetValue(false);
    sheet.general->leechEdit->SetValue("250");
    sheet.autoHunt->autoHuntBox->SetValue(false);
    sheet.autoHunt->UpdateIncludeState();
    EXPECT_FALSE(sheet.autoHunt->includeBox->IsEnabled());
    sheet.cache->boxes[3]->SetValue(true);
    sheet.csvStuff->timeoutEdit->SetValue("3");
    sheet.csvStuff->intervalEdit->SetValue("900");
    sheet.priority->enableBox->SetValue(false);
    sheet.priority->loadedChoice->SetSelection(5);
    sheet.SaveAll();

    const IniDoc ini = Ini(Settings());
    struct Case {
        const char* section;
        const char* key;
        int value;
    };
    const Case cases[] = {
        {"Settings", "LiveSearch", 0},
        {"Settings", "AutoLeechThreshold", 250},
        {"Settings", "Rename2MatchCase", 9},     // out of range, shown as "No rename", left so
        {"Settings", "HasIcons", 0},             // hidden: as read
        {"Settings", "ShowSizeBar", -99},        // hidden: never written
        {"Default", "Delete2RecycleBin", -99},
        {"Show", "Final", 0},
        {"Show", "Leeches", -99},
        {"Settings", "MakeAutoHunt", -99},       // unticked as it showed
        {"Settings", "AutoIncludeRemoved", -99},
        {"Settings", "MakeRemovedHunt", -99},
        {"Settings", "CacheCDDVD", 1},
        {"Settings", "UseCache", -99},
        {"Settings", "CSVTimeoutValue", 5},      // 3 is stored as 5
        {"Settings", "CheckCSVTime", -99},       // the exchange stopped: as it showed
        {"Settings", "LoadedPriority", 5},       // stored, not applied
        {"Settings", "EnablePriority", -99},     // unticked as it showed
        {"Settings", "ExternalViewer", -99},     // no viewer offered
        {"Settings", "LoadBackground", -99},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.GetInt(c.section, c.key, -99), c.value) << c.section << " " << c.key;
    EXPECT_FALSE(ini.HasKey("CSVHunt", "CSVDir0"));
    EXPECT_EQ(GetProgramSettings().loadedPriority, 5);
}

TEST_F(PreferencesTest, IntervalAboveItsRangeIsStoredAsTheUpperBound) {
    CSettingsDialog2 sheet(frame);
    sheet.csvStuff->timeoutEdit->SetValue("2000");
    sheet.SaveAll();
    EXPECT_EQ(Ini(Settings()).GetInt("Settings", "CSVTimeoutValue", 0), 1000);

    CSettingsDialog2 again(frame);
    again.csvStuff->timeoutEdit->SetValue("60");
    again.csvStuff->intervalEdit->SetValue("900");
    again.SaveAll();
    const IniDoc ini = Ini(Settings());
    EXPECT_EQ(ini.GetInt("Settings", "CSVTimeoutValue", 0), 60);
    EXPECT_EQ(ini.GetInt("Settings", "CheckCSVTime", 0), 720);
}

// The CRC reading mode is 0 or 1 in memory once the page has shown it,
// whether the sheet ends with OK or not.
TEST_F(PreferencesTest, TheCheckingPageMakesTheCrcModeOneOfItsTwoEntries) {
    GetProgramSettings().useFastCrc = 2;
    CSettingsDialog2 sheet(frame);
    EXPECT_EQ(sheet.checking->crcChoice->GetStringSelection(), "Optimize for speed");
    sheet.CancelAll();
    EXPECT_EQ(GetProgramSettings().useFastCrc, 1);
}

TEST_F(PreferencesTest, CancelWritesNothing) {
    Write(Settings(), "[Show]\r\nFinal=0\r\n");
    const std::string before = Read(Settings());
    CSettingsDialog2 sheet(frame);
    sheet.general->showList->Check(0, false);
    sheet.cache->boxes[0]->SetValue(false);
    sheet.CancelAll();
    EXPECT_EQ(Read(Settings()), before);
    EXPECT_EQ(sheet.general->showList->GetCount(), 0u);
}

// Runs the sheet modally and types Return into `control` through the X
// server once the sheet shows with the control focused; the sheet's result.
// A sheet that Return leaves open is ended with wxID_ABORT after a while.
int ReturnInto(CSettingsDialog2& sheet, wxWindow* control) {
    const auto start = std::chrono::steady_clock::now();
    bool typed = false;
    wxTimer tick;
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!sheet.IsModal()) return;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
            sheet.EndModal(wxID_ABORT);
            return;
        }
        if (typed || !sheet.IsShownOnScreen()) return;
        if (wxWindow::FindFocus() != control) {
            control->SetFocus();
            return;
        }
        // No window manager: the keys go to the window under the pointer.
        wxUIActionSimulator sim;
        sim.MouseMove(control->GetScreenRect().GetPosition() + wxPoint(3, 3));
        sim.Char(WXK_RETURN);
        typed = true;
    });
    tick.Start(50);
    const int result = sheet.ShowModal();
    tick.Stop();
    return result;
}

// Return with a check box or a text field focused answers OK, as in every
// dialog: the sheet closes as OK closes it (nothing changed, so no settings
// file is written) and the focused control neither changes nor reports an
// activation.
TEST_F(PreferencesTest, ReturnAnswersOkAndChangesNoControl) {
    struct Case {
        const char* what;
        std::function<wxWindow*(CSettingsDialog2&)> control;
    };
    const Case cases[] = {
        {"the tray check box", [](CSettingsDialog2& s) { return s.general->minimizeBox; }},
        {"a text field", [](CSettingsDialog2& s) { return s.general->leechEdit; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Settings());
        CSettingsDialog2 sheet(frame);
        wxWindow* control = c.control(sheet);
        const bool trayBefore = sheet.general->minimizeBox->GetValue();
        const wxString leechBefore = sheet.general->leechEdit->GetValue();
        int reported = 0;
        for (const wxEventTypeTag<wxCommandEvent>& t : {wxEVT_CHECKBOX, wxEVT_TEXT})
            control->Bind(t, [&reported](wxCommandEvent& e) {
                ++reported;
                e.Skip();
            });
        ASSERT_EQ(ReturnInto(sheet, control), wxID_OK) << "Return closed the sheet as OK";
        EXPECT_EQ(reported, 0);
        EXPECT_EQ(sheet.general->minimizeBox->GetValue(), trayBefore);
        EXPECT_EQ(sheet.general->leechEdit->GetValue(), leechBefore);
        EXPECT_FALSE(fs::exists(Settings())) << "OK with nothing changed wrote the settings";
    }
}

TEST_F(PreferencesTest, ReorderedSitesGetPrioritiesInListOrder) {
    const fs::path reps = root / "Settings" / "NB-csv-Reps.ini";
    Write(reps,
          "[SiteA]\r\nC6=Alpha\r\nPriority=10\r\n"
          "[SiteB]\r\nC6=Beta\r\nPriority=20\r\nStatus=OFF\r\n"
          "[SiteC]\r\nC6=Gamma\r\nPriority=30\r\n");
    CSettingsDialog2 sheet(frame);
    wxListCtrl* table = sheet.csvStuff->siteTable;
    ASSERT_EQ(table->GetItemCount(), 3);
    EXPECT_FALSE(table->IsItemChecked(1));
    // Gamma up twice: C, A, B. "Up" on the top row does nothing.
    table->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    sheet.csvStuff->MoveSite(-1);
    sheet.csvStuff->MoveSite(-1);
    sheet.csvStuff->MoveSite(-1);
    EXPECT_EQ(table->GetItemText(0), "Gamma");
    EXPECT_EQ(table->GetItemText(1), "Alpha");
    EXPECT_EQ(table->GetItemText(2), "Beta");
    table->CheckItem(1, false);
    sheet.SaveAll();

    const IniDoc ini = Ini(reps);
    EXPECT_EQ(ini.GetInt("SiteC", "Priority", 0), 10);
    EXPECT_EQ(ini.GetInt("SiteA", "Priority", 0), 20);
    EXPECT_EQ(ini.GetInt("SiteB", "Priority", 0), 30);
    EXPECT_FALSE(ini.HasKey("SiteC", "Status")) << "left on as it showed: not written";
    EXPECT_EQ(ini.GetString("SiteA", "Status", {}, 260), "OFF");
    EXPECT_EQ(ini.GetString("SiteB", "Status", {}, 260), "OFF");
    EXPECT_EQ(ini.Sections().size(), 3u);  // the built-in site is never written
}

// A title, network or channel typed in characters the settings files cannot
// hold is refused by field and character when OK is pressed: the sheet stays
// open and no settings file changes.
TEST_F(PreferencesTest, TypedTextsTheFilesCannotHoldAreRefusedAndNothingIsStored) {
    Unattended boxes;
    SetUserInteraction(&boxes);
    Write(Settings(), "[Settings]\r\nLiveSearch=1\r\n[Default]\r\nNetwork=Rizon\r\nChannel=#pics\r\n");
    const std::string before = Read(Settings());
    struct Case {
        const char* field;
        std::function<wxTextEntry*(CSettingsDialog*)> entry;
        const char* typed;  // UTF-8
        const char* code;
    };
    const Case cases[] = {
        {"Title", [](CSettingsDialog* g) { return static_cast<wxTextEntry*>(g->titleEdit); },
         "\xce\x91\xce\xbd\xcf\x84\xce\xaf\xce\xb3\xcf\x81\xce\xb1\xcf\x86\xce\xbf", "U+0391"},
        {"Network", [](CSettingsDialog* g) { return static_cast<wxTextEntry*>(g->networkCombo); },
         "\xe7\x9b\xae\xe5\xbd\x95", "U+76EE"},
        {"Channel", [](CSettingsDialog* g) { return static_cast<wxTextEntry*>(g->channelCombo); },
         "#\xce\x91\xce\xbd\xcf\x84\xce\xaf\xce\xb3\xcf\x81\xce\xb1\xcf\x86\xce\xbf", "U+0391"},
    };
    for (const Case& c : cases) {
        boxes.asked.clear();
        CSettingsDialog2 sheet(frame);
        sheet.Show();
        Pump(100);
        sheet.general->liveSearchBox->SetValue(false);  // a change OK would store
        c.entry(sheet.general)->ChangeValue(wxString::FromUTF8(c.typed));
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        ok.SetEventObject(sheet.FindWindow(wxID_OK));
        sheet.GetEventHandler()->ProcessEvent(ok);
        EXPECT_TRUE(sheet.IsShown()) << c.field;
        ASSERT_EQ(boxes.asked.size(), 1u) << c.field;
        // The field, the character with its code, and the text as typed.
        EXPECT_EQ(boxes.asked[0].rfind(std::string(c.field) + ": the character \"", 0), 0u) << boxes.asked[0];
        EXPECT_NE(boxes.asked[0].find(std::string("(") + c.code + ")"), std::string::npos) << boxes.asked[0];
        EXPECT_NE(boxes.asked[0].find(c.typed), std::string::npos) << boxes.asked[0];
        EXPECT_EQ(Read(Settings()), before) << c.field;
        sheet.Hide();
    }
    SetUserInteraction(nullptr);
}

}  // namespace
