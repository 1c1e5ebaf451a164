// A trigger file larger than the pieces the guard reads it in: what a
// section says is the same wherever the pieces end (inside a header line,
// between the CR and the LF of a line end), and a section met again in a
// later piece is still left out.
#include <unistd.h>

#include <filesystem>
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

// The file ends in a line end, or not (it is then read whole, as a file
// whose last line a writer may still be at).
class SweepGuardLargeTrigger : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        work = fs::temp_directory_path() / ("nmcguardlarge" + std::to_string(getpid()));
        fs::remove_all(work);
        irc = work / "irc";
        ircmaker::Make(irc, ircmaker::Sample());
        birds = irc / "collections" / "Birds";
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

    Unattended ui;
    fs::path work, irc, birds;
    std::unique_ptr<CNimbarCheckDoc> doc;
};

TEST_P(SweepGuardLargeTrigger, SectionsAcrossTheEndsOfThePiecesReadAsTheWholeFile) {
    const fs::path triggers = irc / "nimbar" / "triggers";
    ASSERT_TRUE(fs::exists(triggers));
    constexpr std::size_t kPiece = std::size_t(1) << 20;  // as the guard reads
    std::string text = "[INFO]\r\nName=Many\r\nType=CUSTOM\r\n";
    int fillers = 0;
    auto section = [&](const std::string& name, const fs::path& path) {
        text += "[" + name + "]\r\nName=" + name + "\r\nPath=\"" + ircmaker::Win(path, true) + "\"\r\n";
    };
    // Filler sections up to a little before `at`, then a key line that ends
    // `before` bytes before it.
    auto fillTo = [&](std::size_t at, std::size_t before) {
        while (text.size() + 400 < at) {
            section("Filler" + std::to_string(fillers), irc / "elsewhere" / std::to_string(fillers));
            ++fillers;
        }
        const std::size_t pad = at - before - text.size() - 6;  // "Pad=" and CR LF
        text += "Pad=" + std::string(pad, 'x') + "\r\n";
        ASSERT_EQ(text.size(), at - before);
    };
    section("Far", irc / "elsewhere" / "Far");
    fillTo(kPiece, 3);  // the first piece ends inside "[Straddle]"
    section("Straddle", birds / "Straddle");
    fillTo(2 * kPiece, 1);  // the second ends between the CR and the LF of "Pad=...yy\r\n"
    text.insert(text.size() - 2, "yy");
    ASSERT_EQ(text.size(), 2 * kPiece + 1);
    ASSERT_EQ(text[2 * kPiece - 1], '\r');
    ASSERT_EQ(text[2 * kPiece], '\n');
    section("AfterCrLf", birds / "AfterCrLf");
    for (int i = 0; i < 3000; ++i) section("Late" + std::to_string(i), irc / "elsewhere" / ("late" + std::to_string(i)));
    section("FAR", birds);                // met again: left out
    section("Nested", birds / "Nested");  // far down: it counts
    if (!GetParam())
        text += "[Tail]\r\nName=Tail";  // names no folder, whether it is read or not
    ASSERT_GT(text.size(), 2 * kPiece + 100000);
    ircmaker::WriteText(triggers / "Many.trg", text);

    const SweepGuard guard = doc->GetSweepGuard(ircmaker::Win(birds, true), "Birds");
    std::string whats;
    for (const ProtectedFolder& p : guard.inside)
        whats += p.what + ";";
    EXPECT_EQ(whats,
              "the folder of collection Straddle;the folder of collection AfterCrLf;"
              "the folder of collection Nested;")
        << guard.Reason();
    // A folder each named only on either side of an end of a piece.
    for (const char* far : {"0", "late0", "late2999"})
        EXPECT_EQ(doc->GetSweepGuard(ircmaker::Win(irc / "elsewhere" / far, true), "").inside.size(), 1u) << far;
    EXPECT_EQ(doc->GetSweepGuard(ircmaker::Win(irc / "elsewhere" / std::to_string(fillers - 1), true), "")
                  .inside.size(),
              1u)
        << "the last filler";
}

INSTANTIATE_TEST_SUITE_P(Ends, SweepGuardLargeTrigger, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "InALineEnd" : "WithoutALineEnd");
                         });

}  // namespace
