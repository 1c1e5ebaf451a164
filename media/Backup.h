#pragma once
// The hard-disk backup dialog's choices, without the window, and the
// per-collection targets handed to the backup tasks. Settings: section
// "HDBackup" of NMC_Settings.ini, written only when the dialog is confirmed,
// and then only the fields the user changed from what the dialog showed
// (ShownValues). Window thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ShownValues.h"
#include "media/DriveList.h"
#include "model/CollectionInfo.h"
#include "model/PathTemplates.h"

// The backup layouts are the collection folder layouts (kCollectionTemplateNames).

struct BackupChoice {
    std::string basePath = "C:\\Backup\\";
    std::string label = "HD_Backup";
    int layout = 4;
    bool verify = true;
};

BackupChoice ReadBackupSettings();
// The settings as the dialog shows them, field by field.
void ShowBackupSettings(const BackupChoice& shown, ShownValues& fields);
// Stores the choice: with `fields`, only what the user changed from what
// ShowBackupSettings was given (a field another program changed meanwhile
// keeps that value, said in red); without, every key.
void StoreBackupSettings(const BackupChoice& choice, ShownValues* fields = nullptr);

// "volume label : serial" of the path's drive ("N/A : N/A" when it cannot be
// read).
std::string BackupLabelText(const std::string& path);
// The base path on another drive: its first three characters replaced by the
// root (just the root when the path is shorter).
std::string SwapBackupDrive(const std::string& basePath, const std::string& root);
// The folder a collection is copied to.
std::string BackupTargetFor(CCollectionInfo& collection, const BackupChoice& choice);
// Sum of the verified sizes (unknown sizes count 0).
uint64_t TotalVerifiedBytes(const std::vector<CollectionPtr>& collections);

// OK of the dialog: when the base path's drive has fewer free kilobytes than
// the collections need, asks "There does not seem to enough free space on
// selected target drive.\nDo you want to continue?" (No is the default).
// True (settings stored, as StoreBackupSettings with `fields`) when the
// backup may go ahead; false stores nothing.
bool ConfirmBackup(BackupChoice& choice, const std::vector<CollectionPtr>& collections,
                   ShownValues* fields = nullptr);

// After OK: for each collection whose base folder can be made, the target and
// the label are handed to `queue` (the backup task's queueing). The number
// queued; none for an empty base path.
int QueueBackups(const BackupChoice& choice, const std::vector<CollectionPtr>& collections,
                 const std::function<bool(const CollectionPtr&, const std::string& target, bool verify)>& queue);
