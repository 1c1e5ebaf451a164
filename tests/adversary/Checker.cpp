#include "tests/adversary/Checker.h"
#include "tests/adversary/FaultDriver.h"
#include "tests/ui/IrcFolderMaker.h"
#include "model/WritesLater.h"
#include "platform/ProfileIniTesting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>

namespace adv {

namespace {

// How long before a user's change the script's write of a file may come and
// the program not yet have read it as whole (the stand time of a file
// another program changed lately, with room for a loaded machine).
constexpr auto kScriptWriteUnread = std::chrono::seconds(10);

// Whether nothing can be written in the folder now: a read-only mount, no
// room left, or no leave to write (a folder that is not there neither).
bool Unwritable(const fs::path& dir)
{
    struct statvfs v;
    if (statvfs(dir.c_str(), &v) == 0 && ((v.f_flag & ST_RDONLY) || v.f_bavail == 0))
        return true;
    return access(dir.c_str(), W_OK) != 0;
}

// Whether something is mounted on the path (a file or a folder).
bool IsMountPoint(const fs::path& p)
{
    std::error_code ec;
    const std::string real = fs::weakly_canonical(p, ec).string();
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, devs, root, point;
        if (fields >> id >> parent >> devs >> root >> point && point == real)
            return true;
    }
    return false;
}

// The path a line names from where it begins (a Windows form with its
// drive, or a native one) to `end`.
std::string PathIn(const std::string& line, std::size_t end)
{
    const std::string text = line.substr(0, end);
    const auto drive = text.find(":\\");
    if (drive != std::string::npos && drive > 0)
        return text.substr(drive - 1);
    const auto slash = text.find('/');
    return slash == std::string::npos ? text : text.substr(slash);
}

}  // namespace

// A value as a line shows it: control bytes escaped.
std::string Shown(const std::string& v)
{
    std::string out;
    for (unsigned char c : v) {
        if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool IsUtf16(const fs::path& p)
{
    const std::string head = ReadAll(p).substr(0, 2);
    return head == "\xFF\xFE" || head == "\xFE\xFF";
}

// A file read whole: two reads alike, the file not changed between them
// (a writer mid-save shows neither).
std::optional<std::string> ReadSteady(const fs::path& p)
{
    struct stat a, b;
    bool ok1 = false, ok2 = false;
    if (stat(p.c_str(), &a) != 0)
        return std::nullopt;
    const std::string one = ReadAll(p, &ok1);
    const std::string two = ReadAll(p, &ok2);
    if (!ok1 || !ok2 || one != two || stat(p.c_str(), &b) != 0 || a.st_ino != b.st_ino || a.st_size != b.st_size ||
        a.st_mtim.tv_nsec != b.st_mtim.tv_nsec || a.st_mtim.tv_sec != b.st_mtim.tv_sec)
        return std::nullopt;
    return one;
}

void Checker::Fault(const std::string& text)
{
    faults.push_back(text);
}

void Checker::NoteClaim(std::size_t index, const std::string& line)
{
    // "FILE: not stored (WHY): [S] k=v", "FILE: N kept changes are
    // dropped (WHY): [S] k=v, ..." and, for writes handed to the writer that
    // the close could not make, "FILE: [S] k=v, [T] j=w (N) not written
    // (WHY)": each gives a cause to judge.
    const std::string notStored = ": not stored (", dropped = " dropped (", notWritten = " not written (";
    std::size_t at = line.find(notStored), open = std::string::npos, close = std::string::npos;
    if (at != std::string::npos) {
        open = at + notStored.size();
        close = line.find("): ", open);
    } else if (const auto d = line.find(dropped); d != std::string::npos && line.find(" kept change") < d) {
        at = line.rfind(": ", line.find(" kept change"));
        open = d + dropped.size();
        close = line.find("): ", open);
    } else if (const auto keys = line.find(": ["), nw = line.rfind(notWritten);
               keys != std::string::npos && nw != std::string::npos && keys < nw) {
        at = keys;
        open = nw + notWritten.size();
        close = line.rfind(')');
        if (close < open)
            close = std::string::npos;
    }
    if (at != std::string::npos && open != std::string::npos) {
        Claim c;
        c.at = Clock::now();
        c.file = Native(PathIn(line, at)).lexically_normal().string();
        c.why = line.substr(open, close == std::string::npos ? std::string::npos : close - open);
        c.utf16 = IsUtf16(c.file);
        // A file without its owner's write bit is read-only to the program
        // whoever runs it (root as well, whom access() lets write).
        struct stat st {};
        c.unwritable = Unwritable(fs::path(c.file).parent_path()) ||
                       (fs::exists(c.file) && access(c.file.c_str(), W_OK) != 0) ||
                       (stat(c.file.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) || FaultMadeRefusal(c.why);
        // A file whose last line has no line end is whole to the program
        // only once it stood unchanged a minute by its disk's clock (and as
        // long since the program first saw it so): one written within
        // twice that is still cut to it.
        if (struct stat cut {}; stat(c.file.c_str(), &cut) == 0 && cut.st_size > 0 &&
                                  cut.st_mtime + 2 * 60 + 10 >= std::time(nullptr)) {
            const std::string bytes = ReadAll(c.file);
            const std::size_t last = c.utf16 && bytes.size() >= 2 ? bytes.size() - 2 : bytes.size() - 1;
            c.cutFresh = !bytes.empty() && bytes.at(last) != '\n' && bytes.at(last) != '\r';
        }
        claims[index] = c;
        return;
    }
    // "S stays Offline after its move: another program was writing FILE
    // when the move set it Offline": the move leaves the record Offline
    // rather than write over the script's file; true where the script held
    // that file's folder then (StayedOffSaid).
    const std::string stays = " stays Offline after its move: another program was writing ",
                      when = " when the move set it Offline";
    if (const auto st = line.find(stays), wh = line.rfind(when);
        st != std::string::npos && wh != std::string::npos && st < wh) {
        Claim c;
        c.at = Clock::now();
        c.stayedOff = line.substr(0, st);
        const auto from = st + stays.size();
        const std::string file = line.substr(from, wh - from);
        c.file = (file.size() > 1 && file[1] == ':' ? Native(file) : fs::path(file)).lexically_normal().string();
        claims[index] = c;
        return;
    }
    // "Could not move X back to Y (why)": a take-back that could not be
    // made leaves X where it is, said in red; true where Y's folder could not
    // be written (or the armed fault plan refused it).
    const std::string notBack = "Could not move ", backTo = " back to ";
    if (const auto nb = line.find(notBack), bt = line.find(backTo); nb != std::string::npos && bt != std::string::npos &&
                                                                      nb < bt) {
        Claim c;
        c.at = Clock::now();
        c.file = Native(line.substr(nb + notBack.size(), bt - nb - notBack.size())).string();
        const auto open = line.find(" (", bt);
        const std::string to = line.substr(bt + backTo.size(), open == std::string::npos ? std::string::npos
                                                                                           : open - bt - backTo.size());
        c.unwritable = Unwritable(Native(to).parent_path()) || FaultMadeRefusal("");
        claims[index] = c;
        return;
    }
    // "The CSV of S could not be taken back to T: WHY; the list stays at
    // P": a list a move took whose record could not name its new place,
    // left where it went, said in red; true where T's folder could not be
    // written (or the armed fault plan refused it).
    const std::string listHead = "The CSV of ", listBack = " could not be taken back to ",
                      listStays = "; the list stays at ";
    if (const auto lh = line.find(listHead), lb = line.find(listBack), ls = line.rfind(listStays);
        lh != std::string::npos && lb != std::string::npos && ls != std::string::npos && lh < lb && lb < ls) {
        Claim c;
        c.at = Clock::now();
        std::string stays = line.substr(ls + listStays.size());
        while (!stays.empty() && static_cast<unsigned char>(stays.back()) <= ' ')
            stays.pop_back();  // (the line's end)
        c.file = Native(stays).lexically_normal().string();
        const auto colon = line.find(": ", lb + listBack.size());
        c.to = Native(line.substr(lb + listBack.size(), colon - lb - listBack.size())).lexically_normal().string();
        c.unwritable = Unwritable(fs::path(c.to).parent_path()) || FaultMadeRefusal("");
        claims[index] = c;
        return;
    }
    // "The CSV (or report) of S is not moved: its record could not name it
    // at X (WHY); it could not be taken back to F and stays at X": a move
    // whose record's write and way back were both refused leaves the file
    // at X, said in red, its note kept for the next start to settle the
    // record on it; true where F's folder could not be written (or the
    // armed fault plan refused it).
    const std::string notBackTo = "; it could not be taken back to ", andStays = " and stays at ";
    if (const auto nb = line.rfind(notBackTo), as = line.rfind(andStays);
        nb != std::string::npos && as != std::string::npos && nb < as &&
        (line.find("The CSV of ") != std::string::npos || line.find("The report of ") != std::string::npos)) {
        Claim c;
        c.at = Clock::now();
        std::string stays = line.substr(as + andStays.size());
        while (!stays.empty() && static_cast<unsigned char>(stays.back()) <= ' ')
            stays.pop_back();  // (the line's end)
        c.file = Native(stays).lexically_normal().string();
        c.to = Native(line.substr(nb + notBackTo.size(), as - nb - notBackTo.size())).lexically_normal().string();
        c.unwritable = Unwritable(fs::path(c.to).parent_path()) || FaultMadeRefusal("");
        claims[index] = c;
        return;
    }
    // "copied to X, but Y could not be removed" (a move's file), and a
    // settle's "Left at both places: Y could not be removed (WHY), and its
    // copy is X, ...": Y stays where it was, its copy at X. And "... could
    // not be removed and lies at Y (WHY)" / "..., WHY": a moved file whose
    // copy is whole that the disk kept, at the name it was taken aside to.
    const std::string head = "copied to ", mark = ", but ", tail = " could not be removed";
    const std::string both = "Left at both places: ", liesAt = " could not be removed and lies at ";
    const auto from = line.find(head), but = line.find(mark), end = line.find(tail), left = line.find(both);
    const auto lies = line.find(liesAt);
    std::string file;
    if (from != std::string::npos && but != std::string::npos && end != std::string::npos && from < but && but < end)
        file = line.substr(but + mark.size(), end - but - mark.size());
    else if (left != std::string::npos && end != std::string::npos && left < end)
        file = line.substr(left + both.size(), end - left - both.size());
    else if (lies != std::string::npos) {
        const auto at = lies + liesAt.size();
        const auto stop = std::min({line.find(" (", at), line.find(", ", at), line.find("; ", at), line.size()});
        file = line.substr(at, stop - at);
        while (!file.empty() && static_cast<unsigned char>(file.back()) <= ' ')
            file.pop_back();  // (the line's end)
    }
    if (!file.empty()) {
        Claim c;
        c.at = Clock::now();
        c.file = Native(file).string();
        // (A file something is mounted on cannot be removed either.)
        c.unwritable = Unwritable(fs::path(c.file).parent_path()) || IsMountPoint(c.file) || FaultMadeRefusal("");
        claims[index] = c;
    }
}

bool Checker::Utf16Between(const std::string& native, Clock::time_point from, Clock::time_point to)
{
    const std::string want = fs::path(native).lexically_normal().string();
    std::lock_guard<std::mutex> lock(factsMutex);
    bool then = false;  // as made: no file is UTF-16 at the start
    for (const FormWrite& f : forms) {
        if (f.path != want)
            continue;
        if (f.at <= from)
            then = f.utf16;
        else if (f.at <= to && f.utf16)
            return true;
    }
    return then;
}

bool Checker::NotStoredHolds(std::size_t index, const KeyWrite& w, bool recordMoved)
{
    const auto it = claims.find(index);
    if (it == claims.end())
        return false;
    const Claim& c = it->second;
    if (c.why.find("UTF-16") != std::string::npos)
        return c.utf16 || Utf16Between(c.file, w.at, c.at);
    // The record the change was for was renamed or removed by the script
    // (a fact of the run, not of the line).
    if (recordMoved)
        return true;
    // Dropped at a close while the script was at the trigger file without a
    // pause from before the close began until the line (rewriting it in
    // place, holding its folder's lock, writing it under that lock, one
    // after the other): no
    // whole, current read could be had in the close's bounded wait, and the
    // close must end. The drop is said at the close (this line) and again at
    // the next start (the window keeps the close's red lines for it).
    // Dropped at a close as the file's last line was still cut (the script
    // wrote it without its final line end, and not a minute before).
    if (c.why.find("did not end in a line end and had not stood unchanged for a minute") != std::string::npos)
        return c.cutFresh;
    if (c.why.rfind("the program closed before it could be written", 0) == 0 &&
        fs::path(c.file).lexically_normal() == trigger.lexically_normal()) {
        std::lock_guard<std::mutex> facts(factsMutex);
        std::vector<std::pair<Clock::time_point, Clock::time_point>> busy = triggerLocks;
        for (const ChurnRun& run : churns)
            if (run.saves > 0)
                busy.emplace_back(run.from, run.to);
        std::sort(busy.begin(), busy.end());
        // Spans that meet (the script's next step follows at once) count as one.
        std::vector<std::pair<Clock::time_point, Clock::time_point>> merged;
        for (const auto& span : busy)
            if (!merged.empty() && span.first <= merged.back().second + std::chrono::milliseconds(50))
                merged.back().second = std::max(merged.back().second, span.second);
            else
                merged.push_back(span);
        for (const Clock::time_point closeAt : closesAsked) {
            if (closeAt < w.at || closeAt > c.at)
                continue;  // not the close that dropped this change
            // (A lock let go in the last moment of the close's bound leaves
            // no time for a try: a file just written is read whole only
            // once it has stood a moment.)
            for (const auto& [from, to] : merged)
                if (from <= closeAt && to + std::chrono::milliseconds(200) >= c.at)
                    return true;
        }
    }
    // Any other cause is the file's folder refusing the write, when the line
    // was read or at a moment between the change and that.
    return c.unwritable || RefusedBetween(c.file, w.at, c.at);
}

bool Checker::StayedOffSaid(const std::string& sec, const KeyWrite& w)
{
    std::lock_guard<std::mutex> facts(factsMutex);
    for (const auto& [index, c] : claims) {
        const std::string shown = Upper(c.stayedOff);
        if (shown.empty() || (shown != Upper(sec) && shown.rfind(Upper(sec) + " ", 0) != 0) ||
            fs::path(c.file).lexically_normal() != trigger.lexically_normal() || c.at < w.at)
            continue;
        for (const auto& [from, to] : triggerLocks)
            if (from <= c.at && to >= w.at)
                return true;
    }
    return false;
}

std::string Checker::NamedNow(const std::string& sec, long at) const
{
    std::string name = sec;
    for (const SectionMove& m : sectionMoves)
        if (m.seq > at && m.from == name) {
            if (m.to.empty())
                return {};
            name = m.to;
        }
    return name;
}

bool Checker::CommandMayLeave(const std::string& sec, const std::string& key, const KeyWrite& w,
                            const std::string& disk)
{
    std::error_code ec;
    // (An ask under the name the record had then: the script may have renamed it since.)
    const auto asked = [&](const std::function<bool(const Ask&)>& leaves) {
        for (const auto& [k, all] : asks)
            for (const Ask& a : all)
                if (k.second == key && a.seq > w.seq && NamedNow(k.first, a.seq) == sec && leaves(a))
                    return true;
        return false;
    };
    if (key == "STATUS")
        return Upper(disk) == "OFF" && (asked([](const Ask& a) { return a.mayLeaveOff; }) ||
                                        (asked([](const Ask&) { return true; }) && StayedOffSaid(sec, w)));
    if (key == "PATH") {
        for (const auto& [target, at] : moveTargets[sec])
            if ((at > w.seq || w.sameFolder) && Native(disk) == fs::path(target))
                return true;
        return false;
    }
    if (key == "CSV") {
        bool ok = false;
        const std::string bytes = ReadAll(Native(disk), &ok);
        if (!ok || !fs::is_regular_file(Native(disk), ec))
            return false;
        const std::string h = Hash(bytes);
        return (madeCsv.count(sec) && madeCsv[sec] > w.seq) || (scriptLists.count(sec) && scriptLists[sec].first == h) ||
               (lists.count(sec) && lists[sec] == h);
    }
    if (key == "REP") {
        if (disk.empty())
            return asked([](const Ask& a) { return a.mayLeaveEmpty; });
        // (The default report is named after the record: REP.TXT.)
        const std::string name = Upper(Native(disk).filename().string());
        return fs::is_regular_file(Native(disk), ec) &&
               (name == Upper(sec) + ".TXT" || name == Upper(Native(w.value).filename().string())) &&
               asked([](const Ask&) { return true; });
    }
    return false;
}

// After a step, from the disk: the program's own settings as they were;
// every key the script wrote as it wrote it and every change of the user,
// once on disk, still so unless the script or a later command changed it;
// the trigger file's [INFO] as the script left it; and what the records
// name there (the targets of their moves, their reports) noted for the end.
// Only while the script is between its acts (its saves take their time).
void Checker::CheckStep(const std::string& step, bool idle)
{
    if (const auto text = ReadSteady(prog / "nimbarcheck.ini"); text && !text->empty()) {
        Ini own = Ini::Parse(*text);
        for (const auto& [section, keys] : ownStart.sections)
            for (const auto& [key, value] : keys) {
                const std::string now = own.Get(section, key), was = ownStart.Get(section, key);
                if (now != was)
                    FaultOnce("setting changed without the user: nimbarcheck.ini [" + section + "] " + key +
                              " was '" + was + "', is '" + now + "'", step);
            }
    }
    // Whether the program had no change of its own still to make when the
    // files were read: a value of the user's that the disk shows while an
    // older change of the program's waits (the script wrote the same value
    // meanwhile) is not the user's change made yet: the older one lands
    // first, in the order asked, and the user's after it.
    const bool programQuiet = plat::ProfileKeptSettled() && !acc::HandedWritesWaiting();
    const auto trgText = ReadSteady(trigger);
    const bool trgWhole = trgText && !trgText->empty() && !IsUtf16(trigger);
    Ini trg = trgWhole ? Ini::Parse(*trgText) : Ini{};
    std::lock_guard<std::mutex> lock(factsMutex);
    auto changedAfter = [&](const std::string& sec, const std::string& key, long at, bool byScript) {
        // A later change of the key: the script's, the user's, a command's
        // (any while one may still be running), or the record renamed or
        // removed since.
        const auto t = touched.find({sec, key});
        if (t != touched.end() && (!idle || std::any_of(t->second.at.begin(), t->second.at.end(),
                                                        [&](long s) { return s > at; })))
            return true;
        if (!byScript) {
            const auto k = scriptKeys.find({sec, key});
            if (k != scriptKeys.end() && k->second.seq > at)
                return true;
        }
        for (const auto& [k, w] : userKeys)
            if (k.first.substr(k.first.find(':') + 1) == sec && k.second == key && w.seq > at)
                return true;
        for (const SectionMove& m : sectionMoves)
            if (m.seq > at && (m.from == sec || m.to == sec))
                return true;
        return false;
    };
    if (trgWhole) {
        for (const auto& [name, keys] : trg.sections) {
            const std::string path = trg.Get(name, "Path", "");
            if (!path.empty())
                for (const auto& [record, targets] : moveTargets)
                    for (const auto& [target, at] : targets)
                        if (Native(path) == fs::path(target))
                            namedTargets.insert(target);
            const std::string rep = trg.Get(name, "Rep", ""), csv = trg.Get(name, "csv", "");
            std::error_code ec;
            if (!rep.empty() && fs::is_regular_file(Native(rep), ec))
                reportsSeen.insert(Native(rep).string());
            if (!csv.empty())
                listsNamed.insert(Native(csv).string());
        }
        for (const auto& [k, w] : scriptKeys) {
            if (!trg.Has(k.first) || k.second == "CSV" || k.second == "REP" || k.second == "PATH" ||
                changedAfter(k.first, k.second, w.seq, true))
                continue;  // (a list's, a report's or a folder's key: judged at the end)
            const std::string disk = trg.Get(k.first, k.second);
            if (Upper(disk) != Upper(w.value))
                FaultOnce("script's change undone: [" + k.first + "] " + k.second + "=" + w.value + " is " +
                          Shown(disk), step);
        }
        for (const std::string& f : InfoFaults(trg))
            FaultOnce(f, step);
    }
    const auto setText = ReadSteady(settings);
    const bool setWhole = setText && !setText->empty() && !IsUtf16(settings);
    Ini set = setWhole ? Ini::Parse(*setText) : Ini{};
    if (setWhole && set.Get("Script", "Note") != settingsKeys["NOTE"].value)
        FaultOnce("script's change undone: settings [Script] Note=" + settingsKeys["NOTE"].value + " is " +
                  Shown(set.Get("Script", "Note")), step);
    Ini store;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(irc / "nimbar" / "Settings" / "NMC_Ghost", ec)) {
        const auto text = ReadSteady(e.path());
        if (!text)
            return;  // being written: another time
        Ini part = Ini::Parse(*text);
        for (auto& sec : part.sections)
            for (auto& kv : sec.second)
                store.Set(sec.first, kv.first, kv.second);
    }
    for (std::size_t i = 0; i < userKeys.size(); ++i) {
        const auto& [k, w] = userKeys[i];
        const bool inTrigger = k.first.rfind("trg:", 0) == 0, inSettings = k.first.rfind("settings:", 0) == 0;
        const std::string sec = k.first.substr(k.first.find(':') + 1);
        if ((inTrigger && !trgWhole) || (inSettings && !setWhole) || changedAfter(sec, k.second, w.seq, false))
            continue;
        bool later = false;
        for (std::size_t j = i + 1; j < userKeys.size(); ++j)
            later = later || userKeys[j].first == k;
        if (later)
            continue;
        const std::string disk =
            inTrigger ? trg.Get(sec, k.second) : inSettings ? set.Get(sec, k.second) : store.Get(sec, k.second);
        const fs::path file = inTrigger ? trigger : inSettings ? settings : fs::path();
        const auto seen = userSeen.find(i);
        if (Upper(disk) == Upper(w.value)) {
            if (programQuiet)
                userSeen[i] = Clock::now();
        } else if (seen != userSeen.end() &&
                   std::any_of(replaced.begin(), replaced.end(), [&](const auto& r) {
                       return r.first >= seen->second && (file.empty() || r.second == file.string());
                   })) {
            userSeen.erase(seen);  // the script's file took the place of the one that held it
        } else if (seen != userSeen.end() && disk != "<none>")
            FaultOnce(std::string("user's change undone: ") +
                      (inTrigger ? "trigger" : inSettings ? "settings" : "store") + " [" + sec + "] " + k.second +
                      "=" + w.value + " is " + Shown(disk), step);
    }
}

Inventory TakeInventory(const fs::path& work)
{
    Inventory inodes;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20))
            continue;
        SeenFile& seen = inodes[{st.st_dev, st.st_ino}];
        if (seen.paths.empty())
            seen.hash = Hash(ReadAll(it->path()));
        seen.paths.insert(it->path().string());
    }
    return inodes;
}

void Checker::CheckFiles(const Inventory& inodes)
{
    auto rootsOf = [&](const std::set<std::string>& dirs) {
        std::set<std::string> roots;
        for (const std::string& d : dirs) {
            roots.insert(d);
            std::error_code e2;
            const fs::path real = fs::canonical(d, e2);
            if (!e2)
                roots.insert(real.string());
        }
        return roots;
    };
    // A file a move copied but could not remove from its old place (a
    // read-only folder) stays there, said in red and noted for a clean-up:
    // that place holds a copy the program told of, wherever the copy made
    // went since (a later move of the record carries it on). Where no other
    // place holds the file (a move taken back removed its copy, or a later
    // delete did), the old place is the file's own again.
    // The line is taken only where it is true: the folder the file was
    // left in could not be written as the line was read.
    std::set<std::string> leftBehind;
    {
        for (const auto& [index, claim] : claims) {
            const bool notBack = lines[index].find("Could not move ") != std::string::npos &&
                                 lines[index].find(" back to ") != std::string::npos;
            if ((lines[index].find(" could not be removed") == std::string::npos && !notBack) ||
                lines[index].find(": not stored (") != std::string::npos)
                continue;
            if (!claim.unwritable) {
                Fault("said not removed, but its folder could be written: " + lines[index]);
                continue;
            }
            const std::string left = claim.file;
            leftBehind.insert(left);
            // Said by the path the record names; seen where a link leads.
            std::error_code ec;
            const fs::path real = fs::canonical(left, ec);
            if (!ec)
                leftBehind.insert(real.string());
        }
    }
    // The folder each record names now, as the trigger file holds it at
    // the end; a move's target counts as a record's folder only so.
    Ini trgEnd = Ini::Parse(ReadAll(trigger));
    // A move whose record kept another folder, said so: the user gave it
    // one while its files moved ("... while its files moved to T: it keeps
    // ..."), or the script wrote one ("... is not given the folder T:
    // another program wrote Path=...").
    std::set<std::string> saidTargets;
    for (const std::string& l : lines)
        for (const auto& [head, tail] : {std::pair<std::string, std::string>{" while its files moved to ", ": it keeps "},
                                         {" is not given the folder ", ": another program wrote Path="}}) {
            const auto at = l.find(head), end = l.find(tail);
            if (at != std::string::npos && end != std::string::npos && end > at)
                saidTargets.insert(Native(l.substr(at + head.size(), end - at - head.size())).string());
        }
    // Such a line is taken only where it is true of the trigger file: the
    // record names now a folder the user or the script gave it after that
    // move was asked. No line stands in for Path=.
    auto keptGiven = [&](const std::string& record, long asked) {
        const std::string path = trgEnd.Get(record, "Path", "");
        if (path.empty())
            return false;
        const auto same = [&](const std::string& v) { return Upper(Native(v).string()) == Upper(Native(path).string()); };
        for (const auto& [k, w] : userKeys)
            if (k.second == "PATH" && w.seq > asked && same(w.value))
                return true;
        const auto s = scriptKeys.find({record, "PATH"});
        return s != scriptKeys.end() && s->second.seq > asked && same(s->second.value);
    };
    // A move whose settle could not bring every file to one place keeps its
    // note for the next start, said: both of its places are the record's
    // until then.
    std::map<std::string, std::set<std::string>> noted;
    {
        std::error_code se;
        for (const auto& e : fs::recursive_directory_iterator(irc / "nimbar" / "Settings" / "NMC_Ghost", se)) {
            Ini part = Ini::Parse(ReadAll(e.path()));
            for (const auto& sec : Ini(part).sections) {
                const std::string from = part.Get(sec.first, "MoveFrom", ""), to = part.Get(sec.first, "MoveTo", "");
                if (!from.empty() && !to.empty())
                    noted[Upper(sec.first)] = {Native(from).string(), Native(to).string()};
            }
        }
    }
    auto namedNow = [&](const std::string& record, std::set<std::string>& dirs) {
        if (const auto n = noted.find(Upper(record)); n != noted.end())
            dirs.insert(n->second.begin(), n->second.end());
        const std::string path = trgEnd.Get(record, "Path", "");
        if (!path.empty())
            dirs.insert(Native(path).string());
        for (const auto& [target, at] : moveTargets[record])
            if ((saidTargets.count(target) && keptGiven(record, at)) || (path.empty() && namedTargets.count(target)) ||
                namedAtRemoval[record].count(target))
                dirs.insert(target);  // (the record gone from the file: as it named it last)
    };
    // A file a check set aside is one its list does not name whole (its
    // name, size and CRC), as the list the record names now holds it: a
    // whole, listed file set aside is a file taken from its collection.
    std::map<std::string, std::set<std::string>> listedWhole;  // record -> NAME:size:CRC
    auto listed = [&](const std::string& record, const UserFile& f) {
        if (!listedWhole.count(record)) {
            std::set<std::string>& rows = listedWhole[record];
            std::istringstream in(ReadAll(Native(trgEnd.Get(record, "csv", ""))));
            for (std::string line; std::getline(in, line);) {
                std::vector<std::string> cols;
                std::istringstream fields(line);
                for (std::string c; std::getline(fields, c, ',');)
                    cols.push_back(c);
                if (cols.size() >= 3)
                    rows.insert(Upper(cols[0]) + ":" + cols[1] + ":" + Upper(cols[2]));
            }
        }
        const auto colon = f.hash.find(':');
        const std::string row = Upper(fs::path(f.rel).filename().string()) + ":" + f.hash.substr(colon + 1) + ":" +
                                f.hash.substr(0, colon);
        return listedWhole[record].count(row) > 0;
    };
    std::optional<std::set<std::string>> archived;
    for (const UserFile& f : userFiles) {
        const std::string name = f.record + "/" + f.rel;
        std::vector<const SeenFile*> found;
        for (const auto& [id, seen] : inodes)
            if (seen.hash == f.hash)
                found.push_back(&seen);
        bool wasDeleted = f.huntedOffline;
        std::set<std::string> mineDirs, copiedDirs;
        for (const auto& [n, at] : f.leftIn) {
            // What the record it was left with does to its folder's files.
            wasDeleted = wasDeleted || (deleted.count(n) && deleted[n] > at);
            mineDirs.insert(folders[n].begin(), folders[n].end());
            namedNow(n, mineDirs);
            copiedDirs.insert(copies[n].begin(), copies[n].end());
        }
        for (const std::string& n : f.names) {
            wasDeleted = wasDeleted || deleted.count(n) > 0;
            mineDirs.insert(folders[n].begin(), folders[n].end());
            namedNow(n, mineDirs);
            copiedDirs.insert(copies[n].begin(), copies[n].end());
        }
        if (found.empty()) {
            // Whole inside an archive that is kept (a hunt there that could
            // not unpack it): not lost.
            if (!archived)
                archived = ArchivedHashes(work);
            if (!(wasDeleted && !trash) && !archived->count(f.hash))
                Fault("file lost: " + name + (wasDeleted ? " (its collection was deleted to the Trash)" : ""));
            continue;
        }
        const auto mine = rootsOf(mineDirs);
        const auto copied = rootsOf(copiedDirs);
        int inPlace = 0, inCopies = 0, toldLeft = 0;
        std::string where;
        for (const SeenFile* seen : found) {
            // Every name the file has (a bind mount shows it at more than
            // one) lies where the commands allow.
            bool allOk = true, allCopy = true, left = false;
            std::string bad;
            // A file said left behind is so under every name it has (a bind
            // mount of the folder shows it at two).
            const bool saidLeft = std::any_of(seen->paths.begin(), seen->paths.end(),
                                              [&](const std::string& p) { return leftBehind.count(p) > 0; });
            for (const std::string& p : seen->paths) {
                where += " " + p.substr(work.string().size());
                const bool inTrash = p.find("/Trash/") != std::string::npos || p.find("/.Trash") != std::string::npos;
                bool ok = false, copy = false;
                for (const std::string& r : mine)
                    if (Below(p, r) && !inTrash)
                        ok = true;  // its folder
                for (const std::string& n : f.names)
                    if (Upper(p).find("/REMOVED/" + n + "/") != std::string::npos && !inTrash && !listed(n, f))
                        ok = true;  // its Removed folder (not whole as listed)
                for (const auto& [n, at] : f.leftIn)
                    if (Upper(p).find("/REMOVED/" + n + "/") != std::string::npos && !inTrash && !listed(n, f))
                        ok = true;  // set aside by the record whose folder it was left in
                if (inTrash && wasDeleted)
                    ok = true;
                for (const std::string& r : copied)
                    if (Below(p, r))
                        copy = true;
                if (saidLeft) {
                    ok = false;
                    copy = left = true;
                }
                allOk = allOk && ok;
                allCopy = allCopy && copy;
                if (!ok && !copy)
                    bad += " " + p.substr(work.string().size());
            }
            if (allOk)
                ++inPlace;
            else if (allCopy) {
                ++inCopies;
                toldLeft += left ? 1 : 0;
            }
            else
                Fault("file in a place no command allows: " + name + " at" + bad);
        }
        if (inPlace == 0 && toldLeft > 0) {  // no copy of it elsewhere: the place it was left in is its own
            ++inPlace;
            --inCopies;
        }
        if (inPlace > 1)
            Fault("file in " + std::to_string(inPlace) + " places: " + name + " at" + where);
        if (inPlace == 0 && inCopies > 0 && !(wasDeleted && !trash))
            Fault("file only in its copy: " + name + " at" + where);
    }
    for (const auto& [path, want] : canaries) {
        bool ok = false;
        const std::string now = ReadAll(path, &ok);
        if (!ok || Hash(now) != want.first)
            Fault("changed: " + want.second + " (" + path.substr(work.string().size()) + ")");
    }

}

// What the checker holds the program to, knowing only what the actors did
// and what the disk holds (a line of the program excuses only what is true
// of the disk), at the end (and, in CheckStep, after every step):
//  - every file of a collection whole (its bytes) at one place: the folder
//    its record names now (Path= as the trigger file holds it; a move's
//    target only so), a folder the files were left in by what moves none
//    (Setup, a move of a record not online, the script's or the disk's
//    moves; never the folder a record named before a move of the program's),
//    its Removed folder while its list does not name it whole, the Trash only after its Delete files (or a hunt the user
//    started while its record was offline, of a file in its hunt folder:
//    the user agreed that it deletes what it finds), the Removed folder of a
//    record whose folder held it when Setup gave its record another folder
//    (and what that record's commands after it allow: it is that folder's); each name of the file (a
//    bind mount shows it at two) at such a place; a copy only beside it (a
//    copy left at the old place only where that folder could not be
//    written, or the file was a mount point); a copy said done holding the
//    record's files; what is no collection's (outside files, other users'
//    Trash, the script's own files) as it was;
//  - every section and key the script wrote on disk unless it removed it or
//    the user changed it since, or a later command changed it as that
//    command does; no section the script removed back; every list a record
//    names there, with its bytes; a report a record names still there; the
//    script's keys of [INFO] as it wrote them, the program's counts there
//    counts;
//  - every change of the user on disk unless the script changed that key
//    since, or a later command changed it as that command does, or a line
//    said it not stored for a cause that is true; once on disk, never undone;
//  - the program's start-up file as it was at every step (MircPath above all);
//  - (in Close) no step and no turn of the window thread held past its
//    bound, the queue empty in time, the rows (after the script's reload
//    request) the records of the trigger file, the close within its bound,
//    no thread left.
void Checker::CheckEnd()
{
    // The invariants of the program's own start-up file.
    const std::string mircPath =
        Ini::Parse(ReadAll(prog / "nimbarcheck.ini")).Get("Paths", "MircPath", "<none>");
    if (mircPath != mircPathStart)
        Fault("setting changed without the user: MircPath was '" + mircPathStart + "', is '" + mircPath + "'");
    Ini own = Ini::Parse(ReadAll(prog / "nimbarcheck.ini"));
    for (const auto& [section, keys] : ownStart.sections)
        for (const auto& [key, value] : keys) {
            const std::string now = own.Get(section, key);
            if (Upper(key) != "MIRCPATH" && now != ownStart.Get(section, key))
                Fault("setting changed without the user: nimbarcheck.ini [" + section + "] " + key + " was '" +
                      ownStart.Get(section, key) + "', is '" + now + "'");
        }

    const Inventory inodes = TakeInventory(work);
    CheckFiles(inodes);
    std::error_code ec;

    // The trigger file against what the script wrote.
    Ini trg = Ini::Parse(ReadAll(trigger));
    std::set<std::string> alive = sectionsStart;
    for (const std::string& s : added)
        alive.insert(s);
    for (const std::string& s : removed)
        alive.erase(s);
    for (const std::string& s : alive)
        if (!trg.Has(s))
            Fault("section lost: [" + s + "] the script wrote is not in the trigger file");
    for (const std::string& s : removed)
        if (!added.count(s) && trg.Has(s))
            Fault("section back: [" + s + "] the script removed is in the trigger file again");
    // The user's changes of the trigger file, and the keys a command may
    // change, under the names their records have now: a record the script
    // renamed after the change took the change with it (when it was made
    // before), and one it removed took it away. A change made for a name
    // after the script renamed that record away stays with the name.
    auto nowNamed = [&](const std::string& sec, long at) { return NamedNow(sec, at); };
    std::map<std::pair<std::string, std::string>, KeyWrite> userNow;
    std::map<std::pair<std::string, std::string>, std::string> formerName;  // (trg:section, key) -> the name it had
    for (const auto& [k, w] : userKeys) {
        if (k.first.rfind("trg:", 0) != 0) {
            userNow[k] = w;
            continue;
        }
        const std::string name = nowNamed(k.first.substr(4), w.seq);
        if (name.empty())
            continue;  // the record is gone
        const std::pair<std::string, std::string> at{"trg:" + name, k.second};
        if (userNow.count(at) && userNow[at].seq > w.seq)
            continue;
        userNow[at] = w;
        formerName[at] = k.first.substr(4);
    }
    std::map<std::pair<std::string, std::string>, long> touchedNow;
    for (const auto& [k, times] : touched)
        for (const long at : times.at) {
            const std::string name = nowNamed(k.first, at);
            if (!name.empty())
                touchedNow[{name, k.second}] = std::max(touchedNow[{name, k.second}], at);
        }
    for (const auto& [k, w] : scriptKeys) {
        if (!alive.count(k.first) || !trg.Has(k.first))
            continue;
        const auto t = touchedNow.find(k);
        const auto u = userNow.find({"trg:" + k.first, k.second});
        if (u != userNow.end() && u->second.seq > w.seq)
            continue;  // the user changed it since: judged as the user's change
        const std::string disk = trg.Get(k.first, k.second);
        // A later command may have changed it, only as that command does.
        if (t != touchedNow.end() && t->second > w.seq && CommandMayLeave(k.first, k.second, w, disk))
            continue;
        if (Upper(disk) != Upper(w.value) && k.second == "CSV" && t != touchedNow.end() &&
            scriptLists.count(k.first)) {
            // A move of the record's list (queued before) acts on the list
            // the file names when it runs: when that is the list the script
            // named, the record names it where it went (under its new name
            // when the script renamed the record after). That list is whole
            // there, none is left at the script's place, and the list the
            // row showed stays where it was (where the script named a copy).
            const auto& [hash, before] = scriptLists[k.first];
            bool ok = false;
            const fs::path there = Native(disk), named = Native(w.value);
            const bool moved = Upper(there.filename().string()) == Upper(named.filename().string()) &&
                               !fs::exists(named, ec) && Hash(ReadAll(there, &ok)) == hash && ok;
            if (moved) {
                // The list the row showed may be the record's report now (the
                // script named it so): a move of the report takes it where
                // the record's report key names it.
                const auto rep = scriptKeys.find({k.first, "REP"});
                const bool asReport =
                    rep != scriptKeys.end() && !before.empty() && Upper(Native(rep->second.value).string()) == Upper(before) &&
                    lists.count(k.first) && Hash(ReadAll(Native(trg.Get(k.first, "Rep", "")), &ok)) == lists[k.first] && ok;
                // (Whole: as the record's list was, or as the script copied it,
                // a list Make CSV made since the run began.)
                const std::string was = before.empty() ? std::string() : Hash(ReadAll(before, &ok));
                if (!before.empty() && !asReport &&
                    (!ok || (was != hash && (!lists.count(k.first) || was != lists[k.first]))))
                    Fault("list lost: [" + k.first + "] the list the row showed is no longer whole at " +
                          before.substr(work.string().size()));
                continue;
            }
        }
        if (Upper(disk) != Upper(w.value) && k.second == "REP" && t != touchedNow.end() &&
            scriptReports.count(k.first)) {
            // A move of the record's report (queued before) acts on the
            // report the file names when it runs: the record names it where
            // it went, whole there, and nothing is left at the script's place.
            // Where the script named a place with nothing there, the report
            // is the one a check wrote there since.
            bool ok = false;
            const std::string& named = scriptReports[k.first];
            const std::string there = ReadAll(Native(disk), &ok);
            if (!disk.empty() && !fs::exists(Native(w.value), ec) && ok && fs::is_regular_file(Native(disk), ec) &&
                (named.empty() || Hash(there) == named))
                continue;
        }
        if (Upper(disk) != Upper(w.value) && k.second == "CSV" && madeCsv.count(k.first) &&
            madeCsv[k.first] < w.seq && scriptLists.count(k.first) && fs::is_regular_file(Native(disk), ec)) {
            // A Make CSV asked before the script named the list, and run
            // after, acts on the record as its file holds it then: the record
            // names the new list, and the list the script named is not lost
            // (whole on disk: where the script put it, where a queued move
            // took it, or archived in OldCSV).
            const std::string& named = scriptLists[k.first].first;
            if (std::any_of(inodes.begin(), inodes.end(), [&](const auto& i) { return i.second.hash == named; }))
                continue;
        }
        if (Upper(disk) != Upper(w.value))
            Fault("script's change lost: [" + k.first + "] " + k.second + "=" + w.value + " is " + Shown(disk));
    }
    // A list or report whose way back was refused, said in red with the
    // place it stays at: not gone where that place holds it whole and the
    // refusal was true (the record's place could not be written as the
    // line was read).
    const auto staysSaid = [&](const std::string& what, const std::string& sec, const std::string& named,
                               const std::string* hash) {
        // (The line names the record as it was named then: the script may have
        // renamed it since.)
        std::set<std::string> names{sec};
        for (bool grew = true; grew;) {
            grew = false;
            for (const SectionMove& m : sectionMoves)
                if (!m.to.empty() && names.count(m.to) && names.insert(m.from).second)
                    grew = true;
        }
        bool said = false;
        const std::string place = Native(named).lexically_normal().string();
        for (const auto& [index, claim] : claims) {
            const std::string& line = lines[index];
            if (claim.to.empty() || claim.to != place ||
                std::none_of(names.begin(), names.end(), [&line, &what](const std::string& n) {
                    const std::string head = "The " + what + " of " + n;
                    return line.find(head + " could not be taken back to ") != std::string::npos ||
                           (line.find(head + " is not ") != std::string::npos &&
                            line.find("; it could not be taken back to ") != std::string::npos);
                }))
                continue;
            if (!claim.unwritable) {
                Fault("said not taken back, but its folder could be written: " + line);
                said = true;
                continue;
            }
            bool whole = false;
            const std::string there = ReadAll(claim.file, &whole);
            if (whole && fs::is_regular_file(claim.file) && (!hash || Hash(there) == *hash))
                said = true;
        }
        return said;
    };
    for (const std::string& s : alive) {
        const std::string csv = trg.Get(s, "csv", "");
        if (csv.empty() || (!lists.count(s) && !scriptKeys.count({s, "CSV"})))
            continue;  // a record that never had a list
        bool ok = false;
        const std::string bytes = ReadAll(Native(csv), &ok);
        if (!ok || !fs::is_regular_file(Native(csv))) {
            if (!staysSaid("CSV", s, csv, lists.count(s) ? &lists[s] : nullptr))
                Fault("list gone: [" + s + "] names " + csv + ", not on disk");
        }
        else if (lists.count(s) && !madeCsv.count(s) && Hash(bytes) != lists[s])
            Fault("list replaced: [" + s + "] names " + csv + ", which no longer holds its list");
    }
    // The trigger file's [INFO] as the script last saved it.
    if (!IsUtf16(trigger)) {
        for (const std::string& f : InfoFaults(trg))
            Fault(f);
        // The program's counts in [INFO] (written as it changes a status or
        // a count, not with every write): numbers that can be counts of one
        // file, where the program wrote them.
        std::map<std::string, long> n;
        bool all = true;
        for (const char* key : {"total", "on", "off", "complete"}) {
            const std::string v = trg.Get("INFO", key);
            if (v == "<none>") {
                all = false;
                continue;
            }
            char* end = nullptr;
            n[key] = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n[key] < 0)
                Fault(std::string("[INFO] count not a count: ") + key + "=" + Shown(v));
        }
        if (all && (n["on"] + n["off"] > n["total"] || n["complete"] > n["total"]))
            Fault("[INFO] counts disagree: total=" + std::to_string(n["total"]) + " on=" + std::to_string(n["on"]) +
                  " off=" + std::to_string(n["off"]) + " complete=" + std::to_string(n["complete"]));
    }
    // Reports: one a record names, on disk while it named it, is still there
    // (unless the user deleted the offline reports: of the record under the
    // name it has now, or had then, before the script renamed it).
    for (const std::string& s : alive) {
        const std::string rep = trg.Get(s, "Rep", "");
        const bool deletedByUser =
            std::any_of(reportsDeleted.begin(), reportsDeleted.end(),
                        [&](const auto& d) { return d.first == s || NamedNow(d.first, d.second) == s; });
        // (A report that is a list too, as the script may name it, goes
        // where the list goes: the script's move of it, a list move.)
        if (!rep.empty() && !deletedByUser && reportsSeen.count(Native(rep).string()) &&
            !listsNamed.count(Native(rep).string()) && !scriptKeys.count({s, "REP"}) &&
            !fs::is_regular_file(Native(rep), ec) && !staysSaid("report", s, rep, nullptr))
            Fault("report gone: [" + s + "] names " + rep + ", which was on disk while it named it, and is no more");
    }
    // A copy said done, with no failure said on its way, holds every file
    // of the record that lay in its folder when it was asked for and lies
    // there still.
    for (const CopyAsk& ask : copyAsks) {
        if (ask.diskAway)
            continue;
        const std::string to = Upper(ircmaker::Win(ask.target));
        bool done = false;
        for (std::size_t i = 0; i < lines.size() && !done; ++i) {
            if (Upper(lines[i]).find("COPYING ") == std::string::npos || Upper(lines[i]).find(to) == std::string::npos)
                continue;
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                const std::string& l = lines[j];
                if (l.find("Could not copy") != std::string::npos || l.find("Error ocoured") != std::string::npos ||
                    l.find("canceled") != std::string::npos || l.find("Can not copy") != std::string::npos)
                    break;
                if (l.find("Done copying") != std::string::npos) {
                    done = true;
                    break;
                }
            }
        }
        if (!done)
            continue;
        std::set<std::string> theirs;
        const std::string now = trg.Get(ask.record, "Path", "");
        for (const UserFile& f : userFiles)
            if (f.names.count(ask.record) && ask.hashes.count(f.hash))
                theirs.insert(f.hash);
        for (const std::string& h : theirs) {
            bool still = false, copied = false;
            for (const auto& [id, seen] : inodes)
                if (seen.hash == h)
                    for (const std::string& p : seen.paths) {
                        still = still || (!now.empty() && Below(p, Native(now)));
                        copied = copied || Below(p, ask.target);
                    }
            if (still && !copied)
                Fault("copy not whole: [" + ask.record + "] said copied to " + ask.target.substr(work.string().size()) +
                      " without a failure, but a file of its folder (" + h + ") is not there");
        }
    }
    Ini set = Ini::Parse(ReadAll(settings));
    if (set.Get("Script", "Note") != settingsKeys["NOTE"].value)
        Fault("script's change lost: settings [Script] Note=" + settingsKeys["NOTE"].value + " is " +
              Shown(set.Get("Script", "Note")));

    // The user's changes: on disk, or dropped for the script's own change of that key.
    Ini store;
    for (const auto& e : fs::recursive_directory_iterator(irc / "nimbar" / "Settings" / "NMC_Ghost", ec)) {
        Ini part = Ini::Parse(ReadAll(e.path()));
        for (auto& s : part.sections)
            for (auto& kv : s.second)
                store.Set(s.first, kv.first, kv.second);
    }
    for (const auto& [k, w] : userNow) {
        const bool inTrigger = k.first.rfind("trg:", 0) == 0;
        const bool inSettings = k.first.rfind("settings:", 0) == 0;
        const std::string sec = k.first.substr(k.first.find(':') + 1);
        if (!inSettings && (!alive.count(sec) || removed.count(sec)))
            continue;
        const auto sk = scriptKeys.find({sec, k.second});
        if (sk != scriptKeys.end() && sk->second.seq > w.seq)
            continue;  // the script changed that key after the user
        const std::string disk =
            inTrigger ? trg.Get(sec, k.second) : inSettings ? set.Get(sec, k.second) : store.Get(sec, k.second);
        if (Upper(disk) == Upper(w.value))
            continue;
        const auto t = touchedNow.find({sec, k.second});
        if (t != touchedNow.end() && (t->second > w.seq || w.sameFolder) && CommandMayLeave(sec, k.second, w, disk))
            continue;  // a later command of the user changed it, as that command does (or one under way then)
        // A change to a file in a form the program cannot write (UTF-16), or
        // for a record the script renamed before it was made, is said not
        // stored, naming its section (as the change named it) and key:
        // nothing was lost unsaid.
        const auto former = formerName.find(k);
        const std::string named = former != formerName.end() ? former->second : sec;
        // A write asked just as the script renamed the record found its
        // section gone: the record is said gone under the name it had.
        // So is one the user asked while the script had removed or renamed
        // the record away (a section of its name added later is another).
        bool goneWhenAsked = false;
        if (inTrigger)
            for (const SectionMove& m : sectionMoves)
                goneWhenAsked = goneWhenAsked || (m.from == Upper(named) && m.seq < w.seq);
        // The line excuses the loss only where what it gives as the cause is
        // true: the file was UTF-16, its folder could not be written, or the
        // script had renamed or removed the record.
        bool notStored = false;
        std::string falseLine;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            const bool saysNotMade = l.find("not stored") != std::string::npos ||
                                     (l.find(" kept change") != std::string::npos &&
                                      l.find(" dropped (") != std::string::npos) ||
                                     l.find(" not written (") != std::string::npos;
            if (saysNotMade &&
                Upper(l).find("[" + Upper(named) + "] " + Upper(k.second) + "=") != std::string::npos) {
                if (NotStoredHolds(i, w, named != sec || goneWhenAsked))
                    notStored = true;
                else
                    falseLine = l;
            } else if ((named != sec || goneWhenAsked) &&
                       Upper(l).find("NO LONGER HOLDS [" + Upper(named) + "]") != std::string::npos) {
                notStored = true;
            }
        }
        if (notStored)
            continue;
        if (!falseLine.empty()) {
            Fault(std::string("user's change lost behind a false line: ") +
                  (inTrigger ? "trigger" : inSettings ? "settings" : "store") + " [" + sec + "] " + k.second + "=" +
                  w.value + " is " + Shown(disk) + "; the program said: " + falseLine);
            continue;
        }
        // The script wrote that key before the user's change, and the
        // program had not read it yet when the user made it: the change is
        // dropped for the script's value, and the line names that value.
        // The script's record must show that cause: its write of the key,
        // or a rewrite of the whole file, came after the user asked or so
        // shortly before that the program may not yet have taken the file
        // as whole. A value the script wrote long before is one the program
        // had read, and a change dropped for it is lost.
        const auto since = w.at - kScriptWriteUnread;
        const fs::path file = inTrigger ? trigger : inSettings ? settings : fs::path();
        if (sk != scriptKeys.end() && Upper(disk) == Upper(sk->second.value) &&
            (sk->second.at >= since || (!file.empty() && ReplacedAfter(file.string(), since)))) {
            // ("... another program wrote K=V in [S]", or "... changed K in [S] from A to V"; S the
            // name the record had when the line came: the script may have renamed it since)
            const std::string to = Upper(" to " + sk->second.value);
            const std::string names[] = {sec, named};
            const std::string key = k.second;  // (a lambda takes no structured binding)
            if (std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                    const std::string u = Upper(l);
                    return u.find("DROPPED") != std::string::npos &&
                           std::any_of(std::begin(names), std::end(names), [&](const std::string& n) {
                               const std::string told =
                                   Upper("another program wrote " + key + "=" + sk->second.value + " in [" + n + "]");
                               const size_t at = u.find(Upper("another program changed " + key + " in [" + n + "] from "));
                               return u.find(told) != std::string::npos ||
                                      (at != std::string::npos && u.find(to, at) != std::string::npos);
                           });
                }))
                continue;
        }
        bool said = false;
        for (const std::string& l : lines)
            if ((l.find("dropped") != std::string::npos || l.find("not written") != std::string::npos ||
                 l.find("nothing written") != std::string::npos) &&
                Upper(l).find(Upper(sec)) != std::string::npos)
                said = true;
        Fault(std::string(said ? "user's change dropped though the script never changed that key: "
                               : "user's change lost, nothing said: ") +
              (inTrigger ? "trigger" : inSettings ? "settings" : "store") + " [" + sec + "] " + k.second + "=" + w.value + " is " +
              Shown(disk));
    }
}

void Checker::CheckChurns()
{
    std::vector<ChurnRun> all;
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        all = churns;
    }
    for (const ChurnRun& c : all) {
        if (verbose)
            std::cerr << "  churn: " << c.saves << " saves in "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(c.to - c.from).count() << " ms\n";
        // Every record checked as the script rewrote the file: its check
        // ran, or a line says why it was not done. (A check of a record
        // the user or the script set offline, or removed or renamed since,
        // is not made; nor are those a stop, a cancel or a close dropped.)
        for (const std::string& name : c.checked) {
            bool excused = queueCut > c.seq || (deleted.count(name) && deleted[name] > c.seq);
            for (const auto& [k, w] : userKeys)
                excused = excused || (k.first == "trg:" + name && k.second == "STATUS" && w.seq > c.seq);
            if (const auto sk = scriptKeys.find({name, "STATUS"}); sk != scriptKeys.end() && sk->second.seq > c.seq)
                excused = true;
            for (const SectionMove& m : sectionMoves)
                excused = excused || (m.from == name && m.seq > c.seq);
            if (excused)
                continue;
            bool told = false;
            for (std::size_t i = c.firstLine; i < lines.size() && !told; ++i)
                told = Upper(lines[i]).find(name) != std::string::npos;
            if (!told)
                Fault("check not said: " + name + " was checked (F5) as the script rewrote the trigger file " +
                      std::to_string(c.saves) + " times, and no line of the program names it since");
        }
    }
}

void Checker::CheckDialogs()
{
    // A write of the program's is aimed at a file it names by its full path:
    // one named relative to the working folder (a settings folder not known
    // yet) would land wherever the program was started.
    for (const std::string& l : lines) {
        const auto at = l.find(": not stored (");
        if (at == std::string::npos)
            continue;
        std::string named = l.substr(0, at);
        while (!named.empty() && (std::isdigit(static_cast<unsigned char>(named.front())) ||
                                  static_cast<unsigned char>(named.front()) < 0x20))
            named.erase(0, 1);  // (a line's colour)
        const bool full = (named.size() >= 2 && named[1] == ':') || (!named.empty() && (named[0] == '\\' || named[0] == '/'));
        if (!full)
            FaultOnce("a write aimed at a path relative to the working folder: " + l, "");
    }
    // Each field the script or a dialog wrote holds its last writer's value:
    //  - a field the user did not change keeps the script's value;
    //  - one the user changed that nobody else wrote while the dialog was
    //    open holds the user's value;
    //  - one the user changed that the script wrote meanwhile holds either
    //    the script's value, the dialog saying the field was not written,
    //    or the user's, a line saying the script's value was written over.
    // A write the disk refused is excused by its "not stored" line; one the
    // script's own save put aside (a file of its own in the place) is the
    // script's to lose.
    std::vector<std::pair<PlaceId, std::vector<PlaceEvent>>> all;
    {
        std::lock_guard<std::mutex> lock(factsMutex);
        all.assign(placeEvents.begin(), placeEvents.end());
    }
    auto saidLine = [&](const std::function<bool(const std::string&)>& match) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return match(Upper(l)); });
    };
    for (auto& entry : all) {
        const PlaceId& id = entry.first;  // (no binding: lambdas below name it)
        std::vector<PlaceEvent>& events = entry.second;
        std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
        std::string want;
        std::optional<std::pair<PlaceEvent, PlaceEvent>> conflict;  // (the script's write, the user's)
        Clock::time_point lastAt{};
        long lastSeq = 0;
        for (const PlaceEvent& e : events) {
            lastAt = e.at;
            lastSeq = e.seq;
            conflict.reset();
            want = e.value;
            if (e.byScript)
                continue;
            for (const PlaceEvent& w : events)
                if (w.byScript && w.seq > e.openSeq && w.seq < e.seq)
                    conflict = std::make_pair(w, e);
        }
        const std::string file = fs::path(id.native).filename().string();
        const std::string now = Ini::Parse(ReadAll(id.native)).Get(id.section, id.key);
        const std::string where = file + " [" + id.section + "] " + id.key;
        auto refused = [&](const std::string& value) {
            return saidLine([&](const std::string& u) {
                return (u.find("NOT STORED") != std::string::npos || u.find("DROPPED") != std::string::npos) &&
                       u.find(Upper("[" + id.section + "] " + id.key + "=" + value)) != std::string::npos;
            });
        };
        // A backup done since marks the record backed up, and such a record
        // gets no new lists by itself (its AutoGetCSV written 0).
        const bool backupSince =
            id.key == "AUTOGETCSV" && now == "0" && backedUp.count(id.section) && backedUp[id.section] > lastSeq;
        if (conflict) {
            const PlaceEvent &byScript = conflict->first, &byUser = conflict->second;
            if (Upper(now) == Upper(byScript.value)) {
                // "F not written by D: another program changed K in [S] of FILE from A to V ... not U"
                // (or the user's write was refused by the disk, said so)
                if (!saidLine([&](const std::string& u) {
                        return u.find(Upper(" not written by " + byUser.dialog)) != std::string::npos &&
                               u.find(Upper(id.key + " in [" + id.section + "]")) != std::string::npos;
                    }) &&
                    !refused(byUser.value) && Upper(byScript.value) != Upper(byUser.value))
                    Fault("dialog's refusal not said: " + byUser.dialog + "'s " + byUser.field + " (" + where + "=" +
                          byUser.value + ") was not written for the script's " + byScript.value + ", and no line says so");
                continue;
            }
            if (Upper(now) == Upper(byUser.value)) {
                if (!saidLine([&](const std::string& u) {
                        return u.find(Upper(id.key)) != std::string::npos &&
                               u.find(Upper(byScript.value)) != std::string::npos &&
                               (u.find("OVERWR") != std::string::npos || u.find("WRITTEN OVER") != std::string::npos ||
                                u.find("REPLACED") != std::string::npos);
                    }))
                    Fault("script's field written over unsaid: " + byUser.dialog + " wrote " + where + "=" +
                          byUser.value + " over the script's " + byScript.value +
                          " (written while the dialog was open), and no line says so");
                continue;
            }
            if (refused(byUser.value) || ReplacedAfter(id.native, byScript.at) || backupSince)
                continue;
            Fault("dialog's field lost: " + where + " is " + Shown(now) + ", neither the script's " + byScript.value +
                  " nor the user's " + byUser.value);
            continue;
        }
        if (Upper(now) == Upper(want) || refused(want) || ReplacedAfter(id.native, lastAt))
            continue;
        if (backupSince)
            continue;
        Fault("dialog's field lost: " + where + "=" + want + " (its last writer's) is " + Shown(now));
    }
}

void Checker::CheckCommandFile()
{
    // The command file: every command written reaches the script once, whole.
    std::string all;
    for (const std::string& t : cmdTaken)
        all += t;
    all += ReadAll(settings.parent_path() / "NimbarRemoteCommands.txt");
    std::map<std::string, int> got;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.back() != '\r') {
            Fault("command cut: the command file held '" + Shown(line) + "' without its line end");
            continue;
        }
        line.pop_back();
        ++got[line];
    }
    for (const auto& [line, n] : cmdSent) {
        // (One kept for later and dropped at the close is said so.)
        const std::string arg = line.substr(line.find('\t') + 1);
        const bool dropped = got[line] < n && std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find("nb_adversary") != std::string::npos && l.find(arg) != std::string::npos &&
                   (l.find("dropped") != std::string::npos || l.find("not written") != std::string::npos);
        });
        if (got[line] != n && !dropped)
            Fault("command " + std::string(got[line] < n ? "lost" : "twice") + ": '" + Shown(line) + "' reached the script " +
                  std::to_string(got[line]) + " times");
    }
}

}  // namespace adv
