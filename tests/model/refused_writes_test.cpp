// Every write of a record, a setting or the program's own files that the
// disk refuses is said once in red, naming the file, the reason and the
// change, whichever command made it, and leaves the file as it was.
#include "settings_env.h"

#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "platform/FaultPoint.h"
#include "tests/support/DiskRefusals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace fault = plat::fault;
using namespace std::chrono_literals;

namespace {

using testsupport::Refusal;
const char* const kRefusalNames[] = {"read-only file (mode 444)", "read-only mount", "permission", "no space",
                                     "I/O error"};

std::string Reason(Refusal r) { return testsupport::RefusalReason(r); }
fault::FaultPlan Plan(Refusal r) { return testsupport::RefusalPlan(r); }

// A change a path makes: the file it goes to (as the program names it) and
// the words that name it in a line ("key=value").
struct Change {
    std::string file, words;
};

class RefusedWrites : public ModelEnv {
protected:
    void SetUp() override
    {
        ModelEnv::SetUp();
        // The program's clock runs ahead: a file the test wrote has stood
        // long enough to be written at once.
        plat::SetProfileObservationClock([] { return std::chrono::steady_clock::now() + 100s; });
        plat::HoldProfileWriter(true);
        doc->mainIniPath = "D:\\Exe\\nimbarcheck.ini";
        WriteText(doc->mainIniPath, "[Paths]\r\nMircPath=D:\\Mirc\\\r\n");
        WriteText(SettingsIni(), "[Settings]\r\nMinimize2Tray=0\r\n");
        WriteText(Shard(), "[Beach 1]\r\nPriority=1\r\nLocation=Shelf 1\r\n");
        WriteText(Poll(), "[Beach 1]\r\nPriority=1\r\n");
    }
    void TearDown() override
    {
        plat::StopProfileWriter();
        plat::HoldProfileWriter(false);
        plat::SetProfileObservationClock({});
        ModelEnv::TearDown();
    }

    std::string Shard() const { return mdl::GetCollectionStore().GetShardPath("Beach 1"); }
    std::string Poll() const { return "D:\\Script\\Settings\\NMC_Poll_EFnet.ini"; }

    // The lines logged since the last call, and whether each is red.
    std::vector<std::pair<std::string, bool>> Lines()
    {
        std::vector<std::pair<std::string, bool>> out;
        while (auto e = GetLogList().RemoveHead()) {
            const std::string& t = e->GetText();
            const std::string red = "\x03" "04";  // the colour code a red line starts with
            out.emplace_back(t, t.compare(0, red.size(), red) == 0);
        }
        return out;
    }

    static std::string Bytes(const std::filesystem::path& native)
    {
        std::ifstream in(native, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The bytes of every file under the test's folder.
    std::map<std::string, std::string> Inventory() const
    {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file())
                files[e.path().string()] = Bytes(e.path());
        return files;
    }

    // Runs `work` on a thread marked as the window thread (which keeps a
    // change it cannot make now rather than wait).
    static void OnWindowThread(const std::function<void()>& work)
    {
        auto done = std::async(std::launch::async, [&] {
            plat::MarkProfileWindowThread();
            work();
        });
        ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    }
};

// A way a command writes, and the changes it makes.
struct WritePath {
    const char* name;
    std::function<void(CCollectionInfo&)> write;
    std::function<std::vector<Change>()> changes;
    bool keptFirst = false;  // made later by the profile writer, after a lock held by another program
};

}  // namespace

// Each write path of the program, against each refusal of the disk: the
// refused file holds the bytes it held, and one red line names the file, the
// reason and the change (never two for one change, none left unsaid).
TEST_F(RefusedWrites, EveryWritePathSaysEveryRefusalOnceInRedNamingTheFileTheReasonAndTheChange)
{
    const std::string pictures = kPictures;
    const std::vector<WritePath> paths = {
        {"Online",
         [&](CCollectionInfo& c) { c.SetOnlineStatus(false); },
         [&]() { return std::vector<Change>{{pictures, "status=Off"}}; }},
        {"counts after F5",
         [&](CCollectionInfo& c) {
             // As the check hands its counts to the record.
             {
                 const plat::ProfileWriteBatch batch;
                 c.SetVerifiedSize(2000);
                 c.SetVerified(2);
                 c.SetUnreadable(0);
             }
             c.SetCount(2);
         },
         [&]() {
             return std::vector<Change>{{pictures, "Count=2"}, {Shard(), "Verified=2"}};
         }},
        {"Preferences",
         [&](CCollectionInfo&) {
             const plat::ProfileWriteBatch batch;  // as the sheet writes its page
             WriteIniString("Settings", "Minimize2Tray", "1", SettingsIni());
         },
         [&]() { return std::vector<Change>{{SettingsIni(), "Minimize2Tray=1"}}; }},
        {"leech priority",
         [&](CCollectionInfo& c) {
             c.SetPriority(7);
             WriteIniInt("Beach 1", "Priority", 7, Poll());  // as the leech queue writes its order
         },
         [&]() {
             return std::vector<Change>{{Shard(), "Priority=7"}, {Poll(), "Priority=7"}};
         }},
        {"Setup's keys",
         [&](CCollectionInfo& c) {
             c.SetHDBackupName("Disk A");
             c.SetLocation("Shelf 3");
         },
         [&]() {
             return std::vector<Change>{{pictures, "hd=Disk A"}, {Shard(), "Location=Shelf 3"}};
         }},
        {"a kept change made later",
         [&](CCollectionInfo& c) { c.SetOnlineStatus(false); },
         [&]() { return std::vector<Change>{{pictures, "status=Off"}}; }, true},
        {"the program's own file",
         [&](CCollectionInfo&) {
             plat::MarkProfileOnlyOurs(doc->mainIniPath);
             WriteIniString("Paths", "MircPath", "D:\\Irc\\", doc->mainIniPath);
         },
         [&]() { return std::vector<Change>{{doc->mainIniPath, "MircPath=D:\\Irc\\"}}; }},
    };

    auto c = Load("Beach 1");
    c->leechNetwork = "EFnet";
    for (const WritePath& path : paths)
        for (Refusal refusal :
             {Refusal::ReadOnlyFile, Refusal::ReadOnlyMount, Refusal::Permission, Refusal::NoSpace, Refusal::IoError}) {
            SCOPED_TRACE(std::string(path.name) + " x " + kRefusalNames[int(refusal)]);
            std::vector<Change> changes = path.changes();
            // A read-only file refuses its own changes; the other refusals
            // are the disk's and refuse every file.
            if (refusal == Refusal::ReadOnlyFile)
                changes.resize(1);
            plat::ProfileFlushCache();
            plat::ForgetSharedFileObservations();
            Lines();
            auto before = Inventory();
            if (refusal == Refusal::ReadOnlyFile)
                chmod(Native(changes[0].file).c_str(), 0444);
            if (path.keptFirst) {
                {
                    const int held = open(Native(pictures).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
                    ASSERT_EQ(flock(held, LOCK_EX), 0);
                    OnWindowThread([&] { path.write(*c); });
                    EXPECT_GE(plat::ProfileKeptChanges(pictures), 1u) << "kept while another program holds the lock";
                    close(held);
                }
                // What the command wrote elsewhere meanwhile was not refused.
                before = Inventory();
                fault::FaultArmed armed(Plan(refusal));
                plat::StopProfileWriter();  // the writer's last try meets the refusal
            } else {
                fault::FaultArmed armed(Plan(refusal));
                path.write(*c);
            }
            plat::StopProfileWriter();
            if (refusal == Refusal::ReadOnlyFile)
                chmod(Native(changes[0].file).c_str(), 0644);

            const auto lines = Lines();
            std::string all;
            for (const auto& l : lines)
                all += (l.second ? "red: " : "plain: ") + l.first + "\n";
            for (const Change& change : changes) {
                const std::string file = change.file;
                int naming = 0, red = 0;
                for (const auto& [text, isRed] : lines)
                    if (text.find(file) != std::string::npos && text.find(Reason(refusal)) != std::string::npos &&
                        text.find(change.words) != std::string::npos) {
                        ++naming;
                        red += isRed;
                    }
                EXPECT_EQ(naming, 1) << file << " " << change.words
                                     << ": one line names the file, the reason and the change\n" << all;
                EXPECT_EQ(red, naming) << "the line is red\n" << all;
                EXPECT_EQ(Bytes(Native(file)), before.at(Native(file).string())) << file;
            }
            for (std::size_t i = 0; i < lines.size(); ++i)
                for (std::size_t j = i + 1; j < lines.size(); ++j)
                    EXPECT_NE(lines[i].first, lines[j].first) << "said twice\n" << all;
            if (refusal != Refusal::ReadOnlyFile) {
                EXPECT_EQ(Inventory(), before) << "the disk refused every write: no file changed";
            }
            // The next row starts from the files as they were.
            for (const auto& [native, bytes] : before)
                std::ofstream(native, std::ios::binary | std::ios::trunc) << bytes;
        }
}

// The same on a real read-only mount (root only): the script's folder bound
// read-only over itself, as a Windows disk left hibernated mounts. Each
// command's refusal is one red line; nothing under the mount changes.
TEST_F(RefusedWrites, ARealReadOnlyMountRefusesEachCommandWithOneRedLine)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to bind a folder read-only";
    const std::string script = (root / "Script").string();
    if (mount(script.c_str(), script.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind a folder here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount()
        {
            plat::ProfileFlushCache();
            umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{script};
    ASSERT_EQ(mount(nullptr, script.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    auto c = Load("Beach 1");
    plat::ProfileFlushCache();
    Lines();
    const auto before = Inventory();
    const struct {
        std::string file, words;
        std::function<void()> write;
    } commands[] = {
        {kPictures, "status=Off", [&] { c->SetOnlineStatus(false); }},
        {Shard(), "Priority=9", [&] { c->SetPriority(9); }},
        {SettingsIni(), "Minimize2Tray=1", [&] { WriteIniString("Settings", "Minimize2Tray", "1", SettingsIni()); }},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.words);
        command.write();
        const auto lines = Lines();
        std::string all;
        for (const auto& l : lines)
            all += l.first + "\n";
        int naming = 0;
        for (const auto& [text, red] : lines)
            naming += red && text.find(command.file) != std::string::npos &&
                      text.find("Read-only file system") != std::string::npos &&
                      text.find(command.words) != std::string::npos;
        EXPECT_EQ(naming, 1) << all;
    }
    EXPECT_EQ(Inventory(), before);
}
