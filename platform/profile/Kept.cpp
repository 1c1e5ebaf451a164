// Changes kept for later (see Kept.h): packed with what the program read
// there, laid over reads, made first at the next write of the file and by
// the writer thread (the maker installed here), dropped with a red line
// when they no longer mean what they meant.
#include "platform/ProfileIni.h"
#include "platform/ProfileWriteSoon.h"
#include "platform/ProfileIniTesting.h"

#include "platform/profile/Records.h"
#include "platform/profile/Kept.h"
#include "platform/profile/Batch.h"
#include "platform/profile/Appends.h"
#include "platform/profile/Cache.h"
#include "platform/profile/Locks.h"
#include "platform/profile/Observation.h"
#include "platform/profile/Text.h"
#include "platform/profile/Writes.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlainFile.h"
#include "platform/PlatformLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace plat {

using namespace profile;

namespace profile {

// A kept edit: the write and what the program read there when it was asked
// (the file as it stood, with what was kept before laid over it). It is
// made later only while it still means that: its section is there (unless
// it was not then: a section the program adds), and its key holds the
// value read then (or is still missing). Packed as an edit of EditLog with
// a fourth part, the value read; the flags say whether the section and the
// key were there. A change kept while this program's own write of the file
// was under way is read against the file as that write leaves it: it has
// no value read until then (kReadAfterOwn).
// kMustExist: it may only change a section the file holds, whether or not
// it was there when the change was kept.
// kReadWhenWhole: kept while the file was cut (its last line without a line
// end, not yet stood long enough) and its section lay in the part not read:
// what it is judged against is the file once it reads whole. Only a value
// written is: a delete there is judged against what the program read, so it
// never takes a key or a section that the program did not read (another
// program may have written it after the change was asked: a request of the
// script's made after the load that deletes the one before).
// A fifth part, in a file of records that names its records' identity key
// (MarkProfileRecordFile), is "key=value" of that key as read in the
// section: the record the change was asked for, which a later section of
// the same name need not be.
// kByOther: another program changed it there after it was asked, before
// this program's other write read the file: its line names that program
// even though this program wrote the file last.
// A sixth part, "=value" ("" when none): its key was missing where it was
// read, in a section the read did not hold or in the last section of a read
// made while another program rewrote the file (that section may not have
// been all there yet), and the program's last whole reads held this value
// there: the key holding it later is no change of the other program's
// either.
enum : char {
    kHasKey = 1,
    kHasValue = 2,
    kSectionWas = 4,
    kKeyWas = 8,
    kReadAfterOwn = 16,
    kMustExist = 32,
    kReadWhenWhole = 64,
    kByOther = char(0x80)
};

struct KeptEdit {
    std::string section, key, value, was, id, alt;
    char flags = 0;
    bool HasKey() const { return flags & kHasKey; }
    const char* Value() const { return (flags & kHasValue) ? value.c_str() : nullptr; }
};

template <class F>
void ForEachKeptEdit(const std::string& packed, F f)
{
    KeptEdit e;
    for (std::size_t pos = 0; pos < packed.size();) {
        e.flags = packed[pos++];
        for (std::string* part : {&e.section, &e.key, &e.value, &e.was, &e.id, &e.alt}) {
            const std::size_t end = packed.find('\0', pos);
            part->assign(packed, pos, end - pos);
            pos = end + 1;
        }
        f(e);
    }
}

// Appends the kept edit as it is packed.
void AppendKeptEdit(std::string& packed, const KeptEdit& e)
{
    packed.push_back(e.flags);
    const std::string* parts[] = {&e.section, &e.key, &e.value, &e.was, &e.id, &e.alt};
    static_assert(std::size(parts) == kept::kEditParts);
    for (const std::string* part : parts) {
        packed += *part;
        packed.push_back('\0');
    }
}

// The value of `key` in the section's block ("" when missing).
std::string_view ValueOf(const Doc& doc, const Block& s, std::string_view key)
{
    const long i = FindKeyIn(doc, s, key);
    return i < 0 ? std::string_view() : doc.Value(s.body[std::size_t(i)]);
}

// Packs one kept edit with what `doc` holds where it writes (the value read
// there, and the record's identity when the file names its key), unless it
// is read once the file reads whole (kReadWhenWhole). One kept while this
// program's own write was under way (kReadAfterOwn) is packed with what was
// read when it was asked too: it is judged against that unless the write
// under way changes it there. `alt`: the sixth part, for a key missing in
// `doc` (see EarlierValue).
void PackKeptEdit(std::string& packed, const Doc& doc, KeptEdit e, const std::string& idKey,
                  const std::string& alt = {})
{
    e.flags = char(e.flags & (kHasKey | kHasValue | kReadAfterOwn | kMustExist | kReadWhenWhole | kByOther));
    e.was.clear();
    e.id.clear();
    e.alt.clear();
    if (!(e.flags & kReadWhenWhole)) {
        if (const Block* s = FindSection(doc, e.section)) {
            e.flags |= kSectionWas;
            if (e.HasKey()) {
                if (const long i = FindKeyIn(doc, *s, e.key); i >= 0) {
                    e.flags |= kKeyWas;
                    e.was = doc.Value(s->body[std::size_t(i)]);
                } else {
                    e.alt = alt;
                }
            }
            if (!idKey.empty() && (e.flags & kMustExist))
                if (const std::string_view id = ValueOf(doc, *s, idKey); !id.empty())
                    e.id = idKey + "=" + std::string(id);
        } else if (e.HasKey()) {
            e.alt = alt;
        }
    }
    AppendKeptEdit(packed, e);
}

// The section that now holds the record the kept edit was asked for, when
// that is another section than its own: the file's only other section whose
// identity key holds the value read ("" when none, or more than one).
std::string RenamedTo(const Doc& doc, const KeptEdit& e)
{
    const std::size_t eq = e.id.find('=');
    if (eq == std::string::npos)
        return {};
    const std::string_view key = std::string_view(e.id).substr(0, eq), id = std::string_view(e.id).substr(eq + 1);
    if (const Block* s = FindSection(doc, e.section); s && ValueOf(doc, *s, key) == id)
        return {};  // still the record it was
    std::string found;
    for (const auto& [upper, refs] : doc.sections) {
        const Block& b = doc.blocks[refs.first];
        if (b.removed || !b.hasHeader || SameNoCase(doc.Name(b.header), e.section) || ValueOf(doc, b, key) != id)
            continue;
        if (!found.empty())
            return {};  // not one record: nothing to tell them apart by
        found = std::string(doc.Name(b.header));
    }
    return found;
}

// Why the kept edit no longer means what it meant on `doc` ("" when it
// still does). `who`: who changed the file since ("another program", or
// this program's own other write when the file is as that left it).
std::string KeptEditStale(const Doc& doc, const KeptEdit& e, const std::string& who = "another program")
{
    const Block* s = FindSection(doc, e.section);
    const std::string where = "[" + e.section + "]";
    // The record took another name (a section of its old name may be
    // another record, added since): the change is not made in either.
    if (!e.id.empty() && !(e.flags & (kReadAfterOwn | kReadWhenWhole)))
        if (const std::string to = RenamedTo(doc, e); !to.empty())
            return who + " renamed " + where + " to [" + to + "]";
    if (!s && (e.flags & kMustExist))
        return who + " removed or renamed " + where;
    if (e.flags & (kReadAfterOwn | kReadWhenWhole))
        return {};  // read against the file as this program's write leaves it, or as it reads whole: not yet
    if (!s)
        return (e.flags & (kSectionWas | kMustExist)) ? who + " removed or renamed " + where : std::string();
    if (!e.HasKey())
        return (e.Value() || (e.flags & kSectionWas)) ? std::string() : who + " wrote " + where;
    const long i = FindKeyIn(doc, *s, e.key);
    if (i < 0)
        return (e.flags & kKeyWas) ? who + " removed " + e.key + " from " + where : std::string();
    const std::string_view now = doc.Value(s->body[std::size_t(i)]);
    if (!(e.flags & kKeyWas) && !e.alt.empty() && now == std::string_view(e.alt).substr(1))
        return {};  // as the program read it before the rewrite it was read amid
    if (!(e.flags & kKeyWas))
        return who + " wrote " + e.key + "=" + std::string(now) + " in " + where;
    if (now != e.was)
        return who + " changed " + e.key + " in " + where + " from " + e.was + " to " + std::string(now);
    return {};
}

// The section that holds the kept edit's record now, when it took another
// name ("" when not known).
std::string RenamedRecord(const Doc& doc, const KeptEdit& e)
{
    return e.id.empty() ? std::string() : RenamedTo(doc, e);
}

// A kept edit that is dropped: its line, and its section for the notice.
// `notStored`: its record took another name (`renamedTo`), the line says
// what was not stored and why.
struct StaleEdit {
    std::string line, section, key;
    bool notStored = false;
    std::string renamedTo;
};

// A section a kept edit found gone, and the section that holds its record
// now when it was renamed ("" when not known).
struct GoneSection {
    std::string section, renamedTo;
};

// The keys whose kept edit was dropped, by section and key (in capitals),
// with why: a later kept edit of the same key was read with the dropped one
// laid over the file, so the value it was read against was never on disk.
// Another program changed that key since the file was read: it is dropped
// too, for the same reason, and never lands over the other program's value
// (which may equal the dropped edit's).
// `ids`: a later kept edit was read with a dropped edit of its record's
// identity key laid over too, so the record it names by that value was never
// on disk: it was asked for the record the dropped edit was asked for. By
// section, key (in capitals) and the value the dropped edit wrote, the
// identity that edit was packed with ("" when none).
struct DroppedKeys {
    std::map<std::string, std::string> keys, ids;
};

std::string DroppedKeyOf(const KeptEdit& e)
{
    return Upper(e.section) + '\0' + Upper(e.key);
}

// The identity the kept edit names its record by, judged with the edits
// dropped before it: the record an earlier, dropped edit was asked for when
// it was read with that edit's new identity laid over.
std::string IdentityAfterDrops(const KeptEdit& e, const DroppedKeys& dropped)
{
    const std::size_t eq = e.id.find('=');
    if (eq == std::string::npos)
        return e.id;
    const auto it = dropped.ids.find(Upper(e.section) + '\0' + Upper(e.id.substr(0, eq)) + '\0' + e.id.substr(eq + 1));
    return it == dropped.ids.end() ? e.id : it->second;
}

// What the kept edits after a run the disk refused were read against. They
// were read with that run laid over, whose values were never on disk: a
// later edit of one of its keys is judged against what the dropped edit was
// read against (the file before it), not against the dropped value, and one
// naming its record by an identity the dropped run wrote names it by the
// one it was asked for. One read otherwise (the dropped edit was stale when
// it was read) keeps what it was read against. A view ends at the first
// later edit of its key (those after that one were read with it laid over,
// and it stays), and a later delete of the section ends the views of the
// section's keys (what follows it was read with the section gone). A key
// the dropped run wrote only after deleting its section has no view: what
// the file held there before is not known.
class DroppedViews {
public:
    explicit DroppedViews(const std::string& dropped)
    {
        std::vector<std::string> deleted;  // sections the dropped run deleted (in capitals)
        ForEachKeptEdit(dropped, [&](const KeptEdit& e) {
            const std::string section = Upper(e.section);
            if (!e.HasKey()) {
                for (auto& [at, view] : keys)
                    if (view.section == section)
                        view.left.reset();
                deleted.push_back(section);
                return;
            }
            const std::string at = DroppedKeyOf(e);
            auto v = keys.find(at);
            if (v == keys.end()) {
                if (std::find(deleted.begin(), deleted.end(), section) != deleted.end())
                    return;
                v = keys.emplace(at, View{section, char(e.flags & (kSectionWas | kKeyWas | kReadWhenWhole)), e.was,
                                          e.alt, std::nullopt})
                        .first;
            }
            v->second.left = e.Value() ? std::optional<std::string>(e.value) : std::nullopt;
            if (e.Value())
                ids[at + '\0' + e.value] = IdentityOf(e);
        });
    }

    // A later run, as it is to be judged; called for each, in order.
    std::string Rebase(const std::string& packed)
    {
        std::string out;
        ForEachKeptEdit(packed, [&](KeptEdit e) {
            const std::string section = Upper(e.section);
            if (!e.HasKey()) {
                std::erase_if(keys, [&](const auto& v) { return v.second.section == section; });
                std::erase_if(ids, [&](const auto& id) {
                    return id.first.compare(0, section.size() + 1, section + '\0') == 0;
                });
                AppendKeptEdit(out, e);
                return;
            }
            e.id = IdentityOf(e);
            const std::string at = DroppedKeyOf(e);
            if (const auto v = keys.find(at); v != keys.end()) {
                const View& view = v->second;
                const bool readOverIt = !(e.flags & kReadWhenWhole) &&
                                        (view.left ? (e.flags & kKeyWas) && e.was == *view.left : !(e.flags & kKeyWas));
                // A delete takes nothing the program did not read: not one
                // whose key the dropped edit was to read once the file is whole.
                if (readOverIt && !((view.flags & kReadWhenWhole) && !e.Value())) {
                    e.flags = char((e.flags & ~(kSectionWas | kKeyWas | kReadWhenWhole)) | view.flags);
                    e.was = view.was;
                    e.alt = view.alt;
                }
                keys.erase(v);
            }
            std::erase_if(ids, [&](const auto& id) { return id.first.compare(0, at.size() + 1, at + '\0') == 0; });
            AppendKeptEdit(out, e);
        });
        return out;
    }

private:
    struct View {
        std::string section;  // in capitals
        char flags;           // what the dropped edit was read against: kSectionWas, kKeyWas, kReadWhenWhole
        std::string was, alt;
        std::optional<std::string> left;  // the key as the dropped run left it in reads
    };
    // The identity the edit names its record by, as it was asked.
    std::string IdentityOf(const KeptEdit& e) const
    {
        const std::size_t eq = e.id.find('=');
        if (eq == std::string::npos)
            return e.id;
        const auto it = ids.find(Upper(e.section) + '\0' + Upper(e.id.substr(0, eq)) + '\0' + e.id.substr(eq + 1));
        return it == ids.end() ? e.id : it->second;
    }
    std::map<std::string, View> keys;  // by section and key (DroppedKeyOf)
    // By section, key and the value the dropped run wrote: the identity its
    // edit was packed with (see DroppedKeys).
    std::map<std::string, std::string> ids;
};

// The taken run `index` of the file is dropped: the runs after it are read
// again as they were before it (DroppedViews). `runs`: the runs taken, those
// after it replaced by what they are now.
void DropTakenRun(const std::string& native, std::vector<KeptChange>& runs, std::size_t index)
{
    if (runs[index].kind != KeptChange::Kind::Edits)
        return;
    DroppedViews views(runs[index].bytes);
    std::vector<KeptChange> after =
        kept::DropTaken(native, index, [&](const std::string& packed) { return views.Rebase(packed); });
    if (after.size() == runs.size() - index - 1)
        std::move(after.begin(), after.end(), runs.begin() + long(index) + 1);
}

// Whether the document holds what the kept edit of a key makes: its value
// there, or the key gone.
bool HoldsEdit(const Doc& doc, const KeptEdit& e)
{
    if (!e.HasKey())
        return false;
    const Block* s = FindSection(doc, e.section);
    const long i = s ? FindKeyIn(doc, *s, e.key) : -1;
    if (!e.Value())
        return i < 0;
    return i >= 0 && doc.Value(s->body[std::size_t(i)]) == std::string_view(e.value);
}

// Applies the kept edits of a run that still mean what they meant; `stale`
// gets each that does not, `gone` the section of each that may only change
// a section the file holds, now gone. `dropped`, when given, carries the
// keys dropped so far from one run to the next. `beingMade`: the writer has
// taken the run and may have written it already: an edit the document
// holds is made, neither stale nor dropped (a later change of its key
// kept behind it reads as the writer makes it). True when the document
// changed.
bool ApplyKeptRun(Doc& doc, const std::string& packed, std::vector<StaleEdit>* stale = nullptr,
                  const std::string& who = "another program", std::vector<GoneSection>* gone = nullptr,
                  DroppedKeys* dropped = nullptr, bool beingMade = false)
{
    bool changed = false;
    ForEachKeptEdit(packed, [&](KeptEdit e) {
        if (beingMade && HoldsEdit(doc, e))
            return;
        std::string why;
        if (dropped) {
            e.id = IdentityAfterDrops(e, *dropped);
            if (e.HasKey())
                if (const auto d = dropped->keys.find(DroppedKeyOf(e)); d != dropped->keys.end())
                    why = d->second;
        }
        if (why.empty())
            why = KeptEditStale(doc, e, (e.flags & kByOther) ? std::string("another program") : who);
        if (!why.empty() && dropped && e.HasKey()) {
            dropped->keys.emplace(DroppedKeyOf(e), why);
            if (e.Value())
                dropped->ids[DroppedKeyOf(e) + '\0' + e.value] = e.id;
        }
        if (why.empty()) {
            changed = ApplyEdit(doc, e.section, e.key, e.HasKey(), e.Value()) || changed;
        } else if (gone && (e.flags & kMustExist) && !FindSection(doc, e.section)) {
            // The record said gone, in one line, and the records read again.
            gone->push_back({e.section, RenamedRecord(doc, e)});
        } else if (stale) {
            const std::string what = "[" + e.section + "] " +
                                     (e.HasKey() ? e.key + (e.Value() ? "=" + e.value : std::string(" deleted"))
                                                 : std::string("deleted"));
            // A section of the record's old name is another record, added
            // since: what was meant for the record is not stored there.
            const std::string renamedTo = RenamedRecord(doc, e);
            stale->push_back(!renamedTo.empty()
                                 ? StaleEdit{"not stored (" + why + "): " + what, e.section, e.key, true, renamedTo}
                                 : StaleEdit{what + ": " + why, e.section, e.key, false, {}});
        }
    });
    return changed;
}

// The kept edits of the file laid over its parsed copy (reads see them).
void ApplyKeptEdits(const std::string& native, Doc& doc)
{
    DroppedKeys dropped;
    std::size_t taken = 0;
    const std::vector<std::string> runs = kept::EditRuns(native, &taken);
    for (std::size_t i = 0; i < runs.size(); ++i)
        ApplyKeptRun(doc, runs[i], nullptr, "another program", nullptr, &dropped, i < taken);
}

// The test seam called once a read made to keep a change has the file's
// bytes (or found it missing), before the file is looked at again.
std::mutex& KeptReadHookMutex()
{
    static std::mutex m;
    return m;
}
std::function<void(const std::string& native)>& KeptReadHook()
{
    static std::function<void(const std::string& native)> hook;
    return hook;
}
std::atomic<bool> g_keptReadHooked{false};

void AfterKeptRead(const std::string& native)
{
    if (!g_keptReadHooked.load(std::memory_order_acquire))
        return;
    std::function<void(const std::string& native)> hook;
    {
        std::lock_guard<std::mutex> lock(KeptReadHookMutex());
        hook = KeptReadHook();
    }
    if (hook)
        hook(native);
}

std::shared_ptr<Doc> ReadAsKept(const std::string& native, std::shared_ptr<const Doc>* partRead = nullptr,
                                bool withKept = true, std::string* lastOfChanging = nullptr);

// The name of the last section `doc` holds ("" when none).
std::string LastSectionOf(const Doc& doc)
{
    for (auto b = doc.blocks.rbegin(); b != doc.blocks.rend(); ++b)
        if (b->hasHeader && !b->removed)
            return std::string(doc.Name(b->header));
    return {};
}

// For a change of a key in `partly`, a section a read did not hold whole
// (the last section of a read made while another program rewrote the file
// from its start: a writer that pauses at a line end leaves that section
// only partly written; or one the read did not hold at all): "=value" of
// the key as the program's last whole reads held it there, the one before
// that writer began among them ("" when none held it, or another section).
std::string EarlierValue(const std::string& native, const std::string& partly, const std::string& section,
                         const std::string& key)
{
    if (partly.empty() || key.empty() || !SameNoCase(section, partly))
        return {};
    for (const std::shared_ptr<const Doc>& doc : {LastWhole(native), EarlierWhole(native)})
        if (const Block* s = doc ? FindSection(*doc, section) : nullptr)
            if (const long i = FindKeyIn(*doc, *s, key); i >= 0)
                return "=" + std::string(doc->Value(s->body[std::size_t(i)]));
    return {};
}

// Whether this program's write changed where the kept edit writes: its
// section or key is there or not, or holds another value, in the file as
// the write left it (`written`) than as it read it (`before`).
bool OwnWriteChangedThere(const Doc& before, const Doc& written, const KeptEdit& e)
{
    const Block* b = FindSection(before, e.section);
    const Block* w = FindSection(written, e.section);
    if (!b || !w)
        return !b != !w;
    if (!e.HasKey())
        return false;
    const long bi = FindKeyIn(before, *b, e.key), wi = FindKeyIn(written, *w, e.key);
    if (bi < 0 || wi < 0)
        return (bi < 0) != (wi < 0);
    return before.Value(b->body[std::size_t(bi)]) != written.Value(w->body[std::size_t(wi)]);
}

// After this program's write of the file: the changes kept while it was
// under way are read against the file as it leaves it (`written`, its
// parsed copy; `read`, the file as that write read it) where that write
// changed what they change: a change asked after it builds on it. Where it
// did not, and when there is none (the write under way wrote nothing: the
// file was away, cut or locked, and it too is kept; the caller holds the
// locks), each is judged against what was read when it was asked: the file
// as it is now may hold another program's change made since, and that
// change is the other program's, never the base a kept change is judged
// from. What the program itself wrote or kept there is never taken for
// another program's change.
void RebaseKept(const std::string& native, const std::shared_ptr<Doc>& written, const ReadIdentity* read)
{
    if (!kept::Any() || !kept::Has(native))
        return;
    std::shared_ptr<Doc> base, last, before;  // `before`: the file as this program's write read it
    std::shared_ptr<const Doc> partRead;  // set when the file is read cut or away
    std::string lastOfChanging;            // a section that may not be all there yet
    std::shared_ptr<const Doc> asRead;     // the file as read, when read here
    std::vector<std::string> earlier;  // runs not read again, laid over the base once it is needed
    const std::string idKey = RecordIdentityKey(native);
    kept::RewriteEditRuns(native, [&](const std::string& packed) {
        bool later = false;
        ForEachKeptEdit(packed, [&](const KeptEdit& e) { later = later || (e.flags & kReadAfterOwn); });
        if (!later && !base) {
            earlier.push_back(packed);
            return packed;
        }
        if (!base) {
            if (written) {
                base = std::make_shared<Doc>(*written);
            } else {
                base = ReadAsKept(native, &partRead, false, &lastOfChanging);
                asRead = std::make_shared<const Doc>(*base);
                if (const std::shared_ptr<const Doc> whole = LastWhole(native))
                    last = std::make_shared<Doc>(*whole);
            }
            for (const std::string& run : earlier) {
                ApplyKeptRun(*base, run);
                if (last)
                    ApplyKeptRun(*last, run);
            }
        }
        std::string repacked;
        ForEachKeptEdit(packed, [&](KeptEdit e) {
            if ((e.flags & kReadAfterOwn) && !written) {
                e.flags &= ~kReadAfterOwn;  // as read when it was asked (below)
            } else if ((e.flags & kReadAfterOwn) && read) {
                if (!before) {
                    before = std::make_shared<Doc>();
                    if (read->exists && read->bytes)
                        ParseText(read->bytes, *before, std::string());
                }
                if (!OwnWriteChangedThere(*before, *written, e)) {
                    e.flags &= ~kReadAfterOwn;  // as read when it was asked (below)
                    // Changed there before this program's write read the
                    // file: by another program, whatever wrote the file last.
                    if (!KeptEditStale(*before, e).empty())
                        e.flags |= kByOther;
                }
            }
            if (e.flags & kReadAfterOwn) {
                e.flags &= ~(kReadAfterOwn | kReadWhenWhole);
                const bool fromLast = last && !FindSection(*base, e.section) && FindSection(*last, e.section);
                if (partRead && !fromLast && !FindSection(*partRead, e.section) && e.Value())
                    e.flags |= kReadWhenWhole;
                PackKeptEdit(repacked, fromLast ? *last : *base, e, idKey,
                             !asRead                                 ? std::string()
                             : FindSection(*asRead, e.section) ? EarlierValue(native, lastOfChanging, e.section, e.key)
                                                               : EarlierValue(native, e.section, e.section, e.key));
                ApplyEdit(*base, e.section, e.key, e.HasKey(), e.Value());
                if (last)
                    ApplyEdit(*last, e.section, e.key, e.HasKey(), e.Value());
                return;
            }
            // As it was packed; laid over as a read sees it.
            AppendKeptEdit(repacked, e);
            if (KeptEditStale(*base, e).empty())
                ApplyEdit(*base, e.section, e.key, e.HasKey(), e.Value());
            if (last && KeptEditStale(*last, e).empty())
                ApplyEdit(*last, e.section, e.key, e.HasKey(), e.Value());
        });
        return repacked;
    });
}

// The file as the program reads it when it keeps a change: what reads as
// whole of it now (a cut last section is not read), with what is kept for
// it laid over.
// `partRead`: when the file is read cut, what was read of it (before what is
// kept is laid over); so too when it is away for the moment (a file of
// records missing or empty, being written anew, or one another program has
// just cut to nothing): that read holds none of what the file holds, and a
// change kept then is judged against the file once it reads whole (or the
// last whole read). `withKept`: false, the file alone. `lastOfChanging`:
// the name of the last section read when another program changed the file
// a moment ago and it ends in a line end (a writer that rewrites it from its
// start pauses at a line end: that section may not be all there yet), else
// empty.
std::shared_ptr<Doc> ReadAsKept(const std::string& native, std::shared_ptr<const Doc>* partRead, bool withKept,
                                std::string* lastOfChanging)
{
    auto doc = std::make_shared<Doc>();
    std::string text;
    bool settled = false, changing = false, away = false;
    if (lastOfChanging)
        lastOfChanging->clear();
    const int fd = OpenNativePlainFileForRead(native, nullptr, kLargestWholeRead);
    const int openError = fd < 0 ? errno : 0;
    if (fd >= 0) {
        struct stat st {};
        const bool gotBytes = ReadAllFromFile(fd, text, kLargestWholeRead);
        AfterKeptRead(native);
        if (!gotBytes) {
            text.clear();
        } else if (fstat(fd, &st) == 0 && st.st_size == off_t(text.size())) {
            // Noted: what the file was when the change was kept.
            const Observed seen = Observe(native, st);
            settled = EndsInLineEnd(text) ? WatchedFor(seen, kKeptSettle) : Settled(native, seen);
            changing = lastOfChanging && !settled && ChangedLatelyByOthers(native, st, kKeptSettle);
            // Empty as a write judges it away: a file of records without
            // any is being written anew, and one another program has just
            // cut to nothing may be written again at once.
            away = text.empty() && !OnlyOursNative(native) &&
                   (RecordFileNative(native) || (seen.sawChange && seen.hadBytesBefore &&
                                                 !WatchedFor(seen, kKeptSettle) && !IsOwnWrite(native, st)));
        } else if (text.empty() && st.st_size > 0) {
            // Read empty, and it holds bytes once read: it was cut to
            // nothing and is being written anew that moment (a writer that
            // truncates the file and writes it whole). Away as an empty read
            // is: what it holds is known once it reads whole.
            const Observed seen = Observe(native, st);
            away = !OnlyOursNative(native) &&
                   (RecordFileNative(native) || (seen.sawChange && seen.hadBytesBefore && !IsOwnWrite(native, st)));
        }
        close(fd);
    } else {
        AfterKeptRead(native);
        // Missing when it was to be read, though it may be back by now (put
        // back in place by its writer that moment): away as a missing file is.
        struct stat st {};
        if (openError == ENOENT || (stat(native.c_str(), &st) != 0 && errno == ENOENT))
            away = RecordFileNative(native) || KeptByOthersAway(native);
    }
    const std::size_t upTo = IsUtf16Mark(text) ? 0
                             : EndsInLineEnd(text) || OnlyOursNative(native) || settled
                                 ? text.size()
                                 : ProfileWholeLength(text);
    const bool cut = upTo < text.size();
    ParseText(std::make_shared<const std::string>(std::move(text)), *doc, std::string(), upTo);
    if (partRead && (cut || away))
        *partRead = std::make_shared<const Doc>(*doc);
    if (changing && !cut)
        *lastOfChanging = LastSectionOf(*doc);
    if (withKept)
        ApplyKeptEdits(native, *doc);
    return doc;
}

// The edits packed to be kept, each with what the program reads there now
// (`afterOwn`: and read again where this program's write under way changes
// what they change, once it is made: see RebaseKept). A
// section that the file does not hold as read now (a file being rewritten
// from its start, or cut, holds only part of its records) is read as the
// program's last whole read of the file had it.
std::string PackKept(const std::string& native, const EditLog& edits, bool afterOwn)
{
    std::shared_ptr<const Doc> partRead;  // set when the file is read cut or away
    std::string lastOfChanging;           // a section that may not be all there yet
    // The file as read (`asRead`), and with what is kept for it laid over.
    const std::shared_ptr<const Doc> asRead = ReadAsKept(native, &partRead, false, &lastOfChanging);
    auto doc = std::make_shared<Doc>(*asRead);
    ApplyKeptEdits(native, *doc);
    std::shared_ptr<Doc> last;
    if (const std::shared_ptr<const Doc> whole = LastWhole(native)) {
        last = std::make_shared<Doc>(*whole);
        ApplyKeptEdits(native, *last);
    }
    std::string packed;
    const std::string idKey = RecordIdentityKey(native);
    edits.ForEachEdit([&](const std::string& section, const std::string& key, bool hasKey, const char* value,
                          bool mustExist) {
        KeptEdit e{section, key, value ? value : "", {}, {}, {},
                   char((hasKey ? kHasKey : 0) | (value ? kHasValue : 0) | (mustExist ? kMustExist : 0))};
        if (afterOwn)
            e.flags |= kReadAfterOwn;
        const bool fromLast = last && !FindSection(*doc, section) && FindSection(*last, section);
        const bool notRead = !FindSection(*asRead, section);
        // Not in the part read of a cut file, and never read whole: what the
        // rest holds is known once the file reads whole (a writer that was
        // at it has finished, or it has stood long enough). A delete there
        // takes nothing the program did not read: judged as read now.
        if (partRead && !fromLast && !FindSection(*partRead, section) && value)
            e.flags |= kReadWhenWhole;
        PackKeptEdit(packed, fromLast ? *last : *doc, e, idKey,
                     EarlierValue(native, notRead ? section : lastOfChanging, section, key));
        ApplyEdit(*doc, section, key, hasKey, value);
        if (last)
            ApplyEdit(*last, section, key, hasKey, value);
    });
    return packed;
}

// The key of a write that may not be kept, and what makes it again once it
// can be made (see ProfileWriteNotKept).
thread_local const std::pair<std::string, std::function<void()>>* t_again = nullptr;

bool KeepPacked(const std::string& file, const std::string& native, KeptChange::Kind kind, std::string bytes,
                const std::string& why, std::optional<unsigned long long> dropsSeen);

// A write that cannot be made now is kept: reads see it, and the caller
// learns that it is kept (ProfileWriteKept), not written. While kept
// changes are refused on this thread (ProfileWriteNotKept), it is not made
// at all: false, and what the caller gave to make it again runs once the
// file can be written.
bool KeepRun(const std::string& file, const std::string& native, KeptChange::Kind kind, std::string bytes,
             const std::string& why)
{
    if (t_noKeep > 0) {
        if (t_again && t_again->second)
            kept::WriteAfterKept(file, native, t_again->first, [again = t_again->second] {
                // On the writer thread: within its bounds, so that it never
                // waits on another program past a stop.
                WaitBound bound(kRoundLockBound, kWriterRoundTries);
                again();
            });
        return WriteRefused(native + ": " + why);
    }
    return KeepPacked(file, native, kind, std::move(bytes), why, std::nullopt);
}

// Keeps a packed run: false (nothing kept) when a kept run was dropped
// after `dropsSeen`.
bool KeepPacked(const std::string& file, const std::string& native, KeptChange::Kind kind, std::string bytes,
                const std::string& why, std::optional<unsigned long long> dropsSeen)
{
    // Behind kept changes, or with this program's own write in the way, it
    // is no reason to say (SayKept gives the reason it then waits for).
    if (!kept::Keep(file, native, KeptChange{kind, std::move(bytes)}, why, why == kBehindKept || why == kInProcessBusy,
                    dropsSeen))
        return false;
    t_lastKept = true;
    t_writeError.clear();
    return true;
}

bool KeepEdits(const std::string& file, const std::string& native, const EditLog& edits, const std::string& why)
{
    if (t_noKeep > 0)
        return KeepRun(file, native, KeptChange::Kind::Edits, {}, why);
    // Packed with what is kept laid over: when a run laid over is dropped
    // meanwhile (the writer may be at the file), packed again without it.
    for (;;) {
        const unsigned long long drops = kept::DropsSoFar();
        if (KeepPacked(file, native, KeptChange::Kind::Edits, PackKept(native, edits, why == kInProcessBusy), why,
                       drops))
            return true;
    }
}

// Set while the writer's last try at the close runs on this thread: a kept
// change is then made from a whole read without waiting for the file to
// stand a few seconds.
thread_local bool t_lastTry = false;

// How many kept edits of each key were dropped (by file, section and key).
std::mutex& KeyDropsMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, uint64_t>& KeyDrops()
{
    static std::map<std::string, uint64_t> drops;
    return drops;
}

std::string KeyDropsKey(const std::string& native, const std::string& section, const std::string& key)
{
    return native + '\0' + Upper(Trim(section)) + '\0' + Upper(Trim(key));
}

void NoteDropped(const std::string& file, const std::string& section, const std::string& renamedTo)
{
    NoteSection(Notice::Dropped, file, section, renamedTo);
}

// A kept change's turn amid another program's writes. A file that another
// program rewrites every few seconds never stands still for kKeptSettle,
// and its kept changes would wait until the close. Once they have waited
// that long, each pause between two of its writes is their turn: a read
// that is whole (it ends in a line end, two reads agree) of the file left
// unchanged for kTurnStill since its last write (by the disk's clock; by
// the program's own watch where that cannot be told), and that has not
// lost a section the file held at the last such read (a writer that
// rewrites it from its start and pauses at a line end leaves only its first
// sections; a section the other program removed is lost at two reads in a
// row). The change is made from that read and lands only while the file is
// still the one read (ChangeFileLocked).
constexpr auto kTurnStill = std::chrono::milliseconds(500);

struct TurnShape {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {}, ctime {};
    std::vector<std::string> sections;  // in capitals
    bool whole = false;                 // what that read was judged
};
std::mutex& TurnShapesMutex()
{
    static std::mutex m;
    return m;
}
std::unordered_map<std::string, TurnShape>& TurnShapes()
{
    static std::unordered_map<std::string, TurnShape> map;
    return map;
}

bool TurnAmidRewrites(const std::string& native, const ReadIdentity& now, const struct stat& st)
{
    const auto waiting = kept::WaitingSince(native);
    if (!waiting || std::chrono::steady_clock::now() - *waiting < kKeptSettle || !now.exists || !now.bytes ||
        !EndsInLineEnd(*now.bytes))
        return false;
    const Observed seen = Observe(native, st);
    const std::optional<std::chrono::nanoseconds> age = DiskAge(native, seen);
    if (age ? *age < kTurnStill : !WatchedFor(seen, kTurnStill))
        return false;
    Doc doc;
    ParseText(now.bytes, doc, std::string());
    TurnShape shape{now.dev, now.ino, now.mtime, now.ctime, {}};
    for (const std::string& name : SectionNames(doc))
        shape.sections.push_back(Upper(name));
    // What the file held before: at the last such read, else at the
    // program's last whole read of it.
    std::vector<std::string> before;
    std::lock_guard<std::mutex> lock(TurnShapesMutex());
    auto& shapes = TurnShapes();
    if (auto it = shapes.find(native); it != shapes.end()) {
        const TurnShape& last = it->second;
        if (last.dev == shape.dev && SameInode(last.dev, last.ino, shape.ino) && last.mtime.tv_sec == shape.mtime.tv_sec &&
            last.mtime.tv_nsec == shape.mtime.tv_nsec && last.ctime.tv_sec == shape.ctime.tv_sec &&
            last.ctime.tv_nsec == shape.ctime.tv_nsec && last.sections == shape.sections)
            return last.whole;  // the same read as before: judged then
        before = last.sections;
    } else if (const std::shared_ptr<const Doc> whole = LastWhole(native)) {
        for (const std::string& name : SectionNames(*whole))
            before.push_back(Upper(name));
    }
    shape.whole = std::all_of(before.begin(), before.end(), [&](const std::string& section) {
        return std::find(shape.sections.begin(), shape.sections.end(), section) != shape.sections.end();
    });
    if (shapes.size() >= 1024)
        shapes.clear();
    const bool whole = shape.whole;
    shapes[native] = std::move(shape);
    return whole;
}

// The kept edits whose section lay in the part not read of a cut file are
// given what the file holds there once it reads whole (it ends in a line end
// and has stood a few seconds, or has stood longer than a writer pauses):
// that is what they mean to change, and a later change there is another
// program's. Not yet while it does not read whole.
void RebaseWhenWhole(const std::string& native)
{
    if (!kept::Any() || !kept::Has(native))
        return;
    bool waiting = false;
    for (const std::string& run : kept::EditRuns(native))
        ForEachKeptEdit(run, [&](const KeptEdit& e) { waiting = waiting || (e.flags & kReadWhenWhole); });
    if (!waiting)
        return;
    ReadIdentity now;
    if (!ReadBytesForWrite(native, now) || !now.whole)
        return;
    struct stat st {};
    st.st_dev = now.dev, st.st_ino = now.ino, st.st_size = now.size;
    st.st_mtim = now.mtime, st.st_ctim = now.ctime;
    if (now.exists && ChangedLatelyByOthers(native, st, kKeptSettle) && !TurnAmidRewrites(native, now, st))
        return;
    Doc base;
    if (now.exists)
        ParseText(now.bytes, base, std::string());
    kept::RewriteEditRuns(native, [&](const std::string& packed) {
        std::string repacked;
        ForEachKeptEdit(packed, [&](KeptEdit e) {
            if (e.flags & kReadWhenWhole) {
                e.flags &= ~kReadWhenWhole;
                PackKeptEdit(repacked, base, e, RecordIdentityKey(native));
                ApplyEdit(base, e.section, e.key, e.HasKey(), e.Value());
                return;
            }
            AppendKeptEdit(repacked, e);
            if (KeptEditStale(base, e).empty())
                ApplyEdit(base, e.section, e.key, e.HasKey(), e.Value());
        });
        return repacked;
    });
}

// Makes a run of kept edits on the file as it is now; the caller holds the
// locks. Each edit that no longer means what it meant is dropped, with a
// red line naming the section, the key and what changed. Nothing is made or
// judged from a file that another program changed a few seconds ago: it may
// be rewriting it from its start, and a part of it says nothing of what it
// keeps (not now: t_notNow).
bool WriteKeptEditsLocked(const std::string& file, const std::string& native, const std::string& packed,
                          DroppedKeys& dropped)
{
    std::vector<StaleEdit> stale;
    std::vector<GoneSection> gone;
    DroppedKeys droppedAfter;
    bool early = false;
    const bool ok = ChangeFileLocked(file, native, false,
                                     [&](const ReadIdentity& now, std::string& text, std::shared_ptr<Doc>& doc) {
                                         stale.clear();
                                         gone.clear();
                                         droppedAfter = dropped;
                                         struct stat st {};
                                         st.st_dev = now.dev, st.st_ino = now.ino, st.st_size = now.size;
                                         st.st_mtim = now.mtime, st.st_ctim = now.ctime;
                                         early = now.exists && !t_lastTry &&
                                                 ChangedLatelyByOthers(native, st, kKeptSettle) &&
                                                 !TurnAmidRewrites(native, now, st);
                                         if (early)
                                             return false;
                                         const bool ours = now.exists && IsOwnWrite(native, st);
                                         doc = std::make_shared<Doc>();
                                         if (now.exists)
                                             ParseText(now.bytes, *doc, std::string());
                                         if (!ApplyKeptRun(*doc, packed, &stale,
                                                           ours ? "this program's other write" : "another program", &gone,
                                                           &droppedAfter))
                                             return false;
                                         text = Serialize(*doc);
                                         return true;
                                     });
    if (ok && early)
        return NotNow(native, NotWhole::Unsettled);
    if (ok) {
        dropped = std::move(droppedAfter);
        // What landed of the run, as this program's own writes of its keys
        // (a large run is not noted, as a large write is not).
        if (packed.size() <= kOwnKeyWritesNotedBytes) {
            EditLog landed;
            ForEachKeptEdit(packed, [&](const KeptEdit& e) {
                const bool stood = std::none_of(stale.begin(), stale.end(), [&](const StaleEdit& d) {
                    return SameNoCase(d.section, e.section) && SameNoCase(d.key, e.key);
                });
                if (e.HasKey() && stood)
                    landed.Add(PendingEdit{e.section, e.key, true, e.Value() != nullptr, e.value, false});
            });
            RememberOwnKeyWrites(native, landed);
        }
        for (const StaleEdit& e : stale) {
            if (!e.key.empty()) {
                std::lock_guard<std::mutex> lock(KeyDropsMutex());
                ++KeyDrops()[KeyDropsKey(native, e.section, e.key)];
            }
            Log(file + (e.notStored ? ": " : ": a kept change is dropped, ") + e.line);
            NoteDropped(file, e.section, e.renamedTo);
        }
        for (const GoneSection& g : gone)
            NoteSectionGone(file, g.section, g.renamedTo);
    }
    return ok;
}

// Why a write that could not have its locks keeps its change: this
// program's own write in the way (when the folder is not also locked by
// another program), or another program's lock.
std::string WhyBusy(bool inProcessBusy, const std::string& folder)
{
    return inProcessBusy && !FolderLockedByOthers(folder) ? std::string(kInProcessBusy) : FolderBusy(folder);
}

// The edits of a kept run, as asked (for a line that names each).
EditLog KeptRunEdits(const std::string& packed)
{
    EditLog edits;
    ForEachKeptEdit(packed, [&](const KeptEdit& e) {
        edits.Add(PendingEdit{e.section, e.key, e.HasKey(), e.Value() != nullptr, e.value, (e.flags & kMustExist) != 0});
    });
    return edits;
}

// Makes the changes kept for the file, in order; the caller holds the
// locks. A run that cannot be made for a reason of the file system is said
// as dropped, one of a file in a form the program does not write as not
// stored; one that cannot be made now is put back with those after it.
KeptResult MakeKeptLocked(const std::string& native)
{
    RebaseKept(native, nullptr, nullptr);  // what waited for a write of this program that wrote nothing
    std::string file;
    std::vector<KeptChange> runs = kept::Take(native, file);
    bool made = false;
    DroppedKeys dropped;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const KeptChange& run = runs[i];
        const bool ok = run.kind == KeptChange::Kind::Append ? AppendLocked(file, native, run.bytes)
                                                             : WriteKeptEditsLocked(file, native, run.bytes, dropped);
        if (ok) {
            made = true;
        } else if (t_notNow != NotWhole::No) {
            kept::PutBack(file, native, std::vector<KeptChange>(std::make_move_iterator(runs.begin() + long(i)),
                                                                std::make_move_iterator(runs.end())));
            kept::SayKept(native, WhyNotChanged(t_notNow));
            kept::WaitsForRoom(native, t_notNow == NotWhole::NoRoom);
            kept::WaitsForLineEnd(native, t_notNow == NotWhole::Cut);
            kept::WaitsAway(native, t_notNow == NotWhole::Away || t_notNow == NotWhole::Emptied ||
                                        t_notNow == NotWhole::Changing || t_notNow == NotWhole::Cut);
            kept::WaitsRewritten(native, t_notNow == NotWhole::Unsettled || t_notNow == NotWhole::Changing);
            return KeptResult::Busy;
        } else if (run.kind == KeptChange::Kind::Edits && t_unreadableForm) {
            // A form the program does not write: not stored, said by the
            // file's form as a direct write says it (no change is dropped
            // for the script's). The handler is told, so that a list moved
            // for a name not written goes back; the row stays as the user
            // left it.
            SayNotStored(file, KeptRunEdits(run.bytes), kUtf16Refusal);
            ForEachKeptEdit(run.bytes, [&](const KeptEdit& e) { NoteDropped(file, e.section); });
        } else {
            const std::string why = LastProfileWriteError();
            DropTakenRun(native, runs, i);
            kept::SayDropped(file, run, why);
            if (run.kind == KeptChange::Kind::Edits)
                ForEachKeptEdit(run.bytes, [&](const KeptEdit& e) { NoteDropped(file, e.section); });
        }
    }
    if (kept::Finish(native) && made)
        kept::SayWritten(file);
    return KeptResult::Made;
}

// The writer thread's try at a file's kept changes: the locks within a
// short bound (the in-process lock let go between tries of the folder's);
// the last try, at the close, within `bound` in all.
KeptResult MakeKept(const std::string& native, std::chrono::milliseconds bound, bool last)
{
    TellDrops tell;
    // A round holds this program's write lock only for a few tries of a
    // file (a settle wait at most); the window's writes never wait on it.
    WaitBound wait(bound, last ? bound : kWriterRoundTries);
    struct LastTry {
        explicit LastTry(bool last) { t_lastTry = last; }
        ~LastTry() { t_lastTry = false; }
    } lastTry(last);
    // Given what the file holds once it reads whole, whether or not its
    // lock can be had now (a write under the lock is judged against the
    // file as it then reads; the last try has no time for a read more).
    if (!last)
        RebaseWhenWhole(native);
    WriteLocks locks;
    const std::string folder = ParentOfNative(native);
    if (!locks.Take(folder)) {
        if (locks.busy) {
            if (const std::string why = WhyBusy(locks.inProcessBusy, folder); why != kInProcessBusy) {
                kept::SayKept(native, why);
                kept::WaitsForLineEnd(native, false);
            }
            // Another program writing in the folder under its lock at the
            // close: the file is being written, as one away for a moment.
            if (last && FolderLockedByOthers(folder))
                kept::WaitsAway(native, true);
            return KeptResult::Busy;
        }
        const std::string why = "the folder " + folder + ": " + ErrorText(errno);
        std::string file;
        std::vector<KeptChange> runs = kept::Take(native, file);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const KeptChange run = runs[i];
            DropTakenRun(native, runs, i);
            kept::SayDropped(file, run, why);
            if (run.kind == KeptChange::Kind::Edits)
                ForEachKeptEdit(run.bytes, [&](const KeptEdit& e) { NoteDropped(file, e.section); });
        }
        kept::Finish(native);
        return KeptResult::Made;
    }
    return MakeKeptLocked(native);
}

[[maybe_unused]] const bool kMakerInstalled =
    (kept::SetMaker([](const std::string& native, std::chrono::milliseconds bound, bool last) {
         const KeptResult result = MakeKept(native, bound, last);
         SaySectionsGone();
         return result;
     }),
     true);

// Under the locks: the file's kept changes are made first, then the edits;
// they are kept behind them while those cannot be made, and kept when the
// file cannot be had whole now (a red line only for a reason that stays).
bool WriteOrKeepLocked(const std::string& file, const std::string& native, const EditLog& edits,
                       bool hadBytes)
{
    if (kept::Has(native) && MakeKeptLocked(native) == KeptResult::Busy)
        return KeepEdits(file, native, edits, kBehindKept);
    if (WriteEditsLocked(file, native, edits, hadBytes))
        return true;
    if (t_notNow != NotWhole::No)
        return KeepEdits(file, native, edits, WhyNotChanged(t_notNow));
    // Refused: said once, here, with the edits.
    SayRefused(file, edits, t_unreadableForm ? kUtf16Refusal : t_writeError);
    return false;
}

}  // namespace profile

void StopProfileWriter()
{
    // A change the close drops is told as any drop is, once nothing is kept
    // any more: a list moved for a record that was to name it goes back.
    for (const auto& dropped : kept::StopWriter()) {
        const std::string& file = dropped.first;
        ForEachKeptEdit(dropped.second.bytes, [&](const KeptEdit& e) { NoteDropped(file, e.section); });
    }
    TellNotices(Notice::Dropped);
}

bool ProfileWriteKept() { return t_lastKept; }

ProfileWriteNotKept::ProfileWriteNotKept() : outer(t_again) { ++t_noKeep; }
ProfileWriteNotKept::ProfileWriteNotKept(std::string key, std::function<void()> again)
    : outer(t_again), again(std::move(key), std::move(again))
{
    ++t_noKeep;
    t_again = &this->again;
}
ProfileWriteNotKept::~ProfileWriteNotKept()
{
    --t_noKeep;
    t_again = outer;
}

namespace {
bool HandToWriter(const std::string& file, const std::string& key, std::function<void()> write, bool atClose)
{
    std::string native;
    if (!write || !ToNative(file, native) || native.empty())
        return false;
    kept::WriteAfterKept(
        file, WriteTarget(native), key,
        [write = std::move(write)] {
            // On the writer thread: within its bounds, so that it never
            // waits on another program past a stop.
            WaitBound bound(kRoundLockBound, kWriterRoundTries);
            write();
        },
        atClose);
    return true;
}
}  // namespace

bool ProfileWriteLater(const std::string& file, const std::string& key, std::function<void()> write)
{
    return HandToWriter(file, key, std::move(write), false);
}

bool ProfileWriteSoon(const std::string& file, const std::string& key, std::function<void()> write)
{
    return HandToWriter(file, key, std::move(write), true);
}

bool ProfileWriteSoonTakenBack(const std::string& file, const std::string& key)
{
    std::string native;
    return ToNative(file, native) && !native.empty() && kept::TakeBackAfterWrite(WriteTarget(native), key);
}

bool ProfileValueLastRead(const std::string& section, const std::string& key, const std::string& file,
                          std::optional<std::string>& value, std::optional<std::string>* earlier)
{
    const std::shared_ptr<const Doc> doc = LastReadCopy(file);
    if (!doc)
        return false;
    value.reset();
    if (earlier)
        earlier->reset();
    std::string native;
    const Block* s = FindSection(*doc, Trim(section));
    const long i = s ? FindKeyIn(*doc, *s, Trim(key)) : -1;
    if (i >= 0) {
        value = std::string(doc->Value(s->body[std::size_t(i)]));
    } else if (earlier && ToNative(file, native)) {
        // Missing in the copy: the section not in it (read cut, or while
        // another program rewrote the file from its start, before it came
        // to the section), or the key not in its last section (perhaps not
        // written again yet).
        const std::string alt = EarlierValue(WriteTarget(native), s ? LastSectionOf(*doc) : std::string(Trim(section)),
                                             std::string(Trim(section)), std::string(Trim(key)));
        if (!alt.empty())
            *earlier = alt.substr(1);
    }
    // The changes kept for the key laid over, as reads see them (the last
    // one asked; one another program has made stale since is judged so at
    // the writer: the value there then is neither this nor ours).
    if (kept::Any() && ToNative(file, native) && kept::HasChanges(native = WriteTarget(native)))
        for (const std::string& run : kept::EditRuns(native))
            ForEachKeptEdit(run, [&](const KeptEdit& e) {
                if (!SameNoCase(e.section, Trim(section)))
                    return;
                if (!e.HasKey())
                    value.reset();  // the section deleted
                else if (SameNoCase(e.key, Trim(key)))
                    value = e.Value() ? std::optional<std::string>(e.value) : std::nullopt;
                else
                    return;
                if (earlier)
                    earlier->reset();  // as this program keeps it
            });
    return true;
}

bool ProfileKeyAsHanded(const std::string& section, const std::string& key, const std::optional<std::string>& was,
                        const std::optional<std::string>& ours, const std::string& file,
                        std::optional<uint64_t> handedAt, const std::optional<std::string>& earlier, bool* othersSame)
{
    if (othersSame)
        *othersSame = false;
    // Judged by the file as it is: in a batch, not by a copy that holds the
    // batch's edits alone (its first read was made while the file was being
    // written).
    std::shared_ptr<const Doc> doc = BatchFileByName(file) ? BatchCopyAsFileIs(file) : Load(file);
    if (!doc)
        return true;  // no whole read of it known: the write's to judge, on the file as it is then
    const Block* s = FindSection(*doc, Trim(section));
    if (!s)
        return true;  // a section gone is the write's to judge (a record's, said as such)
    const long i = FindKeyIn(*doc, *s, Trim(key));
    std::optional<std::string> now;
    if (i >= 0)
        now = std::string(doc->Value(s->body[std::size_t(i)]));
    const auto same = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        return a.has_value() == b.has_value() && (!a || Trim(*a) == Trim(*b));
    };
    if (same(now, was) || (!was && earlier && same(now, earlier)))
        return true;
    if (same(now, ours)) {
        if (std::string native; othersSame && ToNative(file, native))
            *othersSame = !OwnKeyWriteBefore(WriteTarget(native), std::string(Trim(section)), std::string(Trim(key)), now,
                                             UINT64_MAX);
        return true;
    }
    // This program's own write of the key, made before the hand-over (by
    // another of its threads, while the write handed earlier that `was`
    // came from waited): no other program changed it.
    if (std::string native; handedAt && ToNative(file, native) &&
                            OwnKeyWriteBefore(WriteTarget(native), std::string(Trim(section)), std::string(Trim(key)), now,
                                              *handedAt))
        return true;
    // The script changed it since: its value stays, and ours is said as a
    // kept change that is dropped.
    KeptEdit e;
    e.section = Trim(section);
    e.key = Trim(key);
    e.flags = char(kHasKey | kSectionWas | (ours ? kHasValue : 0) | (was ? kKeyWas : 0));
    e.value = ours.value_or(std::string());
    e.was = was.value_or(std::string());
    const std::string why = KeptEditStale(*doc, e);
    if (std::string native; ToNative(file, native)) {
        std::lock_guard<std::mutex> lock(KeyDropsMutex());
        ++KeyDrops()[KeyDropsKey(WriteTarget(native), e.section, e.key)];
    }
    Log(file + ": a kept change is dropped, [" + e.section + "] " + e.key +
        (ours ? "=" + *ours : std::string(" deleted")) + ": " + why);
    NoteDropped(file, e.section);
    if (t_batch.depth == 0)
        TellNotices(Notice::Dropped);  // else once the batch has written the file
    return false;
}

uint64_t ProfileOwnKeyWritesSoFar() { return OwnKeyWritesSoFar(); }

void SetProfileDropHandler(
    std::function<void(const std::string& file, const std::string& section, const std::string& renamedTo)> handler)
{
    SetNoticeHandler(Notice::Dropped, std::move(handler));
}

bool ProfileHasKeptChanges(const std::string& file)
{
    if (!kept::Any())
        return false;
    std::string native;
    return ToNative(file, native) && kept::HasChanges(WriteTarget(native));
}

bool ProfileAnyKeptChanges() { return kept::AnyChanges(); }

bool ProfileTextWithKept(const std::string& file, std::string& text)
{
    if (!ProfileHasKeptChanges(file))
        return false;
    std::string native;
    ToNative(file, native);
    Doc doc;
    ParseText(std::make_shared<const std::string>(text), doc, std::string());
    ApplyKeptEdits(WriteTarget(native), doc);
    text = Serialize(doc);
    return true;
}

bool ProfileLastWholeString(const std::string& section, const std::string& key, const std::string& file,
                            std::string& value)
{
    std::string native;
    if (!ToNative(file, native))
        return false;
    std::shared_ptr<const Doc> doc = LastWhole(native);
    if (!doc)
        doc = LastWhole(WriteTarget(native));
    const Line* line = doc ? FindKey(*doc, Trim(section), Trim(key)) : nullptr;
    if (!line)
        return false;
    value = ProfileUnquote(doc->Value(*line));
    return true;
}

void HoldProfileWriter(bool hold) { kept::Hold(hold); }

std::size_t ProfileKeptChanges(const std::string& file)
{
    std::string native;
    if (!file.empty() && !ToNative(file, native))
        return 0;
    return kept::Count(file.empty() ? std::string() : WriteTarget(native));
}

uint64_t ProfileKeyDrops(const std::string& section, const std::string& key, const std::string& file)
{
    std::string native;
    if (!ToNative(file, native))
        return 0;
    std::lock_guard<std::mutex> lock(KeyDropsMutex());
    const auto d = KeyDrops().find(KeyDropsKey(WriteTarget(native), section, key));
    return d == KeyDrops().end() ? 0 : d->second;
}

bool ProfileKeptSettled(const std::string& file)
{
    std::string native;
    if (!file.empty() && !ToNative(file, native))
        return true;
    return kept::Settled(file.empty() ? std::string() : WriteTarget(native));
}

void SetProfileKeptReadHook(std::function<void(const std::string& native)> hook)
{
    std::lock_guard<std::mutex> lock(KeptReadHookMutex());
    g_keptReadHooked.store(static_cast<bool>(hook), std::memory_order_release);
    KeptReadHook() = std::move(hook);
}

}  // namespace plat
