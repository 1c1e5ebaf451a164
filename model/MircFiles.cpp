#include "model/MircFiles.h"

#include <mutex>

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "model/ModelIni.h"
#include "platform/ProfileIni.h"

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

bool CheckMircScriptSettings(const std::string& folder, std::string* variablesFile)
{
    IniDoc mirc;
    mirc.Load(AddTrailingBackslash(folder) + "mirc.ini");
    const IniDoc::Section* rfiles = mirc.FindSection("rfiles");
    if (rfiles) {
        // Keys "n0".."n19999" in numeric order; gaps are allowed.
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
            if (!mdl::ini::ReadString(candidate, "variables", "n0", {}, 256).empty()) {
                if (variablesFile)
                    *variablesFile = candidate;
                return true;
            }
        }
    }
    return false;
}
