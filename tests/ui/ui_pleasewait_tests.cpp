// The please-wait walk: how its bar moves and which records it re-reads.
#include "model/CollectionInfo.h"
#include "ui/main/PleaseWaitDlg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::shared_ptr<CCollectionInfo>> Records(size_t n, int state) {
    std::vector<std::shared_ptr<CCollectionInfo>> out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(std::make_shared<CCollectionInfo>(nullptr, "C" + std::to_string(i)));
        out.back()->state = state;
    }
    return out;
}

std::vector<int> Positions(size_t n) {
    std::vector<int> pos;
    PleaseWaitWalk(Records(n, COLL_NOT_SET_UP), false, true, [&](int p) { pos.push_back(p); });
    return pos;
}

std::vector<int> Expected(std::vector<int> middle) {
    middle.insert(middle.begin(), 0);
    middle.push_back(100);
    return middle;
}

std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST(PleaseWaitWalk, TheBarMovesEveryHundredthOfTheListAndEndsAtAHundred) {
    EXPECT_EQ(Positions(0), Expected({}));
    EXPECT_EQ(Positions(50), Expected(Range(1, 50))) << "step 1: a move at every record";
    // Step 2: a move at records 0, 2, 4, ... (125 moves); the bar holds 0 to
    // 100, so the moves past 100 keep it full.
    std::vector<int> twoFifty = Range(1, 100);
    twoFifty.insert(twoFifty.end(), 25, 100);
    EXPECT_EQ(Positions(250), Expected(twoFifty));
    EXPECT_EQ(Positions(1000), Expected(Range(1, 100)));
}

TEST(PleaseWaitWalk, OnlyOnlineLoadedRecordsReReadTheirCountAndRecordsWithoutAFolderAreSkipped) {
    auto rows = Records(3, COLL_ONLINE);
    rows[1]->state = COLL_NOT_SET_UP;
    rows[2]->state = COLL_OFFLINE;
    for (auto& r : rows) {
        r->loaded = true;
        r->count = 7;
        r->csvPath = "old.csv";
    }
    int moves = 0;
    PleaseWaitWalk(rows, false, true, [&](int) { ++moves; });
    // No trigger file: a missing "Count" reads 0 and the CSV path empty.
    EXPECT_EQ(rows[0]->count, 0);
    EXPECT_EQ(rows[0]->csvPath, "");
    EXPECT_EQ(rows[1]->count, 7) << "not set up: skipped";
    EXPECT_EQ(rows[2]->count, 7) << "offline: its count is not refreshed";
    EXPECT_EQ(moves, 5) << "every record still counts for the bar";
}
