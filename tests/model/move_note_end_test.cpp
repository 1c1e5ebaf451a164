// The end of a move's note, posted to the window thread behind the record's
// changes: the window thread only hands it over; the keys' removal, the look
// at the store's file on disk and the removal of the list of the move's
// files (each flushed) are made on the thread that ends notes. Meanwhile no
// settling takes the note for an interrupted move.
#include "settings_env.h"

#include "foundation/FileUtils.h"
#include "model/MoveRecords.h"
#include "platform/FaultPoint.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using MoveNoteEndTest = ModelEnv;

constexpr const char* kFrom = "D:\\Colls\\Beach 1\\";
constexpr const char* kTo = "D:\\Moved\\Beach 1\\";

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lists of moves' files in the settings folder.
std::vector<fs::path> MoveLists(const fs::path& settings)
{
    std::vector<fs::path> lists;
    for (const auto& e : fs::directory_iterator(settings))
        if (e.path().filename().string().rfind("NMC_Move_", 0) == 0)
            lists.push_back(e.path());
    return lists;
}

}  // namespace

TEST_F(MoveNoteEndTest, TheWindowThreadHandsANotesEndOverAndDoesNoneOfItsDiskWork)
{
    auto c = Load("Beach 1");
    const fs::path settings = root / "Script" / "Settings";
    const fs::path shard = Native(mdl::GetCollectionStore().GetShardPath("Beach 1"));
    std::string why;
    const unsigned token = NoteMoveStart(*c, kFrom, kTo, &why);
    ASSERT_NE(token, 0u) << why;
    ASSERT_EQ(NoteMoveFiles(*c, kFrom, kTo, true, {{"a.jpg", 1}}), "");
    ASSERT_EQ(MoveLists(settings).size(), 1u);
    ASSERT_NE(ReadFile(shard).find("MoveFrom"), std::string::npos);

    // Every write, removal and flush the window thread makes is counted (none fails).
    const int made = std::async(std::launch::async, [&] {
                         plat::MarkProfileWindowThread();
                         plat::fault::FaultPlan plan;
                         plan.nth = 1000000;
                         const plat::fault::FaultArmed counted(plan);
                         NoteMoveEnd(*c, token);
                         return counted.Calls();
                     }).get();
    EXPECT_EQ(made, 0) << "the window thread wrote, removed or flushed a file for the note";

    ASSERT_TRUE(EndMoveNoteWork(std::chrono::seconds(120)));
    EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
    EXPECT_FALSE(HasB("Beach 1", "MoveTo"));
    EXPECT_EQ(ReadFile(shard).find("MoveFrom"), std::string::npos) << "the note is gone from the disk";
    EXPECT_TRUE(MoveLists(settings).empty()) << "the list of the move's files went after it";
}

// The end handed over is held on its thread, inside the removal of the
// note's first key: a settling then (a check, a reload) leaves the note
// alone rather than take it for an interrupted move and act on the files.
TEST_F(MoveNoteEndTest, ANoteWhoseEndIsUnderWayIsNoInterruptedMove)
{
    auto c = Load("Beach 1");
    const std::string folder = c->GetPath();
    ASSERT_EQ(AddTrailingBackslash(folder), kFrom);
    WriteText(std::string(kFrom) + "a.jpg", "a");  // a move taken back: its file at the old place
    const unsigned token = NoteMoveStart(*c, kFrom, kTo);
    ASSERT_NE(token, 0u);
    struct Hold {
        std::promise<void> held, release;
        std::atomic<bool> once{false}, released{false};
        void Release()
        {
            if (!released.exchange(true))
                release.set_value();
        }
        ~Hold()
        {
            Release();
            plat::SetProfileAfterReplaceHook({});
        }
    } hold;
    std::shared_future<void> released = hold.release.get_future().share();
    plat::SetProfileAfterReplaceHook([&hold, released](const std::string& native) {
        if (native.find("NMC_Ghost") != std::string::npos && !hold.once.exchange(true)) {
            hold.held.set_value();
            released.wait();
        }
    });
    std::async(std::launch::async, [&] {
        plat::MarkProfileWindowThread();
        NoteMoveEnd(*c, token);
    }).get();
    ASSERT_EQ(hold.held.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);

    auto settled = std::async(std::launch::async, [&] { return FinishInterruptedMove(*c); });
    const bool answered = settled.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    hold.Release();
    EXPECT_TRUE(answered) << "the settling waited for the note's end";
    EXPECT_EQ(settled.get(), std::nullopt) << "a note whose end is under way was settled";
    ASSERT_TRUE(EndMoveNoteWork(std::chrono::seconds(120)));
    EXPECT_EQ(c->GetPath(), folder);
    EXPECT_TRUE(fs::exists(Native(std::string(kFrom) + "a.jpg")));
    EXPECT_FALSE(HasB("Beach 1", "MoveFrom"));
    EXPECT_FALSE(HasB("Beach 1", "MoveTo"));
}
