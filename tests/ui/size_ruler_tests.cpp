// The size bar's scales and texts (no window needed).
#include "foundation/Log.h"
#include "model/CollectionInfo.h"
#include "ui/main/FindForm.h"
#include "ui/main/SizeRuler.h"

#include <gtest/gtest.h>

TEST(SizeRuler, TheTotalPicksTheScaleAndItsCapacityMarks) {
    struct Case {
        int64_t total;
        double end, step, mark1a, mark1, mark2;
    };
    const Case cases[] = {
        {0, 800, 25, -1, 650, 703},                  // nothing selected: the CD
        {737280000, 800, 25, -1, 650, 703},          // exactly a CD still fits
        {737280001, 5120, 150, -1, 4383, 4489},      // one byte more: a DVD
        {5178051788, 5120, 150, -1, 4383, 4489},
        {5178051789, 10240, 300, 4383, 7960, 8152},  // past the DVD: double layer
        {9402790707, 10240, 300, 4383, 7960, 8152},
        {9402790708, 30720, 900, -1, 23306, 23866},
        {29064010137, 30720, 900, -1, 23306, 23866},
    };
    for (const Case& c : cases) {
        const RulerScale s = PickRulerScale(c.total, 600);
        EXPECT_EQ(s.end, c.end) << c.total;
        EXPECT_EQ(s.step, c.step) << c.total;
        EXPECT_EQ(s.mark1a, c.mark1a) << c.total;
        EXPECT_EQ(s.mark1, c.mark1) << c.total;
        EXPECT_EQ(s.mark2, c.mark2) << c.total;
    }
}

TEST(SizeRuler, ALargeTotalLeavesRoomRightOfIt) {
    // 40 GB on 600 pixels: 46080 MB would leave too little room, 51200 does.
    const RulerScale s = PickRulerScale(40LL * 1024 * 1024 * 1024, 600);
    EXPECT_EQ(s.end, 51200);
    EXPECT_EQ(s.step, 2560);
    EXPECT_EQ(s.mark1a, 4383);
    EXPECT_EQ(s.mark2, 8152);
}

TEST(SizeRuler, SizesAreShownInMegaGigaOrTerabytes) {
    struct Case {
        int64_t mb;
        const char* value;
        const char* unit;
    };
    for (const Case& c : {Case{0, "0", "MB"}, Case{1023, "1023", "MB"}, Case{1024, "1.00", "GB"},
                          Case{1048575, "1024.00", "GB"}, Case{1048576, "1.00", "TB"}}) {
        const auto [value, unit] = RulerSizeText(c.mb);
        EXPECT_EQ(value, c.value) << c.mb;
        EXPECT_EQ(unit, c.unit) << c.mb;
    }
    EXPECT_EQ(RulerLeftLabel(0), "0MB");
    EXPECT_EQ(RulerLeftLabel(700), "0/700MB");
    EXPECT_EQ(RulerLeftLabel(2048), "0/2.00GB");
}

// "Show hits in CSV file": a heading with the count, then one tabbed line a hit.
TEST(SearchHits, ShowHitsLogsTheHeadingAndOneTabbedLineAHit) {
    while (GetLogList().RemoveHead()) {}
    const auto birds = std::make_shared<CCollectionInfo>(nullptr, "BIRDS");
    const auto other = std::make_shared<CCollectionInfo>(nullptr, "BIRDS");  // the same name in another trigger
    EXPECT_FALSE(LogSearchHits(*birds));
    GetFindHits().StoreSearchHits(birds, {"robin.jpg,3000,ABCDEF01,\\,", "owl.jpg,10,00000001,\\Owls\\,", "x"});
    EXPECT_FALSE(LogSearchHits(*other)) << "the lines are the record's, not its name's";
    ASSERT_TRUE(LogSearchHits(*birds));
    std::vector<std::string> lines;
    while (auto e = GetLogList().RemoveHead()) lines.push_back(e->GetText());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Hits for BIRDS  (3)");
    EXPECT_EQ(lines[1], "\trobin.jpg,3000,ABCDEF01,\\,");
    EXPECT_EQ(lines[3], "\tx");
    GetFindHits().Clear();
}
