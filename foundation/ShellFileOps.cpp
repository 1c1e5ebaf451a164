/*
 * Carries out a batch of moves, copies, deletes or renames one item at a time through the careful
 * operations in plat. A caller fills the sources and destinations, chooses the operation with
 * SetOperation and then calls Execute, which leaves one result for each source and a text for each
 * failure. The two free functions delete a single path without the class and use the operation
 * record only for its flags.
 */
#include "foundation/ShellFileOps.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "platform/Encoding.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"

bool CShellFileOp::AddSource(const std::string& path)
{
    sources.push_back(path);
    return true;
}

bool CShellFileOp::AddDestination(const std::string& path)
{
    destinations.push_back(path);
    return true;
}

void CShellFileOp::SetOperation(unsigned operation, uint16_t flags, void* owner)
{
    record.wFunc = operation;
    record.fFlags = flags;
    record.hwnd = owner;
    operationSet = true;
}

bool CShellFileOp::Execute(bool* started)
{
    startedFlag = false;
    if (started)
        *started = false;
    // What an earlier run reported is dropped, but sources and destinations stay, so a second
    // Execute goes over the same items again.
    failures.clear();
    results.clear();
    const unsigned op = record.wFunc;
    if (!operationSet || op < FO_MOVE || op > FO_RENAME || sources.empty())
        return false;
    // Three sources need one destination or three; with two the batch is refused before any item
    // is touched.
    if (op != FO_DELETE && destinations.size() != 1 && destinations.size() != sources.size())
        return false;

    record.lpszProgressTitle = progressTitle;
    if (destinations.size() > 1)
        record.fFlags |= FOF_MULTIDESTFILES;
    startedFlag = true;
    if (started)
        *started = true;

    bool all = true;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string src = StripTrailingBackslashes(sources[i]);
        plat::FileOpResult r;
        if (op == FO_DELETE) {
            r = plat::CarefulDelete(src, (record.fFlags & FOF_ALLOWUNDO) != 0);
            if (r.ok)
                r.destination.clear();
        } else {
            // A copy of C:\a.txt to the existing folder D:\x ends as D:\x\a.txt, while a rename
            // takes its destination as the new path itself. A destination equal to the source but
            // for letter case is left alone, so moving the folder Foo to foo does not aim inside
            // itself.
            std::string dst = StripTrailingBackslashes(destinations.size() == 1 ? destinations[0] : destinations[i]);
            // One destination for several items, or an existing folder for
            // a move or copy: the items go into it.
            if (op != FO_RENAME &&
                (destinations.size() == 1 && (sources.size() > 1 || IsDirectoryPath(dst))) &&
                !EqualsNoCase(dst, src))
                dst = AddTrailingBackslash(dst) + GetFileNamePart(src);
            CreateFolderPath(dst);
            r = op == FO_COPY ? plat::CarefulCopy(src, dst) : plat::CarefulMove(src, dst);
            if (r.ok && r.renamed)
                AddLogLine(MakeRedText(dst + " exists already: kept it and saved " + src + " as " + r.destination));
        }
        // Entry i belongs to source i. A delete that worked adds an empty text too, so for deletes
        // only the failures and the return value tell success from failure.
        results.push_back(r.ok ? r.destination : std::string());
        // One failed item does not stop the batch; the items after it are still handled.
        if (!r.ok) {
            all = false;
            failures.push_back(r.error.empty() ? "could not handle " + src : r.error);
            AddLogLine(MakeRedText(failures.back()));
        }
    }
    record.fAnyOperationsAborted = !all;
    return all;
}

bool DeleteToRecycleBin(SHFILEOPSTRUCT& record, const std::string& path, bool allowUndo)
{
    record.wFunc = FO_DELETE;
    if (allowUndo)
        record.fFlags |= FOF_ALLOWUNDO;
    else
        record.fFlags &= uint16_t(~FOF_ALLOWUNDO);
    // A path of 2047 characters passes and one of 2048 is refused. By now the caller's record
    // already holds the delete operation and the undo flag.
    if (path.empty() || path.size() > 2047) {
        AddLogLine(MakeRedText("Refused to delete a path of " + std::to_string(path.size()) + " characters"));
        return false;
    }
    plat::FileOpResult r = plat::CarefulDelete(path, allowUndo);
    if (!r.ok)  // no window is shown, but the log says what was not done
        AddLogLine(MakeRedText(r.error));
    return r.ok;
}

bool DeleteFileOrRecycle(bool allowUndo, const std::string& path)
{
    plat::SetReadOnly(path, false);
    SHFILEOPSTRUCT record;
    // 1044 is FOF_NOERRORUI (1024) + FOF_NOCONFIRMATION (16) + FOF_SILENT (4). The undo flag is
    // not in it, because DeleteToRecycleBin sets or clears that from allowUndo.
    record.fFlags = 1044;
    return DeleteToRecycleBin(record, path, allowUndo);
}
