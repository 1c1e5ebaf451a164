// One folder, however its path is written. A collection folder and a hunt
// folder given as a link, through another drive letter, with "..", with
// "/" and doubled separators, or in other letter case get what the plain
// path gets: the check and the hunt run on a generated IRC client folder,
// and every file of it must end where the plain path leaves it.
#include "filelists/CacheSetup.h"
#include "filelists/Crc32.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "model/KnownFiles.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"
#include "platform/Paths.h"
#include "platform/Trash.h"
#include "tasks/CheckTask.h"
#include "tasks/FileOpTasks.h"
#include "tasks/CsvTasks.h"
#include "tasks/FillVerifyTasks.h"
#include "tasks/HuntTask.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tests/support/ExfatDisk.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Unattended.h"
#include "tests/support/TestDocument.h"
#include "tests/ui/IrcFolderMaker.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>

namespace fs = std::filesystem;

namespace {

TaskContext& FormsTask()
{
    static TaskContext context;
    return context;
}

enum class Form { Plain, Link, OtherDrive, DotDot, Slashes, LetterCase };

std::string FormName(Form f)
{
    switch (f) {
    case Form::Plain: return "Plain";
    case Form::Link: return "Link";
    case Form::OtherDrive: return "OtherDrive";
    case Form::DotDot: return "DotDot";
    case Form::Slashes: return "Slashes";
    case Form::LetterCase: return "LetterCase";
    }
    return "?";
}

void PrintTo(Form f, std::ostream* os) { *os << FormName(f); }

const Form kForms[] = {Form::Plain, Form::Link, Form::OtherDrive, Form::DotDot, Form::Slashes, Form::LetterCase};

using Files = std::map<std::string, std::string>;  // path below the work folder -> contents

class FolderFormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int n = 0;
        work = fs::temp_directory_path() / ("nmcforms" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(work);
        folder = work / "irc";
        ircmaker::Make(folder, ircmaker::Sample());
        SetUserInteraction(&ui);
        doc = OpenTestDocument(work, folder);
        ASSERT_TRUE(doc);
        ApplyCacheSettings();
        saved = GetProgramSettings();
        GetProgramSettings().delete2RecycleBin = false;  // a deleted file would be gone for good
        ProcessingEnabled = true;
        plat::SetDrive('Q', work.string());  // the work folder's parent folder under a letter of its own
        Log();
    }
    void TearDown() override {
        for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
            umount2(m->c_str(), MNT_DETACH);  // before anything below is deleted
        plat::SetDrive('Q', {});
        GetProgramSettings() = saved;
        ProcessingEnabled = true;
        doc.reset();
        SetUserInteraction(nullptr);
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    // `target` (a folder) in the written form asked for.
    std::string Written(const fs::path& target, Form form) {
        switch (form) {
        case Form::Plain: return ircmaker::Win(target, true);
        case Form::Link: {
            const fs::path link = work / "links" / ("to_" + target.filename().string());
            fs::create_directories(link.parent_path());
            fs::create_directory_symlink(target, link);
            return ircmaker::Win(link, true);
        }
        case Form::OtherDrive: {
            std::string rel = fs::relative(target, work).string();
            for (char& c : rel)
                if (c == '/') c = '\\';
            return "Q:\\" + rel + "\\";
        }
        case Form::DotDot: return ircmaker::Win(target.parent_path() / "nimbar" / ".." / target.filename(), true);
        case Form::Slashes: {
            std::string s = "Z:" + target.string();
            s.insert(s.rfind('/'), "/");
            return s + "//";
        }
        case Form::LetterCase: {
            std::string s = ircmaker::Win(target, true);
            for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return s;
        }
        }
        return {};
    }

    CCollectionInfo& Coll(const std::string& name) {
        auto c = doc->FindCollectionByName(name);
        EXPECT_TRUE(c) << name;
        return *c;
    }
    std::string Log() {
        std::string all;
        while (auto e = GetLogList().RemoveHead()) all += e->GetText() + "\n";
        return all;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every file below the work folder (links are not followed; a folder
    // met again through a mount is not listed twice).
    Files Snapshot() {
        Files files;
        std::set<std::pair<dev_t, ino_t>> seen;
        for (auto it = fs::recursive_directory_iterator(work); it != fs::recursive_directory_iterator(); ++it) {
            struct stat st {};
            if (it->is_directory() && !it->is_symlink() && stat(it->path().c_str(), &st) == 0 &&
                !seen.insert({st.st_dev, st.st_ino}).second)
                it.disable_recursion_pending();
            else if (it->is_regular_file() && !it->is_symlink())
                files[fs::relative(it->path(), work).string()] = Read(it->path());
        }
        return files;
    }
    // A bind mount of `what` at `at`, undone at the end; false (with the
    // reason in `why`) where this system refuses mounts.
    bool BindMount(const fs::path& what, const fs::path& at, std::string& why) {
        fs::create_directories(at);
        if (mount(what.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why = std::strerror(errno);
            return false;
        }
        mounts.push_back(at);
        return true;
    }
    // A CSV row of a file in a folder of the collection.
    static std::string Row(const std::string& name, const std::string& content, const std::string& sub = "\\") {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08X", Crc32(content));
        return name + "," + std::to_string(content.size()) + "," + crc + "," + sub + ",\r\n";
    }
    void AddRow(const std::string& collection, const std::string& name, const std::string& content,
                const std::string& sub = "\\") {
        std::ofstream(folder / "csv" / (collection + ".csv"), std::ios::binary | std::ios::app)
            << Row(name, content, sub);
    }

    // Each file of `before` is where `moved` says, or where it was, unchanged;
    // each copy holds its source's contents; no other file came or went. The
    // program's own records (reports, the trigger file, its settings and
    // logs) may change and may be made.
    static void ExpectFiles(const Files& before, const Files& after, const std::map<std::string, std::string>& moved,
                            const std::map<std::string, std::string>& copied = {}) {
        auto ownRecord = [](const std::string& rel) {
            return rel.rfind("prog/", 0) == 0 || rel.rfind("irc/reports/", 0) == 0 ||
                   rel.rfind("irc/nimbar/Settings/", 0) == 0 || rel == "irc/nimbar/triggers/Sample.trg";
        };
        for (const auto& [rel, contents] : before) {
            const auto m = moved.find(rel);
            const std::string now = m != moved.end() ? m->second : rel;
            if (!after.count(now)) {
                ADD_FAILURE() << rel << " is gone" << (now != rel ? " (it should be at " + now + ")" : "");
                continue;
            }
            if (!ownRecord(rel)) {
                EXPECT_TRUE(after.at(now) == contents) << now << " changed";
            }
            if (now != rel) {
                EXPECT_FALSE(after.count(rel)) << rel << " is still there";
            }
        }
        for (const auto& [to, from] : copied) {
            ASSERT_TRUE(before.count(from)) << from;
            EXPECT_TRUE(after.count(to) && after.at(to) == before.at(from)) << to << " is not a copy of " << from;
        }
        for (const auto& [rel, contents] : after) {
            bool arrived = copied.count(rel) != 0;
            for (const auto& [from, to] : moved) arrived = arrived || to == rel;
            EXPECT_TRUE(before.count(rel) || arrived || ownRecord(rel)) << rel << " is new";
        }
    }

    // Makes a CSV of a collection's folder; the text of the list it wrote
    // ("" when none was made).
    std::string MadeCsv(const std::string& name) {
        EXPECT_EQ(DoMakeCSV(FormsTask(), &Coll(name)), 1);
        lastLog = Log();
        const std::string said = "Created new csv for " + Coll(name).GetName() + ". New file: ";
        const std::size_t at = lastLog.find(said);
        if (at == std::string::npos) return {};
        std::string win = lastLog.substr(at + said.size(), lastLog.find('\n', at) - at - said.size());
        std::string native;
        return plat::ToNative(win, native) ? Read(native) : std::string();
    }
    // Sends a collection's fills for a need list of the named files (each
    // with the contents `contents` gives); the names sent.
    std::set<std::string> Filled(const std::string& name, const std::map<std::string, std::string>& need) {
        std::string rows;
        for (const auto& [file, content] : need) rows += Row(file, content);
        ircmaker::WriteText(work / "need.csv", rows);
        EXPECT_EQ(DoFill(FormsTask(), ircmaker::Win(work / "need.csv"), ircmaker::Win(work / "fills", true),
                         Coll(name).GetPath(), &Coll(name)),
                  1);
        lastLog = Log();
        std::set<std::string> sent;
        if (fs::exists(work / "fills"))
            for (const auto& e : fs::recursive_directory_iterator(work / "fills"))
                if (e.is_regular_file()) sent.insert(e.path().filename().string());
        fs::remove_all(work / "fills");
        fs::remove(work / "need.csv");
        return sent;
    }

    fs::path work, folder;
    std::string lastLog;
    std::vector<fs::path> mounts;
    Unattended ui;
    ProgramSettings saved;
    std::unique_ptr<CNimbarCheckDoc> doc;
};

// --- the collection folder (F5) ----------------------------------------------

enum class CheckTarget { IrcFolder, CollectionsFolder, OtherCollection, OwnFolder };

std::string CheckTargetName(CheckTarget t)
{
    switch (t) {
    case CheckTarget::IrcFolder: return "IrcFolder";
    case CheckTarget::CollectionsFolder: return "CollectionsFolder";
    case CheckTarget::OtherCollection: return "OtherCollection";
    case CheckTarget::OwnFolder: return "OwnFolder";
    }
    return "?";
}

void PrintTo(CheckTarget t, std::ostream* os) { *os << CheckTargetName(t); }

class CollectionFolderForms : public FolderFormsTest,
                              public ::testing::WithParamInterface<std::tuple<CheckTarget, Form>> {};

TEST_P(CollectionFolderForms, TheCheckSweepsOnlyWhatThePlainPathLetsItSweep) {
    const auto [target, form] = GetParam();
    const fs::path collections = folder / "collections";
    CCollectionInfo& birds = Coll("Birds");
    const std::string removed = "irc/extra/Removed/" + birds.GetName() + "/";
    ircmaker::WriteText(folder / "robin.jpg", std::string(3000, 'r'));  // a listed file at its place, there
    ircmaker::WriteText(collections / "Birds" / "notes.txt", "mine");     // a file Birds does not list

    fs::path path;
    std::map<std::string, std::string> moved;
    switch (target) {
    case CheckTarget::IrcFolder:  // all of it is the IRC client's: nothing moves
        path = folder;
        break;
    case CheckTarget::CollectionsFolder:  // Birds' files are put in place; Cars' folder is not touched
        path = collections;
        moved = {{"irc/collections/Birds/robin.jpg", "irc/collections/robin.jpg"},
                 {"irc/collections/Birds/sparrow.jpg", "irc/collections/sparrow.jpg"},
                 {"irc/collections/Birds/Night/owl.jpg", "irc/collections/Night/owl.jpg"}};
        break;
    case CheckTarget::OtherCollection:  // Cars' folder: neither collection sweeps it
        path = collections / "Cars";
        break;
    case CheckTarget::OwnFolder:  // swept as ever
        path = collections / "Birds";
        moved = {{"irc/collections/Birds/notes.txt", removed + "notes.txt"}};
        break;
    }
    {
        RecordLock lock = birds.LockRecord();  // the preparing thread reads it meanwhile
        birds.folderPath = Written(path, form);
        KnownFiles::RecordChanged(birds);  // as every change of a record's folder tells
    }
    const Files before = Snapshot();
    EXPECT_EQ(DoCheck(FormsTask(), &birds, true), 1);
    std::string log = Log();
    if (target == CheckTarget::OtherCollection) {
        // The other collection's check: Birds' folder is its folder too.
        EXPECT_EQ(DoCheck(FormsTask(), &Coll("Cars"), true), 1);
        log += Log();
    }
    ExpectFiles(before, Snapshot(), moved);

    const std::string refused = ": nothing is set aside or moved out of protected folders - ";
    EXPECT_NE(log.find("Checked collection"), std::string::npos) << "the check itself runs";
    if (target == CheckTarget::OwnFolder) {
        EXPECT_EQ(log.find(refused), std::string::npos) << log;
        return;
    }
    EXPECT_NE(log.find(birds.GetName() + refused), std::string::npos) << log;
    const std::string cars = Coll("Cars").GetName();
    const std::string why = target == CheckTarget::IrcFolder           ? " holds the script's folder"
                            : target == CheckTarget::CollectionsFolder ? " holds the folder of collection " + cars
                                                                       : " is also the folder of collection " + cars;
    EXPECT_NE(log.find(why), std::string::npos) << log;
    if (target == CheckTarget::OtherCollection) {
        EXPECT_NE(log.find(cars + refused), std::string::npos) << "and the other way round\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Everywhere, CollectionFolderForms,
                         ::testing::Combine(::testing::Values(CheckTarget::IrcFolder, CheckTarget::CollectionsFolder,
                                                              CheckTarget::OtherCollection, CheckTarget::OwnFolder),
                                            ::testing::ValuesIn(kForms)),
                         [](const auto& info) {
                             return CheckTargetName(std::get<0>(info.param)) + "_" + FormName(std::get<1>(info.param));
                         });

// --- the hunt folder (F3) -------------------------------------------------------

enum class HuntTarget { OwnFolder, CollectionsFolder, IrcFolder };

std::string HuntTargetName(HuntTarget t)
{
    switch (t) {
    case HuntTarget::OwnFolder: return "OwnFolder";
    case HuntTarget::CollectionsFolder: return "CollectionsFolder";
    case HuntTarget::IrcFolder: return "IrcFolder";
    }
    return "?";
}

void PrintTo(HuntTarget t, std::ostream* os) { *os << HuntTargetName(t); }

class HuntFolderForms : public FolderFormsTest,
                        public ::testing::WithParamInterface<std::tuple<HuntTarget, Form>> {};

// A hunt for Birds (eagle.jpg missing) in one folder whose rule moves found
// files and deletes the surplus ones, to the disk and not the Trash.
TEST_P(HuntFolderForms, TheHuntMovesAndDeletesOnlyWhatThePlainPathLetsIt) {
    const auto [target, form] = GetParam();
    const fs::path collections = folder / "collections";
    const std::string eagle(6300, 'e');
    fs::path path;
    std::map<std::string, std::string> moved, copied;
    switch (target) {
    case HuntTarget::OwnFolder:  // only the stray copy is moved into place
        path = collections / "Birds";
        ircmaker::WriteText(path / "stray" / "eagle copy.jpg", eagle);
        moved = {{"irc/collections/Birds/stray/eagle copy.jpg", "irc/collections/Birds/eagle.jpg"}};
        break;
    case HuntTarget::CollectionsFolder:  // what Cars lists at its place is copied, never moved or deleted
        path = collections;
        ircmaker::WriteText(collections / "Cars" / "eagle.jpg", eagle);
        AddRow("Cars", "eagle.jpg", eagle);
        copied = {{"irc/collections/Birds/eagle.jpg", "irc/collections/Cars/eagle.jpg"}};
        break;
    case HuntTarget::IrcFolder:  // the IRC client's and the script's files are only copied
        path = folder;
        AddRow("Birds", "mirc.ini", Read(folder / "mirc.ini"));
        AddRow("Birds", "vars.ini", Read(folder / "nimbar" / "vars.ini"));
        AddRow("Birds", "NMC_Paths.ini", Read(folder / "nimbar" / "Settings" / "NMC_Paths.ini"));
        copied = {{"irc/collections/Birds/mirc.ini", "irc/mirc.ini"},
                  {"irc/collections/Birds/vars.ini", "irc/nimbar/vars.ini"},
                  {"irc/collections/Birds/NMC_Paths.ini", "irc/nimbar/Settings/NMC_Paths.ini"}};
        break;
    }
    auto hunt = std::make_unique<CHuntInfo>();
    hunt->m_pCollections = {doc->FindCollectionByName("Birds")};
    hunt->m_bCheckFirst = false;
    auto rule = std::make_unique<CRegExFolders>();
    rule->folder = Written(path, form);
    rule->includeSubfolders = true;
    rule->deleteFoundFiles = true;
    hunt->m_aFolders.push_back(std::move(rule));
    const Files before = Snapshot();
    EXPECT_EQ(DoHunt(FormsTask(), *hunt), 1);
    ExpectFiles(before, Snapshot(), moved, copied);
    const std::string log = Log();
    EXPECT_EQ(log.find("Deleted "), std::string::npos) << "no found file is a surplus copy here\n" << log;
    EXPECT_NE(log.find("Done hunting " + Coll("Birds").GetName()), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Everywhere, HuntFolderForms,
                         ::testing::Combine(::testing::Values(HuntTarget::OwnFolder, HuntTarget::CollectionsFolder,
                                                              HuntTarget::IrcFolder),
                                            ::testing::ValuesIn(kForms)),
                         [](const auto& info) {
                             return HuntTargetName(std::get<0>(info.param)) + "_" + FormName(std::get<1>(info.param));
                         });

// --- tidies of empty folders ----------------------------------------------------

// Every folder below the work folder (links are not followed).
std::set<std::string> FoldersBelow(const fs::path& work)
{
    std::set<std::string> folders;
    for (const auto& e : fs::recursive_directory_iterator(work))
        if (e.is_directory() && !e.is_symlink()) folders.insert(fs::relative(e.path(), work).string());
    return folders;
}

// Each removal of an empty folder keeps every collection's folder, the IRC
// client's and its work folders, and the collections folder, and still
// removes what is nobody's.
class EmptyFolderTidies : public FolderFormsTest {
protected:
    void SetUp() override {
        FolderFormsTest::SetUp();
        // Cars' folder empty; the work folders of the IRC client empty.
        for (const char* f : {"beetle.jpg", "mini.jpg"}) fs::remove(folder / "collections" / "Cars" / f);
        for (const char* f : {"nimbar/SavedHave", "extra/Removed", "reports"}) fs::create_directories(folder / f);
        for (const auto& e : fs::directory_iterator(folder / "reports")) fs::remove_all(e.path());
    }
    // The folders there now, less those expected to go.
    std::set<std::string> Without(std::set<std::string> folders, std::initializer_list<const char*> gone) {
        for (const char* g : gone) EXPECT_EQ(folders.erase(g), 1u) << g;
        return folders;
    }
};

TEST_F(EmptyFolderTidies, AHuntInTheCollectionsFolderKeepsAnotherCollectionsEmptyFolder) {
    const fs::path collections = folder / "collections";
    ircmaker::WriteText(collections / "stray" / "eagle.jpg", std::string(6300, 'e'));
    fs::create_directories(collections / "junk" / "deeper");
    for (bool folderOnly : {false, true}) {
        SCOPED_TRACE(folderOnly ? "the folder itself too" : "its sub-folders");
        auto hunt = std::make_unique<CHuntInfo>();
        hunt->m_pCollections = {doc->FindCollectionByName("Birds")};
        hunt->m_bCheckFirst = false;
        hunt->m_bRemoveFolderOnly = folderOnly;
        auto rule = std::make_unique<CRegExFolders>();
        rule->folder = Written(collections, Form::Plain);
        rule->includeSubfolders = true;
        hunt->m_aFolders.push_back(std::move(rule));
        const std::set<std::string> before = FoldersBelow(work);
        EXPECT_EQ(DoHunt(FormsTask(), *hunt), 1);
        if (!folderOnly) {
            EXPECT_TRUE(fs::exists(collections / "Birds" / "eagle.jpg")) << Log();
            EXPECT_EQ(FoldersBelow(work),
                      Without(before, {"irc/collections/junk", "irc/collections/junk/deeper"}));
        } else {
            EXPECT_EQ(FoldersBelow(work), before);
        }
    }
    EXPECT_TRUE(fs::is_directory(collections / "Cars"));
}

TEST_F(EmptyFolderTidies, MakingTheCsvOfAFolderThatHoldsTheIrcClientKeepsItsWorkFolders) {
    plat::SetDrive('Q', {});  // the work folder is no drive's root here
    CCollectionInfo& birds = Coll("Birds");
    {
        RecordLock lock = birds.LockRecord();  // the preparing thread reads it meanwhile
        birds.folderPath = Written(work, Form::Plain);
    }
    fs::create_directories(work / "junk" / "deeper");
    const std::set<std::string> before = FoldersBelow(work);
    EXPECT_EQ(DoMakeCSV(FormsTask(), &birds), 1);
    const std::string log = Log();
    std::set<std::string> after = FoldersBelow(work);
    std::erase_if(after, [&](const std::string& f) { return !before.count(f); });  // the program's own new ones (OldCSV)
    EXPECT_EQ(after, Without(before, {"junk", "junk/deeper"})) << log;
}

// A record given another folder under its lock, as the window thread
// changes records: its old folder and the empty folders in it stay (nothing
// tells that the program made them), and nothing waits for another
// record's lock.
TEST_F(EmptyFolderTidies, ARecordsOldFolderAndItsEmptyFoldersStay) {
    const fs::path collections = folder / "collections";
    CCollectionInfo& birds = Coll("Birds");
    {
        RecordLock lock = birds.LockRecord();  // the preparing thread reads it meanwhile
        birds.folderPath = Written(collections, Form::Plain);
    }
    fs::create_directories(collections / "junk");
    const std::set<std::string> before = FoldersBelow(work);
    {
        RecordLock lock = birds.LockRecord();
        birds.SetPath(Written(work / "elsewhere", Form::Plain));
    }
    std::set<std::string> expected = before;
    expected.insert("elsewhere");
    EXPECT_EQ(FoldersBelow(work), expected);

    // Another record's lock held by another thread: nothing waits for it.
    fs::create_directories(work / "elsewhere" / "junk");
    std::promise<void> held, done;
    std::thread other([&] {
        RecordLock lock = Coll("Cars").LockRecord();
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    {
        RecordLock lock = birds.LockRecord();
        birds.SetPath(Written(collections, Form::Plain));
    }
    done.set_value();
    other.join();
    EXPECT_TRUE(fs::is_directory(work / "elsewhere" / "junk"));
}

// --- what lies inside a collection -------------------------------------------------

// A folder inside a collection that leads elsewhere: a link to the script's
// or the IRC client's folder, a Removed folder that is a link, a bind mount
// of the IRC client's folder, a mount that loops back. Nothing is written,
// moved, set aside or deleted through any of them, and every walk ends.
enum class Inside { LinkedSubFolderCheck, LinkedSubFolderHunt, LinkedRemovedFolder, LinkedRemovedPurge,
                    MountedIrcFolder, MountedLoop };

std::string InsideName(Inside i)
{
    switch (i) {
    case Inside::LinkedSubFolderCheck: return "LinkedSubFolderCheck";
    case Inside::LinkedSubFolderHunt: return "LinkedSubFolderHunt";
    case Inside::LinkedRemovedFolder: return "LinkedRemovedFolder";
    case Inside::LinkedRemovedPurge: return "LinkedRemovedPurge";
    case Inside::MountedIrcFolder: return "MountedIrcFolder";
    case Inside::MountedLoop: return "MountedLoop";
    }
    return "?";
}

void PrintTo(Inside i, std::ostream* os) { *os << InsideName(i); }

class InsideACollection : public FolderFormsTest, public ::testing::WithParamInterface<Inside> {};

TEST_P(InsideACollection, NothingGoesThroughALinkOrAMountAndEveryWalkEnds) {
    const fs::path collections = folder / "collections", script = folder / "nimbar";
    const fs::path removed = folder / "extra" / "Removed";
    GetProgramSettings().delete2RecycleBin = true;  // the Trash lies in the work folder: in the inventory
    const ScopedEnv trashHome("XDG_DATA_HOME", (work / "data").string());
    // A stranger in each collection: it is set aside as ever, where that is
    // safe (to the Removed folder named after the collection, upper-cased).
    ircmaker::WriteText(collections / "Birds" / "notes.txt", "mine");
    ircmaker::WriteText(collections / "Cars" / "notes.txt", "mine too");
    ircmaker::WriteText(work / "elsewhere" / "keep.txt", "not the program's");
    std::map<std::string, std::string> moved;
    std::vector<std::string> logHas;
    std::function<void()> act = [&] { EXPECT_EQ(DoCheck(FormsTask(), &Coll("Birds"), true), 1); };
    std::string why;
    switch (GetParam()) {
    case Inside::LinkedSubFolderCheck:  // Cars lists mini.jpg in \Small\, a link to the script's folder
        fs::create_directory_symlink(script, collections / "Cars" / "Small");
        act = [&] { EXPECT_EQ(DoCheck(FormsTask(), &Coll("Cars"), true), 1); };
        moved = {{"irc/collections/Cars/notes.txt", "irc/extra/Removed/CARS/notes.txt"}};
        // Refused with its reason: the link leads out of the collection, or
        // (the guard made again once the folders changed) it is the script's.
        logHas = {"Could not move ", "Cars\\Small\\mini.jpg"};
        break;
    case Inside::LinkedSubFolderHunt: {  // hawk.jpg belongs in \Sky\, a link to the script's folder
        fs::create_directory_symlink(script, collections / "Birds" / "Sky");
        AddRow("Birds", "hawk.jpg", std::string(2100, 'h'), "\\Sky\\");
        ircmaker::WriteText(work / "drop" / "hawk.jpg", std::string(2100, 'h'));
        ircmaker::WriteText(work / "drop" / "eagle.jpg", std::string(6300, 'e'));
        act = [&] {
            auto hunt = std::make_unique<CHuntInfo>();
            hunt->m_pCollections = {doc->FindCollectionByName("Birds")};
            hunt->m_bCheckFirst = false;
            auto rule = std::make_unique<CRegExFolders>();
            rule->folder = ircmaker::Win(work / "drop", true);
            rule->includeSubfolders = true;
            rule->deleteFoundFiles = true;
            hunt->m_aFolders.push_back(std::move(rule));
            EXPECT_EQ(DoHunt(FormsTask(), *hunt), 1);
        };
        moved = {{"drop/eagle.jpg", "irc/collections/Birds/eagle.jpg"},  // and the check after the hunt
                 {"irc/collections/Birds/notes.txt", "irc/extra/Removed/BIRDS/notes.txt"}};
        logHas = {"Not placed: ", "hawk.jpg - ", "collections\\Birds\\Sky leads out of the collection"};
        break;
    }
    case Inside::LinkedRemovedFolder:  // Birds' set-aside folder is a link to the IRC client's folder
        fs::create_directories(removed);
        fs::create_directory_symlink(folder, removed / "BIRDS");
        logHas = {"Could not set aside ", "notes.txt",
                  "extra\\Removed\\BIRDS leads out of the folder for removed files"};
        break;
    case Inside::LinkedRemovedPurge:  // and its purge, with the folder a link to one outside
        fs::create_directories(removed);
        fs::create_directory_symlink(work / "elsewhere", removed / "BIRDS");
        act = [&] {
            CCollectionInfo::PurgeRemovedFolder("Birds");
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(removed / "BIRDS"))) << "the link stays where it is";
        };
        logHas = {"Not purged ", "extra\\Removed\\Birds leads out of the Removed folder"};
        break;
    case Inside::MountedIrcFolder:  // a sub-folder of Birds is the IRC client's folder, bind-mounted
        if (!BindMount(folder, collections / "Birds" / "Mounted", why))
            GTEST_SKIP() << "no bind mounts here: " << why;
        AddRow("Birds", "robin.jpg", std::string(3000, 'r'), "\\Mounted\\");  // a place in it: not filled
        moved = {{"irc/collections/Birds/notes.txt", "irc/extra/Removed/BIRDS/notes.txt"}};
        logHas = {"Not read (it is the IRC client's folder, ", "Birds\\Mounted",
                  "Mounted\\robin.jpg\": its folder is or holds the IRC client's folder"};
        break;
    case Inside::MountedLoop:  // a sub-folder of Birds is Birds itself, bind-mounted
        if (!BindMount(collections / "Birds", collections / "Birds" / "Again", why))
            GTEST_SKIP() << "no bind mounts here: " << why;
        moved = {{"irc/collections/Birds/notes.txt", "irc/extra/Removed/BIRDS/notes.txt"}};
        logHas = {"Not read again (it leads back to a folder read already): ", "Birds\\Again"};
        break;
    }
    const Files before = Snapshot();
    act();
    ExpectFiles(before, Snapshot(), moved);
    const std::string log = Log();
    for (const std::string& fragment : logHas)
        EXPECT_NE(log.find(fragment), std::string::npos) << fragment << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Everywhere, InsideACollection,
                         ::testing::Values(Inside::LinkedSubFolderCheck, Inside::LinkedSubFolderHunt,
                                           Inside::LinkedRemovedFolder, Inside::LinkedRemovedPurge,
                                           Inside::MountedIrcFolder, Inside::MountedLoop),
                         [](const auto& info) { return InsideName(info.param); });

// --- another collection's folder inside: its files are not this one's --------

// Cars' folder lies in Birds' folder. Birds' list and fills hold Birds'
// own files only, however Cars' folder is written, and also where only a
// trigger file's section (no record loaded) names it.
enum class Nested { Record, RecordInOtherCase, SectionOnly };

std::string NestedName(Nested n)
{
    switch (n) {
    case Nested::Record: return "Record";
    case Nested::RecordInOtherCase: return "RecordInOtherCase";
    case Nested::SectionOnly: return "SectionOnly";
    }
    return "?";
}

void PrintTo(Nested n, std::ostream* os) { *os << NestedName(n); }

class NestedCollectionFolder : public FolderFormsTest,
                               public ::testing::WithParamInterface<std::tuple<bool, Nested>> {};

TEST_P(NestedCollectionFolder, MakeCsvAndFillTakeOnlyTheCollectionsOwnFiles) {
    const auto [makeCsv, nested] = GetParam();
    const fs::path birds = folder / "collections" / "Birds";
    fs::rename(folder / "collections" / "Cars", birds / "Cars");
    const std::string inside = ircmaker::Win(birds / "Cars", true);
    std::string written = inside;
    for (char& c : written) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    switch (nested) {
    case Nested::Record: Coll("Cars").SetPath(inside); break;
    case Nested::RecordInOtherCase: Coll("Cars").SetPath(written); break;
    case Nested::SectionOnly:  // the script names a collection the program has not loaded
        Coll("Cars").SetPath(ircmaker::Win(folder / "collections" / "Elsewhere", true));
        std::ofstream(folder / "nimbar" / "triggers" / "Sample.trg", std::ios::binary | std::ios::app)
            << "[Boats]\r\nName=Boats\r\nPath=" << written << "\r\n";
        break;
    }
    Log();
    const Files before = Snapshot();
    if (makeCsv) {
        const std::string csv = MadeCsv("Birds");
        ASSERT_FALSE(csv.empty()) << lastLog;
        for (const char* own : {"robin.jpg", "sparrow.jpg", "owl.jpg"})
            EXPECT_NE(csv.find(own), std::string::npos) << own << "\n" << csv;
        for (const char* theirs : {"beetle.jpg", "mini.jpg"})
            EXPECT_EQ(csv.find(theirs), std::string::npos) << theirs << "\n" << csv;
        EXPECT_NE(lastLog.find(") lies in its folder - its files are not in"), std::string::npos) << lastLog;
    } else {
        const std::set<std::string> sent = Filled("Birds", {{"robin.jpg", std::string(3000, 'r')},
                                                            {"beetle.jpg", std::string(7000, 'b')},
                                                            {"mini.jpg", std::string(8100, 'm')}});
        EXPECT_EQ(sent, std::set<std::string>{"robin.jpg"}) << lastLog;
        EXPECT_NE(lastLog.find(") lies in its folder - its files are not"), std::string::npos) << lastLog;
    }
    // No file of either collection moved or changed.
    const Files after = Snapshot();
    for (const auto& [rel, contents] : before)
        if (rel.rfind("irc/collections/", 0) == 0) {
            EXPECT_TRUE(after.count(rel) && after.at(rel) == contents) << rel;
        }
}

INSTANTIATE_TEST_SUITE_P(MakeCsvAndFill, NestedCollectionFolder,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Nested::Record, Nested::RecordInOtherCase,
                                                              Nested::SectionOnly)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "MakeCsv" : "Fill") +
                                    NestedName(std::get<1>(info.param));
                         });

// --- a disk that folds case ---------------------------------------------------

// Cars' folder lies on an exFAT disk mounted through exfat-fuse, which finds
// a name under any letter case and gives each spelling an inode of its own;
// the disk lists it as "CARS". Birds' folder "Birds" lies there too. Each
// command meets Cars' folder written in other letters, and must know it as
// Cars' folder; Change case must give Birds' names the case asked for.
enum class OnDisk {
    Sweep, SweepNested, Setup, Move, MoveOtherCase, Hunt, ChangeCase, ChangeCaseShared, MakeCsvNested, FillNested
};

std::string OnDiskName(OnDisk c)
{
    switch (c) {
    case OnDisk::Sweep: return "Sweep";
    case OnDisk::SweepNested: return "SweepNested";
    case OnDisk::MoveOtherCase: return "MoveOtherCase";
    case OnDisk::ChangeCaseShared: return "ChangeCaseShared";
    case OnDisk::MakeCsvNested: return "MakeCsvNested";
    case OnDisk::FillNested: return "FillNested";
    case OnDisk::Setup: return "Setup";
    case OnDisk::Move: return "Move";
    case OnDisk::Hunt: return "Hunt";
    case OnDisk::ChangeCase: return "ChangeCase";
    }
    return "?";
}

void PrintTo(OnDisk c, std::ostream* os) { *os << OnDiskName(c); }

class CaseFoldingDiskCommands : public FolderFormsTest, public ::testing::WithParamInterface<OnDisk> {
protected:
    void SetUp() override {
        FolderFormsTest::SetUp();
        disk = std::make_unique<ExfatDisk>(work / "disk", work / "image" / "exfat.img");
        if (!disk->mounted) GTEST_SKIP() << "no exFAT disk through FUSE here: " << disk->why;
        // Each collection's files move onto the disk.
        for (const auto& [from, to] : {std::pair{"Birds", "Birds"}, std::pair{"Cars", "CARS"}}) {
            fs::copy(folder / "collections" / from, work / "disk" / to, fs::copy_options::recursive);
            fs::remove_all(folder / "collections" / from);
        }
        Coll("Birds").SetPath(OnTheDisk("Birds"));
        Coll("Cars").SetPath(OnTheDisk("CARS"));
        Log();
    }
    void TearDown() override {
        disk.reset();  // unmounted before the work folder goes
        FolderFormsTest::TearDown();
    }
    std::string OnTheDisk(const std::string& name) { return ircmaker::Win(work / "disk" / name, true); }
    // Every file below the work folder but the disk's image.
    Files Everything() {
        auto files = Snapshot();
        for (auto it = files.begin(); it != files.end();)
            it = it->first.rfind("image/", 0) == 0 ? files.erase(it) : std::next(it);
        return files;
    }
    std::string Check(const std::string& name, const CheckRequest& request = {}) {
        EXPECT_EQ(DoCheck(FormsTask(), &Coll(name), true, request), 1);
        return Log();
    }
    std::unique_ptr<ExfatDisk> disk;
};

TEST_P(CaseFoldingDiskCommands, CarsFolderIsKnownInEveryCaseAndChangeCaseRenames) {
    const OnDisk command = GetParam();
    ASSERT_TRUE(plat::FoldsCase((work / "disk").string())) << "the disk folds case";
    const std::string refused = ": nothing is set aside or moved out of protected folders - ";
    const std::string eagle(6300, 'e');
    const Files before = Everything();
    std::map<std::string, std::string> moved, copied;
    std::string log;
    switch (command) {
    case OnDisk::Sweep:  // Birds' folder is Cars' as the disk lists it; Cars' record writes it in lower case
        Coll("Birds").SetPath(OnTheDisk("CARS"));
        Coll("Cars").SetPath(OnTheDisk("cars"));
        log = Check("Birds");
        EXPECT_NE(log.find(Coll("Birds").GetName() + refused), std::string::npos) << log;
        EXPECT_NE(log.find(" is also the folder of collection " + Coll("Cars").GetName()), std::string::npos) << log;
        break;
    case OnDisk::SweepNested:  // Cars' folder lies in Birds' ("Birds/Cars"), each record writes it otherwise
    case OnDisk::MakeCsvNested:
    case OnDisk::FillNested: {
        fs::rename(work / "disk" / "CARS", work / "disk" / "Birds" / "Cars");
        Coll("Birds").SetPath(OnTheDisk("BIRDS"));
        Coll("Cars").SetPath(OnTheDisk("birds/CARS"));
        Log();
        // The disk's files (a new list and the old one archived are not on it).
        const auto onDisk = [this] {
            Files files = Everything();
            for (auto it = files.begin(); it != files.end();)
                it = it->first.rfind("disk/", 0) != 0 ? files.erase(it) : std::next(it);
            return files;
        };
        const Files nested = onDisk();
        if (command == OnDisk::SweepNested) {
            log = Check("Birds");
        } else if (command == OnDisk::MakeCsvNested) {
            const std::string csv = MadeCsv("Birds");
            log = lastLog;
            EXPECT_NE(csv.find("robin.jpg"), std::string::npos) << csv << log;
            EXPECT_EQ(csv.find("beetle.jpg"), std::string::npos) << csv;
            EXPECT_EQ(csv.find("mini.jpg"), std::string::npos) << csv;
        } else {
            const std::set<std::string> sent = Filled("Birds", {{"robin.jpg", std::string(3000, 'r')},
                                                                {"beetle.jpg", std::string(7000, 'b')}});
            log = lastLog;
            EXPECT_EQ(sent, std::set<std::string>{"robin.jpg"}) << log;
        }
        if (command != OnDisk::SweepNested) {
            EXPECT_NE(log.find("the folder of collection " + Coll("Cars").GetName() + " ("), std::string::npos) << log;
        }
        ExpectFiles(nested, onDisk(), {});
        return;
    }
    case OnDisk::MoveOtherCase: {  // Cars' record writes its folder "cars", the move is asked onto "Cars"
        Coll("Cars").SetPath(OnTheDisk("cars"));
        Log();
        FileOpArgs a{doc->FindCollectionByName("Birds"), OnTheDisk("Cars")};
        DoMove(FormsTask(), a);
        log = Log();
        EXPECT_EQ(Coll("Birds").GetPath(), OnTheDisk("Birds")) << log;
        EXPECT_NE(log.find(" is also the folder of collection " + Coll("Cars").GetName()), std::string::npos) << log;
        break;
    }
    case OnDisk::Setup:  // Birds set up in Cars' folder: neither check takes the other's files
        Coll("Birds").SetPath(OnTheDisk("cars"));
        log = Check("Birds") + Check("Cars");
        EXPECT_NE(log.find(Coll("Birds").GetName() + refused), std::string::npos) << log;
        EXPECT_NE(log.find(Coll("Cars").GetName() + refused), std::string::npos) << log;
        EXPECT_NE(log.find(" is also the folder of collection " + Coll("Cars").GetName()), std::string::npos) << log;
        break;
    case OnDisk::Move: {  // onto Cars' folder: refused, and each check keeps to its own files
        FileOpArgs a{doc->FindCollectionByName("Birds"), OnTheDisk("cars")};
        DoMove(FormsTask(), a);
        log = Log();
        EXPECT_EQ(Coll("Birds").GetPath(), OnTheDisk("Birds")) << log;
        EXPECT_NE(log.find(" is also the folder of collection " + Coll("Cars").GetName()), std::string::npos) << log;
        log += Check("Birds") + Check("Cars");
        moved = {{"disk/CARS/mini.jpg", "disk/CARS/Small/mini.jpg"}};  // Cars' own file to its place
        break;
    }
    case OnDisk::Hunt: {  // in Cars' folder: what Cars lists there is copied, never moved
        ircmaker::WriteText(work / "disk" / "CARS" / "eagle.jpg", eagle);
        AddRow("Cars", "eagle.jpg", eagle);
        auto hunt = std::make_unique<CHuntInfo>();
        hunt->m_pCollections = {doc->FindCollectionByName("Birds")};
        hunt->m_bCheckFirst = false;
        auto rule = std::make_unique<CRegExFolders>();
        rule->folder = OnTheDisk("cars");
        rule->includeSubfolders = true;
        rule->deleteFoundFiles = true;
        hunt->m_aFolders.push_back(std::move(rule));
        const Files withEagle = Everything();
        EXPECT_EQ(DoHunt(FormsTask(), *hunt), 1);
        log = Log();
        ExpectFiles(withEagle, Everything(), {}, {{"disk/Birds/eagle.jpg", "disk/CARS/eagle.jpg"}});
        EXPECT_NE(log.find("Done hunting " + Coll("Birds").GetName()), std::string::npos) << log;
        return;
    }
    case OnDisk::ChangeCaseShared: {  // in Cars' folder: no name of it changes, and that is said
        Coll("Birds").SetPath(OnTheDisk("cars"));
        Log();
        CheckRequest upper;
        upper.renameMode = 2;
        log = Check("Birds", upper);
        EXPECT_NE(log.find("Letter case not changed in " + OnTheDisk("CARS") + " (the folder of collection " +
                           Coll("Cars").GetName() + ")"),
                  std::string::npos)
            << log;
        break;
    }
    case OnDisk::ChangeCase: {  // Birds' folder and files to upper case, the folder as its record writes it
        Coll("Birds").SetPath(OnTheDisk("BIRDS"));
        CheckRequest upper;
        upper.renameMode = 2;
        log = Check("Birds", upper);
        moved = {{"disk/Birds/robin.jpg", "disk/BIRDS/ROBIN.JPG"},
                 {"disk/Birds/sparrow.jpg", "disk/BIRDS/SPARROW.JPG"},
                 {"disk/Birds/Night/owl.jpg", "disk/BIRDS/NIGHT/OWL.JPG"}};
        EXPECT_EQ(log.find("Could not rename"), std::string::npos) << log;
        break;
    }
    }
    ExpectFiles(before, Everything(), moved, copied);
}

INSTANTIATE_TEST_SUITE_P(ExfatThroughFuse, CaseFoldingDiskCommands,
                         ::testing::Values(OnDisk::Sweep, OnDisk::SweepNested, OnDisk::Setup, OnDisk::Move,
                                           OnDisk::MoveOtherCase, OnDisk::Hunt, OnDisk::ChangeCase,
                                           OnDisk::ChangeCaseShared, OnDisk::MakeCsvNested, OnDisk::FillNested),
                         [](const auto& info) { return OnDiskName(info.param); });

// Birds on the exFAT disk, its folder the top of a mount made through the
// spelling its record writes ("birds", the disk lists "Birds"), holding other
// users' Trash folders. exfat-fuse gives each spelling an entry of its own:
// through the listed spelling the kernel does not meet the mount, yet it is
// the same folder, so every command keeps those Trash folders where they are.
enum class AtTrashTop { Delete, Check, Move };

std::string AtTrashTopName(AtTrashTop c)
{
    switch (c) {
    case AtTrashTop::Delete: return "Delete";
    case AtTrashTop::Check: return "Check";
    case AtTrashTop::Move: return "Move";
    }
    return "?";
}

void PrintTo(AtTrashTop c, std::ostream* os) { *os << AtTrashTopName(c); }

// Delete files of a record whose folder is a link to a folder that holds a
// sub-folder which is another collection's folder by identity (that
// collection's folder is a bind mount of it, moved there after the program
// last read the mount table): refused, as a plain folder holding another
// collection's folder is; not a file goes.
TEST_F(FolderFormsTest, DeleteThroughALinkRefusesAFolderHoldingAnotherCollectionsFolderByABindMount) {
    const fs::path collections = folder / "collections", real = work / "real" / "Birds";
    fs::create_directories(real.parent_path());
    fs::rename(collections / "Birds", real);
    fs::create_directory_symlink(real, collections / "Birds");
    // Cars' folder is a mount of a folder that the disk then moves into
    // Birds' real folder (after the program last looked at the mounts).
    fs::rename(collections / "Cars", work / "stage");
    std::string why;
    if (!BindMount(work / "stage", collections / "Cars", why)) GTEST_SKIP() << "no bind mount here: " << why;
    EXPECT_TRUE(doc->GetSweepGuard(ircmaker::Win(collections / "Birds", true), "BIRDS").MaySweep());
    fs::rename(work / "stage", real / "Shared_Cars");
    const Files before = Snapshot();
    ASSERT_FALSE(before.empty());
    FileOpArgs a{doc->FindCollectionByName("Birds"), {}};
    EXPECT_EQ(DoDelete(FormsTask(), a), 1u);
    const std::string log = Log();
    EXPECT_NE(log.find("Refused to delete path for"), std::string::npos) << log;
    EXPECT_NE(log.find("holds the folder of collection CARS"), std::string::npos) << log;
    ExpectFiles(before, Snapshot(), {});
}

class TrashAtACaseFoldingMountTop : public FolderFormsTest, public ::testing::WithParamInterface<AtTrashTop> {
protected:
    void SetUp() override {
        FolderFormsTest::SetUp();
        disk = std::make_unique<ExfatDisk>(work / "disk", work / "image" / "exfat.img");
        if (!disk->mounted) GTEST_SKIP() << "no exFAT disk through FUSE here: " << disk->why;
        fs::copy(folder / "collections" / "Birds", work / "disk" / "Birds", fs::copy_options::recursive);
        fs::remove_all(folder / "collections" / "Birds");
        Log();
    }
    void TearDown() override {
        for (auto m = mounts.rbegin(); m != mounts.rend(); ++m) umount2(m->c_str(), MNT_DETACH);
        mounts.clear();
        disk.reset();  // unmounted before the work folder goes
        FolderFormsTest::TearDown();
    }
    std::unique_ptr<ExfatDisk> disk;
};

TEST_P(TrashAtACaseFoldingMountTop, OtherUsersTrashStaysWhereItIs) {
    const fs::path listed = work / "disk" / "Birds", typed = work / "disk" / "birds";
    std::string why;
    if (!BindMount(typed, typed, why)) GTEST_SKIP() << "no bind mount here: " << why;
    Coll("Birds").SetPath(ircmaker::Win(typed, true));
    Files trash;
    for (const std::string uid : {"1000", "4321"}) {
        const fs::path at = listed / (".Trash-" + uid);
        ircmaker::WriteText(at / "files" / ("theirs" + uid + ".jpg"), "another user's deleted picture " + uid);
        ircmaker::WriteText(at / "info" / ("theirs" + uid + ".jpg.trashinfo"), "[Trash Info]\nPath=/x/theirs.jpg\n");
    }
    auto trashNow = [&] {
        Files now;
        for (const auto& [path, bytes] : Snapshot())
            if (path.find("/.Trash-") != std::string::npos) now[path] = bytes;
        return now;
    };
    trash = trashNow();
    ASSERT_EQ(trash.size(), 4u);
    // What the walks and the guard ask of the platform, through the listed spelling.
    EXPECT_TRUE(plat::IsMountRoot(listed.string())) << "the mount's top in another spelling";
    EXPECT_EQ(plat::TrashFoldersIn(listed.string()).size(), 2u);
    EXPECT_FALSE(plat::TrashHolding((listed / ".trash-1000" / "files").string()).empty());
    // Looked at by listing (a look-up by name through the other spelling may
    // meet what the kernel still keeps of an entry removed a moment ago).
    std::string log;
    Files after;
    const std::string robin(3000, 'r'), owl(5200, 'o');
    switch (GetParam()) {
    case AtTrashTop::Delete: {
        FileOpArgs a{doc->FindCollectionByName("Birds"), {}};
        EXPECT_EQ(DoDelete(FormsTask(), a), 1u);
        log = Log();
        after = Snapshot();
        EXPECT_EQ(after.count("disk/Birds/robin.jpg"), 0u) << log;
        EXPECT_EQ(after.count("disk/Birds/Night/owl.jpg"), 0u) << log;
        EXPECT_NE(log.find("stays where it is - it is the Trash"), std::string::npos) << log;
        break;
    }
    case AtTrashTop::Check:  // the collection's own files stay, and so do the Trash folders
        EXPECT_EQ(DoCheck(FormsTask(), &Coll("Birds"), true, {}), 1);
        log = Log();
        after = Snapshot();
        EXPECT_EQ(after["disk/Birds/robin.jpg"], robin) << log;
        EXPECT_EQ(after["disk/Birds/Night/owl.jpg"], owl) << log;
        break;
    case AtTrashTop::Move: {
        FileOpArgs a{doc->FindCollectionByName("Birds"), ircmaker::Win(work / "moved" / "Birds", true)};
        EXPECT_EQ(DoMove(FormsTask(), a), 1u);
        log = Log();
        after = Snapshot();
        EXPECT_EQ(after["moved/Birds/robin.jpg"], robin) << log;
        EXPECT_EQ(after["moved/Birds/Night/owl.jpg"], owl) << log;
        EXPECT_EQ(after.count("disk/Birds/robin.jpg"), 0u) << log;
        EXPECT_EQ(Coll("Birds").GetPath(), ircmaker::Win(work / "moved" / "Birds", true)) << log;
        break;
    }
    }
    EXPECT_EQ(trashNow(), trash) << "the Trash folders stay whole where they are\n" << log;
}

INSTANTIATE_TEST_SUITE_P(ExfatThroughFuse, TrashAtACaseFoldingMountTop,
                         ::testing::Values(AtTrashTop::Delete, AtTrashTop::Check, AtTrashTop::Move),
                         [](const auto& info) { return AtTrashTopName(info.param); });

}  // namespace
