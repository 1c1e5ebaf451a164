#pragma once
// The adversary's checker: the invariants a run is held to, in one place.
// Its only inputs are the disk and the harness's own record of what the
// actors did (the steps given, the answers to questions, the files made):
// the world fills the record as it acts, the checker reads it. A line of
// the program's console is evidence only of what it says the program did,
// and is taken only where the disk shows that true (a refusal where the
// folder could not be written, a move's target where the files lie).
//  - CheckStep: after each step, from the disk (settings, keys, [INFO]);
//  - CheckEnd: at the end (files, sections and keys, lists, reports, copies,
//    the user's changes); CheckFiles its part on the collections' files;
//  - CheckDialogs, CheckChurns, CheckCommandFile: what the later actors add.
// The world's close judges the program's own process (hangs, rows, threads).
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/adversary/Helpers.h"

namespace adv {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A value as a line shows it: control bytes escaped.
std::string Shown(const std::string& v);
bool IsUtf16(const fs::path& p);
// A file read whole: two reads alike, the file not changed between them
// (a writer mid-save shows neither).
std::optional<std::string> ReadSteady(const fs::path& p);

// --- the script's view of a profile file ----------------------------------------------------

struct Ini {
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;

    static Ini Parse(std::string text)
    {
        if (text.size() >= 2 && (unsigned char)text[0] == 0xFF && (unsigned char)text[1] == 0xFE) {
            std::string narrow;
            for (std::size_t i = 2; i + 1 < text.size(); i += 2)
                narrow += text[i];
            text = narrow;
        } else if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
            text = text.substr(3);
        }
        Ini ini;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.size() >= 2 && line[0] == '[' && line.find(']') != std::string::npos) {
                ini.sections.push_back({line.substr(1, line.find(']') - 1), {}});
            } else if (!ini.sections.empty() && line.find('=') != std::string::npos) {
                const auto eq = line.find('=');
                ini.sections.back().second.push_back({line.substr(0, eq), line.substr(eq + 1)});
            }
        }
        return ini;
    }
    auto Find(const std::string& section)
    {
        for (auto it = sections.begin(); it != sections.end(); ++it)
            if (Upper(it->first) == Upper(section))
                return it;
        return sections.end();
    }
    bool Has(const std::string& section) { return Find(section) != sections.end(); }
    std::string Get(const std::string& section, const std::string& key, const std::string& def = "<none>")
    {
        auto s = Find(section);
        if (s == sections.end())
            return def;
        for (auto& kv : s->second)
            if (Upper(kv.first) == Upper(key)) {
                std::string v = kv.second;
                while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
                    v.pop_back();
                if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                    v = v.substr(1, v.size() - 2);
                return v;
            }
        return def;
    }
    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        auto s = Find(section);
        if (s == sections.end()) {
            sections.push_back({section, {}});
            s = sections.end() - 1;
        }
        for (auto& kv : s->second)
            if (Upper(kv.first) == Upper(key)) {
                kv.second = value;
                return;
            }
        s->second.push_back({key, value});
    }
    std::string Text(const std::string& style) const
    {
        const std::string eol = style == "lf" ? "\n" : "\r\n";
        std::string t;
        for (const auto& s : sections) {
            if (style == "noinfo" && Upper(s.first) == "INFO")
                continue;
            t += "[" + s.first + "]" + eol;
            for (const auto& kv : s.second)
                t += kv.first + "=" + kv.second + eol;
        }
        if (style == "noeol" && t.size() >= eol.size())
            t.resize(t.size() - eol.size());
        if (style == "bom")
            t = "\xEF\xBB\xBF" + t;
        if (style == "utf16") {
            std::string w = "\xFF\xFE";
            for (char c : t)
                w += c, w += '\0';
            t = w;
        }
        return t;
    }
};

struct UserFile {
    std::string record;  // upper-case section
    std::set<std::string> names;  // every name its record has had
    std::string rel;     // below the record's folder
    std::string hash;
    std::string content;  // its bytes as made
    int appends = 0;      // how many times another program appended kAppended
    // Records whose folder held it when Setup gave its record another
    // folder (-> the seq of that Setup): it was left in a folder no longer
    // its record's, a stranger there that their check may set aside into
    // their Removed folder, and that goes with their Delete files after it.
    std::map<std::string, long> leftIn;
    // It lay in the hunt folder of a hunt the user started while its record
    // was offline: the user agreed that such a hunt deletes what it finds
    // of that record ("Found files in offline collection(s) will be deleted").
    bool huntedOffline = false;
};

inline const std::string kAppended = "+appended by another program";

struct KeyWrite {
    std::string value;
    long seq = 0;
    Clock::time_point at = Clock::now();
    // The record's folder typed again in other letters (a disk that folds
    // case): the same folder, which a move asked before may still carry.
    bool sameFolder = false;
};

// What was true, as the line was read, of what a line of the program names:
// a "not stored" line's file (UTF-16? its folder writable?), a "could not be
// removed" line's folder.
struct Claim {
    Clock::time_point at;
    std::string file;       // native
    std::string why;        // as the line gives it
    bool utf16 = false;     // the file was UTF-16 as the line was read
    bool unwritable = false;  // its folder could not be written then
    bool cutFresh = false;  // it did not end in a line end then and had been written within the writer's pause
    std::string to;         // a list's take-back: where it was to go (native)
    std::string stayedOff;  // "S stays Offline after its move": S (the record's name as shown)
};

// A save of a profile file by the script: when, which, in which form.
struct FormWrite {
    Clock::time_point at;
    std::string path;
    bool utf16 = false;
};

// A while in which the disk refused writes under a path (a read-only mount of
// its folder, a file's read-only attribute, a full disk): from `from` until
// `to` (none: not over yet).
struct RefusedWhile {
    std::string path;  // native: a folder (and all below it) or a file
    Clock::time_point from;
    std::optional<Clock::time_point> to;
};

// Every plain file below the work folder by identity (device, inode): its
// names and its bytes (hash).
struct SeenFile {
    std::set<std::string> paths;
    std::string hash;
};
using Inventory = std::map<std::pair<dev_t, ino_t>, SeenFile>;
Inventory TakeInventory(const fs::path& work);

class Checker {
public:
    virtual ~Checker() = default;

    // After a step, while the script is between its acts: `step` names it
    // in a fault, `idle` says no command is queued or running.
    void CheckStep(const std::string& step, bool idle);
    // At the end, once the program has closed.
    void CheckEnd();
    // The collections' files against where their records name them now.
    void CheckFiles(const Inventory& inodes);
    // What the dialogs' fields hold at the end, against their writers.
    void CheckDialogs();
    void CheckChurns();
    // The command file: every command written reaches the script once, whole.
    void CheckCommandFile();

    std::vector<std::string> faults;
    bool verbose = false;  // what it judged, on stderr

protected:
    void Fault(const std::string& text);
    // A fault found along the way, said once.
    void FaultOnce(const std::string& text, const std::string& when)
    {
        if (faultsSaid.insert(text).second)
            Fault(text + when);
    }
    // Whether the script put a file of its own in the place of `native` after `at`.
    bool ReplacedAfter(const std::string& native, Clock::time_point at)
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        return std::any_of(replaced.begin(), replaced.end(),
                           [&](const auto& r) { return r.first >= at && r.second == native; });
    }
    // What the program's line says of the file or folder it names, read
    // as the line came (under linesMutex).
    void NoteClaim(std::size_t index, const std::string& line);
    // Whether the script saved the file as UTF-16 at some time between the two.
    bool Utf16Between(const std::string& native, Clock::time_point from, Clock::time_point to);
    // Whether a "not stored" line holds for a change made at `w`: what it
    // gives as the cause is true of the file (UTF-16, its folder not
    // writable) or of the record (the script renamed or removed it).
    bool NotStoredHolds(std::size_t index, const KeyWrite& w, bool recordMoved);
    // Whether a command asked after the write `w` of the record's key may
    // have left the value `disk` there, as that command was asked (`asks`):
    // the record Offline where the command may leave it so; a folder its
    // move went to; a list (the script's, as it was) where a list move
    // took it or one Make CSV made; the report a report move gives (the
    // record's default one, or the one named, under its name), or none
    // where the command may leave none.
    bool CommandMayLeave(const std::string& sec, const std::string& key, const KeyWrite& w, const std::string& disk);
    // Whether the program said the record stays Offline after its move as
    // the script was writing the trigger file when the move set it Offline,
    // and the script held that file's folder at a moment between the
    // user's change `w` and the line.
    bool StayedOffSaid(const std::string& sec, const KeyWrite& w);
    // The name a record named `sec` at `at` has now (the script's renames
    // since); empty where the script removed it.
    std::string NamedNow(const std::string& sec, long at) const;
    // The trigger file's [INFO] against the script's last save: its keys
    // (not the program's counts: total, on, off, complete) as it wrote
    // them, and none back when it left the section out.
    std::vector<std::string> InfoFaults(Ini& trg)
    {
        std::vector<std::string> out;
        const auto programs = [](const std::string& key) {
            return Upper(key) == "TOTAL" || Upper(key) == "COMPLETE" || Upper(key) == "ON" || Upper(key) == "OFF";
        };
        // (under factsMutex, or once the script has stopped)
        if (infoNow) {
            for (const auto& [key, value] : *infoNow) {
                if (programs(key))
                    continue;
                Ini want = Ini::Parse("[INFO]\n" + key + "=" + value + "\n");
                if (trg.Get("INFO", key) != want.Get("INFO", key))
                    out.push_back("script's [INFO] changed: " + key + "=" + value + " is " +
                                  Shown(trg.Get("INFO", key)));
            }
        } else if (const auto info = trg.Find("INFO"); info != trg.sections.end()) {
            for (const auto& [key, value] : info->second)
                if (!programs(key))
                    out.push_back("[INFO] back: the script left the section out, and " + key + "=" + value +
                                  " is in the trigger file again");
        }
        return out;
    }
    // The run's folders: the work folder, the IRC client's, the program's;
    // the trigger and settings files.
    fs::path work, irc, prog, trigger, settings;
    std::vector<std::string> lines;  // the program's log lines
    std::mutex linesMutex;

    // What the checker knows.
    std::mutex factsMutex;
    std::vector<UserFile> userFiles;
    // record -> native folders its files were left in by an act that moves
    // none (Setup, a move of a record not online, the script's or the
    // disk's moves, the harness's own): the folder its Path= names is read
    // from the trigger file, never kept here, so a folder it no longer
    // names holds none of its files unless such an act left them there.
    std::map<std::string, std::set<std::string>> folders;
    std::map<std::string, std::set<std::string>> copies;  // record -> copy targets
    std::map<std::string, long> deleted;                   // record -> seq of its Delete files
    std::map<std::string, long> madeCsv;                   // record -> seq of a Make CSV
    std::map<std::string, std::string> lists;              // record -> its list's bytes (hash)
    std::map<std::string, std::pair<std::string, std::string>> canaries;  // path -> (hash, why)
    std::set<std::string> sectionsStart;                  // upper-case
    // Every record the program has listed as a row, as seen at each look
    // (upper-case).
    std::set<std::string> everRows;
    std::set<std::string> removed;                        // sections the script removed (upper)
    std::set<std::string> everRemoved;                    // ... at any time, re-added or not
    std::set<std::string> added;                          // sections the script added (upper)
    std::map<std::pair<std::string, std::string>, KeyWrite> scriptKeys;  // (section, key) upper -> last write
    // record -> the list the script last named (its bytes' hash) and the one
    // the record named before (native)
    std::map<std::string, std::pair<std::string, std::string>> scriptLists;
    // record -> the report the script last named (its bytes' hash)
    std::map<std::string, std::string> scriptReports;
    // Every change of the user, in order: (store:section, key) and the write.
    // Each goes with its record as the script renames it, so a later change
    // under the old name is another record's and hides none of them.
    std::vector<std::pair<std::pair<std::string, std::string>, KeyWrite>> userKeys;
    // Every time a command may change a key, by the name its record had
    // then: a later command under that name (the script renamed the record
    // in between) is another record's, and hides no earlier one.
    struct Touches {
        std::vector<long> at;
        Touches& operator=(long seq)
        {
            at.push_back(seq);
            return *this;
        }
    };
    std::map<std::pair<std::string, std::string>, Touches> touched;
    // What each of those commands may leave in the key, as asked: the
    // record Off (a check of a record whose folder is not there; a move of
    // a record not online), no report (Delete offline reports; a report
    // move of a record not online). A report move leaves the record's
    // default report or the one it named; a move leaves the status as it was.
    struct Ask {
        long seq = 0;
        bool mayLeaveOff = false;
        bool mayLeaveEmpty = false;
    };
    std::map<std::pair<std::string, std::string>, std::vector<Ask>> asks;  // (record, key) upper
    std::map<std::string, KeyWrite> settingsKeys;                        // script's keys of the settings file
    // The script's renames (to: the new name) and removals (to empty) of
    // sections, in order: a record keeps what was written in it as it
    // takes its new name, and one added later under its old name is
    // another record.
    struct SectionMove {
        std::string from, to;
        long seq = 0;
    };
    std::vector<SectionMove> sectionMoves;
    // What the checker read of the program's lines and of the disk along the way.
    std::map<std::size_t, Claim> claims;               // line index -> its claim (under linesMutex)
    std::vector<FormWrite> forms;                      // the script's saves (under factsMutex)
    std::vector<RefusedWhile> refusals;                // the disk's refusing whiles (under factsMutex)
    // A refusing while begins under `path`; the returned call ends it.
    std::function<void()> RefusingFrom(const fs::path& path)
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        refusals.push_back({fs::path(path).lexically_normal().string(), Clock::now(), std::nullopt});
        const std::size_t index = refusals.size() - 1;
        return [this, index] {
            std::lock_guard<std::mutex> lock(factsMutex);
            refusals[index].to = Clock::now();
        };
    }
    // Whether the disk refused writes to the file at some moment between the
    // two times (the line that says so may be read a while after the write).
    bool RefusedBetween(const std::string& native, Clock::time_point from, Clock::time_point to)
    {
        const fs::path file = fs::path(native).lexically_normal();
        std::lock_guard<std::mutex> lock(factsMutex);
        for (const RefusedWhile& r : refusals)
            if ((file == fs::path(r.path) || Below(file.string(), fs::path(r.path))) && r.from <= to &&
                (!r.to || *r.to >= from))
                return true;
        return false;
    }
    // record -> the move targets asked for it (and the seq of the ask); a
    // target is the record's folder only once the record names it.
    std::map<std::string, std::vector<std::pair<std::string, long>>> moveTargets;
    std::set<std::string> namedTargets;                // targets a record named at a sampled point or as the script removed it
    // record -> the move targets it named as the script removed it: its
    // files may stay there though the script adds a record of that name again.
    std::map<std::string, std::set<std::string>> namedAtRemoval;
    std::set<std::string> reportsSeen;                 // reports on disk while a record named them
    std::set<std::string> listsNamed;                  // lists a record named at a sampled point
    // The trigger file's [INFO] as the script last saved it (none: the
    // section left out).
    std::optional<std::vector<std::pair<std::string, std::string>>> infoNow;
    std::map<std::size_t, Clock::time_point> userSeen;  // user changes (index) seen on disk, and when
    // When the script put a file of its own in the place of one (a rename
    // over it, a delete and a new write): what the program wrote there
    // before is the script's to lose, and the program's to write again.
    std::vector<std::pair<Clock::time_point, std::string>> replaced;
    std::set<std::string> faultsSaid;
    // Records whose offline reports the user deleted (as named then) and when:
    // the script may rename such a record after, its report key still naming
    // the report deleted.
    std::vector<std::pair<std::string, long>> reportsDeleted;
    // The copies asked: record, target, and the files (hash) in its folder then.
    struct CopyAsk {
        std::string record, target;
        std::set<std::string> hashes;
        // The record's disk went away after the ask (its folder an empty
        // mount point): the copy holds what the folder held when it ran.
        bool diskAway = false;
    };
    std::vector<CopyAsk> copyAsks;
    std::string mircPathStart;
    Ini ownStart;  // the program's start-up file once it had started
    bool trash = false;  // Delete files sends to the Trash

    // A dialog's field: its key's writes, in order (under factsMutex): the
    // script's while a dialog was open, the user's at OK.
    struct PlaceEvent {
        long seq = 0;
        std::string value;
        bool byScript = false;
        std::string dialog, field;  // the user's: the dialog and the field as it names it
        long openSeq = 0;           // the user's: when the dialog was opened
        Clock::time_point at = Clock::now();
    };
    struct PlaceId {
        std::string native, section, key;
        bool operator<(const PlaceId& o) const
        {
            return std::tie(native, section, key) < std::tie(o.native, o.section, o.key);
        }
    };
    std::map<PlaceId, std::vector<PlaceEvent>> placeEvents;
    // The trigger file rewritten in place over and over: the records checked
    // meanwhile, the program's first line then, how long, how many saves.
    struct ChurnRun {
        std::vector<std::string> checked;
        long seq = 0;  // when the checks were asked
        std::size_t firstLine = 0;
        Clock::time_point from = Clock::now(), to = Clock::now();
        int saves = 0;
    };
    std::vector<ChurnRun> churns;  // (under factsMutex)
    // The spans the script held the trigger folder's lock, or had the trigger
    // file set aside (under factsMutex).
    std::vector<std::pair<Clock::time_point, Clock::time_point>> triggerLocks;
    std::vector<Clock::time_point> closesAsked;  // when each close began, a kill's too (under factsMutex)
    std::map<std::string, long> backedUp;  // record -> when its last backup was asked
    long queueCut = 0;  // the last step that drops waiting tasks (stop, cancel, a close, a kill)
    std::map<std::string, int> cmdSent;              // command lines the program said written -> times
    std::vector<std::string> cmdTaken;               // lines the script took from the command file
    std::mutex cmdMutex;
};

}  // namespace adv
