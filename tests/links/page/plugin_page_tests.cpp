// The plug-in settings page on a real window (run under Xvfb): switches,
// load and unload, and what OK and Cancel leave behind.
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "links/PluginHost.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "ui/dialogs/PluginMenus.h"
#include "ui/dialogs/PluginPage.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Opens the plug-in settings page in a real frame, works its controls and checks what is loaded
// and what is written. Each test gets a fresh folder with two plug-ins and its own ini files; the
// page changes the global plug-in manager and program settings, and the tests read both back along
// with the files. No event loop runs: helpers change a control and then hand its event to the
// handler themselves. A manager that should exist before the page opens has to be set before Page
// is called.
class PluginPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The application object must be in place before wxEntryStart, which uses it. The
        // arguments are static because wxWidgets keeps hold of them after this function returns.
        wxApp::SetInstance(new wxApp);
        static int argc = 1;
        static char name[] = "links_page_tests";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display";
        wxTheApp->CallOnInit();
    }
    static void TearDownTestSuite() { wxEntryCleanup(); }

    void SetUp() override {
        root = fs::temp_directory_path() / ("nmc_page_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The name holds the process id and the test's name, so parallel runs do not meet;
        // anything left under the same name is cleared first.
        fs::remove_all(root);
        fs::create_directories(root / "Plugins");
        fs::create_directories(root / "Settings");
        for (auto [built, name] : {std::pair{NMC_GOOD_PLUGIN, "good.so"}, std::pair{NMC_NOSETUP_PLUGIN, "alpha.so"}}) {
            fs::copy_file(built, root / "Plugins" / name);
            // The host refuses libraries that group or others may write, so the mode is set here
            // and not taken over from the built file.
            fs::permissions(root / "Plugins" / name, fs::perms(0644));
        }
        plugins::SetRunnerPath(NMC_PLUGIN_RUNNER);
        SetExeFolder(plat::WindowsPath(root.string()));
        SetSettingsFolder(plat::WindowsPath((root / "Settings").string()) + "\\");
        // Written before any manager exists, because the switches are read when the plug-ins load.
        // The other keys stay absent on purpose.
        plat::WritePrivateProfileString("good.so", "NMC_PreCheck", "1", GetPluginIniPath().c_str());
        GetProgramSettings().usePlugins = 0;
        frame = new wxFrame(nullptr, wxID_ANY, "test");
    }
    void TearDown() override {
        // Destroying the frame takes its page along. The manager and the profile cache are dealt
        // with before the folder they work on is removed.
        frame->Destroy();
        SetPluginManager(nullptr);
        SetExeFolder("");
        SetSettingsFolder("");
        plat::ProfileFlushCache();
        fs::remove_all(root);
    }
    CPluginTab* Page() {
        // The frame is the parent and owns the page, so the tests do not delete it.
        auto* page = new CPluginTab(frame);
        frame->Show();
        return page;
    }
    static void Click(wxWindow* w, wxEventType type) {
        // Builds the event a user's click would cause and runs the handler before returning. For a
        // check box the event also carries the new state, which handlers read from the event and
        // not from the control.
        wxCommandEvent e(type, w->GetId());
        e.SetEventObject(w);
        if (auto* box = dynamic_cast<wxCheckBox*>(w)) e.SetInt(box->GetValue());
        w->GetEventHandler()->ProcessEvent(e);
    }
    static void Select(wxChoice* c, const std::string& text) {
        // wxWidgets sends no event for a selection made by code, so the page would go on showing
        // the previous plug-in without the Click that follows.
        c->SetStringSelection(text);
        Click(c, wxEVT_CHOICE);
    }
    std::vector<std::string> Combo(CPluginTab* p) {
        std::vector<std::string> v;
        for (unsigned i = 0; i < p->pluginCombo->GetCount(); ++i) v.push_back(p->pluginCombo->GetString(i).ToStdString());
        return v;
    }
    std::string Switch(const std::string& key) {
        // The default of -9 stands for a missing key, which keeps "not written" apart from a
        // switch written as 0.
        return std::to_string(plat::GetPrivateProfileInt("good.so", key.c_str(), -9, GetPluginIniPath()));
    }

    fs::path root;
    wxFrame* frame = nullptr;
};

}  // namespace

TEST_F(PluginPageTest, TickingEnableLoadsAtOnceAndCancelUnloads) {
    CPluginTab* p = Page();
    EXPECT_FALSE(p->enableBox->GetValue());
    EXPECT_EQ(p->pluginCombo->GetCount(), 0u);
    EXPECT_FALSE(p->setupButton->IsEnabled());

    // SetValue moves the tick but tells the page nothing; loading starts with the event on the
    // next line.
    p->enableBox->SetValue(true);
    Click(p->enableBox, wxEVT_CHECKBOX);
    ASSERT_NE(GetPluginManager(), nullptr);
    EXPECT_EQ(Combo(p), (std::vector<std::string>{"alpha.so", "good.so"})) << "sorted by name";
    // SetUp wrote just NMC_PreCheck, so a 0 here, and not -9, can come from nothing but the load.
    EXPECT_EQ(Switch("NMC_PostCheck"), "0") << "loading writes the switches back";

    Select(p->pluginCombo, "alpha.so");
    EXPECT_FALSE(p->setupButton->IsEnabled()) << "no set-up export";
    Select(p->pluginCombo, "good.so");
    EXPECT_TRUE(p->setupButton->IsEnabled());
    EXPECT_EQ(p->descriptionBox->GetValue(), "Good plug-in");
    // The rows are read by index below, so a wrong count ends the test here. Row 0 is ticked
    // through the key from SetUp; row 1 had no key and is off.
    ASSERT_EQ(p->entryList->GetItemCount(), 5);
    EXPECT_EQ(p->entryList->GetItemText(0, 0), "NMC_PreCheck");
    EXPECT_EQ(p->entryList->GetItemText(0, 1), "describes PreCheck");
    EXPECT_TRUE(p->entryList->IsItemChecked(0));
    EXPECT_FALSE(p->entryList->IsItemChecked(1));
    Click(p->setupButton, wxEVT_BUTTON);  // answers; nothing shown

    // The setting was 0 when the page opened, so cancelling takes back the load that the tick
    // caused.
    p->Cancel();
    EXPECT_EQ(GetPluginManager(), nullptr);
    EXPECT_EQ(p->pluginCombo->GetCount(), 0u);
    EXPECT_EQ(GetProgramSettings().usePlugins, 0);
}

TEST_F(PluginPageTest, EntrySwitchesSurviveMovingAroundAndCancelReadsThemBack) {
    GetProgramSettings().usePlugins = 1;
    SetPluginManager(std::make_unique<CPluginManager>(GetPluginFolder()));
    CPluginTab* p = Page();
    Select(p->pluginCombo, "good.so");
    p->entryList->CheckItem(0, false);
    // Choosing another plug-in and returning fills the list again, so the cleared tick survives
    // only if the page stored it outside the list control.
    Select(p->pluginCombo, "alpha.so");
    Select(p->pluginCombo, "good.so");
    EXPECT_FALSE(p->entryList->IsItemChecked(0));

    p->Cancel();
    // Here the plug-ins were in use before the page opened: Cancel drops the changed switches but
    // leaves the manager loaded.
    ASSERT_NE(GetPluginManager(), nullptr);
    Select(p->pluginCombo, "good.so");
    EXPECT_TRUE(p->entryList->IsItemChecked(0)) << "read again from NMC_Plugin.ini";
    EXPECT_EQ(Switch("NMC_PreCheck"), "1");
}

TEST_F(PluginPageTest, OkWritesTheSwitchesAndMatchesTheEnableBox) {
    GetProgramSettings().usePlugins = 1;
    SetPluginManager(std::make_unique<CPluginManager>(GetPluginFolder()));
    CPluginTab* p = Page();
    Select(p->pluginCombo, "good.so");
    p->entryList->CheckItem(0, false);
    p->entryList->CheckItem(4, true);  // NMC_Tool1
    p->enableBox->SetValue(false);
    Click(p->enableBox, wxEVT_CHECKBOX);
    EXPECT_NE(GetPluginManager(), nullptr) << "unticking changes nothing until OK";

    // The changed switches reach the file even though the same call unloads the plug-ins that hold
    // them.
    p->SaveSettings();
    EXPECT_EQ(GetPluginManager(), nullptr);
    EXPECT_EQ(GetProgramSettings().usePlugins, 0);
    EXPECT_EQ(plat::GetPrivateProfileInt("Settings", "UsePlugins", -9, GetSettingsIniPath()), 0);
    EXPECT_EQ(Switch("NMC_PreCheck"), "0");
    EXPECT_EQ(Switch("NMC_Tool1"), "1");

    // "Unload" with the box ticked: OK loads them again.
    p->enableBox->SetValue(true);
    Click(p->loadButton, wxEVT_BUTTON);
    EXPECT_EQ(p->pluginCombo->GetCount(), 2u);
    Click(p->unloadButton, wxEVT_BUTTON);
    EXPECT_EQ(p->pluginCombo->GetCount(), 0u);
    p->SaveSettings();
    ASSERT_NE(GetPluginManager(), nullptr);
    EXPECT_EQ(p->pluginCombo->GetCount(), 2u);

    // The Plugins menu of a frame with a fifth menu lists the switched-on tool.
    auto* bar = new wxMenuBar;
    // The menu is looked up by position, so five menus are needed to give index 4.
    for (const char* m : {"File", "Edit", "View", "Collections", "Tools"}) bar->Append(new wxMenu, m);
    frame->SetMenuBar(bar);
    RebuildPluginsMenu(frame);
    RebuildPluginsMenu(frame);
    wxMenu* tools = bar->GetMenu(4);
    ASSERT_EQ(tools->GetMenuItemCount(), 1u) << "rebuilt, not added twice";
    wxMenuItem* plugins = tools->FindItemByPosition(0);
    EXPECT_EQ(plugins->GetItemLabelText(), "Plugins");
    ASSERT_TRUE(plugins->IsSubMenu());
    // One item, because NMC_Tool1 was saved as on above and it is the single tool switched on. Its
    // command id is 28500 plus the entry's own id, 1000.
    ASSERT_EQ(plugins->GetSubMenu()->GetMenuItemCount(), 1u);
    wxMenuItem* tool = plugins->GetSubMenu()->FindItemByPosition(0);
    EXPECT_EQ(tool->GetId(), 28500 + 1000);
    EXPECT_EQ(tool->GetItemLabelText(), "caption Tool1");
}

// OK writes only the switches the user changed: one another program changed
// while the page was open keeps that program's value (the user's change of
// it said in red), and OK with nothing changed leaves the file as it was.
TEST_F(PluginPageTest, OkWritesOnlyTheSwitchesTheUserChangedAndKeepsOnesChangedMeanwhile) {
    GetProgramSettings().usePlugins = 1;
    SetPluginManager(std::make_unique<CPluginManager>(GetPluginFolder()));
    const std::string file = GetPluginIniPath();
    auto bytes = [&file] {
        std::string text;
        plat::ReadWholeFile(file, text);
        return text;
    };
    struct Case {
        const char* name;
        bool userUnticksPreCheck;  // row 0, ticked as the page opens
        const char* scriptPreCheck;     // what another program writes meanwhile (nullptr: nothing)
        const char* scriptTool1;
        const char* wantPreCheck;
        const char* wantTool1;
        bool said;
    };
    // In the last row the page opens with 1, the other program writes 5 and the user asks for 0:
    // the 5 stays and the log says so. In the row before, the user touched nothing, so 5 and 1
    // stay without a word.
    const Case cases[] = {
        {"nothing changed", false, nullptr, nullptr, "1", "0", false},
        {"user only", true, nullptr, nullptr, "0", "0", false},
        {"other program only", false, "5", "1", "5", "1", false},
        {"both", true, "5", nullptr, "5", "0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both keys go back to a known start and are read again, since the round before left its
        // own values in the file and in the loaded entries.
        plat::WritePrivateProfileString("good.so", "NMC_PreCheck", "1", file.c_str());
        plat::WritePrivateProfileString("good.so", "NMC_Tool1", "0", file.c_str());
        GetPluginManager()->ReloadPluginEntryPoints();
        CPluginTab* p = Page();
        Select(p->pluginCombo, "good.so");
        plat::ProfileFlushCache();
        const std::string before = bytes();
        while (GetLogList().RemoveHead()) {}
        if (c.scriptPreCheck) plat::WritePrivateProfileString("good.so", "NMC_PreCheck", c.scriptPreCheck, file.c_str());
        if (c.scriptTool1) plat::WritePrivateProfileString("good.so", "NMC_Tool1", c.scriptTool1, file.c_str());
        // Taken after the other program's writes and before the save, so it is the exact content a
        // save without user changes has to leave.
        const std::string meanwhile = bytes();
        if (c.userUnticksPreCheck) p->entryList->CheckItem(0, false);
        p->SaveSettings();
        plat::ProfileFlushCache();
        EXPECT_EQ(Switch("NMC_PreCheck"), c.wantPreCheck);
        EXPECT_EQ(Switch("NMC_Tool1"), c.wantTool1);
        if (!c.userUnticksPreCheck) {
            EXPECT_EQ(bytes(), meanwhile) << "nothing of the user's to write";
        }
        bool said = false;
        while (auto e = GetLogList().RemoveHead())
            said |= e->GetText().find("NMC_PreCheck not written") != std::string::npos;
        EXPECT_EQ(said, c.said);
        if (!c.scriptPreCheck && !c.scriptTool1 && !c.userUnticksPreCheck) {
            EXPECT_EQ(bytes(), before);
        }
        // The next round opens another page on the same frame, so this one is removed first.
        p->Destroy();
    }
}
