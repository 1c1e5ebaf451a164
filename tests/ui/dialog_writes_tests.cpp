// What the settings dialogs write at OK, in this process under Xvfb on a
// sample IRC client folder: each real dialog is opened through the program's
// own call, a field's key is written by "the script" while the dialog stands
// open, and OK is pressed with and without the user's change of that field.
// The file keeps the script's value either way (the user's change of it is
// said in red, naming the field); a field the user changed that nobody else
// touched is written; OK with nothing changed writes no file at all.
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/UserInteraction.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tests/support/TestDocument.h"
#include "tests/ui/IrcFolderMaker.h"
#include "tests/ui/WxTestSupport.h"
#include "media/Backup.h"
#include "ui/dialogs/BackupDialogs.h"
#include "ui/dialogs/ColorSchemeDlg.h"
#include "ui/dialogs/PathsDlg.h"
#include "ui/dialogs/PreferencesSheet.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/dialogs/SetupSeries.h"
#include "ui/dialogs/ToolDialogs.h"
#include "ui/main/WxBridge.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

namespace fs = std::filesystem;

namespace {

// Message boxes answered; the collection properties shown by the program's
// own bridge.
class DialogUi : public UserInteraction {
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return IDOK; }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
    bool EditCollectionSetup(CollectionSetupValues& values) override { return bridge.EditCollectionSetup(values); }
    WxBridge bridge;
};

// A file's bytes and its identity: a rewrite (a new file renamed over it)
// shows as another inode or change time even with the same bytes.
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    long long changed = 0;
    bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> Snapshot(const fs::path& root) {
    std::map<std::string, FileState> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        files[e.path().string()] = {s.str(), st.st_ino, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    }
    return files;
}

void Press(wxWindow* dlg, int id) {
    wxCommandEvent ev(wxEVT_BUTTON, id);
    ev.SetEventObject(dlg->FindWindow(id));
    dlg->GetEventHandler()->ProcessEvent(ev);
}

// Runs `open`, which shows a dialog modally; once a dialog named `name` is
// up and modal, `act` runs on it and OK is pressed (Cancel when OK left it
// open). False when no such dialog came up.
bool WhileOpen(const std::function<void()>& open, const std::string& name, const std::function<void(wxDialog*)>& act) {
    bool done = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (done) return;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* dlg = dynamic_cast<wxDialog*>(w); dlg && dlg->IsModal() && dlg->GetName() == name) {
                done = true;
                act(dlg);
                Press(dlg, wxID_OK);
                if (dlg->IsModal()) Press(dlg, wxID_CANCEL);
                return;
            }
    });
    timer.Start(30);
    open();
    timer.Stop();
    return done;
}

// The test's folder in the shared files' form, for the paths of the rows
// below: "{work}" in a row's text stands for it.
std::string g_workFolder;

std::string Expand(const char* text) {
    std::string s = text;
    if (const auto at = s.find("{work}"); at != std::string::npos) s.replace(at, 6, g_workFolder);
    return s;
}

template <class W>
W* Named(wxWindow* dlg, const char* name) {
    return dynamic_cast<W*>(wxWindow::FindWindowByName(name, dlg));
}

class DialogWritesTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { wxtest::StartWx("dialog_writes_tests"); }

    void SetUp() override {
        static int n = 0;
        work = fs::temp_directory_path() / ("nmcwrites" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(work);
        irc = work / "irc";
        ircmaker::Make(irc, ircmaker::Sample());
        g_workFolder = ircmaker::Win(work);
        SetUserInteraction(&ui);
        doc = OpenTestDocument(work, irc);
        ASSERT_TRUE(doc);
        parent = new wxFrame(nullptr, wxID_ANY, "Parent", wxPoint(50, 50), wxSize(900, 700));
        parent->Show();
        wxtest::Pump(30);
    }
    void TearDown() override {
        parent->Destroy();
        wxtest::Pump(30);
        doc.reset();
        SetUserInteraction(nullptr);
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    fs::path Settings() const { return irc / "nimbar" / "Settings"; }

    fs::path work, irc;
    DialogUi ui;
    std::unique_ptr<CNimbarCheckDoc> doc;
    wxFrame* parent = nullptr;
};

// One field of one dialog: where its key lives, how the dialog opens, and
// the user's change of the field.
struct Field {
    const char* dialog;  // the dialog's window name
    const char* field;   // as the red line names it
    std::function<std::string(DialogWritesTest&)> file;
    const char* section;
    const char* key;
    const char* script;  // what the script writes while the dialog is open
    const char* user;    // what the user's change makes the key
    std::function<void(DialogWritesTest&, wxWindow*)> open;
    std::function<void(wxDialog*)> change;
    // Before the dialog opens (and before the files are looked at).
    std::function<void(DialogWritesTest&)> prepare = {};
    // How the line that says the user's change was not written starts
    // (nullptr: "<field> not written").
    const char* said = nullptr;
};

}  // namespace

TEST_F(DialogWritesTest, EachDialogWritesOnlyWhatTheUserChangedAndKeepsWhatTheScriptWroteMeanwhile) {
    auto settings = [](DialogWritesTest& t) { return ircmaker::Win(t.Settings() / "NMC_Settings.ini"); };
    auto paths = [](DialogWritesTest& t) { return ircmaker::Win(t.Settings() / "NMC_Paths.ini"); };
    auto colours = [](DialogWritesTest& t) { return ircmaker::Win(t.Settings() / "NMC_Colors.ini"); };
    auto store = [](DialogWritesTest&) { return mdl::GetCollectionStore().GetShardPath("Birds"); };
    auto preferences = [](DialogWritesTest&, wxWindow* p) {
        bool reload = false;
        RunPreferencesSheet(p, reload);
    };
    auto general = [](wxDialog* d) { return static_cast<CSettingsDialog2*>(d)->general; };
    auto defaultPaths = [](DialogWritesTest&, wxWindow* p) { RunCollectionPathsDialog(p); };
    auto setup = [](DialogWritesTest& t, wxWindow*) {
        CollectionPtr birds = t.doc->FindCollectionByName("BIRDS");
        ASSERT_TRUE(birds);
        birds->EditSetup();
    };
    auto setupBox = [](wxDialog* d, int id) { return dynamic_cast<wxCheckBox*>(d->FindWindow(id)); };
    auto sheet = [](wxDialog* d) { return static_cast<CSettingsDialog2*>(d); };
    auto trigger = [](DialogWritesTest& t) { return t.doc->FindCollectionByName("BIRDS")->GetTriggerPath(); };
    // A trigger's own paths dialog (its keys are in NMC_Paths.ini).
    auto triggerPaths = [](DialogWritesTest& t, wxWindow* p) {
        ASSERT_FALSE(t.doc->triggers.empty());
        RunTriggerPathsDialog(p, *t.doc->triggers.front());
    };
    auto hdBackup = [](DialogWritesTest& t, wxWindow* p) {
        BackupChoice choice;
        RunHDBackup(p, {t.doc->FindCollectionByName("BIRDS")}, choice);
    };
    // The backup goes to a folder of the test's own.
    auto backupBase = [](DialogWritesTest& t) {
        ASSERT_TRUE(WriteIniString("HDBackup", "BasePath", ircmaker::Win(t.work / "backup", true),
                                   ircmaker::Win(t.Settings() / "NMC_Settings.ini")));
    };
    const Field fields[] = {
        {"preferences", "Network", settings, "Default", "Network", "ScriptNet", "UserNet", preferences,
         [=](wxDialog* d) { general(d)->networkCombo->SetValue("UserNet"); }},
        {"preferences", "Channel", settings, "Default", "Channel", "#script", "#user", preferences,
         [=](wxDialog* d) { general(d)->channelCombo->SetValue("#user"); }},
        {"preferences", "Auto get new CSV", settings, "Default", "AutoGetCSV", "7", "1", preferences,
         [=](wxDialog* d) { general(d)->autoGetCsvBox->SetValue(true); }},
        {"preferences", "Place NMC in tray when minimized", settings, "Settings", "Minimize2Tray", "7", "1", preferences,
         [=](wxDialog* d) { general(d)->minimizeBox->SetValue(true); }},
        {"preferences", "Use cache when hunting", settings, "Settings", "CacheHunt", "7", "1", preferences,
         [](wxDialog* d) { static_cast<CSettingsDialog2*>(d)->cache->boxes[4]->SetValue(true); }},
        {"paths", "CSV path", paths, "DefaultTriggers", "CSVPath", "Z:\\script\\lists\\", "Z:\\user\\lists\\",
         defaultPaths, [](wxDialog* d) { Named<wxTextCtrl>(d, "csvpath")->ChangeValue("Z:\\user\\lists\\"); }},
        {"paths", "Network", settings, "Default", "Network", "ScriptNet", "UserNet", defaultPaths,
         [](wxDialog* d) { Named<wxComboBox>(d, "network")->SetValue("UserNet"); }},
        {"paths", "Remove spaces", settings, "Settings", "RemoveSpaces", "7", "1", defaultPaths,
         [](wxDialog* d) { Named<wxCheckBox>(d, "removespaces")->SetValue(true); }},
        {"setup", "Channel", store, "Birds", "Channel", "#script", "#user", setup,
         [=](wxDialog* d) {
             setupBox(d, 1125)->SetValue(false);
             static_cast<CSetupSeries*>(d)->ToggleDefaultNetwork();
             dynamic_cast<wxComboBox*>(d->FindWindow(1124))->SetValue("UserNet");
             dynamic_cast<wxComboBox*>(d->FindWindow(1123))->SetValue("#user");
         }},
        {"setup", "Auto get new CSV", store, "Birds", "AutoGetCSV", "7", "1", setup,
         [=](wxDialog* d) { setupBox(d, 1126)->SetValue(true); }},
        // The record's own keys in the trigger file.
        {"setup", "Name", trigger, "Birds", "Name", "Birds by the script", "Birds by the user", setup,
         [](wxDialog* d) { Named<wxTextCtrl>(d, "name")->ChangeValue("Birds by the user"); }},
        {"setup", "Collection path", trigger, "Birds", "Path", "{work}\\script\\birds\\", "{work}\\user\\birds\\",
         setup, [](wxDialog* d) { Named<wxComboBox>(d, "folder")->SetValue(Expand("{work}\\user\\birds\\")); }, {},
         "Folder not changed for BIRDS"},
        // A trigger's own network and channel, in NMC_Paths.ini.
        {"paths", "Channel", paths, "Sample.trg", "Channel", "#script", "#user", triggerPaths,
         [](wxDialog* d) {
             auto* useDefault = Named<wxCheckBox>(d, "usedefault");
             useDefault->SetValue(false);
             wxCommandEvent click(wxEVT_CHECKBOX, useDefault->GetId());
             click.SetEventObject(useDefault);
             useDefault->GetEventHandler()->ProcessEvent(click);
             Named<wxComboBox>(d, "network")->SetValue("UserNet");
             Named<wxComboBox>(d, "channel")->SetValue("#user");
         }},
        {"preferences", "Log to file", settings, "Settings", "Log2File", "7", "1", preferences,
         [=](wxDialog* d) { sheet(d)->logPage->logBox->SetValue(true); }},
        {"preferences", "NMC priority when loaded", settings, "Settings", "LoadedPriority", "5", "1", preferences,
         [=](wxDialog* d) { sheet(d)->priority->loadedChoice->SetSelection(1); }},
        {"preferences", "Check for CSV every (min)", settings, "Settings", "CheckCSVTime", "120", "60", preferences,
         [=](wxDialog* d) { sheet(d)->csvStuff->intervalEdit->ChangeValue("60"); }},
        {"hdbackup", "Verify", settings, "HDBackup", "Verify", "7", "0", hdBackup,
         [](wxDialog* d) { static_cast<CHDBackup*>(d)->m_verify->SetValue(false); }, backupBase},
        {"hdbackup", "Backup base path", settings, "HDBackup", "BasePath", "{work}\\script\\backup\\",
         "{work}\\user\\backup\\", hdBackup,
         [](wxDialog* d) { static_cast<CHDBackup*>(d)->m_basePath->SetPath(Expand("{work}\\user\\backup\\")); },
         backupBase},
        {"colors", "clrComplete", colours, "Default", "clrComplete", "255", "65280",
         [](DialogWritesTest&, wxWindow* p) { RunColorSchemeDialog(p); },
         [](wxDialog* d) { static_cast<CChooseColor*>(d)->Colors()[clrComplete] = 0x00FF00; }},
        {"spacemanager", "Free space", settings, "SpaceManager", "Threshold", "9", "42",
         [](DialogWritesTest&, wxWindow* p) { RunSpaceManagerDialog(p); },
         [](wxDialog* d) { static_cast<CFreeSpaceManager*>(d)->m_threshold->ChangeValue("42"); }},
        {"autohuntpaths", "Hunt in RAR files", settings, "AutoHunt", "HuntInRar", "7", "1",
         [](DialogWritesTest&, wxWindow* p) { RunAutoHuntFolderList(p); },
         [](wxDialog* d) { Named<wxCheckBox>(d, "huntrar")->SetValue(true); }},
    };

    enum class Run { nothingChanged, userOnly, scriptOnly, both };
    for (const Field& f : fields) {
        for (Run run : {Run::nothingChanged, Run::userOnly, Run::scriptOnly, Run::both}) {
            SCOPED_TRACE(std::string(f.dialog) + " " + f.key + " run " + std::to_string(int(run)));
            TearDown();
            SetUp();
            if (f.prepare) f.prepare(*this);
            const std::string file = f.file(*this);
            ASSERT_FALSE(file.empty());
            const auto before = Snapshot(irc);
            while (GetLogList().RemoveHead()) {}
            const bool script = run == Run::scriptOnly || run == Run::both;
            const bool user = run == Run::userOnly || run == Run::both;
            ASSERT_TRUE(WhileOpen([&] { f.open(*this, parent); }, f.dialog, [&](wxDialog* d) {
                if (script) {
                    ASSERT_TRUE(plat::WritePrivateProfileString(f.section, f.key, Expand(f.script).c_str(), file));
                }
                if (user) f.change(d);
            }));
            plat::ProfileFlushCache();
            const std::string now = plat::ProfileGetString(f.section, f.key, "<none>", file);
            bool said = false;
            const std::string saying = f.said ? f.said : std::string(f.field) + " not written";
            const std::string scriptValue = Expand(f.script), userValue = Expand(f.user);
            while (auto e = GetLogList().RemoveHead())
                said |= e->GetText().find(saying) != std::string::npos &&
                        e->GetText().find(scriptValue) != std::string::npos;
            switch (run) {
            case Run::nothingChanged:
                for (const auto& [path, state] : Snapshot(irc)) {
                    const auto was = before.find(path);
                    EXPECT_TRUE(was != before.end() && was->second == state)
                        << "OK with nothing changed wrote " << path << ":\n" << state.bytes;
                }
                break;
            case Run::userOnly: EXPECT_EQ(now, userValue); break;
            case Run::scriptOnly:
                EXPECT_EQ(now, scriptValue);
                EXPECT_FALSE(said);
                break;
            case Run::both:
                EXPECT_EQ(now, scriptValue) << "the script's value stays";
                EXPECT_TRUE(said) << "the field not written is said";
                break;
            }
        }
    }
}
