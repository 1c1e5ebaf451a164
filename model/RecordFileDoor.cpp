/*
 * Decides whether a file operation may touch a path, by asking a KnownFiles snapshot what else
 * that file is known as, and logs a red line for each refusal. The simple doors ask one question;
 * the output door and the door for taken files ask two in a row. The folder door sorts the files
 * in a folder into those that stay and those that go along. A record's fields are copied into
 * RecordOwn under its lock and used from there without it.
 */
#include "model/RecordFileDoor.h"

#include "foundation/Log.h"
#include "foundation/ShellFileOps.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "model/CollectionInfo.h"
#include "model/ModelHooks.h"
#include "model/ProgramSettings.h"
#include "platform/FileSystem.h"
#include "platform/FolderIdentity.h"

#include <algorithm>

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
    // Tested before the snapshot is taken, so an empty path does not cost one.
    if (TrimBlanks(path).empty())
        return true;
    return PassDoor(KnownFiles::Take(underRecordLock), path, work, notDone);
}

RecordOwn RecordOwn::Of(const CCollectionInfo& c)
{
    // All fields are copied under one hold of the lock, so they belong together; later changes to
    // the record do not reach the copy.
    RecordLock lock = c.LockRecord();
    return {c.GetName(), c.folderPath, c.csvPath, c.reportPath};
}

std::string KnownAsOther(const KnownFiles& known, const std::string& path, const RecordOwn& own, FileRole makes,
                         KnownFiles::RecordFile* record)
{
    bool unread = false;
    KnownWork work{own.name, makes};
    // The callback refers to `own` and `unread` on this call's stack, so `work` must not be kept
    // beyond it.
    work.ownListNames = [&own, &unread](const std::string& file) {
        const auto& names = GetModelHooks().listNamesFile;
        const std::optional<bool> named = names ? names(own.csvPath, own.folder, file) : std::nullopt;
        unread = unread || !named;
        // When the list cannot be read, or no hook is set, the file counts as named by the list.
        // Doubt thus leads to a refusal, and `unread` lets the message say why.
        return named.value_or(true);
    };
    const std::string what = known.KnownAsOther(path, work, record);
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
    // The second question is asked only when the first passes, so a refusal logs one line, not
    // two.
    return PassDoor(known, path, taking, notDone) && PassDoor(known, path, making, notDone);
}

ReportDelete DeleteRecordReport(const std::string& path, const RecordOwn& own, bool underRecordLock)
{
    // A missing file is settled before the door, so it is reported as NoFile and logs no refusal.
    if (TrimBlanks(path).empty() || !plat::IsRegularFile(path))
        return ReportDelete::NoFile;
    if (!PassDoor(path, own, FileRole::Report, "The report of " + own.name + " is not deleted", underRecordLock))
        return ReportDelete::Refused;
    // DeleteFileOrRecycle logs in red why a delete failed.
    if (!DeleteFileOrRecycle(GetProgramSettings().delete2RecycleBin != 0, path))
        return ReportDelete::Failed;
    return ReportDelete::Deleted;
}

FolderDoor PassFolderDoor(const KnownFiles& known, const std::string& folder, const RecordOwn& own, bool ownGo,
                          const std::string& notDone)
{
    FolderDoor door;
    std::string busy;
    const std::vector<KnownFiles::InFolder> in = known.KnownFilesIn(folder, &busy);
    if (!busy.empty()) {
        // A busy record could name a file here, so no partial answer is given: `stay` is empty in
        // this case and says nothing, and callers have to look at `refused` first.
        door.refused = true;
        AddLogLine(MakeRedText(notDone + ": " + folder + " may hold " + busy), own.name);
        return door;
    }
    // Each file once, by what it is on disk: the record's own list or
    // report goes along only when no other role names it.
    struct File {
        plat::FolderId id;
        // Points into `in`, which stays unchanged until the function returns.
        const KnownFiles::InFolder* first;
        bool others = false;  // known as something besides the record's own list or report
        FileRole own = FileRole::Taken;
    };
    std::vector<File> files;
    for (const KnownFiles::InFolder& k : in) {
        plat::FolderId id;
        if (!plat::FileIdentity(k.path, id))
            continue;
        const bool mine = EqualsNoCase(k.collection, own.name) && (k.role == FileRole::List || k.role == FileRole::Report);
        auto f = std::find_if(files.begin(), files.end(), [&id](const File& x) { return x.id == id; });
        if (f == files.end()) {
            files.push_back({id, &k});
            // Adding an element can move the vector's storage, so the iterator is set afresh.
            f = files.end() - 1;
        }
        // Taken means that no own role has been seen yet. A second own role for the same file,
        // such as one file named as both list and report, goes to the other branch and makes the
        // file stay.
        if (mine && f->own == FileRole::Taken)
            f->own = k.role;
        else
            f->others = true;
        if (!mine && EqualsNoCase(f->first->collection, own.name))
            f->first = &k;  // say what it is besides
    }
    for (const File& f : files) {
        // With `others` false each mention was the record's own, so the role is List or Report and
        // the choice below covers both.
        if (ownGo && !f.others) {
            (f.own == FileRole::List ? door.ownList : door.ownReport) = f.first->path;
            continue;
        }
        door.stay.push_back(f.first->path);
        AddLogLine(MakeRedText(own.name + ": " + f.first->path + " stays where it is - it is " + f.first->what),
                   own.name);
    }
    return door;
}

bool PassOutputDoor(const std::string& path, const RecordOwn& own, const std::string& notDone, bool askReplace,
                    bool underRecordLock)
{
    if (TrimBlanks(path).empty())
        return true;
    // Both questions use one snapshot, so they are answered from the same state.
    const KnownFiles known = KnownFiles::Take(underRecordLock);
    // Every record's file (the record's own too), and a file in any
    // collection's folder but the record's own.
    if (!PassDoor(known, path, KnownWork{own.name, FileRole::Taken}, notDone) ||
        !PassDoor(known, path, own, FileRole::List, notDone))
        return false;
    // Asked after the doors, so the user is never offered to replace a file that would be refused
    // anyway.
    if (!askReplace || !plat::PathExists(path))
        return true;
    UserInteraction* ui = GetUserInteraction();
    // With nobody to ask, the answer is No and the existing file is kept.
    const int answer = ui ? ui->MessageBox(path + " already exists.\nDo you want to replace it?", "NimbarCheck",
                                           MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2)
                          : IDNO;
    if (answer == IDYES)
        return true;
    AddLogLine(MakeRedText(notDone + ": " + path + " is kept as it is"), own.name);
    return false;
}
