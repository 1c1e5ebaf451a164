// The collection properties dialog, the collection-hunt CSVs and mass fill,
// in this process under Xvfb on a sample IRC client folder.
#include "filelists/CacheSetup.h"
#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "model/InstanceGuard.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/Encoding.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "tasks/CsvTasks.h"
#include "tasks/TaskQueue.h"
#include "tests/ui/IrcFolderMaker.h"
#include "tests/ui/ScreenPixels.h"
#include "tests/ui/ShownWindows.h"
#include "media/ListExport.h"
#include "ui/dialogs/BackupDialogs.h"
#include "ui/dialogs/BurnDlg.h"
#include "ui/dialogs/CellColourList.h"
#include "ui/dialogs/CompareTrigsDlg.h"
#include "ui/dialogs/DlgAddCsv.h"
#include "ui/dialogs/HuntDialogs.h"
#include "ui/dialogs/MakeTorrentDlg.h"
#include "ui/dialogs/MassFillDlg.h"
#include "ui/dialogs/MircFolderDlg.h"
#include "ui/dialogs/MoveFromToDlg.h"
#include "ui/dialogs/OpenFilesDlg.h"
#include "ui/dialogs/PathsDlg.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/dialogs/SetupSeries.h"
#include "ui/dialogs/ToolDialogs.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/ToolCommands.h"
#include "ui/main/WxBridge.h"
#include "tests/ui/WxTestSupport.h"
#include "tests/support/ExfatDisk.h"
#include "tests/support/TestDocument.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <wx/anybutton.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/eventfilter.h>
#include <wx/fileconf.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/dirdlg.h>
#include <wx/modalhook.h>
#include <wx/utils.h>
#include <wx/weakref.h>

namespace fs = std::filesystem;

namespace {

class RecordingUi : public UserInteraction {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        boxes.push_back(text);
        return IDOK;
    }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
    // The save question as the program asks it, when a bridge is given.
    bool AskSaveFile(const std::string& title, const std::string& wildcard, int filterIndex,
                     std::string& path) override {
        return saves && saves->AskSaveFile(title, wildcard, filterIndex, path);
    }
    std::vector<std::string> boxes;
    UserInteraction* saves = nullptr;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file below the folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[e.path().string()] = ReadAll(e.path());
    return files;
}

// A repository site on 127.0.0.1 whose answer to the question about a
// collection waits until the test lets it go; it then names a ZIP of a newer
// list, which it serves at once. Requests are served one after the other.
class HeldRepository {
public:
    HeldRepository(const std::string& entry, const std::string& rows) {
        const fs::path zipPath = fs::temp_directory_path() / ("nmcheld" + std::to_string(getpid()) + ".zip");
        int err = 0;
        if (zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err)) {
            zip_file_add(z, entry.c_str(), zip_source_buffer(z, rows.data(), rows.size(), 0), 0);
            zip_close(z);
        }
        zip = ReadAll(zipPath);
        fs::remove(zipPath);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        server = std::thread([this] { Serve(); });
    }
    ~HeldRepository() {
        stop = true;
        Release();
        if (server.joinable()) server.join();
        if (fd >= 0) close(fd);
    }
    bool Ok() const { return port > 0 && !zip.empty(); }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        letGo.notify_all();
    }
    std::atomic<int> asked{0};  // questions received
    std::atomic<int> served{0}; // answers and archives sent

private:
    void Serve() {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            timeval t{10, 0};
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            std::string request;
            char buf[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, size_t(n));
            }
            std::string body;
            if (request.rfind("GET /reply", 0) == 0) {
                ++asked;
                std::unique_lock<std::mutex> lock(mutex);
                letGo.wait(lock, [this] { return released; });
                body = "FOUND=TRUE<br>URL=" + Url("/get?file=Birds_5.zip") + "<br>CRC32=1<br>ROWCOUNT=9\r\n";
            } else {
                body = zip;
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + body;
            for (size_t sent = 0; sent < reply.size();) {
                const ssize_t n = send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
            ++served;
            close(c);
        }
    }
    std::string zip;
    int fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable letGo;
    bool released = false;
    std::thread server;
};

class CollectionDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wxtest::StartWx("collection_dialog_tests"); }

    void SetUp() override {
        static int n = 0;
        work = fs::temp_directory_path() / ("nmcdlg" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(work);
        irc = work / "irc";
        trigger = ircmaker::Make(irc, ircmaker::Sample());
        SetUserInteraction(&ui);
        doc = OpenTestDocument(work, irc);
        ASSERT_TRUE(doc);
        parent = new wxFrame(nullptr, wxID_ANY, "Parent", wxPoint(50, 50), wxSize(900, 700));
        parent->Show();
        Pump(50);
    }
    void TearDown() override {
        // What a test changed for itself, also when it stopped half-way.
        GetProgramSettings().changeReport = 0;
        plat::ResetDriveMap();
        parent->Destroy();
        Pump(30);
        doc.reset();
        SetUserInteraction(nullptr);
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    static void Pump(int ms) { wxtest::Pump(ms); }
    static void Screenshot(wxWindow* w, const std::string& file) { wxtest::Screenshot(w, file, 0); }
    std::string Ini(const std::string& section, const std::string& key, const fs::path& file) {
        plat::ProfileFlushCache();
        return plat::ProfileGetString(section, key, "<none>", ircmaker::Win(file));
    }
    CSeriesData* SampleTrigger() { return doc->triggers.empty() ? nullptr : doc->triggers.front().get(); }
    // A text field of the dialog by its id.
    static wxTextCtrl* Field(wxWindow* dlg, int id) { return dynamic_cast<wxTextCtrl*>(dlg->FindWindow(id)); }
    // The properties of a collection as the program opens them, shown.
    CSetupSeries* OpenProperties(const CollectionPtr& c, int pumpMs = 120) {
        auto* dlg = new CSetupSeries(parent);
        dlg->m_collection = c;
        dlg->m_csvText = c->GetCSVName();
        dlg->m_folderResult = c->GetPath();
        dlg->m_triggerText = c->GetName();
        dlg->m_nameText = c->displayName;
        dlg->Show();
        Pump(pumpMs);
        return dlg;
    }

    CSetupSeries* FetchHeld(HeldRepository& site, const CollectionPtr& c);

    fs::path work, irc, trigger;
    RecordingUi ui;
    std::unique_ptr<CNimbarCheckDoc> doc;
    wxFrame* parent = nullptr;
};

TEST_F(CollectionDialogTest, CreateModeMakesAWorkingCollectionUnderItsKey) {
    auto* dlg = new CSetupSeries(parent);
    dlg->m_ownerTrigger = SampleTrigger();
    ASSERT_TRUE(dlg->m_ownerTrigger);
    dlg->Show();
    Pump(150);
    ASSERT_TRUE(dlg->IsCreateMode());
    // Only the trigger and name fields with OK and Cancel.
    EXPECT_TRUE(Field(dlg, 1015)->IsShownOnScreen());
    EXPECT_TRUE(Field(dlg, 1021)->IsShownOnScreen());
    EXPECT_FALSE(Field(dlg, 1016)->IsShownOnScreen());
    EXPECT_TRUE(dlg->FindWindow(wxID_OK)->IsShownOnScreen());
    EXPECT_TRUE(dlg->FindWindow(wxID_CANCEL)->IsShownOnScreen());
    Screenshot(dlg, "setup_create_mode.png");

    // An existing collection is refused with the message.
    Field(dlg, 1015)->ChangeValue("birds");
    Field(dlg, 1021)->ChangeValue("Another");
    dlg->PressOk();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0], "Trigger already exist!");
    EXPECT_TRUE(dlg->IsCreateMode());

    Field(dlg, 1015)->ChangeValue("my coll 1");
    Field(dlg, 1021)->ChangeValue("My collection");
    dlg->PressOk();  // made under its key at once, once the write comes back
    EXPECT_EQ(Field(dlg, 1015)->GetValue(), "MYCOLL1");
    ASSERT_TRUE(wxtest::PumpUntil([&] { return !dlg->IsCreateMode(); }, 30000));
    EXPECT_TRUE(dlg->FindWindow(wxID_OK)->IsEnabled());
    EXPECT_EQ(Ini("MYCOLL1", "Name", trigger), "My collection");
    EXPECT_EQ(Ini("MYCOLL1", "pathreq", trigger), "yes");
    CollectionPtr c = doc->FindCollectionByName("MYCOLL1");
    ASSERT_TRUE(c);
    EXPECT_EQ(c.get(), dlg->m_collection.get());
    EXPECT_EQ(c->displayName, "My collection");
    EXPECT_EQ(c->GetSeries(), SampleTrigger());
    EXPECT_TRUE(Field(dlg, 1016)->IsShownOnScreen());
    Pump(100);
    Screenshot(dlg, "setup_properties_after_create.png");
    dlg->Destroy();
}

bool SetupWorkersEnded();

// Counts the paint events of a window and of the windows inside it.
struct PaintsOf : wxEventFilter {
    explicit PaintsOf(wxWindow* w) : of(w) { wxEvtHandler::AddFilter(this); }
    ~PaintsOf() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& e) override {
        if (e.GetEventType() == wxEVT_PAINT)
            for (auto* w = dynamic_cast<wxWindow*>(e.GetEventObject()); w; w = w->GetParent())
                if (w == of) {
                    ++count;
                    break;
                }
        return Event_Skip;
    }
    wxWindow* of;
    int count = 0;
};

// A real click of the mouse on a control of a shown dialog, through the X
// server: once its window stands still where the window manager put it and
// the pointer is over the control, and over once the control has had the
// click (a button's command, else the release).
void ClickOn(wxWindow* w) {
    wxGetTopLevelParent(w)->Raise();
    wxRect r;
    wxtest::PumpUntil(
        [&] {
            const wxRect now = w->GetScreenRect();
            const bool still = w->IsShownOnScreen() && now == r;
            r = now;
            return still;
        },
        10000);
    bool clicked = false;
    const bool button = dynamic_cast<wxAnyButton*>(w) != nullptr;
    const auto released = [&](wxMouseEvent& e) {
        clicked = clicked || !button;
        e.Skip();
    };
    const auto pressed = [&](wxCommandEvent& e) {
        clicked = true;
        e.Skip();
    };
    w->Bind(wxEVT_LEFT_UP, released);
    w->Bind(wxEVT_BUTTON, pressed);
    const wxWeakRef<wxWindow> alive(w);
    wxUIActionSimulator sim;
    const wxPoint centre(r.x + r.width / 2, r.y + r.height / 2);
    sim.MouseMove(centre);
    wxtest::PumpUntil([&] { return wxGetMousePosition() == centre; }, 5000);
    sim.MouseClick();
    EXPECT_TRUE(wxtest::PumpUntil([&] { return clicked; }, 10000)) << "the click never reached the control";
    if (alive) {
        alive->Unbind(wxEVT_LEFT_UP, released);
        alive->Unbind(wxEVT_BUTTON, pressed);
    }
}

// One click on OK makes the trigger under its key, also from a lowercase
// name; Cancel on the new trigger's properties then leaves no trace: the
// trigger file as it was, byte for byte, and no record.
TEST_F(CollectionDialogTest, OneOkMakesTheTriggerAndCancelOnItsPropertiesLeavesNoTrace) {
    const std::string before = ReadAll(trigger);
    const auto files = Snapshot(irc);
    auto* dlg = new CSetupSeries(parent);
    dlg->m_ownerTrigger = SampleTrigger();
    dlg->Show();
    ASSERT_TRUE(wxtest::PumpUntil([&] { return dlg->FindWindow(wxID_OK)->IsShownOnScreen(); }, 3000));
    Field(dlg, 1015)->ChangeValue("my coll 2");
    Field(dlg, 1021)->ChangeValue("Mine");
    ClickOn(dlg->FindWindow(wxID_OK));
    ASSERT_TRUE(wxtest::PumpUntil([&] { return !dlg->IsCreateMode(); }, 5000)) << "one OK makes it";
    EXPECT_EQ(Field(dlg, 1015)->GetValue(), "MYCOLL2");
    EXPECT_EQ(Ini("MYCOLL2", "Name", trigger), "Mine");
    ASSERT_TRUE(doc->FindCollectionByName("MYCOLL2"));
    EXPECT_TRUE(ui.boxes.empty());

    // The name button says what it does, and does it.
    auto* nameButton = dynamic_cast<wxButton*>(dlg->FindWindow(1019));
    ASSERT_TRUE(nameButton);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return nameButton->IsShownOnScreen(); }, 3000));
    EXPECT_EQ(nameButton->GetLabel(), "Edit");
    EXPECT_FALSE(Field(dlg, 1021)->IsEditable());
    ClickOn(nameButton);
    EXPECT_TRUE(Field(dlg, 1021)->IsEditable());
    EXPECT_EQ(nameButton->GetLabel(), "Lock");
    ClickOn(nameButton);
    EXPECT_FALSE(Field(dlg, 1021)->IsEditable());

    ClickOn(dlg->FindWindow(wxID_CANCEL));
    wxUIActionSimulator().MouseMove(0, 0);  // the pointer leaves the windows that come next alone
    EXPECT_FALSE(dlg->IsShown()) << "Cancel closed it";
    EXPECT_FALSE(dlg->m_collection) << "the caller takes no new collection";
    EXPECT_FALSE(doc->FindCollectionByName("MYCOLL2"));
    ASSERT_TRUE(SetupWorkersEnded()) << "the section is taken out off the window thread";
    plat::ProfileFlushCache();
    EXPECT_EQ(ReadAll(trigger), before);
    // (The settings store may keep an empty file of its own where the
    // new collection's sizes were: it holds nothing.)
    const auto now = Snapshot(irc);
    for (const auto& [path, bytes] : now) {
        const auto was = files.find(path);
        if (was == files.end() && bytes.find_first_not_of("\r\n") == std::string::npos &&
            path.find("NMC_Ghost") != std::string::npos)
            continue;
        EXPECT_TRUE(was != files.end() && was->second == bytes) << path << " is new or changed:\n" << bytes;
    }
    for (const auto& [path, bytes] : files) EXPECT_TRUE(now.count(path)) << path << " is gone";
    dlg->Destroy();

    // A text without a letter or digit makes nothing and says why.
    auto* none = new CSetupSeries(parent);
    none->m_ownerTrigger = SampleTrigger();
    none->Show();
    Pump(100);
    Field(none, 1015)->ChangeValue("!!");
    Field(none, 1021)->ChangeValue("Nothing");
    none->PressOk();
    EXPECT_TRUE(none->IsCreateMode());
    EXPECT_EQ(ui.boxes, std::vector<std::string>{"A trigger is made of letters and digits: \"!!\" has none."});
    none->Destroy();
    EXPECT_EQ(ReadAll(trigger), before);
}

TEST_F(CollectionDialogTest, PropertiesOkWritesTheNameAndReturnsTheFolder) {
    CollectionPtr birds = doc->FindCollectionByName("BIRDS");
    ASSERT_TRUE(birds);
    auto* dlg = OpenProperties(birds, 150);
    ASSERT_FALSE(dlg->IsCreateMode());
    EXPECT_FALSE(Field(dlg, 1021)->IsEditable());  // until the small button unlocks it
    Screenshot(dlg, "setup_properties.png");
    Field(dlg, 1021)->ChangeValue("Birds renamed");
    // A folder below the collections that does not exist yet.
    const fs::path folder = irc / "collections" / "NewBirds";
    dynamic_cast<wxComboBox*>(dlg->FindWindow(1141))->SetValue(ircmaker::Win(folder));
    const std::string nameBefore = Ini("Birds", "Name", trigger);
    dlg->PressOk();
    EXPECT_EQ(dlg->GetReturnCode(), wxID_OK);
    EXPECT_EQ(dlg->m_folderResult, ircmaker::Win(folder, true));
    // OK itself writes nothing and looks at no disk: its writes go to the
    // caller, which runs them off the window thread with the record's own.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(Ini("Birds", "Name", trigger), nameBefore);
    auto runWrites = [](CSetupSeries* d) {
        CollectionSetupValues values;
        values.folderPath = d->m_folderResult;
        values.csvPath = d->m_csvText;
        return d->m_okWrites && d->m_okWrites(values);
    };
    EXPECT_TRUE(runWrites(dlg));
    EXPECT_EQ(Ini("Birds", "Name", trigger), "Birds renamed");
    EXPECT_FALSE(fs::exists(folder)) << "a new folder is made as the record takes it";
    dlg->Destroy();

    // The name left as it showed: one the script wrote while the dialog was
    // open stays in the trigger file.
    dlg = OpenProperties(birds, 150);
    ASSERT_TRUE(plat::WritePrivateProfileString("Birds", "Name", "Birds of the script", ircmaker::Win(trigger)));
    dlg->PressOk();
    EXPECT_EQ(dlg->GetReturnCode(), wxID_OK);
    EXPECT_TRUE(runWrites(dlg));
    EXPECT_EQ(Ini("Birds", "Name", trigger), "Birds of the script");
    dlg->Destroy();
}

// Properties whose record's files were read before they opened (off the
// window thread) show what that read found and judge OK by the files as it
// found them: a name the script wrote after the read stays, said in red,
// though the dialog opened after the script wrote it.
TEST_F(CollectionDialogTest, PropertiesReadBeforeOpeningShowWhatTheReadFoundAndJudgeOkByIt) {
    CollectionPtr birds = doc->FindCollectionByName("BIRDS");
    ASSERT_TRUE(birds);
    auto read = std::make_shared<SetupDialogReads>(*CSetupSeries::ReadFor(*birds));
    EXPECT_EQ(read->inFiles["Name"], ShownValues::Value("Birds of the world"));
    read->candidateFolders.push_back("Q:\\Found by the read\\");
    ASSERT_TRUE(plat::WritePrivateProfileString("Birds", "Name", "Birds of the script", ircmaker::Win(trigger)));
    while (GetLogList().RemoveHead()) {}

    auto* dlg = new CSetupSeries(parent);
    dlg->m_collection = birds;
    dlg->m_csvText = birds->GetCSVName();
    dlg->m_folderResult = birds->GetPath();
    dlg->m_triggerText = birds->GetName();
    dlg->m_nameText = birds->displayName;
    dlg->m_readBefore = true;
    dlg->m_reads = read;
    dlg->Show();
    auto* folders = dynamic_cast<wxComboBox*>(dlg->FindWindow(1141));
    EXPECT_TRUE(wxtest::PumpUntil([&] { return folders->FindString("Q:\\Found by the read\\") != wxNOT_FOUND; },
                                  30000))
        << "the folders the read found are offered";
    Field(dlg, 1021)->ChangeValue("Birds of the user");
    dlg->PressOk();
    ASSERT_EQ(dlg->GetReturnCode(), wxID_OK);
    CollectionSetupValues values;
    values.folderPath = dlg->m_folderResult;
    values.csvPath = dlg->m_csvText;
    ASSERT_TRUE(dlg->m_okWrites);
    dlg->m_okWrites(values);
    EXPECT_EQ(Ini("Birds", "Name", trigger), "Birds of the script");
    bool said = false;
    while (auto e = GetLogList().RemoveHead()) said |= e->GetText().find("Name not written by Setup") != std::string::npos;
    EXPECT_TRUE(said);
    dlg->Destroy();
}

// A path typed natively goes into the trigger file in the shared files'
// form; one that no drive letter maps keeps the dialog open, and the red
// status line and the log name the [Drives] setting.
TEST_F(CollectionDialogTest, PropertiesTakeANativePathInTheSharedFormAndRefuseOneNoDriveMaps) {
    CollectionPtr birds = doc->FindCollectionByName("BIRDS");
    ASSERT_TRUE(birds);
    auto open = [&] { return OpenProperties(birds); };
    auto folderBox = [](wxWindow* dlg) { return dynamic_cast<wxComboBox*>(dlg->FindWindow(1141)); };
    const fs::path native = irc / "collections" / "Birds native";

    const std::string before = ReadAll(trigger);
    while (GetLogList().RemoveHead()) {}
    auto* dlg = open();
    folderBox(dlg)->SetValue(native.string() + "/");
    plat::SetDriveMap({{'M', (irc / "csv").string()}});  // no letter above the folder
    dlg->PressOk();
    plat::ResetDriveMap();
    EXPECT_NE(dlg->GetReturnCode(), wxID_OK);
    EXPECT_TRUE(dlg->IsShown()) << "the dialog stays open";
    EXPECT_TRUE(dlg->IsStatusRed());
    EXPECT_NE(dlg->GetStatusText().find("[Drives]"), std::string::npos) << dlg->GetStatusText();
    EXPECT_NE(dlg->GetStatusText().find(native.string()), std::string::npos) << dlg->GetStatusText();
    EXPECT_FALSE(fs::exists(native));
    EXPECT_EQ(ReadAll(trigger), before);
    bool logged = false;
    while (auto e = GetLogList().RemoveHead()) logged |= e->GetText().find("[Drives]") != std::string::npos;
    EXPECT_TRUE(logged);
    Pump(80);
    Screenshot(dlg, "setup_native_path_refused.png");
    dlg->Destroy();

    // Mapped (Z: is /): the field and the result take the drive-letter form.
    dlg = open();
    folderBox(dlg)->SetValue(native.string() + "/");
    dlg->PressOk();
    EXPECT_EQ(dlg->GetReturnCode(), wxID_OK) << dlg->GetStatusText();
    EXPECT_EQ(dlg->m_folderResult, ircmaker::Win(native, true));
    EXPECT_EQ(std::string(folderBox(dlg)->GetValue().utf8_str()), ircmaker::Win(native, true));
    EXPECT_FALSE(fs::exists(native)) << "OK makes no folder: the record's writes make it";
    dlg->Destroy();
}

TEST_F(CollectionDialogTest, RepositoryButtonWithoutActiveSitesSaysSoInRedAndKeepsTheCsv) {
    // The only listed site is switched off.
    ircmaker::WriteText(irc / "nimbar" / "Settings" / "NB-csv-Reps.ini",
                        "[Site1]\r\nC6=Off site\r\nC3=http://127.0.0.1:9/q?c=\r\nStatus=OFF\r\n");
    CollectionPtr birds = doc->FindCollectionByName("BIRDS");
    ASSERT_TRUE(birds);
    const std::string csv = birds->GetCSVName();
    for (int changeReport : {0, 1}) {
        GetProgramSettings().changeReport = changeReport;
        auto* dlg = new CSetupSeries(parent);
        dlg->m_collection = birds;
        dlg->m_csvText = csv;
        dlg->m_triggerText = birds->GetName();
        dlg->m_nameText = birds->displayName;
        dlg->Show();
        Pump(120);
        // The report field shows only with [Misc] ChangeReport on.
        EXPECT_EQ(Field(dlg, 1017)->IsShownOnScreen(), changeReport == 1) << changeReport;
        EXPECT_TRUE(dlg->FindWindow(1018)->IsShownOnScreen());
        dlg->PressRepository();
        EXPECT_TRUE(wxtest::PumpUntil([&] { return !dlg->IsFetching(); }, 60000));
        EXPECT_EQ(dlg->GetStatusText(),
                  "No active servers found. Please correct in Edit->Settings->Preferences->CSV Stuff");
        EXPECT_TRUE(dlg->IsStatusRed());
        EXPECT_EQ(Field(dlg, 1016)->GetValue(), csv);
        EXPECT_EQ(birds->GetCSVName(), csv);
        Pump(80);
        if (changeReport) Screenshot(dlg, "setup_repository_no_sites.png");
        dlg->PressCancel();
        dlg->Destroy();
    }
    GetProgramSettings().changeReport = 0;
}

// The properties of BIRDS with the Repository button pressed, the site
// holding its answer: the window answers meanwhile, the dialog says it
// fetches and the button waits.
CSetupSeries* CollectionDialogTest::FetchHeld(HeldRepository& site, const CollectionPtr& c) {
    ircmaker::WriteText(irc / "nimbar" / "Settings" / "NB-csv-Reps.ini",
                        "[Loop]\r\nC3=" + site.Url("/reply?c=") + "\r\nC6=Loop\r\nPriority=1\r\nStatus=ON\r\n");
    CSetupSeries* dlg = OpenProperties(c);
    dlg->PressRepository();
    EXPECT_TRUE(wxtest::PumpUntil([&] { return site.asked > 0; }, 60000));
    bool pinged = false;
    wxTheApp->CallAfter([&pinged] { pinged = true; });
    EXPECT_TRUE(wxtest::PumpUntil([&] { return pinged; }, 30000)) << "the window answers";
    EXPECT_TRUE(dlg->IsFetching());
    EXPECT_FALSE(dlg->FindWindow(1018)->IsEnabled());
    EXPECT_NE(dlg->GetStatusText().find("Fetching the CSV of BIRDS"), std::string::npos) << dlg->GetStatusText();
    EXPECT_FALSE(dlg->IsStatusRed());
    return dlg;
}

// Every Setup worker has ended, and what they posted has been handled.
bool SetupWorkersEnded() {
    if (!wxtest::PumpUntil([] { return CSetupSeries::EndRepositoryFetches(std::chrono::milliseconds(0)); }, 60000))
        return false;
    bool handled = false;
    wxTheApp->CallAfter([&handled] { handled = true; });
    return wxtest::PumpUntil([&] { return handled; }, 30000);
}

// Whether a log line holds `part` (the lines are taken).
bool Logged(const std::string& part) {
    bool found = false;
    while (auto e = GetLogList().RemoveHead()) found |= e->GetText().find(part) != std::string::npos;
    return found;
}

// Once the site answers, the dialog shows the result as the button always
// did and the record takes the new list. Placing it moved the list of the
// opening to OldCSV: Cancel then keeps the new list (the record never names
// a list that is not there) and says so; neither list is deleted.
TEST_F(CollectionDialogTest, RepositoryFetchRunsOffTheWindowThreadAndShowsItsResultWhenItComes) {
    CollectionPtr birds = doc->FindCollectionByName("BIRDS");
    ASSERT_TRUE(birds);
    const std::string csv = birds->GetCSVName();
    const std::string oldRows = ReadAll(plat::NativePath(csv));
    const std::string rows = oldRows + "heron.jpg,10,0000ABCD,\\,\r\n";
    HeldRepository site("Birds_5.csv", rows);
    ASSERT_TRUE(site.Ok());
    CSetupSeries* dlg = FetchHeld(site, birds);
    site.Release();
    ASSERT_TRUE(wxtest::PumpUntil([&] { return !dlg->IsFetching(); }, 60000));
    EXPECT_EQ(dlg->GetStatusText(), "Found new CSV for BIRDS on Loop");
    EXPECT_FALSE(dlg->IsStatusRed());
    EXPECT_TRUE(dlg->FindWindow(1018)->IsEnabled());
    const std::string taken = birds->GetCSVName();
    EXPECT_NE(taken.find("Birds_5.csv"), std::string::npos) << taken;
    EXPECT_EQ(Field(dlg, 1016)->GetValue(), taken);
    EXPECT_EQ(ReadAll(plat::NativePath(taken)), rows);
    ASSERT_FALSE(fs::exists(plat::NativePath(csv))) << "the list of the opening went to OldCSV";
    while (GetLogList().RemoveHead()) {}
    dlg->PressCancel();
    EXPECT_FALSE(dlg->IsShown());
    dlg->Destroy();
    ASSERT_TRUE(SetupWorkersEnded());
    EXPECT_EQ(birds->GetCSVName(), taken);
    EXPECT_TRUE(EqualsNoCase(Ini("Birds", "csv", trigger), taken)) << Ini("Birds", "csv", trigger);
    EXPECT_TRUE(Logged(birds->GetName() + ": the CSV of before the fetch is no longer at " + csv +
                       "; the fetched CSV " + taken + " stays"));
    EXPECT_EQ(ReadAll(plat::NativePath(taken)), rows);
    int archived = 0;
    for (const auto& e : fs::recursive_directory_iterator(work))
        archived += e.is_regular_file() && e.path().string().find("OldCSV") != std::string::npos &&
                    ReadAll(e.path()) == oldRows;
    EXPECT_EQ(archived, 1) << "the list of the opening is kept in OldCSV";
}

// Cancel, with no fetch under way, gives the record its list of the opening
// back only while that list is still where it was; else the record keeps
// the list it names now, and a line says so. No list is deleted.
TEST_F(CollectionDialogTest, CancelNamesTheListOfTheOpeningAgainOnlyWhileItIsThere) {
    CollectionPtr birds = doc->FindCollectionByName("BIRDS");
    ASSERT_TRUE(birds);
    const std::string csv = birds->GetCSVName();
    const std::string rows = ReadAll(plat::NativePath(csv));
    const fs::path copy = irc / "csv" / "Birds_copy.csv", aside = work / "aside.csv";
    ircmaker::WriteText(copy, rows);
    const std::string copyWin = ircmaker::Win(copy);
    struct Case {
        const char* name;
        bool moveAway;  // the list of the opening leaves its place while the dialog is open
    };
    for (const Case& c : {Case{"still there", false}, Case{"moved away", true}}) {
        SCOPED_TRACE(c.name);
        CSetupSeries* dlg = OpenProperties(birds);
        // Another command gives the record another list meanwhile.
        birds->SetCSVPath(copyWin, false, true);
        ASSERT_EQ(birds->GetCSVName(), copyWin);
        if (c.moveAway) fs::rename(plat::NativePath(csv), aside);
        while (GetLogList().RemoveHead()) {}
        dlg->PressCancel();
        dlg->Destroy();
        ASSERT_TRUE(SetupWorkersEnded());
        EXPECT_EQ(birds->GetCSVName(), c.moveAway ? copyWin : csv);
        EXPECT_EQ(Logged(birds->GetName() + ": the CSV of before the Setup is no longer at " + csv + "; the CSV " +
                         copyWin + " stays"),
                  c.moveAway);
        EXPECT_EQ(ReadAll(copy), rows);
        EXPECT_EQ(ReadAll(c.moveAway ? aside : fs::path(plat::NativePath(csv))), rows);
        if (c.moveAway) fs::rename(aside, plat::NativePath(csv));
        birds->SetCSVPath(csv, false, true);
    }
}

// A Cancel while the site holds its answer closes the dialog at once, and
// the program's close stops the fetch of a dialog still open: the fetch
// ends though the site still holds its answer, nothing is placed and the
// record keeps its list, also in its trigger file. The dialog left open
// says the fetch was stopped.
TEST_F(CollectionDialogTest, RepositoryFetchStoppedMidwayEndsAtOncePlacingNothing) {
    CollectionPtr birds = doc->FindCollectionByName("BIRDS");
    ASSERT_TRUE(birds);
    const std::string csv = birds->GetCSVName();
    const std::string rows = ReadAll(plat::NativePath(csv));
    // Only the stop ends the held answer: no time-out or low-speed limit
    // comes first.
    const auto timeout = GetCsvDownloadTimeout();
    SetCsvDownloadTimeout(std::chrono::minutes(10));
    SetTransferLimits(TransferKind::Reply, {});
    struct Restore {
        std::chrono::milliseconds timeout;
        ~Restore() {
            SetCsvDownloadTimeout(timeout);
            ResetTransferLimits();
        }
    } restore{timeout};
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "the program's close" : "Cancel");
        HeldRepository site("Birds_5.csv", rows + "heron.jpg,10,0000ABCD,\\,\r\n");
        ASSERT_TRUE(site.Ok());
        CSetupSeries* dlg = FetchHeld(site, birds);
        const auto before = Snapshot(irc);
        if (byClose) {
            // (As the close does it: off the window thread, which answers meanwhile.)
            std::atomic<int> ended{-1};
            std::thread close([&ended] { ended = CSetupSeries::EndRepositoryFetches(std::chrono::seconds(60)); });
            EXPECT_TRUE(wxtest::PumpUntil([&] { return ended >= 0; }, 90000));
            close.join();
            EXPECT_EQ(ended, 1) << "the fetch ended while the site held its answer";
            ASSERT_TRUE(wxtest::PumpUntil([&] { return !dlg->IsFetching(); }, 60000));
            EXPECT_EQ(dlg->GetStatusText(), "The fetch from the repository was stopped: nothing was placed");
            EXPECT_EQ(Field(dlg, 1016)->GetValue(), csv);
            dlg->PressCancel();
        } else {
            dlg->PressCancel();
            EXPECT_FALSE(dlg->IsShown());
            EXPECT_FALSE(dlg->IsFetching());
            EXPECT_TRUE(SetupWorkersEnded()) << "the fetch ended while the site held its answer";
        }
        dlg->Destroy();
        EXPECT_EQ(site.served, 0);
        site.Release();
        ASSERT_TRUE(SetupWorkersEnded());
        EXPECT_EQ(birds->GetCSVName(), csv);
        EXPECT_TRUE(EqualsNoCase(Ini("Birds", "csv", trigger), csv)) << Ini("Birds", "csv", trigger);
        EXPECT_EQ(Snapshot(irc), before) << "nothing placed";
    }
}

// Catches the folder chooser as it would open, and closes it unseen.
class ChooserCatcher : public wxModalDialogHook {
public:
    ChooserCatcher() { Register(); }
    ~ChooserCatcher() override { Unregister(); }
    int opened = 0;

protected:
    int Enter(wxDialog* dialog) override {
        if (!dynamic_cast<wxDirDialog*>(dialog)) return wxID_NONE;
        ++opened;
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// The folder button walks up to the nearest folder there is off the window
// thread: the folder field names a folder on a disk that stops answering
// (its FUSE daemon stopped), and the window answers meanwhile; past the
// bound the chooser opens at the default collection folder's nearest
// folder. A disk that answers gives its own nearest folder.
TEST_F(CollectionDialogTest, TheFolderChooserNeverWaitsOnTheFieldsDisk) {
    ExfatDisk disk(work / "disk", work / "image" / "exfat.img");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const pid_t daemon = disk.Daemon();
    ASSERT_GT(daemon, 0);
    fs::create_directories(disk.path / "Coll");
    CollectionPtr birds = doc->FindCollectionByName("BIRDS");
    ASSERT_TRUE(birds);
    // The default collection folder, not made yet: its nearest folder there is.
    fs::create_directories(work / "Colls");
    doc->defaultCollectionFolder = ircmaker::Win(work / "Colls" / "New", true);
    const std::string fallback = ircmaker::Win(work / "Colls");
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the disk answers" : "the disk does not answer");
        CSetupSeries* dlg = OpenProperties(birds);
        auto* folder = dynamic_cast<wxComboBox*>(dlg->FindWindow(1141));
        ASSERT_TRUE(folder);
        folder->SetValue(ircmaker::Win(disk.path / "Coll" / "Sub" / "Deeper"));
        ChooserCatcher catcher;
        if (!answers) { ASSERT_EQ(kill(daemon, SIGSTOP), 0); }
        // Should the walk run on the window thread, the disk answers again
        // after a while, so that the test ends.
        std::mutex m;
        std::condition_variable cv;
        bool over = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return over; })) kill(daemon, SIGCONT);
        });
        const auto pressed = std::chrono::steady_clock::now();
        wxtest::Press(dlg, 1000);
        if (!answers) {
            bool pinged = false;
            wxTheApp->CallAfter([&pinged] { pinged = true; });
            EXPECT_TRUE(wxtest::PumpUntil([&] { return pinged; }, 20000)) << "the window answers";
            EXPECT_EQ(catcher.opened, 0) << "the chooser waits for the bound";
        }
        EXPECT_TRUE(wxtest::PumpUntil([&] { return catcher.opened > 0; }, 25000));
        EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(28)) << "the window waited";
        EXPECT_EQ(catcher.opened, 1);
        EXPECT_EQ(dlg->ChooserStart(), answers ? ircmaker::Win(disk.path / "Coll") : fallback);
        {
            std::lock_guard<std::mutex> lock(m);
            over = true;
        }
        cv.notify_all();
        watchdog.join();
        kill(daemon, SIGCONT);
        dlg->PressCancel();
        dlg->Destroy();
        EXPECT_TRUE(SetupWorkersEnded());
    }
}

// Create mode's OK writes the new section off the window thread. The owner
// trigger's file lies on a disk that stops answering (its FUSE daemon
// stopped): the window answers meanwhile, OK is disabled and the banner
// says what is made; once the disk answers, the section lands and the
// dialog shows the new record's properties. A Cancel while the disk holds
// the write closes the dialog at once, and the section, once written, goes
// again; so does one whose properties are cancelled.
TEST_F(CollectionDialogTest, CreateModesOkWaitsOnNoDiskForTheTriggerFile) {
    ExfatDisk disk(work / "disk", work / "image" / "exfat.img");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    const pid_t daemon = disk.Daemon();
    ASSERT_GT(daemon, 0);
    const fs::path far = disk.path / "Far.trg";
    ircmaker::WriteText(far, "[INFO]\r\nName=Far\r\nType=CUSTOM\r\n");
    const std::string farBefore = ReadAll(far);
    auto owner = std::make_shared<CSeriesData>(ircmaker::Win(far));
    doc->triggers.push_back(owner);
    struct Case {
        const char* name;
        bool cancelWhileHeld;
        const char* typed;
        std::string key;
    };
    for (const Case& c : {Case{"the write lands", false, "far one", "FARONE"},
                          Case{"Cancel while the disk holds it", true, "far two", "FARTWO"}}) {
        SCOPED_TRACE(c.name);
        auto* dlg = new CSetupSeries(parent);
        dlg->m_ownerTrigger = owner.get();
        dlg->Show();
        ASSERT_TRUE(wxtest::PumpUntil([&] { return dlg->FindWindow(wxID_OK)->IsShownOnScreen(); }, 10000));
        Field(dlg, 1015)->ChangeValue(c.typed);
        Field(dlg, 1021)->ChangeValue("Far away");
        ASSERT_EQ(kill(daemon, SIGSTOP), 0);
        // Should the write run on the window thread, the disk answers again
        // after a while, so that the test ends.
        std::mutex m;
        std::condition_variable cv;
        bool over = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(40), [&] { return over; })) kill(daemon, SIGCONT);
        });
        const auto pressed = std::chrono::steady_clock::now();
        dlg->PressOk();
        bool pinged = false;
        wxTheApp->CallAfter([&pinged] { pinged = true; });
        EXPECT_TRUE(wxtest::PumpUntil([&] { return pinged; }, 20000)) << "the window answers";
        EXPECT_TRUE(dlg->IsCreating());
        EXPECT_TRUE(dlg->IsCreateMode());
        EXPECT_FALSE(dlg->FindWindow(wxID_OK)->IsEnabled());
        EXPECT_EQ(Field(dlg, 1015)->GetValue(), c.key) << "the key shows at once";
        EXPECT_EQ(dlg->m_header.GetDescription(), "Making the trigger " + c.key + "...");
        dlg->PressOk();  // a second OK meanwhile makes nothing more
        if (c.cancelWhileHeld) {
            dlg->PressCancel();
            EXPECT_FALSE(dlg->IsShown()) << "Cancel closed it";
        }
        EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(30)) << "the window waited";
        {
            std::lock_guard<std::mutex> lock(m);
            over = true;
        }
        cv.notify_all();
        watchdog.join();
        kill(daemon, SIGCONT);
        if (!c.cancelWhileHeld) {
            ASSERT_TRUE(wxtest::PumpUntil([&] { return !dlg->IsCreateMode(); }, 60000)) << "the section lands";
            EXPECT_TRUE(dlg->FindWindow(wxID_OK)->IsEnabled());
            EXPECT_EQ(Ini(c.key, "Name", far), "Far away");
            EXPECT_EQ(Ini(c.key, "pathreq", far), "yes");
            const CollectionPtr made = doc->FindCollectionByName(c.key);
            ASSERT_TRUE(made);
            EXPECT_EQ(made, dlg->m_collection);
            EXPECT_EQ(made->GetSeries(), owner.get());
            EXPECT_EQ(made->displayName, "Far away");
            dlg->PressCancel();  // its properties cancelled: no trace either
        }
        ASSERT_TRUE(SetupWorkersEnded());
        EXPECT_FALSE(dlg->m_collection) << "the caller takes no new collection";
        EXPECT_FALSE(doc->FindCollectionByName(c.key));
        plat::ProfileFlushCache();
        EXPECT_EQ(ReadAll(far), farBefore);
        dlg->Destroy();
    }
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(CollectionDialogTest, MakeCsvForDirectoryQueuesTheTaskWithTheDialogsTexts) {
    const std::string input = ircmaker::Win(irc / "collections", true);
    const std::string output = ircmaker::Win(work / "out" / "dir.csv");
    bool pressed = false;
    // Fill the modal dialog once it is up and press OK.
    auto fill = [&] {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* dlg = dynamic_cast<CMakeCSVDlg*>(w); dlg && dlg->IsModal()) {
                dlg->m_input->SetPath(input);
                dlg->m_output->SetPath(output);
                dlg->m_excludeEdit->ChangeValue("*.txt;Thumbs.db");
                wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
                ok.SetEventObject(dlg->FindWindow(wxID_OK));
                dlg->GetEventHandler()->ProcessEvent(ok);
                pressed = true;
                return;
            }
    };
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { if (!pressed) fill(); });
    timer.Start(50);
    MakeCsvForDirectory(parent);
    timer.Stop();
    ASSERT_TRUE(pressed);
    {
        CWriteLock lock(TaskQueueLock);
        ASSERT_EQ(TaskQueue.size(), 1u);
        EXPECT_EQ(TaskQueue[0]->m_strName, "Make CSV for directory " + input);
        EXPECT_EQ(QueuedBody<CMakeSingleCSVRequest>(TaskQueue[0]->m_task), &DoMakeSingleCSV);
        const auto* r = QueuedRequest<CMakeSingleCSVRequest>(TaskQueue[0]->m_task);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->input, input);
        EXPECT_EQ(r->output, output);
        EXPECT_EQ(r->exclude, "*.txt;Thumbs.db");
        TaskQueue.clear();
    }
    // The exclude text is kept for the next time.
    EXPECT_EQ(Ini("Last", "Exclude", irc / "nimbar" / "Settings" / "NMC_Settings.ini"), "*.txt;Thumbs.db");
}

TEST_F(CollectionDialogTest, MassFillPairsOnlineListsAndShowsRedRowsForTheRest) {
    CollectionPtr birds = doc->FindCollectionByName("BIRDS"), cars = doc->FindCollectionByName("CARS");
    ASSERT_TRUE(birds && cars);
    birds->state = COLL_ONLINE;
    cars->state = COLL_OFFLINE;
    const fs::path lists = work / "lists";
    for (const char* f : {"Birds_Miss_1.csv", "Birds_Miss_2.csv", "Cars_Miss_1.csv", "nounderscore.csv",
                          "Zebra_Miss_1.csv"})
        ircmaker::WriteText(lists / f, "a.jpg,1500,00000001,\\,\r\nb.jpg,700,00000002,\\,\r\n");
    auto* dlg = new CMassFillDlg(parent);
    dlg->Show();
    std::vector<std::string> paths;
    for (const char* f : {"Birds_Miss_1.csv", "Birds_Miss_2.csv", "Cars_Miss_1.csv", "nounderscore.csv",
                          "Zebra_Miss_1.csv"})
        paths.push_back(ircmaker::Win(lists / f));
    dlg->LoadLists(paths);
    // The second list of Birds has no row.
    ASSERT_EQ(dlg->GetList()->GetItemCount(), 4);
    struct Row { std::string trigger; bool red; };
    const Row expected[] = {{"BIRDS", false},
                            {"CARS - Offline", true},
                            {"Not found - must have format TRIGGER_Miss_XX.csv", true},
                            {"Not found - must have format TRIGGER_Miss_XX.csv", true}};
    for (long r = 0; r < 4; ++r) {
        EXPECT_EQ(dlg->RowTexts(r)[1], expected[r].trigger) << r;
        EXPECT_EQ(dlg->IsCellRed(r, 0), expected[r].red) << r;
        EXPECT_EQ(dlg->IsCellRed(r, 1), expected[r].red) << r;
        EXPECT_FALSE(dlg->IsCellRed(r, 2)) << r;
        EXPECT_EQ(dlg->RowTexts(r)[2], "2 KB") << r;  // the listed files' 2200 bytes, not the list's own size
    }
    // On the screen: the list and trigger cells of the red rows are red, the
    // sizes are not (once the window shows the list painted, wherever the
    // window manager has put it).
    CCellColourList* list = dlg->GetList();
    wxImage pixels;
    // (Read afresh each time: a screen read kept from an earlier test's
    // picture shows the windows that were there then.)
    auto grab = [&] { pixels = wxtest::ScreenPixels(wxRect(list->ClientToScreen(wxPoint(0, 0)), list->GetClientSize())); };
    // The pixels of a cell that are pure red, and those of dark text.
    auto countIn = [&](long row, int column, const std::function<bool(int, int, int)>& counted) {
        wxRect cell;
        list->GetSubItemRect(row, column, cell);
        size_t n = 0;
        for (int y = std::max(cell.y, 0); y < cell.GetBottom() && y < pixels.GetHeight(); ++y)
            for (int x = std::max(cell.x, 0); x < cell.GetRight() && x < pixels.GetWidth(); ++x)
                n += counted(pixels.GetRed(x, y), pixels.GetGreen(x, y), pixels.GetBlue(x, y));
        return n;
    };
    auto redIn = [&](long row, int column) {
        return countIn(row, column, [](int r, int g, int b) { return r == 255 && g == 0 && b == 0; });
    };
    auto textIn = [&](long row, int column) {
        return countIn(row, column, [](int r, int g, int b) { return r < 128 && g < 128 && b < 128; });
    };
    // The red rows' list and trigger red, their sizes and the other rows as
    // the list draws them (its own dark text).
    auto shownAsExpected = [&] {
        grab();
        for (long r = 0; r < 4; ++r)
            if ((redIn(r, 0) > 100) != expected[r].red || (redIn(r, 1) > 100) != expected[r].red || redIn(r, 2) != 0 ||
                textIn(r, 2) == 0 || (!expected[r].red && (textIn(r, 0) == 0 || textIn(r, 1) == 0)))
                return false;
        return true;
    };
    // Looked at once the list has painted itself anew (a look at the screen
    // before the window's first paint, as a window manager maps it late,
    // finds it blank).
    PaintsOf paints(list);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
        const int before = paints.count;
        wxTheApp->ProcessIdle();  // (the list lays its rows out when the loop is idle, as the program's does)
        list->Refresh();
        wxtest::PumpUntil([&] { return paints.count > before; }, 1000);
        if (shownAsExpected()) break;
    }
    Screenshot(dlg, "mass_fill_red_rows.png");
    for (long r = 0; r < 4; ++r) {
        EXPECT_EQ(redIn(r, 0) > 100, expected[r].red) << r;
        EXPECT_EQ(redIn(r, 1) > 100, expected[r].red) << r;
        EXPECT_EQ(redIn(r, 2), 0u) << r;
        EXPECT_GT(textIn(r, 2), 0u) << r << ": the size shows";
        if (!expected[r].red) {
            EXPECT_GT(textIn(r, 0) * textIn(r, 1), 0u) << r << ": the paired row shows";
        }
    }
    dlg->PressOk();
    EXPECT_EQ(dlg->m_collectionNames, std::vector<std::string>{"BIRDS"});
    EXPECT_EQ(dlg->m_missingLists, std::vector<std::string>{paths[0]});
    dlg->Destroy();
}

TEST_F(CollectionDialogTest, MassFillTakesAListNameTypedWithoutItsExtension) {
    const fs::path lists = work / "lists";
    ircmaker::WriteText(lists / "Nothing_Miss_3.csv", "a.jpg,1500,00000001,\\,\r\n");
    // (a second list starting alike: the dialog cannot complete the name by itself)
    ircmaker::WriteText(lists / "Nothing_Miss_33.csv", "a.jpg,1500,00000001,\\,\r\n");
    ircmaker::WriteText(lists / "Plain", "not a list");
    // A name without an extension gets ".csv" unless it names a file as it is.
    EXPECT_EQ(WithDefaultExtension((lists / "Nothing_Miss_3").string(), "csv"),
              (lists / "Nothing_Miss_3.csv").string());
    EXPECT_EQ(WithDefaultExtension((lists / "Plain").string(), "csv"), (lists / "Plain").string());
    EXPECT_EQ(WithDefaultExtension((lists / "x.txt").string(), "csv"), (lists / "x.txt").string());

    auto* dlg = new CMassFillDlg(parent);
    dlg->Show();
    Pump(150);
    // "Load CSVs" opens the real file dialog; the name is typed into it without ".csv".
    wxTimer typist;
    int phase = 0;
    typist.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const wxtest::ShownWindow picker = wxtest::FindShownWindow("Load CSVs");
        if (!picker.id) return;
        wxUIActionSimulator sim;
        if (phase == 0) sim.MouseMove(picker.x + picker.width / 2, picker.y + picker.height / 2);
        else if (phase == 2) sim.Text((lists / "Nothing_Miss_3").string().c_str());
        else if (phase == 4) sim.Char(WXK_RETURN);
        else if (phase >= 10) sim.Char(WXK_ESCAPE);  // still open: the name was refused
        ++phase;
    });
    typist.Start(400);
    wxtest::Press(dlg, 1000);
    typist.Stop();
    ASSERT_EQ(dlg->GetList()->GetItemCount(), 1);
    EXPECT_EQ(dlg->RowTexts(0)[0], ircmaker::Win(lists / "Nothing_Miss_3.csv"));
    EXPECT_EQ(dlg->RowTexts(0)[1], "Not found - must have format TRIGGER_Miss_XX.csv");
    dlg->Destroy();
}

TEST_F(CollectionDialogTest, AddCsvsWritesOneSectionPerKeyUnderTheOutputFolder) {
    auto* dlg = new CDlgAddCSV(parent);
    dlg->Show();
    Pump(100);
    dlg->SetOutputFolder("");
    EXPECT_EQ(dlg->PressOk(), 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0], "Please enter output directory");

    const fs::path out = work / "hunt";
    const std::string outWin = ircmaker::Win(out, true);  // ends in '\': no doubled one below
    dlg->SetOutputFolder(outWin);
    dlg->AddFiles({"C:\\lists\\Sea Shells [v2]_12.csv", "C:\\lists\\Sea-Shells_3.csv", "C:\\lists\\Rocks.csv"});
    EXPECT_EQ(dlg->PressOk(), wxID_OK);
    const fs::path trq = irc / "nimbar" / "triggers" / "CollectionHunt.trq";
    EXPECT_EQ(Ini("Info", "Name", trq), "Collection Hunt");
    EXPECT_EQ(Ini("Info", "ID", trq), "NMCCH1");
    // Both sea-shell lists reduce to one key: the later row of the list wins.
    EXPECT_EQ(Ini("SEASHELLS", "csv", trq), dlg->GetList()->GetString(2).ToStdString());
    EXPECT_EQ(Ini("SEASHELLS", "Count", trq), "0");
    // Without '_' the extension stays part of the name.
    EXPECT_EQ(Ini("ROCKSCSV", "Path", trq), outWin + "Rocks.csv\\");
    EXPECT_EQ(Ini("Path", "LastCollectionHuntDir", irc / "nimbar" / "Settings" / "NMC_Settings.ini"), outWin);
    EXPECT_EQ(Ini("ROCKSCSV", "Verified", irc / "nimbar" / "Settings" / "NMC_Ghost" / "NMC_Ghost__.ini"), "0");
    EXPECT_TRUE(fs::is_directory(out));
    dlg->Destroy();
}

TEST_F(CollectionDialogTest, CancelLeavesEveryFileAsItWas) {
    const auto before = Snapshot(irc);
    {
        auto* dlg = new CSetupSeries(parent);
        dlg->m_ownerTrigger = SampleTrigger();
        dlg->Show();
        Pump(80);
        Field(dlg, 1015)->ChangeValue("NEWONE");
        Field(dlg, 1021)->ChangeValue("New one");
        dlg->PressCancel();
        dlg->Destroy();
    }
    {
        CollectionPtr cars = doc->FindCollectionByName("CARS");
        auto* dlg = new CSetupSeries(parent);
        dlg->m_collection = cars;
        dlg->m_csvText = cars->GetCSVName();
        dlg->m_triggerText = cars->GetName();
        dlg->m_nameText = cars->displayName;
        dlg->Show();
        Pump(80);
        Field(dlg, 1016)->SetValue("Z:\\elsewhere\\other.csv");
        dlg->PressCancel();
        EXPECT_EQ(cars->GetCSVName(), ircmaker::Win(irc / "csv" / "Cars.csv"));
        dlg->Destroy();
    }
    {
        auto* dlg = new CDlgAddCSV(parent);
        dlg->Show();
        Pump(50);
        dlg->AddFiles({"C:\\lists\\Rocks.csv"});
        dlg->Destroy();  // Cancel: nothing is written
    }
    {
        auto* dlg = new CMassFillDlg(parent);
        dlg->Show();
        Pump(50);
        dlg->Destroy();
    }
    Pump(50);
    EXPECT_EQ(Snapshot(irc), before);
}

// Greek (U+03A3 first) and Chinese (U+4E2D first) names, as a window gives them.
const char* const kGreek = "\xce\xa3\xcf\x85\xce\xbb\xce\xbb\xce\xbf\xce\xb3\xce\xae";
const char* const kChinese = "\xe4\xb8\xad\xe6\x96\x87";

// Presses a button of a dialog as a click does.
void Press(wxWindow* dlg, int id) {
    wxCommandEvent ev(wxEVT_BUTTON, id);
    ev.SetEventObject(dlg->FindWindow(id));
    dlg->GetEventHandler()->ProcessEvent(ev);
}

// Runs `open`, which shows a dialog of type D modally; once it is up, `fill`
// runs on it, and then Cancel closes it when it is still open. False when
// the dialog never came up.
template <class D>
bool WhileModal(const std::function<void()>& open, const std::function<void(D*)>& fill) {
    bool done = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (done) return;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* dlg = dynamic_cast<D*>(w); dlg && dlg->IsModal()) {
                done = true;
                fill(dlg);
                if (dlg->IsModal()) Press(dlg, wxID_CANCEL);
                return;
            }
    });
    timer.Start(50);
    open();
    timer.Stop();
    return done;
}

// Each text field of a collection's properties refuses text the shared files
// cannot hold: the dialog stays open, the red status line and the log name
// the field and the character, the field keeps what was typed, and no file
// changes. A folder typed with a blank that makes it another folder on disk
// is refused the same way; nothing is made under the name without it.
TEST_F(CollectionDialogTest, PropertiesRefuseTextTheSharedFilesCannotHoldNamingTheField) {
    CollectionPtr birds = doc->FindCollectionByName("BIRDS");
    ASSERT_TRUE(birds);
    GetProgramSettings().changeReport = 1;  // the report field shows
    const fs::path spaced = irc / "collections" / "Pics ";
    fs::create_directories(spaced);
    struct Case {
        int id;
        std::string typed;  // UTF-8
        const char* said;   // the start of the status line
        const char* part;   // and what it names
    };
    const Case cases[] = {
        {1016, (irc / "csv").string() + "/" + kGreek + "/Alpha.csv", "CSV file: ", "U+03A3"},
        {1141, (irc / "collections").string() + "/" + kGreek + "/", "Collection path: ", "U+03A3"},
        {1017, "Z:\\reports\\" + std::string(kChinese) + ".txt", "Report file: ", "U+4E2D"},
        {1021, std::string("Birds ") + kGreek, "Name: ", "U+03A3"},
        {1141, spaced.string(), "Collection path: ", "ends in a blank"},
    };
    const auto before = Snapshot(irc);
    for (const Case& c : cases) {
        while (GetLogList().RemoveHead()) {}
        auto* dlg = OpenProperties(birds, 100);
        auto* entry = dynamic_cast<wxTextEntry*>(dlg->FindWindow(c.id));
        ASSERT_NE(entry, nullptr) << c.id;
        entry->ChangeValue(wxString::FromUTF8(c.typed));
        dlg->PressOk();
        EXPECT_NE(dlg->GetReturnCode(), wxID_OK) << c.typed;
        EXPECT_TRUE(dlg->IsShown()) << c.typed;
        EXPECT_TRUE(dlg->IsStatusRed()) << c.typed;
        const std::string status = dlg->GetStatusText();
        EXPECT_EQ(status.rfind(c.said, 0), 0u) << status;
        EXPECT_NE(status.find(c.part), std::string::npos) << status;
        EXPECT_EQ(entry->GetValue().utf8_string(), c.typed) << "the field keeps what was typed";
        bool logged = false;
        while (auto e = GetLogList().RemoveHead()) logged |= e->GetText().find(c.said) != std::string::npos;
        EXPECT_TRUE(logged) << c.typed;
        if (c.id == 1141 && c.typed == spaced.string()) {
            Pump(80);
            Screenshot(dlg, "setup_blank_folder_refused.png");
        }
        dlg->PressCancel();
        dlg->Destroy();
        Pump(30);
    }
    GetProgramSettings().changeReport = 0;
    EXPECT_EQ(Snapshot(irc), before);
    EXPECT_FALSE(fs::exists(irc / "collections" / "Pics")) << "no folder made without the blank";
    EXPECT_EQ(birds->GetCSVName(), ircmaker::Win(irc / "csv" / "Birds.csv"));
}

// Add trigger (create mode): a key or name the trigger file cannot hold is
// refused with a message naming the field and the character.
TEST_F(CollectionDialogTest, CreateModeRefusesAKeyOrNameTheTriggerFileCannotHold) {
    const auto before = Snapshot(irc);
    auto* dlg = new CSetupSeries(parent);
    dlg->m_ownerTrigger = SampleTrigger();
    dlg->Show();
    Pump(100);
    Field(dlg, 1015)->ChangeValue(wxString::FromUTF8(kGreek));
    Field(dlg, 1021)->ChangeValue("Collection");
    dlg->PressOk();
    Field(dlg, 1015)->ChangeValue("NEWONE");
    Field(dlg, 1021)->ChangeValue(wxString::FromUTF8(kChinese));
    dlg->PressOk();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].rfind("Trigger: ", 0), 0u) << ui.boxes[0];
    EXPECT_NE(ui.boxes[0].find("U+03A3"), std::string::npos) << ui.boxes[0];
    EXPECT_EQ(ui.boxes[1].rfind("Name: ", 0), 0u) << ui.boxes[1];
    EXPECT_NE(ui.boxes[1].find("U+4E2D"), std::string::npos) << ui.boxes[1];
    EXPECT_TRUE(dlg->IsCreateMode());
    EXPECT_FALSE(doc->FindCollectionByName("NEWONE"));
    dlg->Destroy();
    EXPECT_EQ(Snapshot(irc), before);
}

// Setup paths: a path the paths file cannot hold is refused by name and the
// file keeps its keys (never a deleted CSVPath); the same for a folder typed
// with a blank that makes it another folder.
TEST_F(CollectionDialogTest, SetupPathsRefusesAPathTheFileCannotHoldAndKeepsTheKey) {
    CSeriesData* trigger = SampleTrigger();
    ASSERT_TRUE(trigger);
    const fs::path pathsIni = irc / "nimbar" / "Settings" / "NMC_Paths.ini";
    const std::string section = trigger->GetFileName();
    ASSERT_TRUE(WriteIniString(section, "CSVPath", ircmaker::Win(irc / "csv", true), ircmaker::Win(pathsIni)));
    ASSERT_TRUE(WriteIniString(section, "CollectionPath", ircmaker::Win(irc / "collections", true),
                               ircmaker::Win(pathsIni)));
    fs::create_directories(irc / "collections" / "Pics ");
    struct Case {
        const char* name;
        std::string typed;
        const char* said;
        const char* part;
    };
    const Case cases[] = {
        {"csvpath", (irc / "csv").string() + "/" + kGreek + "/", "CSV path: ", "U+03A3"},
        {"csvpath", "Z:\\lists\\" + std::string(kChinese) + "\\", "CSV path: ", "U+4E2D"},
        {"collectionpath", (irc / "collections" / "Pics ").string(), "Collection path: ", "ends in a blank"},
        {"reportpath", std::string("Z:\\") + kGreek, "Report path: ", "U+03A3"},
    };
    const auto before = Snapshot(irc);
    for (const Case& c : cases) {
        ui.boxes.clear();
        bool shownAfterOk = false;
        ASSERT_TRUE(WhileModal<CPathsDlg>([&] { RunTriggerPathsDialog(parent, *trigger); }, [&](CPathsDlg* dlg) {
            auto* edit = dynamic_cast<wxTextCtrl*>(dlg->FindWindowByName(c.name, dlg));
            ASSERT_NE(edit, nullptr);
            edit->ChangeValue(wxString::FromUTF8(c.typed));
            Press(dlg, wxID_OK);
            shownAfterOk = dlg->IsModal();
        }));
        EXPECT_TRUE(shownAfterOk) << c.typed;
        ASSERT_EQ(ui.boxes.size(), 1u) << c.typed;
        EXPECT_EQ(ui.boxes[0].rfind(c.said, 0), 0u) << ui.boxes[0];
        EXPECT_NE(ui.boxes[0].find(c.part), std::string::npos) << ui.boxes[0];
    }
    EXPECT_EQ(Snapshot(irc), before);
    EXPECT_EQ(Ini(section, "CSVPath", pathsIni), ircmaker::Win(irc / "csv", true));
    EXPECT_FALSE(fs::exists(irc / "collections" / "Pics"));
}

// Make CSV for directory: an input, output or exclude text that cannot be
// taken is refused naming that field and the character (never "No folder
// given"); nothing is queued and the kept exclude text stays.
TEST_F(CollectionDialogTest, MakeCsvForDirectoryRefusesTextItCannotTakeNamingTheField) {
    const fs::path settings = irc / "nimbar" / "Settings" / "NMC_Settings.ini";
    ASSERT_TRUE(WriteIniString("Last", "Exclude", "*.txt", ircmaker::Win(settings)));
    fs::create_directories(irc / "collections" / "Pics ");
    const std::string input = (irc / "collections").string() + "/";
    const std::string output = (work / "dir.csv").string();
    struct Case {
        std::string input, output, exclude;
        const char* said;
        const char* part;
    };
    const Case cases[] = {
        {(irc / "collections").string() + "/" + kGreek + "/", output, "", "Input: ", "U+03A3"},
        {input, (work / kChinese).string() + ".csv", "", "Output: ", "U+4E2D"},
        {input, output, std::string("*.") + kGreek, "Exclude: ", "U+03A3"},
        {(irc / "collections" / "Pics ").string(), output, "", "Input: ", "ends in a blank"},
    };
    const auto before = Snapshot(irc);
    for (const Case& c : cases) {
        ui.boxes.clear();
        ASSERT_TRUE(WhileModal<CMakeCSVDlg>([&] { MakeCsvForDirectory(parent); }, [&](CMakeCSVDlg* dlg) {
            dlg->m_input->m_text->ChangeValue(wxString::FromUTF8(c.input));
            dlg->m_output->m_text->ChangeValue(wxString::FromUTF8(c.output));
            dlg->m_excludeEdit->ChangeValue(wxString::FromUTF8(c.exclude));
            Press(dlg, wxID_OK);
        }));
        ASSERT_EQ(ui.boxes.size(), 1u) << c.said;
        EXPECT_EQ(ui.boxes[0].rfind(c.said, 0), 0u) << ui.boxes[0];
        EXPECT_NE(ui.boxes[0].find(c.part), std::string::npos) << ui.boxes[0];
        CWriteLock lock(TaskQueueLock);
        EXPECT_TRUE(TaskQueue.empty()) << c.said;
        TaskQueue.clear();
    }
    EXPECT_EQ(Snapshot(irc), before);
    EXPECT_EQ(Ini("Last", "Exclude", settings), "*.txt");
}

// Every file and folder below the folder, files with their bytes.
std::map<std::string, std::string> SnapshotWithFolders(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root))
        entries[e.path().string()] = e.is_directory() ? std::string("<folder>") : ReadAll(e.path());
    return entries;
}

// Clicks a button of a dialog: the button's own handlers and the dialog's hear it.
void Click(wxWindow* dlg, int id) {
    wxWindow* button = dlg->FindWindow(id);
    ASSERT_NE(button, nullptr) << id;
    wxCommandEvent ev(wxEVT_BUTTON, id);
    ev.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(ev);
}

// Every path field of every dialog (and the texts that go with them), typed in
// Greek and in Chinese, native and in Windows form, and confirmed: the dialog
// stays open, the user is told the field and the first character the shared
// files cannot hold, the field keeps what was typed, nothing is queued, and
// no file or folder is made or changed (the settings files included).
TEST_F(CollectionDialogTest, EveryPathFieldRefusesTextOutsideWindows1252NamingTheFieldAndTheCharacter) {
    const char* const greek = "\xce\x91\xce\xbd\xcf\x84\xce\xaf\xce\xb3\xcf\x81\xce\xb1\xcf\x86\xce\xbf";  // U+0391 first
    const char* const chinese = "\xe7\x9b\xae\xe5\xbd\x95";                                              // U+76EE first
    CollectionPtr birds = doc->FindCollectionByName("BIRDS");
    ASSERT_TRUE(birds);
    CSeriesData* owner = SampleTrigger();
    ASSERT_TRUE(owner);
    GetProgramSettings().changeReport = 1;  // the report field shows
    doc->imgBurnFound = true;               // the burn dialog has its target
    doc->imgBurnPath = "C:\\Program Files\\ImgBurn\\ImgBurn.exe";
    // The torrent dialog's history in this test's folder, the old store back at the end however the test ends.
    struct OwnConfig {
        explicit OwnConfig(wxConfigBase* was) : old(was) {}
        wxConfigBase* old;
        bool restored = false;
        void Restore() {  // (before the last check: the store may write its file as it goes)
            if (!std::exchange(restored, true)) delete wxConfigBase::Set(old);
        }
        ~OwnConfig() { Restore(); }
    } ownConfig(wxConfigBase::Set(
        new wxFileConfig("t", "", (work / "torrent-history.ini").string(), "", wxCONFIG_USE_LOCAL_FILE)));
    CRegExFolders rule;
    const std::string validFolder = (irc / "collections").string() + "/";
    const std::string validFile = ircmaker::Win(irc / "csv" / "Birds.csv");

    // A dialog as the program opens it, with the field to type into; `act`
    // types and confirms while it is up.
    using Act = std::function<void(wxWindow* dlg, wxTextEntry* field)>;
    auto modeless = [&](wxDialog* dlg, const std::function<wxTextEntry*(wxDialog*)>& field, const Act& act) {
        dlg->Show();
        Pump(60);
        act(dlg, field(dlg));
        dlg->Destroy();
        Pump(30);
    };
    auto byId = [](int id) { return [id](wxDialog* d) { return dynamic_cast<wxTextEntry*>(d->FindWindow(id)); }; };
    auto byName = [](const char* name) {
        return [name](wxDialog* d) { return dynamic_cast<wxTextEntry*>(d->FindWindowByName(name, d)); };
    };
    // Setup paths (modal) and a collection's properties, by field.
    auto inPaths = [&](const char* name) {
        return [&, name](const Act& act) {
            WhileModal<CPathsDlg>([&] { RunTriggerPathsDialog(parent, *owner); },
                                  [&](CPathsDlg* d) { act(d, byName(name)(d)); });
        };
    };
    auto inProperties = [&](int id) {
        return [&, id](const Act& act) {
            auto* d = OpenProperties(birds);
            act(d, byId(id)(d));
            d->PressCancel();
            d->Destroy();
        };
    };
    // The burn dialog (modeless, one at a time), making an image or a disc.
    auto inBurn = [&](bool iso, const char* name) {
        return [&, iso, name](const Act& act) {
            wxDialog* d = OpenBurnDialog(parent, {birds}, iso);
            ASSERT_TRUE(d);
            Pump(60);
            act(d, byName(name)(d));
            d->Destroy();
            Pump(30);
        };
    };
    struct Row {
        const char* field;  // as the dialog labels it
        bool path;
        std::function<void(const Act&)> run;
        bool statusLine = false;  // the properties say it in their red status line, not in a box
    };
    const std::vector<Row> rows = {
        {"CSV path", true, inPaths("csvpath")},
        {"Collection path", true, inPaths("collectionpath")},
        {"Report path", true, inPaths("reportpath")},
        {"CSV file", true, inProperties(1016), true},
        {"Collection path", true, inProperties(1141), true},
        {"Report file", true, inProperties(1017), true},
        {"Input", true, [&](const Act& act) {
             auto* d = new CMakeCSVDlg(parent);
             modeless(d, [](wxDialog* x) { return static_cast<CMakeCSVDlg*>(x)->m_input->m_text; }, [&](wxWindow* w, wxTextEntry* f) {
                 static_cast<CMakeCSVDlg*>(w)->m_output->SetPath(ircmaker::Win(work / "dir.csv"));
                 act(w, f);
             });
         }},
        {"Output", true, [&](const Act& act) {
             auto* d = new CMakeCSVDlg(parent);
             modeless(d, [](wxDialog* x) { return static_cast<CMakeCSVDlg*>(x)->m_output->m_text; }, [&](wxWindow* w, wxTextEntry* f) {
                 static_cast<CMakeCSVDlg*>(w)->m_input->SetPath(ircmaker::Win(irc / "collections", true));
                 act(w, f);
             });
         }},
        {"Missing CSV", true, [&](const Act& act) {
             auto* d = new CFilePick(parent);
             d->m_showHuntFolder = true;
             modeless(d, [](wxDialog* x) { return static_cast<CFilePick*>(x)->m_csv->m_text; }, act);
         }},
        {"Hunt from", true, [&](const Act& act) {
             auto* d = new CFilePick(parent);
             d->m_showHuntFolder = true;
             d->m_needCsv = validFile;
             modeless(d, [](wxDialog* x) { return static_cast<CFilePick*>(x)->m_hunt->m_text; }, act);
         }},
        {"To", true, [&](const Act& act) {
             auto* d = new CMoveFromToDlg(parent, "", 1, true);
             d->m_collection = birds.get();
             modeless(d, [](wxDialog* x) { return static_cast<CMoveFromToDlg*>(x)->m_toField->m_text; }, act);
         }},
        {"Backup base path", true, [&](const Act& act) {
             modeless(new CHDBackup(parent, {birds}),
                      [](wxDialog* x) { return static_cast<CHDBackup*>(x)->m_basePath->m_text; }, act);
         }},
        {"Output path", true, [&](const Act& act) { modeless(new CMassFillDlg(parent), byId(1101), act); }},
        {"Output path", true, [&](const Act& act) { modeless(new CDlgAddCSV(parent), byId(1101), act); }},
        {"Output file", true, [&](const Act& act) {
             modeless(new CMakeTorrentDialog(parent),
                      [](wxDialog* x) { return static_cast<CMakeTorrentDialog*>(x)->m_output->m_text; }, act);
         }},
        {"Tracker URL", false, [&](const Act& act) {
             auto* d = new CMakeTorrentDialog(parent);
             d->m_outputFile = ircmaker::Win(work / "a.torrent");
             modeless(d, byId(1179), act);
         }},
        {"Hunt path", true, [&](const Act& act) {
             modeless(new CDialogRegExSettings(parent, *doc, rule, birds.get()),
                      [](wxDialog* x) { return static_cast<CDialogRegExSettings*>(x)->m_folder->m_text; }, act);
         }},
        {"Trigger filter", false, [&](const Act& act) {
             auto* d = new CDialogRegExSettings(parent, *doc, rule, birds.get());
             modeless(d, byId(1129), [&](wxWindow* w, wxTextEntry* f) {
                 static_cast<CDialogRegExSettings*>(w)->m_folder->SetPath(ircmaker::Win(irc / "collections", true));
                 act(w, f);
             });
         }},
        {"ISO file", true, inBurn(true, "isofile")},
        {"Label / Backup ID", false, inBurn(false, "label")},
        {"CD label / Backup ID", false, [&](const Act& act) { modeless(new CAdd2CDDlg(parent), byId(1147), act); }},
        {"Media location", false, [&](const Act& act) {
             auto* d = new CAdd2CDDlg(parent);
             d->m_answer.label = "Disc 1";
             modeless(d, byId(1193), act);
         }},
        {"Name", false, [&](const Act& act) { modeless(new CInput(parent), byId(1101), act); }},
        {"Path to mIRC", true, [&](const Act& act) { modeless(new CPathToMircDlg(parent, ""), byName("path"), act); }},
        {"Saved trigger list", false, [&](const Act& act) {
             modeless(new CCompareTrigsDlg(parent, doc->GetScriptFolder()), byId(1138), act);
         }},
    };

    const auto before = SnapshotWithFolders(work);
    for (const Row& row : rows) {
        // Greek in a native path, Chinese in a Windows-form one.
        const struct {
            std::string typed;
            const char* code;
            std::string first;  // the character, as typed
        } typings[] = {
            {row.path ? validFolder + greek + "/" : std::string(greek), "U+0391", std::string(greek, 2)},
            {row.path ? "Z:\\tmp\\" + std::string(chinese) + "\\x" : std::string(chinese), "U+76EE",
             std::string(chinese, 3)},
        };
        for (const auto& t : typings) {
            SCOPED_TRACE(std::string(row.field) + " <- " + t.typed);
            ui.boxes.clear();
            while (GetLogList().RemoveHead()) {}
            bool ran = false;
            row.run([&](wxWindow* dlg, wxTextEntry* field) {
                ASSERT_NE(field, nullptr);
                ran = true;
                field->ChangeValue(wxString::FromUTF8(t.typed));
                Click(dlg, wxID_OK);
                EXPECT_TRUE(dlg->IsShown()) << "the dialog stays open";
                EXPECT_EQ(field->GetValue().utf8_string(), t.typed) << "the field keeps what was typed";
            });
            ASSERT_TRUE(ran);
            // Said to the user (a box, or the properties' red status line) and in red in the log,
            // quoting the character and the text as typed (between the marks the windows show so).
            const std::string said = std::string(row.field) + ": the character \"\x0E" + t.first + "\x0E\" (" +
                                     t.code + ") of \"\x0E" + t.typed + "\x0E\"";
            bool logged = false;
            while (auto e = GetLogList().RemoveHead()) logged |= e->GetText().find(said) != std::string::npos;
            EXPECT_TRUE(logged) << said;
            if (row.statusLine) {
                EXPECT_TRUE(ui.boxes.empty());
            } else {
                ASSERT_EQ(ui.boxes.size(), 1u);
                EXPECT_EQ(ui.boxes[0].rfind(said, 0), 0u) << ui.boxes[0];
            }
            CWriteLock lock(TaskQueueLock);
            EXPECT_TRUE(TaskQueue.empty());
            TaskQueue.clear();
        }
    }
    GetProgramSettings().changeReport = 0;
    ownConfig.Restore();
    EXPECT_EQ(SnapshotWithFolders(work), before) << "nothing made, nothing stored";
}

// The save question (an export's file name, Make CSV's output): a name the
// shared files cannot hold is refused naming the question and the character;
// the export is not made, never written under an empty name.
TEST_F(CollectionDialogTest, TheSaveQuestionRefusesANameOutsideWindows1252) {
    WxBridge bridge;
    ui.saves = &bridge;
    const auto before = SnapshotWithFolders(work);
    const struct {
        std::string picked;
        const char* code;
        const char* first;  // the character, as picked
    } cases[] = {
        {(work / "\xce\x91\xce\xbd\xcf\x84\xce\xaf\xce\xb3\xcf\x81\xce\xb1\xcf\x86\xce\xbf.csv").string(), "U+0391",
         "\xce\x91"},
        {(work / "\xe7\x9b\xae\xe5\xbd\x95" / "list.csv").string(), "U+76EE", "\xe7\x9b\xae"},
    };
    for (const auto& c : cases) {
        ui.boxes.clear();
        bridge.QueueSavePath(c.picked);
        CFileExportDialog dialog("Select file name", "CSV file (*.csv)", "list.csv");
        EXPECT_EQ(dialog.DoModal(), IDCANCEL) << c.picked;
        EXPECT_EQ(dialog.GetPathName(), "") << c.picked;
        ASSERT_EQ(ui.boxes.size(), 1u) << c.picked;
        EXPECT_EQ(ui.boxes[0].rfind(std::string("Select file name: the character \"\x0E") + c.first + "\x0E\" (" +
                                        c.code + ") of \"\x0E" + c.picked + "\x0E\"",
                                    0),
                  0u)
            << ui.boxes[0];
    }
    // A name it can hold is taken in the shared form.
    bridge.QueueSavePath((work / "Caf\xc3\xa9.csv").string());
    std::string path;
    EXPECT_TRUE(ui.AskSaveFile("Select file name", "CSV file (*.csv)|*.csv", 0, path));
    EXPECT_EQ(path, plat::WindowsPath((work / "Caf\xc3\xa9.csv").string()));
    ui.saves = nullptr;
    EXPECT_EQ(SnapshotWithFolders(work), before);
}

// The one conversion from a window's text: the whole text in Windows-1252 or
// a refusal naming the field and the first character it cannot hold; never an
// empty or shortened text or path.
TEST(TypedTextConversion, GivesTheWholeTextOrRefusesNamingFieldAndCharacter) {
    plat::ResetDriveMap();  // Z: is "/"
    struct Case {
        const char* typed;  // UTF-8, as the window gives it
        const char* code;   // the character named, "" when taken
    };
    const Case cases[] = {
        {"\xce\x91\xce\xbd\xcf\x84\xce\xaf\xce\xb3\xcf\x81\xce\xb1\xcf\x86\xce\xbf", "U+0391"},  // Greek
        {"/tmp/out/\xe7\x9b\xae\xe5\xbd\x95/", "U+76EE"},                                            // Chinese at the end
        {"/tmp/Copies \xce\xa3 2/", "U+03A3"},  // a text before it is no path of its own
        {"Z:\\tmp\\x\xf0\x9f\x98\x80", "U+1F600"},
        {"/tmp/Caf\xc3\xa9 \xe2\x82\xac \xc5\x93/", ""},  // e acute, euro, oe: all Windows-1252
        {"", ""},
    };
    for (const Case& c : cases) {
        const wxString typed = wxString::FromUTF8(c.typed);
        for (bool path : {false, true}) {
            SCOPED_TRACE(std::string(c.typed) + (path ? " as a path" : " as a text"));
            std::string out = "old", why;
            const bool taken = path ? TypedPathForm(typed, "Output path", out, why) : TypedTextForm(typed, "Output path", out, why);
            EXPECT_EQ(taken, *c.code == 0) << why;
            if (!taken) {
                EXPECT_EQ(out, "") << "nothing of the text is taken";
                EXPECT_EQ(why.rfind("Output path: the character \"\x0E", 0), 0u) << why;
                EXPECT_NE(why.find(std::string("(") + c.code + ") of \"\x0E" + c.typed + "\x0E\""), std::string::npos)
                    << why;
                continue;
            }
            EXPECT_EQ(why, "");
            const std::string whole = plat::Cp1252ToUtf8(out);
            if (!path) EXPECT_EQ(whole, c.typed) << "the whole text";
            else if (*c.typed) EXPECT_EQ(out, plat::WindowsPath(std::string(c.typed).substr(0, std::strlen(c.typed) - 1)) + "\\");
            else EXPECT_EQ(out, "");
        }
    }
}

}  // namespace
