// The move or copy dialog, the picture-history viewer and the make-torrent
// dialog, driven through their real windows in this process under Xvfb.
#include "foundation/HttpDownload.h"
#include "foundation/SettingsFiles.h"
#include "foundation/UserInteraction.h"
#include "media/DriveList.h"
#include "model/CollectionInfo.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "tasks/FileOpTasks.h"
#include "tasks/TaskQueue.h"
#include "ui/dialogs/MakeTorrentDlg.h"
#include "ui/dialogs/MoveFromToDlg.h"
#include "ui/dialogs/ToolDialogs.h"
#include "ui/dialogs/ViewFilesDlg.h"
#include "ui/main/CollectionCommands.h"
#include "tests/ui/WxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <utime.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/config.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

namespace fs = std::filesystem;

namespace {

// Maps a native path to drive Z:, so "/tmp/a" becomes "Z:\tmp\a". No closing backslash is added; a
// caller that needs the folder form appends it.
std::string ToWin(const fs::path& p) {
    std::string w = "Z:" + p.string();
    std::replace(w.begin(), w.end(), '/', '\\');
    return w;
}

// Answers OK to any message box and keeps its text for the test to check. The password and folder
// prompts report failure and leave their argument untouched.
struct AnswerOk : UserInteraction {
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        asked.push_back(text);
        return IDOK;
    }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
    std::vector<std::string> asked;
};

// Gives each test an empty settings folder, named after the process id so that parallel runs do
// not collide, and a visible parent frame for the dialogs.
class MoveViewDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wxtest::StartWx("move_view_dialog_tests"); }
    void SetUp() override {
        root = fs::temp_directory_path() / ("nmc_moveview_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Settings");
        SetSettingsFolder(ToWin(root / "Settings") + "\\");
        parent = new wxFrame(nullptr, wxID_ANY, "Parent", wxPoint(50, 50), wxSize(900, 700));
        parent->Show();
        Pump(50);
    }
    void TearDown() override {
        // The interaction and the drive table are process-wide, so they are reset before the next
        // test can meet them.
        SetUserInteraction(nullptr);
        SetDriveTable({});
        parent->Destroy();
        // wxWidgets puts off the deletion of a destroyed frame until events are handled, hence the
        // pump after Destroy.
        Pump(30);
        fs::remove_all(root);
    }
    static void Pump(int ms) { wxtest::Pump(ms); }
    static void Press(wxWindow* dlg, int id) { wxtest::Press(dlg, id); }
    static void Screenshot(wxWindow* w, const std::string& file) { wxtest::Screenshot(w, file); }
    // Drives Y: (2 GB free) and Z: (500 MB free).
    static void FakeDrives() {
        DriveTable t;
        t.list = [] { return std::vector<DriveTable::Entry>{{'Y', true}, {'Z', true}}; };
        t.query = [](const std::string& r, uint64_t& free, uint64_t& total, uint64_t& totalFree) {
            // Only the drive letter of the root is looked at: "Y:\" gets 2 GB and any other root
            // 500 MB.
            free = totalFree = r[0] == 'Y' ? (2ull << 30) : (500ull << 20);
            total = 4ull << 30;
            return true;
        };
        SetDriveTable(t);
    }
    static CollectionPtr Coll(const std::string& name) {
        auto c = std::make_shared<CCollectionInfo>(nullptr, name);
        // The display name differs from the name ("ABC1 pictures" against "ABC1"), so the checks
        // below can tell which of the two was used.
        c->displayName = name + " pictures";
        c->state = COLL_ONLINE;
        return c;
    }
    // Returns the raw settings file. A file that does not exist gives an empty string, so a search
    // for an absent key also succeeds when nothing was written at all.
    std::string Settings() const {
        std::ifstream in(root / "Settings" / "NMC_Settings.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root;
    wxFrame* parent = nullptr;
};

TEST_F(MoveViewDialogTest, MoveDialogOffersDrivesWithFreeSpaceAndRetargets) {
    FakeDrives();
    // Declared before the dialog, so it is still there while the dialog is destroyed.
    AnswerOk answers;
    SetUserInteraction(&answers);
    CollectionPtr c = Coll("ABC1");
    CMoveFromToDlg dlg(parent, "", 1, true);
    dlg.m_collection = c.get();
    dlg.Show();
    Pump(80);
    const std::vector<std::string> drives = dlg.DriveMenuTexts();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0], "Y:\\    (" + FreeSpaceText(2ull << 30) + ")");
    // The expected texts are built with FreeSpaceText itself, so this line pins the actual digits
    // independently.
    EXPECT_NE(drives[0].find("2.00"), std::string::npos);
    EXPECT_EQ(drives[1], "Z:\\    (" + FreeSpaceText(500ull << 20) + ")");
    EXPECT_TRUE(dlg.m_okToAllButton->IsShown());  // one of several
    EXPECT_TRUE(dlg.m_fullCheckBox->IsShown());   // a move
    EXPECT_TRUE(dlg.m_fullCheckBox->GetValue());  // CheckAll defaults to on

    // A drive keeps the rest of the target; a target shorter than a root keeps nothing.
    const struct { const char* typed; size_t drive; const char* expected; } cases[] = {
        {"Z:\\Pics\\ABC1\\", 0, "Y:\\Pics\\ABC1\\"},
        {"Y:\\Pics\\", 1, "Z:\\Pics\\"},
        {"Q:", 0, "Y:\\"},
    };
    for (const auto& k : cases) {
        dlg.m_toField->SetPath(k.typed);
        dlg.ChooseDrive(k.drive);
        EXPECT_EQ(dlg.m_toField->GetPath(), k.expected) << k.typed;
        EXPECT_EQ(dlg.m_driveRoot, drives[k.drive].substr(0, 3));
    }
    Screenshot(&dlg, "move_dialog.png");

    dlg.m_fullCheckBox->SetValue(false);
    Press(&dlg, 3);  // OK to all: asks, then answers 666 without storing the target
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0], "OK to this\nThe rest will be moved to same drive");
    EXPECT_EQ(dlg.GetReturnCode(), kMoveOkToAll);
    // The default passed here is 1, so a 0 can only come from the file: OK to all stored the
    // unticked box even though it did not store the target.
    EXPECT_EQ(plat::GetPrivateProfileInt("MoveDlg", "CheckAll", 1, GetSettingsIniPath()), 0);
    EXPECT_EQ(Settings().find("MoveCSVPath"), std::string::npos);
}

TEST_F(MoveViewDialogTest, MoveCommandHandsTheChosenTargetToTheTaskAndCancelEndsIt) {
    FakeDrives();
    ResetTaskQueueForTests();  // no task thread: what is queued stays in the queue
    const std::string target = ToWin(root / "Target" / "ABC1");
    // The first dialog gets a target, "Full check when done" off, and OK;
    // the second is cancelled.
    int shown = 0;
    // Stands in for the modal loop: it shows the dialog, fills it in, presses a button and hands
    // the return code back to the command.
    auto ask = [&](CMoveFromToDlg& dlg) {
        dlg.Show();
        Pump(40);
        if (++shown == 1) {
            EXPECT_EQ(dlg.m_countMode, 1);
            dlg.m_toField->SetPath(target);
            dlg.m_fullCheckBox->SetValue(false);
            Press(&dlg, wxID_OK);
        } else {
            Press(&dlg, wxID_CANCEL);
        }
        return dlg.GetReturnCode();
    };
    MoveOrCopyCollections(parent, {Coll("ABC1"), Coll("ABC2"), Coll("ABC3")}, true, ask);
    // Three collections were passed, but Cancel in the second dialog ends the round: ABC3 is never
    // asked about, and only ABC1 leaves a task.
    EXPECT_EQ(shown, 2);
    ASSERT_EQ(TaskQueue.size(), 1u);
    EXPECT_EQ(TaskQueue[0]->m_strName, "Move collection ABC1");
    const FileOpArgs* move = QueuedRequest<FileOpArgs>(TaskQueue[0]->m_task);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(QueuedBody<FileOpArgs>(TaskQueue[0]->m_task), &DoMove);
    EXPECT_EQ(move->collection->GetName(), "ABC1");
    // The target was typed without a closing backslash; the command adds it.
    EXPECT_EQ(move->target, target + "\\");
    EXPECT_FALSE(move->discardCacheOnMove) << "without a full check the checksum cache moves along";
    EXPECT_EQ(move->madeFolder, ToWin(root / "Target")) << "made for the move";
    // No task has run yet, so the folder on disk shows that the command itself made the parent
    // while queueing. Only that parent is recorded in madeFolder, not the ABC1 folder below it.
    EXPECT_TRUE(fs::is_directory(root / "Target"));

    // With "Full check when done" the move drops the cache. The target is there now.
    ResetTaskQueueForTests();
    fs::create_directories(root / "Target" / "ABC1");
    shown = 0;
    auto askFull = [&](CMoveFromToDlg& dlg) {
        dlg.Show();
        Pump(40);
        dlg.m_toField->SetPath(target);
        dlg.m_fullCheckBox->SetValue(true);
        Press(&dlg, wxID_OK);
        return dlg.GetReturnCode();
    };
    MoveOrCopyCollections(parent, {Coll("ABC1")}, true, askFull);
    ASSERT_EQ(TaskQueue.size(), 1u);
    // Fetched again, because the reset removed the task that the earlier pointer came from.
    move = QueuedRequest<FileOpArgs>(TaskQueue[0]->m_task);
    ASSERT_NE(move, nullptr);
    EXPECT_TRUE(move->discardCacheOnMove);
    EXPECT_EQ(move->madeFolder, "") << "the target was there";
    ResetTaskQueueForTests();
}

TEST_F(MoveViewDialogTest, ViewerFindsPicturesOnAWorkerWhileTheWindowAnswers) {
    // A few hundred small pictures, some in a sub-folder, some of them old,
    // plus a text file that is no picture.
    const fs::path coll = root / "Coll";
    fs::create_directories(coll / "Sub");
    wxImage img(4, 4);
    const time_t old = std::time(nullptr) - 10 * 86400;
    int fresh = 0;
    for (int i = 0; i < 300; ++i) {
        // Every third picture goes to Sub, which makes 100 there and 200 beside it; odd numbers
        // are PNG and even ones JPEG, so both types occur in both folders.
        const fs::path p = (i % 3 ? coll : coll / "Sub") / ("p" + std::to_string(i) + (i % 2 ? ".png" : ".jpg"));
        img.SaveFile(p.string(), i % 2 ? wxBITMAP_TYPE_PNG : wxBITMAP_TYPE_JPEG);
        // Every tenth picture is dated ten days back, which makes 30 old ones and leaves 270
        // fresh. The dialog's initial settings must leave the old ones out, so the expected count
        // is 270.
        if (i % 10 == 0) {
            utimbuf t{old, old};
            ::utime(p.c_str(), &t);
        } else {
            ++fresh;
        }
    }
    // Written just now, so its age would let it through; only its type can keep it out of the
    // result.
    std::ofstream(coll / "notes.txt") << "no picture";
    CollectionPtr c = Coll("PICS1");
    c->SetPathOnly(ToWin(coll) + "\\");

    CDialogViewFiles dlg(parent, c.get());
    dlg.Show();
    Pump(60);
    // Find returns at once, the search still running on its worker: the
    // window goes on handling events (the loop below) until it ends.
    dlg.Find();
    EXPECT_TRUE(dlg.Searching());
    // The deadline keeps a search that never ends from hanging the whole run; the assertion after
    // the loop then reports it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dlg.Searching() && std::chrono::steady_clock::now() < until) Pump(10);
    ASSERT_FALSE(dlg.Searching());
    EXPECT_TRUE(dlg.m_searched);
    ASSERT_EQ(dlg.m_found.size(), size_t(fresh));
    EXPECT_EQ(dlg.m_foundText->GetLabel(), wxString::Format("%d", fresh));
    EXPECT_NE(dlg.m_found.front().find("\\Sub\\"), std::string::npos);  // sub-folders first
    for (const std::string& p : dlg.m_found) EXPECT_EQ(p.find(".txt"), std::string::npos);
    ASSERT_FALSE(dlg.m_listFile.empty());
    // The list for the viewer lies in the run's private temporary folder.
    EXPECT_EQ(dlg.m_listFile, GetPrivateTempFolder() + "Preview.txt");
    // The dialog keeps the path in Windows form, so it is converted before the file system is
    // asked.
    EXPECT_TRUE(fs::exists(plat::NativePath(dlg.m_listFile)));
    Screenshot(&dlg, "view_files_dialog.png");

    Press(&dlg, wxID_OK);
    EXPECT_EQ(dlg.GetReturnCode(), wxID_OK);
    // The search and the paths it found are let go once it has ended...
    EXPECT_TRUE(dlg.LastSearch().expired());

    // ... and when it is stopped by Cancel part-way.
    std::weak_ptr<const void> stopped;
    {
        // The inner block destroys the dialog before the final wait, so no reference of its own
        // can keep the search alive.
        CDialogViewFiles again(parent, c.get());
        again.Show();
        Pump(20);
        again.Find();
        stopped = again.LastSearch();
        // A weak pointer that was never set counts as expired too. This check proves there was a
        // search to let go of, without which the last check would mean nothing.
        EXPECT_FALSE(stopped.expired());
        Press(&again, wxID_CANCEL);
        // Cancel makes the dialog report the search as over at once, while the search object may
        // live a little longer; hence the wait of up to ten seconds below.
        EXPECT_FALSE(again.Searching());
    }
    EXPECT_TRUE(wxtest::PumpUntil([&] { return stopped.expired(); }, 10000));
}

// With a null collection, button 3 must start no search, and OK must still close the dialog with
// no list file named.
TEST_F(MoveViewDialogTest, ViewerWithoutCollectionClosesWithoutStoring) {
    CDialogViewFiles dlg(parent, nullptr);
    dlg.Show();
    Pump(40);
    Press(&dlg, 3);
    EXPECT_FALSE(dlg.Searching());
    Press(&dlg, wxID_OK);
    EXPECT_EQ(dlg.GetReturnCode(), wxID_OK);
    EXPECT_TRUE(dlg.m_listFile.empty());
}

TEST_F(MoveViewDialogTest, TorrentDialogRemembersTrackersMostRecentFirst) {
    // Trackers are remembered in the global wxWidgets configuration. A file in the test folder
    // takes its place, so the user's own list is neither read nor changed; Set returns the
    // previous object, kept for the end.
    wxConfigBase* old = wxConfigBase::Set(
        new wxFileConfig("t", "", (root / "profile.ini").string(), "", wxCONFIG_USE_LOCAL_FILE));
    for (const char* url : {"http://one/announce", "http://two/announce"}) {
        CMakeTorrentDialog dlg(parent);
        dlg.m_outputFile = "Z:\\tmp\\a.torrent";
        dlg.Show();
        Pump(40);
        // This holds in the second round too, after index 2 was chosen in the first: the piece
        // size is not remembered, unlike the tracker.
        EXPECT_EQ(dlg.m_pieceBox->GetSelection(), 0);
        dlg.m_trackerBox->SetValue(url);
        dlg.m_pieceBox->SetSelection(2);
        Press(&dlg, wxID_OK);
        EXPECT_EQ(dlg.m_tracker, url);
        // Index 2 stands for 1048576 bytes, which is 1 MB (2 to the power of 20).
        EXPECT_EQ(dlg.m_pieceSize, 1048576u);
        EXPECT_EQ(dlg.m_outputFile, "Z:\\tmp\\a.torrent");
    }
    CMakeTorrentDialog again(parent);
    again.Show();
    Pump(40);
    // A new dialog sees both addresses, so they came from the configuration and not from an
    // earlier dialog's memory.
    ASSERT_EQ(again.m_trackerBox->GetCount(), 2u);
    EXPECT_EQ(again.m_trackerBox->GetString(0), "http://two/announce");
    EXPECT_EQ(again.m_trackerBox->GetValue(), "http://two/announce");  // the last used, preselected
    Screenshot(&again, "make_torrent_dialog.png");
    Press(&again, wxID_CANCEL);
    // Set returns the test's own configuration, which the caller has to delete. Deleting it may
    // still write its file, so it happens before TearDown removes the folder.
    delete wxConfigBase::Set(old);
}

}  // namespace
