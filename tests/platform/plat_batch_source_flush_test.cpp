// The sources a batch of moves removed are made to last together: each
// folder they left flushed once after the batch's last removal (where they
// left many folders, their file system once), and only then is any move
// told, or the batch's removal note let go (which flushes none of them
// again).
#include "platform/Durable.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/RemovalNote.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using plattest::TempDir;
using plattest::WriteFile;
using plat::durable::Entry;
using plat::durable::Step;

namespace {

bool Below(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

TEST(BatchSourceFlush, TheFoldersTheSourcesLeftAreFlushedOnceBeforeAnyMoveIsTold)
{
    struct Case {
        const char* name;
        int folders, filesEach;
        bool note;               // the moves keep a removal note of their own
        bool wholeFileSystem;    // more folders than are flushed one by one
    };
    const Case cases[] = {
        {"three folders", 3, 8, false, false},
        {"three folders, with the batch's removal note", 3, 8, true, false},
        {"twelve folders", 12, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string from = dir / "from", to = dir / "to", notes = dir / "notes";
        std::vector<std::string> sources;
        for (int f = 0; f < c.folders; ++f)
            for (int i = 0; i < c.filesEach; ++i) {
                const std::string folder = from + "/d" + std::to_string(f);
                std::filesystem::create_directories(folder);
                sources.push_back(folder + "/f" + std::to_string(i) + ".jpg");
                WriteFile(sources.back(), "bytes of " + sources.back());
            }
        std::filesystem::create_directories(to);
        std::filesystem::create_directories(notes);
        plat::SetRemovalNoteFolder([&] { return c.note ? notes : std::string(); });
        std::vector<Entry> journal;
        std::vector<std::size_t> toldAt;  // the journal's length as each move was told
        int told = 0, ok = 0;
        {
            plat::durable::JournalKept kept;
            {
                plat::FileOpBatch batch(1000, uint64_t(1) << 30);
                for (const std::string& src : sources) {
                    plat::FileOpOptions o;
                    o.forceCopy = true;  // as across file systems
                    o.batch = &batch;
                    o.done = [&](const plat::FileOpResult& r) {
                        ++told;
                        ok += r.ok ? 1 : 0;
                        toldAt.push_back(kept.Entries().size());
                    };
                    plat::CarefulMove(plat::WindowsPath(src), plat::WindowsPath(to + src.substr(from.size())), o);
                }
                batch.Flush();
            }
            journal = kept.Entries();
        }
        plat::SetRemovalNoteFolder(nullptr);
        ASSERT_EQ(told, int(sources.size()));
        EXPECT_EQ(ok, told);
        for (const std::string& src : sources)
            EXPECT_FALSE(std::filesystem::exists(src)) << src;
        if (c.note) {
            EXPECT_TRUE(std::filesystem::is_empty(notes)) << "the batch's note went";
        }

        int lastRemoved = -1;
        std::map<std::string, int> folderFlushes;  // of the source folders
        std::vector<int> fileSystemFlushes;        // from a source folder, after the first removal there
        for (int i = 0; i < int(journal.size()); ++i) {
            const Entry& e = journal[i];
            if (e.step == Step::Removed && Below(e.path, from))
                lastRemoved = i;
            if (e.step == Step::FolderSynced && Below(e.path, from))
                ++folderFlushes[e.path];
            if (e.step == Step::FileSystemSynced && Below(e.path, from) && lastRemoved >= 0)
                fileSystemFlushes.push_back(i);
        }
        ASSERT_GE(lastRemoved, 0);
        int lastFlush = -1;
        for (int i = 0; i < int(journal.size()); ++i)
            if ((journal[i].step == Step::FolderSynced || journal[i].step == Step::FileSystemSynced) &&
                Below(journal[i].path, from))
                lastFlush = i;
        if (c.wholeFileSystem) {
            EXPECT_TRUE(folderFlushes.empty()) << "no folder flushed one by one";
            EXPECT_EQ(fileSystemFlushes.size(), 1u) << "one flush of the one file system";
        } else {
            EXPECT_EQ(int(folderFlushes.size()), c.folders);
            for (const auto& [folder, n] : folderFlushes)
                EXPECT_EQ(n, 1) << folder << ": flushed once, after the last removal there";
            EXPECT_TRUE(fileSystemFlushes.empty());
        }
        EXPECT_GT(lastFlush, lastRemoved) << "the removals flushed after the last of them";
        ASSERT_FALSE(toldAt.empty());
        EXPECT_GT(int(toldAt.front()), lastFlush) << "and before any move is told";
    }
}

}  // namespace
