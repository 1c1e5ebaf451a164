/*
 * Takes the backup dialog's choice from the settings file to the backup queue. The choice is read
 * with defaults and shown field by field; ConfirmBackup then checks the target before storing it,
 * and QueueBackups hands one job per collection to a callback. Showing and storing run over the
 * same field table, so both use the same keys. No state is held here between calls: it travels in
 * the BackupChoice and the ShownValues that the caller passes.
 */
#include "media/Backup.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "platform/ProfileIni.h"


namespace {
constexpr const char* kSection = "HDBackup";

std::string ReadText(const char* key, const char* def)
{
    // Room for 2048 characters and a terminator; the returned string ends at the first null.
    std::vector<char> buffer(2049, '\0');
    plat::GetPrivateProfileString(kSection, key, def, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                  GetSettingsIniPath());
    return buffer.data();
}
}  // namespace

BackupChoice ReadBackupSettings()
{
    BackupChoice c;
    const std::string file = GetSettingsIniPath();
    c.layout = plat::GetPrivateProfileInt(kSection, "ExtendedPath", 4, file);
    // Layouts run from 0 to 12. A stored 13 or -1 falls back to 4, the same default as in
    // BackupChoice.
    if (c.layout < 0 || c.layout > 12)
        c.layout = 4;
    c.basePath = ReadText("BasePath", "C:\\Backup\\");
    c.label = ReadText("Label", "HD_Backup");
    c.verify = plat::GetPrivateProfileInt(kSection, "Verify", 1, file) != 0;
    return c;
}

namespace {
// The dialog's fields: their keys, names and values as the choice holds them.
struct BackupField {
    const char* key;
    const char* name;
    std::string value;
};

// The keys must match those in ReadBackupSettings, or a stored value would not be found again.
// Numbers and flags become text here; verify is "1" or "0", which the integer read turns back into
// a flag.
std::vector<BackupField> BackupFields(const BackupChoice& c)
{
    return {{"ExtendedPath", "Layout", std::to_string(c.layout)},
            {"Verify", "Verify", c.verify ? "1" : "0"},
            {"BasePath", "Backup base path", c.basePath},
            {"Label", "Label", c.label}};
}
}  // namespace

void ShowBackupSettings(const BackupChoice& shown, ShownValues& fields)
{
    const std::string file = GetSettingsIniPath();
    for (const BackupField& f : BackupFields(shown))
        fields.Show({file, kSection, f.key}, f.name, f.value);
}

void StoreBackupSettings(const BackupChoice& choice, ShownValues* fields)
{
    const std::string file = GetSettingsIniPath();
    for (const BackupField& f : BackupFields(choice)) {
        // File, section and key form the same triple that ShowBackupSettings passes to Show.
        if (fields)
            fields->Take({file, kSection, f.key}, f.value);
        else
            WriteIniString(kSection, f.key, f.value, file);
    }
}

std::string BackupLabelText(const std::string& path)
{
    std::string name, serial;
    GetVolumeSerialText(path, name, serial);
    return name + " : " + serial;
}

// The root must bring its own backslash, since the three characters dropped include it:
// "C:\Backup\" with root "E:\" becomes "E:\Backup\".
std::string SwapBackupDrive(const std::string& basePath, const std::string& root)
{
    return basePath.size() < 3 ? root : root + basePath.substr(3);
}

std::string BackupTargetFor(CCollectionInfo& collection, const BackupChoice& choice)
{
    std::string target;
    collection.BuildTemplatePath(target, choice.basePath, choice.layout);
    return target;
}

uint64_t TotalVerifiedBytes(const std::vector<CollectionPtr>& collections)
{
    uint64_t total = 0;
    for (const auto& c : collections) {
        const int64_t n = c->GetVerifiedSize();
        // The size is signed. Without this test a negative one would turn into a huge unsigned
        // number and spoil the total.
        if (n > 0)
            total += static_cast<uint64_t>(n);
    }
    return total;
}

bool ConfirmBackup(BackupChoice& choice, const std::vector<CollectionPtr>& collections, ShownValues* fields)
{
    // A base folder that cannot be made is found out before any copy.
    const std::string unmapped = UnmappedDriveText(TrimBlanks(choice.basePath));
    // This refusal comes before the space question and cannot be overridden by the user. The
    // reason is logged even when there is no user interface to show it.
    if (!unmapped.empty()) {
        const std::string text = "Cannot back up to " + choice.basePath + ". " + unmapped;
        AddLogLine(MakeRedText(text));
        if (UserInteraction* ui = GetUserInteraction())
            ui->MessageBox(text, "NimbarCheck", MB_OK | MB_ICONWARNING);
        return false;
    }
    const uint64_t needKb = TotalVerifiedBytes(collections) / 1024;
    if (GetFreeSpaceBytes(choice.basePath) < needKb) {
        UserInteraction* ui = GetUserInteraction();
        // With no user interface to ask, the answer counts as No, so an unattended run does not go
        // ahead on a drive that seems too small.
        const int answer = ui ? ui->MessageBox("There does not seem to enough free space on selected target drive.\n"
                                               "Do you want to continue?",
                                               "NimbarCheck", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2)
                              : IDNO;
        if (answer != IDYES)
            return false;
    }
    // Reached only when the checks have passed or the user said Yes, so a refused backup leaves
    // the stored settings as they were.
    StoreBackupSettings(choice, fields);
    return true;
}

int QueueBackups(const BackupChoice& choice, const std::vector<CollectionPtr>& collections,
                 const std::function<bool(const CollectionPtr&, const std::string& target, bool verify)>& queue)
{
    // A base path of blanks alone also counts as empty.
    if (TrimBlanks(choice.basePath).empty())
        return 0;
    int queued = 0;
    for (const auto& c : collections) {
        // The base folder is made or checked again for each collection, so a failure skips that
        // collection and the next one still gets its try.
        if (!CreateFolderPath(AddTrailingBackslash(choice.basePath)))
            continue;
        // The callback may refuse a job by returning false, and the result counts only those it
        // accepted. It can therefore be lower than the number of collections.
        if (queue(c, BackupTargetFor(*c, choice), choice.verify))
            ++queued;
    }
    return queued;
}
