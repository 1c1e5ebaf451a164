#include "model/AccessorSupport.h"
#include "model/ModelHooks.h"

#include "foundation/Log.h"
#include "model/CollectionInfo.h"
#include "model/ModelIni.h"
#include "model/ProgramSettings.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/SeriesData.h"
#include "model/WritesLater.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileWriteSoon.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/IniStore.h"
#include "foundation/ShellFileOps.h"
#include "foundation/TextUtils.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"

namespace acc {

namespace {
std::string SettingsFolder()
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc ? doc->GetSettingsFolderPath() : std::string();
}

}  // namespace

std::string PathsIni() { return SettingsFolder().empty() ? std::string() : SettingsFolder() + "NMC_Paths.ini"; }
std::string SettingsIni() { return SettingsFolder().empty() ? std::string() : SettingsFolder() + "NMC_Settings.ini"; }
std::string FinalIni() { return SettingsFolder().empty() ? std::string() : SettingsFolder() + "NMC_Final.ini"; }
std::string GetCsvIni() { return SettingsFolder().empty() ? std::string() : SettingsFolder() + "NMC_GetCSV.ini"; }

std::string ResolveShortcut(const std::string& path) { return ::ResolveShortcutPath(path); }

bool IsOnCdRomDrive(const std::string& path)
{
    auto& h = GetModelHooks().isOnCdRomDrive;
    return h ? h(path) : ::IsOnCdRomDrive(path);
}

bool CreateFolderPath(const std::string& path)
{
    return !path.empty() && ::CreateFolderPath(path);
}

void RemoveFolderIfEmpty(const std::string& folder)
{
    if (!folder.empty())
        ::RemoveFolderIfEmpty(folder);
}

bool MoveFileReplacing(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
        return false;
    // The destination is this collection's own report file: it is replaced
    // (the one there goes to the Trash as the program's deletes do).
    if (plat::IsRegularFile(to) && !EqualsNoCase(from, to))
        DeleteFileOrRecycle(GetProgramSettings().delete2RecycleBin, to);
    plat::FileOpOptions options;
    options.clash = plat::ClashPolicy::Fail;
    return plat::CarefulMove(from, to, options).ok;
}

bool GetFileWriteTime(const std::string& path, int64_t& seconds)
{
    plat::FileInfo info;
    if (path.empty() || !plat::GetFileInfo(path, info) || !info.isFile)
        return false;
    seconds = plat::UnixSecondsFromFileTime(info.writeTime);
    return true;
}

// --- writes handed to the profile writer --------------------------------------------

namespace {
struct LaterWrite {
    std::string section, key;
    std::optional<std::string> value;  // none: the key deleted
    // The key's value as the file held it at the hand-over (none: missing),
    // when known: the writer keeps the script's value if it changed since.
    bool wasKnown = false;
    std::optional<std::string> was{};
    // For a key missing there: its value in the program's earlier whole read
    // (the file may have been read while the script rewrote it), when known.
    std::optional<std::string> earlier{};
    // This program's own writes of keys made so far at the hand-over.
    uint64_t handedAt = 0;
    // How the writer judged it (kNotJudged, kMade, kScripts), shared with a
    // write of the key handed behind it: that one's `was` is this one's value.
    std::shared_ptr<std::atomic<int>> verdict = std::make_shared<std::atomic<int>>(0);
    // Handed behind a write of ours to the key: that write's verdict, and
    // what the first write of the chain was judged by (`was`, `earlier` and
    // `handedAt` as it had them).
    std::shared_ptr<const std::atomic<int>> after{};
    bool firstWasKnown = false;
    std::optional<std::string> firstWas{}, firstEarlier{};
    uint64_t firstHandedAt = 0;
};
// A handed write's verdict at the writer.
enum : int {
    kNotJudged = 0,
    kMade = 1,     // made: the file held what the hand-over read there, or this program's own value
    kScripts = 2,  // the script changed the key since: its value stands (dropped, or it wrote ours already)
};
struct LaterFile {
    std::string file;
    bool trigger = false;  // store A: its [Info] totals counted after the writes
    std::vector<LaterWrite> writes;
};
struct LaterWrites {
    int open = 0;
    std::vector<LaterFile> files;
    // Hand-overs not yet written: a write asked meanwhile goes behind them,
    // so that an older value never lands over a newer one; reads here see
    // their values (memory holds them, the file not yet).
    struct Pending {
        std::shared_ptr<const LaterFile> file;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Pending> pending;
};
thread_local LaterWrites t_later;

void DropWritten()
{
    auto& pending = t_later.pending;
    pending.erase(std::remove_if(pending.begin(), pending.end(), [](const auto& p) { return p.done->load(); }),
                  pending.end());
}

bool PendingFor(const std::string& file)
{
    DropWritten();
    return std::any_of(t_later.pending.begin(), t_later.pending.end(),
                       [&](const auto& p) { return p.file->file == file; });
}

// The last value handed for the key and not yet written (none: deleted),
// when there is one.
const LaterWrite* HandedWrite(const std::string& file, const std::string& section, const std::string& key)
{
    if (t_later.pending.empty())
        return nullptr;
    DropWritten();
    for (auto p = t_later.pending.rbegin(); p != t_later.pending.rend(); ++p) {
        if (p->file->file != file)
            continue;
        const auto& writes = p->file->writes;
        for (auto w = writes.rbegin(); w != writes.rend(); ++w)
            if (EqualsNoCase(w->section, section) && EqualsNoCase(w->key, key))
                return &*w;
    }
    return nullptr;
}

void HandOver(std::vector<LaterFile> files);

// Whether the write is kept for the writer (false: made here, as before).
bool HandLater(bool trigger, const std::string& file, const std::string& section, const std::string& key,
               std::optional<std::string> value)
{
    if (file.empty() || (t_later.open == 0 && (t_later.pending.empty() || !PendingFor(file))))
        return false;
    if (t_later.open == 0) {
        // Behind the writes handed for the file (window thread only: pending).
        HandOver({LaterFile{file, trigger, {LaterWrite{.section = section, .key = key, .value = std::move(value)}}}});
        return true;
    }
    auto it = std::find_if(t_later.files.begin(), t_later.files.end(),
                           [&](const LaterFile& f) { return f.file == file && f.trigger == trigger; });
    if (it == t_later.files.end()) {
        t_later.files.push_back(LaterFile{file, trigger, {}});
        it = t_later.files.end() - 1;
    }
    it->writes.push_back(LaterWrite{.section = section, .key = key, .value = std::move(value)});
    return true;
}

// Whether the write is still ours to make: not when the script changed the
// key since the hand-over (its value stays, said as a dropped kept change).
// A write handed behind one of ours that met the script's change is judged by
// what the first write of the chain was judged by: the script's value is no
// value of ours to build on, even where it equals the one we handed.
bool StillOurs(const LaterFile& f, const LaterWrite& w)
{
    // (Where the first was made without a value read to judge it by, a later
    // one is judged by the one before it, as any handed write.)
    bool ours = true, scripts = false;
    if (w.after && w.after->load() == kScripts && w.firstWasKnown)
        ours = plat::ProfileKeyAsHanded(w.section, w.key, w.firstWas, w.value, f.file, w.firstHandedAt,
                                        w.firstEarlier, &scripts);
    else if (w.wasKnown)
        ours = plat::ProfileKeyAsHanded(w.section, w.key, w.was, w.value, f.file, w.handedAt, w.earlier, &scripts);
    w.verdict->store(ours && !scripts ? kMade : kScripts);
    return ours;
}

void MakeLaterWrites(const LaterFile& f)
{
    if (f.trigger) {
        {
            const plat::ProfileWriteBatch batch;  // the file read and written once
            for (const LaterWrite& w : f.writes) {
                if (!StillOurs(f, w))
                    continue;
                if (w.value)
                    WriteIniString(w.section, w.key, *w.value, f.file);
                else
                    DeleteIniKey(w.section, w.key, f.file);
            }
        }
        CSeriesData::UpdateInfoTotalsOf(f.file);  // counted from the file as written now
        return;
    }
    const plat::ProfileWriteBatch batch;  // the store's file read and written once
    for (const LaterWrite& w : f.writes)
        if (StillOurs(f, w))
            mdl::GetCollectionStore().WriteString(w.section, w.key, w.value ? &*w.value : nullptr);
}

// At the hand-over, on the window thread: what each write is judged by at
// the writer (the key's value as the file holds it, from the copy last
// read: no read here), or ours when a write of ours to the key is still
// waiting or came earlier in the same hand-over.
void NoteWhatWasThere(LaterFile& f)
{
    const uint64_t handedAt = plat::ProfileOwnKeyWritesSoFar();
    for (std::size_t i = 0; i < f.writes.size(); ++i) {
        LaterWrite& w = f.writes[i];
        w.handedAt = handedAt;
        const LaterWrite* before = nullptr;
        for (std::size_t j = i; j-- > 0;)
            if (EqualsNoCase(f.writes[j].section, w.section) && EqualsNoCase(f.writes[j].key, w.key)) {
                before = &f.writes[j];
                break;
            }
        if (!before)
            before = HandedWrite(f.file, w.section, w.key);
        if (before) {
            w.wasKnown = true;
            w.was = before->value;
            w.after = before->verdict;
            const bool chained = before->after != nullptr;
            w.firstWasKnown = chained ? before->firstWasKnown : before->wasKnown;
            w.firstWas = chained ? before->firstWas : before->was;
            w.firstEarlier = chained ? before->firstEarlier : before->earlier;
            w.firstHandedAt = chained ? before->firstHandedAt : before->handedAt;
        } else {
            w.wasKnown = plat::ProfileValueLastRead(w.section, w.key, f.file, w.was, &w.earlier);
        }
    }
}
}  // namespace

WritesLater::WritesLater()
{
    if (plat::OnProfileWindowThread())
        ++t_later.open;
}

WritesLater::~WritesLater()
{
    if (!plat::OnProfileWindowThread() || t_later.open == 0 || --t_later.open > 0)
        return;
    std::vector<LaterFile> files = std::move(t_later.files);
    t_later.files.clear();
    HandOver(std::move(files));
}

namespace {
// The hand-overs waiting for the writer, by file, in the order handed. The
// first of a file's writes that the writer runs makes them all (the file
// read and written once for the writes of many checks) and takes the
// others back; each is marked written once it is.
struct Waiting {
    std::shared_ptr<const LaterFile> file;
    std::shared_ptr<std::atomic<bool>> done;
    std::string key;  // its write's key at the writer
};
std::mutex& WaitingMutex()
{
    static std::mutex m;
    return m;
}
std::atomic<long> g_unwritten{0};  // hand-overs not yet made

std::map<std::pair<std::string, bool>, std::vector<Waiting>>& WaitingFiles()
{
    static std::map<std::pair<std::string, bool>, std::vector<Waiting>> files;
    return files;
}

void MakeWaiting(const std::string& file, bool trigger)
{
    std::vector<Waiting> now;
    {
        std::lock_guard<std::mutex> lock(WaitingMutex());
        const auto it = WaitingFiles().find({file, trigger});
        if (it == WaitingFiles().end())
            return;  // made with an earlier one
        now = std::move(it->second);
        WaitingFiles().erase(it);
    }
    for (const Waiting& w : now)
        plat::ProfileWriteSoonTakenBack(file, w.key);  // made here (this one's own is running)
    LaterFile all{file, trigger, {}};
    for (const Waiting& w : now)
        all.writes.insert(all.writes.end(), w.file->writes.begin(), w.file->writes.end());
    MakeLaterWrites(all);
    for (const Waiting& w : now)
        w.done->store(true);
    g_unwritten -= long(now.size());
}

void HandOver(std::vector<LaterFile> files)
{
    static std::atomic<unsigned long long> handed{0};
    for (LaterFile& f : files) {
        // Each hand-over its own key: run in the order handed, none replacing
        // another (a later one may write other keys).
        // Named so in a line that says it was not written: each key with the
        // value it was to take (or that it was to go).
        std::string key;
        for (const LaterWrite& w : f.writes)
            key += (key.empty() ? "[" : ", [") + w.section + "] " + w.key +
                   (w.value ? "=" + *w.value : std::string(" (to be removed)"));
        key += " (" + std::to_string(++handed) + ")";
        NoteWhatWasThere(f);
        auto shared = std::make_shared<const LaterFile>(std::move(f));
        auto done = std::make_shared<std::atomic<bool>>(false);
        bool handedOver = false;
        {
            // Held while it is handed: a hand-over waiting here has its write
            // at the writer, which the one that makes it takes back.
            std::lock_guard<std::mutex> lock(WaitingMutex());
            auto& waiting = WaitingFiles()[{shared->file, shared->trigger}];
            waiting.push_back({shared, done, key});
            ++g_unwritten;
            handedOver = plat::ProfileWriteSoon(shared->file, key, [file = shared->file, trigger = shared->trigger] {
                MakeWaiting(file, trigger);
            });
            if (!handedOver) {
                --g_unwritten;
                waiting.pop_back();
                if (waiting.empty())
                    WaitingFiles().erase({shared->file, shared->trigger});
            }
        }
        if (handedOver)
            t_later.pending.push_back({shared, done});
        else
            MakeLaterWrites(*shared);  // no place on this system: made here, as before (and refused there)
    }
}
}  // namespace

bool WritesGoLater() { return t_later.open > 0; }

bool HandedWritesWaiting() { return g_unwritten.load() > 0; }

namespace {
// A value handed to the writer and not yet written, as a read gives it
// (the window thread's reads see what memory holds, not the file's older
// value); null when none waits.
const LaterWrite* Handed(const std::string& file, const CCollectionInfo& c, const char* key)
{
    return file.empty() ? nullptr : HandedWrite(file, c.collectionName, key);
}
std::string HandedString(const LaterWrite& w, const std::string& def, std::size_t size)
{
    return IniDoc::ProfileValue(w.value ? *w.value : def, size);
}
}  // namespace

bool HandedA(const std::string& file, const std::string& section, const char* key, std::optional<std::string>& value)
{
    // None waits anywhere (the load's thousands of reads): each hand-over is
    // marked done before it leaves the count.
    if (g_unwritten.load() == 0)
        return false;
    const LaterWrite* w = file.empty() ? nullptr : HandedWrite(file, section, key);
    if (w)
        value = w->value;
    return w != nullptr;
}

std::string ReadA(const CCollectionInfo& c, const char* key, std::size_t size, const std::string& def)
{
    const std::string file = c.GetTriggerPath();
    if (const LaterWrite* w = Handed(file, c, key))
        return HandedString(*w, def, size);
    return file.empty() ? def : mdl::ini::ReadString(file, c.collectionName, key, def, size);
}

int ReadAInt(const CCollectionInfo& c, const char* key, int def)
{
    const std::string file = c.GetTriggerPath();
    if (const LaterWrite* w = Handed(file, c, key))
        return IniDoc::ProfileInt(w->value.value_or(std::string()), def, w->value.has_value());
    return file.empty() ? def : plat::GetPrivateProfileInt(c.collectionName.c_str(), key, def, file);
}

int64_t ReadAInt64(const CCollectionInfo& c, const char* key, int64_t def)
{
    const std::string file = c.GetTriggerPath();
    if (const LaterWrite* w = Handed(file, c, key))
        return IniDoc::ProfileInt64(w->value.value_or(std::string()), def, w->value.has_value());
    return file.empty() ? def : mdl::ini::ReadInt64(file, c.collectionName, key, def);
}

bool WriteA(const CCollectionInfo& c, const char* key, const std::string& value)
{
    const std::string file = c.GetTriggerPath();
    if (HandLater(true, file, c.collectionName, key, value))
        return true;
    return !file.empty() && WriteIniString(c.collectionName, key, value, file);
}

void WriteAInt(const CCollectionInfo& c, const char* key, int64_t value)
{
    WriteA(c, key, std::to_string(value));
}

void DeleteA(const CCollectionInfo& c, const char* key)
{
    const std::string file = c.GetTriggerPath();
    if (HandLater(true, file, c.collectionName, key, std::nullopt))
        return;
    if (!file.empty())
        DeleteIniKey(c.collectionName, key, file);
}

void WriteAPath(const CCollectionInfo& c, const char* key, const std::string& path)
{
    if (path.empty())
        DeleteA(c, key);
    else
        WriteA(c, key, "\"" + path + "\"");
}

std::string RefusedIfControlBytes(const CCollectionInfo& c, const char* key, const std::string& path)
{
    if (!HasControlBytes(path))
        return path;
    std::string shown;
    for (char ch : path)  // the line shows no control character itself
        shown += static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f ? '?' : ch;
    const bool folder = std::string(key) == "Path";
    AddLogLine(MakeRedText(FormatTexts(folder ? "The folder of %s holds a control character (%s): refused, the "
                                                "collection is not set up"
                                              : "The %s path of %s holds a control character: refused",
                                       folder ? c.collectionName : std::string(key), folder ? shown : c.collectionName)),
               c.collectionName);
    return {};
}

void WriteB(const CCollectionInfo& c, const char* key, const std::string& value)
{
    if (HandLater(false, mdl::GetCollectionStore().GetShardPath(c.collectionName), c.collectionName, key, value))
        return;
    mdl::GetCollectionStore().WriteString(c.collectionName, key, value);
}

void WriteBInt(const CCollectionInfo& c, const char* key, int64_t value)
{
    WriteB(c, key, std::to_string(value));
}

void DeleteB(const CCollectionInfo& c, const char* key)
{
    if (HandLater(false, mdl::GetCollectionStore().GetShardPath(c.collectionName), c.collectionName, key,
                  std::nullopt))
        return;
    mdl::GetCollectionStore().DeleteKey(c.collectionName, key);
}

void WriteBFlag(const CCollectionInfo& c, const char* key, bool on)
{
    if (on)
        WriteB(c, key, "1");
    else
        DeleteB(c, key);
}

namespace {
const LaterWrite* HandedB(const CCollectionInfo& c, const char* key)
{
    return t_later.pending.empty() ? nullptr : Handed(mdl::GetCollectionStore().GetShardPath(c.collectionName), c, key);
}
}  // namespace

int ReadBInt(const CCollectionInfo& c, const char* key, int def)
{
    if (const LaterWrite* w = HandedB(c, key))
        return IniDoc::ProfileInt(w->value.value_or(std::string()), def, w->value.has_value());
    return mdl::GetCollectionStore().GetInt(c.collectionName, key, def);
}

int ReadBShardInt(const CCollectionInfo& c, const char* key, int def)
{
    if (const LaterWrite* w = HandedB(c, key))
        return IniDoc::ProfileInt(w->value.value_or(std::string()), def, w->value.has_value());
    return mdl::GetCollectionStore().GetShardInt(c.collectionName, key, def);
}

std::string ReadBShard(const CCollectionInfo& c, const char* key, std::size_t size, const std::string& def)
{
    if (const LaterWrite* w = HandedB(c, key))
        return HandedString(*w, def, size);
    return mdl::GetCollectionStore().GetShardString(c.collectionName, key, def, size);
}

std::string ReadBString(const CCollectionInfo& c, const char* key, std::size_t size, const std::string& def)
{
    if (const LaterWrite* w = HandedB(c, key))
        return HandedString(*w, def, size);
    return mdl::GetCollectionStore().GetString(c.collectionName, key, def, size);
}

bool ProgramAutoGetCSV() { return GetProgramSettings().autoGetCsv != 0; }
bool ProgramAutoUpdate() { return GetProgramSettings().autoUpdate != 0; }

std::string CollapseDoubleBlanks(std::string text)
{
    for (auto p = text.find("  "); p != std::string::npos; p = text.find("  ", p))
        text.erase(p, 1);
    return text;
}

std::string FormatDateSlashTime(int64_t t)
{
    return FormatLocalTime(static_cast<std::time_t>(t), GetDateSlashTimeFormat());
}

std::string FormatLocalDateTime(int64_t t)
{
    return ::FormatLocalDateTime(static_cast<std::time_t>(t));
}

}  // namespace acc
