#include "model/NewCollection.h"

#include "foundation/FileUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/CsvNames.h"
#include "model/NimbarCheckDoc.h"

NewCollectionCheck CreateCollectionSection(CNimbarCheckDoc& doc, CSeriesData* owner, const std::string& triggerText,
                                           const std::string& nameText, std::string& key, CollectionPtr& created)
{
    created.reset();
    const std::string trigger = TrimBlanks(triggerText);
    const std::string name = TrimBlanks(nameText);
    key = trigger;
    if (trigger.empty() || name.empty())
        return NewCollectionCheck::emptyText;
    if (doc.FindCollectionByName(trigger))
        return NewCollectionCheck::exists;
    key = MakeAlphanumericKey(trigger);
    if (key != trigger || !IsSafeSingleName(key))
        return NewCollectionCheck::keyChanged;
    if (!owner || owner->GetPath().empty())
        return NewCollectionCheck::noTrigger;
    const std::string file = owner->GetPath();
    if (!WriteIniString(key, "Name", name, file) || !WriteIniString(key, "pathreq", "yes", file))
        return NewCollectionCheck::writeFailed;

    auto record = std::make_shared<CCollectionInfo>(owner, key);
    record->UpdateSettingsFilePath();
    std::vector<std::string> sections;
    int type = TRIGGER_CUSTOM;
    ReadTriggerSections(file, sections, record->triggerExclude, record->publicTrigger, type);
    record->triggerType = type;
    record->SetVerifiedSize(0);
    record->SetCSVSize(0);
    record->ReloadFromTriggerFile();
    doc.collections.push_back(record);
    doc.collectionMap[record->collectionName] = record;
    created = record;
    return NewCollectionCheck::created;
}
