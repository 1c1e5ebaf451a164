// Leech fields of a collection: request interval, score, order, due rule,
// eligibility, the intake of delivered CSVs and the queue's log texts.
#include "settings_env.h"

#include "foundation/Log.h"
#include "model/LeechFields.h"
#include "model/Networks.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

using LeechFieldsTest = ModelEnv;

// The tests set a collection's fields, or the stored text behind them, and check the rule that
// comes out. The request interval lives in the collection store and the last download in an INI
// file, so the tests write there and ask the record again. Where a rule has several conditions,
// they are met or broken one after another on the same record, so the order of the lines inside a
// test matters. The score and the removal log are checked on bare records that no load has filled.
TEST_F(LeechFieldsTest, RequestTimeIsKeptBetweenSixAndFortyEightHours)
{
    struct Case { const char* stored; int hours; };
    for (const Case& k : {Case{"3", 6}, Case{"100", 48}, Case{"0", 6}, Case{nullptr, 6}, Case{"24", 24}}) {
        auto c = Load("Beach 2");
        if (k.stored)
            mdl::GetCollectionStore().WriteString("Beach 2", "RequestTime", k.stored);
        else
            mdl::GetCollectionStore().DeleteKey("Beach 2", "RequestTime");
        EXPECT_EQ(c->GetRequestTime(), k.hours) << (k.stored ? k.stored : "missing");
    }

    // From 45 one step of 6 is stored as it is, 51: the ceiling of 48 is applied when the interval
    // is read, not when it is raised.
    auto c = Load("Beach 2");
    mdl::GetCollectionStore().WriteString("Beach 2", "RequestTime", "45");
    c->GetRequestTime();
    c->IncreaseRequestTime();
    EXPECT_EQ(B("Beach 2", "RequestTime"), "51");
    EXPECT_EQ(Load("Beach 2")->GetRequestTime(), 48) << "the next read clamps";
    c->IncreaseRequestTime();
    EXPECT_EQ(B("Beach 2", "RequestTime"), "51") << "no growth from 48 or above";

    c->ClearRequestTime();
    EXPECT_FALSE(HasB("Beach 2", "RequestTime"));
    EXPECT_EQ(c->GetRequestTime(), 6);

    // A record that never read its interval backs off from the stored one.
    struct Raise { const char* stored; const char* after; };
    // A missing interval counts as the minimum of 6, so its first step stores 12.
    for (const Raise& k : {Raise{"12", "18"}, Raise{nullptr, "12"}, Raise{"45", "51"}}) {
        if (k.stored)
            mdl::GetCollectionStore().WriteString("Beach 2", "RequestTime", k.stored);
        else
            mdl::GetCollectionStore().DeleteKey("Beach 2", "RequestTime");
        Load("Beach 2")->IncreaseRequestTime();
        EXPECT_EQ(B("Beach 2", "RequestTime"), k.after) << (k.stored ? k.stored : "missing");
    }
}

TEST_F(LeechFieldsTest, ScoreWeighsMissingBytesByTheStatisticsValue)
{
    struct Case { bool isFinal; int64_t missing; double value; int64_t score; };
    // The score is the missing bytes less the statistics value: 1000 - 500 = 500. A collection
    // that is not final gets 2684354560 on top, hence 2684355060. In the row with the unknown size
    // a plain subtraction, -1 - (-1), would give 0; the score expected there is -1.
    const Case cases[] = {
        {true, 1000, 500.0, 500},
        {false, 1000, 500.0, 2684355060LL},
        {true, 1000, 1200.0, -200},
        {true, -1, -1.0, -1},           // missing size unknown, value never set
        {true, 1000, NAN, 1000},        // a value that is not a number counts as 0
    };
    for (const Case& k : cases) {
        CCollectionInfo c(nullptr, "SCORE");
        c.isFinal = k.isFinal;
        c.verifiedSize = k.missing < 0 ? 0 : 1000;
        c.csvSize = k.missing < 0 ? -1 : 1000 + k.missing;
        c.statisticsValue = k.value;
        EXPECT_EQ(c.GetLeechScore(), k.score) << k.isFinal << " " << k.missing << " " << k.value;
        // Worked out anew, the first case would now score 1000 - 0 = 1000; it still has to answer
        // 500.
        c.statisticsValue = 0.0;
        EXPECT_EQ(c.GetLeechScore(), k.score) << "kept until the flag is cleared";
    }
}

TEST_F(LeechFieldsTest, LeechOrderTextFallsBackToTheTrigger)
{
    auto c = Load("Beach 2");
    // The entry at 0 is a filler so that the order number indexes the table directly; 0 itself
    // means "ask the trigger" and is checked after the loop.
    const char* texts[] = {"No", "No", "Random", "Reverse", "Reverse:20%", "VidLast", "VidFirst", "No"};
    for (int n = 1; n <= 7; ++n) {
        c->SetSortLeech(n);
        EXPECT_EQ(c->GetLeechOrderText(), texts[n]) << n;
    }
    c->SetSortLeech(0);
    EXPECT_EQ(c->GetLeechOrderText(), "No") << "neither collection nor trigger sets an order";
    // The trigger's own order stands in the paths INI under its file name, and the record sees the
    // change without being loaded again.
    WriteIniString("Pictures.trg", "SortLeech", "3", PathsIni());
    EXPECT_EQ(c->GetLeechOrderText(), "Reverse");
}

TEST_F(LeechFieldsTest, LeechIsDueTenDaysAfterTheLastDownload)
{
    auto c = Load("Beach 2");
    const int64_t now = std::time(nullptr);
    int64_t due = 0;
    // 864000 seconds are exactly ten days, so the limit itself already counts as due, and the due
    // time is the last download plus ten days, which is now.
    WriteIniString("Beach 2", "lastdl", std::to_string(now - 864000), kPictures);
    EXPECT_TRUE(c->IsLeechDue(due));
    EXPECT_NEAR(due, now, 2);
    // 1000 seconds short of ten days, far enough from the limit that a slow run does not tip it
    // over.
    WriteIniString("Beach 2", "lastdl", std::to_string(now - 863000), kPictures);
    EXPECT_FALSE(c->IsLeechDue(due));
    // An empty entry is due at once, with a due time five days in the past instead of one reckoned
    // from a download.
    WriteIniString("Beach 2", "lastdl", "", kPictures);
    EXPECT_TRUE(c->IsLeechDue(due)) << "never downloaded";
    EXPECT_NEAR(due, now - 5 * 86400, 2);
    // The digits at the front are taken and the rest is dropped.
    WriteIniString("Beach 2", "lastdl", "12ab", kPictures);
    c->ReadLastDownload();
    EXPECT_EQ(c->lastDownload, 12);
}

TEST_F(LeechFieldsTest, CanLeechNamesTheFirstMissingPiece)
{
    auto c = Load("Beach 2");
    std::string reason;
    // One missing piece is supplied after each refusal, so every reason comes from the next check
    // in line. The same string is used throughout, which shows that a refusal replaces the earlier
    // text and does not add to it.
    c->state = COLL_OFFLINE;
    EXPECT_FALSE(c->CanLeech(reason));
    EXPECT_EQ(reason, "Collection is not online");
    c->state = COLL_ONLINE;
    EXPECT_FALSE(c->CanLeech(reason));
    EXPECT_EQ(reason, "Leech channel is empty") << "the channel is reported before the network";
    c->leechChannel = "#pics";
    EXPECT_FALSE(c->CanLeech(reason));
    EXPECT_EQ(reason, "Leech network is empty");
    c->leechNetwork = "net";
    c->SetBTState(2);  // locked by the script's torrent
    EXPECT_FALSE(c->CanLeech(reason));
    EXPECT_EQ(reason, " Collection is locked is not OK to check");
}

TEST_F(LeechFieldsTest, DeliveredCSVsAreOfferedInListOrderAndOnlyFromTheFolder)
{
    auto c = Load("Beach 2");
    WriteText("D:\\Extra\\NewCSV\\a.csv", "x");
    WriteText("D:\\Extra\\NewCSV\\b.csv", "x");
    WriteText("D:\\Extra\\outside.csv", "x");
    std::vector<std::string> offered;
    // The callback turns down a.csv and accepts b.csv: a refusal must not end the walk, and one
    // acceptance makes the whole call true.
    auto offer = [&](const std::string& path) {
        offered.push_back(path);
        return path.find("b.csv") != std::string::npos;
    };
    EXPECT_FALSE(c->TakeNewCSV("", offer));
    EXPECT_TRUE(offered.empty());
    // The blanks around a.csv are trimmed. outside.csv does exist, so it is left out for lying
    // outside the NewCSV folder, not for being missing.
    EXPECT_TRUE(c->TakeNewCSV(" a.csv ;missing.csv;..\\outside.csv;b.csv", offer));
    EXPECT_EQ(offered, std::vector<std::string>({"D:\\Extra\\NewCSV\\a.csv", "D:\\Extra\\NewCSV\\b.csv"}));
}

TEST_F(LeechFieldsTest, NewCSVNoticeNeedsAnOnlineOrAutoSetupCollection)
{
    auto c = Load("Beach 2");
    c->csvNote = "note";
    c->state = COLL_ONLINE;
    c->SetNewCSV(true, "Beach 2_5.csv");
    EXPECT_TRUE(c->newCsvFound);
    EXPECT_EQ(c->newCsvName, "Beach 2_5.csv");
    EXPECT_EQ(c->csvNote, "");
    // A refused notice also wipes the one accepted before: both the flag and the name are reset.
    c->state = COLL_OFFLINE;
    c->SetNewCSV(true, "Beach 2_6.csv");
    EXPECT_FALSE(c->newCsvFound);
    EXPECT_EQ(c->newCsvName, "");
    c->autoSetup = true;
    c->SetNewCSV(true, "Beach 2_6.csv");
    EXPECT_TRUE(c->newCsvFound);
}

TEST_F(LeechFieldsTest, AutoGetCSVCandidateOnlyFromAPlainTriggerFile)
{
    auto c = Load("Beach 2");
    // These settings together make a candidate, which answers with the time of its last try; 0
    // means that it is none. Each check below spoils one of them.
    c->state = COLL_ONLINE;
    c->loaded = true;
    c->autoGetCsv = true;
    c->csvSource = 2;
    c->lastCsvFetchTry = 1234;
    EXPECT_EQ(c->GetAutoGetCSVLastTry(), 1234);
    c->leechStatus = "RUNNING";
    EXPECT_EQ(c->GetAutoGetCSVLastTry(), 0) << "a leech is running";
    // The status is emptied first, so that the next 0 can come from the source alone.
    c->leechStatus.clear();
    c->csvSource = 1;
    EXPECT_EQ(c->GetAutoGetCSVLastTry(), 0);
    c->csvSource = 3;
    c->trigger->path = "D:\\Script\\Triggers\\Pictures.trk";
    EXPECT_EQ(c->GetAutoGetCSVLastTry(), 0);
}

TEST_F(LeechFieldsTest, QueueRemovalLineColoursTheOutcome)
{
    // The word is matched without regard to case or blanks around it, but is coloured as it was
    // given; an unknown word stays plain.
    struct Case { const char* word; std::string coloured; };
    const Case cases[] = {
        {"Done", MakeGreenText("Done")},         {"FAILED", MakeRedText("FAILED")},
        {" noreplies ", MakeTealText(" noreplies ")}, {"STOPPED", MakeBlueText("STOPPED")},
        {"NOCSV", MakeRedText("NOCSV")},         {"BadCSV", MakeRedText("BadCSV")},
        {"Other", "Other"},                      {"", ""},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ColourLeechOutcome(k.word), k.coloured) << k.word;

    // Lines left by earlier work would otherwise be taken from the head in place of the two logged
    // here.
    GetLogList().RemoveAll();
    CCollectionInfo c(nullptr, "SET");
    LogLeechRemoval(c, "DONE", "");
    LogLeechRemoval(c, "FAILED", "no nick");
    auto first = GetLogList().RemoveHead();
    auto second = GetLogList().RemoveHead();
    ASSERT_TRUE(first && second);
    // Without a detail the line still ends in the blank that follows the reason.
    EXPECT_EQ(first->GetText(), MakeGreenText("SET") + " removed from NMCLeech queue - Reason " + MakeGreenText("DONE") + " ");
    EXPECT_EQ(second->GetText(), MakeGreenText("SET") + " removed from NMCLeech queue - Reason " +
                                     MakeRedText("FAILED") + " " + MakeRedText("(no nick)"));
}

TEST_F(LeechFieldsTest, NetworkAndChannelIndexes)
{
    CNetworks networks;
    WriteText(SettingsIni(), "[Channels]\r\nNetwork0=net;#a;#b\r\n");
    networks.Load(SettingsIni());
    EXPECT_EQ(networks.GetNetworkName(0), "net");
    // One past the last network gives an empty name, whereas a channel index past the end throws;
    // negative indexes throw for both.
    EXPECT_EQ(networks.GetNetworkName(1), "");
    EXPECT_THROW(networks.GetNetworkName(-1), std::invalid_argument);
    const CNetwork* net = networks.GetNetwork(0);
    EXPECT_EQ(net->GetChannel(1), "#b");
    EXPECT_THROW(net->GetChannel(2), std::invalid_argument);
    EXPECT_THROW(net->GetChannel(-1), std::invalid_argument);
}
