#pragma once
// The script's network and channel exclusion rules: one ".hsh" file per
// channel in the script's "Filters\" folder, read at most once an hour; a file
// that cannot be read leaves the last rules in place. ALLOW in a value wins
// over EXCLUDE. The store has its own lock. The files are outside input: lines
// are cut to 1023 characters and nothing in them becomes a path.
#include <cstdint>
#include <functional>
#include <string>

class CCollectionInfo;

// 1 allowed, -1 excluded, 0 no rule.
enum ExclusionRule : int { RULE_EXCLUDED = -1, RULE_NONE = 0, RULE_ALLOWED = 1 };

// What the rules look at in a collection.
struct ExclusionSubject {
    std::string name;         // the collection's (section) name
    std::string triggerFile;  // its trigger file's path or name
    int type = 0;             // 1 OFFICIAL, 2 CUSTOM, 3 3RDPARTY, 4 PRIVATE
};

// Reads the rules of `channel` from "<folder>\<channel>.hsh" into the
// network's store when they are due. Returns 1.
int LoadNetworkExclusionRules(const std::string& network, const std::string& channel, const std::string& folder);
// 1 allowed or -1 excluded (never 0).
int GetCollectionExclusion(const std::string& network, const std::string& channel, const ExclusionSubject& subject);
// The rule the loaded files give (1, -1 or 0 when the network or channel has none).
int GetLoadedExclusionRule(const std::string& network, const std::string& channel, const ExclusionSubject& subject);
// The next non-empty statistics URL, round robin over networks and their
// channels; "" when no channel has one.
std::string GetNextStatsURL();

// The value a stored rule text gives: 0 empty, -1 when it contains "-1", else 1.
int RuleFromText(const std::string& stored);

// Applies the text of a rule file to a fresh rule set (defaults first) and
// answers the rule of `key` (upper-case) afterwards; `statsUrl` is updated
// as a load would. The reader of the files, for tests and the fuzz harness.
int ParseExclusionRules(const std::string& content, const std::string& key, std::string& statsUrl);

// Installs the model's hooks (load the rules of a channel; the rule of a
// collection) on this store.
void InstallExclusionHooks();
// Tests: forget every network; set the clock the due test reads (empty: time()).
void ResetExclusionStore();
void SetExclusionClock(std::function<int64_t()> now);
