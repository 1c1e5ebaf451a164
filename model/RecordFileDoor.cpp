#include "model/RecordFileDoor.h"

#include "foundation/Log.h"
#include "foundation/ShellFileOps.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/ModelHooks.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"

bool PassDoor(const KnownFiles& known, const std::string& path, const KnownWork& work, const std::string& notDone)
{
    if (TrimBlanks(path).empty())
        return true;
    const std::string what = known.KnownAsOther(path, work);
    if (what.empty())
        return true;
    AddLogLine(MakeRedText(notDone + ": " + path + " is " + what), work.collection);
    return false;
}

bool PassDoor(const std::string& path, const KnownWork& work, const std::string& notDone, bool underRecordLock)
{
    if (TrimBlanks(path).empty())
        return true;
    return PassDoor(KnownFiles::Take(underRecordLock), path, work, notDone);
}

RecordOwn RecordOwn::Of(const CCollectionInfo& c)
{
    RecordLock lock = c.LockRecord();
    return {c.GetName(), c.folderPath, c.csvPath};
}

std::string KnownAsOther(const KnownFiles& known, const std::string& path, const RecordOwn& own, FileRole makes)
{
    bool unread = false;
    KnownWork work{own.name, makes};
    work.ownListNames = [&own, &unread](const std::string& file) {
        const auto& names = GetModelHooks().listNamesFile;
        const std::optional<bool> named = names ? names(own.csvPath, own.folder, file) : std::nullopt;
        unread = unread || !named;
        return named.value_or(true);
    };
    const std::string what = known.KnownAsOther(path, work);
    if (unread && !what.empty())
        return "a file in the folder of collection " + own.name + ", and its list cannot be read to tell whether it "
               "names it";
    return what;
}

bool PassDoor(const KnownFiles& known, const std::string& path, const RecordOwn& own, FileRole makes,
              const std::string& notDone)
{
    if (TrimBlanks(path).empty())
        return true;
    const std::string what = KnownAsOther(known, path, own, makes);
    if (what.empty())
        return true;
    AddLogLine(MakeRedText(notDone + ": " + path + " is " + what), own.name);
    return false;
}

bool PassDoor(const std::string& path, const RecordOwn& own, FileRole makes, const std::string& notDone,
              bool underRecordLock)
{
    if (TrimBlanks(path).empty())
        return true;
    return PassDoor(KnownFiles::Take(underRecordLock), path, own, makes, notDone);
}

bool PassDoorTaking(const KnownFiles& known, const std::string& path, const std::string& name,
                    const std::string& notDone, bool madeByProgram)
{
    // Taking: every record's file, its own too. Making a list: besides,
    // a file in another collection's folder.
    KnownWork taking{name, FileRole::Taken}, making{name, FileRole::List};
    taking.madeByProgram = making.madeByProgram = madeByProgram;
    return PassDoor(known, path, taking, notDone) && PassDoor(known, path, making, notDone);
}

ReportDelete DeleteRecordReport(const std::string& path, const RecordOwn& own, bool underRecordLock)
{
    if (TrimBlanks(path).empty() || !plat::IsRegularFile(path))
        return ReportDelete::NoFile;
    if (!PassDoor(path, own, FileRole::Report, "The report of " + own.name + " is not deleted", underRecordLock))
        return ReportDelete::Refused;
    // DeleteFileOrRecycle logs in red why a delete failed.
    if (!DeleteFileOrRecycle(GetProgramSettings().delete2RecycleBin != 0, path))
        return ReportDelete::Failed;
    return ReportDelete::Deleted;
}
