/*
 * Turns a trigger file's [INFO] section into the names the program shows and groups by, and keeps
 * two load flags for each trigger. The free functions read the file once per value, while the
 * constructor taking a trigger path fills the same names through LoadTriggerInfo from one parsed
 * copy. Network, channel and both flags lie in separate ini files under the trigger's bare file
 * name, so triggers of the same file name in different folders share them.
 */
#include "model/SeriesData.h"

#include "foundation/FileUtils.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"

namespace ini = mdl::ini;

namespace {
std::string PathsIni()
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return (doc ? doc->GetSettingsFolderPath() : std::string("Settings\\")) + "NMC_Paths.ini";
}
std::string SettingsIni()
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc ? doc->GetSettingsIniPath() : std::string("Settings\\NMC_Settings.ini");
}
}  // namespace

std::string GetTriggerSubfolder(const std::string& path)
{
    return TrimBlanks(ini::ReadString(path, "INFO", "subfolder", {}, 260));
}

std::string GetTriggerShortName(const std::string& path)
{
    return TrimBlanks(ini::ReadString(path, "INFO", "shortname", {}, 260));
}

// With subfolder "TV" and shortname "News" this gives "TV - News". Without a subfolder the "Name"
// key is taken, and the file's own path stands in when that is missing too.
std::string GetTriggerGroupName(const std::string& path)
{
    std::string sub = GetTriggerSubfolder(path);
    if (sub.empty())
        return TrimBlanks(ini::ReadString(path, "INFO", "Name", path, 260));
    return TrimBlanks(sub + " - " + GetTriggerShortName(path));
}

// The subfolder appears twice when there is one: "TV" and "News" give "TV\TV - News".
std::string GetTriggerGroupPath(const std::string& path)
{
    std::string name = GetTriggerGroupName(path);
    std::string sub = GetTriggerSubfolder(path);
    return sub.empty() ? name : sub + "\\" + name;
}

CSeriesData::CSeriesData(const std::string& triggerFilePath) : path(triggerFilePath)
{
    LoadTriggerInfo();
}

CSeriesData::CSeriesData(const std::string& key, const std::string& caption)
    : path(key), groupName(caption), shortName(caption), groupPath(caption)
{
}

CSeriesData::~CSeriesData() = default;

std::string CSeriesData::GetFileName() const
{
    return GetFileNamePart(path);
}

bool CSeriesData::LoadTriggerInfo()
{
    // One read of the trigger file for the three names (the readers above do
    // one read each; the result is the same).
    std::shared_ptr<const IniDoc> shared = IniDoc::Shared(path);
    // The reference is valid only while `shared` holds the document.
    const IniDoc& doc = *shared;
    std::string sub = TrimBlanks(doc.GetString("INFO", "subfolder", {}, 260));
    shortName = TrimBlanks(doc.GetString("INFO", "shortname", {}, 260));
    if (sub.empty())
        groupName = TrimBlanks(doc.GetString("INFO", "Name", path, 260));
    else
        groupName = TrimBlanks(sub + " - " + shortName);
    // These rules repeat GetTriggerGroupName and GetTriggerGroupPath, so a change to one must be
    // made in the other.
    groupPath = sub.empty() ? groupName : sub + "\\" + groupName;
    std::shared_ptr<const IniDoc> sharedPaths = IniDoc::Shared(PathsIni());
    const IniDoc& paths = *sharedPaths;
    network = TrimBlanks(paths.GetString(GetFileName(), "Network", {}, 2048));
    channel = TrimBlanks(paths.GetString(GetFileName(), "Channel", {}, 2048));
    return true;
}

bool CSeriesData::GetDoLoad() const
{
    return plat::GetPrivateProfileInt("DoLoad", (GetFileName()).c_str(), 1, SettingsIni()) != 0;
}

bool CSeriesData::GetDoLoad2() const
{
    return plat::GetPrivateProfileInt("DoLoad2", (GetFileName()).c_str(), 1, SettingsIni()) != 0;
}

// A missing key reads as 1 in GetDoLoad, so switching on deletes the key and only "0" is ever
// written.
void CSeriesData::SetDoLoad(bool load) const
{
    if (load)
        DeleteIniKey("DoLoad", GetFileName(), SettingsIni());
    else
        WriteIniString("DoLoad", GetFileName(), "0", SettingsIni());
}

void CSeriesData::SetDoLoad2(bool load) const
{
    if (load)
        DeleteIniKey("DoLoad2", GetFileName(), SettingsIni());
    else
        WriteIniString("DoLoad2", GetFileName(), "0", SettingsIni());
}

bool CSeriesData::HasSetUpCollection() const
{
    IniDoc doc;
    if (!doc.Load(path))
        return false;
    for (const auto& s : doc.Sections()) {
        // [INFO] describes the trigger itself, so a "Path" there does not count as a collection's.
        if (UpperAnsi(s.name) == "INFO")
            continue;
        // A folder with a control character is refused when the record loads.
        const std::string folder = TrimBlanks(RemoveQuotes(doc.GetString(s.name, "Path", {}, 2048)));
        if (!folder.empty() && !HasControlBytes(folder))
            return true;
    }
    return false;
}

// Overwrites the stored DoLoad2 flag; a trigger file that does not load counts as having no
// collection, which stores "0".
bool CSeriesData::AutoSelectDoLoad2() const
{
    bool has = HasSetUpCollection();
    SetDoLoad2(has);
    return has;
}
