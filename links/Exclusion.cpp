/*
 * Answers whether a collection may be used on a channel, from rule files held in one process-wide
 * store: network, then channel, then a map of keys to rules. LoadNetworkExclusionRules fills it
 * from disk, and GetLoadedExclusionRule only reads memory. The channels also hold statistics
 * addresses, which GetNextStatsURL hands out in turn. The exported functions that use the store
 * take its lock; the classes inside take none and rely on that.
 */
#include "links/Exclusion.h"

#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/ModelHooks.h"
#include "platform/FileSystem.h"

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr std::size_t kMaxLine = 1023;
constexpr int64_t kReloadSeconds = 3600;
// Indexed by the collection type less 1, so the order must stay that of types 1 to 4.
const char* const kTypeDefaults[] = {"OFFICIAL-DEFAULT", "CUSTOM-DEFAULT", "3RDPARTY-DEFAULT", "PRIVATE-DEFAULT"};

// Also takes off the "\r" that a file with Windows line ends leaves on each line. Text of blanks
// alone gives "".
std::string Trim(const std::string& text) {
    const char* ws = " \t\r\n\v\f";
    const std::size_t a = text.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    return text.substr(a, text.find_last_not_of(ws) - a + 1);
}

// Names are stored and looked up through this one form, so case and outer blanks make no
// difference.
std::string Key(const std::string& text) { return UpperAnsi(Trim(text)); }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The rules of one channel.
class CExclude {
public:
    // Due: never loaded, or more than an hour since the last load (a clock
    // standing before it is not due). A file that cannot be read keeps all.
    bool Load(const std::string& file, int64_t now) {
        // After a load at 1000 the file is read again from 4601 on, not at 4600. True here means
        // that the rules in memory still hold, not that a file was read.
        if (loadCount != 0 && (now < lastLoad || now - lastLoad <= kReloadSeconds)) return true;
        std::string content;
        // Reading into a local first leaves the rules and lastLoad untouched on failure, so the
        // next call tries again without waiting an hour.
        if (!plat::ReadWholeFile(file, content)) return false;
        path = file;
        Apply(content);
        ++loadCount;
        lastLoad = now;
        return true;
    }
    // Fresh defaults, then the file's pairs: a key line, a value line.
    void Apply(const std::string& content) {
        // statsUrl is not reset with the rules: an address from an earlier load stays when the new
        // text names none.
        rules.clear();
        SetPair("OFFICIAL-DEFAULT", "ALLOW");
        SetPair("CUSTOM-DEFAULT", "ALLOW");
        SetPair("3RDPARTY-DEFAULT", "EXCLUDE");
        SetPair("PRIVATE-DEFAULT", "EXCLUDE");
        std::size_t pos = 0;
        auto nextLine = [&](std::string& line) {
            if (pos >= content.size()) return false;
            std::size_t end = content.find('\n', pos);
            if (end == std::string::npos) end = content.size();
            // Longer lines are cut; the rest of such a line is skipped.
            line = content.substr(pos, std::min(end - pos, kMaxLine));
            // The position moves past the whole line, cut or not; otherwise the rest of a long key
            // would be taken as its value and shift the pairs after it.
            pos = end + 1;
            return true;
        };
        std::string key, value;
        // Blank lines are not skipped. Each counts as a key or a value, so the pairing depends on
        // line positions alone.
        while (nextLine(key)) {
            // Without the clear, a last key that has no value line would take the value of the
            // pair before it.
            if (!nextLine(value)) value.clear();
            SetPair(key, value);
        }
    }
    void SetPair(const std::string& rawKey, const std::string& rawValue) {
        const std::string key = Key(rawKey);
        std::string value = Trim(rawValue);
        // Done before the value is upper-cased, since the case in an address can matter, and
        // before the return below, which drops generic settings. An empty value clears the
        // address; one with 7306118 in it leaves the earlier one.
        if (Contains(key, "GENERIC_SETTING_STATSURL") && !Contains(value, "7306118")) statsUrl = value;
        value = UpperAnsi(value);
        if (key.empty() || value.empty() || Contains(key, "GENERIC_SETTING")) return;
        // A value with neither word leaves the key's earlier rule, so a default survives an
        // unknown value.
        if (Contains(value, "ALLOW")) rules[key] = "1";
        else if (Contains(value, "EXCLUDE")) rules[key] = "-1";
    }
    int GetRule(const std::string& key) const {
        auto it = rules.find(Key(key));
        return it == rules.end() ? 0 : RuleFromText(it->second);
    }
    // The key's rule, else the trigger file name's.
    int GetCollectionRule(const std::string& triggerName, const std::string& key) const {
        const int r = GetRule(key);
        return r != 0 ? r : GetRule(triggerName);
    }

    std::map<std::string, std::string> rules;
    std::string path;
    std::string statsUrl;
    int loadCount = 0;
    int64_t lastLoad = 0;
};

template <class T>
struct OrderedMap {  // a key map plus the order of first creation
    T& Get(const std::string& name) {
        // Creates the entry on first use. The object sits behind a unique_ptr, so the plain
        // pointer in `order` stays good while the map grows; entries are not removed singly.
        auto& slot = byKey[Key(name)];
        if (!slot) {
            slot = std::make_unique<T>();
            order.push_back(slot.get());
        }
        return *slot;
    }
    // Unlike Get it creates nothing, so asking about an unknown network or channel leaves the
    // store as it is.
    const T* Find(const std::string& name) const {
        auto it = byKey.find(Key(name));
        return it == byKey.end() ? nullptr : it->second.get();
    }
    std::map<std::string, std::unique_ptr<T>> byKey;
    std::vector<T*> order;
};

class CExcludeNetwork {
public:
    int LookupChannel(const std::string& channel, const std::string& triggerName, const std::string& key) const {
        const CExclude* c = channels.Find(channel);
        return c ? c->GetCollectionRule(triggerName, key) : 0;
    }
    int GetRule(const std::string& channel, const ExclusionSubject& s) const {
        const std::string& t = s.triggerFile;
        // The part after the last backslash, or after the last "/" when there is no backslash:
        // "C:\Nets\bot.txt" gives "bot.txt".
        const std::size_t cut = t.find_last_of('\\') != std::string::npos ? t.find_last_of('\\') : t.find_last_of('/');
        const std::string triggerName = cut == std::string::npos ? t : t.substr(cut + 1);
        // The order of precedence is the collection's name, then its trigger file, then the
        // default of its type.
        const int r = LookupChannel(channel, triggerName, s.name);
        if (r != 0) return r;
        // Guards the index into kTypeDefaults; a type outside 1 to 4 has no default rule.
        if (s.type < 1 || s.type > 4) return 0;
        return LookupChannel(channel, triggerName, kTypeDefaults[s.type - 1]);
    }
    std::string NextStatsURL() {
        // One try more than there are channels, because putting the cursor back to 0 uses up a
        // try. With 2 channels and the cursor at 1, the tries are channel 1, the reset and channel
        // 0.
        for (std::size_t tries = 0; tries <= channels.order.size(); ++tries) {
            if (cursor < static_cast<int>(channels.order.size())) {
                const std::string url = Trim(channels.order[cursor++]->statsUrl);
                if (!url.empty()) return url;
            } else {
                cursor = 0;
            }
        }
        return {};
    }
    int cursor = 0;
    OrderedMap<CExclude> channels;
};

struct Store {
    // Recursive, because the clock function runs under the lock and may call back into the store
    // on the same thread.
    std::recursive_mutex lock;
    int cursor = 0;
    OrderedMap<CExcludeNetwork> networks;
    std::function<int64_t()> clock;
};

Store& TheStore() {
    static Store store;
    return store;
}

int64_t Now(Store& s) { return s.clock ? s.clock() : static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

int RuleFromText(const std::string& stored) {
    if (stored.empty()) return 0;
    return stored.find("-1") != std::string::npos ? -1 : 1;
}

int LoadNetworkExclusionRules(const std::string& network, const std::string& channel, const std::string& folder) {
    Store& s = TheStore();
    std::lock_guard<std::recursive_mutex> lk(s.lock);
    std::string base = folder;
    if (!base.empty() && base.back() != '\\') base += '\\';
    // Network and channel are created before the file is tried. If it was never read, not even the
    // defaults are there and lookups give 0.
    CExclude& rules = s.networks.Get(network).channels.Get(channel);
    // An empty folder means no filters folder: the channel exists without rules.
    if (!folder.empty()) rules.Load(base + channel + ".hsh", Now(s));
    return 1;
}

int GetLoadedExclusionRule(const std::string& network, const std::string& channel, const ExclusionSubject& subject) {
    Store& s = TheStore();
    std::lock_guard<std::recursive_mutex> lk(s.lock);
    const CExcludeNetwork* n = s.networks.Find(network);
    return n ? n->GetRule(channel, subject) : 0;
}

int GetCollectionExclusion(const std::string& network, const std::string& channel, const ExclusionSubject& subject) {
    const int r = GetLoadedExclusionRule(network, channel, subject);
    if (r != 0) return r;
    // Reached when neither the files nor their defaults decide, for example before the first load.
    // OFFICIAL and CUSTOM are then allowed and any other type, 0 included, is excluded.
    return (subject.type == 1 || subject.type == 2) ? RULE_ALLOWED : RULE_EXCLUDED;
}

std::string GetNextStatsURL() {
    Store& s = TheStore();
    std::lock_guard<std::recursive_mutex> lk(s.lock);
    const int count = static_cast<int>(s.networks.order.size());
    // The same extra try as within a network. Each network keeps its own cursor, so with addresses
    // a1 and a2 in one and b1 in another the calls give a1, b1, a2, b1.
    for (int tries = 0; tries <= count; ++tries) {
        if (s.cursor < count) {
            const std::string url = s.networks.order[s.cursor++]->NextStatsURL();
            if (!url.empty()) return url;
        } else {
            s.cursor = 0;
        }
    }
    return {};
}

int ParseExclusionRules(const std::string& content, const std::string& key, std::string& statsUrl) {
    // Works on a rule set of its own, without the store or its lock. The caller's address goes in
    // first so that text without one leaves it unchanged.
    CExclude rules;
    rules.statsUrl = statsUrl;
    rules.Apply(content);
    statsUrl = rules.statsUrl;
    return rules.GetRule(key);
}

void InstallExclusionHooks() {
    ModelHooks& h = GetModelHooks();
    h.loadExclusionRules = [](const std::string& network, const std::string& channel, const std::string& folder) {
        LoadNetworkExclusionRules(network, channel, folder);
    };
    // Gives the loaded rule, so the model can receive 0; the fallback by type in
    // GetCollectionExclusion is not applied.
    h.exclusionRule = [](const std::string& network, const std::string& channel, const CCollectionInfo& c) {
        return GetLoadedExclusionRule(network, channel, {c.GetName(), c.GetTriggerCopy(), c.triggerType});
    };
}

void ResetExclusionStore() {
    Store& s = TheStore();
    std::lock_guard<std::recursive_mutex> lk(s.lock);
    // Drops the objects and the pointers to them together; the clock that was set stays.
    s.networks = {};
    s.cursor = 0;
}

void SetExclusionClock(std::function<int64_t()> now) {
    Store& s = TheStore();
    std::lock_guard<std::recursive_mutex> lk(s.lock);
    s.clock = std::move(now);
}
