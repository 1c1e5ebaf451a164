/*
 * Reads and writes the settings of one trigger in the paths file and fills gaps from the defaults.
 * Getters for stored values return a "not set" number when the key is missing; the effective
 * getters replace that number with the value of the default section. Text settings chain instead,
 * each level being the default for the read of the next. Apart from the CSV source, which a record
 * keeps after its first read, the getters go to the file at every call, so edits show at once.
 */
#include "model/TriggerSettings.h"

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "model/AccessorSupport.h"
#include "model/CsvNames.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/SeriesData.h"

namespace ini = mdl::ini;

namespace {

constexpr std::size_t kTextBuffer = 2048;

// The folder does not count: trigger files of the same name in two folders share one section.
std::string SectionOf(const std::string& triggerPath) { return GetFileNamePart(triggerPath); }

int ReadPathsInt(const std::string& section, const char* key, int def)
{
    const std::string file = acc::PathsIni();
    // Without a paths file every setting has its default, and no read is tried.
    return file.empty() ? def : plat::GetPrivateProfileInt(section.c_str(), key, def, file);
}

std::string ReadPathsString(const std::string& section, const char* key, const std::string& def)
{
    const std::string file = acc::PathsIni();
    return file.empty() ? def : ini::ReadString(file, section, key, def, kTextBuffer);
}

std::string BaseChain(const std::string& triggerPath, const char* key, const std::string& documentDefault)
{
    // Read from the weakest level up: the document's folder is the default for the default
    // section, and that result is the default for the trigger's own key.
    std::string value = ReadPathsString(kDefaultTriggersSection, key, documentDefault);
    return ReadPathsString(SectionOf(triggerPath), key, value);
}

int Effective(int (*getter)(const std::string&), const std::string& triggerPath)
{
    const int index = getter(triggerPath);
    // The result is still 100 when the default section has no value either, so a caller must be
    // ready for it.
    return index == 100 ? getter(kDefaultTriggersSection) : index;
}

}  // namespace

int GetExtendedPathIndex(const std::string& t) { return ReadPathsInt(SectionOf(t), "ExtendedPath", 100); }
int GetExtendedPathCSVIndex(const std::string& t) { return ReadPathsInt(SectionOf(t), "ExtendedPathCSV", 100); }
int GetExtendedPathReportIndex(const std::string& t) { return ReadPathsInt(SectionOf(t), "ExtendedPathReport", 100); }
int GetUsePrevious(const std::string& t) { return ReadPathsInt(SectionOf(t), "UsePrevious", 2); }
int GetTriggerSortLeech(const std::string& t) { return ReadPathsInt(SectionOf(t), "SortLeech", 0); }
int GetTriggerRandomLeech(const std::string& t) { return ReadPathsInt(SectionOf(t), "RandomLeech", 2); }

int GetEffectiveExtendedPathIndex(const std::string& t) { return Effective(GetExtendedPathIndex, t); }
int GetEffectiveExtendedPathCSVIndex(const std::string& t) { return Effective(GetExtendedPathCSVIndex, t); }
int GetEffectiveExtendedPathReportIndex(const std::string& t) { return Effective(GetExtendedPathReportIndex, t); }

std::string GetCollectionBasePath(const std::string& t)
{
    // There may be no document; the chain then starts from an empty folder.
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return BaseChain(t, "CollectionPath", doc ? doc->GetDefaultCollectionPath() : std::string());
}

std::string GetCSVBasePath(const std::string& t)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return BaseChain(t, "CSVPath", doc ? doc->GetDefaultCSVPath() : std::string());
}

std::string GetReportBasePath(const std::string& t)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return BaseChain(t, "ReportPath", doc ? doc->GetDefaultReportPath() : std::string());
}

bool GetEffectiveUsePrevious(const std::string& t)
{
    int v = GetUsePrevious(t);
    // 2 stands for "not set" and 0 for a plain no, so a trigger can switch the setting off
    // although the default section has it on.
    if (v == 2)
        v = ReadPathsInt(kDefaultTriggersSection, "UsePrevious", 0);
    return v > 0;
}

bool GetRandomLeech(const std::string& t)
{
    int v = GetTriggerRandomLeech(t);
    // Unlike UsePrevious, this setting is on when neither the trigger nor the default section says
    // anything.
    if (v == 2)
        v = ReadPathsInt(kDefaultTriggersSection, "RandomLeech", 1);
    return v > 0;
}

int GetEffectiveSortLeech(const std::string& t)
{
    int v = GetTriggerSortLeech(t);
    // The trigger's 0 means "not set", so its orders start at 1, while the default section counts
    // from 0. A default of 2 gives 3, the same order as a trigger's own 3; with nothing stored the
    // result is 0 + 1 = 1.
    if (v == 0)
        v = ReadPathsInt(kDefaultTriggersSection, "SortLeech", 0) + 1;
    return v;
}

// --- CSeriesData --------------------------------------------------------------

int CSeriesData::GetCSVFrom()
{
    // -1 marks a value not read yet; after this the file is not asked again for this record.
    if (csvSource == -1)
        csvSource = ReadPathsInt(SectionOf(path), "GetCSVFrom", 0);
    // The 0 stays in the field and the choice is made at each call, so a later change of `custom`
    // takes effect: 2 for a custom record, else 1.
    if (csvSource != 0)
        return csvSource;
    return custom ? 2 : 1;
}

bool CSeriesData::GetNetwork() const
{
    // True when the trigger has no network of its own, that is, its key is missing or blank.
    return TrimBlanks(ReadPathsString(SectionOf(path), "Network", {})).empty();
}

std::string CSeriesData::GetDefaultNetwork(bool programDefaultOnly) const
{
    const std::string settings = acc::SettingsIni();
    const std::string d = settings.empty() ? std::string() : ini::ReadString(settings, "Default", "Network");
    // The program's default goes back as read; the value for the trigger below is trimmed.
    if (programDefaultOnly)
        return d;
    return TrimBlanks(ReadPathsString(SectionOf(path), "Network", d));
}

std::string CSeriesData::GetDefaultChannel(bool programDefaultOnly) const
{
    const std::string settings = acc::SettingsIni();
    const std::string d = settings.empty() ? std::string() : ini::ReadString(settings, "Default", "Channel");
    if (programDefaultOnly)
        return d;
    return TrimBlanks(ReadPathsString(SectionOf(path), "Channel", d));
}

namespace {
void WriteTriggerText(const std::string& triggerPath, const char* key, const std::string& trimmed)
{
    const std::string file = acc::PathsIni();
    if (file.empty())
        return;
    // Blank text removes the key, so that the program's default applies again; an empty key left
    // in the file would hide it.
    if (trimmed.empty())
        DeleteIniKey(SectionOf(triggerPath), key, file);
    else
        WriteIniString(SectionOf(triggerPath), key, trimmed, file);
}
}  // namespace

void CSeriesData::SetNetwork(const std::string& text)
{
    const std::string trimmed = TrimBlanks(text);
    WriteTriggerText(path, "Network", trimmed);
    // The field is set even when there is no paths file to write to; the text then lasts as long
    // as the record.
    network = trimmed;
}

void CSeriesData::SetChannel(const std::string& text)
{
    const std::string trimmed = TrimBlanks(text);
    WriteTriggerText(path, "Channel", trimmed);
    channel = trimmed;
}
