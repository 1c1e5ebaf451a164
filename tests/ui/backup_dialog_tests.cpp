// The verify-burn, add-to-CD, hard-disk backup, free-space manager and burn
// windows, driven in this process under Xvfb with a fake drive table.
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "media/DriveList.h"
#include "media/MediaLocation.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/Paths.h"
#include "ui/dialogs/BackupDialogs.h"
#include "ui/dialogs/BurnDlg.h"
#include "ui/dialogs/ToolDialogs.h"
#include "tests/ui/ShownWindows.h"
#include "tests/ui/WxTestSupport.h"
#include "ui/main/WxBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t GiB = 1024ull * 1024 * 1024;

std::string ToWin(const fs::path& p) {
    std::string w = "Z:" + p.string();
    std::replace(w.begin(), w.end(), '/', '\\');
    return w;
}
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
std::string Text(const wxString& s) { return std::string(s.utf8_str()); }

// Answers every question with `answer` and keeps what was asked.
struct ScriptedUser : UserInteraction {
    int answer = IDNO;
    std::vector<std::string> asked;
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        asked.push_back(text);
        return answer;
    }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
};

struct RecordingSink : ViewSink {
    std::vector<ViewMessage> posted;
    intptr_t Send(const ViewMessage& m) override {
        posted.push_back(m);
        return 1;
    }
    void Post(const ViewMessage& m) override { posted.push_back(m); }
    void UpdateAllViews(int, const std::string&) override {}
};

class BackupDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wxtest::StartWx("backup_dialog_tests"); }
    void SetUp() override {
        root = fs::temp_directory_path() / ("nmc_backupdlg_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Settings");
        doc = std::make_unique<CNimbarCheckDoc>();
        SetSettingsFolder(ToWin(root / "Settings") + "\\");
        SetUserInteraction(&user);
        // Drives D and E fixed, F a CD drive (never listed), G remote.
        DriveTable table;
        table.list = [] {
            return std::vector<DriveTable::Entry>{{'D', true}, {'E', true}, {'F', false}, {'G', true}};
        };
        table.query = [this](const std::string& r, uint64_t& f, uint64_t& t, uint64_t& tf) {
            auto it = freeBytes.find(r);
            if (it == freeBytes.end()) return false;
            f = tf = it->second;
            t = 100 * GiB;
            return true;
        };
        SetDriveTable(table);
        // The letters the backup may write to have folders.
        for (char letter : {'D', 'E', 'G'}) {
            fs::create_directories(root / std::string(1, letter));
            plat::SetDrive(letter, (root / std::string(1, letter)).string());
        }
        parent = new wxFrame(nullptr, wxID_ANY, "Parent", wxPoint(50, 50), wxSize(900, 700));
        parent->Show();
        Pump(50);
    }
    void TearDown() override {
        parent->Destroy();
        Pump(30);
        SetDriveTable({});
        for (char letter : {'D', 'E', 'G'}) plat::SetDrive(letter, "");
        SetCdDriveSource({});
        SetUserInteraction(nullptr);
        SetViewSink(nullptr);
        doc.reset();
        fs::remove_all(root);
    }
    static void Pump(int ms) { wxtest::Pump(ms); }
    static void Press(wxWindow* dlg, int id) { wxtest::Press(dlg, id); }
    static void Screenshot(wxWindow* w, const std::string& file) { wxtest::Screenshot(w, file, 400); }
    CollectionPtr Coll(const std::string& name, int64_t verified) {
        auto c = std::make_shared<CCollectionInfo>(nullptr, name);
        c->displayName = name + " set";
        c->verifiedSize = verified;
        doc->collections.push_back(c);
        doc->collectionMap[UpperAnsi(name)] = c;
        return c;
    }
    fs::path Settings() const { return root / "Settings" / "NMC_Settings.ini"; }

    fs::path root;
    std::unique_ptr<CNimbarCheckDoc> doc;
    ScriptedUser user;
    std::map<std::string, uint64_t> freeBytes{{"D:\\", 20 * GiB}, {"E:\\", 9 * GiB}};
    wxFrame* parent = nullptr;
};

TEST_F(BackupDialogTest, BackupOntoAFullDriveAsksAndNoWritesNothing) {
    std::ofstream(Settings(), std::ios::binary)
        << "[HDBackup]\r\nBasePath=D:\\Backup\\Coll\\\r\nExtendedPath=13\r\nVerify=0\r\n";
    const std::string before = Slurp(Settings());
    std::vector<CollectionPtr> colls{Coll("ABC1", 6 * GiB), Coll("ABC2", 4 * GiB)};

    CHDBackup dlg(parent, colls);
    dlg.Show();
    Pump(80);
    EXPECT_EQ(dlg.m_layout->GetSelection(), 4) << "a layout out of range opens as <Trigger>";
    EXPECT_FALSE(dlg.m_verify->GetValue());
    // The drive menu lists the fixed and remote drives with their free space.
    EXPECT_EQ(dlg.m_menuTexts, (std::vector<std::string>{"D:\\    (20.0 GB)", "E:\\    (9.00 GB)", "G:\\    (N/A)"}));
    EXPECT_EQ(Text(dlg.m_freeText->GetValue()), "20.0 GB");
    EXPECT_EQ(Text(dlg.m_totalText->GetValue()), "10.0 GB");
    ASSERT_EQ(dlg.m_list->GetItemCount(), 2);
    const std::string openingLabel = Text(dlg.m_labelText->GetValue());

    // The drive chosen is the one shown: E, with the rest of the path kept.
    dlg.ChooseDrive(1);
    EXPECT_EQ(dlg.m_basePath->GetPath(), "E:\\Backup\\Coll\\");
    EXPECT_EQ(Text(dlg.m_freeText->GetValue()), "9.00 GB");
    EXPECT_EQ(Text(dlg.m_list->GetItemText(0, 2)).rfind("E:\\Backup\\Coll\\", 0), 0u) << Text(dlg.m_list->GetItemText(0, 2));
    Screenshot(&dlg, "hd_backup.png");

    // 10 GiB onto 9 GiB free: the question; No keeps the dialog and the file.
    user.answer = IDNO;
    Press(&dlg, wxID_OK);
    ASSERT_EQ(user.asked.size(), 1u);
    EXPECT_EQ(user.asked[0],
              "There does not seem to enough free space on selected target drive.\nDo you want to continue?");
    EXPECT_TRUE(dlg.IsShown());
    EXPECT_EQ(Slurp(Settings()), before);

    // Yes stores what the user changed: the base path (and the label, when
    // the other drive's differs); the layout and verify flag left as shown
    // stay as the file holds them.
    user.answer = IDYES;
    Press(&dlg, wxID_OK);
    EXPECT_EQ(dlg.GetReturnCode(), wxID_OK);
    const std::string after = Slurp(Settings());
    EXPECT_NE(after.find("BasePath=E:\\Backup\\Coll\\"), std::string::npos) << after;
    EXPECT_NE(after.find("ExtendedPath=13"), std::string::npos) << after;
    EXPECT_NE(after.find("Verify=0"), std::string::npos) << after;
    if (Text(dlg.m_labelText->GetValue()) != openingLabel)
        EXPECT_NE(after.find("Label=" + Text(dlg.m_labelText->GetValue())), std::string::npos) << after;
    else
        EXPECT_EQ(after.find("Label="), std::string::npos) << after;
    EXPECT_EQ(dlg.m_choice.basePath, "E:\\Backup\\Coll\\");
}

// The question's default answer, read from the real box: Enter answers No
// there, so the dialog stays open and nothing is stored; a question without
// a default of its own answers Yes to Enter.
TEST_F(BackupDialogTest, EnterAtTheFreeSpaceQuestionAnswersNo) {
    std::ofstream(Settings(), std::ios::binary) << "[HDBackup]\r\nBasePath=E:\\Backup\\\r\n";
    const std::string before = Slurp(Settings());
    std::vector<CollectionPtr> colls{Coll("ABC1", 6 * GiB), Coll("ABC2", 4 * GiB)};  // 10 GiB onto 9 GiB free
    WxBridge boxes;
    SetUserInteraction(&boxes);
    // Enter, once into each box that shows.
    wxTimer enter;
    unsigned long answered = 0;
    int pressed = 0;
    enter.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const wxtest::ShownWindow box = wxtest::FindShownWindow("NimbarCheck");
        if (!box.id || box.id == answered) return;
        answered = box.id;
        wxUIActionSimulator sim;
        sim.MouseMove(box.x + box.width / 2, box.y + 8);
        sim.Char(WXK_RETURN);
        ++pressed;
    });
    enter.Start(300);
    EXPECT_EQ(boxes.MessageBox("Go on?", "NimbarCheck", MB_YESNO | MB_ICONQUESTION), IDYES);

    CHDBackup dlg(parent, colls);
    dlg.Show();
    Pump(80);
    Press(&dlg, wxID_OK);
    enter.Stop();
    EXPECT_EQ(pressed, 2);
    ASSERT_EQ(boxes.askedTexts.size(), 2u);
    EXPECT_EQ(boxes.askedTexts[1],
              "There does not seem to enough free space on selected target drive.\nDo you want to continue?");
    EXPECT_TRUE(dlg.IsShown()) << "Enter answered No";
    EXPECT_EQ(Slurp(Settings()), before);
    SetUserInteraction(&user);
}

TEST_F(BackupDialogTest, BackupWithRoomAsksNothing) {
    std::vector<CollectionPtr> colls{Coll("ABC1", 1 * GiB)};
    CHDBackup dlg(parent, colls);
    dlg.Show();
    Pump(60);
    EXPECT_EQ(dlg.m_basePath->GetPath(), "C:\\Backup\\");  // the default
    dlg.m_basePath->SetPath("D:\\");
    dlg.Refill(true);
    EXPECT_TRUE(dlg.Confirm());
    EXPECT_TRUE(user.asked.empty());
}

TEST_F(BackupDialogTest, FreeSpaceSettingsAreShownPerDriveAndWritten) {
    ProgramSettings& p = GetProgramSettings();
    const ProgramSettings saved = p;
    p.spaceManagerRun = 5;
    p.spaceManagerThreshold = 3;
    p.spaceManagerMoveTo = "D";
    p.spaceManagerMoveFrom = "DE";
    {
        CFreeSpaceManager dlg(parent);
        dlg.Show();
        Pump(80);
        EXPECT_TRUE(dlg.m_enabled->GetValue()) << "any Run but 0 is on";
        EXPECT_TRUE(dlg.m_list->IsEnabled());
        ASSERT_EQ(dlg.m_list->GetItemCount(), 3);  // D, E, G: the CD drive is not listed
        const std::vector<std::pair<std::string, std::string>> shown{
            {"D:\\", "Move to/from"}, {"E:\\", "Move from"}, {"G:\\", "Nothing"}};
        for (long r = 0; r < 3; ++r) {
            EXPECT_EQ(Text(dlg.m_list->GetItemText(r, 0)), shown[size_t(r)].first);
            EXPECT_EQ(Text(dlg.m_list->GetItemText(r, 1)), shown[size_t(r)].second);
        }
        EXPECT_NE(Text(dlg.m_description->GetLabel()).find("less than 3 GB"), std::string::npos);
        Screenshot(&dlg, "free_space_manager.png");

        dlg.SetRole(0, "Nothing");
        dlg.SetRole(2, "Move to");
        // A threshold outside 1..250 keeps the dialog and stores nothing.
        for (const char* bad : {"0", "251", "x"}) {
            dlg.m_threshold->SetValue(bad);
            EXPECT_FALSE(dlg.Apply()) << bad;
        }
        EXPECT_FALSE(fs::exists(Settings()));
        EXPECT_EQ(user.asked.size(), 3u);
        dlg.m_threshold->SetValue("7");
        EXPECT_NE(Text(dlg.m_description->GetLabel()).find("less than 7 GB"), std::string::npos);
        Press(&dlg, wxID_OK);
        EXPECT_EQ(dlg.GetReturnCode(), wxID_OK);
    }
    // What the user changed is written; the box left ticked is not.
    const std::string written = Slurp(Settings());
    for (const char* line : {"[SpaceManager]", "Threshold=7", "MoveTo=G", "MoveFrom=E"})
        EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
    EXPECT_EQ(written.find("Run="), std::string::npos) << written;
    // The scheduler's move reads the program's settings.
    EXPECT_EQ(p.spaceManagerRun, 5);
    EXPECT_EQ(p.spaceManagerThreshold, 7);
    EXPECT_EQ(p.spaceManagerMoveTo, "G");
    EXPECT_EQ(p.spaceManagerMoveFrom, "E");
    p = saved;
}

TEST_F(BackupDialogTest, VerifyDialogFindsTheRecordedDiscInTheDriveAndQueuesTheFoundRows) {
    const fs::path disc = root / "disc";
    fs::create_directories(disc / "Trip1");
    std::string onDisc = ToWin(disc).substr(1);  // ":\tmp\...\disc" - the drive letter comes from the drive
    std::ofstream(root / "Settings" / "NMC_Verify.ini", std::ios::binary)
        << "[info]\r\nTrigger1=x\r\nBurnPath1=:\\x\\\r\n"
        << "[Trip1_3]\r\nTrigger1=Trip1\r\nBurnPath1=" << onDisc << "\\Trip1\\\r\nTrigger2=Trip2\r\nBurnPath2=" << onDisc
        << "\\Trip2\\\r\n"
        << "[Other]\r\nTrigger1=Zed\r\nBurnPath1=:\\Zed\\\r\n";
    auto trip1 = Coll("Trip1", 1);
    std::vector<CdDriveEntry> drives{{"Y:\\", ""}, {"Z:\\", "TRIP1_3"}};
    SetCdDriveSource([&] { return drives; });
    RecordingSink sink;
    SetViewSink(&sink);

    CDialogVerifyBurn dlg(parent);
    dlg.Show();
    Pump(80);
    EXPECT_EQ(dlg.GetTitle(), "Verify burn") << "a plain dialog with its caption";
    EXPECT_EQ(dynamic_cast<CAniDialog*>(static_cast<wxDialog*>(&dlg)), nullptr) << "no banner";
    ASSERT_EQ(dlg.m_discBox->GetCount(), 2u) << "the INFO section is no disc";
    EXPECT_EQ(Text(dlg.m_discBox->GetStringSelection()), "Trip1_3") << "found by the label, case ignored";
    EXPECT_EQ(Text(dlg.m_driveBox->GetStringSelection()), "Z:\\  [TRIP1_3]");
    ASSERT_EQ(dlg.m_list->GetItemCount(), 2);
    EXPECT_EQ(Text(dlg.m_list->GetItemText(0, 1)), ToWin(disc) + "\\Trip1\\");
    EXPECT_EQ(Text(dlg.m_list->GetItemText(0, 2)), "*Found*");
    EXPECT_TRUE(dlg.m_list->IsItemChecked(0));
    EXPECT_EQ(Text(dlg.m_list->GetItemText(1, 2)), "*Not found*");
    EXPECT_FALSE(dlg.m_list->IsItemChecked(1));
    Screenshot(&dlg, "verify_burn.png");

    // The disc goes out of the selected drive: the first disc, no drive.
    drives[1].label.clear();
    dlg.PollMedia();
    EXPECT_EQ(Text(dlg.m_discBox->GetStringSelection()), "Other");
    EXPECT_EQ(dlg.m_driveBox->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(Text(dlg.m_list->GetItemText(0, 1)), "X:\\Zed\\");
    // ... and comes back in.
    drives[1].label = "Trip1_3";
    dlg.PollMedia();
    EXPECT_EQ(Text(dlg.m_discBox->GetStringSelection()), "Trip1_3");

    Press(&dlg, wxID_OK);
    ASSERT_EQ(sink.posted.size(), 3u);
    EXPECT_EQ(sink.posted[0].msg, unsigned(MSG_VERIFY_CD));
    EXPECT_EQ(sink.posted[0].wParam, 1u);
    EXPECT_EQ(sink.posted[1].wParam, 0u);
    EXPECT_EQ(sink.posted[1].text, "Trip1");
    EXPECT_EQ(sink.posted[2].wParam, 2u);
    EXPECT_EQ(trip1->GetBurnPath(), ToWin(disc) + "\\Trip1\\") << "verified at its place on the disc";
}

TEST_F(BackupDialogTest, VerifyDialogNoticesADiscWithoutALabel) {
    // The only CD drive is Z: (the folders of the disc lie below it).
    const fs::path disc = root / "disc";
    const std::string onDisc = ToWin(disc).substr(1);
    std::ofstream(root / "Settings" / "NMC_Verify.ini", std::ios::binary)
        << "[Trip1]\r\nTrigger1=Trip1\r\nBurnPath1=" << onDisc << "\\Trip1\\\r\n";
    std::vector<CdDriveEntry> drives{{"Z:\\", "", false}};
    SetCdDriveSource([&] { return drives; });
    CDialogVerifyBurn dlg(parent);
    dlg.Show();
    Pump(60);
    ASSERT_EQ(dlg.m_list->GetItemCount(), 1);
    EXPECT_EQ(Text(dlg.m_list->GetItemText(0, 2)), "*Not found*") << "the drive is empty";

    // A disc without a label goes in: the dialog looks again.
    fs::create_directories(disc / "Trip1");
    drives[0].medium = true;
    dlg.PollMedia();
    EXPECT_EQ(Text(dlg.m_list->GetItemText(0, 1)), ToWin(disc) + "\\Trip1\\");
    EXPECT_EQ(Text(dlg.m_list->GetItemText(0, 2)), "*Found*");
    EXPECT_TRUE(dlg.m_list->IsItemChecked(0));

    // It goes out of the selected drive, and the drive leaves the list of
    // CD drives (an empty drive has no disc mounted): the same.
    fs::remove_all(disc);
    drives.clear();
    dlg.PollMedia();
    EXPECT_EQ(dlg.m_driveBox->GetCount(), 0u);
    EXPECT_EQ(Text(dlg.m_list->GetItemText(0, 2)), "*Not found*");
    // Back in, without a label: the drive comes back and is chosen.
    fs::create_directories(disc / "Trip1");
    drives.push_back({"Z:\\", "", true});
    dlg.PollMedia();
    EXPECT_EQ(dlg.m_driveBox->GetSelection(), 0);
    EXPECT_EQ(Text(dlg.m_list->GetItemText(0, 2)), "*Found*");
}

TEST_F(BackupDialogTest, VerifyDialogRemovesADiscAfterAsking) {
    std::ofstream(root / "Settings" / "NMC_Verify.ini", std::ios::binary)
        << "[Trip1]\r\nTrigger1=Trip1\r\nBurnPath1=:\\Trip1\\\r\n[Trip2]\r\nTrigger1=Trip2\r\nBurnPath1=:\\Trip2\\\r\n";
    SetCdDriveSource([] { return std::vector<CdDriveEntry>{}; });
    CDialogVerifyBurn dlg(parent);
    dlg.Show();
    Pump(60);
    ASSERT_EQ(Text(dlg.m_discBox->GetStringSelection()), "Trip1");
    user.answer = IDNO;
    Press(&dlg, 3);
    EXPECT_EQ(dlg.m_discBox->GetCount(), 2u);
    user.answer = IDYES;
    Press(&dlg, 3);
    ASSERT_EQ(user.asked.size(), 2u);
    EXPECT_EQ(user.asked[0], "Are you sure u want to remove Trip1 from the list");
    ASSERT_EQ(dlg.m_discBox->GetCount(), 1u);
    EXPECT_EQ(Text(dlg.m_discBox->GetStringSelection()), "Trip2");
    const std::string left = Slurp(root / "Settings" / "NMC_Verify.ini");
    EXPECT_EQ(left.find("[Trip1]"), std::string::npos) << left;
    EXPECT_EQ(left.find("BurnPath1=:\\Trip1\\"), std::string::npos) << left;
}

TEST_F(BackupDialogTest, AddToCdConfirmsLabelAndLocation) {
    ClearMediaLocations();
    auto c = Coll("Trip1", 1);
    c->burned = 0;
    {
        CAdd2CDDlg dlg(parent);
        dlg.m_mode = 3;
        dlg.m_collection = c.get();
        dlg.m_answer = AddToCdDefaults(*c);
        dlg.Show();
        Pump(60);
        EXPECT_TRUE(dlg.m_useForAll->IsShown()) << "three still to ask";
        EXPECT_TRUE(dlg.m_label->IsEnabled());
        EXPECT_EQ(Text(dlg.m_label->GetValue()), "Trip1") << "the name when there is no CD name";
        dlg.m_label->SetValue("Box disc 7");
        dlg.m_location->SetValue("  Shelf A ");
        dlg.m_useForAll->SetValue(true);
        Screenshot(&dlg, "add_to_cd.png");
        Press(&dlg, wxID_OK);
        EXPECT_EQ(dlg.GetReturnCode(), wxID_OK);
        EXPECT_EQ(dlg.m_answer.label, "Box disc 7");
        EXPECT_TRUE(dlg.m_answer.useForAll);
    }
    EXPECT_EQ(GetMediaLocationCountOf("Shelf A"), 1) << "counted without its blanks";
    EXPECT_NE(Slurp(Settings()).find("LastMediaLocation="), std::string::npos);

    // A burned collection: location only; the label cannot be changed, an
    // empty label is Cancel.
    c->burned = 1;
    c->state = COLL_OFFLINE;
    c->loaded = true;
    CAdd2CDDlg dlg(parent);
    dlg.m_mode = -1;
    dlg.m_collection = c.get();
    dlg.m_answer = AddToCdDefaults(*c);
    dlg.Show();
    Pump(60);
    EXPECT_FALSE(dlg.m_useForAll->IsShown());
    EXPECT_FALSE(dlg.m_label->IsEnabled());
    EXPECT_EQ(dlg.m_location->FindString("Shelf A"), 0) << "the locations in use are offered";
    dlg.m_label->SetValue("");
    Press(&dlg, wxID_OK);
    EXPECT_EQ(dlg.GetReturnCode(), wxID_CANCEL);
}

}  // namespace

// The burn dialog's controls that are never shown still follow the dialog:
// Refresh re-evaluates the target (the burner's own settings off again), the
// unseen location edit holds the stored location and takes input only while
// "Set location" is ticked, and the spare box on the disc row stays off.
TEST_F(BackupDialogTest, BurnDialogsUnseenControlsFollowTheTargetAndTheLocationSwitch) {
    std::ofstream(Settings(), std::ios::binary)
        << "[Burn]\r\nSetLocation=1\r\nLocation=Shelf 3\r\nVerify=1\r\n";
    doc->imgBurnFound = true;
    doc->imgBurnPath = "C:\\Program Files\\ImgBurn\\ImgBurn.exe";
    auto trip = Coll("Trip1", 1);
    trip->folderPath = ToWin(root / "Trip1") + "\\";
    for (bool iso : {false, true}) {
        SCOPED_TRACE(iso ? "making an image" : "burning");
        wxDialog* dlg = OpenBurnDialog(parent, {trip}, iso);
        ASSERT_TRUE(dlg);
        Pump(80);
        auto* refresh = dlg->FindWindow(1000);
        auto* spare = dlg->FindWindow(1129);
        auto* edit = dynamic_cast<wxTextCtrl*>(dlg->FindWindow(1104));
        auto* multisession = dynamic_cast<wxCheckBox*>(dlg->FindWindow(1127));
        auto* verify = dlg->FindWindow(1119);
        auto* setLocation = dynamic_cast<wxCheckBox*>(dlg->FindWindow(1153));
        ASSERT_TRUE(refresh && spare && edit && multisession && verify && setLocation);
        for (wxWindow* w : {refresh, spare, static_cast<wxWindow*>(edit), static_cast<wxWindow*>(multisession)})
            EXPECT_FALSE(w->IsShown()) << w->GetId();
        EXPECT_TRUE(refresh->IsEnabled());
        EXPECT_FALSE(spare->IsEnabled());
        EXPECT_TRUE(multisession->GetValue());
        EXPECT_EQ(Text(edit->GetValue()), "Shelf 3");
        EXPECT_TRUE(edit->IsEnabled());
        EXPECT_FALSE(verify->IsEnabled()) << "a target is chosen: the burner's settings are ImgBurn's";
        if (!iso) Screenshot(dlg, "burn-dialog-imgburn.png");

        // Refresh: whatever turned them on, the target's evaluation turns them off.
        verify->Enable();
        spare->Enable();
        Press(dlg, 1000);
        EXPECT_FALSE(verify->IsEnabled());
        EXPECT_FALSE(spare->IsEnabled());

        // "Set location" off: the box and the unseen edit take no input, also after a Refresh.
        setLocation->SetValue(false);
        wxCommandEvent click(wxEVT_CHECKBOX, 1153);
        click.SetEventObject(setLocation);
        setLocation->GetEventHandler()->ProcessEvent(click);
        Press(dlg, 1000);
        EXPECT_FALSE(edit->IsEnabled());
        EXPECT_FALSE(dlg->FindWindow(1193)->IsEnabled());
        Press(dlg, wxID_CANCEL);
        Pump(50);
        EXPECT_FALSE(IsBurnDialogOpen());
    }
}
