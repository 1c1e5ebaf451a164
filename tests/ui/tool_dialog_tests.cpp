// The virtual-group, autohunt and hunt-folder dialogs, driven through their
// real windows in this process under Xvfb.
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "model/NimbarCheckDoc.h"
#include "model/VirtualGroups.h"
#include "ui/dialogs/HuntDialogs.h"
#include "ui/dialogs/ToolDialogs.h"
#include "tests/ui/WxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

namespace fs = std::filesystem;

namespace {

// Maps an absolute Linux path onto the Z: drive, so "/tmp/a/b" becomes "Z:\tmp\a\b". No closing
// backslash is added: callers that hand over a folder append one themselves, while file paths are
// used as they come.
std::string ToWin(const fs::path& p) {
    std::string w = "Z:" + p.string();
    std::replace(w.begin(), w.end(), '/', '\\');
    return w;
}
// Reads in binary so that CR LF pairs survive and two results can be compared byte for byte. A
// file that cannot be opened gives an empty string, the same as an empty file, so a test looking
// for text in the result fails on a missing file too.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test a fresh settings folder and a parent frame. The dialogs are locals of the test
// bodies, so they are destroyed before TearDown removes their parent and the folder they write to.
class ToolDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wxtest::StartWx("tool_dialog_tests"); }
    void SetUp() override {
        // The process id keeps two runs at the same time apart. Tests within one run share this
        // path, which is why it is emptied both before and after each of them.
        root = fs::temp_directory_path() / ("nmc_tooldlg_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Settings");
        // Has to come before a dialog is made: the tests check the dialogs' effects on the ini
        // files in this folder, so without it they would work on another one.
        SetSettingsFolder(ToWin(root / "Settings") + "\\");
        parent = new wxFrame(nullptr, wxID_ANY, "Parent", wxPoint(50, 50), wxSize(900, 700));
        parent->Show();
        Pump(50);
    }
    void TearDown() override {
        // Destroy on a top-level window just queues the deletion, and the window goes once the
        // event loop gets its turn. The pump after it provides that turn, so the frame does not
        // linger into the next test.
        parent->Destroy();
        Pump(30);
        fs::remove_all(root);
    }
    static void Pump(int ms) { wxtest::Pump(ms); }
    static void Press(wxWindow* dlg, int id) { wxtest::Press(dlg, id); }
    static void Screenshot(wxWindow* w, const std::string& file) { wxtest::Screenshot(w, file); }
    // A folder list shown, once it shows the settings it reads on a thread of its own.
    static bool ShownRead(CHuntDirectoriesDlg& dlg) {
        // Gives false when the settings have not been read after 60 seconds, so callers assert on
        // it. Folders that a test presets are put into the dialog before this call.
        dlg.Show();
        return wxtest::PumpUntil([&] { return dlg.IsRead(); }, 60000);
    }
    // Its writes, which run on a thread of its own, are done.
    static bool WritesDone() { return CHuntDirectoriesDlg::EndDiskWork(std::chrono::seconds(60)); }
    // The name is what ends up in the group file and the displayName is what the add dialog lists.
    // Tests give the two different texts so that a mix-up shows.
    static CollectionPtr Coll(const std::string& name, const std::string& display) {
        auto c = std::make_shared<CCollectionInfo>(nullptr, name);
        c->displayName = display;
        return c;
    }
    fs::path root;
    wxFrame* parent = nullptr;
};

TEST_F(ToolDialogTest, VirtualGroupIsMadeFilledAndShownInItsSettings) {
    const std::string file = ToWin(root / "Settings" / "VirtualGroups.ini");
    std::vector<CollectionPtr> colls{Coll("ABC1", "Abc one"), Coll("ABC2", "Abc two")};
    // Takes the address of the vector, so colls is declared first and outlives the groups.
    CVirtualCollections groups(file, &colls);
    {
        CVirtualGroupDlg dlg(parent, groups, &colls, false);
        dlg.Show();
        Pump(80);
        ASSERT_EQ(dlg.m_entries->GetCount(), 2u);
        EXPECT_EQ(dlg.m_entries->GetString(0), "Abc one");  // display names shown
        // Only "]" and line breaks cannot stand in a section name.
        EXPECT_FALSE(dlg.NewGroup("Best]"));
        // Both refused names are looked for again in the written file below, so a name that was
        // rejected but stored all the same would be noticed.
        EXPECT_FALSE(dlg.NewGroup("two\r\nlines"));
        EXPECT_TRUE(dlg.NewGroup("Cars/Bikes: old\\new"));
        EXPECT_TRUE(dlg.NewGroup("Favourites"));
        ASSERT_EQ(dlg.m_groups->GetCount(), 2u);
        EXPECT_EQ(dlg.m_groups->GetString(0), "Cars/Bikes: old\\new");
        dlg.m_groups->SetSelection(0);
        // Favourites is the last group selected before OK, and its members are what the settings
        // dialog is checked for further down. The test picks no entries itself, so the collections
        // stored come from the dialog's own starting state.
        dlg.m_groups->SetSelection(1);
        Screenshot(&dlg, "virtual_group_add.png");
        Press(&dlg, wxID_OK);
    }
    // Kept until the end of the test as well, where it is the reference for what Cancel must leave
    // behind.
    const std::string written = Slurp(root / "Settings" / "VirtualGroups.ini");
    EXPECT_NE(written.find("Favourites"), std::string::npos);
    EXPECT_NE(written.find("ABC1"), std::string::npos);  // collection names stored
    EXPECT_EQ(written.find("Best"), std::string::npos);
    EXPECT_EQ(written.find("lines"), std::string::npos);
    // The other name stands as its section and reads back as it was entered.
    EXPECT_NE(written.find("[Cars/Bikes: old\\new]"), std::string::npos) << written;
    // A second object built from the file proves that the name survives writing and parsing;
    // asking groups would just show what is in memory.
    CVirtualCollections reread(file, &colls);
    EXPECT_TRUE(reread.HasGroup("Cars/Bikes: old\\new"));

    CVirtualGroupSettingDlg settings(parent, groups, "Favourites");
    settings.Show();
    Pump(80);
    ASSERT_EQ(settings.m_include->GetCount(), 2u);
    // This list shows the stored collection name, ABC1, where the add dialog showed "Abc one" for
    // the same collection.
    EXPECT_EQ(settings.m_include->GetString(0), "ABC1");
    EXPECT_TRUE(settings.m_include->IsSelected(0));
    Screenshot(&settings, "virtual_group_settings.png");
    // Cancel leaves the file as it was.
    settings.m_include->Deselect(0);
    Press(&settings, wxID_CANCEL);
    EXPECT_EQ(Slurp(root / "Settings" / "VirtualGroups.ini"), written);
}

// Runs the same edit twice, first ended with Cancel and then with OK, against one paths file. The
// foreign [Other] section in it shows whether a write keeps what it does not own.
TEST_F(ToolDialogTest, AutohuntRuleIsAddedAndWrittenAndCancelWritesNothing) {
    CNimbarCheckDoc doc;
    doc.scriptFolder = ToWin(root) + "\\";
    auto coll = Coll("PICS12", "Pictures");
    doc.collections.push_back(coll);
    const fs::path paths = root / "Settings" / "NMC_Paths.ini";
    std::ofstream(paths, std::ios::binary) << "[Other]\r\nKeep=1\r\n";
    const std::string before = Slurp(paths);

    // Opens nothing by itself: it installs the callback that AddPath runs in place of a rule
    // editor shown to a user. It must therefore be called before AddPath. The value of Apply goes
    // back to the list as the outcome of the edit.
    auto editWith = [&](CAutoHuntDialog& list, const std::string& filter, const std::string& folder, const char* shot) {
        // The filter, folder and file name are captured by value because the callback runs after
        // editWith has returned, when its parameters no longer exist.
        list.m_edit = [&, filter, folder, shot](CRegExFolders& rule) {
            CDialogRegExSettings ed(&list, doc, rule, coll.get());
            ed.Show();
            Pump(60);
            EXPECT_EQ(ed.m_filter->GetValue(), "PICS12");  // the collection's name is offered first
            EXPECT_FALSE(ed.Apply());                      // no folder yet: stays open
            ed.m_filter->SetValue(filter);
            ed.m_folder->SetPath(folder);
            ed.m_huntZip->SetValue(true);
            ed.TestFilter();
            // The filter is "all" in one run and "ALL" in the other, and both must match the
            // collection, so the word is taken in any case.
            EXPECT_EQ(ed.m_results->GetString(0), "PICS12 - Pictures");
            Screenshot(&ed, shot);
            return ed.Apply();
        };
    };
    {
        CAutoHuntDialog list(parent, doc, coll.get());
        list.Show();
        Pump(60);
        editWith(list, "all", "D:\\Hunt\\", "autohunt_rule_cancelled.png");
        list.AddPath();
        ASSERT_EQ(list.m_rules->GetItemCount(), 1);
        Press(&list, wxID_CANCEL);
    }
    // Waits before the file is read. Without this the comparison could succeed merely because a
    // wrong write had not happened yet.
    ASSERT_TRUE(CAutoHuntDialog::EndDiskWork(std::chrono::seconds(60)));
    EXPECT_EQ(Slurp(paths), before);  // byte-identical after Cancel
    ASSERT_EQ(doc.autoHuntRules.size(), 1u);  // the rules in memory stay changed
    // The cancelled run left its rule in memory. It is cleared so that the count of 1 below can
    // come from the second run alone.
    doc.autoHuntRules.clear();
    {
        CAutoHuntDialog list(parent, doc, coll.get());
        list.Show();
        Pump(60);
        editWith(list, "ALL", "D:\\Hunt\\", "autohunt_rule_editor.png");
        list.AddPath();
        ASSERT_EQ(list.m_rules->GetItemCount(), 1);
        // Typed as "ALL" but listed as "All"; in the file the same filter stands as "*", as
        // checked below.
        EXPECT_EQ(list.m_rules->GetItemText(0, 0), "All");
        EXPECT_EQ(list.m_rules->GetItemText(0, 4), "Yes");
        list.ShowHuntPathsFor(coll.get());
        EXPECT_GE(list.m_resulting->GetItemCount(), 1);
        Screenshot(&list, "autohunt_rules.png");
        Press(&list, wxID_OK);
    }
    // The write runs on a thread of the dialog's own.
    ASSERT_TRUE(CAutoHuntDialog::EndDiskWork(std::chrono::seconds(60)));
    const std::string after = Slurp(paths);
    EXPECT_NE(after.find("[AutoHunt]"), std::string::npos);
    EXPECT_NE(after.find("\"*\",D:\\Hunt\\,1,0,1,0,0"), std::string::npos) << after;
    EXPECT_NE(after.find("Keep=1"), std::string::npos);
}

// Covers how a folder list merges nested folders, when its OK button is enabled, and that the
// remembered folders are written after OK but not after Cancel.
TEST_F(ToolDialogTest, HuntFolderDialogOffersFoldersAndCancelWritesNothing) {
    const fs::path settings = root / "Settings" / "NMC_Settings.ini";
    std::ofstream(settings, std::ios::binary) << "[HUNT]\r\nDeleteFound=0\r\n";
    const std::string before = Slurp(settings);
    {
        CHuntDirectoriesDlg dlg(parent);
        // Set before the dialog is shown, so the list starts with a folder that lies inside the
        // one added next.
        dlg.m_folders = {"D:\\Pics\\Sets\\"};
        ASSERT_TRUE(ShownRead(dlg));
        EXPECT_FALSE(dlg.FindWindow(wxID_OK)->IsEnabled()) << "nothing to confirm until the list changes";
        EXPECT_FALSE(dlg.m_deleteFound->GetValue());
        // With its closing backslash the new entry is "D:\Pics\", which is the start of
        // "D:\Pics\Sets\". The inner folder is dropped and the count stays at 1.
        EXPECT_TRUE(dlg.AddFolder("D:\\Pics"));       // replaces the folder inside it
        // Differs in case from the listed "D:\Pics\" and still counts as lying inside it, so
        // nothing is added and the call gives false.
        EXPECT_FALSE(dlg.AddFolder("d:\\pics\\Sets"));  // already covered
        ASSERT_EQ(dlg.m_list->GetCount(), 1u);
        EXPECT_EQ(dlg.m_list->GetString(0), "D:\\Pics\\");
        EXPECT_TRUE(dlg.FindWindow(wxID_OK)->IsEnabled());
        Screenshot(&dlg, "hunt_folders.png");
        Press(&dlg, wxID_CANCEL);
    }
    ASSERT_TRUE(WritesDone());
    EXPECT_EQ(Slurp(settings), before);
    {
        CHuntDirectoriesDlg dlg(parent);
        ASSERT_TRUE(ShownRead(dlg));
        EXPECT_FALSE(dlg.FindWindow(wxID_OK)->IsEnabled());  // an empty list cannot be confirmed
        dlg.AddFolder("D:\\Pics");
        Press(&dlg, wxID_OK);
        // After OK the result is read from m_folders, in the listed form with the closing
        // backslash, although the folder was added without one.
        EXPECT_EQ(dlg.m_folders, std::vector<std::string>{"D:\\Pics\\"});
    }
    ASSERT_TRUE(WritesDone());
    const std::string after = Slurp(settings);
    EXPECT_NE(after.find("MRUDir0=D:\\Pics\\"), std::string::npos) << after;
}

// Shift held at OK skips the checks before the hunt (the keep flag).
TEST_F(ToolDialogTest, ShiftHeldAtTheHuntFolderDialogsOkClearsItsKeepFlag) {
    // The pass without Shift comes second, so it also shows that the key was really released after
    // the first.
    for (bool shift : {true, false}) {
        SCOPED_TRACE(shift ? "Shift held" : "Shift not held");
        CHuntDirectoriesDlg dlg(parent);
        ASSERT_TRUE(ShownRead(dlg));
        dlg.AddFolder("D:\\Pics");
        wxUIActionSimulator sim;
        if (shift) sim.KeyDown(WXK_SHIFT);
        // The simulated key travels through the X server and is not down at once. The wait's own
        // result is ignored because the next line asserts the state.
        wxtest::PumpUntil([&] { return wxGetKeyState(WXK_SHIFT) == shift; }, 10000);
        ASSERT_EQ(wxGetKeyState(WXK_SHIFT), shift);
        Press(&dlg, wxID_OK);
        // Released after OK has been pressed, since the flag depends on the key being down at that
        // moment. The key state belongs to the whole display, so a key left down would reach the
        // next pass and later tests.
        if (shift) sim.KeyUp(WXK_SHIFT);
        wxtest::PumpUntil([] { return !wxGetKeyState(WXK_SHIFT); }, 10000);
        EXPECT_EQ(dlg.m_keep, !shift);
        ASSERT_TRUE(WritesDone());
    }
}

// Opens both kinds of list on the same settings: the default one, where autohunt folders come in
// by a button, and the autohunt one, which hides that button and shows the MakeAutoHunt option
// instead.
TEST_F(ToolDialogTest, HuntFolderDialogListsAutohuntFoldersOnlyWhenAsked) {
    const fs::path settings = root / "Settings" / "NMC_Settings.ini";
    std::ofstream(settings, std::ios::binary) << "[Settings]\r\nMakeAutoHunt=1\r\n";
    {
        CHuntDirectoriesDlg dlg(parent);
        // One folder has its closing backslash and the other does not; both must be listed with
        // one.
        dlg.m_autoHuntFolders = {"D:\\Auto\\", "E:\\More"};
        ASSERT_TRUE(ShownRead(dlg));
        EXPECT_EQ(dlg.m_list->GetCount(), 0u);  // nothing is hunted unless added
        EXPECT_FALSE(dlg.FindWindow(wxID_OK)->IsEnabled());
        EXPECT_FALSE(dlg.m_autoBeforeLeech->IsShown());
        Press(&dlg, 1000);  // "Add autohunt paths"
        ASSERT_EQ(dlg.m_list->GetCount(), 2u);
        EXPECT_EQ(dlg.m_list->GetString(0), "D:\\Auto\\");
        EXPECT_EQ(dlg.m_list->GetString(1), "E:\\More\\");
        EXPECT_TRUE(dlg.FindWindow(wxID_OK)->IsEnabled());
        Press(&dlg, wxID_CANCEL);
    }
    {
        CHuntDirectoriesDlg dlg(parent, FolderListKind::AutoHunt);
        dlg.m_folders = {"D:\\Auto\\"};
        ASSERT_TRUE(ShownRead(dlg));
        EXPECT_TRUE(dlg.m_autoBeforeLeech->IsShown());
        EXPECT_TRUE(dlg.m_autoBeforeLeech->GetValue());  // from MakeAutoHunt
        EXPECT_FALSE(dlg.FindWindow(1000)->IsShown());
        // The file says 1, so turning the option off is a real change and must appear as 0 after
        // OK.
        dlg.m_autoBeforeLeech->SetValue(false);
        Press(&dlg, wxID_OK);
    }
    ASSERT_TRUE(WritesDone());
    EXPECT_NE(Slurp(settings).find("MakeAutoHunt=0"), std::string::npos) << Slurp(settings);
}

// OK of a folder list writes only what the user changed: a folder added
// that heads the remembered ones already, and an option set and set back,
// leave the file as it was, byte for byte. A change is written, unless
// another program changed the remembered folders while the dialog was open:
// they keep that program's value, said in red.
TEST_F(ToolDialogTest, FolderListsOkWritesOnlyWhatTheUserChanged) {
    struct Case {
        const char* name;
        FolderListKind kind;
        const char* added;
        bool toggled;          // "Delete found files" set and set back
        const char* theirs;    // another program's remembered folders, written while the dialog is open
        const char* expected;  // the remembered folders afterwards (nullptr: the file as it was)
    };
    // In the "new folder" case F:\New takes MRUDir0 and the older entries move down one place:
    // D:\Pics to MRUDir1 and E:\Old to MRUDir2. The second case adds "d:\Pics\", which already
    // heads [MRUHunt], the section of the Hunt kind; the other cases work on [MRUDelDir].
    const Case cases[] = {
        {"re-added, remove empty", FolderListKind::RemoveEmpty, "D:\\Pics", false, nullptr, nullptr},
        {"re-added, option set back", FolderListKind::Hunt, "d:\\Pics\\", true, nullptr, nullptr},
        {"new folder", FolderListKind::RemoveEmpty, "F:\\New", false, nullptr,
         "[MRUDelDir]\r\nMRUDir0=F:\\New\\\r\nMRUDir1=D:\\Pics\\\r\nMRUDir2=E:\\Old\\\r\n"},
        {"changed meanwhile", FolderListKind::RemoveEmpty, "F:\\New", false, "MRUDir0=G:\\Theirs\\\r\n",
         "[MRUDelDir]\r\nMRUDir0=G:\\Theirs\\\r\n"},
    };
    const fs::path settings = root / "Settings" / "NMC_Settings.ini";
    // Builds the whole settings file around the given [MRUDelDir] lines. The other sections are
    // the same each time, so a write that disturbs them can be told from one that does not.
    const auto withHistory = [](const std::string& delDir) {
        return "[MRUHunt]\r\nMRUDir0=d:\\Pics\\\r\n[MRUDelDir]\r\n" + delDir +
               "[HUNT]\r\nDeleteFound=0\r\n[Other]\r\nKeep=1\r\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(settings, std::ios::binary | std::ios::trunc)
            << withHistory("MRUDir0=D:\\Pics\\\r\nMRUDir1=E:\\Old\\\r\n");
        const std::string before = Slurp(settings);
        // Empties the log so that a message from an earlier case is not counted for this one.
        while (GetLogList().RemoveHead()) {}
        {
            CHuntDirectoriesDlg dlg(parent, c.kind);
            // The read must be finished before the other program's write below. Otherwise the
            // dialog could start from the changed folders and there would be no conflict to find.
            ASSERT_TRUE(ShownRead(dlg));
            ASSERT_TRUE(dlg.AddFolder(c.added));
            if (c.toggled) {
                dlg.m_deleteFound->SetValue(true);
                dlg.m_deleteFound->SetValue(false);
            }
            // The temporary stream is closed at the end of this statement, so the other program's
            // text is completely in the file before OK is pressed.
            if (c.theirs) std::ofstream(settings, std::ios::binary | std::ios::trunc) << withHistory(c.theirs);
            Press(&dlg, wxID_OK);
        }
        // Both the file and the log are looked at after the writing thread is done, as the outcome
        // of the write shows in them.
        ASSERT_TRUE(WritesDone());
        const std::string after = Slurp(settings);
        std::string red;
        // Takes every entry out of the log but keeps just those about something not written, so
        // unrelated messages do not fail the cases that expect none.
        while (auto e = GetLogList().RemoveHead())
            if (e->GetText().find("not written by") != std::string::npos) red += e->GetText() + "\n";
        if (!c.expected) {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_NE(after.find(c.expected), std::string::npos) << after;
            EXPECT_NE(after.find("[HUNT]\r\nDeleteFound=0\r\n"), std::string::npos) << after;
            EXPECT_NE(after.find("[Other]\r\nKeep=1\r\n"), std::string::npos) << after;
        }
        if (c.theirs)
            EXPECT_NE(red.find("Remembered folders not written by Delete empty directories: another program changed "
                               "[MRUDelDir]"),
                      std::string::npos)
                << red;
        else
            EXPECT_EQ(red, "");
    }
}

}  // namespace
