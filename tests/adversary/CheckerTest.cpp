// The adversary's checker against disk states made to fail it: each case
// lays out a small collection as a run could leave it, with the harness's
// record of what was asked, and says whether the checker must flag it.
#include "tests/adversary/Checker.h"
#include "tests/ui/IrcFolderMaker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace adv {
namespace {

const std::string kA1 = "a1 bytes of the first picture", kA2 = "a2 bytes of the second picture, longer";

// One record, ALPHA, with two listed files; its folder at the start
// (collections/Alpha), a move's target (moved/Alpha_1), and what the test
// puts where.
class CheckerCase : public Checker, public ::testing::Test {
protected:
    void SetUp() override
    {
        static int n = 0;
        work = fs::temp_directory_path() / ("checker" + std::to_string(getpid()) + "_" + std::to_string(n++));
        irc = work / "irc";
        trigger = irc / "triggers" / "Sample.trg";
        start = irc / "collections" / "Alpha";
        target = irc / "moved" / "Alpha_1";
        list = irc / "lists" / "Alpha.csv";
        std::string rows;
        for (const auto& [name, bytes] : {std::pair{"a1.jpg", kA1}, std::pair{"a2.jpg", kA2}}) {
            const std::string hash = Hash(bytes);
            rows += std::string(name) + "," + hash.substr(hash.find(':') + 1) + "," + hash.substr(0, 8) + ",\\,\r\n";
            userFiles.push_back({"ALPHA", {"ALPHA"}, name, hash, bytes});
        }
        Put(list, rows);
    }
    void TearDown() override { fs::remove_all(work); }

    static void Put(const fs::path& p, const std::string& bytes)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // The trigger file as the run left it: ALPHA naming `folder`.
    void Names(const fs::path& folder)
    {
        Put(trigger, "[ALPHA]\r\nPath=" + ircmaker::Win(folder, true) + "\r\ncsv=" + ircmaker::Win(list) + "\r\n");
    }
    // A move of ALPHA to the target, asked at seq 5.
    void MoveAsked() { moveTargets["ALPHA"].push_back({target.string(), 5}); }
    std::vector<std::string> Judged()
    {
        CheckFiles(TakeInventory(work));
        return faults;
    }

    fs::path start, target, list;
};

std::string Joined(const std::vector<std::string>& all)
{
    std::string out;
    for (const std::string& f : all)
        out += f + "\n";
    return out;
}

// A record's folder is the one its Path= names now: a move said done whose
// record names the target, with a listed file still in the old folder, is a
// split collection; the same files all at the named folder are in place.
TEST_F(CheckerCase, FilesLieWhereTheRecordNamesItsFolderNow)
{
    struct Row {
        const char* name;
        bool a1AtTarget, a2AtTarget;
        bool namesTarget;
        bool faulty;
    } rows[] = {
        {"moved whole", true, true, true, false},
        {"taken back whole", false, false, false, false},
        {"split: one left in the old folder", true, false, true, true},
        {"moved, record still names the old folder", true, true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(irc / "collections");
        fs::remove_all(irc / "moved");
        faults.clear();
        MoveAsked();
        Names(r.namesTarget ? target : start);
        Put((r.a1AtTarget ? target : start) / "a1.jpg", kA1);
        Put((r.a2AtTarget ? target : start) / "a2.jpg", kA2);
        const auto found = Judged();
        EXPECT_EQ(!found.empty(), r.faulty) << Joined(found);
        moveTargets.clear();
    }
}

// A folder its files were left in by an act that moves none (Setup given
// another folder) keeps them; a line saying the files moved to a target
// while the record kept another folder holds only where the record names a
// folder the user or the script gave it after that move was asked.
TEST_F(CheckerCase, ALineStandsInForNoPath)
{
    const fs::path given = irc / "setup" / "Alpha_2";
    MoveAsked();
    Names(given);
    Put(target / "a1.jpg", kA1);
    Put(target / "a2.jpg", kA2);
    lines.push_back("Move of ALPHA while its files moved to " + ircmaker::Win(target, true) + ": it keeps " +
                    ircmaker::Win(given, true));
    EXPECT_FALSE(Judged().empty()) << "no one gave ALPHA another folder: the line is not true of the trigger file";
    faults.clear();
    userKeys.push_back({{"trg:ALPHA", "PATH"}, {ircmaker::Win(given, true), 7}});
    EXPECT_TRUE(Judged().empty()) << Joined(faults);
}

// A check sets aside into Removed\<record>\ only what its list does not
// name whole: a listed, whole file there is taken from its collection; one
// another program appended to is not the listed file.
TEST_F(CheckerCase, ASetAsideFileIsNoneTheListNamesWhole)
{
    Names(start);
    Put(start / "a2.jpg", kA2);
    Put(irc / "Removed" / "ALPHA" / "a1.jpg", kA1);
    EXPECT_FALSE(Judged().empty()) << "a whole, listed file set aside";
    faults.clear();
    userFiles[0].hash = Hash(kA1 + kAppended);
    Put(irc / "Removed" / "ALPHA" / "a1.jpg", kA1 + kAppended);
    EXPECT_TRUE(Judged().empty()) << Joined(faults);
}

// What a later command may leave in a key the script wrote, as that command
// was asked: Off only where it may leave the record Off; no report only
// where it may leave none; a report the record's default one or the one named.
TEST_F(CheckerCase, ACommandLeavesOnlyWhatItWasAskedFor)
{
    Put(irc / "reports" / "ALPHA.txt", "report");
    Put(irc / "away" / "Alpha.txt", "named report");
    Put(irc / "other" / "notes.txt", "another file");
    struct Row {
        const char* name;
        const char* key;
        Ask ask;
        std::string disk;
        bool mayLeave;
    } rows[] = {
        {"a check may leave Off", "STATUS", {9, true, false}, "Off", true},
        {"a move of an online record leaves no Off", "STATUS", {9, false, false}, "Off", false},
        {"an ask before the write leaves nothing", "STATUS", {3, true, false}, "Off", false},
        {"Delete offline reports leaves none", "REP", {9, false, true}, "", true},
        {"a report move of an online record leaves a report", "REP", {9, false, false}, "", false},
        {"a report move leaves the default report", "REP", {9, false, false},
         ircmaker::Win(irc / "reports" / "ALPHA.txt"), true},
        {"a report move leaves no other file", "REP", {9, false, false}, ircmaker::Win(irc / "other" / "notes.txt"),
         false},
    };
    const KeyWrite w{ircmaker::Win(irc / "away" / "Alpha.txt"), 5};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        asks.clear();
        asks[{"ALPHA", r.key}].push_back(r.ask);
        EXPECT_EQ(CommandMayLeave("ALPHA", r.key, w, r.disk), r.mayLeave);
    }
}

}  // namespace
}  // namespace adv
