// Every file the program writes whole is on the disk, its name too, before
// the write returns: the temporary flushed, renamed onto its name, the
// folder flushed - in that order, as a power cut would judge it. And a
// share's client that unlinks the target before refusing the rename loses
// no file: the content reaches its name, or is kept and said.
#include "platform/Durable.h"
#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "platform/ShareRename.h"
#include "platform/TemporaryFile.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using plattest::ReadFile;
using plattest::TempDir;
using plattest::WriteFile;
using plat::durable::Entry;
using plat::durable::Step;
using namespace std::chrono_literals;

namespace {

class DurableWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::SetLogHandler([this](const std::string& l) {
            std::lock_guard<std::mutex> lock(m);
            red.push_back(l);
        });
        // A file the test wrote has stood long enough to be judged at once.
        plat::SetProfileObservationClock([] { return std::chrono::steady_clock::now() + 100s; });
        plat::HoldProfileWriter(true);
    }
    void TearDown() override
    {
        plat::share::SetRenameForTests(plat::share::Rename::Native);
        plat::StopProfileWriter();
        plat::HoldProfileWriter(false);
        plat::SetProfileObservationClock({});
        plat::SetLogHandler({});
    }
    std::string RedLines()
    {
        std::lock_guard<std::mutex> lock(m);
        std::string all;
        for (const std::string& l : red)
            all += l + "\n";
        return all;
    }
    // The program's temporaries left in the folder.
    std::vector<std::string> Temporaries() const
    {
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            if (plat::IsOwnTemporaryName(e.path().filename().string()))
                left.push_back(e.path().string());
        return left;
    }
    TempDir dir;
    std::mutex m;
    std::vector<std::string> red;
};

// The writers, each writing "new" content to `native` (the file is there
// with old content first, but for a new file's writer); false and `error`
// when the writer says it failed.
struct Writer {
    const char* name;
    bool newFile;  // writes a file that is not there yet
    std::function<bool(const std::string& native, std::string& error)> write;
    std::string content;  // what the file holds once written
};

std::vector<Writer> Writers()
{
    return {
        {"atomic write", false,
         [](const std::string& native, std::string& error) {
             return plat::WriteNativeFileAtomic(native, "new\r\n", &error);
         },
         "new\r\n"},
        {"replace by a Windows path", false,
         [](const std::string& native, std::string& error) {
             return plat::ReplaceFileAtomic(plat::WindowsPath(native), "new\r\n", &error);
         },
         "new\r\n"},
        {"profile INI write", false,
         [](const std::string& native, std::string& error) {
             const bool ok = plat::WritePrivateProfileString("S", "k", "new", plat::WindowsPath(native));
             error = plat::LastProfileWriteError();
             return ok;
         },
         "[S]\r\nk=new\r\n"},
        {"profile INI batch", false,
         [](const std::string& native, std::string& error) {
             {
                 plat::ProfileWriteBatch batch;
                 plat::WritePrivateProfileString("S", "k", "new", plat::WindowsPath(native));
             }
             error = plat::LastProfileWriteError();
             return ReadFile(native) == "[S]\r\nk=new\r\n";
         },
         "[S]\r\nk=new\r\n"},
        {"temporary file committed", true,
         [](const std::string& native, std::string& error) {
             plat::TemporaryFile file;
             const std::string target = plat::WindowsPath(native);
             return file.Create(plat::WindowsPath(plat::ParentOfNative(native)), &error) &&
                    file.Write("new\r\n", 5, &error) && file.Commit(target, &error);
         },
         "new\r\n"},
    };
}

// The file `native` as the writer `w` finds it: none for a writer of a new
// file, else an old version; nothing known of it from before.
void PutFileBefore(const Writer& w, const std::string& native)
{
    std::filesystem::remove(native);
    if (!w.newFile)
        WriteFile(native, "[S]\r\nk=old\r\n");
    plat::ForgetSharedFileObservations();
    plat::ProfileFlushCache();
}

int IndexOf(const std::vector<Entry>& journal, const std::function<bool(const Entry&)>& is, int from = 0)
{
    for (int i = from; i < int(journal.size()); ++i)
        if (is(journal[i]))
            return i;
    return -1;
}

TEST_F(DurableWrites, EachWriterFlushesItsFileThenRenamesThenFlushesTheFolderBeforeItReturns)
{
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        const std::string native = dir / "list.ini";
        PutFileBefore(w, native);
        std::vector<Entry> journal;
        {
            plat::durable::JournalKept kept;
            std::string error;
            ASSERT_TRUE(w.write(native, error)) << error;
            journal = kept.Entries();  // as the call returned
        }
        EXPECT_EQ(ReadFile(native), w.content);
        // What a power cut right after the call leaves: the new file under
        // its name, whole.
        const int named = IndexOf(journal, [&](const Entry& e) {
            return (e.step == Step::Renamed || e.step == Step::Exchanged) && e.to == native;
        });
        ASSERT_GE(named, 0) << "renamed onto " << native;
        const std::string temporary = journal[named].path;
        const int flushed = IndexOf(journal, [&](const Entry& e) {
            return e.step == Step::FileSynced && e.path == temporary;
        });
        EXPECT_GE(flushed, 0) << "the temporary is flushed";
        EXPECT_LT(flushed, named) << "... before it takes the name";
        EXPECT_GE(IndexOf(journal, [&](const Entry& e) { return e.step == Step::FolderSynced && e.path == dir.path; },
                          named + 1),
                  0)
            << "the folder is flushed after the rename";
        EXPECT_TRUE(Temporaries().empty());
    }
}

// A client of an SMB share (smbnetfs) unlinks the target and then refuses
// the rename while the temporary is open; another refuses it even closed.
TEST_F(DurableWrites, AShareThatUnlinksTheTargetBeforeARefusedRenameLosesNoFile)
{
    using plat::share::Rename;
    for (const Rename how : {Rename::RefusedWhileOpen, Rename::RefusedAlways}) {
        for (const Writer& w : Writers()) {
            if (std::string(w.name) == "profile INI batch")
                continue;  // the same replace as the profile INI write
            const bool closedRenameWorks = how == Rename::RefusedWhileOpen;
            SCOPED_TRACE(std::string(w.name) + (closedRenameWorks ? ", refused while open" : ", refused always"));
            for (const std::string& t : Temporaries())
                std::filesystem::remove(t);
            const std::string native = dir / "trigger.ini";
            PutFileBefore(w, native);
            {
                std::lock_guard<std::mutex> lock(m);
                red.clear();
            }
            plat::share::SetRenameForTests(how);
            std::string error;
            const bool ok = w.write(native, error);
            plat::share::SetRenameForTests(Rename::Native);
            if (closedRenameWorks) {
                EXPECT_TRUE(ok) << error;
                EXPECT_EQ(ReadFile(native), w.content) << "renamed once its temporary is closed";
                EXPECT_TRUE(Temporaries().empty());
                continue;
            }
            EXPECT_FALSE(ok);
            EXPECT_FALSE(std::filesystem::exists(native));
            const std::vector<std::string> left = Temporaries();
            ASSERT_EQ(left.size(), 1u) << "the new content is kept, never deleted while its file is gone";
            EXPECT_EQ(ReadFile(left.front()), w.content);
            EXPECT_NE((error + RedLines()).find(left.front()), std::string::npos)
                << "the error says where the content is now: " << error;
        }
    }
}

// The same client met through the fault point at each writer's rename: the
// target unlinked, then the rename refused (EBUSY: the temporary is open;
// EIO: the connection lost half way). The file is whole at its name, old or
// new, or its new content is kept in one temporary the error names.
TEST_F(DurableWrites, AShareFaultThatUnlinksTheTargetBeforeARefusedRenameLosesNoFile)
{
    for (const int error : {EBUSY, EIO}) {
        for (const Writer& w : Writers()) {
            SCOPED_TRACE(std::string(w.name) + ", " + plat::ErrorText(error));
            for (const std::string& t : Temporaries())
                std::filesystem::remove(t);
            const std::string native = dir / "trigger.ini";
            PutFileBefore(w, native);
            const std::string before = ReadFile(native);
            plat::fault::FaultPlan plan;
            plan.kinds = plat::fault::kRename;
            plan.error = error;
            plan.everyThread = true;
            plan.share = true;
            std::string why;
            bool ok = false;
            int refused = 0;
            {
                plat::fault::FaultArmed armed(plan);
                ok = w.write(native, why);
                refused = armed.Failed();
            }
            EXPECT_EQ(refused, 1);
            if (std::filesystem::exists(native)) {
                const std::string now = ReadFile(native);
                EXPECT_TRUE(now == (ok ? w.content : before) || (!ok && now == w.content)) << now;
                continue;
            }
            EXPECT_FALSE(ok);
            const std::vector<std::string> left = Temporaries();
            ASSERT_EQ(left.size(), 1u) << "the new content is kept while its file is gone";
            EXPECT_EQ(ReadFile(left.front()), w.content);
            EXPECT_NE((why + RedLines()).find(left.front()), std::string::npos) << why;
        }
    }
}

// A share whose client makes up a file's inode number at each look (no call
// refused): each change of the file lands when it is asked, one after the
// other, as on a disk - none waits for a file it cannot tell unchanged.
TEST_F(DurableWrites, AProfileChangeOnAShareThatMakesUpInodeNumbersLands)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[S]\r\nk=old\r\n[T]\r\nm=1\r\n");
    const std::string file = plat::WindowsPath(native);
    plat::fault::FaultPlan plan;
    plan.nth = 1 << 30;
    plan.everyThread = true;
    plan.share = true;
    plan.shareInodes = true;
    plat::fault::FaultArmed armed(plan);
    for (const char* value : {"a", "b", "c"}) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(plat::WritePrivateProfileString("S", "k", value, file));
        EXPECT_FALSE(plat::ProfileWriteKept());
        EXPECT_EQ(ReadFile(native), std::string("[S]\r\nk=") + value + "\r\n[T]\r\nm=1\r\n");
    }
    EXPECT_EQ(plat::ProfileKeptChanges(file), 0u);
    EXPECT_EQ(RedLines(), "");
}

// A change the disk refuses to put in place (a share that refuses every
// rename) is said when it is refused, not only at the close.
TEST_F(DurableWrites, AProfileChangeWhoseRenameIsRefusedIsSaidAtOnce)
{
    const std::string native = dir / "t.ini";
    WriteFile(native, "[S]\r\nk=old\r\n");
    plat::fault::FaultPlan plan;
    plan.kinds = plat::fault::kProfileReplace;
    plan.error = EPERM;
    plan.times = 0;
    plan.everyThread = true;
    plat::fault::FaultArmed armed(plan);
    EXPECT_FALSE(plat::WritePrivateProfileString("S", "k", "new", plat::WindowsPath(native)));
    const std::string said = RedLines();
    EXPECT_NE(said.find("not stored"), std::string::npos) << said;
    EXPECT_NE(said.find("k=new"), std::string::npos) << said;
    EXPECT_NE(said.find(plat::ErrorText(EPERM)), std::string::npos) << said;
    EXPECT_EQ(plat::ProfileKeptChanges(plat::WindowsPath(native)), 0u) << "not kept to be dropped at the close";
    EXPECT_EQ(ReadFile(native), "[S]\r\nk=old\r\n");
}


// A replace that landed whose folder alone cannot be flushed: every reader
// sees the new file, so each writer says it written (and the folder's
// refusal in red: a power cut may still undo it), never refused.
TEST_F(DurableWrites, AWriteThatLandedIsWrittenWhenOnlyItsFolderCannotBeFlushed)
{
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        const std::string native = dir / "list.ini";
        PutFileBefore(w, native);
        {
            std::lock_guard<std::mutex> lock(m);
            red.clear();
        }
        // The first flush is the temporary's own, the second its folder's.
        plat::fault::FaultPlan plan;
        plan.kinds = plat::fault::kFsync;
        plan.nth = 2;
        plan.everyThread = true;
        std::string error;
        bool ok = false;
        int refused = 0;
        {
            plat::fault::FaultArmed armed(plan);
            ok = w.write(native, error);
            refused = armed.Failed();
        }
        EXPECT_EQ(refused, 1);
        EXPECT_TRUE(ok) << error;
        EXPECT_EQ(ReadFile(native), w.content);
        const std::string said = RedLines();
        EXPECT_NE(said.find("power cut may still undo"), std::string::npos) << said;
        EXPECT_EQ(said.find("not stored"), std::string::npos) << said;
        EXPECT_TRUE(Temporaries().empty());
    }
}

// A folder tree deleted is gone on the disk before the delete returns: the
// folder that held it is flushed after its removal (a purge then writes its
// record), and a flush refused is said, never taken for done.
TEST_F(DurableWrites, AFolderTreeDeletedIsGoneOnTheDiskBeforeTheDeleteReturns)
{
    for (const bool flushRefused : {false, true}) {
        SCOPED_TRACE(flushRefused ? "the folder's flush refused" : "flushed");
        const std::string tree = dir / "Removed";
        std::filesystem::create_directories(tree + "/sub");
        WriteFile(tree + "/a.jpg", "a");
        WriteFile(tree + "/sub/b.jpg", "b");
        std::vector<Entry> journal;
        plat::FileOpResult r;
        {
            plat::durable::JournalKept kept;
            plat::fault::FaultPlan plan;
            plan.kinds = plat::fault::kFsync;
            plan.nth = flushRefused ? 1 : 1000;
            plan.everyThread = true;
            plat::fault::FaultArmed armed(plan);
            r = plat::CarefulDelete(plat::WindowsPath(tree), false);
            journal = kept.Entries();
        }
        EXPECT_FALSE(std::filesystem::exists(tree));
        const int removed = IndexOf(journal, [&](const Entry& e) {
            return e.step == Step::Removed && e.folder && e.path == tree;
        });
        ASSERT_GE(removed, 0) << "the tree's top is removed";
        if (flushRefused) {
            EXPECT_FALSE(r.ok) << "a removal a power cut may undo is not done";
            EXPECT_NE(r.error.find("power cut"), std::string::npos) << r.error;
        } else {
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_GE(IndexOf(journal, [&](const Entry& e) { return e.step == Step::FolderSynced && e.path == dir.path; },
                              removed + 1),
                      0)
                << "the folder that held the tree is flushed after its removal";
        }
    }
}

}  // namespace
