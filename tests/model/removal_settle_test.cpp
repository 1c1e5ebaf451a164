// A file moved to another disk (a hunt into a collection, a set-aside into
// the Removed folder) is copied, its copy named, then its source removed: a
// power cut between the two must not leave it at both places. Each move
// below is cut after each of its durability steps, each folder keeping only
// what was made to last or all done by then; the load's settling then
// leaves every file whole in exactly one place and says each one it moved
// or took back.
#include "settings_env.h"

#include "foundation/Log.h"
#include "model/InterruptedRemovals.h"
#include "platform/Durable.h"
#include "platform/FileOps.h"
#include "tests/platform/plat_power_cut.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using RemovalSettleTest = ModelEnv;

std::string DrainLog()
{
    std::string all;
    while (auto e = GetLogList().RemoveHead())
        all += e->GetText() + "\n";
    return all;
}

bool IsTemporary(const std::string& path) { return fs::path(path).filename().string().rfind(".nmc-", 0) == 0; }

}  // namespace

TEST_F(RemovalSettleTest, ACutBetweenACopysNameAndItsSourcesRemovalIsSettledAtTheNextStart)
{
    const std::string hunt = Native("D:\\Hunt\\"), coll = Native("D:\\Colls\\Beach 1\\"),
                      removed = Native("D:\\Removed\\"), settings = Native("D:\\Script\\Settings\\");
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;  // Windows path -> bytes, before the move
        std::function<void()> run;
    };
    const auto moveAlone = [](const std::string& from, const std::string& to, plat::ClashPolicy clash) {
        return [=] {
            plat::FileOpOptions o;
            o.forceCopy = true;  // as across two disks
            o.clash = clash;
            const plat::FileOpResult r = plat::CarefulMove(from, to, o);
            EXPECT_TRUE(r.ok) << r.error;
        };
    };
    const auto huntBatch = [](int count, std::size_t flushEvery) {
        return [=] {
            plat::FileOpBatch batch(flushEvery);
            plat::FileOpOptions o;
            o.forceCopy = true;
            o.clash = plat::ClashPolicy::Fail;
            o.batch = &batch;
            int ok = 0;
            o.done = [&ok](const plat::FileOpResult& r) { ok += r.ok; };
            for (int i = 0; i < count; ++i)
                plat::CarefulMove("D:\\Hunt\\h" + std::to_string(i) + ".jpg",
                                  "D:\\Colls\\Beach 1\\h" + std::to_string(i) + ".jpg", o);
            batch.Flush();
            EXPECT_EQ(ok, count);
        };
    };
    const auto huntFiles = [](int count) {
        std::map<std::string, std::string> files;
        for (int i = 0; i < count; ++i)
            files["D:\\Hunt\\h" + std::to_string(i) + ".jpg"] = "found picture " + std::to_string(i);
        return files;
    };
    const Case cases[] = {
        {"a stranger set aside alone",
         {{"D:\\Colls\\Beach 1\\stranger.jpg", "a stranger's bytes"}},
         moveAlone("D:\\Colls\\Beach 1\\stranger.jpg", "D:\\Removed\\stranger.jpg", plat::ClashPolicy::Fail)},
        {"a set-aside whose place is taken: a free name",
         {{"D:\\Colls\\Beach 1\\dup.jpg", "the duplicate"}, {"D:\\Removed\\dup.jpg", "another file set aside"}},
         moveAlone("D:\\Colls\\Beach 1\\dup.jpg", "D:\\Removed\\dup.jpg", plat::ClashPolicy::FreeName)},
        {"a hunt of three files in one batch", huntFiles(3), huntBatch(3, 64)},
        {"a hunt of five files, its batch flushed by itself every two", huntFiles(5), huntBatch(5, 2)},
    };
    std::vector<std::string> volumes;
    for (std::string v : {hunt, coll, removed, settings}) {
        while (v.size() > 1 && v.back() == '/')
            v.pop_back();
        volumes.push_back(v);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& v : {volumes[0], volumes[1], volumes[2]}) {
            fs::remove_all(v);
            fs::create_directories(v);
        }
        for (const auto& [path, bytes] : c.files)
            WriteText(path, bytes);
        EXPECT_EQ(SettleInterruptedRemovals("D:\\Script\\Settings\\"), 0);  // the notes' folder, none yet
        const plattest::Inventory before = plattest::TakeInventory(volumes);
        std::vector<plat::durable::Entry> journal;
        {
            plat::durable::JournalKept kept(true);
            c.run();
            journal = kept.Entries();
        }
        const plattest::Inventory after = plattest::TakeInventory(volumes);
        const plattest::PowerCut model(volumes, before, journal, after, true);
        // What the move left, kept by a second name: a cut that leaves a
        // file as it ended gives it back as the same file (its identity), as
        // a disk does.
        const fs::path stash = root / "stash";
        fs::remove_all(stash);
        fs::create_directories(stash);
        std::map<std::string, fs::path> kept;
        for (const auto& [path, item] : after)
            if (item.kind == 'f') {
                const fs::path link = stash / std::to_string(kept.size());
                fs::create_hard_link(path, link);
                kept[path] = link;
            }
        for (std::size_t k = 0; k < model.Cuts(); ++k)
            for (unsigned keep = 0; keep < (1u << volumes.size()); ++keep) {
                std::vector<bool> keepAll;
                for (std::size_t v = 0; v < volumes.size(); ++v)
                    keepAll.push_back(((keep >> v) & 1) != 0);
                SCOPED_TRACE("cut after step " + std::to_string(k) + " of " + std::to_string(journal.size()) +
                             ", keep " + std::to_string(keep));
                const plattest::PowerCut::State left = model.After(k, keepAll);
                // Each entry that differs made again (the settings files
                // stay as they are).
                const plattest::Inventory was = plattest::TakeInventory(volumes);
                for (auto it = was.rbegin(); it != was.rend(); ++it)
                    if (!left.tree.count(it->first))
                        fs::remove_all(it->first);
                for (const auto& [path, item] : left.tree) {
                    if (was.count(path) && was.at(path) == item)
                        continue;
                    fs::remove_all(path);
                    if (item.kind == 'd')
                        fs::create_directories(path);
                    else if (after.count(path) && after.at(path) == item)
                        fs::create_hard_link(kept.at(path), path);
                    else
                        std::ofstream(path, std::ios::binary) << item.content;
                }
                DrainLog();
                SettleInterruptedRemovals("D:\\Script\\Settings\\");
                const std::string said = DrainLog();
                const plattest::Inventory now = plattest::TakeInventory(volumes);
                // Each file whole at exactly one name (temporaries are the
                // leftover sweep's: never a file's only place here).
                for (const auto& [win, bytes] : c.files) {
                    int places = 0;
                    for (const auto& [path, item] : now)
                        places += item.kind == 'f' && item.content == bytes && !IsTemporary(path);
                    EXPECT_EQ(places, 1) << win << " at " << places << " places; said:\n" << said;
                }
                // What the settling changed it says, naming the file.
                for (const auto& [win, bytes] : c.files) {
                    const std::string native = Native(win).string();
                    const bool was = left.tree.count(native) != 0, is = now.count(native) != 0;
                    if (was != is) {
                        EXPECT_NE(said.find(win), std::string::npos) << win << " went unsaid:\n" << said;
                    }
                }
                // No note is left for a later start.
                for (const auto& [path, item] : now)
                    EXPECT_EQ(path.find("NMC_Removing_"), std::string::npos) << path << ": " << item.content << "\n" << said;
                if (HasFailure())
                    return;
            }
    }
}
