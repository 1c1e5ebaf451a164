// A file that a move copies (another file system) leaves its old place only
// once its copy is on the disk under its name, and its leaving is on the
// disk too before the move returns: a power cut after the move leaves the
// file at one place, never at its old place again beside its copy.
#include "platform/Durable.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using plattest::ReadFile;
using plattest::TempDir;
using plattest::WriteFile;
using plat::durable::Entry;
using plat::durable::Step;

namespace {

int IndexOf(const std::vector<Entry>& journal, Step step, const std::string& path, int from = 0)
{
    for (int i = from; i < int(journal.size()); ++i)
        if (journal[i].step == step && (journal[i].path == path || journal[i].to == path))
            return i;
    return -1;
}

// The first step at or after `from` that makes the names in `folder` durable.
int FolderFlushed(const std::vector<Entry>& journal, const std::string& folder, int from)
{
    for (int i = std::max(0, from); i < int(journal.size()); ++i)
        if ((journal[i].step == Step::FolderSynced && journal[i].path == folder) ||
            journal[i].step == Step::FileSystemSynced)
            return i;
    return -1;
}

TEST(SourceLeaves, ACopiedMoveFlushesTheCopyBeforeTheSourceGoesAndTheSourceFolderAfter)
{
    // Each way a move copies: a lone file, one in a batch, one whose
    // folder is taken with it.
    struct Case {
        const char* name;
        bool batch;
        bool folder;
    };
    for (const Case& c : {Case{"a lone file", false, false}, Case{"a file of a batch", true, false},
                          Case{"a folder", false, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string from = dir / "from", to = dir / "to";
        std::filesystem::create_directories(from + "/sub");
        std::filesystem::create_directories(to);
        const std::string src = c.folder ? from + "/sub/a.jpg" : from + "/a.jpg";
        WriteFile(src, "the picture's bytes");
        const std::string moved = c.folder ? from + "/sub" : src;
        const std::string dst = c.folder ? to + "/sub" : to + "/a.jpg";
        std::vector<Entry> journal;
        plat::FileOpResult r;
        {
            plat::durable::JournalKept kept;
            plat::FileOpOptions o;
            o.forceCopy = true;  // as across file systems
            if (c.batch) {
                plat::FileOpBatch batch;
                o.batch = &batch;
                o.done = [&](const plat::FileOpResult& x) { r = x; };
                plat::CarefulMove(plat::WindowsPath(moved), plat::WindowsPath(dst), o);
                batch.Flush();
            } else {
                r = plat::CarefulMove(plat::WindowsPath(moved), plat::WindowsPath(dst), o);
            }
            journal = kept.Entries();
        }
        ASSERT_TRUE(r.ok) << r.error;
        const std::string copy = c.folder ? to + "/sub/a.jpg" : to + "/a.jpg";
        EXPECT_EQ(ReadFile(copy), "the picture's bytes");
        EXPECT_FALSE(std::filesystem::exists(src));
        // The copy named and its name flushed before the source leaves.
        // (A folder is copied whole under a temporary name, then named.)
        const std::string copyNamed = c.folder ? dst : copy;
        const int named = IndexOf(journal, Step::Renamed, copyNamed);
        ASSERT_GE(named, 0);
        const int copyFlushed = FolderFlushed(journal, plat::ParentOfNative(copyNamed), named + 1);
        ASSERT_GE(copyFlushed, 0);
        int gone = -1;
        std::string goneFrom;
        for (int i = 0; i < int(journal.size()); ++i)
            if (journal[i].step == Step::Removed &&
                plat::ParentOfNative(journal[i].path) == plat::ParentOfNative(src) && gone < 0) {
                gone = i;
                goneFrom = plat::ParentOfNative(journal[i].path);
            }
        ASSERT_GE(gone, 0) << "the source's removal is noted";
        EXPECT_LT(copyFlushed, gone) << "the copy is durable under its name before the source leaves";
        EXPECT_GE(FolderFlushed(journal, goneFrom, gone + 1), 0)
            << "the source's leaving is flushed before the move returns";
    }
}

}  // namespace
