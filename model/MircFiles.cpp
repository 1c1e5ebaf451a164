/*
 * Decides whether a folder belongs to an IRC client whose script can be worked with, and remembers
 * that script's variables file. The script files named in mirc.ini are tried in order, and the
 * first with a non-empty n0 in its [variables] section is the variables file. TakeVariablesFileOf
 * stores that path under a mutex for GetVariablesFilePath, which gives an empty path until then.
 * LookAtMircFolder runs the same search without storing anything and tells apart why a folder does
 * not qualify.
 */
#include "model/MircFiles.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/IniStore.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "model/ModelIni.h"
#include "platform/ProfileIni.h"
#include "platform/FileSystem.h"

namespace {
// Guards variablesFilePath. Readers get a copy made under the lock, so a later change cannot touch
// a string they are using.
std::mutex varsMutex;
std::string variablesFilePath;
void SetVariablesFilePath(const std::string& p)
{
    std::lock_guard<std::mutex> g(varsMutex);
    variablesFilePath = p;
}
}  // namespace

std::string GetVariablesFilePath()
{
    std::lock_guard<std::mutex> g(varsMutex);
    return variablesFilePath;
}

bool IsMircFolder(const std::string& folder)
{
    if (TrimBlanks(folder).empty())
        return false;
    std::string f = AddTrailingBackslash(folder);
    return plat::IsRegularFile(f + "mirc.ini") && CheckMircScriptSettings(f);
}

// On failure the path remembered earlier stays in force and nothing is marked.
bool TakeVariablesFileOf(const std::string& folder)
{
    std::string vars;
    if (!CheckMircScriptSettings(folder, &vars))
        return false;
    SetVariablesFilePath(vars);
    // Both are the IRC client's and the script's: never made anew by a write.
    plat::MarkProfileKeptByOthers(AddTrailingBackslash(folder) + "mirc.ini");
    plat::MarkProfileKeptByOthers(vars);
    return true;
}

namespace {

// The script files mirc.ini's [rfiles] names, keys "n0".."n19999" in numeric
// order (gaps are allowed); one with a control character is said and left out.
std::vector<std::string> ScriptFilesNamed(const IniDoc& mirc, const std::string& folder)
{
    std::vector<std::string> files;
    const IniDoc::Section* rfiles = mirc.FindSection("rfiles");
    if (!rfiles)
        return files;
    // The section's keys of that form, each read as a look-up of its name
    // reads it (the first of a repeated key), taken from the entries at
    // once rather than by asking for each of the 20,000 names.
    std::vector<std::pair<int, const IniDoc::Entry*>> named;
    for (const IniDoc::Entry& e : rfiles->entries) {
        const std::string& k = e.key;
        // Accepts n or N with one to five digits and no leading zero: "n0" and "n12" pass, "n01"
        // and "n123456" do not. The length limit also keeps the number below within an int.
        if (k.size() < 2 || k.size() > 6 || (k[0] != 'n' && k[0] != 'N') || (k[1] == '0' && k.size() > 2))
            continue;
        int number = 0;
        bool digits = true;
        for (std::size_t i = 1; i < k.size() && digits; ++i) {
            digits = k[i] >= '0' && k[i] <= '9';
            // For a character that is not a digit this adds a meaningless value, but digits is
            // then false, which ends the loop and discards the number.
            number = number * 10 + (k[i] - '0');
        }
        if (digits && number <= 19999)
            named.emplace_back(number, &e);
    }
    // The sort must be stable, because unique keeps the first of equal numbers: n2=b, n0=a, n2=c
    // gives a, then b, the first n2 in the file.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    named.erase(std::unique(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                named.end());
    for (const auto& [number, entry] : named) {
        const std::string key = "n" + std::to_string(number);
        std::string value = TrimBlanks(IniDoc::ProfileValue(entry->value, 256));
        if (HasControlBytes(value)) {
            AddLogLine(MakeRedText("The script file " + key + " in " + AddTrailingBackslash(folder) +
                                   "mirc.ini holds a control character: it is not used"));
            continue;
        }
        std::string candidate;
        // A colon is taken as the sign of a path with a drive, used as written. Other values are
        // relative to the client's folder.
        if (value.find(':') != std::string::npos) {
            candidate = value;
        } else {
            candidate = AddTrailingBackslash(folder) + value;
            std::size_t p;
            while ((p = candidate.find("\\\\")) != std::string::npos)
                candidate.erase(p, 1);
        }
        files.push_back(std::move(candidate));
    }
    return files;
}

// A file read now that holds its sections whole.
bool ReadWhole(const std::string& file)
{
    const std::shared_ptr<const IniDoc> doc = IniDoc::Shared(file);
    // A cut or empty document could lack the very section being looked for, and its absence would
    // then prove nothing.
    return doc->IsLoaded() && !doc->WasCut() && !doc->Sections().empty();
}

std::string Utf16Why(const std::string& file)
{
    return file + " is saved as UTF-16 (Unicode), a form this program cannot read: saved as ANSI or UTF-8 it is "
                  "read again";
}

}  // namespace

// variablesFile may be null when only the answer matters, and it is written only on success.
// Without an [rfiles] section there are no candidates and the result is false.
bool CheckMircScriptSettings(const std::string& folder, std::string* variablesFile)
{
    IniDoc mirc;
    mirc.Load(AddTrailingBackslash(folder) + "mirc.ini");
    for (const std::string& candidate : ScriptFilesNamed(mirc, folder))
        if (!mdl::ini::ReadString(candidate, "variables", "n0", {}, 256).empty()) {
            if (variablesFile)
                *variablesFile = candidate;
            return true;
        }
    return false;
}

// Separates a folder that is not a client's from one that cannot be judged now. Each return leaves
// in look.file the file the verdict rests on; blank input returns the untouched initial look.
MircFolderLook LookAtMircFolder(const std::string& givenFolder)
{
    using Kind = MircFolderLook::Kind;
    MircFolderLook look;
    if (TrimBlanks(givenFolder).empty())
        return look;
    const std::string folder = AddTrailingBackslash(TrimBlanks(givenFolder));
    const std::string ini = folder + "mirc.ini";
    look.file = ini;
    if (!plat::IsRegularFile(ini)) {
        // The folder is there but its mirc.ini is not: Away. With the folder missing as well, kind
        // keeps its initial value.
        if (plat::IsDirectory(StripTrailingBackslashes(folder)))
            look.kind = Kind::Away;
        return look;
    }
    // Has to come before ReadWhole, whose failure is reported as Away; a UTF-16 file would then
    // not get its own explanation.
    if (plat::SharedFileInUnreadableForm(ini)) {
        look.kind = Kind::Unreadable;
        look.why = Utf16Why(ini);
        return look;
    }
    if (!ReadWhole(ini)) {
        look.kind = Kind::Away;
        return look;
    }
    if (CheckMircScriptSettings(folder)) {
        look.kind = Kind::Client;
        return look;
    }
    // No variables file among the script files: one of them that cannot be
    // read now may be it.
    IniDoc mirc;
    mirc.Load(ini);
    for (const std::string& candidate : ScriptFilesNamed(mirc, folder)) {
        look.file = candidate;
        if (plat::SharedFileInUnreadableForm(candidate)) {
            look.kind = Kind::Unreadable;
            look.why = Utf16Why(candidate);
            return look;
        }
        // One missing or partly read script file is enough for Away, since the variables could be
        // in it.
        if (!plat::IsRegularFile(candidate) || !ReadWhole(candidate)) {
            look.kind = Kind::Away;
            return look;
        }
    }
    // The loop left the last script file here. All of them could be read and none holds the
    // variables, so the verdict goes back to mirc.ini.
    look.file = ini;
    return look;
}
