#include "model/SweepGuard.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "foundation/FileUtils.h"
#include "foundation/IniStore.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/ChecksPrepared.h"
#include "model/CollectionInfo.h"
#include "model/CsvPlacing.h"
#include "model/KnownFiles.h"
#include "model/NimbarCheckDoc.h"
#include "model/TriggerSettings.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/ProfileIni.h"
#include "platform/Paths.h"
#include "platform/PlainFile.h"
#include "platform/Trash.h"

namespace {

bool IsDriveRootText(const std::string& path)
{
    return path.size() == 2 && path[1] == ':';
}

// The root of the file system, or the folder of a drive letter, however the
// path reaches it.
bool IsDriveRoot(plat::FolderResolver& r, const std::string& folder)
{
    const plat::ResolvedFolder& f = r.Folder(folder);
    if (f.mapped && f.native == "/")
        return true;
    for (const auto& [letter, root] : plat::GetDriveMap())
        if (plat::SameFolder(f, r.Folder(std::string(1, letter) + ":\\")))
            return true;
    return false;
}

// Where folders lie in their file systems (the mount table), for those
// that exist: a folder reached through another mount of the same disk (a
// bind mount of a sub-folder) lies where it lies on that disk.
std::vector<plat::FileSystemPlace> PlacesOf(const std::vector<const plat::ResolvedFolder*>& folders)
{
    std::vector<std::string> natives;
    natives.reserve(folders.size());
    for (const plat::ResolvedFolder* f : folders)
        natives.push_back(f && f->mapped && f->exists ? f->native : std::string());
    return plat::PlacesInFileSystem(natives);
}

// `inner` is `outer` or lies below it on disk, however each is reached.
bool WithinOnDisk(const plat::ResolvedFolder& inner, const plat::FileSystemPlace& innerPlace,
                  const plat::ResolvedFolder& outer, const plat::FileSystemPlace& outerPlace)
{
    return plat::IsSameOrBelowFolder(inner, outer) || plat::PlaceWithin(innerPlace, outerPlace);
}

}  // namespace

// What every guard knows of the records and the trigger files: each
// record's folder and each folder a trigger file names, resolved on disk,
// with where each lies in its file system and indexes by identity and by
// place. Built once and shared by every guard (and every tidy) until
// something it was built from changed: a record's folder or the list of
// records (KnownFiles::KeysGeneration), a trigger file (its identity,
// size, modified and change times; one changed a moment ago, or with
// changes kept for it, is read again at every guard), the trigger folder's
// list of files, the mount table or a folder that holds the folders
// (FolderResolver::StillAsResolved). A guard then asks it of the folders
// that are its folder, lie in it or hold it, whatever the number of
// records.
namespace {

using GuardClock = std::chrono::steady_clock;

// A trigger file's sections that name a folder.
struct TriggerPart {
    std::string file;
    plat::FileStamp stamp;
    bool stamped = false;  // the file is there and its stamp known
    bool trusted = false;  // read whole, with no changes kept for it
    GuardClock::time_point firstSeen, readAt;  // the stamp first seen, the file read (this program's clock)
    struct Section {
        std::string name, folder;  // trimmed; the folder without its trailing backslash
        bool operator==(const Section&) const = default;
    };
    // Shared with the part read of the file before where they read the same,
    // so that a file read again while its stamp is new is never held twice.
    std::shared_ptr<const std::vector<Section>> sections;
};

// A file's stamp may stay the same across a rewrite made within one tick
// of the file system's clock: a read is trusted for its stamp only when
// made this long after the stamp was first seen. A stamp in whole seconds
// (a file system that keeps no finer times, FAT's two seconds the coarsest)
// waits the longest; one with finer times waits out a tick of the kernel's
// clock and exFAT's ten milliseconds many times over.
constexpr auto kStampTick = std::chrono::seconds(2);
constexpr auto kFineStampTick = std::chrono::milliseconds(100);
GuardClock::duration StampTick(const plat::FileStamp& stamp)
{
    constexpr int64_t second = 1000000000;
    return stamp.writeNs % second == 0 && stamp.changeNs % second == 0 ? GuardClock::duration(kStampTick)
                                                                      : GuardClock::duration(kFineStampTick);
}

// A trigger file's text cut into runs of sections as it comes: a run ends
// where a header line would be the one past kRunSections of it. Only the
// run being read is held, never the whole text.
class TriggerRuns {
public:
    static constexpr int kRunSections = 512;
    explicit TriggerRuns(std::function<void(std::string_view)> take) : take_(std::move(take)) {}
    // More of the text; `last`: the text ends here.
    void Add(std::string_view more, bool last)
    {
        text_.erase(0, start_);  // what was taken
        pos_ -= start_;
        start_ = 0;
        text_.append(more);
        while (pos_ < text_.size()) {
            std::size_t end = text_.find_first_of("\r\n", pos_);
            if (end == std::string::npos) {
                if (!last)
                    break;  // the line goes on in what comes next
                end = text_.size();
            } else if (text_[end] == '\r' && end + 1 == text_.size() && !last) {
                break;  // a CR LF may be cut between two pieces
            }
            const std::string_view line = TrimBlanksView(std::string_view(text_).substr(pos_, end - pos_));
            if (!line.empty() && line[0] == '[' && ++headers_ > kRunSections && pos_ > start_) {
                take_(std::string_view(text_).substr(start_, pos_ - start_));
                start_ = pos_;
                headers_ = 1;
            }
            pos_ = end + (text_.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
        if (last) {
            take_(std::string_view(text_).substr(std::min(start_, text_.size())));
            text_.clear();
            start_ = pos_ = 0;
            headers_ = 0;
        }
    }
    // Forgets what was read of a text not taken whole (read again whole).
    void Clear()
    {
        text_.clear();
        start_ = pos_ = 0;
        headers_ = 0;
    }

private:
    std::function<void(std::string_view)> take_;
    std::string text_;  // the run being read, from `start_` on
    std::size_t start_ = 0, pos_ = 0;
    int headers_ = 0;
};

// Reads the trigger file through `runs` a piece at a time; false when it
// is to be read whole instead (it does not end in a line end, so its last
// line may be cut; it begins as UTF-16 does; it grew past the largest
// whole read; a read failed). A file that cannot be opened reads as empty,
// as a whole read of it does.
bool ReadTriggerRuns(const std::string& file, TriggerRuns& runs)
{
    const int fd = plat::OpenPlainFileForRead(file, nullptr, plat::kLargestWholeRead);
    if (fd < 0) {
        runs.Add({}, true);
        return true;
    }
    // Pieces of at most 1 MiB; a smaller file in one.
    const int64_t size = plat::OpenFileSize(fd);
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    std::string piece(size >= 0 && uint64_t(size) < kPiece ? std::size_t(size) + 1 : kPiece, '\0');
    int64_t at = 0;
    char lastByte = '\n';
    bool ok = true;
    for (;;) {
        const int64_t n = plat::ReadAt(fd, piece.data(), piece.size(), at);
        if (n < 0 || (at == 0 && n == 1)) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (at == 0 && ((piece[0] == '\xFF' && piece[1] == '\xFE') || (piece[0] == '\xFE' && piece[1] == '\xFF'))) {
            ok = false;  // UTF-16: the whole read says it
            break;
        }
        at += n;
        if (uint64_t(at) > plat::kLargestWholeRead) {
            ok = false;
            break;
        }
        lastByte = piece[std::size_t(n) - 1];
        runs.Add(std::string_view(piece.data(), std::size_t(n)), false);
    }
    close(fd);
    if (!ok || (lastByte != '\n' && lastByte != '\r'))
        return false;
    runs.Add({}, true);
    return true;
}

// What each trigger file named when it was last read whole (its text there,
// ending in a line end, nothing cut): a file read while it is away (missing,
// empty or cut short: renamed aside, or being written anew by the script)
// still names what it named then, as the records it holds stay listed
// meanwhile. Kept apart from the shared knowledge, which a busy thread may
// not have stored.
std::mutex lastWholeMutex;  // held only to look up or set an entry
std::unordered_map<std::string, std::shared_ptr<const std::vector<TriggerPart::Section>>>& LastWholeSections()
{
    static auto* last = new std::unordered_map<std::string, std::shared_ptr<const std::vector<TriggerPart::Section>>>;
    return *last;
}

std::shared_ptr<const TriggerPart> ReadTriggerPart(const std::string& file, const TriggerPart* before)
{
    auto part = std::make_shared<TriggerPart>();
    part->file = file;
    part->stamped = plat::GetFileStamp(file, part->stamp);
    part->readAt = GuardClock::now();
    part->firstSeen = before && before->stamped && part->stamped && before->stamp == part->stamp ? before->firstSeen
                                                                                                  : part->readAt;
    // Read as IniDoc::Load reads it (the part that reads whole, with the
    // changes kept for it), without its line for a broken line: the file is
    // read here again and again while its stamp is new, and the load said it.
    // Parsed a run of sections at a time, so that a file of many sections is
    // never held parsed whole: a header line ends what the lines before it
    // say, and a section met again in a later run is left out, as a parse of
    // the whole file leaves it out. A file with no changes kept for it that
    // ends in a line end is read whole as it is, and a piece at a time: its
    // text is never held whole either.
    const bool keptBefore = plat::ProfileHasKeptChanges(file);
    IniDoc doc;
    std::unordered_set<std::string> seen;
    // The sections are compared with those read before as they come: while
    // they match, none is copied.
    const std::vector<TriggerPart::Section>* earlier = nullptr;
    std::size_t matched = 0;
    std::shared_ptr<std::vector<TriggerPart::Section>> sections;
    const auto restart = [&] {
        seen.clear();
        earlier = before ? before->sections.get() : nullptr;
        matched = 0;
        sections = std::make_shared<std::vector<TriggerPart::Section>>();
    };
    restart();
    const auto put = [&](TriggerPart::Section s) {
        if (earlier && matched < earlier->size() && (*earlier)[matched] == s) {
            ++matched;
            return;
        }
        if (earlier)
            sections->assign(earlier->begin(), earlier->begin() + static_cast<std::ptrdiff_t>(matched));
        earlier = nullptr;
        sections->push_back(std::move(s));
    };
    bool sawText = false;  // more than blanks
    TriggerRuns runs([&](std::string_view run) {
        sawText = sawText || run.find_first_not_of(" \t\r\n") != std::string_view::npos;
        doc = IniDoc();
        doc.LoadText(run);
        for (const IniDoc::Section& s : doc.Sections()) {
            if (!seen.insert(UpperAnsi(TrimBlanks(s.name))).second)
                continue;
            std::string name = TrimBlanks(s.name);
            if (EqualsNoCase(name, "INFO"))
                continue;
            std::string f =
                StripTrailingBackslashes(TrimBlanks(RemoveQuotes(IniDoc::GetString(&s, "Path", {}, 1023))));
            if (!f.empty())
                put({std::move(name), std::move(f)});
        }
        doc = IniDoc();
    });
    bool cut = false;
    bool onDisk = true;  // what the file itself held gave the sections (no changes kept for it laid over)
    if (keptBefore || !ReadTriggerRuns(file, runs) || plat::ProfileHasKeptChanges(file)) {
        restart();
        runs.Clear();
        std::string text;
        if (plat::ReadWholeFile(file, text)) {
            const std::size_t whole = plat::ProfileReadableLength(text, file);
            cut = whole < text.size();
            text.resize(whole);
        } else {
            text.clear();
        }
        const bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
        plat::ProfileTextWithKept(file, text);
        onDisk = false;
        sawText = !blank;
        runs.Add(text, true);
    }
    plat::FileStamp after;
    part->trusted = part->stamped && !keptBefore && !cut && !plat::ProfileHasKeptChanges(file) &&
                    plat::GetFileStamp(file, after) && after == part->stamp;
    if (earlier && matched == earlier->size())
        part->sections = before->sections;
    else if (earlier)
        sections->assign(earlier->begin(), earlier->begin() + static_cast<std::ptrdiff_t>(matched));
    if (!part->sections) {
        sections->shrink_to_fit();
        part->sections = std::move(sections);
    }
    // Read whole: what it names now. Away: it still names what it named
    // when last read whole (and what it holds of that now); read again at
    // every guard until it is whole.
    const std::string key = UpperAnsi(file);
    if (part->stamped && sawText && !cut) {
        if (onDisk) {
            std::lock_guard<std::mutex> lock(lastWholeMutex);
            LastWholeSections()[key] = part->sections;
        }
        return part;
    }
    part->trusted = false;
    std::shared_ptr<const std::vector<TriggerPart::Section>> whole;
    {
        std::lock_guard<std::mutex> lock(lastWholeMutex);
        if (auto it = LastWholeSections().find(key); it != LastWholeSections().end())
            whole = it->second;
    }
    if (!whole && before)
        whole = before->sections;
    if (!whole || whole->empty() || whole == part->sections)
        return part;
    std::unordered_set<std::string> named;
    named.reserve(whole->size());
    for (const TriggerPart::Section& s : *whole)
        named.insert(s.name + '\n' + s.folder);
    auto merged = std::make_shared<std::vector<TriggerPart::Section>>(*whole);
    for (const TriggerPart::Section& s : *part->sections)
        if (!named.count(s.name + '\n' + s.folder))
            merged->push_back(s);
    part->sections = std::move(merged);
    return part;
}

// The folders of the triggers' lists and reports, from the script's paths
// file (four reads of it a trigger, each resolving its name): kept while
// that file stands as read (the same stamp, read long enough after the
// stamp was first seen, nothing kept for it; or still missing), for the
// same triggers and the same default folders.
struct BaseFolders {
    std::weak_ptr<const void> rows;  // the records the triggers were taken from (not kept alive here)
    std::set<std::string> triggers;
    std::string defaults, pathsFile;
    bool stamped = false;
    plat::FileStamp stamp;
    GuardClock::time_point firstSeen, readAt;
    std::vector<std::pair<std::string, std::string>> folders;
};
std::mutex baseFoldersMutex;
std::shared_ptr<const BaseFolders>& LastBaseFolders()
{
    static std::shared_ptr<const BaseFolders> last;
    return last;
}

std::shared_ptr<const BaseFolders> TriggerBaseFolders(const std::set<std::string>& triggers,
                                                      const std::shared_ptr<const void>& rows)
{
    const CNimbarCheckDoc* doc = GetNimbarDoc();
    const std::string defaults = doc ? doc->GetDefaultCSVPath() + '\n' + doc->GetDefaultReportPath() : std::string();
    const std::string pathsFile = acc::PathsIni();
    plat::FileStamp stamp;
    const bool stamped = !pathsFile.empty() && plat::GetFileStamp(pathsFile, stamp);
    std::shared_ptr<const BaseFolders> last;
    {
        std::unique_lock<std::mutex> lock(baseFoldersMutex, std::try_to_lock);
        if (lock.owns_lock())
            last = LastBaseFolders();
    }
    const bool sameRows = last && !last->rows.owner_before(rows) && !rows.owner_before(last->rows);
    if (last && (sameRows || last->triggers == triggers) && last->defaults == defaults && last->pathsFile == pathsFile &&
        last->stamped == stamped &&
        (!stamped || (last->stamp == stamp && last->readAt - last->firstSeen >= StampTick(stamp))) &&
        (pathsFile.empty() || !plat::ProfileHasKeptChanges(pathsFile)))
        return last;
    auto now = std::make_shared<BaseFolders>();
    now->rows = rows;
    now->triggers = triggers;
    now->defaults = defaults;
    now->pathsFile = pathsFile;
    now->stamped = stamped;
    now->stamp = stamp;
    now->readAt = GuardClock::now();
    now->firstSeen = last && last->stamped && stamped && last->stamp == stamp ? last->firstSeen : now->readAt;
    std::set<std::string> seen;
    for (const std::string& t : triggers)
        for (const auto& [f, what] : {std::pair{GetCSVBasePath(t), "the CSV folder"},
                                      std::pair{GetReportBasePath(t), "the report folder"}})
            if (!TrimBlanks(f).empty() && seen.insert(UpperAnsi(AddTrailingBackslash(TrimBlanks(f)))).second)
                now->folders.emplace_back(f, what);
    {
        std::unique_lock<std::mutex> lock(baseFoldersMutex, std::try_to_lock);
        if (lock.owns_lock())
            LastBaseFolders() = now;
    }
    return now;
}

// Whether what was read of the file still stands for it: the same stamp,
// read long enough after the stamp was first seen, nothing kept for it.
// `native`: the file's native path as the trigger folder's listing that
// still stands names it (one look at it), or "" (its name mapped anew).
// `anyKept`: changes of some file are kept (else none are of this one).
bool StillStands(const TriggerPart& part, const std::string& native, bool anyKept, const plat::FolderLooks& looks)
{
    if (!part.trusted || part.readAt - part.firstSeen < StampTick(part.stamp))
        return false;
    plat::FileStamp now;
    const bool stamped = native.empty() ? plat::GetFileStamp(part.file, now) : looks.FileStamp(native, now);
    return stamped && now == part.stamp && !(anyKept && plat::ProfileHasKeptChanges(part.file));
}

// The trigger folder's trigger files as last listed: kept while the folder
// stands as listed (the same native path and identity, the same modified
// and change times: a file made, removed, renamed or put in another's
// place moves them; listed long enough after that stamp was first seen).
// A file rewritten in place moves no time of the folder: each file's own
// stamp is looked at by every guard.
struct TriggerListing {
    std::string folder, native;  // as asked; the folder's native path when listed
    bool stamped = false;        // the folder's stamp taken before the listing, and the listing of that folder
    plat::FileStamp stamp;
    GuardClock::time_point firstSeen, readAt;
    std::vector<std::string> files, natives;  // Windows forms; the same files' native paths
};

std::shared_ptr<const TriggerListing> ListTriggers(const std::string& triggerFolder,
                                                   const std::shared_ptr<const TriggerListing>& last)
{
    std::string native;
    plat::FileStamp stamp;
    const std::string at = AddTrailingBackslash(TrimBlanks(triggerFolder));
    const bool stamped = !TrimBlanks(triggerFolder).empty() && plat::ToNative(at, native) &&
                         plat::GetNativeFolderStamp(native, stamp);
    if (last && stamped && last->stamped && last->folder == triggerFolder && last->native == native &&
        last->stamp == stamp && last->readAt - last->firstSeen >= StampTick(stamp))
        return last;
    auto now = std::make_shared<TriggerListing>();
    now->folder = triggerFolder;
    now->native = native;
    now->stamp = stamp;
    now->readAt = GuardClock::now();
    now->firstSeen = last && stamped && last->stamped && last->native == native && last->stamp == stamp
                         ? last->firstSeen
                         : now->readAt;
    plat::FolderId listed;
    now->files = TriggerFilesIn(triggerFolder, now->natives, listed);
    now->stamped = stamped && listed.device == stamp.volume && listed.inode == stamp.id;
    return now;
}

// The trigger files a guard looks at: the records' and those the trigger
// folder lists, each once, with its native path where the listing names it
// alone (no other listed file of its name in another letter case).
struct TriggerFileList {
    std::shared_ptr<const void> rows;  // what it was made from
    std::shared_ptr<const TriggerListing> listing;
    std::vector<std::string> files, natives;  // native "": mapped anew at each look
};

std::shared_ptr<const TriggerFileList> MergeTriggerFiles(const std::shared_ptr<const void>& rowsKey,
                                                         const std::vector<std::string>& recordFiles,
                                                         const std::shared_ptr<const TriggerListing>& listing)
{
    auto out = std::make_shared<TriggerFileList>();
    out->rows = rowsKey;
    out->listing = listing;
    std::unordered_map<std::string, std::size_t> listed;  // upper-cased -> index in the listing, npos: twice
    for (std::size_t i = 0; i < listing->files.size(); ++i) {
        auto [it, added] = listed.emplace(UpperAnsi(listing->files[i]), i);
        if (!added)
            it->second = std::string::npos;
    }
    const auto nativeOf = [&](const std::string& upper) {
        auto it = listed.find(upper);
        return it == listed.end() || it->second == std::string::npos || !listing->stamped
                   ? std::string()
                   : listing->natives[it->second];
    };
    std::unordered_set<std::string> seen;
    for (const std::string& f : recordFiles) {
        const std::string upper = UpperAnsi(f);
        if (seen.insert(upper).second) {
            out->files.push_back(f);
            out->natives.push_back(nativeOf(upper));
        }
    }
    for (const std::string& f : listing->files) {
        const std::string upper = UpperAnsi(f);
        if (seen.insert(upper).second) {
            out->files.push_back(f);
            out->natives.push_back(nativeOf(upper));
        }
    }
    return out;
}

// Every record as the guard needs it, read under its lock.
struct GuardRows {
    const CNimbarCheckDoc* doc = nullptr;
    uint64_t generation = 0;
    bool whole = false;  // every record read (none busy) while no record's keys changed
    struct Row {
        CollectionPtr c;     // its name is the record's own (a record's name never changes)
        std::string folder;  // trimmed, without its trailing backslash
    };
    std::vector<Row> rows;             // the records read, in their order
    std::vector<CollectionPtr> busy;   // the records whose lock was held
    std::vector<std::string> files;    // the records' trigger files, each once
    std::set<std::string> triggers;    // the read records' trigger files, upper-cased ("" too)
    // Every record (busy ones too) by its upper-cased name, sorted by name
    // and trigger file (the index of the file's upper-cased text in
    // `upperTriggers`), the last record of a name in a file alone: with the
    // trigger file it gives (an index in `triggerTexts`) and its place among
    // the records (the trigger file of the last of a name is its own).
    struct Named {
        std::string_view name;  // the record's own name, or a text of `upperNames`
        uint32_t file = 0, text = 0, order = 0;
        CollectionPtr c;
    };
    std::vector<Named> byName;
    std::deque<std::string> upperNames;  // the names of records named other than upper-cased, upper-cased
    std::vector<std::string> triggerTexts;                  // each trigger file's text as the records give it
    std::unordered_map<std::string, uint32_t> upperTriggers;  // each upper-cased trigger file -> its number

    // The records of this upper-cased name (one a trigger file).
    GuardRows() = default;
    GuardRows(const GuardRows&) = delete;  // (the names point into the records and `upperNames`)
    GuardRows& operator=(const GuardRows&) = delete;
    std::pair<std::vector<Named>::const_iterator, std::vector<Named>::const_iterator> OfName(std::string_view upper) const
    {
        return std::equal_range(byName.begin(), byName.end(), upper, NameLess{});
    }
    struct NameLess {
        bool operator()(const Named& a, std::string_view b) const { return a.name < b; }
        bool operator()(std::string_view a, const Named& b) const { return a < b.name; }
    };
    // The trigger file of the last record of this name ("" when none).
    std::string OwnTrigger(const std::string& name) const
    {
        const std::string upper = UpperAnsi(name);
        const Named* last = nullptr;
        for (auto [a, b] = OfName(upper); a != b; ++a)
            if (!last || a->order > last->order)
                last = &*a;
        return last ? triggerTexts[last->text] : std::string();
    }
    // The last record of this name in this trigger file (null when none).
    CollectionPtr ByNameAndFile(const std::string& upperName, const std::string& upperFile) const
    {
        auto file = upperTriggers.find(upperFile);
        if (file == upperTriggers.end())
            return nullptr;
        for (auto [a, b] = OfName(upperName); a != b; ++a)
            if (a->file == file->second)
                return a->c;
        return nullptr;
    }
};

std::shared_ptr<const GuardRows> ReadRows(const CNimbarCheckDoc& doc, bool underRecordLock)
{
    auto out = std::make_shared<GuardRows>();
    out->doc = &doc;
    bool editing = false;
    out->generation = KnownFiles::KeysGeneration(editing);
    const std::vector<CollectionPtr> all = doc.TakeCollections();  // a reload may replace the list
    out->rows.reserve(all.size());
    out->byName.reserve(all.size());
    out->triggers.insert(std::string());
    std::unordered_set<std::string> files;
    std::unordered_map<std::string, uint32_t> texts;  // each trigger file's text -> its number
    std::string lastTrigger;                          // the records of a trigger file follow each other
    uint32_t lastText = 0, lastUpper = 0;
    for (const CollectionPtr& c : all) {
        if (!c)
            continue;
        PreparationCheckPoint();
        const std::string& name = c->GetName();
        const std::string trigger = c->GetTriggerPath();
        const std::string upperName = UpperAnsi(name), upperTrigger = UpperAnsi(trigger);
        if (!trigger.empty() && files.insert(upperTrigger).second)
            out->files.push_back(trigger);
        if (out->triggerTexts.empty() || trigger != lastTrigger) {
            lastTrigger = trigger;
            auto [text, newText] = texts.emplace(trigger, static_cast<uint32_t>(out->triggerTexts.size()));
            if (newText)
                out->triggerTexts.push_back(trigger);
            lastText = text->second;
            lastUpper = out->upperTriggers.emplace(upperTrigger, static_cast<uint32_t>(out->upperTriggers.size()))
                            .first->second;
        }
        std::string_view key = c->GetName();
        if (key != upperName)
            key = out->upperNames.emplace_back(upperName);
        out->byName.push_back({key, lastUpper, lastText, static_cast<uint32_t>(out->byName.size()), c});
        std::string f;
        {
            RecordLock lock = underRecordLock ? c->TryLockRecord() : c->LockRecord();
            if (!lock.owns_lock()) {
                out->busy.push_back(c);
                continue;
            }
            f = c->GetPath();
        }
        out->triggers.insert(upperTrigger);
        out->rows.push_back({c, StripTrailingBackslashes(TrimBlanks(f))});
    }
    // By name and file, the last record of a name in a file alone.
    std::stable_sort(out->byName.begin(), out->byName.end(), [](const GuardRows::Named& a, const GuardRows::Named& b) {
        return a.name != b.name ? a.name < b.name : a.file < b.file;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out->byName.size(); ++i) {
        const bool lastOfFile = i + 1 == out->byName.size() || out->byName[i + 1].name != out->byName[i].name ||
                                out->byName[i + 1].file != out->byName[i].file;
        if (lastOfFile)
            out->byName[kept++] = std::move(out->byName[i]);
    }
    out->byName.resize(kept);
    out->byName.shrink_to_fit();
    out->rows.shrink_to_fit();
    bool editingAfter = false;
    out->whole = out->busy.empty() && !editing && KnownFiles::KeysGeneration(editingAfter) == out->generation &&
                 !editingAfter;
    return out;
}

// The folders of the records and of the trigger files' sections, resolved,
// with their indexes. An entry names its record's row or its section (the
// rows and the sections are kept with it); each folder text is resolved
// once, however many entries name it.
struct GuardIndex {
    struct Entry {
        uint32_t source = 0;  // the record's row, or the section's number in its trigger file's part
        uint32_t part = 0;    // a section's trigger file (in `parts`)
        uint32_t folder = 0;  // in `folders`
        uint32_t group = 0;   // in `groups`
        bool fromRecord = false;
    };
    struct Folder {
        std::shared_ptr<const plat::ResolvedFolder> resolved;
        // Where it lies in its file system: the file system (in
        // `fileSystems`), and the path there unless it is the folder's
        // native path (`samePath`), as it is where no other mount of a disk
        // leads to it.
        uint32_t fileSystem = 0;
        bool samePath = false;
        std::string path;
        // A folder no longer there by its path, taken for the folder its
        // path led to through a link when last found (FoundThroughLinks):
        // that folder (Windows form, with a trailing backslash).
        std::string ledTo;
    };
    std::vector<std::string> fileSystems;  // each once ("" first: no place)
    std::shared_ptr<const GuardRows> rows;
    std::vector<std::shared_ptr<const TriggerPart>> parts;
    std::vector<Entry> entries;  // the records' in their order, then the sections' in the files' order
    std::vector<Folder> folders;
    // The entries of each folder (its text upper-cased), the records' first:
    // those of group g are groupEntries[groupStart[g]] up to
    // groupEntries[groupStart[g + 1]].
    std::vector<uint32_t> groupStart, groupEntries;
    // Every identity on the way up from an entry's folder, the folder's own
    // left out (byFront has it) -> the entries: the folders below it.
    std::unordered_map<plat::FolderId, std::vector<uint32_t>, plat::FolderIdHash> byChain;
    // An existing folder's identity -> the entries that are that folder:
    // sorted by identity (each folder has one).
    std::vector<std::pair<plat::FolderId, uint32_t>> byFront;
    // The hash of "file system\npath" of each place an entry's place lies
    // below -> the entries; of the place itself -> the entries there (byPlace
    // alone). (A hash shared by two places only makes one more entry to judge.)
    std::unordered_map<std::size_t, std::vector<uint32_t>> byPlaceAbove;
    std::vector<std::pair<std::size_t, uint32_t>> byPlace;  // sorted by the hash
    std::vector<uint32_t> missing, unmapped;  // mapped but not there; no native path
    std::shared_ptr<const plat::FolderResolver::Basis> basis;  // null: resolved afresh for every guard

    const plat::ResolvedFolder& Resolved(uint32_t i) const { return *folders[entries[i].folder].resolved; }
    plat::FileSystemPlace Place(uint32_t i) const
    {
        const Folder& f = folders[entries[i].folder];
        return {fileSystems[f.fileSystem], f.samePath ? f.resolved->native : f.path};
    }
    // The record's or the section's name.
    const std::string& Name(uint32_t i) const
    {
        const Entry& e = entries[i];
        return e.fromRecord ? rows->rows[e.source].c->GetName() : (*parts[e.part]->sections)[e.source].name;
    }
    // A section's trigger file ("" for a record's folder).
    const std::string& File(uint32_t i) const
    {
        static const std::string none;
        return entries[i].fromRecord ? none : parts[entries[i].part]->file;
    }
    // "the folder of collection X", with the record (null for a section no
    // record has).
    ProtectedFolder Protected(uint32_t i) const
    {
        const Entry& e = entries[i];
        const std::string& ledTo = folders[e.folder].ledTo;
        if (e.fromRecord) {
            const GuardRows::Row& row = rows->rows[e.source];
            return {ledTo.empty() ? row.folder + "\\" : ledTo, "the folder of collection " + row.c->GetName(), row.c,
                    false, false, true};
        }
        const TriggerPart& part = *parts[e.part];
        const TriggerPart::Section& s = (*part.sections)[e.source];
        const CollectionPtr row = rows->ByNameAndFile(UpperAnsi(s.name), UpperAnsi(part.file));
        return {ledTo.empty() ? s.folder + "\\" : ledTo, "the folder of collection " + (row ? row->GetName() : s.name),
                row, false, false, true};
    }
};

// The order of the sorted tables' keys.
bool KeyLess(const plat::FolderId& a, const plat::FolderId& b)
{
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}
bool KeyLess(std::size_t a, std::size_t b) { return a < b; }

// `f` for each entry a table gives for `key`, in their order, until it
// answers true: a hashed table of lists, or a table sorted by KeyLess.
template <typename Map, typename Key, typename F>
void EntriesOf(const Map& m, const Key& key, F&& f)
{
    if (auto it = m.find(key); it != m.end())
        for (uint32_t i : it->second)
            if (f(i))
                return;
}
template <typename Key, typename F>
void EntriesOf(const std::vector<std::pair<Key, uint32_t>>& m, const Key& key, F&& f)
{
    auto it = std::lower_bound(m.begin(), m.end(), key,
                               [](const std::pair<Key, uint32_t>& e, const Key& k) { return KeyLess(e.first, k); });
    for (; it != m.end() && it->first == key; ++it)
        if (f(it->second))
            return;
}

std::string PlaceKey(const std::string& fileSystem, const std::string& path) { return fileSystem + "\n" + path; }
std::size_t PlaceHash(const std::string& fileSystem, const std::string& path)
{
    return std::hash<std::string>()(PlaceKey(fileSystem, path));
}

// Each place `path` lies at or below (TextWithin), itself included.
template <typename F>
void ForEachPlaceAbove(const std::string& path, F&& f)
{
    if (path.empty() || path[0] != '/')
        return;
    f(std::string("/"));
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        f(path.substr(0, at));
    if (path != "/")
        f(path);
}

// Where each record's or section's folder that a link led to elsewhere
// led when last found (its text upper-cased -> that folder's native path
// and identity). A script that renames a record's folder renames the link
// and names the new path after: meanwhile, and while a trigger file being
// written anew names the old path, the old path is not there, but the
// folder it led to still holds the record's files. It is taken for the
// record's folder while it stands as found (the same identity at the same
// path); a link to a folder that is gone, or moved, leads nowhere.
struct FoundThroughLink {
    std::string native;
    plat::FolderId id;
};
std::mutex foundThroughLinksMutex;  // held only to look up or set entries
std::unordered_map<std::string, FoundThroughLink>& FoundThroughLinks()
{
    static auto* found = new std::unordered_map<std::string, FoundThroughLink>;
    return *found;
}

// Remembers the folders reached through a link, and takes a folder not
// there for the one its path led to (`ledTo` gets its Windows form).
void TakeFoldersFoundThroughLinks(const std::vector<std::string>& folders,
                                  std::vector<std::shared_ptr<const plat::ResolvedFolder>>& resolved,
                                  std::vector<std::string>& ledTo)
{
    ledTo.assign(resolved.size(), std::string());
    std::vector<std::pair<std::size_t, FoundThroughLink>> gone;
    {
        std::lock_guard<std::mutex> lock(foundThroughLinksMutex);
        std::unordered_map<std::string, FoundThroughLink>& found = FoundThroughLinks();
        for (std::size_t i = 0; i < resolved.size(); ++i) {
            const plat::ResolvedFolder& f = *resolved[i];
            if (!f.mapped)
                continue;
            if (f.exists) {
                if (f.throughLink && !f.chain.empty())
                    found[UpperAnsi(folders[i])] = {f.native, f.chain.front()};
                else if (!found.empty())
                    found.erase(UpperAnsi(folders[i]));
            } else if (!found.empty()) {
                if (auto it = found.find(UpperAnsi(folders[i])); it != found.end())
                    gone.emplace_back(i, it->second);
            }
        }
    }
    if (gone.empty())
        return;
    plat::FolderResolver r;
    for (const auto& [i, was] : gone) {
        std::string win;
        if (!plat::ToWindows(was.native, win))
            continue;
        win = AddTrailingBackslash(win);
        std::shared_ptr<const plat::ResolvedFolder> now = r.SharedFolder(win);
        if (now->mapped && now->exists && !now->chain.empty() && now->chain.front() == was.id) {
            resolved[i] = std::move(now);
            ledTo[i] = win;
        }
    }
}

std::shared_ptr<const GuardIndex> BuildIndex(const std::shared_ptr<const GuardRows>& rows,
                                             const std::vector<std::shared_ptr<const TriggerPart>>& parts)
{
    auto x = std::make_shared<GuardIndex>();
    x->rows = rows;
    x->parts = parts;
    std::vector<std::string> folders;                  // each folder text once, with its trailing backslash
    std::unordered_map<std::string, uint32_t> folderOf;  // -> its number
    std::unordered_map<std::string, uint32_t> groupOf;   // upper-cased -> the group's number
    std::vector<uint32_t> groupSize;
    const auto add = [&](GuardIndex::Entry e, const std::string& folder) {
        std::string text = folder + "\\";
        auto [f, newFolder] = folderOf.emplace(text, static_cast<uint32_t>(folders.size()));
        if (newFolder)
            folders.push_back(text);
        e.folder = f->second;
        auto [g, newGroup] = groupOf.emplace(UpperAnsi(text), static_cast<uint32_t>(groupSize.size()));
        if (newGroup)
            groupSize.push_back(0);
        e.group = g->second;
        ++groupSize[e.group];
        x->entries.push_back(e);
    };
    for (uint32_t i = 0; i < rows->rows.size(); ++i)
        if (!rows->rows[i].folder.empty())
            add({i, 0, 0, 0, true}, rows->rows[i].folder);
    for (uint32_t p = 0; p < parts.size(); ++p)
        for (uint32_t i = 0; i < parts[p]->sections->size(); ++i)
            add({i, p, 0, 0, false}, (*parts[p]->sections)[i].folder);
    folderOf = {};
    groupOf = {};
    // Each group's entries in their order.
    x->groupStart.resize(groupSize.size() + 1);
    for (std::size_t g = 0; g < groupSize.size(); ++g)
        x->groupStart[g + 1] = x->groupStart[g] + groupSize[g];
    groupSize = {};
    {
        std::vector<uint32_t> next(x->groupStart.begin(), x->groupStart.end() - 1);
        x->groupEntries.resize(x->entries.size());
        for (uint32_t i = 0; i < x->entries.size(); ++i)
            x->groupEntries[next[x->entries[i].group]++] = i;
    }
    PreparationCheckPoint();
    // The resolver's own memory of every folder goes as soon as the
    // resolutions are taken, and the texts with it.
    std::vector<std::shared_ptr<const plat::ResolvedFolder>> resolved;
    {
        plat::FolderResolver r;
        resolved = r.ResolveAll(folders, x->basis);
    }
    std::vector<std::string> ledTo;
    TakeFoldersFoundThroughLinks(folders, resolved, ledTo);
    folders = {};
    PreparationCheckPoint();
    std::vector<const plat::ResolvedFolder*> theirs;
    theirs.reserve(resolved.size());
    for (const auto& f : resolved)
        theirs.push_back(f.get());
    std::vector<plat::FileSystemPlace> places = PlacesOf(theirs);
    theirs = {};
    x->folders.reserve(resolved.size());
    x->fileSystems.emplace_back();
    std::unordered_map<std::string, uint32_t> fileSystemOf{{std::string(), 0}};
    for (std::size_t i = 0; i < resolved.size(); ++i) {
        GuardIndex::Folder f;
        f.resolved = std::move(resolved[i]);
        auto [fs, added] = fileSystemOf.emplace(places[i].fileSystem, static_cast<uint32_t>(x->fileSystems.size()));
        if (added)
            x->fileSystems.push_back(places[i].fileSystem);
        f.fileSystem = fs->second;
        f.samePath = places[i].path == f.resolved->native;
        if (!f.samePath)
            f.path = std::move(places[i].path);
        f.ledTo = std::move(ledTo[i]);
        x->folders.push_back(std::move(f));
    }
    places = {};
    resolved = {};
    for (uint32_t i = 0; i < x->entries.size(); ++i) {
        const plat::ResolvedFolder& f = x->Resolved(i);
        const GuardIndex::Folder& at = x->folders[x->entries[i].folder];
        const std::string& fileSystem = x->fileSystems[at.fileSystem];
        const std::string& placePath = at.samePath ? f.native : at.path;
        if (!f.mapped)
            x->unmapped.push_back(i);
        else if (!f.exists)
            x->missing.push_back(i);
        if (f.mapped) {
            for (std::size_t up = f.exists ? 1 : 0; up < f.chain.size(); ++up)
                x->byChain[f.chain[up]].push_back(i);
            if (f.exists && !f.chain.empty())
                x->byFront.emplace_back(f.chain.front(), i);
        }
        if (!fileSystem.empty()) {
            ForEachPlaceAbove(placePath, [&](const std::string& top) {
                if (top != placePath)
                    x->byPlaceAbove[PlaceHash(fileSystem, top)].push_back(i);
            });
            x->byPlace.emplace_back(PlaceHash(fileSystem, placePath), i);
        }
    }
    // (Stable: the entries of one key stay in their order.)
    std::stable_sort(x->byFront.begin(), x->byFront.end(),
                     [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); });
    std::stable_sort(x->byPlace.begin(), x->byPlace.end(),
                     [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); });
    x->byFront.shrink_to_fit();
    x->byPlace.shrink_to_fit();
    return x;
}

// The guard's knowledge as last built, shared by every guard.
struct GuardKnowledge {
    std::shared_ptr<const GuardRows> rows;
    std::shared_ptr<const TriggerListing> listing;
    std::shared_ptr<const TriggerFileList> files;
    std::vector<std::shared_ptr<const TriggerPart>> parts;  // of `files`, in its order
    std::shared_ptr<const GuardIndex> index;
};
std::mutex knowledgeMutex;  // only tried: a thread that finds it held works on its own
GuardKnowledge& LastKnowledge()
{
    static auto* last = new GuardKnowledge;  // asked until the last thread ends
    return *last;
}

// The knowledge as it stands now: what was built before where nothing it
// was built from changed, else built again (in part: only the trigger files
// that changed are read).
GuardKnowledge CurrentKnowledge(const CNimbarCheckDoc& doc, const std::string& triggerFolder, bool underRecordLock)
{
    GuardKnowledge last;
    {
        std::unique_lock<std::mutex> lock(knowledgeMutex, std::try_to_lock);
        if (lock.owns_lock())
            last = LastKnowledge();
    }
    GuardKnowledge now;
    bool editing = false;
    const uint64_t generation = KnownFiles::KeysGeneration(editing);
    if (last.rows && last.rows->whole && last.rows->doc == &doc && last.rows->generation == generation && !editing)
        now.rows = last.rows;
    else
        now.rows = ReadRows(doc, underRecordLock);
    // The trigger files: the records' and those the trigger folder lists now.
    now.listing = ListTriggers(triggerFolder, last.listing);
    if (last.files && last.files->rows == now.rows && last.files->listing == now.listing &&
        last.parts.size() == last.files->files.size())
        now.files = last.files;
    else
        now.files = MergeTriggerFiles(now.rows, now.rows->files, now.listing);
    const std::vector<std::string>& files = now.files->files;
    std::unordered_map<std::string, const std::shared_ptr<const TriggerPart>*> before;
    if (now.files != last.files)
        for (const auto& p : last.parts)
            before.emplace(p->file, &p);
    const bool anyKept = plat::ProfileAnyKeptChanges();
    // The listed files are looked at through their folder, opened once.
    const plat::FolderLooks looks(now.listing->stamped ? now.listing->native : std::string());
    bool sameSections = last.index && now.rows == last.rows && files.size() == last.parts.size();
    now.parts.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        PreparationCheckPoint();
        const std::shared_ptr<const TriggerPart>* had = nullptr;
        if (now.files == last.files) {
            had = &last.parts[i];
        } else if (auto it = before.find(files[i]); it != before.end()) {
            had = it->second;
        }
        if (had && StillStands(**had, now.files->natives[i], anyKept, looks))
            now.parts.push_back(*had);
        else
            now.parts.push_back(ReadTriggerPart(files[i], had ? had->get() : nullptr));
        sameSections = sameSections && last.parts[i]->file == files[i] &&
                       (now.parts[i] == last.parts[i] || now.parts[i]->sections == last.parts[i]->sections ||
                        *now.parts[i]->sections == *last.parts[i]->sections);
    }
    if (sameSections && last.index->basis && plat::FolderResolver::StillAsResolved(*last.index->basis))
        now.index = last.index;
    else
        now.index = BuildIndex(now.rows, now.parts);
    if (now.rows->whole) {
        std::unique_lock<std::mutex> lock(knowledgeMutex, std::try_to_lock);
        if (lock.owns_lock())
            LastKnowledge() = now;
    }
    return now;
}

}  // namespace

struct SweepGuard::Elsewhere {
    // The program's and the script's folders that are not in the guard's
    // folder, each as it resolves.
    std::vector<ProtectedFolder> folders;
    std::vector<std::shared_ptr<const plat::ResolvedFolder>> resolved;
    // Every record's and trigger section's folder, shared by every guard;
    // of them, those of this guard are the ones `Counts` lets through.
    std::shared_ptr<const GuardIndex> shared;
    std::string collection, ownTrigger;   // the collection whose folder it is, and its trigger file
    std::string triggerFolder;            // the document's, as the guard was made
    std::shared_ptr<const GuardRows> rows;  // the records the index was read with
    std::vector<uint32_t> inside;         // the entries in the guard's `inside` (sorted)

    // Whether the shared entry is one of this guard's protected folders:
    // the collection's own folder is not; a section only where no record
    // (the collection aside) and no earlier section names its folder.
    bool Counts(uint32_t i) const
    {
        const GuardIndex::Entry& e = shared->entries[i];
        const bool mine = !collection.empty() && EqualsNoCase(shared->Name(i), collection);
        if (e.fromRecord)
            return !mine;
        if (mine && EqualsNoCase(shared->File(i), ownTrigger))
            return false;
        for (uint32_t at = shared->groupStart[e.group]; at < shared->groupStart[e.group + 1]; ++at) {
            const uint32_t j = shared->groupEntries[at];
            if (j >= i)
                break;
            const GuardIndex::Entry& other = shared->entries[j];
            const bool otherMine = !collection.empty() && EqualsNoCase(shared->Name(j), collection);
            if (other.fromRecord ? !otherMine : !(otherMine && EqualsNoCase(shared->File(j), ownTrigger)))
                return false;  // named before
        }
        return true;
    }
    // The shared entry's protected folder, made once for this guard (the
    // guard's answers point at it).
    const ProtectedFolder* Protected(uint32_t i) const
    {
        std::lock_guard<std::mutex> lock(madeMutex);
        std::unique_ptr<ProtectedFolder>& p = made[i];
        if (!p)
            p = std::make_unique<ProtectedFolder>(shared->Protected(i));
        return p.get();
    }
    mutable std::mutex madeMutex;
    mutable std::unordered_map<uint32_t, std::unique_ptr<ProtectedFolder>> made;
    template <typename Table>
    const ProtectedFolder* FirstOf(const Table& m, const plat::FolderId& id) const
    {
        const ProtectedFolder* first = nullptr;
        EntriesOf(m, id, [&](uint32_t i) {
            if (shared->Resolved(i).exists && !std::binary_search(inside.begin(), inside.end(), i) && Counts(i))
                first = Protected(i);
            return first != nullptr;
        });
        return first;
    }
};

const ProtectedFolder* SweepGuard::Reached(const plat::FolderId& id) const
{
    if (!elsewhere)
        return nullptr;
    const Elsewhere& e = *elsewhere;
    // The folders themselves first: a folder that is one is named as that
    // one, not as a folder that holds another.
    for (std::size_t i = 0; i < e.resolved.size(); ++i)
        if (e.resolved[i]->mapped && e.resolved[i]->exists && !e.resolved[i]->chain.empty() &&
            e.resolved[i]->chain.front() == id)
            return &e.folders[i];
    if (e.shared)
        if (const ProtectedFolder* p = e.FirstOf(e.shared->byFront, id))
            return p;
    for (std::size_t i = 0; i < e.resolved.size(); ++i)
        if (e.resolved[i]->mapped && e.resolved[i]->exists &&
            std::find(e.resolved[i]->chain.begin(), e.resolved[i]->chain.end(), id) != e.resolved[i]->chain.end())
            return &e.folders[i];
    return e.shared ? e.FirstOf(e.shared->byChain, id) : nullptr;
}

bool SweepGuard::StillCurrent() const
{
    if (!elsewhere || !elsewhere->shared || !elsewhere->rows || !elsewhere->shared->basis)
        return false;  // (without a basis the knowledge is made anew at every guard)
    // A mount changed since on the folder, above it or below it, or on (or
    // above) a protected folder met elsewhere; one anywhere else leaves the
    // guard as it was. (The records' and the trigger files' folders are
    // judged with the knowledge below.)
    if (const plat::MountChanges changed = plat::MountChangesSince(mounts); changed.Any()) {
        if (!changed.known)
            return false;
        // (A folder reached through a link may lead elsewhere after any
        // change: a mount may cover or bare a link on its way.)
        const auto touched = [&changed](const std::string& text, const plat::ResolvedFolder& r, bool below) {
            std::string written = plat::NativePath(text);
            while (written.size() > 1 && written.back() == '/')
                written.pop_back();
            return r.mapped && (written != r.native || (below ? changed.TouchAtOrBelow(r.native)
                                                              : changed.Touch(r.native)));
        };
        const plat::ResolvedFolder& self = resolver->Folder(folder);
        if (!self.mapped || touched(folder, self, true))
            return false;
        for (std::size_t i = 0; i < elsewhere->resolved.size() && i < elsewhere->folders.size(); ++i)
            if (touched(elsewhere->folders[i].folder, *elsewhere->resolved[i], false))
                return false;
    }
    const CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc || doc != elsewhere->rows->doc)
        return false;
    // (A record busy now makes the knowledge anew, not the same: asked
    // without waiting for a record's lock, the caller may hold one.)
    return CurrentKnowledge(*doc, elsewhere->triggerFolder, true).index == elsewhere->shared;
}

const ProtectedFolder* SweepGuard::Kept(const plat::FolderId& id) const
{
    for (std::size_t i = 0; i < keptIds.size(); ++i)
        if (keptIds[i] == id)
            return &kept[i];
    return nullptr;
}

const ProtectedFolder* SweepGuard::ReachedOnTheWay(const std::string& path) const
{
    if (!elsewhere)
        return nullptr;
    const plat::ResolvedFolder& self = resolver->Folder(folder);
    if (!self.mapped || !self.exists || self.chain.empty())
        return nullptr;
    // The identities of the path's folder and those above it, up to this folder.
    for (const plat::FolderId& id : resolver->FolderOf(path).chain) {
        if (id == self.chain.front())
            break;
        if (const ProtectedFolder* p = Reached(id))
            return p;
    }
    return nullptr;
}

bool IsSameOrBelowFolder(const std::string& inner, const std::string& outer)
{
    if (TrimBlanks(inner).empty() || TrimBlanks(outer).empty())
        return false;  // no folder
    return plat::IsSameOrBelowFolder(plat::ResolveFolder(AddTrailingBackslash(inner)),
                                     plat::ResolveFolder(AddTrailingBackslash(outer)));
}

bool IsSameFolder(const std::string& a, const std::string& b)
{
    if (TrimBlanks(a).empty() || TrimBlanks(b).empty())
        return false;  // no folder
    return plat::SameFolder(plat::ResolveFolder(AddTrailingBackslash(a)), plat::ResolveFolder(AddTrailingBackslash(b)));
}

std::string SweepGuard::Reason() const
{
    if (inside.empty())
        return {};
    const ProtectedFolder& p = inside.front();
    if (p.holds)
        return "lies in " + p.what + " (" + p.folder + ")";
    if (p.root || resolver->SameFolder(p.folder, folder))
        return p.collection ? "is also " + p.what : "is " + p.what;
    return "holds " + p.what + " (" + p.folder + ")";
}

const ProtectedFolder* SweepGuard::Protecting(const std::string& path) const
{
    if (inside.empty())
        return nullptr;
    // The path itself as it resolves: a file below a protected folder, or
    // the folder (or a link to it) itself.
    const plat::ResolvedFolder& at = resolver->Folder(path);
    for (const ProtectedFolder& p : inside)
        if (plat::IsSameOrBelowFolder(at, resolver->Folder(p.folder)))
            return &p;
    return nullptr;
}

SweepGuard CNimbarCheckDoc::GetSweepGuard(const std::string& folder, const std::string& collection,
                                          bool underRecordLock) const
{
    SweepGuard g;
    g.mounts = plat::MountGeneration();
    const std::string path = StripTrailingBackslashes(TrimBlanks(folder));
    g.folder = path + "\\";
    if (path.empty()) {
        g.inside.push_back({g.folder, "no folder", nullptr, true});
        return g;
    }
    if (IsDriveRootText(path))
        g.inside.push_back({g.folder, "a drive root", nullptr, true});
    // What is known of every record and trigger file, shared by the guards.
    const GuardKnowledge known = CurrentKnowledge(*this, triggerFolder, underRecordLock);
    // Each folder resolved once on disk: what is the same as or lies below
    // the folder asked about, however either is written.
    plat::FolderResolver& r = *g.resolver;
    const plat::ResolvedFolder& self = r.Folder(g.folder);
    std::vector<std::pair<std::string, std::string>> own = {
        {programFolder, "the program's folder"},   {scriptFolder, "the script's folder"},
        {mircFolder, "the IRC client's folder"},   {savedHaveFolder, "the script's SavedHave folder"},
        {GetSettingsFolderPath(), "the settings folder"},
        {triggerFolder, "the trigger folder"},     {GetExtraFolder(), "the extra folder"},
        {GetRemovedFolder(), "the Removed folder"}, {GetMissingCSVFolder(), "the MissingCSV folder"},
        {GetExtraFolder() + "OldCSV\\", "the OldCSV folder"}, {GetExtraFolder() + "NewCSV\\", "the NewCSV folder"},
    };
    // The folders of the lists and reports: the default ones and each
    // trigger's (the script's paths file).
    {
        const std::shared_ptr<const BaseFolders> bases = TriggerBaseFolders(known.rows->triggers, known.rows);
        own.insert(own.end(), bases->folders.begin(), bases->folders.end());
    }
    g.elsewhere = std::make_shared<SweepGuard::Elsewhere>();
    SweepGuard::Elsewhere& elsewhere = *g.elsewhere;
    // Each folder is compared by what it is on disk: the folders above it
    // as it resolves, and where it lies in its file system.
    const plat::FileSystemPlace selfPlace = PlacesOf({&self}).front();
    for (const auto& [f, what] : own) {
        const std::string ownFolder = StripTrailingBackslashes(TrimBlanks(f));
        if (ownFolder.empty())
            continue;
        const plat::ResolvedFolder& theirs = r.Folder(ownFolder + "\\");
        if (WithinOnDisk(theirs, PlacesOf({&theirs}).front(), self, selfPlace)) {
            g.inside.push_back({ownFolder + "\\", what});
        } else {
            elsewhere.folders.push_back({ownFolder + "\\", what});
            elsewhere.resolved.push_back(std::make_shared<const plat::ResolvedFolder>(theirs));
        }
    }
    // A record busy now: where its folder is cannot be told, so nothing in
    // this folder is swept.
    for (const CollectionPtr& c : known.rows->busy)
        if (collection.empty() || !EqualsNoCase(c->GetName(), collection))
            g.inside.push_back({g.folder, "the folder of collection " + c->GetName() + ", busy now", c, true});
    // Every record's folder, and the folders the trigger files name now (the
    // script may have moved a record's folder, or added one, since its row
    // was read): those that are this folder, lie in it or hold it, found by
    // their identities and places.
    const GuardIndex& x = *known.index;
    elsewhere.shared = known.index;
    elsewhere.rows = known.rows;
    elsewhere.triggerFolder = triggerFolder;
    elsewhere.collection = collection;
    if (!collection.empty())
        elsewhere.ownTrigger = known.rows->OwnTrigger(collection);
    std::vector<uint32_t> candidates;
    auto add = [&candidates](const auto& table, const auto& key) {
        EntriesOf(table, key, [&candidates](uint32_t i) {
            candidates.push_back(i);
            return false;
        });
    };
    if (!self.mapped) {
        candidates.insert(candidates.end(), x.unmapped.begin(), x.unmapped.end());
    } else {
        if (self.exists && !self.chain.empty())
            add(x.byChain, self.chain.front());  // below it (those that are it: byFront, below)
        if (!self.exists)
            candidates.insert(candidates.end(), x.missing.begin(), x.missing.end());
        for (const plat::FolderId& id : self.chain)
            add(x.byFront, id);  // holding it
    }
    if (!selfPlace.fileSystem.empty()) {
        add(x.byPlaceAbove, PlaceHash(selfPlace.fileSystem, selfPlace.path));  // below its place (at it: byPlace)
        ForEachPlaceAbove(selfPlace.path, [&](const std::string& top) {
            add(x.byPlace, PlaceHash(selfPlace.fileSystem, top));  // at a place that holds it
        });
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (uint32_t i : candidates) {
        if (!elsewhere.Counts(i))
            continue;
        const plat::ResolvedFolder& theirs = x.Resolved(i);
        const plat::FileSystemPlace place = x.Place(i);
        const bool inside = WithinOnDisk(theirs, place, self, selfPlace);  // the collection's folder is in it
        const bool around = !inside && WithinOnDisk(self, selfPlace, theirs, place);  // or holds it
        if (inside) {
            g.inside.push_back(x.Protected(i));
            elsewhere.inside.push_back(i);
        } else if (around) {
            g.around.push_back(x.Protected(i));
        }
    }
    // A collection's folder never lies in the Removed folder (another
    // collection's set-aside files, or its own).
    if (!collection.empty()) {
        const std::string removed = StripTrailingBackslashes(TrimBlanks(GetRemovedFolder()));
        if (!removed.empty() && !r.SameFolder(removed + "\\", g.folder) &&
            plat::IsSameOrBelowFolder(self, r.Folder(removed + "\\")))
            g.inside.push_back({removed + "\\", "the Removed folder", nullptr, false, true});
    }
    // Nor in a Trash (the user's, or a ".Trash" or ".Trash-<any uid>" at a
    // mount's top): what lies there has been thrown away, and only the
    // Trash code writes, moves or deletes in it.
    if (!collection.empty() && self.mapped)
        if (const std::string trash = plat::TrashHolding(self.native); !trash.empty()) {
            std::string win;
            if (!plat::ToWindows(trash, win))
                win = trash;
            win = AddTrailingBackslash(win);
            const bool same = r.SameFolder(win, g.folder);
            g.inside.push_back({win, "the Trash", nullptr, false, !same});
        }
    // The program's own folders and every Trash: the folder itself is never
    // swept when it is one; below it they stay where they are.
    for (const KnownFiles::InFolder& k : KnownFiles::Take(underRecordLock).OwnFoldersIn(g.folder)) {
        const plat::ResolvedFolder& at = r.Folder(k.path + "\\");
        if (plat::SameFolder(at, self)) {
            g.inside.push_back({k.path + "\\", k.what});
        } else {
            g.kept.push_back({k.path + "\\", k.what});
            g.keptIds.push_back(at.chain.front());
        }
    }
    // A drive root written another way (a link to it, another letter's folder).
    if (!IsDriveRootText(path) && IsDriveRoot(r, g.folder))
        g.inside.push_back({g.folder, "a drive root", nullptr, true});
    return g;
}

void SettleGuardKnowledgeForTests()
{
    std::lock_guard<std::mutex> lock(knowledgeMutex);
    for (std::shared_ptr<const TriggerPart>& part : LastKnowledge().parts) {
        auto older = std::make_shared<TriggerPart>(*part);
        older->firstSeen = older->readAt - kStampTick;
        part = std::move(older);
    }
    // The listing too (the files' list keeps the listing it was made of).
    if (const std::shared_ptr<const TriggerListing> listing = LastKnowledge().listing) {
        auto older = std::make_shared<TriggerListing>(*listing);
        older->firstSeen = older->readAt - kStampTick;
        LastKnowledge().listing = older;
        if (LastKnowledge().files) {
            auto files = std::make_shared<TriggerFileList>(*LastKnowledge().files);
            files->listing = older;
            LastKnowledge().files = files;
        }
    }
}

std::chrono::milliseconds PrepareGuardKnowledge(const CNimbarCheckDoc& doc, const std::string& triggerFolder)
{
    const GuardKnowledge known = CurrentKnowledge(doc, triggerFolder, false);
    // What was read is trusted once read again long enough after its stamp
    // was first seen (by this program's clock): until then every guard reads
    // it again, so it is read again here once that time has come.
    GuardClock::duration wait{0};
    const auto until = [&wait](const plat::FileStamp& stamp, GuardClock::time_point readAt,
                               GuardClock::time_point firstSeen) {
        if (readAt - firstSeen < StampTick(stamp))
            wait = std::max(wait, StampTick(stamp) - (readAt - firstSeen));
    };
    for (const auto& part : known.parts)
        if (part->trusted)
            until(part->stamp, part->readAt, part->firstSeen);
    if (known.listing && known.listing->stamped)
        until(known.listing->stamp, known.listing->readAt, known.listing->firstSeen);
    return wait == GuardClock::duration{0}
               ? std::chrono::milliseconds{0}
               : std::chrono::ceil<std::chrono::milliseconds>(wait) + std::chrono::milliseconds{50};
}

void ForgetGuardKnowledge(const CNimbarCheckDoc& doc)
{
    {
        std::lock_guard<std::mutex> lock(lastWholeMutex);
        LastWholeSections().clear();
    }
    {
        std::lock_guard<std::mutex> lock(foundThroughLinksMutex);
        FoundThroughLinks().clear();
    }
    GuardKnowledge gone;
    std::lock_guard<std::mutex> lock(knowledgeMutex);  // held elsewhere only to copy what it holds
    if (LastKnowledge().rows && LastKnowledge().rows->doc == &doc)
        std::swap(gone, LastKnowledge());
}

bool CNimbarCheckDoc::IsProtectedFolder(const std::string& folder, const std::string& collection) const
{
    return !GetSweepGuard(folder, collection).MaySweep();
}

int TidyEmptyFolders(const std::string& folder, const std::string& collection, const FolderTidy& how)
{
    if (TrimBlanks(folder).empty())
        return 0;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc)  // no document: nothing is known to protect
        return how.withFolder ? RemoveFolderIfEmpty(folder, how.logSkippedNames)
                              : RemoveEmptySubfolders(folder, how.removed, how.logSkippedNames);
    const SweepGuard g = doc->GetSweepGuard(folder, collection, how.underRecordLock);
    plat::FolderResolver& r = *g.resolver;
    const std::string removedFolder = StripTrailingBackslashes(TrimBlanks(doc->GetRemovedFolder()));
    const std::string collections = StripTrailingBackslashes(TrimBlanks(doc->GetDefaultCollectionPath()));
    // The protected folders the folder itself is: a collection's folder and
    // the Removed folder are tidied inside, the others not at all.
    bool selfProtected = false;
    for (const ProtectedFolder& p : g.inside) {
        if (!p.root && !r.SameFolder(p.folder, g.folder))
            continue;
        selfProtected = true;
        if (p.root || (!p.collection && (removedFolder.empty() || !r.SameFolder(p.folder, removedFolder + "\\"))))
            return 1;  // nothing in it is removed
    }
    const KeepFolder keep = [&](const std::string& sub) {
        const plat::ResolvedFolder& at = r.Folder(sub);
        if (!collections.empty() && plat::SameFolder(at, r.Folder(collections + "\\")))
            return true;
        for (const ProtectedFolder& p : g.kept)
            if (plat::IsSameOrBelowFolder(at, r.Folder(p.folder)))
                return true;
        for (const ProtectedFolder& p : g.inside)
            if (!r.SameFolder(p.folder, g.folder) && plat::IsSameOrBelowFolder(at, r.Folder(p.folder)))
                return true;
        return false;
    };
    if (how.withFolder && !selfProtected) {
        const int n = RemoveEmptySubfolders(folder, how.removed, how.logSkippedNames, keep);
        if (n == 0 && !keep(g.folder) && plat::RemoveDirectory(g.folder.substr(0, g.folder.size() - 1)) && how.removed)
            ++*how.removed;
        return n;
    }
    return RemoveEmptySubfolders(folder, how.removed, how.logSkippedNames, keep);
}
