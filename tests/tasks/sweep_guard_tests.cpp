// The folders never swept as the trigger files name them now: what the
// guard knows of the records and the trigger files is kept between guards,
// and every change of a trigger file (in place with the same size, its
// modified time put back or not, a moment after it was read; by a rename
// over it; a file added to the trigger folder or taken away; the folder
// replaced by a changed copy) or of a
// record's folder is seen by the next guard, whichever way round it goes.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "model/NimbarCheckDoc.h"
#include "model/SweepGuard.h"
#include "tests/support/TestDocument.h"
#include "tests/support/Unattended.h"
#include "tests/ui/IrcFolderMaker.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes over the file's bytes where it is (same inode), as a script that
// rewrites its file in place does.
void RewriteInPlace(const fs::path& p, const std::string& text) {
    std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    out << text;
}

void ReplaceByRename(const fs::path& p, const std::string& text) {
    const fs::path temp = p.string() + ".new";
    std::ofstream(temp, std::ios::binary) << text;
    fs::rename(temp, p);
}

// Copies the file's folder, writes `text` into the copy's file, and puts
// the copy where the folder was (the folder itself goes).
void ReplaceFolderWithChangedCopy(const fs::path& p, const std::string& text) {
    const fs::path folder = p.parent_path(), copy = folder.string() + ".new", old = folder.string() + ".old";
    fs::remove_all(copy);
    fs::copy(folder, copy, fs::copy_options::recursive);
    std::ofstream(copy / p.filename(), std::ios::binary | std::ios::trunc) << text;
    fs::rename(folder, old);
    fs::rename(copy, folder);
    fs::remove_all(old);
}

struct Change {
    const char* name;
    // Makes the trigger files name `trip` (a folder no record has) as the
    // folder of a record, then takes that back.
    std::function<void(const fs::path& trigger, const fs::path& trip)> name_it, take_back;
};

class SweepGuardKnowledge : public ::testing::TestWithParam<Change> {
protected:
    void SetUp() override {
        static int n = 0;
        work = fs::temp_directory_path() / ("nmcguard" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(work);
        irc = work / "irc";
        trigger = ircmaker::Make(irc, ircmaker::Sample());
        trip = irc / "collections" / "Trip";  // as long a name as Cars
        ircmaker::WriteText(trip / "notes.txt", "a folder no record has");
        SetUserInteraction(&ui);
        doc = OpenTestDocument(work, irc);
        ASSERT_TRUE(doc);
    }
    void TearDown() override {
        doc.reset();
        SetUserInteraction(nullptr);
        GetLogList().RemoveAll();
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    // Asked as a check of Birds asks of a folder.
    SweepGuard Guard() const { return doc->GetSweepGuard(ircmaker::Win(trip, true), "Birds"); }

    Unattended ui;
    fs::path work, irc, trigger, trip;
    std::unique_ptr<CNimbarCheckDoc> doc;
};

TEST_P(SweepGuardKnowledge, EveryChangeOfTheTriggerFilesIsSeenByTheNextGuard) {
    const Change& change = GetParam();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(Guard().MaySweep()) << Guard().Reason();
        // What was read now stands for the files as long as their stamps do.
        SettleGuardKnowledgeForTests();
        ASSERT_TRUE(Guard().MaySweep()) << "asked again, from what the first guard knew";
        change.name_it(trigger, trip);
        const SweepGuard named = Guard();
        EXPECT_FALSE(named.MaySweep()) << "the change is seen at once";
        EXPECT_NE(named.Reason().find("the folder of collection"), std::string::npos) << named.Reason();
        EXPECT_FALSE(Guard().MaySweep()) << "and stays seen";
        change.take_back(trigger, trip);
        EXPECT_TRUE(Guard().MaySweep()) << "taken back: " << Guard().Reason();
    }
}

// The same length: "\collections\Cars\" and "\collections\Trip\".
std::string CarsToTrip(const fs::path& trigger) {
    std::string text = ReadAll(trigger);
    const std::string from = "\\collections\\Cars\\", to = "\\collections\\Trip\\";
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string TripToCars(const fs::path& trigger) {
    std::string text = ReadAll(trigger);
    const std::size_t at = text.find("\\collections\\Trip\\");
    if (at != std::string::npos) text.replace(at, 18, "\\collections\\Cars\\");
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SweepGuardKnowledge,
    ::testing::Values(
        Change{"InPlaceSameSize",
               [](const fs::path& t, const fs::path&) {
                   const auto size = fs::file_size(t);
                   RewriteInPlace(t, CarsToTrip(t));
                   EXPECT_EQ(fs::file_size(t), size);
               },
               [](const fs::path& t, const fs::path&) { RewriteInPlace(t, TripToCars(t)); }},
        // Then the modified time put back, as a copy that keeps times does:
        // only the change time tells.
        Change{"InPlaceSameSizeSameModifiedTime",
               [](const fs::path& t, const fs::path&) {
                   const auto when = fs::last_write_time(t);
                   RewriteInPlace(t, CarsToTrip(t));
                   fs::last_write_time(t, when);
               },
               [](const fs::path& t, const fs::path&) { RewriteInPlace(t, TripToCars(t)); }},
        Change{"RenamedOver", [](const fs::path& t, const fs::path&) { ReplaceByRename(t, CarsToTrip(t)); },
               [](const fs::path& t, const fs::path&) { ReplaceByRename(t, TripToCars(t)); }},
        Change{"FileAddedToTheTriggerFolder",
               [](const fs::path& t, const fs::path& trip) {
                   ircmaker::WriteText(t.parent_path() / "Later.trg",
                                       "[INFO]\r\nName=Later\r\nType=CUSTOM\r\n[Trip]\r\nName=A trip\r\nPath=" +
                                           ircmaker::Win(trip, true) + "\r\n");
               },
               [](const fs::path& t, const fs::path&) { fs::remove(t.parent_path() / "Later.trg"); }},
        // The trigger folder put aside and a copy put in its place: the
        // same paths name other files (and another folder) now.
        Change{"TriggerFolderReplaced",
               [](const fs::path& t, const fs::path&) { ReplaceFolderWithChangedCopy(t, CarsToTrip(t)); },
               [](const fs::path& t, const fs::path&) { ReplaceFolderWithChangedCopy(t, TripToCars(t)); }},
        Change{"RecordsFolderSet",
               [](const fs::path&, const fs::path& trip) {
                   CNimbarCheckDoc* d = GetNimbarDoc();
                   ASSERT_TRUE(d);
                   d->FindCollectionByName("Cars")->SetPath(ircmaker::Win(trip, true));
               },
               [](const fs::path& t, const fs::path&) {
                   GetNimbarDoc()->FindCollectionByName("Cars")->SetPath(
                       ircmaker::Win(t.parent_path().parent_path().parent_path() / "collections" / "Cars", true));
               }}),
    [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

}  // namespace
