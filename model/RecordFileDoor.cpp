#include "model/RecordFileDoor.h"

#include "foundation/Log.h"
#include "foundation/ShellFileOps.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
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

bool PassDoorTaking(const KnownFiles& known, const std::string& path, const std::string& name,
                    const std::string& notDone)
{
    // Taking: every record's file, its own too. Making a list: besides,
    // a file in another collection's folder.
    return PassDoor(known, path, {name, FileRole::Taken}, notDone) &&
           PassDoor(known, path, {name, FileRole::List}, notDone);
}

ReportDelete DeleteRecordReport(const std::string& path, const std::string& collection, bool underRecordLock)
{
    if (TrimBlanks(path).empty() || !plat::IsRegularFile(path))
        return ReportDelete::NoFile;
    if (!PassDoor(path, {collection, FileRole::Report}, "The report of " + collection + " is not deleted",
                  underRecordLock))
        return ReportDelete::Refused;
    // DeleteFileOrRecycle logs in red why a delete failed.
    if (!DeleteFileOrRecycle(GetProgramSettings().delete2RecycleBin != 0, path))
        return ReportDelete::Failed;
    return ReportDelete::Deleted;
}
