#include "tests/adversary/Steps.h"

#include <random>
#include <sstream>

namespace adv {

const std::vector<std::string> kRecords = {"Alpha", "Beta", "Gamma"};

std::string Step::Text() const
{
    std::string s = actor + "." + verb;
    for (const std::string& a : args)
        s += " " + a;
    if (pauseMs > 0)
        s += " +" + std::to_string(pauseMs);
    return s;
}

const std::string& Step::Arg(std::size_t i) const
{
    static const std::string none;
    return i < args.size() ? args[i] : none;
}

bool ParseStep(const std::string& line, Step& step, std::string& why)
{
    std::istringstream in(line);
    std::string head;
    if (!(in >> head)) {
        why = "empty step";
        return false;
    }
    const auto dot = head.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == head.size()) {
        why = "not actor.verb: " + head;
        return false;
    }
    step = {};
    step.actor = head.substr(0, dot);
    step.verb = head.substr(dot + 1);
    if (step.actor != "script" && step.actor != "user" && step.actor != "disk" && step.actor != "fault") {
        why = "no such actor: " + step.actor;
        return false;
    }
    for (std::string tok; in >> tok;) {
        if (tok[0] == '+') {
            try {
                step.pauseMs = std::stoi(tok.substr(1));
            } catch (...) {
                why = "bad pause: " + tok;
                return false;
            }
        } else {
            step.args.push_back(tok);
        }
    }
    return true;
}

bool ParseSteps(const std::string& text, std::vector<Step>& steps, std::string& why)
{
    steps.clear();
    std::string line;
    auto take = [&]() -> bool {
        const auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            return true;
        Step s;
        if (!ParseStep(line, s, why))
            return false;
        steps.push_back(s);
        return true;
    };
    for (char c : text) {
        if (c == '\n' || c == ';') {
            if (!take())
                return false;
            line.clear();
        } else {
            line += c;
        }
    }
    return take();
}

std::string StepsText(const std::vector<Step>& steps, const char* separator)
{
    std::string s;
    for (std::size_t i = 0; i < steps.size(); ++i)
        s += (i ? separator : "") + steps[i].Text();
    return s;
}

namespace {

struct Choice {
    const char* verb;
    int weight;
};

const char* Pick(std::mt19937_64& rng, const std::vector<Choice>& choices)
{
    int total = 0;
    for (const Choice& c : choices)
        total += c.weight;
    int r = std::uniform_int_distribution<int>(0, total - 1)(rng);
    for (const Choice& c : choices) {
        if (r < c.weight)
            return c.verb;
        r -= c.weight;
    }
    return choices.back().verb;
}

}  // namespace

namespace {

// The actors added later: a read-only or full disk under the shared files,
// a collection's disk unmounted for a while or on a case-folding disk, a
// move into a folder holding the user's own files; the user stopping,
// cancelling, closing mid-task, killed and started again, backing up,
// moving a list into a chosen folder, hunting in an archive, in the
// Collection paths dialog while the script writes its fields; the script
// taking the command file in, mirc.ini or the variables file away at the start.
Step GrownStep(std::mt19937_64& rng, bool disk)
{
    auto any = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto record = [&] { return kRecords[any(int(kRecords.size()))]; };
    const int pauses[] = {0, 50, 200, 600, 1500};
    const std::vector<std::string> shared = {"trg", "settings", "mirc"};
    Step s;
    const int actor = any(100);
    if (disk && actor < 35) {
        s.actor = "disk";
        s.verb = Pick(rng, {{"romount", 4}, {"rofile", 4}, {"full", 4}, {"unmount", 3}, {"exfat", 2}});
        const std::string ms = std::to_string(300 + 600 * any(5));
        if (s.verb == "romount") s.args = {shared[any(3)], ms};
        else if (s.verb == "rofile") {
            const char* files[] = {"trg", "settings", "mirc", "vars", "paths"};
            s.args = {files[any(5)], ms};
        } else if (s.verb == "full") {
            const char* where[] = {"trg", "settings", "main"};
            s.args = {where[any(3)], ms};
        } else if (s.verb == "unmount") s.args = {record(), ms};
        else s.args = {record()};
    } else if (actor < 80) {
        s.actor = "user";
        s.verb = Pick(rng, {{"stop", 4}, {"cancel", 4}, {"close", 3}, {"kill", disk ? 2 : 0}, {"backup", 4},
                            {"movecsvto", 4}, {"ziphunt", 3}, {"paths", 4}, {"moveinto", 4}, {"setupstore", 3}});
        if (s.verb == "kill") s.args = {record(), std::to_string(100 + 300 * any(5))};
        else if (s.verb == "moveinto") s.args = {record(), disk && any(2) ? "other" : "same"};
        else if (s.verb == "backup" || s.verb == "movecsvto" || s.verb == "ziphunt" || s.verb == "setupstore")
            s.args = {record()};
        else if (s.verb == "paths") s.args = {any(2) ? "same" : "other"};
    } else {
        s.actor = "script";
        s.verb = Pick(rng, {{"takecmds", 3}, {"startaway", 1}});
        if (s.verb == "startaway") s.args = {any(2) ? "mirc" : "vars", std::to_string(500 + 1000 * any(3))};
    }
    s.pauseMs = pauses[any(5)];
    return s;
}

// Later still: a settings dialog open while the script writes its fields
// (Preferences, Collection paths, a trigger's own paths, Setup's store
// keys), OK with no change, with the field the script wrote changed too, or
// with another; the trigger file rewritten in place over and over, without a
// pause, while checks run. (A stream of their own: the steps the two streams
// above make stay as they were.)
Step NewerStep(std::mt19937_64& rng)
{
    auto any = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const int pauses[] = {0, 50, 200, 600, 1500};
    Step s;
    if (any(100) < 65) {
        s.actor = "user";
        s.verb = "dialog";
        const char* kinds[] = {"prefs", "paths", "trgpaths", "setup"};
        const char* changes[] = {"none", "same", "same", "other"};
        s.args = {kinds[any(4)], changes[any(4)]};
        if (s.args[0] == "setup")
            s.args.push_back(kRecords[any(int(kRecords.size()))]);
    } else {
        s.actor = "script";
        s.verb = "churn";
        s.args = {"trg", std::to_string(1000 + 1000 * any(4))};
    }
    s.pauseMs = pauses[any(5)];
    return s;
}

// Newer still: the script rewriting the trigger file every second or so
// for a long span, each save a whole read and its own keys changed, in
// place and by a temporary file in turn; a mount elsewhere whose daemon
// stops answering for a while; a close asked while a task runs and given
// up ("Back to the program"); Setup pointed at a folder of the user's
// outside every collection; a second start on the same IRC client folder
// with a runtime folder of its own. (Again a stream of its own.)
Step NewestStep(std::mt19937_64& rng, bool disk)
{
    auto any = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const int pauses[] = {0, 50, 200, 600, 1500};
    Step s;
    s.verb = Pick(rng, {{"rewriter", 4}, {"hang", disk ? 3 : 0}, {"back", 4}, {"setupout", 3}, {"second", 2}});
    if (s.verb == "rewriter") {
        s.actor = "script";
        s.args = {"trg", std::to_string(4000 + 2000 * any(5))};
    } else if (s.verb == "hang") {
        s.actor = "disk";
        s.args = {std::to_string(1500 + 1500 * any(4))};
    } else if (s.verb == "back") {
        s.actor = "user";
        const int back[] = {100, 300, 800, 1500};
        s.args = {kRecords[any(int(kRecords.size()))], std::to_string(back[any(4)])};
    } else if (s.verb == "second") {
        s.actor = "user";
        s.args = {any(2) ? "upper" : "same"};
    } else {
        s.actor = "user";
        s.args = {kRecords[any(int(kRecords.size()))]};
    }
    s.pauseMs = pauses[any(5)];
    return s;
}

// A power cut in the middle of a record's move to the other disk, the
// program started again after it: MS ms into the move, each disk keeping
// only what was made to last or all done by then (KEEP: bit 0 the run's
// folder, bit 1 the other disk). (A stream of its own too.)
Step PowerStep(std::mt19937_64& rng)
{
    auto any = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const int cuts[] = {0, 20, 50, 100, 200, 800, 2000};
    const int pauses[] = {0, 50, 200, 600, 1500};
    Step s;
    s.actor = "user";
    s.verb = "power";
    s.args = {kRecords[any(int(kRecords.size()))], std::to_string(cuts[any(7)]), std::to_string(any(4))};
    s.pauseMs = pauses[any(5)];
    return s;
}

}  // namespace

std::vector<Step> MakeSteps(uint64_t seed, int count, bool disk)
{
    std::mt19937_64 rng(seed);
    std::mt19937_64 grow(seed * 0x9E3779B97F4A7C15ULL + 76);
    std::mt19937_64 newer(seed * 0xD1B54A32D192ED03ULL + 177);
    std::mt19937_64 newest(seed * 0xA0761D6478BD642FULL + 313);
    std::mt19937_64 cut(seed * 0xE7037ED1A0B428DBULL + 419);
    auto any = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto record = [&] { return kRecords[any(int(kRecords.size()))]; };
    auto other = [&](const std::string& not_) {
        std::string r;
        do
            r = record();
        while (r == not_);
        return r;
    };
    const std::vector<std::string> files = {"trg", "trg", "trg", "settings", "vars", "mirc"};
    const std::vector<std::string> styles = {"crlf", "bom", "utf16", "lf", "noeol", "noinfo"};
    const int pauses[] = {0, 0, 50, 200, 200, 600, 1500};
    std::vector<Step> steps;
    int added = 0;
    for (int i = 0; i < count; ++i) {
        Step s;
        const int actor = any(100);
        if (actor < 42 || (!disk && actor >= 85)) {
            s.actor = "script";
            s.verb = Pick(rng, {{"rewrite", 10}, {"temprename", 6}, {"aside", 8}, {"delwrite", 6}, {"append", 4},
                                {"addsec", 4}, {"delsec", 3}, {"rensec", 3}, {"setkey", 8}, {"movelist", 7},
                                {"lock", 4}, {"style", 6}, {"reload", 3}});
            const std::string f = files[any(int(files.size()))];
            if (s.verb == "rewrite") s.args = {f, std::to_string(pauses[any(7)])};
            else if (s.verb == "temprename" || s.verb == "append") s.args = {f == "vars" || f == "mirc" ? "trg" : f};
            else if (s.verb == "aside" || s.verb == "delwrite") s.args = {f, std::to_string(200 + 400 * any(6))};
            else if (s.verb == "addsec") s.args = {any(3) ? "Extra" + std::to_string(++added) : record()};
            else if (s.verb == "delsec") s.args = {record()};
            else if (s.verb == "rensec") s.args = {record(), "Renamed" + std::to_string(++added)};
            else if (s.verb == "setkey") {
                const char* keys[] = {"Note", "Note", "status", "Name", "csv", "Path", "Rep"};
                s.args = {record(), keys[any(7)], std::to_string(any(1000))};
            } else if (s.verb == "movelist") s.args = {record()};
            else if (s.verb == "lock") s.args = {any(2) ? "trg" : "settings", std::to_string(500 + 500 * any(6))};
            else if (s.verb == "style") s.args = {styles[any(int(styles.size()))]};
        } else if (actor < 85) {
            s.actor = "user";
            s.verb = Pick(rng, {{"f5", 12}, {"online", 8}, {"priority", 6}, {"movecsv", 8}, {"moveall", 4},
                                {"makecsv", 3}, {"move", 6}, {"copy", 3}, {"delete", 6}, {"reload", 4},
                                {"prefs", 3}, {"setup", 3}, {"delreports", 3}, {"hunt", 3}});
            if (s.verb == "online") s.args = {record(), std::to_string(any(2))};
            else if (s.verb == "priority") s.args = {record(), std::to_string(1 + any(999))};
            else if (s.verb == "move") s.args = {record(), disk && any(2) ? "other" : "same"};
            else if (s.verb == "hunt") {
                const std::string r = record();
                s.args = {r, other(r)};
            }
            else if (s.verb != "moveall" && s.verb != "reload" && s.verb != "prefs" && s.verb != "delreports")
                s.args = {record()};
        } else {
            s.actor = "disk";
            s.verb = Pick(rng, {{"bindsub", 8}, {"symsub", 4}, {"trashtop", 4}, {"filemount", 3}, {"fifo", 3},
                                {"fill", 2}, {"appendfile", 4}, {"case", 2}, {"readonly", 2}});
            const std::string a = record();
            if (s.verb == "bindsub" || s.verb == "symsub") s.args = {a, other(a)};
            else if (s.verb != "fill") s.args = {a};
        }
        s.pauseMs = pauses[any(7)];
        // Now and then the step is one of the later actors instead, drawn
        // from a stream of its own (the steps above stay what the seed made).
        if (std::uniform_int_distribution<int>(0, 99)(grow) < 14)
            s = GrownStep(grow, disk);
        else if (std::uniform_int_distribution<int>(0, 99)(newer) < 6)
            s = NewerStep(newer);
        else if (std::uniform_int_distribution<int>(0, 99)(newest) < 8)
            s = NewestStep(newest, disk);
        else if (disk && std::uniform_int_distribution<int>(0, 99)(cut) < 1)
            s = PowerStep(cut);
        steps.push_back(s);
    }
    return steps;
}

}  // namespace adv
