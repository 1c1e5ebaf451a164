#include "platform/FolderIdentity.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "plat_test_util.h"
#include "tests/support/ExfatDisk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;

class FolderIdentity : public plattest::DriveCTest {
protected:
    void SetUp() override
    {
        DriveCTest::SetUp();
        fs::create_directories(dir / "irc/nimbar");
        fs::create_directories(dir / "irc/collections/A1");
        fs::create_directories(dir / "links");
        fs::create_directory_symlink(dir / "irc", dir / "links/irc");
        fs::create_directory_symlink(dir / "irc/nimbar", dir / "links/script");
        plattest::WriteFile(dir / "irc/mirc.ini", "[rfiles]");
        plat::SetDrive('Q', dir.path);  // a second letter for the same folder
    }
};

// Same folder, below, or neither, however each side is written.
TEST_F(FolderIdentity, FoldersCompareAsTheyResolveOnDisk)
{
    enum Is { Same, Below, Neither };
    const struct {
        const char* inner;
        const char* outer;
        Is is;
    } cases[] = {
        {"C:\\irc", "C:\\irc\\", Same},
        {"c:/IRC//", "C:\\irc", Same},                       // either separator, doubled, letter case
        {"C:\\irc\\collections\\..\\", "C:\\irc", Same},     // ".."
        {"C:\\links\\irc\\", "C:\\irc", Same},               // a link to it
        {"Q:\\irc", "C:\\irc", Same},                        // another drive letter
        {"C:\\irc\\collections\\A1", "c:/irc//", Below},
        {"C:\\links\\script\\", "C:\\irc", Below},           // a link to a folder below it
        {"C:\\links\\script\\new\\x", "Q:\\irc\\", Below},   // not there yet, below it all the same
        {"C:\\irc", "C:\\irc\\collections", Neither},
        {"C:\\irc2", "C:\\irc", Neither},                    // not a part of the path
        {"C:\\links", "C:\\irc", Neither},
        {"C:\\new\\a", "C:\\NEW\\", Below},                  // neither exists: by text, without case
        {"C:\\new", "c:/new", Same},
        {"C:\\new\\a", "C:\\irc", Neither},
        {"D:\\x\\y", "d:/x", Below},                         // an unmapped letter: by text
        {"D:\\x", "C:\\irc", Neither},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.inner) + " / " + c.outer);
        const plat::ResolvedFolder inner = plat::ResolveFolder(c.inner), outer = plat::ResolveFolder(c.outer);
        EXPECT_EQ(plat::SameFolder(inner, outer), c.is == Same);
        EXPECT_EQ(plat::SameFolder(outer, inner), c.is == Same);
        EXPECT_EQ(plat::IsSameOrBelowFolder(inner, outer), c.is != Neither);
        if (c.is == Below) {
            EXPECT_FALSE(plat::IsSameOrBelowFolder(outer, inner));
        }
        plat::FolderResolver r;
        EXPECT_EQ(r.FolderKey(c.inner) == r.FolderKey(c.outer), c.is == Same);
    }
}

TEST_F(FolderIdentity, PlacesAndFilesCompareTheSameWay)
{
    plat::FolderResolver r;
    EXPECT_TRUE(r.SamePlace("c:/irc//MIRC.INI", "C:\\links\\irc\\mirc.ini"));
    EXPECT_EQ(r.PlaceKey("c:/irc//MIRC.INI"), r.PlaceKey("Q:\\irc\\mirc.ini"));
    EXPECT_FALSE(r.SamePlace("C:\\irc\\mirc.ini", "C:\\irc\\nimbar\\mirc.ini"));
    EXPECT_NE(r.PlaceKey("C:\\irc\\mirc.ini"), r.PlaceKey("C:\\irc\\nimbar\\mirc.ini"));
    EXPECT_TRUE(plat::SameFile("C:\\links\\irc\\mirc.ini", "Q:\\irc\\MIRC.ini"));
    EXPECT_FALSE(plat::SameFile("C:\\irc\\mirc.ini", "C:\\irc\\nimbar\\mirc.ini"));  // not there
}

// The folders of many collections are resolved together, and again for the
// next task from what was kept: a folder replaced by a link, or a parent
// that comes to lead elsewhere, is seen all the same.
TEST_F(FolderIdentity, FoldersResolvedTogetherFollowChangesBetweenTasks)
{
    fs::create_directories(dir / "coll/B1");
    fs::create_directories(dir / "other/A1");
    fs::create_directories(dir / "other/B1");
    auto settle = [&](const std::string& folder) {  // changed an hour ago: what it decides is kept
        const struct timespec old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
    };
    fs::create_directories(dir / "coll/A1");
    settle(dir / "coll");
    settle(dir / "other");
    const std::vector<std::string> folders{"C:\\coll\\A1\\", "C:\\coll\\b1\\", "C:\\coll\\new\\"};
    auto resolve = [&] {
        plat::FolderResolver r;
        std::vector<plat::ResolvedFolder> out;
        for (const auto& f : r.ResolveAll(folders))
            out.push_back(*f);
        return out;
    };
    auto same = [](const plat::ResolvedFolder& f, const std::string& win) {
        return plat::SameFolder(f, plat::ResolveFolder(win));
    };
    for (int task = 0; task < 2; ++task) {  // afresh, then from what was kept
        const auto r = resolve();
        EXPECT_TRUE(r[0].exists && same(r[0], "C:\\coll\\A1"));
        EXPECT_TRUE(r[1].exists && same(r[1], "C:\\coll\\B1"));
        EXPECT_FALSE(r[2].exists);
    }
    // A1 becomes a link to the IRC client's folder; "new" is made.
    fs::remove(dir / "coll/A1");
    fs::create_directory_symlink(dir / "irc", dir / "coll/A1");
    fs::create_directories(dir / "coll/new");
    auto r = resolve();
    EXPECT_TRUE(same(r[0], "C:\\irc"));
    EXPECT_TRUE(r[2].exists);
    settle(dir / "coll");
    r = resolve();  // kept
    EXPECT_TRUE(same(r[0], "C:\\irc"));
    // The parent itself comes to lead to another folder, whose entries have
    // not changed for an hour.
    fs::rename(dir / "coll", dir / "coll.old");
    fs::create_directory_symlink(dir / "other", dir / "coll");
    settle(dir / "other");
    r = resolve();
    EXPECT_TRUE(same(r[0], "C:\\other\\A1"));
    EXPECT_TRUE(same(r[1], "C:\\other\\B1"));
    EXPECT_FALSE(r[2].exists);
}

}  // namespace

namespace {

// A disk that folds case and gives each spelling of a name an inode of its
// own (as some FUSE drivers do), stood for by two real folders: "BETA", as
// the disk lists it, and "beta", a spelling it finds but does not list.
class FoldingDisk : public FolderIdentity {
protected:
    void SetUp() override
    {
        FolderIdentity::SetUp();
        for (const char* f : {"disk/BETA/sub", "disk/beta/sub", "disk/ALPHA"})
            fs::create_directories(dir / f);
        plattest::WriteFile(dir / "disk/BETA/x.jpg", "x");
        plattest::WriteFile(dir / "disk/beta/x.jpg", "x");
        disk = dir / "disk";
    }
    void TearDown() override
    {
        plat::SetCaseFoldingDiskForTests({});
        FolderIdentity::TearDown();
    }
    // The disk folds case (or not); its folder lists "BETA" for any spelling.
    void Folding(bool folds)
    {
        plat::CaseFoldingDisk fake;
        fake.probe = [this, folds](const std::string& folder) {
            struct stat st {};
            stat(folder.c_str(), &st);
            ++probes[st.st_dev];
            return folds ? 1 : 0;
        };
        fake.listed = [this](const std::string& folder, const std::string& name, std::string& listed) {
            if (folder == disk && plat::UpperCp1252(name) == "BETA") {
                listed = "BETA";
                return true;
            }
            return plat::ListedName(folder, name, listed);
        };
        plat::SetCaseFoldingDiskForTests(fake);
    }
    std::string disk;
    std::map<dev_t, int> probes;  // file system -> times asked
};

// Every question of identity takes the name as the folding disk lists it;
// a disk that does not fold keeps the two spellings apart.
TEST_F(FoldingDisk, SpellingsTheDiskFindsNameTheFolderItLists)
{
    for (const bool folds : {true, false}) {
        SCOPED_TRACE(folds ? "folds case" : "keeps case");
        Folding(folds);
        const plat::ResolvedFolder beta = plat::ResolveFolder("C:\\disk\\beta\\"),
                                   BETA = plat::ResolveFolder("C:\\disk\\BETA"),
                                   sub = plat::ResolveFolder("C:\\disk\\beta\\sub");
        EXPECT_EQ(plat::SameFolder(beta, BETA), folds);
        EXPECT_EQ(plat::IsSameOrBelowFolder(sub, BETA), folds);
        EXPECT_FALSE(plat::SameFolder(beta, plat::ResolveFolder("C:\\disk\\ALPHA")));
        plat::FolderResolver r;
        EXPECT_EQ(r.SameFolder("C:\\disk\\beta", "C:\\disk\\BETA\\"), folds);
        EXPECT_EQ(r.FolderKey("C:\\disk\\beta") == r.FolderKey("C:\\disk\\BETA"), folds);
        EXPECT_EQ(r.PlaceKey("C:\\disk\\beta\\x.jpg") == r.PlaceKey("C:\\disk\\BETA\\X.JPG"), folds);
        EXPECT_EQ(r.LeadsOutOf("C:\\disk\\beta\\sub\\x.jpg", "C:\\disk\\BETA").empty(), folds);
        const auto all = r.ResolveAll({"C:\\disk\\beta\\", "C:\\disk\\BETA\\"});
        EXPECT_EQ(plat::SameFolder(*all[0], *all[1]), folds);
        EXPECT_EQ(plat::SameFile("C:\\disk\\beta\\x.jpg", "C:\\disk\\BETA\\x.jpg"), folds);
        plat::FolderId a, b;
        ASSERT_TRUE(plat::FileIdentity("C:\\disk\\beta\\x.jpg", a) && plat::FileIdentity("C:\\disk\\BETA\\x.jpg", b));
        EXPECT_EQ(a == b, folds);
    }
}

// The disk is asked once per mounted file system, however many names are
// resolved on it; the real look at a disk that keeps case says so.
TEST_F(FoldingDisk, TheDiskIsAskedOncePerFileSystem)
{
    Folding(true);
    for (const char* f : {"C:\\disk\\beta", "C:\\disk\\ALPHA", "C:\\disk\\beta\\sub", "C:\\irc\\nimbar"})
        plat::ResolveFolder(f);
    EXPECT_TRUE(plat::FoldsCase(dir / "disk"));
    struct stat st {};
    ASSERT_EQ(stat(disk.c_str(), &st), 0);
    EXPECT_EQ(probes[st.st_dev], 1);
    for (const auto& [device, times] : probes)
        EXPECT_EQ(times, 1) << "file system " << device;
    plat::SetCaseFoldingDiskForTests({});
    EXPECT_FALSE(plat::FoldsCase(dir / "disk")) << "the test's folder keeps letter case";
}

}  // namespace

namespace {

// On a disk that keeps letter case, "a" and "A" are two folders however
// they are met; each spelling that names one of them exactly is that one.
TEST_F(FolderIdentity, OnADiskThatKeepsCaseTwoSpellingsStayTwoFolders)
{
    for (const char* f : {"cs/a/sub", "cs/A/sub", "cs/Only/In"})
        fs::create_directories(dir / f);
    ASSERT_FALSE(plat::FoldsCase(dir / "cs"));
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"C:\\cs\\a", "C:\\cs\\A", false},
        {"C:\\cs\\a\\sub", "C:\\cs\\A\\sub", false},
        {"C:\\cs\\a", "c:/cs/a/", true},
        {"C:\\cs\\A\\SUB\\..", "C:\\cs\\A", true},
        {"C:\\cs\\only\\in", "C:\\cs\\Only\\In", true},  // one spelling listed: found without case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        plat::FolderResolver r;
        EXPECT_EQ(r.SameFolder(c.a, c.b), c.same);
        EXPECT_EQ(r.FolderKey(c.a) == r.FolderKey(c.b), c.same);
        plat::FolderId ia, ib, la, lb;
        ASSERT_TRUE(plat::FileIdentity(c.a, ia) && plat::FileIdentity(c.b, ib));
        EXPECT_EQ(ia == ib, c.same);
        std::vector<plat::DirEntry> entries;
        ASSERT_TRUE(plat::ListDirectory(std::string(c.a) + "\\", entries, false, la));
        ASSERT_TRUE(plat::ListDirectory(std::string(c.b) + "\\", entries, false, lb));
        EXPECT_EQ(la == lb, c.same);
        EXPECT_EQ(la, ia);
    }
    EXPECT_FALSE(plat::IsSameOrBelowFolder(plat::ResolveFolder("C:\\cs\\A\\sub"), plat::ResolveFolder("C:\\cs\\a")));
    struct stat st {};
    ASSERT_EQ(stat((dir / "cs/a").c_str(), &st), 0);
    EXPECT_EQ(plat::IdentityAt(dir / "cs/a", st.st_dev, st.st_ino, true),
              (plat::FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}))
        << "a disk that keeps case knows a folder by its inode";
}

// The same on a real disk of that kind: exFAT through exfat-fuse.
TEST_F(FolderIdentity, OnAnExfatDiskThroughFuseEachSpellingIsTheFolderItLists)
{
    ExfatDisk disk(dir / "exfat", dir / "image/exfat.img");
    if (!disk.mounted)
        GTEST_SKIP() << "no exFAT disk through FUSE here: " << disk.why;
    fs::create_directories(dir / "exfat/Birds/Night");
    fs::create_directories(dir / "exfat/OTHER");
    plattest::WriteFile(dir / "exfat/Birds/robin.jpg", "r");
    EXPECT_TRUE(plat::FoldsCase(dir / "exfat"));
    EXPECT_FALSE(plat::FoldsCase(dir.path)) << "the test's own folder keeps case";
    struct stat a {}, b {};
    ASSERT_EQ(stat((dir / "exfat/birds").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "exfat/BIRDS").c_str(), &b), 0);
    EXPECT_NE(a.st_ino, b.st_ino) << "this driver gives each spelling an inode of its own";

    plat::FolderResolver r;
    // Every way a folder is met (resolved, listed in a walk, entered, asked
    // for its identity) gives one identity for every spelling of it.
    const plat::FolderId night = r.Folder("C:\\exfat\\birds\\night").chain.front();
    for (const char* spelling : {"C:\\exfat\\BIRDS\\NIGHT\\", "C:\\exfat\\Birds\\Night\\", "C:\\exfat\\bIRDS\\night\\"}) {
        SCOPED_TRACE(spelling);
        std::vector<plat::DirEntry> entries;
        plat::FolderId listed, asked;
        ASSERT_TRUE(plat::ListDirectory(spelling, entries, false, listed));
        EXPECT_EQ(listed, night);
        ASSERT_TRUE(plat::FileIdentity(spelling, asked));
        EXPECT_EQ(asked, night);
        EXPECT_EQ(plat::FolderResolver().Folder(spelling).chain.front(), night);
    }
    plat::FolderIdSet entered;
    EXPECT_TRUE(plat::FirstEntry(dir / "exfat/birds", entered));
    EXPECT_FALSE(plat::FirstEntry(dir / "exfat/BIRDS", entered)) << "entered already in another spelling";
    EXPECT_TRUE(r.SameFolder("C:\\exfat\\birds", "C:\\exfat\\BIRDS\\"));
    EXPECT_TRUE(r.IsSameOrBelowFolder("C:\\exfat\\BIRDS\\night", "C:\\exfat\\birds"));
    EXPECT_FALSE(r.SameFolder("C:\\exfat\\birds", "C:\\exfat\\other"));
    EXPECT_TRUE(plat::SameFile("C:\\exfat\\birds\\ROBIN.JPG", "C:\\exfat\\Birds\\robin.jpg"));

    // A rename that never replaces takes another spelling of the same entry
    // as that entry, and still refuses another one.
    EXPECT_TRUE(plat::RenameNoReplace("C:\\exfat\\Birds", "C:\\exfat\\BIRDS"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "exfat"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BIRDS", "OTHER"}));
    errno = 0;
    EXPECT_FALSE(plat::RenameNoReplace("C:\\exfat\\BIRDS", "C:\\exfat\\other"));
    EXPECT_EQ(errno, EEXIST);
}

}  // namespace
