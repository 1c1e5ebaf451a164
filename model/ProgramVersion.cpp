/*
 * Builds the program's version, "created by" and window caption texts from a version compiled in
 * as four dotted numbers, and reads and writes the title that the caption puts in front. The title
 * is kept in the main ini file, whose path comes from the document once there is one.
 */
#include "model/ProgramVersion.h"

#include <cstdio>

#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"

#ifndef NMC_VERSION_TEXT
#define NMC_VERSION_TEXT "0.1.0.0"
#endif

namespace {
std::string MainIni()
{
    if (CNimbarCheckDoc* doc = GetNimbarDoc())
        return doc->mainIniPath;
    // Without a document the file beside the executable stands in, so the title can be read before
    // one exists.
    return GetExeFolder() + "nimbarcheck.ini";
}
}  // namespace

CFileVersionInfo::CFileVersionInfo()
{
    // All four numbers must be read: "1.2.3" yields 3, the object stays invalid, GetOwnFileVersion
    // returns an empty text and GetCreatedByText ends at its slash.
    valid = std::sscanf(NMC_VERSION_TEXT, "%u.%u.%u.%u", &version[0], &version[1], &version[2], &version[3]) == 4;
    productName = "NimbarCheck";
    fileDescription = "NimbarCheck";
}

CFileVersionInfo::CFileVersionInfo(const std::string&) {}

std::string CFileVersionInfo::GetFileVersionText() const
{
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", version[0], version[1], version[2], version[3]);
    return text;
}

std::string GetOwnFileVersion()
{
    CFileVersionInfo own;
    return own.IsValid() ? own.GetFileVersionText() : std::string();
}

std::string GetCreatedByText()
{
    return "NimbarCheck Unicorn/" + GetOwnFileVersion();
}

std::string ReadNameTitle()
{
    return TrimBlanks(mdl::ini::ReadString(MainIni(), "Name", "Title", {}, 255));
}

bool WriteNameTitle(const std::string& title)
{
    return WriteIniString("Name", "Title", title, MainIni());
}

std::string GetMainWindowCaption()
{
    std::string title = ReadNameTitle();
    return title.empty() ? GetAppNameWithVersion() : title + " - " + GetAppNameWithVersion();
}
