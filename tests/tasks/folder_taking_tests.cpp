// A record given a folder that holds the user's files: Setup (a path typed
// or browsed), a new collection and the folder templates. Files the list
// does not name make a question (No the default) or a refusal; No keeps the
// record's folder and the files, Yes gives the folder and says what the
// check will do with them. A folder the record leaves stays where it is.
#include "tests/tasks/BackgroundFixture.h"

#include "model/CollectionHuntFile.h"
#include "model/FolderTaking.h"
#include "model/NewCollection.h"
#include "model/SweepGuard.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"

#include <map>

namespace {

using namespace bgtest;

// The properties dialog gives the folder set here; every question is
// recorded and answered from `answer`.
class SetupUser : public UserInteraction {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned style) override {
        asked.push_back(text);
        styles.push_back(style);
        return answer;
    }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
    bool EditCollectionSetup(CollectionSetupValues& v) override {
        v.folderPath = folder;
        return true;
    }
    std::string folder;
    int answer = IDNO;
    std::vector<std::string> asked;
    std::vector<unsigned> styles;
};

enum class Way { SetupTyped, SetupBrowsed, NewCollection, Template };
enum class Holds { Nothing, Empty, ListedOnly, Strangers };

struct Case {
    const char* name;
    Way way;
    Holds holds;
    int answer;        // to the question
    bool asked;        // a question comes
    bool given;        // the record has the folder after
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FolderTaking : public BackgroundTest, public ::testing::WithParamInterface<Case> {
protected:
    fs::path Trigger() const { return folder / "nimbar" / "triggers" / "Sample.trg"; }
    std::string PathKey(const std::string& section) const {
        return plat::ProfileGetString(section, "Path", "<none>", ircmaker::Win(Trigger()));
    }
    // Files below `at`, relative path -> contents.
    static std::map<std::string, std::string> FilesBelow(const fs::path& at) {
        std::map<std::string, std::string> files;
        std::error_code ec;
        if (!fs::is_directory(at)) return files;
        for (auto it = fs::recursive_directory_iterator(at, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file()) {
                std::ifstream in(it->path(), std::ios::binary);
                files[fs::relative(it->path(), at).string()] = std::string(std::istreambuf_iterator<char>(in), {});
            }
        return files;
    }
    // A new record, "Fresh", whose list names robin.jpg and Night\owl.jpg.
    CollectionPtr NewRecord(std::string& csv) {
        const fs::path list = work / "lists" / "Fresh.csv";
        ircmaker::WriteText(list, "robin.jpg,5,00000001,\\,\r\nowl.jpg,5,00000002,\\Night\\,\r\n");
        csv = ircmaker::Win(list);
        std::string key;
        CollectionPtr created;
        EXPECT_EQ(CreateCollectionSection(*doc, Coll("Birds")->GetSeries(), "FRESH", "Fresh", key, created),
                  NewCollectionCheck::created);
        return created;
    }
    static void Fill(const fs::path& at, Holds holds) {
        if (holds == Holds::Nothing) return;
        fs::create_directories(at);
        if (holds == Holds::Empty) return;
        // Listed, in other letter case and in their sub-folder.
        ircmaker::WriteText(at / "ROBIN.JPG", "mine1");
        ircmaker::WriteText(at / "night" / "Owl.jpg", "mine2");
        if (holds == Holds::ListedOnly) return;
        ircmaker::WriteText(at / "holiday.jpg", "mine3");
        ircmaker::WriteText(at / "night" / "moon.jpg", "mine4");
        ircmaker::WriteText(at / "robin.jpg.txt", "mine5");
    }
};

TEST_P(FolderTaking, AFolderWithFilesTheListDoesNotNameIsAskedForOrRefused) {
    const Case& t = GetParam();
    SetupUser user;
    user.answer = t.answer;
    SetUserInteraction(&user);
    CollectionPtr c;
    std::string csv, section;
    fs::path mine = work / "mine";
    if (t.way == Way::SetupTyped || t.way == Way::SetupBrowsed) {
        c = Coll("Birds");
        section = "Birds";
        csv = c->GetCSVName();
    } else {
        c = NewRecord(csv);
        section = "FRESH";
        if (t.way == Way::Template) mine = plat::NativePath(c->GetDefaultPath(true));
    }
    ASSERT_TRUE(c);
    Fill(mine, t.holds);
    const auto filesBefore = FilesBelow(mine);
    const std::string pathBefore = PathKey(section), folderBefore = c->GetPath();
    Drain();

    switch (t.way) {
    case Way::SetupTyped:  // as typed: other letter case, no trailing backslash
        user.folder = ircmaker::Win(work, true) + "MINE";
        ASSERT_TRUE(c->EditSetup());
        break;
    case Way::SetupBrowsed:  // as the folder browser gives it
        user.folder = ircmaker::Win(mine, true);
        ASSERT_TRUE(c->EditSetup());
        break;
    case Way::NewCollection:
        // As the new collection's OK takes it: the folder, then the list.
        c->SetCSVPath(csv, GiveFolder(*c, ircmaker::Win(mine, true), csv, StrangerFolder::ask), true);
        break;
    case Way::Template:
        // A list for a record without a folder gives it the templates' folder.
        c->SetCSVPath(csv, true, false);
        break;
    }
    const std::vector<std::string> lines = Drain();
    std::string all;
    for (const std::string& l : lines) all += l + "\n";

    ASSERT_EQ(user.asked.size(), t.asked ? 1u : 0u) << all;
    if (t.asked) {
        EXPECT_NE(user.asked[0].find("holiday.jpg, robin.jpg.txt, night\\moon.jpg (3 files)"), std::string::npos)
            << user.asked[0];
        EXPECT_EQ(user.asked[0].find("ROBIN.JPG"), std::string::npos) << "a listed file is no stranger";
        EXPECT_EQ(user.styles[0] & (MB_YESNO | MB_DEFBUTTON2), unsigned(MB_YESNO | MB_DEFBUTTON2)) << "No the default";
    }
    EXPECT_EQ(FilesBelow(mine), filesBefore) << "the files stay where they are";
    if (t.given) {
        EXPECT_TRUE(IsSameFolder(c->GetPath(), ircmaker::Win(mine, true))) << c->GetPath() << "\n" << all;
        if (t.holds == Holds::Strangers) {
            EXPECT_TRUE(Has(lines, "(holiday.jpg, robin.jpg.txt, night\\moon.jpg (3 files)) lie in the folder of")) << all;
        }
    } else {
        EXPECT_EQ(c->GetPath(), folderBefore) << all;
        EXPECT_EQ(PathKey(section), pathBefore) << "nothing written";
        EXPECT_TRUE(Has(lines, "holds files its list does not name (holiday.jpg, robin.jpg.txt, night\\moon.jpg (3 "
                               "files)); they stay where they are"))
            << all;
    }
    SetUserInteraction(&ui);
}

// Each way a record is given a folder, by what the folder holds.
const Case kCases[] = {
    {"SetupTypedEmpty", Way::SetupTyped, Holds::Empty, IDNO, false, true},
    {"SetupTypedListedOnly", Way::SetupTyped, Holds::ListedOnly, IDNO, false, true},
    {"SetupTypedStrangersNo", Way::SetupTyped, Holds::Strangers, IDNO, true, false},
    {"SetupTypedStrangersYes", Way::SetupTyped, Holds::Strangers, IDYES, true, true},
    {"SetupBrowsedEmpty", Way::SetupBrowsed, Holds::Empty, IDNO, false, true},
    {"SetupBrowsedListedOnly", Way::SetupBrowsed, Holds::ListedOnly, IDNO, false, true},
    {"SetupBrowsedStrangersNo", Way::SetupBrowsed, Holds::Strangers, IDNO, true, false},
    {"SetupBrowsedStrangersYes", Way::SetupBrowsed, Holds::Strangers, IDYES, true, true},
    {"NewCollectionNotThere", Way::NewCollection, Holds::Nothing, IDNO, false, true},
    {"NewCollectionEmpty", Way::NewCollection, Holds::Empty, IDNO, false, true},
    {"NewCollectionListedOnly", Way::NewCollection, Holds::ListedOnly, IDNO, false, true},
    {"NewCollectionStrangersNo", Way::NewCollection, Holds::Strangers, IDNO, true, false},
    {"NewCollectionStrangersYes", Way::NewCollection, Holds::Strangers, IDYES, true, true},
    {"TemplateNotThere", Way::Template, Holds::Nothing, IDNO, false, true},
    {"TemplateEmpty", Way::Template, Holds::Empty, IDNO, false, true},
    {"TemplateListedOnly", Way::Template, Holds::ListedOnly, IDNO, false, true},
    // No one is asked: refused whatever the answer would be.
    {"TemplateStrangersRefused", Way::Template, Holds::Strangers, IDYES, false, false},
};

INSTANTIATE_TEST_SUITE_P(Ways, FolderTaking, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder the record leaves, emptied or made by the user, stays with what
// it holds; the record only names another folder.
TEST_F(BackgroundTest, ARecordPointedElsewhereLeavesTheFolderItHadInPlace) {
    SetupUser user;
    SetUserInteraction(&user);
    const CollectionPtr birds = Coll("Birds");
    const fs::path made = work / "made by the user", kept = work / "kept";
    fs::create_directories(made / "empty inside");
    ircmaker::WriteText(kept / "robin.jpg", "listed");
    for (const fs::path& to : {made, kept, work / "third"}) {
        user.folder = ircmaker::Win(to, true);
        ASSERT_TRUE(birds->EditSetup());
        EXPECT_TRUE(IsSameFolder(birds->GetPath(), user.folder)) << birds->GetPath();
    }
    EXPECT_TRUE(user.asked.empty());
    EXPECT_TRUE(fs::is_directory(made / "empty inside")) << "the user's empty folders stay";
    EXPECT_TRUE(fs::exists(kept / "robin.jpg"));
    EXPECT_TRUE(fs::is_directory(folder / "collections" / "Birds" / "Night")) << "its first folder, with its files";
    SetUserInteraction(&ui);
}

// A list added to the collection hunt gets no folder that holds files the
// list does not name; an empty one or one of listed files it gets.
TEST_F(BackgroundTest, AListAddedToTheCollectionHuntGetsNoFolderOfTheUsersFiles) {
    const fs::path lists = work / "lists", out = work / "hunt";
    ircmaker::WriteText(lists / "Shells_3.csv", "conch.jpg,5,00000001,\\,\r\n");
    ircmaker::WriteText(lists / "Rocks_2.csv", "granite.jpg,5,00000001,\\,\r\n");
    ircmaker::WriteText(out / "Shells" / "holiday.jpg", "mine");
    ircmaker::WriteText(out / "Rocks" / "GRANITE.JPG", "listed");
    Drain();
    const CollectionHuntResult r = AddCsvsToCollectionHunt(
        *doc, {ircmaker::Win(lists / "Shells_3.csv"), ircmaker::Win(lists / "Rocks_2.csv")}, ircmaker::Win(out, true));
    EXPECT_EQ(r.skipped, std::vector<std::string>{ircmaker::Win(lists / "Shells_3.csv")});
    EXPECT_EQ(r.written, std::vector<std::string>{"ROCKS"});
    EXPECT_TRUE(Has(Drain(), "Shells holds files that " + ircmaker::Win(lists / "Shells_3.csv") +
                                 " does not name (holiday.jpg); they stay where they are"));
    EXPECT_EQ(plat::ProfileGetString("SHELLS", "Path", "<none>", r.triggerFile), "<none>");
    EXPECT_TRUE(fs::exists(out / "Shells" / "holiday.jpg"));
}

// A folder of many files is looked at with a bound: the count stops, the
// first few are named.
TEST_F(BackgroundTest, ABigFolderIsLookedAtWithABound) {
    const fs::path big = work / "big";
    fs::create_directories(big);
    for (int i = 0; i < 3000; ++i) std::ofstream(big / ("p" + std::to_string(10000 + i) + ".jpg")) << "x";
    const FolderStrangers found = FindFolderStrangers(ircmaker::Win(big, true), Coll("Birds")->GetCSVName());
    EXPECT_EQ(found.count, FolderStrangers::kMostCounted);
    EXPECT_TRUE(found.more);
    ASSERT_EQ(found.named.size(), FolderStrangers::kMostNamed);
    EXPECT_EQ(found.named[0], "p10000.jpg");
    EXPECT_NE(found.List().find("and more (at least 1000 files)"), std::string::npos) << found.List();
}

}  // namespace
