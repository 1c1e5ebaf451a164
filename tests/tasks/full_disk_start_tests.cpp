// A start on a program folder whose drive is full: the program reads all it
// needs, so it opens with every record; the start-up file it cannot write is
// said in red and left as it was.
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "model/NimbarCheckDoc.h"
#include "tests/support/OtherVolume.h"
#include "tests/support/TestDocument.h"
#include "tests/support/Unattended.h"
#include "tests/ui/IrcFolderMaker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Gives the file's bytes unchanged; a file that cannot be opened gives an empty string, so the
// caller must rule that out before comparing two reads.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(FullDiskStart, AStartOnAFullProgramDiskOpensAndSaysTheRefusedWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small disk";
    const fs::path work = fs::temp_directory_path() / ("nmcfullstart" + std::to_string(getpid()));
    fs::remove_all(work);
    const fs::path irc = work / "irc";
    ircmaker::Make(irc, ircmaker::Sample());
    Unattended ui;
    SetUserInteraction(&ui);
    {
        // Only the program folder lies on the small disk; the IRC folder stays outside it, so
        // filling the disk leaves the script's files alone.
        OtherVolume disk(work / "prog", "512k");
        if (!disk.mounted)
            GTEST_SKIP() << disk.why;
        std::size_t records = 0;
        {
            // The first start, with room left, gives the record count to compare with; its
            // document is closed before the disk fills.
            auto doc = OpenTestDocument(work, irc);
            ASSERT_TRUE(doc);
            records = doc->collections.size();
            ASSERT_GT(records, 0u);
        }
        // The disk fills up.
        {
            std::ofstream fill(work / "prog" / "filler.bin", std::ios::binary);
            const std::string block(4096, 'x');
            // The flush makes each block reach the disk, so a full disk ends the loop at once:
            // 512k takes at most 128 blocks of 4096 bytes.
            while (fill.write(block.data(), block.size()) && fill.flush()) {
            }
        }
        const fs::path ini = work / "prog" / "nimbarcheck.ini";
        const std::string before = ReadAll(ini);
        ASSERT_FALSE(before.empty());
        // Empties the log, so that the lines read below come from the second start alone.
        while (GetLogList().RemoveHead()) {
        }
        {
            auto doc = OpenTestDocument(work, irc);
            ASSERT_TRUE(doc) << "the start ended on a full disk";
            EXPECT_EQ(doc->collections.size(), records);
            // The message is evaluated only when the check fails, so front() is never called on an
            // empty list.
            EXPECT_TRUE(ui.asked.empty()) << ui.asked.front();
        }
        bool said = false;
        while (auto e = GetLogList().RemoveHead()) {
            const std::string& text = e->GetText();
            // The literal is split because "\x0304" would be read as one hex escape; rfind at
            // position 0 tests how the line begins.
            said = said || (text.rfind("\x03" "04", 0) == 0 && text.find("nimbarcheck.ini") != std::string::npos &&
                            text.find("cannot be written now") != std::string::npos);
        }
        EXPECT_TRUE(said) << "the refused write of the start-up file is said in red";
        EXPECT_EQ(ReadAll(ini), before);
    }
    SetUserInteraction(nullptr);
    std::error_code ec;
    fs::remove_all(work, ec);
}
