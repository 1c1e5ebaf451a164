// The careful path never leaves a user's file without a whole copy: not
// after a power cut at any step of a move to another file system, not
// after a sweep of what a cut run left, not when a disk refuses one step
// after another.
#include "platform/Durable.h"
#include "platform/FaultPoint.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "plat_power_cut.h"
#include "plat_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plattest::ReadFile;
using plattest::WriteFile;

namespace {

using plat::TemporaryPurpose;

// The lines the platform layer says, while it lives.
class LinesSaid {
public:
    LinesSaid()
    {
        plat::SetLogHandler([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LinesSaid() { plat::SetLogHandler(nullptr); }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The native paths that "kept as <path>" lines name.
std::set<std::string> KeptAs(const std::vector<std::string>& lines)
{
    std::set<std::string> kept;
    const std::string tag = ": kept as ";
    for (const std::string& line : lines)
        if (const auto at = line.rfind(tag); at != std::string::npos && line.find("only whole copy") != std::string::npos) {
            std::string native;
            const std::string shown = line.substr(at + tag.size());
            kept.insert(plat::ToNative(shown, native) ? native : shown);
        }
    return kept;
}

std::string Numbered(const std::string& path, int n)
{
    if (n == 0)
        return path;
    const std::size_t name = path.rfind('/') + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < name)
        dot = path.size();
    return path.substr(0, dot) + "(" + std::to_string(n) + ")" + path.substr(dot);
}

bool IsTemporary(const std::string& path) { return plat::IsOwnTemporaryName(path.substr(path.rfind('/') + 1)); }

// The own temporaries below a folder with the purposes they bear now.
void SeePurposes(const std::string& folder, std::size_t at,
                 std::vector<std::tuple<std::size_t, std::string, TemporaryPurpose>>& seen)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        TemporaryPurpose purpose;
        bool whole = false;
        if (IsTemporary(it->path().string()) && plat::ReadTemporaryPurpose(it->path().string(), purpose, whole))
            seen.emplace_back(at, it->path().string(), purpose);
    }
}

class PowerCuts : public plattest::DriveCTest {};

}  // namespace

// Each command × each cut after each of its steps, each volume keeping only
// what was made to last or all it was given: the start-up sweep on what is
// left finds every file whole at its own name, its destination or a free
// numbered name beside one, and says each one it names.
TEST_F(PowerCuts, AMoveToAnotherDiskLosesNoFileAtAnyCut)
{
    const std::string src = dir / "src", dst = dir / "dst";
    struct Command {
        const char* what;
        std::function<void()> make;                                      // the user's files in src
        std::function<void(const plat::FileOpOptions&)> run;             // the move
        std::map<std::string, std::string> destination;                  // native: a source -> where it goes
    };
    std::vector<Command> commands;
    commands.push_back({"a file",
                        [&] { WriteFile(src + "/a.jpg", std::string(70000, 'a')); },
                        [&](const plat::FileOpOptions& o) {
                            const auto r = plat::CarefulMove("C:\\src\\a.jpg", "C:\\dst\\a.jpg", o);
                            EXPECT_TRUE(r.ok) << r.error;
                        },
                        {{src + "/a.jpg", dst + "/a.jpg"}}});
    // `count` files moved in one batch (flushed every `flushEvery` files,
    // or only at its end when 0).
    const auto batchOf = [&](const char* what, const std::string& prefix, const std::string& content, int count,
                             std::size_t flushEvery) {
        Command c{what,
                  [=] {
                      for (int i = 0; i < count; ++i)
                          WriteFile(src + "/" + prefix + std::to_string(i) + ".jpg", content + std::to_string(i));
                  },
                  [=](const plat::FileOpOptions& given) {
                      auto b = flushEvery ? std::make_unique<plat::FileOpBatch>(flushEvery)
                                          : std::make_unique<plat::FileOpBatch>();
                      plat::FileOpOptions o = given;
                      o.batch = b.get();
                      int ok = 0;
                      o.done = [&](const plat::FileOpResult& r) { ok += r.ok; };
                      for (int i = 0; i < count; ++i)
                          plat::CarefulMove("C:\\src\\" + prefix + std::to_string(i) + ".jpg",
                                            "C:\\dst\\" + prefix + std::to_string(i) + ".jpg", o);
                      b->Flush();
                      EXPECT_EQ(ok, count);
                  },
                  {}};
        for (int i = 0; i < count; ++i) {
            const std::string name = "/" + prefix + std::to_string(i) + ".jpg";
            c.destination[src + name] = dst + name;
        }
        return c;
    };
    commands.push_back(batchOf("a batch of 20 files", "f", "picture ", 20, 0));
    // Flushed by itself when full: the names of one flush reach the disk
    // with the next flush's copies, the sources go then; the last few
    // copies are flushed one by one, their names by their folder.
    commands.push_back(batchOf("a batch of 36 files flushed every 16", "g", "photo ", 36, 16));
    commands.push_back({"a folder tree",
                        [&] {
                            fs::create_directories(src + "/T/sub/deep");
                            WriteFile(src + "/T/a.jpg", "top");
                            WriteFile(src + "/T/sub/b.jpg", "middle");
                            WriteFile(src + "/T/sub/deep/c.jpg", "deep");
                        },
                        [&](const plat::FileOpOptions& o) {
                            const auto r = plat::CarefulMove("C:\\src\\T", "C:\\dst\\T", o);
                            EXPECT_TRUE(r.ok) << r.error;
                        },
                        {{src + "/T", dst + "/T"}}});
    commands.push_back({"a link",
                        [&] { fs::create_symlink("pictures/elsewhere.jpg", src + "/l.jpg"); },
                        [&](const plat::FileOpOptions& o) {
                            const auto r = plat::CarefulMove("C:\\src\\l.jpg", "C:\\dst\\l.jpg", o);
                            EXPECT_TRUE(r.ok) << r.error;
                        },
                        {{src + "/l.jpg", dst + "/l.jpg"}}});

    for (const Command& c : commands) {
        SCOPED_TRACE(c.what);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(src);
        fs::create_directories(dst);
        c.make();
        const plattest::Inventory before = plattest::TakeInventory({src, dst});
        std::vector<std::tuple<std::size_t, std::string, TemporaryPurpose>> seen;
        std::vector<plat::durable::Entry> journal;
        {
            plat::durable::JournalKept kept;
            plat::FileOpOptions o;
            o.forceCopy = true;
            o.progress = [&](uint64_t, uint64_t) {
                SeePurposes(dst, kept.Entries().size(), seen);
                return true;
            };
            c.run(o);
            journal = kept.Entries();
        }
        // The journal tells the steps the model rests on.
        bool removed = false, renamed = false;
        for (const auto& e : journal) {
            removed = removed || (e.step == plat::durable::Step::Removed && e.path.rfind(src, 0) == 0);
            renamed = renamed || (e.step == plat::durable::Step::Renamed && e.to.rfind(dst, 0) == 0);
        }
        ASSERT_TRUE(removed && renamed) << "the journal lacks the move's steps";
        const plattest::Inventory after = plattest::TakeInventory({src, dst});
        const plattest::PowerCut model({src, dst}, before, journal, after);
        // The node each purpose seen was on.
        std::vector<std::pair<int, TemporaryPurpose>> seenOn;
        for (const auto& [at, where, given] : seen)
            seenOn.emplace_back(model.NodeAtStep(at, where), given);
        const auto destinationOf = [&](const std::string& path) -> std::pair<std::string, std::string> {
            for (const auto& [from, to] : c.destination)
                if (path == from || path.rfind(from + "/", 0) == 0)
                    return {from, to};
            return {};
        };

        for (std::size_t k = 0; k < model.Cuts(); ++k)
            for (int keep = 0; keep < 4; ++keep) {
                const std::vector<bool> keepAll{(keep & 1) != 0, (keep & 2) != 0};
                SCOPED_TRACE("cut after step " + std::to_string(k) + " of " + std::to_string(journal.size()) +
                             ", src keeps " + (keepAll[0] ? "all" : "what lasts") + ", dst keeps " +
                             (keepAll[1] ? "all" : "what lasts"));
                const plattest::PowerCut::State left = model.After(k, keepAll);
                // The state on disk again, the temporaries marked with the
                // purposes the command gave them.
                fs::remove_all(src);
                fs::remove_all(dst);
                fs::create_directories(src);
                fs::create_directories(dst);
                for (const auto& [path, item] : left.tree) {
                    if (item.kind == 'd')
                        fs::create_directory(path);
                    else if (item.kind == 'l')
                        fs::create_symlink(item.content, path);
                    else
                        WriteFile(path, item.content);
                }
                for (const auto& [path, item] : left.tree) {
                    if (!IsTemporary(path) || item.kind == 'l')
                        continue;
                    const int node = left.nodeAt.at(path);
                    TemporaryPurpose purpose;
                    bool known = false;
                    if (const std::string was = model.PathBefore(node); !was.empty()) {
                        purpose = {TemporaryPurpose::Aside, was, destinationOf(was).second};
                        known = true;
                    }
                    for (const auto& [on, given] : seenOn)
                        if (!known && on == node) {
                            purpose = given;
                            known = true;
                        }
                    // A cut leaves a source the command did not touch as
                    // it was: the stamp its copy bears is its own still.
                    if (known && purpose.kind == TemporaryPurpose::Copy && purpose.otherStamp != 0) {
                        const auto source = left.nodeAt.find(purpose.other);
                        if (source != left.nodeAt.end() && model.PathBefore(source->second) == purpose.other)
                            purpose.otherStamp = plat::FileStampOf(purpose.other);
                    }
                    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    ASSERT_GE(fd, 0) << path;
                    ASSERT_TRUE(plat::MarkOwnTemporary(fd)) << path;
                    if (known)
                        plat::SetTemporaryPurpose(fd, purpose);
                    if (item.kind == 'd' || model.BytesLast(node, k))
                        plat::SetTemporaryWhole(fd);
                    close(fd);
                }
                std::set<std::string> visibleBefore;
                for (const auto& [path, item] : plattest::TakeInventory({src, dst}))
                    if (!IsTemporary(path))
                        visibleBefore.insert(path);

                LinesSaid said;
                plat::RemoveOwnLeftovers(src, true);
                plat::RemoveOwnLeftovers(dst, true);
                const plattest::Inventory now = plattest::TakeInventory({src, dst});

                for (const auto& [path, item] : before) {
                    if (item.kind == 'd')
                        continue;
                    const auto [from, to] = destinationOf(path);
                    const std::string rel = path.substr(from.size());
                    bool found = false;
                    for (int n = 0; n < 10 && !found; ++n)
                        for (const std::string& at :
                             {Numbered(path, n), Numbered(to + rel, n), Numbered(from, n) + rel, Numbered(to, n) + rel})
                            found = found || (now.count(at) && now.at(at) == item);
                    EXPECT_TRUE(found) << path << " is lost";
                }
                // What came to a name in the sweep: the top of each.
                std::set<std::string> appeared, named;
                for (const auto& [path, item] : now)
                    if (!IsTemporary(path) && !visibleBefore.count(path))
                        appeared.insert(path);
                for (const std::string& path : appeared)
                    if (!appeared.count(path.substr(0, path.rfind('/'))))
                        named.insert(path);
                EXPECT_EQ(KeptAs(said.Take()), named) << "each file named is said";
                if (HasFailure())
                    return;
            }
    }
}

// Every sweep keeps what may be the last whole copy of a file: only a
// leftover whose file is whole elsewhere goes; the rest gets its name (a
// free one beside it when that is taken) and is said.
TEST(LastCopy, EverySweepRemovesOnlyWhatIsWholeElsewhere)
{
    plattest::TempDir top;
    struct Leftover {
        const char* what;
        TemporaryPurpose::Kind kind;
        const char* final;  // in the folder swept ("" none)
        const char* other;  // in "elsewhere" ("" none)
        bool whole;
        const char* bytes;
        const char* keptAs;  // "" when it is removed
        enum { None, AsItIs, Changed } stamp = None;  // of a copy: its source's, as it is now or since changed
        bool legacy = false;  // marked as the version before marked (two attributes)
    };
    const Leftover leftovers[] = {
        {"a copy whose source is gone", TemporaryPurpose::Copy, "a.jpg", "a.jpg", true, "A", "a.jpg"},
        {"a source taken aside whose copy is gone", TemporaryPurpose::Aside, "b.jpg", "b.jpg", true, "B", "b.jpg"},
        {"a whole new content whose file is gone", TemporaryPurpose::Write, "c.ini", "", true, "C", "c.ini"},
        {"a copy not yet whole, its source whole", TemporaryPurpose::Copy, "d.jpg", "d.jpg", false, "D", ""},
        {"a copy whose source holds the same", TemporaryPurpose::Copy, "e.jpg", "e.jpg", true, "E", ""},
        {"a copy whose name another file took", TemporaryPurpose::Copy, "f.jpg", "f.jpg", true, "F", "f(1).jpg"},
        {"a source aside whose copy holds the same", TemporaryPurpose::Aside, "g.jpg", "g.jpg", true, "G", ""},
        {"one of no known purpose", TemporaryPurpose::Unknown, "", "", false, "H", "nmc-copy-Unknwn"},
        {"an empty one of no known purpose", TemporaryPurpose::Unknown, "", "", false, "", ""},
        {"a copy whose source is where it was, whatever the copy holds", TemporaryPurpose::Copy, "i.jpg", "i.jpg",
         true, "I h", "", Leftover::AsItIs},
        {"a copy not yet whole whose source changed since", TemporaryPurpose::Copy, "j.jpg", "j.jpg", false, "J",
         "j.jpg", Leftover::Changed},
        {"a whole copy marked before, its source gone", TemporaryPurpose::Copy, "k.jpg", "k.jpg", true, "K", "k.jpg",
         Leftover::None, true},
        {"a copy marked before, not yet whole", TemporaryPurpose::Copy, "l.jpg", "l.jpg", false, "L", "",
         Leftover::None, true},
    };
    const struct {
        const char* name;
        std::function<int(const std::string& folder, const std::vector<std::string>& leftovers)> sweep;
    } sweeps[] = {
        {"RemoveOwnLeftover",
         [](const std::string&, const std::vector<std::string>& paths) {
             int removed = 0;
             for (const std::string& p : paths)
                 removed += plat::RemoveOwnLeftover(p);
             return removed;
         }},
        {"RemoveOwnLeftovers", [](const std::string& folder, const std::vector<std::string>&) {
             return plat::RemoveOwnLeftovers(folder);
         }},
        {"RemoveLeftoversNotedIn",
         [&top](const std::string& folder, const std::vector<std::string>&) {
             const std::string run = top / "run";
             fs::create_directories(run);
             WriteFile(run + "/" + plat::kWritingNoteName, folder + std::string(1, '\0'));
             return plat::RemoveLeftoversNotedIn(run);
         }},
        {"SweepOwnLeftoversOnFirstWrite", [](const std::string& folder, const std::vector<std::string>&) {
             plat::SweepOwnLeftoversOnFirstWrite(folder);
             return -1;
         }},
    };
    for (const auto& sweep : sweeps) {
        SCOPED_TRACE(sweep.name);
        const std::string folder = top / sweep.name, elsewhere = top / (std::string(sweep.name) + "-elsewhere");
        fs::create_directories(folder);
        fs::create_directories(elsewhere);
        WriteFile(elsewhere + "/d.jpg", "D");
        WriteFile(elsewhere + "/e.jpg", "E");
        WriteFile(elsewhere + "/g.jpg", "G");
        WriteFile(folder + "/f.jpg", "another file");
        WriteFile(elsewhere + "/i.jpg", "I whole");
        WriteFile(elsewhere + "/j.jpg", "J");
        std::vector<std::string> paths;
        int removable = 0;
        for (const Leftover& l : leftovers) {
            std::string path;
            const int fd = plat::MakeOwnTemporaryFile(folder, plat::kCopyTemporaryPrefix, path);
            ASSERT_GE(fd, 0);
            if (l.kind == TemporaryPurpose::Unknown) {
                close(fd);
                const std::string unknown = folder + "/.nmc-copy-" + (*l.bytes ? "Unknwn" : "Empty0");
                fs::rename(path, unknown);
                path = unknown;
                const int again = open(path.c_str(), O_RDWR);
                ASSERT_EQ(write(again, l.bytes, strlen(l.bytes)), ssize_t(strlen(l.bytes)));
                close(again);
            } else if (l.legacy) {
                ASSERT_EQ(write(fd, l.bytes, strlen(l.bytes)), ssize_t(strlen(l.bytes)));
                struct stat st;
                ASSERT_EQ(fstat(fd, &st), 0);
                const std::string mark = "temporary " + std::to_string(st.st_ino) + " 0123456789abcdef";
                const std::string purpose = std::string("c ") + (l.whole ? "1" : "0") + std::string(1, '\0') +
                                            folder + "/" + l.final + std::string(1, '\0') + elsewhere + "/" + l.other;
                ASSERT_EQ(fsetxattr(fd, "user.nimbarcheck", mark.data(), mark.size(), 0), 0);
                ASSERT_EQ(fsetxattr(fd, "user.nimbarcheck.purpose", purpose.data(), purpose.size(), 0), 0);
                close(fd);
            } else {
                ASSERT_EQ(write(fd, l.bytes, strlen(l.bytes)), ssize_t(strlen(l.bytes)));
                const std::string other = *l.other ? elsewhere + "/" + l.other : std::string();
                const uint64_t stamp = l.stamp == Leftover::None ? 0 : plat::FileStampOf(other);
                if (l.stamp == Leftover::Changed)
                    WriteFile(other, "J, changed");
                plat::SetTemporaryPurpose(fd, {l.kind, *l.final ? folder + "/" + l.final : std::string(), other, stamp});
                if (l.whole)
                    plat::SetTemporaryWhole(fd);
                close(fd);
            }
            paths.push_back(path);
            removable += !*l.keptAs;
        }
        LinesSaid said;
        const int removed = sweep.sweep(folder, paths);
        if (removed >= 0) {
            EXPECT_EQ(removed, removable) << "a leftover given its name is not counted as removed";
        }
        std::set<std::string> keptAs;
        for (std::size_t i = 0; i < std::size(leftovers); ++i) {
            const Leftover& l = leftovers[i];
            SCOPED_TRACE(l.what);
            EXPECT_FALSE(fs::exists(fs::symlink_status(paths[i]))) << "the leftover stays as it was";
            if (*l.keptAs) {
                EXPECT_EQ(ReadFile(folder + "/" + l.keptAs), l.bytes);
                keptAs.insert(folder + "/" + l.keptAs);
                char mark[256];
                EXPECT_LT(getxattr((folder + "/" + l.keptAs).c_str(), "user.nimbarcheck", mark, sizeof mark), 0)
                    << "the mark comes off once named";
            }
        }
        EXPECT_EQ(ReadFile(folder + "/f.jpg"), "another file");
        EXPECT_EQ(KeptAs(said.Take()), keptAs);
    }
}

// A disk that refuses one step after another while a moved file's source
// goes, or the flush of its copy's name: the file stays whole, at its name
// or as its copy (kept, said), and a later sweep removes a source left
// aside only once it finds its copy whole.
TEST_F(PowerCuts, ADiskRefusingEachStepLeavesTheFileWhole)
{
    const struct {
        const char* what;
        plat::fault::FaultPlan plan;
        bool takeBack;
        bool sourceAtItsName;  // else aside, with its copy kept
        bool copyKept;
    } cases[] = {
        // The copy's rename is the first of these kinds; then the source's
        // delete, then the rename that gives it its name back.
        {"delete and name back refused", {plat::fault::kUnlink | plat::fault::kRename, 2, 0, EROFS}, false, false, true},
        {"delete and name back refused, taking back", {plat::fault::kUnlink | plat::fault::kRename, 2, 0, EROFS}, true,
         false, true},
        // The copy's own flush first, then its folder's. A copy whose name
        // may not survive a power cut goes again either way: no second copy.
        {"the copy's name not flushed", {plat::fault::kFsync, 2, 1, EIO}, false, true, false},
        {"the copy's name not flushed, taking back", {plat::fault::kFsync, 2, 1, EIO}, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "s");
        fs::remove_all(dir / "d");
        fs::create_directories(dir / "s");
        fs::create_directories(dir / "d");
        WriteFile(dir / "s/a.jpg", "the only picture");
        plat::FileOpResult r;
        {
            plat::fault::FaultArmed armed(c.plan);
            plat::FileOpOptions o;
            o.forceCopy = true;
            o.takeBack = c.takeBack;
            r = plat::CarefulMove("C:\\s\\a.jpg", "C:\\d\\a.jpg", o);
            EXPECT_GT(armed.Failed(), 0);
        }
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
        EXPECT_EQ(fs::exists(dir / "s/a.jpg"), c.sourceAtItsName) << r.error;
        EXPECT_EQ(fs::exists(dir / "d/a.jpg"), c.copyKept) << r.error;
        if (c.copyKept) {
            EXPECT_TRUE(r.sourceLeft) << r.error;
            EXPECT_EQ(ReadFile(dir / "d/a.jpg"), "the only picture");
        }
        if (!c.sourceAtItsName) {
            EXPECT_NE(r.error.find("could not be given back"), std::string::npos) << r.error;
        }
        // A later sweep of the source's folder: what lies aside goes only
        // because its copy is whole.
        plat::RemoveOwnLeftovers(dir / "s");
        std::size_t copies = 0;
        for (const auto& at : {dir / "s/a.jpg", dir / "d/a.jpg"})
            copies += fs::exists(at) && ReadFile(at) == "the only picture";
        EXPECT_GE(copies, 1u);
        for (const auto& e : fs::directory_iterator(dir / "s"))
            EXPECT_FALSE(IsTemporary(e.path().string())) << e.path() << " stays aside";
    }
}
