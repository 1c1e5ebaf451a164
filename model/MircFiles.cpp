#include "model/MircFiles.h"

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
    if (!mirc.FindSection("rfiles"))
        return files;
    for (int k = 0; k <= 19999; ++k) {
        std::string key = "n" + std::to_string(k);
        if (!mirc.HasKey("rfiles", key))
            continue;
        std::string value = TrimBlanks(mirc.GetString("rfiles", key, {}, 256));
        if (HasControlBytes(value)) {
            AddLogLine(MakeRedText("The script file " + key + " in " + AddTrailingBackslash(folder) +
                                   "mirc.ini holds a control character: it is not used"));
            continue;
        }
        std::string candidate;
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
    return doc->IsLoaded() && !doc->WasCut() && !doc->Sections().empty();
}

std::string Utf16Why(const std::string& file)
{
    return file + " is saved as UTF-16 (Unicode), a form this program cannot read: saved as ANSI or UTF-8 it is "
                  "read again";
}

}  // namespace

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
        if (plat::IsDirectory(StripTrailingBackslashes(folder)))
            look.kind = Kind::Away;
        return look;
    }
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
        if (!plat::IsRegularFile(candidate) || !ReadWhole(candidate)) {
            look.kind = Kind::Away;
            return look;
        }
    }
    look.file = ini;
    return look;
}
