// Every command that copies a user's files to another disk and then removes
// them (or removes a file because a copy of it now lies elsewhere) has the
// copy on the disk under its name first. Judged on the journal of
// durability steps (platform/Durable.h), as a power cut at any step would
// find the disk: for each removal of a source (an unlink, or a rename aside
// to a ".nmc-copy-" name), the copy's rename into its final name is followed
// by a flush of its folder, or of its file system, before that removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filelists/CacheSetup.h"
#include "foundation/Log.h"
#include "foundation/ViewSink.h"
#include "model/HuntRules.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "platform/Durable.h"
#include "platform/Paths.h"
#include "tasks/CheckTask.h"
#include "tasks/FileOpTasks.h"
#include "tasks/HuntTask.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tests/support/OtherVolume.h"
#include "tests/support/TestDocument.h"
#include "tests/support/Unattended.h"
#include "tests/ui/IrcFolderMaker.h"

// The context the task thread gives each task: the queue's stop flag.
inline TaskContext& Task()
{
    // One context serves every row run in this process, since a function-local static is built at
    // the first call and kept, so whatever state a command leaves in it is met by the next row.
    static TaskContext context;
    return context;
}

namespace fs = std::filesystem;
using plat::durable::Entry;
using plat::durable::Step;

namespace {

// Lets the commands run without a window: each Send is answered with 1 at once, and posts and view
// updates are dropped.
class QuietView : public ViewSink {
public:
    intptr_t Send(const ViewMessage&) override { return 1; }
    void Post(const ViewMessage&) override {}
    void UpdateAllViews(int, const std::string&) override {}
};

std::string ReadAll(const fs::path& p)
{
    // Binary mode keeps "\r\n" and every other byte as stored, because contents are later matched
    // byte for byte. A file that cannot be opened reads as "", just like an empty one.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every plain file below the folders, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::vector<fs::path>& roots)
{
    std::map<std::string, std::string> out;
    // A folder that does not exist adds nothing, as a target may not be there before its command
    // has run. Symbolic links are left out explicitly, because is_regular_file() follows a link to
    // the file behind it.
    for (const fs::path& root : roots)
        if (fs::is_directory(root))
            for (const auto& e : fs::recursive_directory_iterator(root))
                if (e.is_regular_file() && !e.is_symlink())
                    out[e.path().string()] = ReadAll(e.path());
    return out;
}

bool Below(const std::string& path, const std::string& folder)
{
    // The '/' test keeps sibling names apart: "/a/Birds2/x" starts with "/a/Birds", but its next
    // character is '2', so it is not below. The folder must come without a trailing slash, or that
    // character is already part of the file name.
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

std::string Parent(const std::string& path) { return fs::path(path).parent_path().string(); }

// The device of the nearest part of the path that still exists.
dev_t DeviceOf(fs::path p)
{
    struct stat st {};
    // A path that is gone by now is answered by its closest surviving parent. The device is that
    // of the moment of the call, not of the journal step, so the volumes must still be mounted
    // when the journal is judged.
    while (!p.empty() && stat(p.c_str(), &st) != 0)
        p = p.parent_path();
    return st.st_dev;
}

// What the journal shows wrong (one line a fault; "" when none): `sources`
// the files the command may remove (as they were before it), `copies` the
// files where their copies may land (as they are after it), `restsOn` the
// removals that rest on a copy of another content (an archive whose entries
// were extracted).
std::string JudgeJournal(const std::vector<Entry>& journal, const std::map<std::string, std::string>& sources,
                         const std::map<std::string, std::string>& targetsBefore,
                         const std::map<std::string, std::string>& copies,
                         const std::map<std::string, std::string>& restsOn, int& removals)
{
    // The map of copies is turned round so that a source finds its copies by content, whatever
    // names they were given. It is a multimap because several files may hold the same bytes.
    std::multimap<std::string, std::string> byContent;  // bytes -> copy
    for (const auto& [path, bytes] : copies)
        byContent.emplace(bytes, path);
    std::string faults;
    for (size_t i = 0; i < journal.size(); ++i) {
        const Entry& e = journal[i];
        // A rename aside counts as a removal because the source has lost its own name from then
        // on. rfind with position 0 is a plain prefix test on the new file name.
        const bool removed = e.step == Step::Removed ||
                             (e.step == Step::Renamed && fs::path(e.to).filename().string().rfind(".nmc-copy-", 0) == 0);
        // Steps on files that were not among the sources before the command are passed over. This
        // check also makes sources.at() below unable to throw.
        if (!removed || !sources.count(e.path))
            continue;
        // Counted for the caller, since an empty fault text alone cannot tell a correct run from
        // one that removed nothing.
        ++removals;
        // A removal is in order as soon as one candidate proves durable. An archive's bytes do not
        // match those of its extracted entry, so for it the copy is named by restsOn and not
        // looked up by content.
        std::vector<std::string> candidates;
        if (const auto r = restsOn.find(e.path); r != restsOn.end())
            candidates.push_back(r->second);
        else
            for (auto [a, b] = byContent.equal_range(sources.at(e.path)); a != b; ++a)
                candidates.push_back(a->second);
        bool durable = false;
        // This text stands only if there are no candidates; otherwise the reason of the last
        // candidate tried replaces it.
        std::string why = "no copy of it is anywhere";
        for (const std::string& copy : candidates) {
            // The copy got its name at the latest rename into it (or into a
            // folder that holds it) before the removal.
            std::optional<size_t> named;
            std::string namedIn;
            // Later renames overwrite earlier ones, so the last one before the removal counts, and
            // a flush ahead of it proves nothing. With renames at steps 3 and 7, a flush at 4 and
            // the removal at 9, only step 8 could still make the copy durable.
            for (size_t j = 0; j < i; ++j)
                if (journal[j].step == Step::Renamed && Below(copy, journal[j].to)) {
                    named = j;
                    // The folder to flush is the one that holds the renamed entry, not always the
                    // copy's own. If "other/Birds" was renamed into place as a whole,
                    // "other/Birds/Night/owl.jpg" rests on a flush of "other".
                    namedIn = Parent(journal[j].to);
                }
            if (!named) {
                // The second condition matters when source and target folders overlap: a file must
                // not vouch for its own removal.
                if (targetsBefore.count(copy) && copy != e.path) {
                    durable = true;  // there before the command: nothing of it rests on this run
                    break;
                }
                why = "its copy " + copy + " was never named";
                continue;
            }
            // The search lies strictly between the naming and the removal. A folder flush must
            // name exactly namedIn, while a file system flush counts for any copy on the same
            // device.
            for (size_t k = *named + 1; k < i && !durable; ++k)
                durable = (journal[k].step == Step::FolderSynced && journal[k].path == namedIn) ||
                          (journal[k].step == Step::FileSystemSynced && DeviceOf(journal[k].path) == DeviceOf(copy));
            if (durable)
                break;
            why = "its copy " + copy + " was named, but its folder was not flushed before";
        }
        if (!durable)
            faults += e.path + " removed (step " + std::to_string(i) + "): " + why + "\n";
    }
    return faults;
}

struct Places {
    fs::path work, irc, other;
    // With no argument the path ends in a slash, as appending an empty part does; the files listed
    // below it still have normal paths.
    fs::path Birds(const char* rel = "") const { return irc / "collections" / "Birds" / rel; }
};

// One command with its stage and its checks. The functions get the places and the document as
// arguments and capture nothing, because the rows are built before any test has folders or a
// document.
struct Row {
    const char* what;
    // Before the document opens: what the row needs on disk.
    std::function<void(const Places&)> prepare;
    // Runs the command; the folders it may remove from, where copies land,
    // and what rests on a copy of other bytes.
    std::function<void(const Places&, CNimbarCheckDoc&)> run;
    // sources is asked once, before the command; targets is asked before and again after it, so it
    // has to give the same folders both times.
    std::function<std::vector<fs::path>(const Places&, CNimbarCheckDoc&)> sources, targets;
    std::function<std::map<std::string, std::string>(const Places&)> restsOn = {};
    // What must be true once it ran (the command did its work).
    std::function<void(const Places&, CNimbarCheckDoc&)> done;
};

void Rename(const fs::path& trigger, const fs::path& was, const fs::path& now)
{
    std::string text = ReadAll(trigger);
    // Only the first occurrence is replaced, and the old path must be in the trigger: if find()
    // fails, replace() throws std::out_of_range.
    text.replace(text.find(ircmaker::Win(was)), ircmaker::Win(was).size(), ircmaker::Win(now));
    ircmaker::WriteText(trigger, text);
}

fs::path Trigger(const Places& p) { return p.irc / "nimbar" / "triggers" / "Sample.trg"; }

std::unique_ptr<CHuntInfo> HuntOf(CNimbarCheckDoc& doc, const fs::path& folder, bool inZip)
{
    // The hunt has one collection and one folder rule, which deletes what it finds so that there
    // are removals to judge. inZip switches both looking into archives and deleting from them.
    auto hunt = std::make_unique<CHuntInfo>();
    hunt->m_pCollections = {doc.FindCollectionByName("Birds")};
    auto rule = std::make_unique<CRegExFolders>();
    rule->folder = ircmaker::Win(folder, true);
    rule->deleteFoundFiles = true;
    rule->huntInZip = inZip;
    rule->deleteFromZip = inZip;
    hunt->m_aFolders.push_back(std::move(rule));
    return hunt;
}

// The loose files and the ZIP entry of the hunt rows share these bytes, so the results can be
// compared with one constant.
const std::string kEagle(6300, 'e');

const Row kRows[] = {
    {"Move collection to another disk", {},
     [](const Places& p, CNimbarCheckDoc& doc) {
         FileOpArgs a{doc.FindCollectionByName("Birds"), ircmaker::Win(p.other / "Birds", true)};
         EXPECT_EQ(DoMove(Task(), a), 1u);
     },
     [](const Places& p, CNimbarCheckDoc&) { return std::vector<fs::path>{p.Birds()}; },
     [](const Places& p, CNimbarCheckDoc&) { return std::vector<fs::path>{p.other / "Birds"}; }, {},
     [](const Places& p, CNimbarCheckDoc&) {
         EXPECT_FALSE(fs::exists(p.Birds()));
         EXPECT_EQ(ReadAll(p.other / "Birds" / "Night" / "owl.jpg"), std::string(5200, 'o'));
     }},
    {"F5 sets strangers aside into a Removed folder on another disk",
     [](const Places& p) {
         // The two texts differ so that each stranger is matched to its own copy by content. One
         // lies at the top and one in a subfolder, so two folders are covered.
         ircmaker::WriteText(p.Birds("stranger.jpg"), "a file no row lists");
         ircmaker::WriteText(p.Birds("Night/stranger two.jpg"), "another file no row lists");
     },
     [](const Places&, CNimbarCheckDoc& doc) { EXPECT_EQ(DoCheck(Task(), doc.FindCollectionByName("Birds").get(), true), 1); },
     [](const Places& p, CNimbarCheckDoc&) { return std::vector<fs::path>{p.Birds()}; },
     [](const Places&, CNimbarCheckDoc& doc) { return std::vector<fs::path>{plat::NativePath(doc.GetRemovedFolder())}; },
     {},
     [](const Places& p, CNimbarCheckDoc&) {
         EXPECT_FALSE(fs::exists(p.Birds("stranger.jpg")));
         EXPECT_FALSE(fs::exists(p.Birds("Night/stranger two.jpg")));
     }},
    {"a hunt on another disk moves a found file and deletes its surplus copy",
     [](const Places& p) {
         ircmaker::WriteText(p.other / "hunt" / "eagle.jpg", kEagle);
         // Same bytes as the file above, so both removals may rest on the single copy in the
         // collection.
         ircmaker::WriteText(p.other / "hunt" / "deep" / "eagle copy.jpg", kEagle);
     },
     [](const Places& p, CNimbarCheckDoc& doc) {
         EXPECT_EQ(DoHunt(Task(), *HuntOf(doc, p.other / "hunt", false)), 1);
     },
     [](const Places& p, CNimbarCheckDoc&) { return std::vector<fs::path>{p.other / "hunt"}; },
     [](const Places& p, CNimbarCheckDoc&) { return std::vector<fs::path>{p.Birds()}; }, {},
     [](const Places& p, CNimbarCheckDoc&) {
         EXPECT_EQ(ReadAll(p.Birds("eagle.jpg")), kEagle);
         EXPECT_FALSE(fs::exists(p.other / "hunt" / "eagle.jpg"));
         EXPECT_FALSE(fs::exists(p.other / "hunt" / "deep" / "eagle copy.jpg"));
     }},
    {"a hunt on another disk extracts from a ZIP file and deletes the archive",
     [](const Places& p) {
         fs::create_directories(p.other / "hunt");
         int err = 0;
         zip_t* z = zip_open((p.other / "hunt" / "pics.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
         ASSERT_NE(z, nullptr);
         // The final 0 of zip_source_buffer leaves the buffer with the caller. libzip reads it as
         // late as zip_close, which is fine for a constant that lives as long as the program.
         ASSERT_GE(zip_file_add(z, "eagle.jpg", zip_source_buffer(z, kEagle.data(), kEagle.size(), 0), 0), 0);
         ASSERT_EQ(zip_close(z), 0);
     },
     [](const Places& p, CNimbarCheckDoc& doc) {
         EXPECT_EQ(DoHunt(Task(), *HuntOf(doc, p.other / "hunt", true)), 1);
     },
     [](const Places& p, CNimbarCheckDoc&) { return std::vector<fs::path>{p.other / "hunt"}; },
     [](const Places& p, CNimbarCheckDoc&) { return std::vector<fs::path>{p.Birds()}; },
     [](const Places& p) {
         // The key must be spelled exactly as the folder walk and the journal spell the archive's
         // path, since it is looked up as plain text.
         return std::map<std::string, std::string>{
             {(p.other / "hunt" / "pics.zip").string(), p.Birds("eagle.jpg").string()}};
     },
     [](const Places& p, CNimbarCheckDoc&) {
         EXPECT_EQ(ReadAll(p.Birds("eagle.jpg")), kEagle);
         EXPECT_FALSE(fs::exists(p.other / "hunt" / "pics.zip"));
     }},
    {"Move CSV from another disk",
     [](const Places& p) {
         // The list is read before the original is removed. Removing it matters too: a file with
         // the same bytes already in the target would count as there before the command, and the
         // row would prove nothing.
         ircmaker::WriteText(p.other / "lists" / "Birds.csv", ReadAll(p.irc / "csv" / "Birds.csv"));
         fs::remove(p.irc / "csv" / "Birds.csv");
         Rename(Trigger(p), p.irc / "csv" / "Birds.csv", p.other / "lists" / "Birds.csv");
     },
     [](const Places&, CNimbarCheckDoc& doc) {
         CollectionBatch batch{{doc.FindCollectionByName("Birds")}};
         EXPECT_EQ(DoMoveCSV(Task(), batch), 1u);
     },
     [](const Places& p, CNimbarCheckDoc&) { return std::vector<fs::path>{p.other / "lists"}; },
     [](const Places& p, CNimbarCheckDoc&) { return std::vector<fs::path>{p.irc / "csv"}; }, {},
     [](const Places& p, CNimbarCheckDoc&) { EXPECT_FALSE(fs::exists(p.other / "lists" / "Birds.csv")); }},
    {"Move report from another disk",
     [](const Places& p) {
         ircmaker::WriteText(p.other / "reports" / "Birds.txt", "Report of Birds\r\n");
         fs::create_directories(p.irc / "reports");
         Rename(Trigger(p), p.irc / "reports" / "Birds.txt", p.other / "reports" / "Birds.txt");
     },
     [](const Places&, CNimbarCheckDoc& doc) {
         CollectionBatch batch{{doc.FindCollectionByName("Birds")}};
         EXPECT_EQ(DoMoveReport(Task(), batch), 1u);
     },
     [](const Places& p, CNimbarCheckDoc&) { return std::vector<fs::path>{p.other / "reports"}; },
     [](const Places& p, CNimbarCheckDoc&) { return std::vector<fs::path>{p.irc / "reports"}; }, {},
     [](const Places& p, CNimbarCheckDoc&) { EXPECT_FALSE(fs::exists(p.other / "reports" / "Birds.txt")); }},
};

class CopyThenRemove : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        static int n = 0;
        // The process id and the counter give each test its own folder, even when several test
        // processes run side by side.
        p.work = fs::temp_directory_path() / ("nmccopyremove" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(p.work);
        p.irc = p.work / "irc";
        p.other = p.work / "other";
        ircmaker::Make(p.irc, ircmaker::Sample());
        // The volume is mounted before any row's prepare runs, so the files written below p.other
        // land on the other disk.
        volume.emplace(p.other);
        if (!volume->mounted)
            GTEST_SKIP() << volume->why;
        SetUserInteraction(&ui);
        SetViewSink(&view);
        saved = GetProgramSettings();
    }
    void TearDown() override
    {
        GetProgramSettings() = saved;
        ProcessingEnabled = true;
        // The document goes while the view and the user interaction are still set. The volumes are
        // let go next, before the work folder that holds their mount point is deleted.
        doc.reset();
        SetViewSink(nullptr);
        SetUserInteraction(nullptr);
        removedVolume.reset();
        volume.reset();
        std::error_code ec;
        fs::remove_all(p.work, ec);
        // Empties the log so that the next test's failure text shows only its own lines.
        while (GetLogList().RemoveHead()) {
        }
    }

    Places p;
    std::optional<OtherVolume> volume, removedVolume;
    Unattended ui;
    QuietView view;
    ProgramSettings saved;
    std::unique_ptr<CNimbarCheckDoc> doc;
};

TEST_P(CopyThenRemove, TheCopyIsOnTheDiskUnderItsNameBeforeItsSourceGoes)
{
    const Row& row = GetParam();
    if (row.prepare)
        row.prepare(p);
    doc = OpenTestDocument(p.work, p.irc);
    ASSERT_TRUE(doc);
    ApplyCacheSettings();
    GetProgramSettings().delete2RecycleBin = false;
    ProcessingEnabled = true;
    // The Removed folder is another disk too.
    const fs::path removed = plat::NativePath(doc->GetRemovedFolder());
    // The folder has to exist before a volume can be mounted on it.
    fs::create_directories(removed);
    removedVolume.emplace(removed);
    ASSERT_TRUE(removedVolume->mounted) << removedVolume->why;

    // Both snapshots come before the command: afterwards the bytes of a removed source can no
    // longer be read, nor can old target files be told from new ones.
    const std::map<std::string, std::string> sources = FilesBelow(row.sources(p, *doc));
    const std::map<std::string, std::string> targetsBefore = FilesBelow(row.targets(p, *doc));
    // Journal keeping starts only here, so the steps of preparing the row and opening the document
    // are not judged.
    plat::durable::JournalKept kept;
    row.run(p, *doc);
    const std::vector<Entry> journal = kept.Entries();
    std::string log;
    while (auto line = GetLogList().RemoveHead())
        log += line->GetText() + "\n";
    row.done(p, *doc);
    int removals = 0;
    // The targets are listed afresh, as the copies now stand, while both volumes are still mounted
    // for the device comparison.
    EXPECT_EQ(JudgeJournal(journal, sources, targetsBefore, FilesBelow(row.targets(p, *doc)),
                           row.restsOn ? row.restsOn(p) : std::map<std::string, std::string>{}, removals),
              "")
        << log;
    // Without this, a command that removed nothing, or whose removals never reached the journal,
    // would pass with no faults.
    EXPECT_GT(removals, 0) << "the journal shows a removal of a source\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Commands, CopyThenRemove, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "Move CSV from another disk" becomes
                             // "MoveCSVfromanotherdisk". The names must be unique, so two rows may
                             // not differ in spaces or punctuation alone.
                             std::string name;
                             for (const char* c = info.param.what; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

}  // namespace
