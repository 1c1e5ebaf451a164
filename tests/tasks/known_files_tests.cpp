// The files the program knows by role. A report, a missing list or a new
// list never replaces or archives a file the program knows as something
// else (the IRC client's and the script's files, another record's list or
// report, a file in a collection's folder); the check never sets aside a
// record's list or report; the list, report and work folders are never
// swept as a collection's folder; the purge keeps a folder that holds
// another record's list. Each case runs on a generated IRC client folder,
// and every file below the test's folder (the Trash included) is compared
// before and after.
#include "filelists/CacheSetup.h"
#include "filelists/Crc32.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "model/AccessorSupport.h"
#include "model/InstanceGuard.h"
#include "model/HuntRules.h"
#include "model/KnownFiles.h"
#include "model/ModelHooks.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/FaultPoint.h"
#include "platform/OwnPlaces.h"
#include "platform/Process.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"
#include "media/Burn.h"
#include "media/CollectionReports.h"
#include "media/ListExport.h"
#include "media/TorrentBuilder.h"
#include "tasks/CheckTask.h"
#include "tasks/UpdateTasks.h"
#include "tasks/CsvTasks.h"
#include "tasks/FileOpTasks.h"
#include "tasks/HuntTask.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tests/support/BindMount.h"
#include "tests/support/FileInventory.h"
#include "tests/support/OtherVolume.h"
#include "tests/support/ExfatDisk.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Unattended.h"
#include "tests/support/TestDocument.h"
#include "tests/ui/IrcFolderMaker.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iterator>
#include <ostream>
#include <memory>
#include <optional>
#include <tuple>
#include <cstdio>
#include <cstring>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TaskContext& KnownTask()
{
    static TaskContext context;
    return context;
}

using Files = std::map<std::string, std::string>;  // path below the test's folder -> contents

class KnownFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int n = 0;
        work = fs::temp_directory_path() / ("nmcknown" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(work);
        folder = work / "irc";
        ircmaker::Make(folder, ircmaker::Sample());
        SetUserInteraction(&ui);
        doc = OpenTestDocument(work, folder);
        ASSERT_TRUE(doc);
        ApplyCacheSettings();
        saved = GetProgramSettings();
        GetProgramSettings().delete2RecycleBin = true;  // the Trash lies in the test's folder: in the inventory
        ProcessingEnabled = true;
        trashHome.emplace("XDG_DATA_HOME", (work / "data").string());
        Log();
    }
    void TearDown() override {
        GetProgramSettings() = saved;
        ProcessingEnabled = true;
        doc.reset();
        SetUserInteraction(nullptr);
        trashHome.reset();
        std::error_code ec;
        fs::remove_all(work, ec);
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
    fs::path At(const std::string& rel) const { return work / rel; }
    std::string Win(const std::string& rel) const { return ircmaker::Win(work / rel); }
    // The record's list or report path, as the trigger file and the record
    // hold it: the key is written, and the record reads it as it reads a
    // key the script changed.
    void SetKey(const std::string& collection, const char* key, const std::string& rel) {
        CCollectionInfo& c = Coll(collection);
        RecordLock lock = c.LockRecord();
        acc::WriteAPath(c, key, Win(rel));
        if (std::string(key) == "csv")
            c.ReadCSVPath();
        else
            c.GetReportPath();
        ASSERT_EQ(std::string(key) == "csv" ? c.csvPath : c.reportPath, Win(rel));
    }
    // Moves a record's list to `rel` and has the record name it there.
    void MoveList(const std::string& collection, const std::string& rel) {
        std::string from = Coll(collection).GetCSVName().substr(2);  // "Z:" off
        for (char& c : from) if (c == '\\') c = '/';
        fs::create_directories(At(rel).parent_path());
        fs::rename(from, At(rel));
        SetKey(collection, "csv", rel);
    }

    // The program's own records, which a run may change or make: its own
    // folder, Birds' report at its default place, the script's store of the
    // program's keys. The trigger file changes only by its keys: every
    // record in it stays.
    static bool OwnRecord(const std::string& rel) {
        return rel.rfind("prog/", 0) == 0 || rel == "irc/reports/Birds.txt" ||
               rel.rfind("irc/nimbar/Settings/NMC_Ghost", 0) == 0 || rel == "irc/nimbar/Settings/NMC_GetCSV.ini" ||
               rel == "irc/nimbar/triggers/Sample.trg";
    }
    // Each file of `before` is where `moved` says (or where it was) with its
    // contents, unless it is one of the program's own records or in
    // `written`; no other file came, but those of `made`.
    void ExpectFiles(const Files& before, const Files& after, const std::map<std::string, std::string>& moved = {},
                     const std::set<std::string>& written = {}, const std::set<std::string>& made = {}) {
        for (const auto& [rel, contents] : before) {
            const auto m = moved.find(rel);
            const std::string now = m != moved.end() ? m->second : rel;
            if (!after.count(now)) {
                ADD_FAILURE() << rel << " is gone" << (now != rel ? " (it should be at " + now + ")" : "");
                continue;
            }
            if (!OwnRecord(rel) && !written.count(rel)) {
                EXPECT_TRUE(after.at(now) == contents) << now << " changed";
            }
            if (now != rel) {
                EXPECT_FALSE(after.count(rel)) << rel << " is still there";
            }
        }
        for (const auto& [rel, contents] : after) {
            bool arrived = made.count(rel) != 0;
            for (const auto& [from, to] : moved) arrived = arrived || to == rel;
            EXPECT_TRUE(before.count(rel) || arrived || OwnRecord(rel)) << rel << " is new";
        }
        const std::string trigger = after.count("irc/nimbar/triggers/Sample.trg") ? after.at("irc/nimbar/triggers/Sample.trg")
                                                                                     : std::string();
        for (const char* section : {"[INFO]", "[Birds]", "[Cars]"}) {
            EXPECT_NE(trigger.find(section), std::string::npos) << "the trigger file lost " << section;
        }
    }
    static void ExpectLogHas(const std::string& log, const std::vector<std::string>& fragments) {
        for (const std::string& f : fragments) EXPECT_NE(log.find(f), std::string::npos) << f << "\n" << log;
    }

    fs::path work, folder;
    Unattended ui;
    ProgramSettings saved;
    std::unique_ptr<CNimbarCheckDoc> doc;
    std::optional<ScopedEnv> trashHome;
};

// The known files a record's key may name, below the test's folder.
struct KnownCase {
    const char* name;
    const char* rel;   // the file named
    const char* what;  // the red line says it is this
};
void PrintTo(const KnownCase& k, std::ostream* os) { *os << k.name; }

const KnownCase kKnownFiles[] = {
    {"OtherList", "irc/csv/Cars.csv", "the list of collection CARS"},
    {"OtherReport", "irc/reports/Cars.txt", "the report of collection CARS"},
    {"MircIni", "irc/mirc.ini", "the IRC client's mirc.ini"},
    {"VariablesFile", "irc/nimbar/vars.ini", "the script's variables file"},
    {"TriggerFile", "irc/nimbar/triggers/Sample.trg", "the trigger file"},
    {"SettingsFile", "irc/nimbar/Settings/NMC_Paths.ini", "a file of the script's settings"},
    {"FileOfOtherCollection", "irc/collections/Cars/beetle.jpg", "a file in the folder of collection CARS"},
};

class KnownFileNamed : public KnownFilesTest, public ::testing::WithParamInterface<KnownCase> {
protected:
    void SetUp() override {
        KnownFilesTest::SetUp();
        ircmaker::WriteText(At("irc/reports/Cars.txt"), "the report of Cars");
    }
};

// --- a report ------------------------------------------------------------------

class ReportNamingAKnownFile : public KnownFileNamed {};

TEST_P(ReportNamingAKnownFile, TheCheckWritesNoReportOverIt) {
    const KnownCase& k = GetParam();
    SetKey("Birds", "Rep", k.rel);
    const Files before = Inventory(work);
    EXPECT_EQ(DoCheck(KnownTask(), &Coll("Birds"), true), 1);
    const std::string log = Log();
    ExpectFiles(before, Inventory(work));
    ExpectLogHas(log, {"No report of " + Coll("Birds").GetName() + " written to " + Win(k.rel) + ": it is " + k.what,
                       "Checked collection"});
}

const KnownCase kReportOnly[] = {
    {"OwnList", "irc/csv/Birds.csv", "the list of collection BIRDS"},
    {"FileOwnListNames", "irc/collections/Birds/robin.jpg", "a file the list of collection BIRDS names"},
};

INSTANTIATE_TEST_SUITE_P(Known, ReportNamingAKnownFile, ::testing::ValuesIn(kKnownFiles),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Own, ReportNamingAKnownFile, ::testing::ValuesIn(kReportOnly),
                         [](const auto& info) { return std::string(info.param.name); });

// Another record's list named another way: the file in question is looked
// at when asked (what a link there leads to, its other hard links), and a
// list that is itself a link is known by what it leads to.
enum class Way { CaseVariant, DotDot, LinkToIt, HardLink, ListIsALink };
struct WayCase {
    const char* name;
    Way way;
};
void PrintTo(const WayCase& w, std::ostream* os) { *os << w.name; }

class ReportNamingAListAnotherWay : public KnownFilesTest, public ::testing::WithParamInterface<WayCase> {};

TEST_P(ReportNamingAListAnotherWay, TheCheckWritesNoReportOverIt) {
    std::string rel;
    switch (GetParam().way) {
    case Way::CaseVariant: rel = "irc/CSV/cars.CSV"; break;
    case Way::DotDot: rel = "irc/reports/../csv/Cars.csv"; break;
    case Way::LinkToIt:
        rel = "irc/reports/link.csv";
        fs::create_symlink(At("irc/csv/Cars.csv"), At(rel));
        break;
    case Way::HardLink:
        rel = "irc/reports/hard.csv";
        fs::create_hard_link(At("irc/csv/Cars.csv"), At(rel));
        break;
    case Way::ListIsALink:
        MoveList("Cars", "irc/reports/real.csv");
        fs::create_symlink(At("irc/reports/real.csv"), At("irc/csv/Cars link.csv"));
        SetKey("Cars", "csv", "irc/csv/Cars link.csv");
        rel = "irc/reports/real.csv";
        break;
    }
    SetKey("Birds", "Rep", rel);
    const Files before = Inventory(work);
    EXPECT_EQ(DoCheck(KnownTask(), &Coll("Birds"), true), 1);
    const std::string log = Log();
    ExpectFiles(before, Inventory(work));
    ExpectLogHas(log, {"No report of " + Coll("Birds").GetName() + " written to " + Win(rel) +
                       ": it is the list of collection CARS"});
}

INSTANTIATE_TEST_SUITE_P(Ways, ReportNamingAListAnotherWay,
                         ::testing::Values(WayCase{"CaseVariant", Way::CaseVariant}, WayCase{"DotDot", Way::DotDot},
                                           WayCase{"LinkToIt", Way::LinkToIt}, WayCase{"HardLink", Way::HardLink},
                                           WayCase{"ListIsALink", Way::ListIsALink}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Make CSV --------------------------------------------------------------------

class ListNamingAKnownFile : public KnownFileNamed {};

TEST_P(ListNamingAKnownFile, MakeCsvNeitherArchivesNorReplacesIt) {
    const KnownCase& k = GetParam();
    SetKey("Birds", "csv", k.rel);
    const Files before = Inventory(work);
    EXPECT_EQ(DoMakeCSV(KnownTask(), &Coll("Birds")), 1);
    const std::string log = Log();
    ExpectFiles(before, Inventory(work));
    EXPECT_FALSE(fs::exists(folder / "extra" / "OldCSV")) << log;
    ExpectLogHas(log, {"The old CSV of " + Coll("Birds").GetName() + " is not archived: " + Win(k.rel) + " is " + k.what,
                       "No new CSV for " + Coll("Birds").GetName()});
    EXPECT_EQ(Coll("Birds").GetCSVName(), Win(k.rel)) << "the record names what it named";
}

INSTANTIATE_TEST_SUITE_P(Known, ListNamingAKnownFile, ::testing::ValuesIn(kKnownFiles),
                         [](const auto& info) { return std::string(info.param.name); });
// A picture of the record's own folder named as its list is no list to read.
const KnownCase kOwnPicture[] = {
    {"PictureOfItsFolder", "irc/collections/Birds/robin.jpg",
     "a file in the folder of collection BIRDS, and its list cannot be read to tell whether it names it"},
};
INSTANTIATE_TEST_SUITE_P(Own, ListNamingAKnownFile, ::testing::ValuesIn(kOwnPicture),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the program's own files ------------------------------------------------------

// The program's own files a record's key may name: what it makes and uses
// in its folder (the program, its start-up and registry files, caches,
// logs, plug-ins), its settings in the home folder, the instance lock, the
// Trash and its temporary folders.
struct OwnCase {
    const char* name;
    const char* rel;  // below the test's folder ("": the instance lock; "tmp/": in the burn's temporary folder)
    const char* what;
};
void PrintTo(const OwnCase& k, std::ostream* os) { *os << k.name; }

const OwnCase kOwnFiles[] = {
    {"StartUpFile", "prog/nimbarcheck.ini", "the program's start-up file"},
    {"RegistryFile", "prog/registry.ini", "the program's registry file"},
    {"Executable", "prog/NimbarCheck", "the program"},
    {"CacheFile", "prog/Cache/Other.cac", "a file in the program's Cache folder"},
    {"LogFile", "prog/Log/Hunt/Hunt20250101-000000.txt", "a file in the program's Log folder"},
    {"PlugIn", "prog/Plugins/viewer.so", "a file in the program's plug-in folder"},
    {"HomeSettings", "home/.NimbarCheck", "the program's settings in the home folder"},
    {"TrashFile", "data/Trash/files/old.jpg", "a file in the Trash"},
    // Another volume's Trash, at the top of its mount (running as root: uid 0).
    {"VolumesTrashFile", "vol/.Trash-0/files/old.jpg", "a file in the Trash"},
    {"VolumesSharedTrashFile", "vol/.Trash/files/old.jpg", "a file in the Trash"},
    {"TemporaryFile", "tmp/", "a file in the program's temporary folder"},
    {"InstanceLock", "", "the program's instance lock"},
};

class OwnFileNamed : public KnownFilesTest, public ::testing::WithParamInterface<OwnCase> {
protected:
    void SetUp() override {
        KnownFilesTest::SetUp();
        // What the start-up names (ui/main) and the burn's folder, named by its maker.
        plat::NoteOwnPlace((work / "home" / ".NimbarCheck").string(), "the program's settings in the home folder");
        plat::NoteOwnPlace((work / "prog" / "NimbarCheck").string(), "the program");
        fs::create_directories(work / "tmp");
        std::string burn;
        {
            ScopedEnv tmp("TMPDIR", (work / "tmp").string());
            burn = plat::UserTempFolder("NimbarCheck-burn");
        }
        ASSERT_FALSE(burn.empty());
        const std::string r = GetParam().rel;
        if (r.rfind("vol/", 0) == 0) {
            vol.emplace(work / "vol");
            if (!vol->mounted) GTEST_SKIP() << vol->why;
        }
        if (r.empty()) {
            for (const auto& e : fs::directory_iterator(work))
                if (e.path().filename().string().rfind("NimbarCheck-", 0) == 0) rel = e.path().filename().string();
            ASSERT_FALSE(rel.empty()) << "no instance lock in " << work;
        } else {
            rel = r == "tmp/" ? fs::relative(fs::path(burn) / "Birds.csv", work).string() : r;
            if (!fs::exists(At(rel))) ircmaker::WriteText(At(rel), "the program's own " + rel);
        }
    }
    // The file is as it was (the start-up file keeps the program's keys,
    // which the program itself may change, and holds no report or list),
    // and the instance lock is still held: a second instance on the same
    // folder is refused.
    void ExpectUntouched(const Files& before, const Files& after) {
        ASSERT_TRUE(after.count(rel)) << rel << " is gone";
        if (rel == "prog/nimbarcheck.ini") {
            EXPECT_NE(after.at(rel).find("MircPath="), std::string::npos) << after.at(rel);
            EXPECT_EQ(after.at(rel).find("Listing for Collection"), std::string::npos) << after.at(rel);
            EXPECT_EQ(after.at(rel).find("robin.jpg"), std::string::npos) << after.at(rel);
        } else {
            EXPECT_TRUE(after.at(rel) == before.at(rel)) << rel << " changed";
        }
        if (!std::string(GetParam().rel).empty()) return;
        CNoTwice second(InstanceGuardName(ircmaker::Win(folder, true)));
        EXPECT_EQ(second.GetLockPath(), At(rel).string());
        EXPECT_FALSE(second.isFirst) << "a second instance would start";
    }
    void TearDown() override {
        vol.reset();  // before the test's folder goes
        KnownFilesTest::TearDown();
    }
    std::string rel;
    std::optional<OtherVolume> vol;
};

TEST_P(OwnFileNamed, TheCheckWritesNoReportOverIt) {
    SetKey("Birds", "Rep", rel);
    const Files before = Inventory(work);
    EXPECT_EQ(DoCheck(KnownTask(), &Coll("Birds"), true), 1);
    const std::string log = Log();
    const Files after = Inventory(work);
    const std::string name = Coll("Birds").GetName();
    ExpectUntouched(before, after);
    if (rel == "home/.NimbarCheck") {
        // A name that is all extension asks for the default report: the
        // file named is left where it is, the report goes to its default place.
        ExpectFiles(before, after, {}, {}, {"irc/reports/" + name + ".txt"});
        ExpectLogHas(log, {Win(rel) + " is left as it is: it is " + GetParam().what + ", not the report of " + name,
                           "Checked collection"});
        return;
    }
    ExpectFiles(before, after);
    ExpectLogHas(log, {"No report of " + name + " written to " + Win(rel) + ": it is " + GetParam().what,
                       "Checked collection"});
}

TEST_P(OwnFileNamed, MakeCsvNeitherArchivesNorReplacesIt) {
    SetKey("Birds", "csv", rel);
    const Files before = Inventory(work);
    EXPECT_EQ(DoMakeCSV(KnownTask(), &Coll("Birds")), 1);
    const std::string log = Log();
    const Files after = Inventory(work);
    ExpectFiles(before, after);
    ExpectUntouched(before, after);
    EXPECT_FALSE(fs::exists(folder / "extra" / "OldCSV")) << log;
    ExpectLogHas(log, {"The old CSV of " + Coll("Birds").GetName() + " is not archived: " + Win(rel) + " is " +
                           GetParam().what,
                       "No new CSV for " + Coll("Birds").GetName()});
    EXPECT_EQ(Coll("Birds").GetCSVName(), Win(rel)) << "the record names what it named";
}

INSTANTIATE_TEST_SUITE_P(Own, OwnFileNamed, ::testing::ValuesIn(kOwnFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// The IRC client's folder is the program's folder or lies inside it, and a
// user's list lies beside the program: F5 writes its report and Make CSV its
// list as anywhere else; only the program's own files there are refused.
struct ProgramPlace {
    const char* name;
    const char* program;  // the program's folder, below the test's folder
};
void PrintTo(const ProgramPlace& k, std::ostream* os) { *os << k.name; }

class ProgramFolderAround : public KnownFilesTest, public ::testing::WithParamInterface<ProgramPlace> {
protected:
    void SetUp() override {
        KnownFilesTest::SetUp();
        doc->programFolder = ircmaker::Win(At(GetParam().program), true);
    }
};

TEST_P(ProgramFolderAround, CheckAndMakeCsvWorkAsAnywhereElse) {
    const std::string name = Coll("Birds").GetName();
    EXPECT_EQ(DoCheck(KnownTask(), &Coll("Birds"), true), 1);
    std::string log = Log();
    EXPECT_TRUE(fs::exists(At("irc/reports/Birds.txt"))) << log;
    EXPECT_EQ(log.find("No report of"), std::string::npos) << log;
    ExpectLogHas(log, {"Checked collection"});

    // A list the user keeps beside the program.
    MoveList("Birds", std::string(GetParam().program) + "/Lists/Birds.csv");
    EXPECT_EQ(DoMakeCSV(KnownTask(), &Coll("Birds")), 1);
    log = Log();
    EXPECT_EQ(log.find("is not archived"), std::string::npos) << log;
    EXPECT_EQ(log.find("No new CSV"), std::string::npos) << log;
    EXPECT_EQ(log.find("program's"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(folder / "extra" / "OldCSV" / "Birds.csv")) << "the old list was archived\n" << log;
}

TEST_P(ProgramFolderAround, ItsOwnFilesThereAreStillRefused) {
    const std::string rel = std::string(GetParam().program) + "/Cache/Other.cac";
    ircmaker::WriteText(At(rel), "the program's cache");
    SetKey("Birds", "Rep", rel);
    EXPECT_EQ(DoCheck(KnownTask(), &Coll("Birds"), true), 1);
    const std::string log = Log();
    const Files after = Inventory(work);
    const auto kept = after.find(fs::path(rel).lexically_normal().string());
    ASSERT_NE(kept, after.end()) << rel << " is gone\n" << log;
    EXPECT_EQ(kept->second, "the program's cache");
    ExpectLogHas(log, {"No report of " + Coll("Birds").GetName() + " written to " + Win(rel) +
                       ": it is a file in the program's Cache folder"});
}

const ProgramPlace kProgramPlaces[] = {
    {"IrcFolderIsTheProgramFolder", "irc"},
    {"IrcFolderInsideTheProgramFolder", "."},
};
INSTANTIATE_TEST_SUITE_P(Own, ProgramFolderAround, ::testing::ValuesIn(kProgramPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a record changed after the index was built ----------------------------------------

// The known files taken before a record changes answer with the change at
// once: its list where it lies now (and no longer where it lay), files in
// its new folder; and the check refuses a report over that list.
TEST_F(KnownFilesTest, ARecordChangedAfterTheIndexWasBuiltIsKnownAtOnce) {
    const std::string birds = Coll("Birds").GetName();
    const KnownFiles known = KnownFiles::Take();
    const std::string moved = Win("irc/reports/Cars list.csv"), was = Win("irc/csv/Cars.csv");
    const std::string elsewhere = Win("irc/elsewhere/Cars/notes.txt");
    EXPECT_EQ(known.KnownAsOther(moved, {birds, FileRole::Report}), "");
    EXPECT_EQ(known.KnownAsOther(was, {birds, FileRole::Report}), "the list of collection CARS");
    EXPECT_EQ(known.KnownAsOther(elsewhere, {birds, FileRole::Report}), "");

    MoveList("Cars", "irc/reports/Cars list.csv");
    Coll("Cars").SetPathOnly(ircmaker::Win(folder / "elsewhere" / "Cars", true));
    EXPECT_EQ(known.KnownAsOther(moved, {birds, FileRole::Report}), "the list of collection CARS");
    EXPECT_EQ(known.KnownAsOther(was, {birds, FileRole::Report}), "");
    EXPECT_EQ(known.KnownAsOther(elsewhere, {birds, FileRole::Report}), "a file in the folder of collection CARS");

    SetKey("Birds", "Rep", "irc/reports/Cars list.csv");
    const Files before = Inventory(work);
    EXPECT_EQ(DoCheck(KnownTask(), &Coll("Birds"), true), 1);
    const std::string log = Log();
    ExpectFiles(before, Inventory(work));
    ExpectLogHas(log, {"No report of " + birds + " written to " + moved + ": it is the list of collection CARS"});
}

// A list made again over the record's own list archives that list, as ever.
// A disk elsewhere on the machine that does not answer (its server gone)
// holds no check: the Trash at the top of every mount is not looked at,
// only where a command reaches.
TEST_F(KnownFilesTest, AMountElsewhereThatDoesNotAnswerHoldsNoCheck) {
    ExfatDisk disk(work / "elsewhere", work / "elsewhere.img");
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    fs::create_directories(disk.path / (".Trash-" + std::to_string(getuid())));
    const pid_t daemon = disk.Daemon();
    ASSERT_GT(daemon, 0) << "the disk's FUSE daemon";
    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    auto check = std::async(std::launch::async, [&] { return DoCheck(KnownTask(), &Coll("Birds"), true); });
    const bool ended = check.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    kill(daemon, SIGCONT);  // the check ends either way, and the disk can go
    EXPECT_TRUE(ended) << "the check waited for a disk it has nothing to do with";
    EXPECT_EQ(check.get(), 1);
    // A file on that disk's Trash is still known as the Trash's once asked.
    EXPECT_EQ(KnownAsOther(ircmaker::Win(disk.path / (".Trash-" + std::to_string(getuid())) / "files" / "x.jpg"),
                           KnownWork{"Birds", FileRole::Taken}),
              "a file in the Trash");
}

TEST_F(KnownFilesTest, MakeCsvStillArchivesTheRecordsOwnList) {
    const Files before = Inventory(work);
    EXPECT_EQ(DoMakeCSV(KnownTask(), &Coll("Birds")), 1);
    const std::string log = Log();
    const Files after = Inventory(work);
    std::set<std::string> made;  // the new list, in the CSV folder
    for (const auto& [rel, contents] : after)
        if (rel.rfind("irc/csv/Birds", 0) == 0 && !before.count(rel)) made.insert(rel);
    EXPECT_EQ(made.size(), 1u) << log;
    ExpectFiles(before, after, {{"irc/csv/Birds.csv", "irc/extra/OldCSV/Birds.csv"}}, {}, made);
    EXPECT_EQ(log.find("is not archived"), std::string::npos) << log;
}

// --- moves, deletes and offers of a record's list and report -------------------------

// Every command that moves, copies, archives or deletes the file a record's
// list or report key names asks the question first: a known file stays
// where it is as it is, the record's key stays, and a red line names the
// record and the file.
enum class Command { MoveCsvToDefault, CopyCsvToDefault, MoveCsvToFolder, MoveReportToDefault, DeleteReports, OfferCsv };

struct CommandCase {
    const char* name;
    Command command;
    const char* key;      // the record's key that names the known file
    const char* notDone;  // the red line starts so, after the record's name
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

const CommandCase kCommands[] = {
    {"MoveCsvToDefault", Command::MoveCsvToDefault, "csv", "The CSV of %s is not moved"},
    {"CopyCsvToDefault", Command::CopyCsvToDefault, "csv", "The CSV of %s is not copied"},
    {"MoveCsvToFolder", Command::MoveCsvToFolder, "csv", "The CSV of %s is not moved"},
    {"MoveReportToDefault", Command::MoveReportToDefault, "Rep", "The report of %s is not moved"},
    {"DeleteOfflineReports", Command::DeleteReports, "Rep", "The report of %s is not deleted"},
    // A file offered to the record (the poll file's CSV in the NewCSV
    // folder): neither placed nor archived.
    {"OfferedAsNewCsv", Command::OfferCsv, nullptr, "for %s"},
};

// The known files of kKnownFiles, with Cars' list away from the default CSV
// folder (there a move to the default folder has nothing to do).
const KnownCase kDoorFiles[] = {
    {"OtherList", "irc/lists/Cars.csv", "the list of collection CARS"},
    {"OtherReport", "irc/reports/Cars.txt", "the report of collection CARS"},
    {"MircIni", "irc/mirc.ini", "the IRC client's mirc.ini"},
    {"VariablesFile", "irc/nimbar/vars.ini", "the script's variables file"},
    {"TriggerFile", "irc/nimbar/triggers/Sample.trg", "the trigger file"},
    {"SettingsFile", "irc/nimbar/Settings/NMC_Paths.ini", "a file of the script's settings"},
    {"FileOfOtherCollection", "irc/collections/Cars/beetle.jpg", "a file in the folder of collection CARS"},
};

class CommandOnAKnownFile : public KnownFilesTest,
                            public ::testing::WithParamInterface<std::tuple<CommandCase, KnownCase>> {
protected:
    void SetUp() override {
        KnownFilesTest::SetUp();
        ircmaker::WriteText(At("irc/reports/Cars.txt"), "the report of Cars");
        MoveList("Cars", "irc/lists/Cars.csv");
        fs::create_directories(At("irc/chosen"));
    }
    // Runs the command for Birds as its menu item or the script's offer does.
    void Run(Command command, const std::string& file) {
        const CollectionPtr birds = doc->FindCollectionByName("Birds");
        CollectionBatch batch{{birds}};
        switch (command) {
        case Command::MoveCsvToDefault: DoMoveCSV(KnownTask(), batch); break;
        case Command::CopyCsvToDefault: DoCopyCSV(KnownTask(), batch); break;
        case Command::MoveCsvToFolder: birds->MoveCSVToLocation(ircmaker::Win(At("irc/chosen"), true)); break;
        case Command::MoveReportToDefault: DoMoveReport(KnownTask(), batch); break;
        case Command::DeleteReports: DoDeleteReport(KnownTask(), batch); break;
        case Command::OfferCsv: birds->TakeCSVFromFolder(file); break;
        }
    }
};

TEST_P(CommandOnAKnownFile, LeavesItAsItIsAndSaysSo) {
    const auto& [command, k] = GetParam();
    if (command.key) SetKey("Birds", command.key, k.rel);
    const std::string csv = Coll("Birds").GetCSVName(), report = Coll("Birds").reportPath;
    const Files before = Inventory(work);
    Run(command.command, Win(k.rel));
    const std::string log = Log();
    ExpectFiles(before, Inventory(work));
    EXPECT_FALSE(fs::exists(folder / "extra" / "OldCSV")) << log;
    const std::string name = Coll("Birds").GetName();
    char notDone[200];
    std::snprintf(notDone, sizeof notDone, command.notDone, name.c_str());
    ExpectLogHas(log, {std::string(notDone) + ": " + Win(k.rel) + " is " + k.what});
    EXPECT_EQ(Coll("Birds").GetCSVName(), csv) << "the record names what it named";
    EXPECT_EQ(Coll("Birds").reportPath, report);
    if (command.command == Command::DeleteReports) ExpectLogHas(log, {"0 reports deleted"});
}

INSTANTIATE_TEST_SUITE_P(Known, CommandOnAKnownFile,
                         ::testing::Combine(::testing::ValuesIn(kCommands), ::testing::ValuesIn(kDoorFiles)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A file the record's own list names in its folder (below it too) is one of
// the collection's files, never its report: neither moved to the reports
// folder nor sent to the Trash. A picture of its folder named as its list
// (kOwnPicture) is not moved to the CSV folder.
const CommandCase kReportCommands[] = {kCommands[3], kCommands[4]};
const CommandCase kListCommands[] = {kCommands[0], kCommands[1], kCommands[2]};
const KnownCase kOwnListed[] = {
    {"FileOwnListNames", "irc/collections/Birds/robin.jpg", "a file the list of collection BIRDS names"},
    {"FileOwnListNamesBelow", "irc/collections/Birds/Night/owl.jpg", "a file the list of collection BIRDS names"},
};
auto CommandCaseName = [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
};
INSTANTIATE_TEST_SUITE_P(Own, CommandOnAKnownFile,
                         ::testing::Combine(::testing::ValuesIn(kReportCommands), ::testing::ValuesIn(kOwnListed)),
                         CommandCaseName);
INSTANTIATE_TEST_SUITE_P(OwnAsList, CommandOnAKnownFile,
                         ::testing::Combine(::testing::ValuesIn(kListCommands), ::testing::ValuesIn(kOwnPicture)),
                         CommandCaseName);

// A report the record keeps in its collection's folder that its list does
// not name is its report: it moves to its default place, and a delete sends
// it to the Trash.
TEST_F(KnownFilesTest, AReportInItsFolderThatItsListDoesNotNameMovesAndGoesToTheTrash) {
    const std::string rel = "irc/collections/Birds/Birds report.txt";
    const CollectionPtr birds = doc->FindCollectionByName("Birds");
    CollectionBatch batch{{birds}};
    SetKey("Birds", "Rep", rel);
    ircmaker::WriteText(At(rel), "the report of Birds");
    Files before = Inventory(work);
    DoMoveReport(KnownTask(), batch);
    std::string log = Log();
    ExpectFiles(before, Inventory(work), {{rel, "irc/reports/BIRDS.txt"}});
    EXPECT_EQ(birds->GetReportPath(), Win("irc/reports/BIRDS.txt")) << log;

    SetKey("Birds", "Rep", rel);
    ircmaker::WriteText(At(rel), "the report of Birds, again");
    before = Inventory(work);
    DoDeleteReport(KnownTask(), batch);
    log = Log();
    ExpectLogHas(log, {"1 reports deleted"});
    EXPECT_TRUE(birds->reportPath.empty());
    const Files after = Inventory(work);
    EXPECT_FALSE(after.count(rel));
    std::set<std::string> trashed;
    for (const auto& [r, contents] : after)
        if (r.rfind("data/Trash/", 0) == 0 && !before.count(r)) trashed.insert(r);
    before.erase(rel);
    ExpectFiles(before, after, {}, {}, trashed);
    bool inTrash = false;
    for (const std::string& r : trashed) inTrash = inTrash || after.at(r) == "the report of Birds, again";
    EXPECT_TRUE(inTrash) << "the report went to the Trash";
}

// While the record's list cannot be read, any file in its folder may be one
// of its files: a report there stays, whether the file lists answer or the
// model asks with no one to answer.
TEST_F(KnownFilesTest, WhileItsListCannotBeReadAReportInItsFolderStays) {
    const std::string rel = "irc/collections/Birds/Birds report.txt";
    const CollectionPtr birds = doc->FindCollectionByName("Birds");
    CollectionBatch batch{{birds}};
    SetKey("Birds", "Rep", rel);
    SetKey("Birds", "csv", "irc/csv/Gone.csv");
    ircmaker::WriteText(At(rel), "the report of Birds");
    const auto installed = GetModelHooks().listNamesFile;
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "the file lists answer" : "no one answers");
        GetModelHooks().listNamesFile = answered ? installed : nullptr;
        const Files before = Inventory(work);
        DoDeleteReport(KnownTask(), batch);
        const std::string log = Log();
        ExpectFiles(before, Inventory(work));
        ExpectLogHas(log, {"The report of BIRDS is not deleted: " + Win(rel) +
                               " is a file in the folder of collection BIRDS, and its list cannot be read to tell "
                               "whether it names it",
                           "0 reports deleted"});
        EXPECT_EQ(birds->reportPath, Win(rel));
    }
    GetModelHooks().listNamesFile = installed;
}

// The record's own list offered back by the script (its CSV folder is the
// NewCSV folder, the poll file names the list): it is neither archived nor
// placed again, whether the record keeps its list itself or not.
TEST_F(KnownFilesTest, TheRecordsOwnListOfferedBackStaysItsList) {
    MoveList("Birds", "irc/extra/NewCSV/Birds.csv");
    for (const bool ownsList : {false, true}) {
        SCOPED_TRACE(ownsList ? "the record keeps its list itself" : "a list from the script");
        Coll("Birds").iOwnCsv = ownsList;
        const Files before = Inventory(work);
        EXPECT_FALSE(Coll("Birds").TakeCSVFromFolder(Win("irc/extra/NewCSV/Birds.csv")));
        const std::string log = Log();
        ExpectFiles(before, Inventory(work));
        EXPECT_FALSE(fs::exists(folder / "extra" / "OldCSV")) << log;
        EXPECT_EQ(Coll("Birds").GetCSVName(), Win("irc/extra/NewCSV/Birds.csv"));
        ExpectLogHas(log, {"for " + Coll("Birds").GetName() + ": " + Win("irc/extra/NewCSV/Birds.csv") +
                               " is the list of collection " + Coll("Birds").GetName()});
    }
}

// The record's own files go as ever: the list to the default CSV folder (the
// note of the move gone with it), the report to its default place, and a
// deleted report to the Trash, counted.
TEST_F(KnownFilesTest, TheRecordsOwnListAndReportMoveAndTheReportGoesToTheTrash) {
    MoveList("Birds", "irc/lists/Birds.csv");
    SetKey("Birds", "Rep", "irc/old reports/Birds.txt");
    ircmaker::WriteText(At("irc/old reports/Birds.txt"), "the report of Birds");
    const CollectionPtr birds = doc->FindCollectionByName("Birds");
    CollectionBatch batch{{birds}};
    const Files before = Inventory(work);
    DoMoveCSV(KnownTask(), batch);
    DoMoveReport(KnownTask(), batch);
    std::string log = Log();
    ExpectFiles(before, Inventory(work),
                {{"irc/lists/Birds.csv", "irc/csv/Birds.csv"}, {"irc/old reports/Birds.txt", "irc/reports/BIRDS.txt"}});
    EXPECT_EQ(birds->GetCSVName(), Win("irc/csv/Birds.csv")) << log;
    EXPECT_EQ(birds->GetReportPath(), Win("irc/reports/BIRDS.txt")) << log;
    EXPECT_EQ(acc::ReadBShard(*birds, "NewCSV", 4096), "") << "the note of the move is gone";

    DoDeleteReport(KnownTask(), batch);
    log = Log();
    ExpectLogHas(log, {"1 reports deleted"});
    EXPECT_TRUE(birds->reportPath.empty());
    const Files after = Inventory(work);
    EXPECT_FALSE(after.count("irc/reports/BIRDS.txt"));
    bool inTrash = false;
    for (const auto& [rel, contents] : after)
        inTrash = inTrash || (rel.rfind("data/Trash/files/", 0) == 0 && contents == "the report of Birds");
    EXPECT_TRUE(inTrash) << "the report went to the Trash";
}

// The script names the record's list as its report a moment before Move
// ALL, and the record has not read the change yet: the list is known as both
// by what the trigger file holds now, so neither half takes it, and the
// record's report path stays, online (a missing report would take the
// default path) and offline (it would be cleared).
TEST_F(KnownFilesTest, MoveAllLeavesAListTheFileNamesAsTheReportNow) {
    const std::string list = "irc/lists/Birds.csv";
    MoveList("Birds", list);
    CCollectionInfo& birds = Coll("Birds");
    // Move ALL's two halves on Birds; no file moves. Its log.
    const auto moveAllMovesNothing = [&] {
        const auto tally = std::make_shared<MoveAllTally>();
        CollectionBatch csvs{{doc->FindCollectionByName("Birds")}, tally}, reports{csvs.collections, tally};
        const Files before = Inventory(work);
        DoMoveCSV(KnownTask(), csvs);
        DoMoveReport(KnownTask(), reports);
        ExpectFiles(before, Inventory(work));
        return Log();
    };
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        acc::WriteAPath(birds, "Rep", Win(list));  // the script's change, not read by the record
        birds.state = online ? COLL_ONLINE : COLL_OFFLINE;
        const std::string log = moveAllMovesNothing();
        EXPECT_EQ(birds.GetCSVName(), Win(list)) << log;
        EXPECT_EQ(acc::ReadA(birds, "Rep", 2048), Win(list)) << log;
        ExpectLogHas(log, {"The CSV of " + birds.GetName() + " is not moved: " + Win(list) +
                           " is the report of collection " + birds.GetName() + " as its record names it now"});
    }

    // The script names a new list and that list as the report, neither read
    // by the record yet: the list stays where both keys name it.
    const std::string copy = "irc/lists/Birds_2.csv";
    fs::copy_file(At(list), At(copy));
    acc::WriteAPath(birds, "csv", Win(copy));
    acc::WriteAPath(birds, "Rep", Win(copy));
    birds.state = COLL_ONLINE;
    const std::string log = moveAllMovesNothing();
    EXPECT_EQ(acc::ReadA(birds, "csv", 2048), Win(copy)) << log;
    EXPECT_EQ(acc::ReadA(birds, "Rep", 2048), Win(copy)) << log;
    ExpectLogHas(log, {"The report of " + birds.GetName() + " is not moved: "});
}

// --- the missing list --------------------------------------------------------------

enum class Missing { Plain, LinkToOtherCollection, LinkToIrcFolder };

struct MissingCase {
    const char* name;
    Missing form;
};
void PrintTo(const MissingCase& m, std::ostream* os) { *os << m.name; }

class MissingListFolder : public KnownFilesTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingListFolder, IsNeverWrittenThroughALinkIntoACollectionOrTheIrcClient) {
    const fs::path missing = folder / "extra" / "MissingCSV";
    std::string why;
    switch (GetParam().form) {
    case Missing::Plain: break;
    case Missing::LinkToOtherCollection:
        fs::create_directory_symlink(folder / "collections" / "Cars", missing);
        why = "MissingCSV leads into the folder of collection CARS";
        break;
    case Missing::LinkToIrcFolder:
        fs::create_directory_symlink(folder, missing);
        why = "MissingCSV leads into the IRC client's folder";
        break;
    }
    const Files before = Inventory(work);
    CheckRequest request;
    request.missingList = true;
    EXPECT_EQ(DoCheck(KnownTask(), &Coll("Birds"), true, request), 1);
    const std::string log = Log();
    const std::string name = Coll("Birds").GetName();
    if (GetParam().form == Missing::Plain) {
        ExpectFiles(before, Inventory(work), {}, {}, {"irc/extra/MissingCSV/" + name + "_Miss_1.csv"});
        EXPECT_TRUE(fs::exists(missing / (name + "_Miss_1.csv"))) << log;
        return;
    }
    ExpectFiles(before, Inventory(work));
    ExpectLogHas(log, {"No list of missing files of " + name + " written to ", why});
}

INSTANTIATE_TEST_SUITE_P(Forms, MissingListFolder,
                         ::testing::Values(MissingCase{"Plain", Missing::Plain},
                                           MissingCase{"LinkToOtherCollection", Missing::LinkToOtherCollection},
                                           MissingCase{"LinkToIrcFolder", Missing::LinkToIrcFolder}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- lists and reports kept in a collection's folder ---------------------------------------

// Birds keeps its list and report with its files, and Cars keeps its list
// and report there too: none is set aside, at the top or in a sub-folder,
// and both collections are checked from them again.
class ListsInACollectionsFolder : public KnownFilesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ListsInACollectionsFolder, StayWhereTheyAre) {
    const std::string birds = std::string("irc/collections/Birds/") + GetParam();
    MoveList("Birds", birds + "Birds.csv");
    MoveList("Cars", birds + "Cars.csv");
    SetKey("Birds", "Rep", birds + "Birds report.txt");
    SetKey("Cars", "Rep", birds + "Cars report.txt");
    ircmaker::WriteText(At(birds + "Cars report.txt"), "the report of Cars");
    ircmaker::WriteText(At("irc/collections/Birds/notes.txt"), "a stranger");
    const Files before = Inventory(work);
    EXPECT_EQ(DoCheck(KnownTask(), &Coll("Birds"), true), 1);
    EXPECT_EQ(DoCheck(KnownTask(), &Coll("Birds"), true), 1);
    EXPECT_EQ(DoCheck(KnownTask(), &Coll("Cars"), true), 1);
    const std::string log = Log();
    const std::string name = Coll("Birds").GetName();
    // The stranger goes as ever. Birds' report is its own; Cars writes no
    // report into Birds' folder.
    ExpectFiles(before, Inventory(work),
                {{"irc/collections/Birds/notes.txt", "irc/extra/Removed/BIRDS/notes.txt"},
                 {"irc/collections/Cars/mini.jpg", "irc/collections/Cars/Small/mini.jpg"}},
                {}, {birds + "Birds report.txt"});
    EXPECT_NE(Inventory(At(birds))["Birds report.txt"].find("Listing for Collection: " + name), std::string::npos);
    ExpectLogHas(log, {name + ": " + Win(birds + "Cars.csv") + " stays where it is - it is the list of collection CARS",
                       name + ": " + Win(birds + "Cars report.txt") +
                           " stays where it is - it is the report of collection CARS",
                       "No report of CARS written to " + Win(birds + "Cars report.txt") +
                           ": it is a file in the folder of collection " + name,
                       "Checked collection CARS"});
    EXPECT_EQ(log.find("No CSV found"), std::string::npos) << log;
    EXPECT_EQ(log.find("Birds.csv stays"), std::string::npos) << "its own list is no stranger: no line\n" << log;
    EXPECT_EQ(log.find("Birds report.txt stays"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Places, ListsInACollectionsFolder, ::testing::Values("", "Night/"),
                         [](const auto& info) { return std::string(*info.param ? "SubFolder" : "Top"); });

// --- a collection folder that is one of the program's folders ---------------------------

struct FolderCase {
    const char* name;
    const char* rel;     // Birds' folder
    const char* reason;  // why nothing is set aside
};
void PrintTo(const FolderCase& f, std::ostream* os) { *os << f.name; }

class CollectionFolderIsWorkFolder : public KnownFilesTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(CollectionFolderIsWorkFolder, NothingIsSetAsideOutOfIt) {
    const FolderCase& f = GetParam();
    ircmaker::WriteText(At("irc/reports/Cars.txt"), "the report of Cars");
    ircmaker::WriteText(At("irc/extra/MissingCSV/Cars_Miss_2.csv"), "a,1,00000000,\\,\r\n");
    ircmaker::WriteText(At("irc/extra/Removed/CARS/beetle(1).jpg"), "set aside from Cars");
    ircmaker::WriteText(At(std::string(f.rel) + "/stranger.txt"), "nobody's");
    {
        CCollectionInfo& birds = Coll("Birds");
        RecordLock lock = birds.LockRecord();
        birds.folderPath = ircmaker::Win(At(f.rel), true);
        KnownFiles::RecordChanged(birds);
    }
    const Files before = Inventory(work);
    EXPECT_EQ(DoCheck(KnownTask(), &Coll("Birds"), true), 1);
    const std::string log = Log();
    ExpectFiles(before, Inventory(work));
    EXPECT_FALSE(fs::exists(folder / "extra" / "Removed" / "BIRDS")) << log;
    ExpectLogHas(log, {Coll("Birds").GetName() + ": nothing is set aside or moved out of protected folders - ", f.reason});
}

INSTANTIATE_TEST_SUITE_P(Folders, CollectionFolderIsWorkFolder,
                         ::testing::Values(FolderCase{"CsvFolder", "irc/csv", " is the CSV folder"},
                                           FolderCase{"ReportFolder", "irc/reports", " is the report folder"},
                                           FolderCase{"MissingCsvFolder", "irc/extra/MissingCSV",
                                                      " is the MissingCSV folder"},
                                           FolderCase{"OtherRemovedFolder", "irc/extra/Removed/CARS",
                                                      " lies in the Removed folder"},
                                           FolderCase{"ProgramFolder", "prog", " is the program's folder"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KnownFilesTest, ACollectionIsNotMovedIntoTheCsvFolder) {
    const Files before = Inventory(work);
    FileOpArgs a{doc->FindCollectionByName("Birds"), ircmaker::Win(folder / "csv", true)};
    DoMove(KnownTask(), a);
    const std::string log = Log();
    ExpectFiles(before, Inventory(work));
    EXPECT_EQ(Coll("Birds").GetPath(), ircmaker::Win(folder / "collections" / "Birds", true));
    ExpectLogHas(log, {"is the CSV folder"});
}

// --- the purge -------------------------------------------------------------------

TEST_F(KnownFilesTest, ThePurgeKeepsAFolderThatHoldsAnotherRecordsList) {
    ircmaker::WriteText(At("irc/extra/Removed/BIRDS/robin(1).jpg"), "set aside");
    MoveList("Cars", "irc/extra/Removed/BIRDS/Cars.csv");
    const Files before = Inventory(work);
    EXPECT_FALSE(CCollectionInfo::PurgeRemovedFolder("Birds"));
    const std::string log = Log();
    ExpectFiles(before, Inventory(work));
    ExpectLogHas(log, {"Not purged ", "for Birds: " + Win("irc/extra/Removed/BIRDS/Cars.csv") +
                                          " is the list of collection CARS"});

    // Once the list lies elsewhere, the folder goes to the Trash.
    MoveList("Cars", "irc/csv/Cars.csv");
    EXPECT_TRUE(CCollectionInfo::PurgeRemovedFolder("Birds"));
    EXPECT_FALSE(fs::exists(folder / "extra" / "Removed" / "BIRDS")) << Log();
    bool inTrash = false;
    for (const auto& [rel, contents] : Inventory(work / "data"))
        inTrash = inTrash || (rel.find("robin(1).jpg") != std::string::npos && contents == "set aside");
    EXPECT_TRUE(inTrash);
}

// --- commands on a whole collection ---------------------------------------------------

// Delete files and Move collection (on one file system and to another) on
// Birds, whose folder holds Cars' list or Birds' own list and report. A
// file known as something else stays where it is (and a line says so); the
// record's own list and report stay with a delete, go with a move and the
// record names them where they went. Every file below the test's folder,
// the Trash included, is compared before and after.
enum class FolderCommand { Delete, Move, MoveToOtherVolume };
enum class Lying { OtherList, OwnListAndReport };
struct FolderCommandCase {
    const char* name;
    FolderCommand command;
};
struct LyingCase {
    const char* name;
    Lying lying;
};
void PrintTo(const FolderCommandCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const LyingCase& c, std::ostream* os) { *os << c.name; }

class CommandOnACollectionsFolder
    : public KnownFilesTest,
      public ::testing::WithParamInterface<std::tuple<FolderCommandCase, LyingCase>> {};

TEST_P(CommandOnACollectionsFolder, LeavesOthersFilesAndCarriesItsOwn) {
    const auto& [command, lying] = GetParam();
    const std::string birdsDir = "irc/collections/Birds/";
    const std::string list = birdsDir + "lists/" + (lying.lying == Lying::OtherList ? "beta.csv" : "Birds.csv");
    const std::string report = birdsDir + "Birds report.txt";
    const bool own = lying.lying == Lying::OwnListAndReport;
    if (own) {
        MoveList("Birds", list);
        SetKey("Birds", "Rep", report);
        ircmaker::WriteText(At(report), "the report of Birds");
    } else {
        MoveList("Cars", list);
    }
    const CollectionPtr birds = doc->FindCollectionByName("Birds");
    const std::string name = birds->GetName();
    std::optional<OtherVolume> other;
    std::string to = "irc/moved/Birds/";
    if (command.command == FolderCommand::MoveToOtherVolume) {
        other.emplace(work / "other");
        if (!other->mounted) GTEST_SKIP() << other->why;
        to = "other/Birds/";
    }
    const std::vector<std::string> pictures = {"robin.jpg", "sparrow.jpg", "Night/owl.jpg"};
    Files before = Inventory(work);
    const bool deleting = command.command == FolderCommand::Delete;  // (a lambda does not capture a binding)
    const Files after = [&] {
        FileOpArgs a{birds, deleting ? std::string() : Win(to)};
        if (deleting) DoDelete(KnownTask(), a);
        else DoMove(KnownTask(), a);
        return Inventory(work);
    }();
    const std::string log = Log();
    std::map<std::string, std::string> moved;
    std::set<std::string> made, written;
    if (command.command == FolderCommand::Delete) {
        // The pictures are in the Trash; the list (and report) stay.
        for (const std::string& p : pictures) {
            const std::string contents = before.at(birdsDir + p);
            before.erase(birdsDir + p);
            bool inTrash = false;
            for (const auto& [rel, c] : after)
                inTrash = inTrash || (rel.rfind("data/Trash/files/", 0) == 0 && c == contents);
            EXPECT_TRUE(inTrash) << p << " went to the Trash\n" << log;
        }
        for (const auto& [rel, c] : after)
            if (rel.rfind("data/Trash/", 0) == 0) made.insert(rel);
        ExpectLogHas(log, {"Done deleting path for"});
    } else {
        for (const std::string& p : pictures) moved[birdsDir + p] = to + p;
        if (own) {
            moved[list] = to + "lists/Birds.csv";
            moved[report] = to + "Birds report.txt";
            written.insert(report);  // the check after the move writes it there
        }
        ExpectLogHas(log, {"Done moving"});
        EXPECT_EQ(birds->GetPath(), Win(to)) << log;
        EXPECT_FALSE(fs::exists(folder / "extra" / "Removed" / "BIRDS")) << "nothing set aside\n" << log;
    }
    ExpectFiles(before, after, moved, written, made);
    if (own) {
        const std::string at = command.command == FolderCommand::Delete ? "" : to;
        const std::string listNow = at.empty() ? list : at + "lists/Birds.csv";
        const std::string reportNow = at.empty() ? report : at + "Birds report.txt";
        EXPECT_EQ(birds->GetCSVName(), Win(listNow)) << log;
        EXPECT_EQ(birds->GetReportPath(), Win(reportNow)) << log;
        EXPECT_NE(acc::ReadA(*birds, "csv", 1024).find(Win(listNow).substr(2)), std::string::npos)
            << "the trigger file names it too";
        if (command.command == FolderCommand::Delete) {
            ExpectLogHas(log, {name + ": " + Win(list) + " stays where it is - it is the list of collection " + name,
                               name + ": " + Win(report) + " stays where it is - it is the report of collection " + name});
        } else {
            EXPECT_NE(after.at(reportNow).find("Listing for Collection: " + name), std::string::npos);
            EXPECT_EQ(log.find("No CSV found"), std::string::npos) << log;
            // The next check finds list and report where they are, and makes no old folder again.
            EXPECT_EQ(DoCheck(KnownTask(), birds.get(), true), 1);
            const std::string again = Log();
            EXPECT_FALSE(fs::exists(At(birdsDir))) << again;
            EXPECT_TRUE(fs::exists(At(reportNow))) << again;
            EXPECT_FALSE(fs::exists(folder / "extra" / "Removed" / "BIRDS")) << again;
        }
    } else {
        EXPECT_EQ(Coll("Cars").GetCSVName(), Win(list)) << "Cars names its list where it still is";
        ExpectLogHas(log, {name + ": " + Win(list) + " stays where it is - it is the list of collection CARS"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Whole, CommandOnACollectionsFolder,
    ::testing::Combine(::testing::Values(FolderCommandCase{"Delete", FolderCommand::Delete},
                                         FolderCommandCase{"Move", FolderCommand::Move},
                                         FolderCommandCase{"MoveToOtherVolume", FolderCommand::MoveToOtherVolume}),
                       ::testing::Values(LyingCase{"OtherList", Lying::OtherList},
                                         LyingCase{"OwnListAndReport", Lying::OwnListAndReport})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// A move whose record names the new folder but is then refused the key of
// the list that went with it (the disk fills between the two writes, on one
// volume and to another): the record names all three places or none, so
// the keys go back, and so does the folder, list and report with it; no
// "Done moving", a red line with the cause.
TEST_F(KnownFilesTest, AMoveWhoseListCannotBeNamedWhereItWentGoesBackWhole) {
    const std::string birdsDir = "irc/collections/Birds/";
    const std::string list = birdsDir + "lists/Birds.csv", report = birdsDir + "Birds report.txt";
    MoveList("Birds", list);
    SetKey("Birds", "Rep", report);
    ircmaker::WriteText(At(report), "the report of Birds");
    const CollectionPtr birds = doc->FindCollectionByName("Birds");
    const fs::path trigger = folder / "nimbar" / "triggers" / "Sample.trg";
    std::optional<OtherVolume> other;
    for (const bool otherVolume : {false, true}) {
        SCOPED_TRACE(otherVolume ? "to another volume" : "on one volume");
        std::string to = "irc/moved/Birds/";
        if (otherVolume) {
            other.emplace(work / "other");
            if (!other->mounted) GTEST_SKIP() << other->why;
            to = "other/Birds/";
        }
        const std::vector<std::string> keys = {"Path", "csv", "Rep"};
        const auto keysNow = [&] {
            plat::ProfileFlushCache();
            std::vector<std::string> now;
            for (const std::string& key : keys)
                now.push_back(plat::ProfileGetString("Birds", key.c_str(), "", ircmaker::Win(trigger)));
            return now;
        };
        const std::vector<std::string> keysBefore = keysNow();
        Files before = Inventory(work);
        // Once the trigger file names the new folder, the disk is full for
        // its next write (the key csv), and has room again.
        std::optional<plat::fault::FaultArmed> full;
        int writes = 0;
        const std::string named = "Path=\"" + ircmaker::Win(At(to).parent_path());
        plat::SetProfileBeforeReplaceHook([&](const std::string& native) {
            std::error_code ec;
            if (full || !fs::equivalent(native, trigger, ec)) return;
            std::ifstream in(native, std::ios::binary);
            if (std::string(std::istreambuf_iterator<char>(in), {}).find(named) == std::string::npos) return;
            ++writes;
            plat::fault::FaultPlan plan;
            plan.kinds = plat::fault::kProfileReplace;
            plan.error = ENOSPC;
            plan.everyThread = true;
            full.emplace(plan);
        });
        FileOpArgs a{birds, Win(to)};
        DoMove(KnownTask(), a);
        plat::SetProfileBeforeReplaceHook(nullptr);
        full.reset();
        const std::string log = Log();
        EXPECT_EQ(writes, 1) << "a write after the key Path was refused\n" << log;
        EXPECT_EQ(keysNow(), keysBefore) << "the record names the old places\n" << log;
        EXPECT_EQ(birds->GetPath(), Win(birdsDir)) << log;
        EXPECT_EQ(birds->GetCSVName(), Win(list)) << log;
        Files after = Inventory(work);
        // (The check that follows writes the report anew where it is, and
        // its counts into the trigger and settings files: their keys of
        // the move are compared above.)
        EXPECT_TRUE(after.count(report)) << log;
        before.erase(report), after.erase(report);
        const auto userFiles = [](Files& files) {
            for (auto it = files.begin(); it != files.end();)
                it = (it->first.rfind("irc/", 0) != 0 && it->first.rfind("other/", 0) != 0) ||
                             it->first.rfind("irc/nimbar/", 0) == 0
                         ? files.erase(it)
                         : std::next(it);
        };
        userFiles(before), userFiles(after);
        EXPECT_EQ(after, before) << "every file where it was\n" << log;
        EXPECT_EQ(log.find("Done moving"), std::string::npos) << log;
        EXPECT_NE(log.find("is taken back: its record could not name"), std::string::npos) << log;
        EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
        other.reset();
    }
}

// Move CSV... asks of the place the list goes to: never into the program's
// folders, the script's, or another collection's folder. Into the record's
// own folder it goes, and Move CSV to default takes it out again.
struct PlaceCase {
    const char* name;
    const char* folder;  // the folder chosen
    const char* what;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class MoveCsvTo : public KnownFilesTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(MoveCsvTo, AKnownPlaceIsRefused) {
    const PlaceCase& p = GetParam();
    fs::create_directories(At(p.folder));
    const std::string csv = Coll("Birds").GetCSVName();
    const Files before = Inventory(work);
    EXPECT_TRUE(Coll("Birds").MoveCSVToLocation(Win(std::string(p.folder) + "/")));
    const std::string log = Log();
    ExpectFiles(before, Inventory(work));
    EXPECT_EQ(Coll("Birds").GetCSVName(), csv);
    ExpectLogHas(log, {"The CSV of " + Coll("Birds").GetName() + " is not moved: " + Win(std::string(p.folder) + "/Birds.csv") +
                       " is " + p.what});
}

INSTANTIATE_TEST_SUITE_P(
    Places, MoveCsvTo,
    ::testing::Values(PlaceCase{"ProgramCache", "prog/Cache", "a file in the program's Cache folder"},
                      PlaceCase{"OtherCollection", "irc/collections/Cars", "a file in the folder of collection CARS"},
                      PlaceCase{"OtherCollectionBelow", "irc/collections/Cars/Small",
                                "a file in the folder of collection CARS"},
                      PlaceCase{"TriggerFolder", "irc/nimbar/triggers", "a trigger file of the script"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KnownFilesTest, MoveCsvIntoItsOwnFolderAndBackToTheDefault) {
    const CollectionPtr birds = doc->FindCollectionByName("Birds");
    const Files before = Inventory(work);
    EXPECT_TRUE(birds->MoveCSVToLocation(Win("irc/collections/Birds/")));
    EXPECT_EQ(birds->GetCSVName(), Win("irc/collections/Birds/Birds.csv")) << Log();
    CollectionBatch batch{{birds}};
    DoMoveCSV(KnownTask(), batch);
    const std::string log = Log();
    EXPECT_EQ(birds->GetCSVName(), Win("irc/csv/Birds.csv")) << log;
    ExpectFiles(before, Inventory(work));
}

// --- a typed output ---------------------------------------------------------------------

// A user who chooses the output file and answers the question "replace it?".
class Choosing : public Unattended {
public:
    bool AskSaveFile(const std::string&, const std::string&, int, std::string& path) override {
        path = chosen;
        return true;
    }
    std::string chosen;
};

enum class Output { Torrent, ViewCsv, HtmlReport, CsvReport, CsvForFolder, IsoImage };
struct OutputCase {
    const char* name;
    Output output;
    const char* notDone;  // the red line starts so
    bool asks;            // an existing file is replaced after a Yes (else it never is: a free name)
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

const OutputCase kOutputs[] = {
    {"Torrent", Output::Torrent, "Torrent for Birds of the world (BIRDS) not made", true},
    {"ViewCsv", Output::ViewCsv, "The export is not written", true},
    {"HtmlReport", Output::HtmlReport, "The export is not written", true},
    {"CsvReport", Output::CsvReport, "The export is not written", true},
    {"CsvForFolder", Output::CsvForFolder, "No CSV made for ", false},
    {"IsoImage", Output::IsoImage, "No ISO made", true},
};

class TypedOutput : public KnownFilesTest {
protected:
    void SetUp() override {
        KnownFilesTest::SetUp();
        SetUserInteraction(&user);
        InstallTorrentBuilder<CTorrentBuilder>();
        SetTorrentPollInterval(5);
        MoveList("Cars", "irc/lists/Cars.csv");
    }
    void TearDown() override {
        GetTorrentTaskHooks() = {};
        KnownFilesTest::TearDown();
    }
    // Runs the command with `rel` as the output the user typed.
    void Run(Output output, const std::string& rel) {
        const std::string path = Win(rel);
        user.chosen = path;
        switch (output) {
        case Output::Torrent: {
            GetTorrentTaskHooks().ask = [path](const std::string&, TorrentChoice& choice) {
                choice.outputFile = path;
                return true;
            };
            MakeTorrentRequest r{doc->FindCollectionByName("Birds")};
            DoMakeTorrent(KnownTask(), r);
            break;
        }
        case Output::ViewCsv: ExportViewCSV({"Name"}, {{"Birds"}}); break;
        case Output::HtmlReport: RunCollectionReport(ReportKind::Html, {}); break;
        case Output::CsvReport: RunCollectionReport(ReportKind::Csv, {}); break;
        case Output::CsvForFolder: {
            CMakeSingleCSVRequest r{Win("irc/collections/Birds/"), path, ""};
            DoMakeSingleCSV(KnownTask(), r);
            break;
        }
        case Output::IsoImage: {
            BurnRequest r;
            r.job.isoMode = true;
            r.job.isoFile = path;
            r.job.collections = {doc->FindCollectionByName("Birds")};
            BurnHooks hooks;
            hooks.start = [this](const std::vector<std::string>&, std::string&) {
                ++burnsStarted;
                return true;
            };
            RunBurn(r, Win("prog/ImgBurn.exe"), hooks);
            break;
        }
        }
    }
    Choosing user;
    int burnsStarted = 0;
};

class TypedOutputOnAKnownFile : public TypedOutput,
                                public ::testing::WithParamInterface<std::tuple<OutputCase, KnownCase>> {};

TEST_P(TypedOutputOnAKnownFile, IsRefusedWithoutAQuestion) {
    const auto& [output, k] = GetParam();
    const Files before = Inventory(work);
    Run(output.output, k.rel);
    const std::string log = Log();
    const Files after = Inventory(work);
    // Nothing below the test's folder changed but the program's own records
    // (the torrent's last folder, say).
    ExpectFiles(before, after, {}, {"irc/nimbar/Settings/NMC_Settings.ini"});
    EXPECT_TRUE(user.asked.empty()) << user.asked.front();
    EXPECT_EQ(burnsStarted, 0);
    ExpectLogHas(log, {std::string(output.notDone)});
    if (output.output == Output::CsvForFolder)  // its own name, in the folder typed
        ExpectLogHas(log, {Win(fs::path(k.rel).parent_path().string()) + "\\", " is " + std::string(k.what)});
    else
        ExpectLogHas(log, {Win(k.rel) + " is " + k.what});
}

const KnownCase kOutputKnown[] = {
    {"OtherList", "irc/lists/Cars.csv", "the list of collection CARS"},
    {"OwnList", "irc/csv/Birds.csv", "the list of collection BIRDS"},
    {"MircIni", "irc/mirc.ini", "the IRC client's mirc.ini"},
    {"ProgramCache", "prog/Cache/Birds.torrent", "a file in the program's Cache folder"},
    {"InOtherCollection", "irc/collections/Cars/Cars.csv", "a file in the folder of collection CARS"},
};

auto OutputCaseName = [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
};
const OutputCase kReplacingOutputs[] = {kOutputs[0], kOutputs[1], kOutputs[2], kOutputs[3], kOutputs[5]};
INSTANTIATE_TEST_SUITE_P(Known, TypedOutputOnAKnownFile,
                         ::testing::Combine(::testing::ValuesIn(kReplacingOutputs), ::testing::ValuesIn(kOutputKnown)),
                         OutputCaseName);
// A list made for a folder gets a name of its own ("_<count>" before
// ".csv"): only the folder it goes to can be known.
const KnownCase kOutputKnownFolders[] = {kOutputKnown[3], kOutputKnown[4]};
INSTANTIATE_TEST_SUITE_P(KnownFolder, TypedOutputOnAKnownFile,
                         ::testing::Combine(::testing::Values(kOutputs[4]), ::testing::ValuesIn(kOutputKnownFolders)),
                         OutputCaseName);

// A file of nobody's that lies there: replaced only after a Yes; a No keeps
// it and says so. Where the work never replaces a file, it is not asked: the
// new file gets a free name.
class TypedOutputOverAFile : public TypedOutput, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(TypedOutputOverAFile, IsReplacedOnlyAfterYes) {
    const OutputCase& output = GetParam();
    const std::string rel = "out/mine.out";
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
        ircmaker::WriteText(At(rel), "mine");
        user.answer = answer;
        user.asked.clear();
        burnsStarted = 0;
        const Files before = Inventory(work);
        Run(output.output, rel);
        const std::string log = Log();
        const Files after = Inventory(work);
        if (!output.asks) {
            EXPECT_TRUE(user.asked.empty());
            EXPECT_EQ(after.at(rel), "mine") << "never replaced";
            continue;
        }
        ASSERT_EQ(user.asked.size(), 1u) << log;
        EXPECT_EQ(user.asked[0], Win(rel) + " already exists.\nDo you want to replace it?");
        if (answer == IDNO) {
            ExpectFiles(before, after, {}, {"irc/nimbar/Settings/NMC_Settings.ini"});
            ExpectLogHas(log, {std::string(output.notDone) + ": " + Win(rel) + " is kept as it is"});
            EXPECT_EQ(burnsStarted, 0);
        } else if (output.output == Output::IsoImage) {
            EXPECT_EQ(burnsStarted, 1) << log;  // ImgBurn writes the image
        } else {
            EXPECT_NE(after.at(rel), "mine") << log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, TypedOutputOverAFile, ::testing::ValuesIn(kOutputs),
                         [](const auto& info) { return std::string(info.param.name); });


// --- folder-wide commands and what the folder holds that is not the collection's ----------

// The commands that act on a whole collection's folder.
enum class Whole { DeleteToTrash, Delete, Move, MoveToOtherVolume, Copy, Backup, Check, Purge, Hunt };
struct WholeCase {
    const char* name;
    Whole command;
};
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

const WholeCase kWholeCommands[] = {
    {"DeleteToTrash", Whole::DeleteToTrash}, {"Delete", Whole::Delete}, {"Move", Whole::Move},
    {"MoveToOtherVolume", Whole::MoveToOtherVolume}, {"Copy", Whole::Copy}, {"Backup", Whole::Backup},
    {"Check", Whole::Check},
};

// A folder-wide command on Birds (`Command()` says which).
class WholeFolderRun : public KnownFilesTest {
protected:
    virtual Whole Command() const = 0;
    void TearDown() override {
        mounts.clear();  // before the test's folder goes
        other.reset();
        homeEnv.reset();
        KnownFilesTest::TearDown();
    }
    // Runs the command on Birds; false when it cannot run here (skipped).
    bool Run() {
        const Whole command = Command();
        to = command == Whole::Copy ? "copied/Birds/" : command == Whole::Backup ? "backup/Birds/" : "moved/Birds/";
        if (command == Whole::MoveToOtherVolume) {
            other.emplace(work / "other");
            if (!other->mounted) return false;
            to = "other/Birds/";
        }
        GetProgramSettings().delete2RecycleBin = command == Whole::DeleteToTrash;
        Prepare();
        before = Inventory(work);
        const CollectionPtr birds = doc->FindCollectionByName("Birds");
        FileOpArgs a{birds, Win(to)};
        switch (command) {
        case Whole::DeleteToTrash:
        case Whole::Delete: a.target.clear(); DoDelete(KnownTask(), a); break;
        case Whole::Move:
        case Whole::MoveToOtherVolume: DoMove(KnownTask(), a); break;
        case Whole::Copy: DoCopy(KnownTask(), a); break;
        case Whole::Backup: DoHDBackup(KnownTask(), a); break;
        case Whole::Check: DoCheck(KnownTask(), birds.get(), true); break;
        case Whole::Purge: CCollectionInfo::PurgeRemovedFolder("Birds"); break;
        case Whole::Hunt: {  // in "drop", and what it finds there is deleted
            CHuntInfo hunt;
            hunt.m_pCollections = {birds};
            hunt.m_bCheckFirst = false;
            auto rule = std::make_unique<CRegExFolders>();
            rule->folder = Win("drop/");
            rule->includeSubfolders = true;
            rule->deleteFoundFiles = true;
            hunt.m_aFolders.push_back(std::move(rule));
            DoHunt(KnownTask(), hunt);
            break;
        }
        }
        log = Log();
        after = Inventory(work);
        return true;
    }
    // Each of `kept` is where it was with its contents, and its contents are
    // nowhere else (not moved, copied or set aside).
    void ExpectKept(const std::vector<std::string>& kept) {
        for (const std::string& k : kept) {
            ASSERT_TRUE(before.count(k)) << k;
            ASSERT_TRUE(after.count(k)) << k << " is gone\n" << log;
            EXPECT_TRUE(after.at(k) == before.at(k)) << k << " changed";
            for (const auto& [rel, contents] : after)
                if (contents == before.at(k) && rel != k && std::find(kept.begin(), kept.end(), rel) == kept.end()) {
                    ADD_FAILURE() << k << " reached " << rel << "\n" << log;
                }
        }
    }
    // Birds' pictures, below the folder `from`, went as the command says.
    void ExpectPictures(const std::string& from) {
        const Whole command = Command();
        for (const char* p : {"robin.jpg", "sparrow.jpg", "Night/owl.jpg"}) {
            const std::string contents = before.at(from + p);
            const bool stays = command == Whole::Copy || command == Whole::Backup || command == Whole::Check;
            EXPECT_EQ(after.count(from + p) != 0, stays) << from + p << "\n" << log;
            if (command == Whole::Delete || command == Whole::DeleteToTrash || command == Whole::Check) {
                bool inTrash = false;
                for (const auto& [rel, c] : after)
                    inTrash = inTrash || (rel.find("Trash/files/") != std::string::npos && c == contents);
                EXPECT_EQ(inTrash, command == Whole::DeleteToTrash) << p << "\n" << log;
            } else {
                EXPECT_TRUE(after.count(to + p) && after.at(to + p) == contents) << to + p << "\n" << log;
            }
        }
    }

    // What a case sets up once the target is known (and mounted).
    virtual void Prepare() {}

    std::string to, log;
    Files before, after;
    std::optional<OtherVolume> other;
    std::optional<ScopedEnv> homeEnv;
    std::vector<std::unique_ptr<BindMount>> mounts;
};

class WholeFolderCommand : public WholeFolderRun, public ::testing::WithParamInterface<WholeCase> {
protected:
    Whole Command() const override { return GetParam().command; }
};

// Pictures kept in the home folder: a record whose folder is the home
// folder. The Trash there and the program's temporary folder stay where
// they are, whatever the command, with a line each; the collection's own
// files go as the command says.
class HomeFolderRecord : public WholeFolderCommand {
protected:
    void SetUp() override {
        WholeFolderCommand::SetUp();
        fs::rename(At("irc/collections/Birds"), At("home"));
        ircmaker::WriteText(At("home/.local/share/Trash/files/old.jpg"), "trashed before");
        ircmaker::WriteText(At("home/.local/share/Trash/info/old.jpg.trashinfo"), "[Trash Info]\nPath=/x/old.jpg\n");
        ircmaker::WriteText(At("home/.cache/nmc-run/work.tmp"), "the program's work");
        plat::NoteOwnPlace(At("home/.cache/nmc-run").string(), "the program's temporary folder", true);
        homeEnv.emplace("HOME", At("home").string());
        trashHome.emplace("XDG_DATA_HOME", At("home/.local/share").string());
        CCollectionInfo& birds = Coll("Birds");
        RecordLock lock = birds.LockRecord();
        birds.folderPath = Win("home/");
        KnownFiles::RecordChanged(birds);
        // The record names the home folder in its trigger file too.
        ASSERT_TRUE(plat::WritePrivateProfileString("Birds", "Path", Win("home/").c_str(), birds.GetTriggerPath()));
    }
};

TEST_P(HomeFolderRecord, LeavesTheTrashAndTheProgramsFoldersWhereTheyAre) {
    if (!Run()) GTEST_SKIP() << other->why;
    ExpectKept({"home/.local/share/Trash/files/old.jpg", "home/.local/share/Trash/info/old.jpg.trashinfo",
                "home/.cache/nmc-run/work.tmp"});
    ExpectPictures("home/");
    ExpectLogHas(log, {Win("home/.local/share/Trash"), "it is the Trash", Win("home/.cache/nmc-run"),
                       "it is the program's temporary folder"});
}

INSTANTIATE_TEST_SUITE_P(Commands, HomeFolderRecord, ::testing::ValuesIn(kWholeCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// Mounts inside a collection's folder: another collection's folder, a
// user's folder and a user's single file, bind-mounted there. The Trash refuses the folder as the
// plain delete does; a move or copy leaves each mount where it is, with a
// line, and never carries what it holds.
class MountInsideACollection : public WholeFolderCommand {
protected:
    void SetUp() override {
        WholeFolderCommand::SetUp();
        ircmaker::WriteText(At("user/letter.txt"), "Dear Sir");
        ircmaker::WriteText(At("user/card.txt"), "Dear Madam");
        for (const auto& [what, at] : {std::pair{"irc/collections/Cars", "irc/collections/Birds/Cars"},
                                       std::pair{"user", "irc/collections/Birds/Letters"},
                                       std::pair{"user/card.txt", "irc/collections/Birds/card.txt"}}) {
            mounts.push_back(std::make_unique<BindMount>(At(what), At(at)));
            if (!mounts.back()->mounted) why = mounts.back()->why;
        }
    }
    std::string why;
};

TEST_P(MountInsideACollection, WhatAMountHoldsStaysWhereItIs) {
    if (!why.empty()) GTEST_SKIP() << "no bind mounts here: " << why;
    if (!Run()) GTEST_SKIP() << other->why;
    std::vector<std::string> kept;
    for (const auto& [rel, contents] : before)
        if (rel.rfind("irc/collections/Cars/", 0) == 0 || rel.rfind("user/", 0) == 0) kept.push_back(rel);
    for (const char* mounted : {"irc/collections/Birds/Cars/", "irc/collections/Birds/Letters/",
                                "irc/collections/Birds/card.txt"})
        for (const auto& [rel, contents] : before)
            if (rel.rfind(mounted, 0) == 0) kept.push_back(rel);
    ASSERT_EQ(std::count(kept.begin(), kept.end(), "irc/collections/Birds/Letters/letter.txt"), 1) << "the mount shows it";
    ExpectKept(kept);
    if (GetParam().command == Whole::DeleteToTrash) {
        // Refused: nothing went to the Trash.
        ExpectFiles(before, after);
        ExpectLogHas(log, {"Could not delete " + Coll("Birds").GetPath(), " is a mount inside the folder"});
        return;
    }
    ExpectPictures("irc/collections/Birds/");
    if (GetParam().command != Whole::Delete)
        ExpectLogHas(log, {"Left where it is (a mount inside the folder): " + Win("irc/collections/Birds/Cars"),
                           "Left where it is (a mount inside the folder): " + Win("irc/collections/Birds/Letters"),
                           "Left where it is (a mount inside the folder): " + Win("irc/collections/Birds/card.txt")});
}

INSTANTIATE_TEST_SUITE_P(Commands, MountInsideACollection,
                         ::testing::ValuesIn(kWholeCommands, kWholeCommands + std::size(kWholeCommands) - 1),  // no check
                         [](const auto& info) { return std::string(info.param.name); });

// --- folders known by what they are -------------------------------------------------

// Another record's folder inside the folder a command takes (Birds'
// folder; for the purge its Removed folder, for a hunt the hunt's folder),
// reached four ways: Cars' folder is its sub-folder "Sub" by its plain path,
// through a link, through a bind mount of it elsewhere, and written another
// way. Each way is the same case for every folder-wide command: nothing of
// Cars' is deleted, sent to the Trash, moved or set aside, and a delete,
// move or purge is refused naming Cars.
enum class Reach { Plain, Link, BindMount, Spelling };
struct ReachCase {
    const char* name;
    Reach reach;
};
void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }
const ReachCase kReaches[] = {
    {"Plain", Reach::Plain}, {"Link", Reach::Link}, {"BindMount", Reach::BindMount}, {"Spelling", Reach::Spelling}};

class OtherRecordsFolderInside : public WholeFolderRun,
                                 public ::testing::WithParamInterface<std::tuple<ReachCase, WholeCase>> {
protected:
    void SetUp() override {
        WholeFolderRun::SetUp();
        ircmaker::WriteText(At("irc/collections/Birds/notes.txt"), "a stranger of Birds'");
    }
    // Cars' folder becomes "Sub" of the folder the command takes: Birds'
    // folder, its Removed folder (the purge), the hunt's folder.
    void Reached(Reach reach) {
        if (Command() == Whole::Purge) {
            std::string removed = doc->GetRemovedFolderFor("Birds").substr(2);  // "Z:" off
            for (char& ch : removed) if (ch == '\\') ch = '/';
            within = fs::relative(removed, work).string() + "/";
            ircmaker::WriteText(At(within + "notes.txt"), "set aside before");
        } else if (Command() == Whole::Hunt) {
            within = "drop/";
            // What Birds misses, and Cars lists at its place.
            const std::string eagle(6300, 'e');
            ircmaker::WriteText(At("irc/collections/Cars/eagle.jpg"), eagle);
            std::string list = Coll("Cars").GetCSVName().substr(2);  // "Z:" off
            for (char& ch : list) if (ch == '\\') ch = '/';
            char crc[16];
            std::snprintf(crc, sizeof crc, "%08X", Crc32(eagle));
            std::ofstream(list, std::ios::binary | std::ios::app) << "eagle.jpg,6300," << crc << ",\\,\r\n";
        }
        fs::create_directories(At(within));
        fs::rename(At("irc/collections/Cars"), At(within + "Sub"));
        std::string path;
        switch (reach) {
        case Reach::Plain: path = Win(within + "Sub/"); break;
        case Reach::Link:
            fs::create_directories(At("links"));
            fs::create_directory_symlink(At(within + "Sub"), At("links/cars"));
            path = Win("links/cars/");
            break;
        case Reach::BindMount:
            mounts.push_back(std::make_unique<BindMount>(At(within + "Sub"), At("mnt/cars")));
            if (!mounts.back()->mounted) why = mounts.back()->why;
            path = Win("mnt/cars/");
            break;
        case Reach::Spelling: {
            fs::create_directories(At(within + "Night"));
            path = Win(within + "Night/../Sub/");
            for (char& ch : path) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            break;
        }
        }
        CCollectionInfo& cars = Coll("Cars");
        if (bySetup) {  // the properties dialog's OK: only the record's folder changes
            cars.SetPath(path);
            return;
        }
        RecordLock lock = cars.LockRecord();
        cars.folderPath = path;
        KnownFiles::RecordChanged(cars);
    }
    Whole Command() const override { return std::get<1>(GetParam()).command; }
    // Cars' files, after the command on Birds: none of them taken.
    void ExpectNothingOfCarsTaken() {
        const Whole command = Command();
        // Cars' files, as the inventory shows them (twice through the mount),
        // are where they were with their contents.
        std::vector<std::string> cars;
        for (const auto& [rel, contents] : before)
            if (rel.rfind(within + "Sub/", 0) == 0 || rel.rfind("mnt/cars/", 0) == 0) cars.push_back(rel);
        ASSERT_GE(cars.size(), 2u);
        for (const std::string& rel : cars) {
            ASSERT_TRUE(after.count(rel)) << rel << " is gone\n" << log;
            EXPECT_TRUE(after.at(rel) == before.at(rel)) << rel << " changed";
            for (const auto& [at, contents] : after) {
                const bool setAside = at.find("Trash/") != std::string::npos || at.find("extra/Removed/") != std::string::npos;
                const bool itself = std::find(cars.begin(), cars.end(), at) != cars.end();  // seen through the mount
                EXPECT_FALSE(setAside && !itself && contents == before.at(rel)) << rel << " reached " << at << "\n" << log;
            }
        }
        const std::string cause = "the folder of collection " + Coll("Cars").GetName();
        switch (command) {
        case Whole::Delete:
        case Whole::DeleteToTrash:
        case Whole::Move:
        case Whole::MoveToOtherVolume:
        case Whole::Check:
        case Whole::Purge:
            // Refused, or nothing set aside: every file stays as it was.
            ExpectFiles(before, after);
            ExpectLogHas(log, {cause});
            break;
        case Whole::Copy:
        case Whole::Backup:  // the source stays; Birds' own files reach the target
            ExpectPictures("irc/collections/Birds/");
            break;
        case Whole::Hunt:  // what Birds misses is copied out of Cars' folder, never moved or deleted
            EXPECT_TRUE(after.count("irc/collections/Birds/eagle.jpg")) << log;
            EXPECT_EQ(log.find("Deleted "), std::string::npos) << log;
            break;
        }
    }
    std::string why;
    std::string within = "irc/collections/Birds/";
    bool bySetup = false;
};

TEST_P(OtherRecordsFolderInside, NothingOfTheOtherRecordIsTaken) {
    const ReachCase reach = std::get<0>(GetParam());
    Reached(reach.reach);
    if (!why.empty()) GTEST_SKIP() << "no bind mounts here (not root?): " << why;
    if (!Run()) GTEST_SKIP() << other->why;
    ExpectNothingOfCarsTaken();
}

const WholeCase kFolderTakers[] = {
    kWholeCommands[0], kWholeCommands[1], kWholeCommands[2], kWholeCommands[3], kWholeCommands[4],
    kWholeCommands[5], kWholeCommands[6], {"Purge", Whole::Purge}, {"Hunt", Whole::Hunt},
};
INSTANTIATE_TEST_SUITE_P(Commands, OtherRecordsFolderInside,
                         ::testing::Combine(::testing::ValuesIn(kReaches), ::testing::ValuesIn(kFolderTakers)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// While a copy, a backup or a move to another disk lists Birds' folder,
// Cars' files go into a new sub-folder of it and Cars' folder becomes a
// bind mount of that sub-folder (as a disk's own mount comes, in one step):
// Cars' folder lies in Birds' now, its name unchanged. The command looks
// again once it has listed, and lists again without it: none of Cars'
// files is taken.
class OtherRecordsFolderComesInWhileListed : public WholeFolderCommand {
protected:
    void TearDown() override {
        SetTransferListingHookForTests({});
        WholeFolderCommand::TearDown();
    }
};

TEST_P(OtherRecordsFolderComesInWhileListed, NothingOfItIsTaken) {
    std::map<std::string, std::string> cars;  // Cars' files, by their place below its folder
    for (const auto& [rel, contents] : Inventory(work))
        if (rel.rfind("irc/collections/Cars/", 0) == 0) cars[rel.substr(std::strlen("irc/collections/Cars/"))] = contents;
    ASSERT_GE(cars.size(), 2u);
    bool came = false;
    std::string why;
    SetTransferListingHookForTests([&](const std::string&) {
        if (std::exchange(came, true)) return;
        fs::rename(At("irc/collections/Cars"), At("irc/collections/Birds/Sub"));
        fs::create_directories(At("irc/collections/Cars"));
        mounts.push_back(std::make_unique<BindMount>(At("irc/collections/Birds/Sub"), At("irc/collections/Cars")));
        if (!mounts.back()->mounted) why = mounts.back()->why;
    });
    if (!Run()) GTEST_SKIP() << other->why;
    if (!why.empty()) GTEST_SKIP() << "no bind mounts here (not root?): " << why;
    ASSERT_TRUE(came);
    for (const auto& [rel, contents] : cars) {
        ASSERT_TRUE(after.count("irc/collections/Birds/Sub/" + rel)) << rel << " is gone\n" << log;
        EXPECT_TRUE(after.at("irc/collections/Birds/Sub/" + rel) == contents) << rel << " changed";
        for (const auto& [at, c] : after)
            EXPECT_FALSE(c == contents && at.rfind(to, 0) == 0) << rel << " reached " << at << "\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, OtherRecordsFolderComesInWhileListed,
                         ::testing::Values(kWholeCommands[3], kWholeCommands[4], kWholeCommands[5]),
                         [](const auto& info) { return std::string(info.param.name); });

// Setup OK gives Cars another folder, after a command on Birds has met the
// folders as they were: the next command asks about Cars' folder as it is
// now, however it is reached. Into Birds (or the folder the command
// takes): nothing of Cars' is taken, whatever the command. Away from
// Birds: what Cars left in its old folder, a sub-folder of Birds', is no
// collection's but Birds' now (the dialog moves no file); Birds' check
// sets it aside whole into Birds' Removed folder.
class FolderChangedBySetup : public OtherRecordsFolderInside {
protected:
    // Checks Birds again, the files as they are now.
    void CheckAgain() {
        before = Inventory(work);
        DoCheck(KnownTask(), doc->FindCollectionByName("Birds").get(), true);
        log = Log();
        after = Inventory(work);
    }
};

TEST_P(FolderChangedBySetup, IntoTheFolderNothingOfItIsTaken) {
    const ReachCase reach = std::get<0>(GetParam());
    // A check of Birds while Cars' folder lies elsewhere, with no stranger
    // to set aside (Birds' Removed folder stays as the purge finds it).
    fs::rename(At("irc/collections/Birds/notes.txt"), At("notes.txt"));
    DoCheck(KnownTask(), doc->FindCollectionByName("Birds").get(), true);
    Log();
    fs::rename(At("notes.txt"), At("irc/collections/Birds/notes.txt"));
    bySetup = true;
    Reached(reach.reach);
    if (!why.empty()) GTEST_SKIP() << "no bind mounts here (not root?): " << why;
    if (!Run()) GTEST_SKIP() << other->why;
    ExpectNothingOfCarsTaken();
}

INSTANTIATE_TEST_SUITE_P(Commands, FolderChangedBySetup,
                         ::testing::Combine(::testing::ValuesIn(kReaches), ::testing::ValuesIn(kFolderTakers)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

class FolderSetUpAway : public FolderChangedBySetup {};

TEST_P(FolderSetUpAway, WhatItLeftIsSetAsideByTheCheck) {
    const ReachCase reach = std::get<0>(GetParam());
    Reached(reach.reach);
    if (!why.empty()) GTEST_SKIP() << "no bind mounts here (not root?): " << why;
    ASSERT_TRUE(Run());  // Cars' folder in Birds: nothing of it is taken
    std::map<std::string, std::string> left;  // Cars' files in their old folder, as Birds' sub-folder
    for (const auto& [rel, contents] : after)
        if (rel.rfind(within + "Sub/", 0) == 0) left[rel.substr(within.size())] = contents;
    ASSERT_GE(left.size(), 2u);
    Coll("Cars").SetPath(Win("setup/Cars/"));
    CheckAgain();
    std::string removed = doc->GetRemovedFolderFor(Coll("Birds").GetName()).substr(2);  // "Z:" off
    for (char& ch : removed) if (ch == '\\') ch = '/';
    removed = fs::relative(removed, work).string() + "/";
    for (const auto& [rel, contents] : left) {
        EXPECT_FALSE(after.count(within + rel)) << within + rel << " is still there\n" << log;
        ASSERT_TRUE(after.count(removed + rel)) << removed + rel << " is not set aside\n" << log;
        EXPECT_TRUE(after.at(removed + rel) == contents) << removed + rel << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Check, FolderSetUpAway,
                         ::testing::Combine(::testing::ValuesIn(kReaches), ::testing::Values(kWholeCommands[6])),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name); });

// Birds' folder is the top of a volume (a bind mount of itself) used by
// other users too: their Trash folders lie there, ".Trash-1000" and the
// shared ".Trash". Each is a Trash, whatever its uid: every folder-wide
// command leaves it where it is with a line, and Birds' own files go as
// the command says.
class OtherUsersTrashAtTheTop : public WholeFolderCommand {
protected:
    void SetUp() override {
        WholeFolderCommand::SetUp();
        mounts.push_back(std::make_unique<BindMount>(At("irc/collections/Birds"), At("irc/collections/Birds")));
        if (!mounts.back()->mounted) why = mounts.back()->why;
        ircmaker::WriteText(At("irc/collections/Birds/.Trash-1000/files/old.jpg"), "trashed on the other machine");
        ircmaker::WriteText(At("irc/collections/Birds/.Trash-1000/info/old.jpg.trashinfo"),
                            "[Trash Info]\nPath=old.jpg\n");
        ircmaker::WriteText(At("irc/collections/Birds/.Trash/1000/files/shared.jpg"), "in the shared Trash");
    }
    std::string why;
};

TEST_P(OtherUsersTrashAtTheTop, StaysWhereItIsWithALine) {
    if (!why.empty()) GTEST_SKIP() << "no bind mounts here (not root?): " << why;
    if (!Run()) GTEST_SKIP() << other->why;
    ExpectKept({"irc/collections/Birds/.Trash-1000/files/old.jpg",
                "irc/collections/Birds/.Trash-1000/info/old.jpg.trashinfo",
                "irc/collections/Birds/.Trash/1000/files/shared.jpg"});
    ExpectPictures("irc/collections/Birds/");
    for (const char* trash : {"irc/collections/Birds/.Trash-1000", "irc/collections/Birds/.Trash"}) {
        const std::string line = GetParam().command == Whole::Delete || GetParam().command == Whole::DeleteToTrash
                                     ? Win(trash) + "\\ stays where it is - it is the Trash"
                                     : "Left where it is (it is the Trash): " + Win(trash) + "\n";
        ExpectLogHas(log, {line});
        EXPECT_EQ(log.find(line), log.rfind(line)) << "one line\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, OtherUsersTrashAtTheTop, ::testing::ValuesIn(kWholeCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's own Trash is a folder inside Birds' folder, bind-mounted where
// the Trash lies: met inside Birds by what it is, it stays where it is with
// a line, whatever the command.
class HomeTrashMountedFromTheCollection : public WholeFolderCommand {
protected:
    void SetUp() override {
        WholeFolderCommand::SetUp();
        ircmaker::WriteText(At("irc/collections/Birds/Bin/files/old.jpg"), "trashed before");
        ircmaker::WriteText(At("irc/collections/Birds/Bin/info/old.jpg.trashinfo"), "[Trash Info]\nPath=/x/old.jpg\n");
        mounts.push_back(std::make_unique<BindMount>(At("irc/collections/Birds/Bin"), At("data/Trash")));
        if (!mounts.back()->mounted) why = mounts.back()->why;
    }
    std::string why;
};

TEST_P(HomeTrashMountedFromTheCollection, StaysWhereItIsWithALine) {
    if (!why.empty()) GTEST_SKIP() << "no bind mounts here (not root?): " << why;
    if (!Run()) GTEST_SKIP() << other->why;
    ExpectKept({"irc/collections/Birds/Bin/files/old.jpg", "irc/collections/Birds/Bin/info/old.jpg.trashinfo",
                "data/Trash/files/old.jpg", "data/Trash/info/old.jpg.trashinfo"});
    ExpectPictures("irc/collections/Birds/");
    const Whole command = GetParam().command;
    ExpectLogHas(log, {command == Whole::Delete || command == Whole::DeleteToTrash
                           ? Win("data/Trash") + "\\ stays where it is - it is the Trash"
                           : "Left where it is (it is the Trash): " + Win("irc/collections/Birds/Bin") + "\n"});
}

INSTANTIATE_TEST_SUITE_P(Commands, HomeTrashMountedFromTheCollection, ::testing::ValuesIn(kWholeCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// Birds moved, copied or backed up into a folder that holds another
// record's list: refused before anything moves or is written, with a line
// naming the list.
class AnotherRecordsListAtTheTarget : public WholeFolderCommand {
protected:
    void Prepare() override {
        std::string from = Coll("Cars").GetCSVName().substr(2);  // "Z:" off
        for (char& c : from) if (c == '\\') c = '/';
        fs::create_directories(At(to));
        fs::copy_file(from, At(to + "Cars.csv"));  // the target may be another volume
        fs::remove(from);
        SetKey("Cars", "csv", to + "Cars.csv");
        Log();
    }
};

TEST_P(AnotherRecordsListAtTheTarget, IsRefusedAndNothingMoves) {
    if (!Run()) GTEST_SKIP() << other->why;
    ExpectFiles(before, after);
    ExpectLogHas(log, {"holds " + Win(to + "Cars.csv") + " (the list of collection " + Coll("Cars").GetName() + ")"});
    EXPECT_EQ(Coll("Birds").GetPath(), Win("irc/collections/Birds\\"));
}

const WholeCase kTargetCommands[] = {kWholeCommands[2], kWholeCommands[3], kWholeCommands[4], kWholeCommands[5]};
INSTANTIATE_TEST_SUITE_P(Commands, AnotherRecordsListAtTheTarget, ::testing::ValuesIn(kTargetCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// A record whose folder is written as a link to the folder that holds its
// files: every command acts on those files, never on the link, which stays.
class RecordFolderIsALink : public WholeFolderCommand {
protected:
    void SetUp() override {
        WholeFolderCommand::SetUp();
        fs::create_directories(At("links"));
        fs::create_directory_symlink(At("irc/collections/Birds"), At("links/birds"));
        CCollectionInfo& birds = Coll("Birds");
        RecordLock lock = birds.LockRecord();
        birds.folderPath = Win("links/birds/");
        acc::WriteAPath(birds, "Path", birds.folderPath);  // as its trigger file names it
        KnownFiles::RecordChanged(birds);
    }
};

TEST_P(RecordFolderIsALink, TheFilesItLeadsToGoAsTheCommandSays) {
    if (!Run()) GTEST_SKIP() << other->why;
    ExpectPictures("irc/collections/Birds/");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(At("links/birds")))) << log;
    // A move tidies the folder it emptied, as it does without a link.
    const bool moved = GetParam().command == Whole::Move || GetParam().command == Whole::MoveToOtherVolume;
    EXPECT_EQ(fs::read_symlink(At("links/birds")), At("irc/collections/Birds")) << "it leads where it led\n" << log;
    EXPECT_EQ(fs::exists(At("irc/collections/Birds")), !moved) << log;
    if (GetParam().command == Whole::Delete || GetParam().command == Whole::DeleteToTrash)
        ExpectLogHas(log, {Win("links/birds/") + " is a link to " + Win("irc/collections/Birds") +
                           ": the files there are deleted, the link stays"});
}

INSTANTIATE_TEST_SUITE_P(Commands, RecordFolderIsALink, ::testing::ValuesIn(kWholeCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// Birds' list names both "Photo.jpg" and "photo.jpg", and both are on disk
// with their own contents. The Windows form cannot tell them apart: no
// command sets either aside or gives either a numbered name. The check
// leaves them where they are, and a transfer file by file (to another
// volume, a copy, a backup) is not made; each says so in red. A rename of
// the whole folder carries both.
class CasePairInTheList : public WholeFolderCommand {
protected:
    void Prepare() override {
        const std::string list = Coll("Birds").GetCSVName();
        std::string native = list.substr(2);  // "Z:" off
        for (char& c : native) if (c == '\\') c = '/';
        for (const auto& [file, contents] : {std::pair{"Photo.jpg", std::string(1500, 'P')},
                                             std::pair{"photo.jpg", std::string(1700, 'p')}}) {
            ircmaker::WriteText(At("irc/collections/Birds/") / file, contents);
            char crc[16];
            std::snprintf(crc, sizeof crc, "%08X", Crc32(contents));
            std::ofstream(native, std::ios::binary | std::ios::app)
                << file << "," << contents.size() << "," << crc << ",\\,\r\n";
        }
    }
};

TEST_P(CasePairInTheList, NeitherIsSetAsideOrRenamed) {
    if (!Run()) GTEST_SKIP() << other->why;
    const Whole command = GetParam().command;
    for (const auto& [rel, contents] : after) {
        EXPECT_EQ(rel.find("Photo(1)"), std::string::npos) << rel << "\n" << log;
        EXPECT_EQ(rel.find("photo(1)"), std::string::npos) << rel << "\n" << log;
        EXPECT_EQ(rel.find("extra/Removed/"), std::string::npos) << rel << "\n" << log;
    }
    ExpectLogHas(log, {"differ only in letter case, which Windows cannot tell apart"});
    if (command == Whole::Move) {  // one rename: both go with the folder
        ExpectPictures("irc/collections/Birds/");
        for (const char* p : {"Photo.jpg", "photo.jpg"})
            EXPECT_TRUE(after.count(to + p) && after.at(to + p) == before.at("irc/collections/Birds/" + std::string(p)))
                << p << "\n" << log;
        return;
    }
    ExpectFiles(before, after);  // nothing moved, copied or set aside
}

const WholeCase kCaseCommands[] = {kWholeCommands[2], kWholeCommands[3], kWholeCommands[4], kWholeCommands[5],
                                   kWholeCommands[6]};
INSTANTIATE_TEST_SUITE_P(Commands, CasePairInTheList, ::testing::ValuesIn(kCaseCommands),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
