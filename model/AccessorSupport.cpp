#include "model/AccessorSupport.h"
#include "model/ModelHooks.h"

#include "foundation/Log.h"
#include "model/CollectionInfo.h"
#include "model/ModelIni.h"
#include "model/ProgramSettings.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"

#include <ctime>

#include "foundation/FileUtils.h"
#include "foundation/ShellFileOps.h"
#include "foundation/TextUtils.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"

namespace acc {

namespace {
std::string SettingsFolder()
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc ? doc->GetSettingsFolderPath() : std::string();
}

}  // namespace

std::string PathsIni() { return SettingsFolder().empty() ? std::string() : SettingsFolder() + "NMC_Paths.ini"; }
std::string SettingsIni() { return SettingsFolder().empty() ? std::string() : SettingsFolder() + "NMC_Settings.ini"; }
std::string FinalIni() { return SettingsFolder().empty() ? std::string() : SettingsFolder() + "NMC_Final.ini"; }
std::string GetCsvIni() { return SettingsFolder().empty() ? std::string() : SettingsFolder() + "NMC_GetCSV.ini"; }

std::string ResolveShortcut(const std::string& path) { return ::ResolveShortcutPath(path); }

bool IsOnCdRomDrive(const std::string& path)
{
    auto& h = GetModelHooks().isOnCdRomDrive;
    return h ? h(path) : ::IsOnCdRomDrive(path);
}

bool CreateFolderPath(const std::string& path)
{
    return !path.empty() && ::CreateFolderPath(path);
}

void RemoveFolderIfEmpty(const std::string& folder)
{
    if (!folder.empty())
        ::RemoveFolderIfEmpty(folder);
}

bool MoveFileReplacing(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty())
        return false;
    // The destination is this collection's own report file: it is replaced
    // (the one there goes to the Trash as the program's deletes do).
    if (plat::IsRegularFile(to) && !EqualsNoCase(from, to))
        DeleteFileOrRecycle(GetProgramSettings().delete2RecycleBin, to);
    plat::FileOpOptions options;
    options.clash = plat::ClashPolicy::Fail;
    return plat::CarefulMove(from, to, options).ok;
}

bool GetFileWriteTime(const std::string& path, int64_t& seconds)
{
    plat::FileInfo info;
    if (path.empty() || !plat::GetFileInfo(path, info) || !info.isFile)
        return false;
    seconds = plat::UnixSecondsFromFileTime(info.writeTime);
    return true;
}

std::string ReadA(const CCollectionInfo& c, const char* key, std::size_t size, const std::string& def)
{
    const std::string file = c.GetTriggerPath();
    return file.empty() ? def : mdl::ini::ReadString(file, c.collectionName, key, def, size);
}

int ReadAInt(const CCollectionInfo& c, const char* key, int def)
{
    const std::string file = c.GetTriggerPath();
    return file.empty() ? def : plat::GetPrivateProfileInt(c.collectionName.c_str(), key, def, file);
}

int64_t ReadAInt64(const CCollectionInfo& c, const char* key, int64_t def)
{
    const std::string file = c.GetTriggerPath();
    return file.empty() ? def : mdl::ini::ReadInt64(file, c.collectionName, key, def);
}

bool WriteA(const CCollectionInfo& c, const char* key, const std::string& value)
{
    const std::string file = c.GetTriggerPath();
    return !file.empty() && WriteIniString(c.collectionName, key, value, file);
}

void WriteAInt(const CCollectionInfo& c, const char* key, int64_t value)
{
    WriteA(c, key, std::to_string(value));
}

void DeleteA(const CCollectionInfo& c, const char* key)
{
    const std::string file = c.GetTriggerPath();
    if (!file.empty())
        DeleteIniKey(c.collectionName, key, file);
}

void WriteAPath(const CCollectionInfo& c, const char* key, const std::string& path)
{
    if (path.empty())
        DeleteA(c, key);
    else
        WriteA(c, key, "\"" + path + "\"");
}

std::string RefusedIfControlBytes(const CCollectionInfo& c, const char* key, const std::string& path)
{
    if (!HasControlBytes(path))
        return path;
    std::string shown;
    for (char ch : path)  // the line shows no control character itself
        shown += static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f ? '?' : ch;
    const bool folder = std::string(key) == "Path";
    AddLogLine(MakeRedText(FormatTexts(folder ? "The folder of %s holds a control character (%s): refused, the "
                                                "collection is not set up"
                                              : "The %s path of %s holds a control character: refused",
                                       folder ? c.collectionName : std::string(key), folder ? shown : c.collectionName)),
               c.collectionName);
    return {};
}

void WriteB(const CCollectionInfo& c, const char* key, const std::string& value)
{
    mdl::GetCollectionStore().WriteString(c.collectionName, key, value);
}

void WriteBInt(const CCollectionInfo& c, const char* key, int64_t value)
{
    WriteB(c, key, std::to_string(value));
}

void DeleteB(const CCollectionInfo& c, const char* key)
{
    mdl::GetCollectionStore().DeleteKey(c.collectionName, key);
}

void WriteBFlag(const CCollectionInfo& c, const char* key, bool on)
{
    if (on)
        WriteB(c, key, "1");
    else
        DeleteB(c, key);
}

int ReadBInt(const CCollectionInfo& c, const char* key, int def)
{
    return mdl::GetCollectionStore().GetInt(c.collectionName, key, def);
}

int ReadBShardInt(const CCollectionInfo& c, const char* key, int def)
{
    return mdl::GetCollectionStore().GetShardInt(c.collectionName, key, def);
}

std::string ReadBShard(const CCollectionInfo& c, const char* key, std::size_t size, const std::string& def)
{
    return mdl::GetCollectionStore().GetShardString(c.collectionName, key, def, size);
}

std::string ReadBString(const CCollectionInfo& c, const char* key, std::size_t size, const std::string& def)
{
    return mdl::GetCollectionStore().GetString(c.collectionName, key, def, size);
}

bool ProgramAutoGetCSV() { return GetProgramSettings().autoGetCsv != 0; }
bool ProgramAutoUpdate() { return GetProgramSettings().autoUpdate != 0; }

std::string CollapseDoubleBlanks(std::string text)
{
    for (auto p = text.find("  "); p != std::string::npos; p = text.find("  ", p))
        text.erase(p, 1);
    return text;
}

std::string FormatDateSlashTime(int64_t t)
{
    return FormatLocalTime(static_cast<std::time_t>(t), GetDateSlashTimeFormat());
}

std::string FormatLocalDateTime(int64_t t)
{
    return ::FormatLocalDateTime(static_cast<std::time_t>(t));
}

}  // namespace acc
