/*
 * Holds the rules that say in which folders to hunt for a collection's files. They are loaded from
 * the AutoHunt section of the paths ini into autoHuntRules and written back from there as numbered
 * lines. For one collection, the rules whose pattern matches its name are copied out, followed on
 * request by its removed folders, and folders that cover each other are merged.
 */
#include "model/HuntRules.h"

#include "foundation/FileUtils.h"
#include "foundation/Parsers.h"
#include "foundation/TextUtils.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/RemovedDirs.h"

namespace ini = mdl::ini;

std::string CRegExFolders::FormatLine() const
{
    auto b = [](bool v) { return v ? "1" : "0"; };
    return "\"" + pattern + "\"," + folder + "," + b(includeSubfolders) + "," + b(deleteFoundFiles) + "," +
           b(huntInZip) + "," + b(huntInRar) + "," + b(deleteFromZip);
}

void AddHuntRuleIfNew(HuntRules& rules, std::unique_ptr<CRegExFolders> rule)
{
    std::string key = UpperAnsi(AddTrailingBackslash(rule->folder));
    for (auto& r : rules) {
        std::string existing = UpperAnsi(r->folder);
        if (key.compare(0, existing.size(), existing) == 0)
            return;
        if (existing.compare(0, key.size(), key) == 0) {
            r = std::move(rule);
            return;
        }
    }
    rules.push_back(std::move(rule));
}

void AddRemovedFolderRules(HuntRules& rules, const std::vector<std::string>& folders)
{
    for (const std::string& f : folders) {
        std::string folder = TrimBlanks(f);
        if (folder.empty())
            continue;
        auto rule = std::make_unique<CRegExFolders>();
        rule->folder = AddTrailingBackslash(folder);
        // Pattern and archive flags keep their defaults; files found by such a rule are to be
        // deleted.
        rule->includeSubfolders = true;
        rule->deleteFoundFiles = true;
        AddHuntRuleIfNew(rules, std::move(rule));
    }
}

namespace {
std::string PathsIniOf(const CNimbarCheckDoc& doc)
{
    return doc.GetSettingsFolderPath() + "NMC_Paths.ini";
}
}  // namespace

void CNimbarCheckDoc::LoadAutoHuntFolders()
{
    IniDoc paths;
    paths.Load(PathsIniOf(*this));
    // A missing count means 100, which is also the ceiling, so keys 0 to 99 are tried at most.
    // Gaps are skipped, and the next save numbers the rules afresh: keys 0 and 2 become 0 and 1.
    int n = std::min(paths.GetInt("AutoHunt", "NumFolders", 100), 100);
    autoHuntRules.clear();
    for (int i = 0; i < n; ++i) {
        std::string value = paths.GetString("AutoHunt", std::to_string(i), {}, 2098);
        if (value.empty())
            continue;
        CQStringParser p(value, ',', '"');
        if (p.GetCount() < 2)
            continue;
        auto rule = std::make_unique<CRegExFolders>();
        std::string pattern = p.GetField(1, true);
        // Patterns are matched as wildcards, where ".*" would ask for a literal dot.
        if (pattern == ".*")
            pattern = "*";
        rule->pattern = UpperAnsi(pattern);
        rule->folder = p.GetField(2);
        bool* flags[] = {&rule->includeSubfolders, &rule->deleteFoundFiles, &rule->huntInZip, &rule->huntInRar,
                         &rule->deleteFromZip};
        // Flags start at field 3, and those absent keep their defaults: a line of four fields sets
        // only the first two.
        for (int f = 0; f < 5 && f + 3 <= p.GetCount(); ++f)
            *flags[f] = TrimBlanks(p.GetField(f + 3)) == "1";
        autoHuntRules.push_back(std::move(rule));
    }
}

std::vector<std::string> CNimbarCheckDoc::AutoHuntFolderLines() const
{
    std::vector<std::string> lines{"NumFolders=" + std::to_string(autoHuntRules.size())};
    for (std::size_t i = 0; i < autoHuntRules.size(); ++i)
        lines.push_back(std::to_string(i) + "=" + autoHuntRules[i]->FormatLine());
    return lines;
}

std::string CNimbarCheckDoc::AutoHuntFoldersFile() const
{
    return PathsIniOf(*this);
}

bool CNimbarCheckDoc::SaveAutoHuntFolders()
{
    ini::WriteSection(PathsIniOf(*this), "AutoHunt", AutoHuntFolderLines());
    return true;
}

// Adds to out without clearing it. The result tells whether a rule or removed folder matched, even
// if merging then added nothing.
bool CNimbarCheckDoc::GetAutoHuntFolders(const CCollectionInfo* collection, HuntRules& out) const
{
    if (!collection)
        return false;
    std::string name = UpperAnsi(collection->collectionName);
    bool found = false;
    for (const auto& rule : autoHuntRules)
        if (MatchesWildcardNoCase(rule->pattern, name)) {
            found = true;
            // A copy, because out owns its rules and autoHuntRules must keep its own.
            AddHuntRuleIfNew(out, std::make_unique<CRegExFolders>(*rule));
        }
    if (autoIncludeRemoved) {
        CRemovedDirs removed(GetRemovedFolder());
        std::vector<std::string> folders;
        if (removed.FindDirsFor(collection->collectionName, folders)) {
            found = true;
            AddRemovedFolderRules(out, folders);
        }
    }
    return found;
}
