/*
 * Adds collections to the document from trigger-file sections, either typed by the user or found
 * in the file later. For a typed one, CreateCollectionSection runs the checks, makes the record,
 * writes the section and only then adds the record to the document. These steps are also separate
 * functions, so a caller can do the disk write on another thread than the checks.
 * AddNewTriggerSections goes the other way: it starts from sections already in the file and makes
 * records for those the document lacks.
 */
#include "model/NewCollection.h"

#include "foundation/FileUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/CsvNames.h"
#include "model/NimbarCheckDoc.h"
#include "model/SeriesData.h"
#include "foundation/IniStore.h"
#include "platform/ProfileIni.h"

NewCollectionCheck CheckNewCollection(CNimbarCheckDoc& doc, const CSeriesData* owner, const std::string& triggerText,
                                      const std::string& nameText, std::string& key)
{
    const std::string trigger = TrimBlanks(triggerText);
    const std::string name = TrimBlanks(nameText);
    // Set before the first return, so the caller gets the trimmed text back even for emptyText and
    // exists.
    key = trigger;
    if (trigger.empty() || name.empty())
        return NewCollectionCheck::emptyText;
    if (doc.FindCollectionByName(trigger))
        return NewCollectionCheck::exists;
    key = MakeAlphanumericKey(trigger);
    // Typing "my show" gives the key "MYSHOW" and keyChanged. The exists test has then seen only
    // the typed text, so the confirmed key must come through these checks again.
    if (key != trigger || !IsSafeSingleName(key))
        return NewCollectionCheck::keyChanged;
    if (!owner || owner->GetPath().empty())
        return NewCollectionCheck::noTrigger;
    return NewCollectionCheck::created;
}

NewCollectionCheck CreateCollectionSection(CNimbarCheckDoc& doc, CSeriesData* owner, const std::string& triggerText,
                                           const std::string& nameText, std::string& key, CollectionPtr& created)
{
    created.reset();
    if (const NewCollectionCheck check = CheckNewCollection(doc, owner, triggerText, nameText, key);
        check != NewCollectionCheck::created)
        return check;
    CollectionPtr record = NewCollectionRecord(*owner, key);
    // Whatever stops the write, noTrigger included, comes back as writeFailed, and the document
    // has not been given the record.
    if (WriteCollectionSection(*record, TrimBlanks(nameText)) != NewCollectionCheck::created)
        return NewCollectionCheck::writeFailed;
    created = std::move(record);
    doc.AddCollection(created);
    return NewCollectionCheck::created;
}

CollectionPtr NewCollectionRecord(CSeriesData& owner, const std::string& key)
{
    return std::make_shared<CCollectionInfo>(&owner, key);
}

NewCollectionCheck WriteCollectionSection(CCollectionInfo& record, const std::string& name)
{
    const std::string file = record.GetTriggerPath();
    const std::string key = record.GetName();
    if (file.empty())
        return NewCollectionCheck::noTrigger;
    {
        // The user adds this record: its section is made.
        const plat::ProfileSectionAdding adding;
        if (!WriteIniString(key, "Name", name, file) || !WriteIniString(key, "pathreq", "yes", file))
            return NewCollectionCheck::writeFailed;
    }

    record.UpdateSettingsFilePath();
    std::vector<std::string> sections;
    int type = TRIGGER_CUSTOM;
    std::string triggerExclude;
    ReadTriggerSections(file, sections, triggerExclude, record.publicTrigger, type);
    record.triggerExclude = std::move(triggerExclude);
    record.triggerType = type;
    record.SetVerifiedSize(0);
    record.SetCSVSize(0);
    record.ReloadFromTriggerFile();
    return NewCollectionCheck::created;
}

std::vector<CollectionPtr> AddNewTriggerSections(CNimbarCheckDoc& doc, const std::string& key)
{
    std::vector<CollectionPtr> added;
    // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole key is
    // the file name.
    const std::string fileName = UpperAnsi(key.substr(key.find_last_of('\\') + 1));
    if (fileName.empty())
        return added;
    for (const SeriesPtr& t : doc.triggers) {
        if (!t || UpperAnsi(t->GetFileName()) != fileName)
            continue;
        std::vector<std::string> sections;
        std::string exclude;
        bool isPublic = true;
        int type = TRIGGER_CUSTOM;
        ReadTriggerSections(t->path, sections, exclude, isPublic, type);
        // Only the count is compared: an equal number of sections is taken as no change.
        if (static_cast<int>(sections.size()) == t->collectionCount)
            return added;
        IniDoc file;
        file.Load(t->path);
        for (const std::string& section : sections) {
            const std::string name = UpperAnsi(section);
            if (doc.FindCollectionByName(name))
                continue;
            // The IniDoc is local and shared by the new records' constructors, so its pointer must
            // not be used after this call.
            auto c = std::make_shared<CCollectionInfo>(t.get(), name, &file, false);
            c->triggerExclude = exclude;
            c->publicTrigger = isPublic;
            c->triggerType = type;
            doc.AddCollection(c);
            added.push_back(c);
        }
        if (!added.empty())
            t->collectionCount = static_cast<int>(sections.size());
        return added;
    }
    return added;
}
