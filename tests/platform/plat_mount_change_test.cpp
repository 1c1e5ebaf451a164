// A change of the mount table changes only what it can: the folders at or
// below a mount point that came, went or changed, and those reached
// through a link. The rest keep their resolution across the change.
#include "platform/Drives.h"
#include "platform/FolderIdentity.h"
#include "platform/Paths.h"
#include "plat_test_util.h"
#include "tests/support/OtherVolume.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class MountChange : public plattest::DriveCTest {
protected:
    void SetUp() override
    {
        DriveCTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting needs root";
        for (const char* f : {"coll/A1", "other/B1", "elsewhere", "target/T", "links"})
            fs::create_directories(dir / f);
        plattest::WriteFile(dir / "coll/A1/Old.jpg", "old");
        plattest::WriteFile(dir / "target/T/Old.jpg", "old");
        fs::create_directory_symlink(dir / "target/T", dir / "links/L");
        for (const char* f : {"", "coll", "other", "target", "links"})
            Settle(dir / f);
    }
    // Changed an hour ago: what the folder decides is kept.
    static void Settle(const fs::path& folder)
    {
        const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
    }
    // A file in a folder as a look-up without case finds it; "" when the
    // look-up finds no such file.
    static std::string Found(const std::string& win)
    {
        std::string native;
        bool missing = false;
        if (!plat::ToNative(win, native, missing) || missing)
            return {};
        return fs::path(native).filename().string();
    }
};

// Each row mounts (or unmounts) a tmpfs that holds NEW.jpg where it says,
// after the folder was resolved, kept and looked into; the folder is then
// resolved again and looked into as a check would.
TEST_F(MountChange, OnlyFoldersAtOrBelowAChangedMountPointAreResolvedAgain)
{
    const struct {
        const char* what;
        const char* folder;      // the collection's folder
        const char* mountAt;     // where the tmpfs is mounted
        bool mountedBefore;      // mounted before the folder is resolved, and taken away
        bool kept;               // the folder's resolution stays
        const char* holdsInTmpfs;  // where NEW.jpg lies in the tmpfs
    } cases[] = {
        {"a mount elsewhere", "C:\\coll\\A1\\", "elsewhere", false, true, "NEW.jpg"},
        {"a mount on the folder", "C:\\coll\\A1\\", "coll/A1", false, false, "NEW.jpg"},
        {"a mount on a folder above it", "C:\\coll\\A1\\", "coll", false, false, "A1/NEW.jpg"},
        {"the mount it lay in taken away", "C:\\coll\\A1\\", "coll/A1", true, false, "NEW.jpg"},
        {"a mount on a link's target", "C:\\links\\L\\", "target/T", false, false, "NEW.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<OtherVolume> volume;
        const auto mountIt = [&] {
            volume.emplace(dir / c.mountAt, "4m");
            ASSERT_TRUE(volume->mounted) << volume->why;
            const fs::path in = fs::path(dir / c.mountAt) / c.holdsInTmpfs;
            fs::create_directories(in.parent_path());
            plattest::WriteFile(in, "new");
            Settle(in.parent_path());
            Settle(dir / c.mountAt);
        };
        if (c.mountedBefore)
            mountIt();
        const std::vector<std::string> folders{c.folder, "C:\\other\\B1\\"};
        const auto resolve = [&](std::shared_ptr<const plat::FolderResolver::Basis>& basis) {
            plat::FolderResolver r;
            return r.ResolveAll(folders, basis);
        };
        std::shared_ptr<const plat::FolderResolver::Basis> basis;
        resolve(basis);
        const auto before = resolve(basis);  // from what was kept
        const std::string file = std::string(c.folder) + "old.JPG";
        const std::string fresh = std::string(c.folder) + "new.JPG";
        EXPECT_EQ(Found(file), c.mountedBefore ? "" : "Old.jpg");
        EXPECT_EQ(Found(fresh), c.mountedBefore ? "NEW.jpg" : "");

        if (c.mountedBefore)
            volume.reset();
        else
            mountIt();
        std::shared_ptr<const plat::FolderResolver::Basis> after;
        const auto now = resolve(after);
        const plat::ResolvedFolder truth = plat::ResolveFolder(c.folder);
        ASSERT_FALSE(now[0]->chain.empty());
        EXPECT_EQ(now[0]->chain.front(), truth.chain.front()) << "the folder as it is on disk now";
        EXPECT_EQ(now[1], before[1]) << "B1 lies where nothing changed";
        if (c.kept) {
            EXPECT_EQ(now[0], before[0]) << "resolved again";
            ASSERT_TRUE(basis);
            EXPECT_TRUE(plat::FolderResolver::StillAsResolved(*basis));
        } else {
            EXPECT_NE(now[0]->chain.front(), before[0]->chain.front());
            EXPECT_TRUE(!basis || !plat::FolderResolver::StillAsResolved(*basis));
        }
        // What a check of the folder finds in it now.
        const bool covered = c.kept ? c.mountedBefore : !c.mountedBefore;
        EXPECT_EQ(Found(file), covered ? "" : "Old.jpg");
        EXPECT_EQ(Found(fresh), covered ? "NEW.jpg" : "");
    }
}

// What changed between two readings of the table, by mount point. (Other
// programs may mount meanwhile: only what this test did is asked about.)
TEST_F(MountChange, ChangesAreToldByMountPoint)
{
    const std::string elsewhere = fs::canonical(dir / "elsewhere").string();
    const std::string folder = fs::canonical(dir / "coll/A1").string();
    const auto names = [](const plat::MountChanges& c, const std::string& point) {
        return std::find(c.points.begin(), c.points.end(), point) != c.points.end();
    };
    const uint64_t start = plat::MountGeneration();
    {
        OtherVolume volume(dir / "elsewhere", "4m");
        ASSERT_TRUE(volume.mounted) << volume.why;
        const plat::MountChanges mounted = plat::MountChangesSince(start);
        ASSERT_TRUE(mounted.known);
        EXPECT_TRUE(names(mounted, elsewhere));
        EXPECT_TRUE(mounted.Touch(elsewhere + "/x"));
        EXPECT_TRUE(mounted.Touch(elsewhere));
        EXPECT_FALSE(mounted.Touch(folder));
        EXPECT_FALSE(mounted.Touch(elsewhere + "2"));
        EXPECT_TRUE(mounted.TouchAtOrBelow(fs::canonical(dir.path).string()));
        struct stat st;
        ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
        EXPECT_TRUE(mounted.TouchFileSystem(st.st_dev));
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_FALSE(mounted.TouchFileSystem(st.st_dev));
    }
    const plat::MountChanges undone = plat::MountChangesSince(start);
    EXPECT_TRUE(undone.known);
    EXPECT_TRUE(names(undone, elsewhere)) << "mounted and unmounted since";
    EXPECT_FALSE(plat::MountChangesSince(0).known) << "from before the first reading";
}

}  // namespace
