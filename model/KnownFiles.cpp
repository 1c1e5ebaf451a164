#include "model/KnownFiles.h"
#include "model/SparseText.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "model/ChecksPrepared.h"
#include "model/CollectionInfo.h"
#include "model/MircFiles.h"
#include "model/NimbarCheckDoc.h"
#include "platform/Drives.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/OwnPlaces.h"
#include "platform/Paths.h"
#include "platform/Trash.h"

namespace {

using Clock = std::chrono::steady_clock;

bool IsDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string AsciiUpper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string IdText(const plat::FolderId& id)
{
    return std::to_string(id.device) + ":" + std::to_string(id.inode);
}

// The keys of the place of a file (Windows form): its folder as it resolves
// (by identity when the folder exists, and by its resolved text, which
// holds while the folder is still to be made) and its name without case.
// Two paths name one place when they share a key.
// The folder that holds a file, as FolderResolver::FolderOf takes it.
std::string FolderPart(const std::string& winPath)
{
    const std::size_t slash = winPath.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : winPath.substr(0, slash + 1);
}

// The same keys, from the folder as it was resolved.
void KeysOf(const plat::ResolvedFolder& f, const std::string& winPath, std::vector<std::string>& keys)
{
    const std::size_t slash = winPath.find_last_of("\\/");
    const std::string name = "|" + plat::UpperCp1252(slash == std::string::npos ? winPath : winPath.substr(slash + 1));
    if (!f.mapped) {
        keys.push_back("T" + f.text + name);
        return;
    }
    if (f.exists && !f.chain.empty())
        keys.push_back("I" + IdText(f.chain.front()) + name);
    keys.push_back("N" + AsciiUpper(f.native) + name);
}

void PlaceKeys(plat::FolderResolver& r, const std::string& winPath, std::vector<std::string>& keys)
{
    KeysOf(r.FolderOf(winPath), winPath, keys);
}

// The tables are keyed by the hashes of the keys; a hit is a hit only when
// the entry has that very key.
std::size_t KeyHash(const std::string& key) { return std::hash<std::string>()(key); }

// The keys of the file a symbolic link at `winPath` leads to (links
// followed to the end); none when it is no link.
void LinkTargetKeys(plat::FolderResolver& r, const std::string& winPath, std::vector<std::string>& keys)
{
    std::string native, target;
    struct stat st;
    if (!plat::ToNative(winPath, native) || native.empty() || lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return;
    char real[PATH_MAX];
    if (realpath(native.c_str(), real) && plat::ToWindows(real, target))
        PlaceKeys(r, target, keys);
}

// Records marked as changed, each with the mark's number: a record read
// after its mark was made holds what the mark is about.
std::mutex markMutex;
std::atomic<uint64_t> lastMark{0};
std::atomic<bool> anyMarked{false};
struct Mark {
    std::weak_ptr<const CCollectionInfo> record;
    uint64_t number = 0;
};
std::unordered_map<const CCollectionInfo*, Mark>& Marks()
{
    static auto* marks = new std::unordered_map<const CCollectionInfo*, Mark>;  // asked until the last thread ends
    return *marks;
}

// Forgets the marks taken in: those of `taken` whose number is still the
// one read, and every mark up to `upTo`.
void DropMarks(const std::vector<std::pair<const CCollectionInfo*, uint64_t>>& taken, uint64_t upTo)
{
    std::lock_guard<std::mutex> lock(markMutex);
    auto& marks = Marks();
    for (const auto& [record, number] : taken)
        if (auto it = marks.find(record); it != marks.end() && it->second.number == number)
            marks.erase(it);
    if (upTo)
        for (auto it = marks.begin(); it != marks.end();)
            it = it->second.number <= upTo ? marks.erase(it) : std::next(it);
    anyMarked = !marks.empty();
}

// See KnownFiles::KeysGeneration.
std::atomic<uint64_t> keysGeneration{0};
std::atomic<int> editsOpen{0};

void MarkRecord(const CCollectionInfo& record)
{
    ++keysGeneration;
    std::weak_ptr<const CCollectionInfo> weak = record.weak_from_this();
    if (weak.expired())
        return;  // still being built: the document's list of records takes it in
    std::lock_guard<std::mutex> lock(markMutex);
    Marks()[&record] = {std::move(weak), ++lastMark};
    anyMarked = true;
}

// A record's keys, as the index takes them in.
struct RecordText {
    std::string name, csv, report, folder, trigger;
};

RecordText ReadRecord(const CCollectionInfo& c)
{
    return {c.GetName(), c.csvPath, c.reportPath, c.folderPath, c.GetTriggerPath()};
}

// A record's name as the index keeps it: one copy, shared by the record's
// entries (its list, its report, its folder).
class SharedName {
public:
    SharedName() = default;
    explicit SharedName(std::string name)
        : name_(name.empty() ? nullptr : std::make_shared<const std::string>(std::move(name)))
    {
    }
    const std::string& str() const
    {
        static const std::string none;
        return name_ ? *name_ : none;
    }
    bool empty() const { return !name_; }
    const std::shared_ptr<const std::string>& Shared() const { return name_; }

private:
    std::shared_ptr<const std::string> name_;
};

// Names by their text, each held once (a record's upper-cased name is its
// shared name itself).
struct NameTextHash {
    std::size_t operator()(const std::shared_ptr<const std::string>& s) const noexcept
    {
        return std::hash<std::string>()(*s);
    }
};
struct NameTextEqual {
    bool operator()(const std::shared_ptr<const std::string>& a, const std::shared_ptr<const std::string>& b) const
    {
        return *a == *b;
    }
};
using NameCounts = std::unordered_map<std::shared_ptr<const std::string>, int, NameTextHash, NameTextEqual>;
// A key for a look-up of `text` (held by the caller meanwhile).
std::shared_ptr<const std::string> LookUp(const std::string& text)
{
    return std::shared_ptr<const std::string>(std::shared_ptr<const std::string>(), &text);
}

}  // namespace

// The files and folders every record names, and the program's own, by the
// keys of their places (PlaceKeys). One per document; KnownFiles objects
// share it. The tables change under `readMutex` (exclusive); records are
// read under their own locks with no lock of the index held, and what was
// read goes in only when no later reading of the record is in (the mark
// numbers), so two threads that bring it up to date at once both leave it
// current.
class KnownFilesIndex {
public:
    explicit KnownFilesIndex(const CNimbarCheckDoc* d) : doc(d) {}

    struct Item {  // a file known by role
        std::string path;
        SharedName collection;
        // What it is known as; a record's list or report leaves it empty (its
        // role and collection tell it).
        mdl::SparseText what;
        FileRole role = FileRole::Taken;  // Taken: a trigger file, a file of the script, the IRC client or the program
        std::shared_ptr<const plat::ResolvedFolder> folder;  // the folder that holds it, as resolved (shared)
        std::unique_ptr<const std::vector<std::string>> linkKeys;  // a link: the keys of the file it leads to

        std::string What() const
        {
            if (!what.empty() || (role != FileRole::List && role != FileRole::Report))
                return what.str();
            return (role == FileRole::List ? "the list of collection " : "the report of collection ") + collection.str();
        }
        // The keys of its place (PlaceKeys), and of where a link there leads.
        void Keys(std::vector<std::string>& keys) const
        {
            KeysOf(*folder, path, keys);
            if (linkKeys)
                keys.insert(keys.end(), linkKeys->begin(), linkKeys->end());
        }
        bool HasKey(const std::string& key) const
        {
            std::vector<std::string> keys;
            Keys(keys);
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        }
    };
    struct Area {  // a folder whose files are known
        std::string folder;
        SharedName collection;           // set for a collection's folder
        mdl::SparseText what;            // a collection's folder leaves it empty (What)
        std::optional<plat::FolderId> id;
        std::string native;  // as it resolves, upper-cased
        bool own = false;    // the script's or the program's (named before a collection's)
        bool work = false;   // a temporary folder the program makes its work files in
        bool kept = false;   // a folder of the program's own or a Trash: a command on a folder that holds it leaves it

        std::string What() const
        {
            return what.empty() && !collection.empty() ? "a file in the folder of collection " + collection.str() : what.str();
        }
    };
    struct Record {
        std::weak_ptr<const CCollectionInfo> record;
        SharedName name;
        uint64_t mark = 0;  // the mark whose change this holds
        std::unique_ptr<const Item> list, report;
        std::shared_ptr<const Item> trigger;  // shared by the records of one trigger file (as the text names it)
        std::unique_ptr<Area> area;
        mdl::SparseText folderText;  // the folder as read, where no area was made of it

        // The keys as read: its files and folder give them back (what no
        // item or area was made of gives none again).
        RecordText Text() const
        {
            return {name.str(), list ? list->path : std::string(), report ? report->path : std::string(),
                    area ? area->folder : folderText.str(),
                    trigger ? trigger->what.substr(std::string_view("the trigger file ").size()) : std::string()};
        }
        template <typename F>
        void ForEachItem(F&& f) const
        {
            for (const Item* i : {list.get(), report.get(), trigger.get()})
                if (i)
                    f(*i);
        }
    };
    // Each trigger file's item, by its text as the records name it, made
    // once for a build.
    using TriggerItems = std::unordered_map<std::string, std::shared_ptr<const Item>>;
    struct Tables {
        std::vector<std::unique_ptr<Item>> items;  // the script's, the IRC client's and the program's
        std::vector<std::unique_ptr<Area>> areas;
        std::unordered_map<const CCollectionInfo*, Record> records;
        std::unordered_multimap<std::size_t, const Item*> byKey;  // by KeyHash
        std::unordered_map<const Item*, int> triggerUses;          // the records that name each trigger item
        std::unordered_multimap<plat::FolderId, const Area*, plat::FolderIdHash> areaById;
        std::unordered_multimap<std::size_t, const Area*> areaByNative;  // by the hash of `native`
        NameCounts names;  // every record's name, upper-cased (missing lists)
        std::string missingFolder, extraFolder, ircFolder, scriptFolder;
        uint64_t mark = 0;  // every mark up to this one is in
        uint64_t recordsGeneration = 0, ownGeneration = 0;
        std::string globals;  // the document's folders it was built on
        uint64_t build = 0;   // the build's number, in the order the builds began
        bool built = false;
    };

    const CNimbarCheckDoc* const doc;
    std::atomic<uint64_t> recordsGeneration{0};  // bumped by every change of the document's list of records
    std::atomic<uint64_t> builds{0};             // the number of the last build begun
    std::atomic<bool> gone{false};               // the document went
    std::mutex updateMutex;  // held by the one thread that looks again at the places (never waited for)
    // Held by a build made because the index was out of date: a thread that
    // finds it out of date too waits for that build (a while at most) and
    // takes what it built, rather than building the same beside it.
    std::mutex buildMutex;
    std::shared_mutex readMutex;
    Tables t;
    // When the last build was made and what it took (Clock ticks).
    std::atomic<Clock::rep> builtAt{0}, buildCost{0};

    // `folders`: a copy of the document's to work from (else its own).
    void Bring(bool underRecordLock, std::string& busy, const FolderCopy* folders = nullptr);

private:
    static std::string Globals(const FolderCopy& d);
    void Build(bool underRecordLock, std::string& busy, const FolderCopy& f);
    void TakeInMarks(bool underRecordLock, std::string& busy);
    static void AddItem(Tables& t, std::unique_ptr<Item> item, std::vector<std::unique_ptr<Item>>& into);
    static void AddArea(Tables& t, std::unique_ptr<Area> area, std::vector<std::unique_ptr<Area>>* into,
                        std::unique_ptr<Area>* one);
    static void Unlink(Tables& t, const Record& r);
    static void Link(Tables& t, const Record& r);
    static Record MakeRecord(plat::FolderResolver& res, const std::weak_ptr<const CCollectionInfo>& c, RecordText text,
                             uint64_t mark, TriggerItems& triggers);
};

namespace {

std::unique_ptr<KnownFilesIndex::Item> MakeItem(plat::FolderResolver& r, const std::string& path, std::string what,
                                                SharedName collection, FileRole role)
{
    const std::string p = TrimBlanks(path);
    if (p.empty() || p.back() == '\\' || p.back() == '/')
        return nullptr;
    auto item = std::make_unique<KnownFilesIndex::Item>();
    item->path = p;
    item->what = std::move(what);
    item->collection = std::move(collection);
    item->role = role;
    item->folder = r.SharedFolder(FolderPart(p));
    std::vector<std::string> link;
    LinkTargetKeys(r, p, link);
    if (!link.empty())
        item->linkKeys = std::make_unique<const std::vector<std::string>>(std::move(link));
    return item;
}

std::unique_ptr<KnownFilesIndex::Area> MakeArea(plat::FolderResolver& r, const std::string& folder, std::string what,
                                                SharedName collection, bool own)
{
    const std::string f = StripTrailingBackslashes(TrimBlanks(folder));
    if (f.empty())
        return nullptr;
    const plat::ResolvedFolder& at = r.Folder(f + "\\");
    if (!at.mapped)
        return nullptr;
    auto area = std::make_unique<KnownFilesIndex::Area>();
    area->folder = f + "\\";
    if (collection.empty())
        area->what = std::move(what);  // a collection's folder: told by its name
    area->collection = std::move(collection);
    area->own = own;
    if (at.exists && !at.chain.empty())
        area->id = at.chain.front();
    area->native = AsciiUpper(at.native);
    return area;
}

}  // namespace

void KnownFilesIndex::AddItem(Tables& t, std::unique_ptr<Item> item, std::vector<std::unique_ptr<Item>>& into)
{
    if (!item)
        return;
    std::vector<std::string> keys;
    item->Keys(keys);
    for (const std::string& k : keys)
        t.byKey.emplace(KeyHash(k), item.get());
    into.push_back(std::move(item));
}

void KnownFilesIndex::AddArea(Tables& t, std::unique_ptr<Area> area, std::vector<std::unique_ptr<Area>>* into,
                              std::unique_ptr<Area>* one)
{
    if (!area)
        return;
    if (area->id)
        t.areaById.emplace(*area->id, area.get());
    t.areaByNative.emplace(KeyHash(area->native), area.get());
    if (into)
        into->push_back(std::move(area));
    else
        *one = std::move(area);
}

KnownFilesIndex::Record KnownFilesIndex::MakeRecord(plat::FolderResolver& res,
                                                    const std::weak_ptr<const CCollectionInfo>& c, RecordText text,
                                                    uint64_t mark, TriggerItems& triggers)
{
    Record r;
    r.record = c;
    r.mark = mark;
    const SharedName name(std::move(text.name));
    r.list = MakeItem(res, text.csv, {}, name, FileRole::List);
    r.report = MakeItem(res, text.report, {}, name, FileRole::Report);
    if (auto it = triggers.find(text.trigger); it != triggers.end())
        r.trigger = it->second;
    else if (std::shared_ptr<const Item> i = MakeItem(res, text.trigger, "the trigger file " + text.trigger, {},
                                                      FileRole::Taken))
        r.trigger = triggers.emplace(text.trigger, std::move(i)).first->second;
    r.area = MakeArea(res, text.folder, {}, name, false);
    if (!r.area)
        r.folderText = std::move(text.folder);
    r.name = name;
    return r;
}

void KnownFilesIndex::Link(Tables& t, const Record& r)
{
    std::vector<std::string> keys;
    for (const Item* i : {r.list.get(), r.report.get(), r.trigger.get()}) {
        if (!i || (i == r.trigger.get() && ++t.triggerUses[i] > 1))
            continue;  // (a trigger file's keys are in once, whatever the number of its records)
        keys.clear();
        i->Keys(keys);
        for (const std::string& k : keys)
            t.byKey.emplace(KeyHash(k), i);
    }
    if (r.area) {
        if (r.area->id)
            t.areaById.emplace(*r.area->id, r.area.get());
        t.areaByNative.emplace(KeyHash(r.area->native), r.area.get());
    }
    if (!r.name.empty()) {
        const std::string upper = UpperAnsi(r.name.str());
        if (auto it = t.names.find(LookUp(upper)); it != t.names.end())
            ++it->second;
        else
            t.names.emplace(upper == r.name.str() ? r.name.Shared() : std::make_shared<const std::string>(upper), 1);
    } else {
        static const std::shared_ptr<const std::string> none = std::make_shared<const std::string>();
        ++t.names.try_emplace(none, 0).first->second;
    }
}

void KnownFilesIndex::Unlink(Tables& t, const Record& r)
{
    std::vector<std::string> keys;
    for (const Item* i : {r.list.get(), r.report.get(), r.trigger.get()}) {
        if (!i)
            continue;
        if (i == r.trigger.get()) {
            auto uses = t.triggerUses.find(i);
            if (uses != t.triggerUses.end() && --uses->second > 0)
                continue;
            if (uses != t.triggerUses.end())
                t.triggerUses.erase(uses);
        }
        keys.clear();
        i->Keys(keys);
        for (const std::string& k : keys) {
            auto [a, b] = t.byKey.equal_range(KeyHash(k));
            for (auto it = a; it != b;)
                it = it->second == i ? t.byKey.erase(it) : std::next(it);
        }
    }
    if (const Area* area = r.area.get()) {
        if (area->id) {
            auto [a, b] = t.areaById.equal_range(*area->id);
            for (auto it = a; it != b;)
                it = it->second == area ? t.areaById.erase(it) : std::next(it);
        }
        auto [a, b] = t.areaByNative.equal_range(KeyHash(area->native));
        for (auto it = a; it != b;)
            it = it->second == area ? t.areaByNative.erase(it) : std::next(it);
    }
    const std::string upper = UpperAnsi(r.name.str());
    if (auto it = t.names.find(LookUp(upper)); it != t.names.end() && --it->second <= 0)
        t.names.erase(it);
}

std::string KnownFilesIndex::Globals(const FolderCopy& d)
{
    std::string g;
    for (const std::string& s : {d.irc, d.script, d.extra, d.trigger, GetVariablesFilePath(), d.program, d.mainIni,
                                 plat::HomeTrashFolder()})
        g += s + '\n';
    return g;
}

void KnownFilesIndex::Build(bool underRecordLock, std::string& busy, const FolderCopy& f)
{
    const Clock::time_point started = Clock::now();
    Tables n;
    n.mark = lastMark.load();  // every change marked so far is read below
    n.recordsGeneration = recordsGeneration.load();
    n.ownGeneration = plat::OwnPlacesGeneration();
    n.globals = Globals(f);
    n.build = ++builds;
    n.built = true;
    n.ircFolder = f.irc;
    n.extraFolder = f.extra;
    n.missingFolder = f.MissingListFolder();
    n.scriptFolder = f.script;
    plat::FolderResolver res;
    auto item = [&](const std::string& path, const std::string& what) {
        AddItem(n, MakeItem(res, path, what, {}, FileRole::Taken), n.items);
    };
    auto area = [&](const std::string& folder, const std::string& what, bool work = false, bool kept = true) {
        std::unique_ptr<Area> a = MakeArea(res, folder, what, {}, true);
        if (a) {
            a->work = work;
            a->kept = kept;
        }
        AddArea(n, std::move(a), &n.areas, nullptr);
    };
    if (!TrimBlanks(n.ircFolder).empty())
        item(AddTrailingBackslash(n.ircFolder) + "mirc.ini", "the IRC client's mirc.ini");
    item(GetVariablesFilePath(), "the script's variables file");
    // The script's folders first: a folder that is also a collection's is
    // named as the script's.
    if (!TrimBlanks(n.scriptFolder).empty())
        area(f.SettingsFolder(), "a file of the script's settings", false, false);
    area(f.trigger, "a trigger file of the script", false, false);
    // The program's own files: what it makes and uses in its folder, not
    // every file beside them (a user's folders there are the user's). The
    // program itself, its libraries and the files it makes there (help,
    // change log) are named by the code that knows them (OwnPlaces).
    item(f.mainIni, "the program's start-up file");
    if (!TrimBlanks(f.program).empty()) {
        const std::string program = AddTrailingBackslash(f.program);
        item(program + "registry.ini", "the program's registry file");
        area(program + "Cache", "a file in the program's Cache folder");
        area(program + "Log", "a file in the program's Log folder");
        area(program + "Plugins", "a file in the program's plug-in folder");
    }
    if (!TrimBlanks(n.extraFolder).empty())
        area(f.TempFolder(), "a file in the program's temporary folder", true);
    // The user's Trash. A Trash at the top of a mount is known where a
    // question reaches it (the file's own folders, a command's folder and
    // what lies below it), never by looking at every mount of the machine:
    // one that does not answer would hold every check.
    std::string win;
    if (plat::ToWindows(plat::HomeTrashFolder(), win))
        area(win, "a file in the Trash");
    for (const plat::OwnPlace& p : plat::OwnPlaces())
        if (plat::ToWindows(p.native, win)) {
            item(win, p.what);
            area(win, "a file in " + p.what, p.temporary);
        }

    // Every record, each read under its own lock, a batch at a time: what
    // is read of a batch is made into the index's entries before the next
    // is read, so that no copy of every record's keys is held at once, and
    // the folders resolved for a batch go with it (those of the records'
    // files are shared by their entries).
    constexpr std::size_t kBatch = 1024;
    const std::vector<CollectionPtr> all = doc->TakeCollections();
    // Made straight into the new tables, and linked in the records' order
    // once it is known that this build lands.
    n.records.reserve(all.size());
    std::vector<const CCollectionInfo*> order;
    order.reserve(all.size());
    std::vector<CollectionPtr> unread;
    TriggerItems triggers;
    std::vector<std::pair<const CollectionPtr*, std::optional<RecordText>>> read;
    read.reserve(kBatch);
    for (std::size_t from = 0; from < all.size(); from += kBatch) {
        read.clear();
        for (std::size_t i = from; i < std::min(all.size(), from + kBatch); ++i) {
            const CollectionPtr& c = all[i];
            if (!c)
                continue;
            PreparationCheckPoint();
            RecordLock lock = underRecordLock ? c->TryLockRecord() : c->LockRecord();
            std::optional<RecordText> text;
            if (lock.owns_lock())
                text = ReadRecord(*c);
            read.emplace_back(&c, std::move(text));
        }
        // A record busy now keeps what the index held of it, unless it was
        // marked since.
        std::unordered_set<const CCollectionInfo*> marked;
        {
            std::lock_guard<std::mutex> lock(markMutex);
            for (const auto& [p, m] : Marks())
                marked.insert(p);
        }
        plat::FolderResolver batch;
        std::shared_lock<std::shared_mutex> old(readMutex);
        for (auto& [c, text] : read) {
            if (!text) {
                auto it = t.records.find(c->get());
                if (it == t.records.end() || marked.count(c->get())) {
                    unread.push_back(*c);
                    continue;
                }
                text = it->second.Text();
            }
            PreparationCheckPoint();
            if (n.records.emplace(c->get(), MakeRecord(batch, *c, std::move(*text), n.mark, triggers)).second)
                order.push_back(c->get());
        }
    }
    read = {};
    std::unique_lock<std::shared_mutex> write(readMutex);
    // A build begun later is in (two threads may build at once: one that
    // began before a mount, the home Trash or the records changed must not
    // land over one that began after).
    if (t.built && (t.build > n.build || t.mark > n.mark || t.recordsGeneration > n.recordsGeneration))
        return;
    for (const CCollectionInfo* c : order) {
        Record& r = n.records.find(c)->second;
        // A record taken in after this build read it stays as it was taken in.
        if (auto it = t.records.find(c); it != t.records.end() && it->second.mark > n.mark)
            r = std::move(it->second);
        Link(n, r);
    }
    const uint64_t upTo = n.mark;
    t = std::move(n);
    write.unlock();
    DropMarks({}, upTo);
    for (const CollectionPtr& c : unread) {
        busy = c->GetName();
        MarkRecord(*c);
    }
    const Clock::time_point now = Clock::now();
    builtAt = now.time_since_epoch().count();
    buildCost = (now - started).count();
}

void KnownFilesIndex::TakeInMarks(bool underRecordLock, std::string& busy)
{
    std::vector<std::pair<std::shared_ptr<const CCollectionInfo>, uint64_t>> marked;
    {
        std::lock_guard<std::mutex> lock(markMutex);
        for (const auto& [p, m] : Marks())
            if (auto c = m.record.lock())
                marked.emplace_back(std::move(c), m.number);
    }
    std::vector<std::pair<const CCollectionInfo*, uint64_t>> taken;
    std::vector<std::tuple<const CCollectionInfo*, uint64_t, RecordText, std::weak_ptr<const CCollectionInfo>>> texts;
    for (const auto& [c, number] : marked) {
        RecordLock lock = underRecordLock ? c->TryLockRecord() : c->LockRecord();
        if (!lock.owns_lock()) {
            busy = c->GetName();
            continue;
        }
        texts.emplace_back(c.get(), number, ReadRecord(*c), c);
    }
    plat::FolderResolver res;
    TriggerItems triggers;
    std::vector<std::pair<const CCollectionInfo*, Record>> made;
    for (auto& [p, number, text, weak] : texts)
        made.emplace_back(p, MakeRecord(res, weak, std::move(text), number, triggers));
    {
        std::unique_lock<std::shared_mutex> write(readMutex);
        for (auto& [p, r] : made) {
            taken.emplace_back(p, r.mark);
            auto it = t.records.find(p);
            if (it == t.records.end() || it->second.mark >= r.mark)
                continue;  // not one of the document's records, or taken in already
            Unlink(t, it->second);
            it->second = std::move(r);
            Link(t, it->second);
        }
    }
    // Marks of records that are gone, or no longer in the document.
    {
        std::lock_guard<std::mutex> lock(markMutex);
        for (auto it = Marks().begin(); it != Marks().end();)
            it = it->second.record.expired() ? Marks().erase(it) : std::next(it);
    }
    DropMarks(taken, 0);
}

void KnownFilesIndex::Bring(bool underRecordLock, std::string& busy, const FolderCopy* folders)
{
    if (gone.load() || doc != GetNimbarDoc())
        return;  // the document is gone: what it knew stays
    const bool preparing = folders != nullptr;  // (on the document's preparing thread)
    const FolderCopy f = preparing ? *folders : doc->Folders();
    const auto isStale = [this, &f] {
        std::shared_lock<std::shared_mutex> read(readMutex);
        return !t.built || t.recordsGeneration != recordsGeneration.load() ||
               t.ownGeneration != plat::OwnPlacesGeneration() || t.globals != Globals(f);
    };
    const bool stale = isStale();
    // The places of the records' files are looked at again from time to
    // time (a link or a folder changed on disk), for at most a fiftieth of
    // the time, by one thread while the others answer from what is in.
    auto refreshDue = [this] {
        const Clock::duration since = Clock::now().time_since_epoch() - Clock::duration(builtAt.load());
        return since > std::max<Clock::duration>(std::chrono::seconds(10), Clock::duration(buildCost.load()) * 50);
    };
    if (stale) {
        // A caller under a record's lock never waits (the build takes record
        // locks); the others wait for a build under way, no longer than a
        // build of their own would take, and build only if it left the index
        // out of date for them.
        std::unique_lock<std::mutex> building(buildMutex, std::defer_lock);
        if (underRecordLock) {
            (void)building.try_lock();
        } else {
            // Tried in short steps, not as one timed wait: a timed wait on
            // the steady clock is pthread_mutex_clocklock, which
            // ThreadSanitizer does not follow.
            const Clock::duration cost(buildCost.load());
            const auto until = Clock::now() + std::max<Clock::duration>(std::chrono::seconds(2), cost * 2);
            while (!building.try_lock()) {
                const auto now = Clock::now();
                if (now >= until)
                    break;
                std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::microseconds(500)));
            }
        }
        if (!building.owns_lock() || isStale())
            Build(underRecordLock, busy, f);
    } else if (refreshDue()) {
        // Off the checks where the document prepares what they share: they
        // answer from what is in meanwhile.
        if (!preparing && doc->HasChecksPreparer()) {
            doc->AskChecksPrepared();
        } else {
            std::unique_lock<std::mutex> looking(updateMutex, std::try_to_lock);
            if (looking.owns_lock() && refreshDue())
                Build(underRecordLock, busy, f);
        }
    }
    if (anyMarked.load())
        TakeInMarks(underRecordLock, busy);
}

// --- KnownFiles ----------------------------------------------------------------------------

namespace {
// Each document's index, made by the first Take.
std::mutex indexMutex;
std::unordered_map<const CNimbarCheckDoc*, std::shared_ptr<KnownFilesIndex>>& Indexes()
{
    static auto* indexes = new std::unordered_map<const CNimbarCheckDoc*, std::shared_ptr<KnownFilesIndex>>;
    return *indexes;
}
}  // namespace

KnownFiles KnownFiles::Take(bool underRecordLock)
{
    KnownFiles k;
    k.underRecordLock_ = underRecordLock;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc)
        return k;
    std::lock_guard<std::mutex> lock(indexMutex);
    std::shared_ptr<KnownFilesIndex>& index = Indexes()[doc];
    if (!index)
        index = std::make_shared<KnownFilesIndex>(doc);
    k.index_ = index;
    return k;
}

void KnownFiles::Prepare(const FolderCopy& folders) const
{
    if (!index_)
        return;
    std::string busy;
    index_->Bring(underRecordLock_, busy, &folders);
}

void KnownFiles::RecordsChanged(const CNimbarCheckDoc& doc)
{
    ++keysGeneration;
    std::lock_guard<std::mutex> lock(indexMutex);
    if (auto it = Indexes().find(&doc); it != Indexes().end())
        ++it->second->recordsGeneration;
}

uint64_t KnownFiles::KeysGeneration(bool& editing)
{
    editing = editsOpen.load() != 0;
    return keysGeneration.load();
}

void KnownFiles::DocumentGone(const CNimbarCheckDoc& doc)
{
    ++keysGeneration;
    std::lock_guard<std::mutex> lock(indexMutex);
    if (auto it = Indexes().find(&doc); it != Indexes().end()) {
        it->second->gone = true;
        Indexes().erase(it);
    }
}

KnownFiles::RecordEdit::RecordEdit(const CCollectionInfo& record)
    : record_(record), csv_(record.csvPath), report_(record.reportPath), folder_(record.folderPath)
{
    ++editsOpen;
}

KnownFiles::RecordEdit::~RecordEdit()
{
    if (record_.csvPath != csv_ || record_.reportPath != report_ || record_.folderPath != folder_)
        MarkRecord(record_);  // moves the generation before the edit is over
    --editsOpen;
}

void KnownFiles::RecordChanged(const CCollectionInfo& record) { MarkRecord(record); }

KnownFilesIndex* KnownFiles::Current(std::string& busy) const
{
    if (!index_)
        return nullptr;
    index_->Bring(underRecordLock_, busy);
    return index_.get();
}

std::string KnownFiles::KnownAsOther(const std::string& path, const KnownWork& work) const
{
    return KnownAsOther(path, work, nullptr);
}

std::string KnownFiles::KnownAsOther(const std::string& path, const KnownWork& work, RecordFile* record) const
{
    const auto found = [record](const KnownFilesIndex::Item& e) {
        if (record && !e.collection.empty() && (e.role == FileRole::List || e.role == FileRole::Report))
            *record = {e.collection.str(), e.role};
        return e.What();
    };
    if (TrimBlanks(path).empty())
        return {};
    std::string busy;
    KnownFilesIndex* x = Current(busy);
    if (!x)
        return {};
    if (!busy.empty())
        return "perhaps a file of collection " + busy + " (busy now)";
    auto counts = [&work](const KnownFilesIndex::Item& e) {
        return work.makes == FileRole::Taken || e.role != work.makes || !EqualsNoCase(e.collection.str(), work.collection);
    };

    // The file in question, looked at now: its place, and the place a link
    // there leads to.
    std::vector<std::string> keys;
    PlaceKeys(*resolver_, path, keys);
    LinkTargetKeys(*resolver_, path, keys);
    std::string native;
    struct stat st {};
    const bool exists = plat::ToNative(path, native) && !native.empty() && stat(native.c_str(), &st) == 0;
    const plat::ResolvedFolder& folder = resolver_->FolderOf(path);
    const bool collections = work.makes != FileRole::Taken;

    std::shared_lock<std::shared_mutex> read(x->readMutex);
    const KnownFilesIndex::Tables& t = x->t;
    for (const std::string& k : keys) {
        auto [a, b] = t.byKey.equal_range(KeyHash(k));
        for (auto it = a; it != b; ++it)
            if (counts(*it->second) && it->second->HasKey(k))
                return found(*it->second);
    }
    // Another name of the same file (a hard link): every known file is
    // looked at, which only such a file costs.
    if (exists && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        const plat::FolderId id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
        auto same = [&](const KnownFilesIndex::Item& e) {
            plat::FolderId other;
            return counts(e) && plat::FileIdentity(e.path, other) && other == id;
        };
        for (const auto& e : t.items)
            if (same(*e))
                return found(*e);
        const KnownFilesIndex::Item* hit = nullptr;
        for (const auto& [p, r] : t.records) {
            r.ForEachItem([&](const KnownFilesIndex::Item& e) {
                if (!hit && same(e))
                    hit = &e;
            });
            if (hit)
                return found(*hit);
        }
    }
    // A missing list: "<NAME>_Miss_<n>.csv" in the MissingCSV folder.
    if (!TrimBlanks(t.missingFolder).empty() && !t.names.empty()) {
        const std::string name = UpperAnsi(GetFileNamePart(path));
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".CSV") == 0 &&
            resolver_->SameFolder(path.substr(0, path.find_last_of("\\/") + 1), t.missingFolder))
            for (std::size_t at = name.find("_MISS_"); at != std::string::npos; at = name.find("_MISS_", at + 1)) {
                const std::string head = name.substr(0, at);
                if (at + 6 >= name.size() - 4 || !IsDigits(name.substr(at + 6, name.size() - 4 - at - 6)) ||
                    !t.names.count(LookUp(head)))
                    continue;
                if (work.makes == FileRole::MissingList && EqualsNoCase(head, work.collection))
                    continue;
                return "a missing list of collection " + head;
            }
    }
    // The folder that holds it: nearest first, the script's or the
    // program's before a collection's.
    const KnownFilesIndex::Area* holder = nullptr;
    auto consider = [&](const KnownFilesIndex::Area* a) {
        if (a->work && work.madeByProgram)
            return;
        if ((collections || a->collection.empty()) && (!holder || (a->own && !holder->own)))
            holder = a;
    };
    for (const plat::FolderId& id : folder.chain) {
        auto [a, b] = t.areaById.equal_range(id);
        for (auto it = a; it != b; ++it)
            consider(it->second);
        if (holder)
            break;
    }
    if (!holder && folder.mapped)
        for (std::string n = AsciiUpper(folder.native); !n.empty();) {
            auto [a, b] = t.areaByNative.equal_range(KeyHash(n));
            for (auto it = a; it != b; ++it)
                if (it->second->native == n)
                    consider(it->second);
            if (holder || n == "/")
                break;
            const std::size_t slash = n.find_last_of('/');
            n = slash == 0 ? std::string("/") : slash == std::string::npos ? std::string() : n.substr(0, slash);
        }
    const bool held = holder != nullptr;
    const std::string holderWhat = held ? holder->What() : std::string();
    const std::string collection = held ? holder->collection.str() : std::string();
    read.unlock();
    // A Trash at a mount's top the file lies in (looked at on the file's
    // own way up only).
    if ((!held || !collection.empty()) && folder.mapped && !plat::TrashHolding(folder.native).empty())
        return "a file in the Trash";
    if (!held)
        return {};
    if (collection.empty())
        return holderWhat;
    // The record's own list or report may lie in its own folder, unless its
    // list names that file.
    const bool own = EqualsNoCase(collection, work.collection) &&
                     (work.makes == FileRole::List || work.makes == FileRole::Report);
    if (!own)
        return holderWhat;
    if (work.ownListNames && work.ownListNames(path))
        return "a file the list of collection " + collection + " names";
    return {};
}

std::string KnownFiles::KnownFileIn(const std::string& folder) const
{
    std::string busy;
    const std::vector<InFolder> in = KnownFilesIn(folder, &busy);
    if (!busy.empty())
        return busy;
    return in.empty() ? std::string() : in.front().path + " is " + in.front().what;
}

std::vector<KnownFiles::InFolder> KnownFiles::KnownFilesIn(const std::string& folder, std::string* busyText) const
{
    std::vector<InFolder> found;
    if (TrimBlanks(folder).empty())
        return found;
    std::string busy;
    KnownFilesIndex* x = Current(busy);
    if (!x)
        return found;
    if (!busy.empty()) {
        if (busyText)
            *busyText = "perhaps a file of collection " + busy + " (busy now)";
        return found;
    }
    const plat::ResolvedFolder& in = resolver_->Folder(AddTrailingBackslash(folder));
    std::shared_lock<std::shared_mutex> read(x->readMutex);
    auto take = [&](const KnownFilesIndex::Item& e) {
        plat::FolderId id;
        if (plat::IsSameOrBelowFolder(resolver_->FolderOf(e.path), in) && plat::FileIdentity(e.path, id))
            found.push_back({e.path, e.What(), e.collection.str(), e.role});
    };
    for (const auto& e : x->t.items)
        take(*e);
    for (const auto& [p, r] : x->t.records)
        r.ForEachItem(take);
    return found;
}

std::vector<KnownFiles::InFolder> KnownFiles::OwnFoldersIn(const std::string& folder) const
{
    std::vector<InFolder> found;
    if (TrimBlanks(folder).empty())
        return found;
    std::string busy;  // records are not asked
    KnownFilesIndex* x = Current(busy);
    if (!x)
        return found;
    std::vector<std::pair<std::string, std::string>> kept;
    {
        std::shared_lock<std::shared_mutex> read(x->readMutex);
        for (const auto& a : x->t.areas)
            if (a->kept)
                kept.emplace_back(a->folder, a->What());
    }
    const plat::ResolvedFolder& in = resolver_->Folder(AddTrailingBackslash(folder));
    // Every Trash at the top of a mount in the folder, of any user.
    if (in.mapped && in.exists) {
        std::string win;
        for (const std::string& trash : plat::TrashFoldersIn(in.native))
            if (plat::ToWindows(trash, win))
                kept.emplace_back(AddTrailingBackslash(win), "a file in the Trash");
    }
    // A folder lies in it by the folders above it as it resolves, or by
    // where both lie in their file system (a bind mount of a folder in it).
    const plat::FileSystemPlace inPlace = plat::PlacesInFileSystem({in.mapped && in.exists ? in.native : ""}).front();
    auto within = [&](const plat::ResolvedFolder& at) {
        return plat::IsSameOrBelowFolder(at, in) ||
               plat::PlaceWithin(plat::PlacesInFileSystem({at.native}).front(), inPlace);
    };
    std::vector<plat::FolderId> seen;
    for (auto& [f, what] : kept) {
        const plat::ResolvedFolder& at = resolver_->Folder(f);
        if (!at.mapped || !at.exists || at.chain.empty() || !plat::IsDirectory(StripTrailingBackslashes(f)) ||
            !within(at) || std::find(seen.begin(), seen.end(), at.chain.front()) != seen.end())
            continue;
        seen.push_back(at.chain.front());
        // "a file in the Trash" -> "the Trash"
        const std::string prefix = "a file in ";
        InFolder k;
        k.path = StripTrailingBackslashes(f);
        k.what = what.compare(0, prefix.size(), prefix) == 0 ? what.substr(prefix.size()) : what;
        found.push_back(std::move(k));
    }
    return found;
}

std::string KnownFiles::WorkFolderRefusal(const std::string& folder) const
{
    std::string busy;
    KnownFilesIndex* x = Current(busy);
    if (!x)
        return {};
    std::string extra, irc, script;
    {
        std::shared_lock<std::shared_mutex> read(x->readMutex);
        extra = x->t.extraFolder;
        irc = x->t.ircFolder;
        script = x->t.scriptFolder;
    }
    const std::string f = AddTrailingBackslash(StripTrailingBackslashes(TrimBlanks(folder)));
    if (f.size() <= 1 || TrimBlanks(extra).empty())
        return {};
    // Only a link or mount that leads out of the extra folder can take the
    // folder elsewhere.
    const std::string out = resolver_->LeadsOutOf(f, extra);
    if (out.empty())
        return {};
    const plat::ResolvedFolder& at = resolver_->Folder(f);
    auto areaAt = [&](const plat::FolderId& id, bool collection) -> std::string {
        std::shared_lock<std::shared_mutex> read(x->readMutex);
        auto [a, b] = x->t.areaById.equal_range(id);
        for (auto it = a; it != b; ++it)
            if (!collection || !it->second->collection.empty())
                return collection ? it->second->collection.str() : it->second->What();
        return {};
    };
    for (const plat::FolderId& id : at.chain)
        if (const std::string c = areaAt(id, true); !c.empty())
            return out + " leads into the folder of collection " + c;
    const std::pair<const std::string*, const char*> theirs[] = {{&irc, "the IRC client's folder"},
                                                                 {&script, "the script's folder"}};
    for (const auto& [folderOf, what] : theirs)
        if (!TrimBlanks(*folderOf).empty() && resolver_->IsSameOrBelowFolder(f, AddTrailingBackslash(*folderOf)))
            return out + " leads into " + what;
    for (const plat::FolderId& id : at.chain)
        if (const std::string w = areaAt(id, false); !w.empty())
            return out + " leads to " + w;
    return {};
}

std::string KnownAsOther(const std::string& path, const KnownWork& work, bool underRecordLock)
{
    return KnownFiles::Take(underRecordLock).KnownAsOther(path, work);
}
