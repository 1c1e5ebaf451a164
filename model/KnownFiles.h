#pragma once
// The files the program knows by role, and the one question every write,
// replace, archive, set-aside and purge asks of the file it is about to
// touch: is that file known as something other than what the present work
// makes? The program knows the IRC client's mirc.ini, the script's
// variables file, every file of the script's settings and trigger folders
// (settings, poll and command files), every record's trigger file, list
// ("csv"), report ("Rep") and missing lists, every file in a collection's
// folder, and its own files: the files it makes and uses in its folder (the
// program and its libraries, its start-up and registry files, the Cache,
// Log and Plugins folders, its help and change log; not a user's file or
// folder beside them), the Trash, its temporary folders and the places
// platform/OwnPlaces.h lists (the program itself, the instance lock, the
// presence socket, its settings in the home folder).
//
// Files are compared as they resolve on disk (platform/FolderIdentity.h):
// the same file written another way (a link, another drive letter, "..",
// other letter case, a hard link) is the same file, and a file not there yet
// is known by its place (its folder as it resolves, its name without case).
//
// What the records name is kept in one index per document, built once and
// kept current: a change of a record's list, report or folder marks the
// record (KnownFiles::RecordEdit, in every setter of those keys), a change
// of the list of records or of the document's folders rebuilds the index,
// and every question first takes in what was marked, so a record changed
// just now is known at once. The file in question is looked at on disk
// when asked (what it links to, its other hard links); the places of the
// records' files are looked at again when the index is older than some
// seconds. Asking costs the same at 20 or 20,000 records.
//
// Take one KnownFiles for a task and ask it per file:
//   KnownFiles known = KnownFiles::Take();
//   if (const std::string what = known.KnownAsOther(path, {name, FileRole::Report}); !what.empty())
//       refuse: write nothing, and log in red that `path` is `what`.
// KnownAsOther (below the class) asks once.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FolderIdentity.h"

class CCollectionInfo;
class CNimbarCheckDoc;
struct FolderCopy;
class KnownFilesIndex;

// What a piece of work makes of a file, or that it takes files (a set-aside,
// a hunt's move, a purge).
enum class FileRole { List, Report, MissingList, Taken };

struct KnownWork {
    std::string collection{};  // the record the work is for
    FileRole makes = FileRole::Taken;
    // A file the record's own list names (optional): such a file in the
    // collection's folder is the collection's, never its report.
    std::function<bool(const std::string& path)> ownListNames{};
    // The file was made by the program's own work (a list Make CSV wrote in
    // its work folder, a download): the program's temporary folders hold it
    // rightly, while every other known place still counts.
    bool madeByProgram = false;
};

class KnownFiles {
public:
    // What the program knows, from the one document (nothing without one).
    // Any thread. A caller that holds a record's lock passes
    // `underRecordLock`: a record changed since the index took it in is
    // then read only when its lock is free, and while one is busy its files
    // cannot be told, so every question is answered with that record ("the
    // files of collection B, busy now").
    static KnownFiles Take(bool underRecordLock = false);
    // The index built (or brought up to date) now, before any question, from
    // a copy of the document's folders (a thread that may not read them).
    void Prepare(const FolderCopy& folders) const;

    // Put at the start of anything that changes a record's csvPath,
    // reportPath or folderPath (under the record's lock): when it ends and
    // one of them changed, the index takes the record in again before it
    // answers the next question.
    class RecordEdit {
    public:
        explicit RecordEdit(const CCollectionInfo& record);
        ~RecordEdit();
        RecordEdit(const RecordEdit&) = delete;
        RecordEdit& operator=(const RecordEdit&) = delete;

    private:
        const CCollectionInfo& record_;
        std::string csv_, report_, folder_;
    };
    // The same after the change, for a record changed without a RecordEdit.
    static void RecordChanged(const CCollectionInfo& record);
    // The document's list of records changed (records added, dropped or
    // loaded again): the index is built again before the next answer.
    static void RecordsChanged(const CNimbarCheckDoc& doc);
    // The document goes, and its index with it.
    static void DocumentGone(const CNimbarCheckDoc& doc);
    // Moves with every change of a record's folder (a RecordEdit that
    // changed it, RecordChanged) and of a document's list of records: what
    // is built from every record's folder and trigger file (the sweep
    // guard's folders) is built again when it moved. `editing` is true
    // while a RecordEdit is under way: a record's keys may be changing.
    static uint64_t KeysGeneration(bool& editing);

    // The one question. What the file at `path` (Windows form) is known as
    // besides what `work` makes: "" when it is known as nothing else, else
    // a text such as "the list of collection BETA", "the IRC client's
    // mirc.ini", "a file in the folder of collection ALPHA".
    //  - Making a list, report or missing list: another record's list,
    //    report or missing list, the record's own list or report when it
    //    makes the other one, a file of the script, the IRC client or the
    //    program, and a file in any collection's folder (the file the work
    //    makes aside, unless the record's own list names it).
    //  - Taking files (FileRole::Taken): a file any record names as its
    //    list, report or missing list (the record's own too), and a file of
    //    the script, the IRC client or the program.
    std::string KnownAsOther(const std::string& path, const KnownWork& work) const;
    // The same; when the answer is another record's list or report (as the
    // record last read its trigger file), `record` gets that record's name
    // and which of its files it is, so that the caller can judge from the
    // trigger files as they are now.
    struct RecordFile {
        std::string collection;
        FileRole role = FileRole::Taken;
    };
    std::string KnownAsOther(const std::string& path, const KnownWork& work, RecordFile* record) const;

    // A file any record names (or a file of the script or the IRC client)
    // that lies in `folder` or below it, as both resolve; "" when none,
    // else "<path> is <what>".
    std::string KnownFileIn(const std::string& folder) const;

    // Every such file in `folder` or below it (a file several records name
    // comes once for each): what a command on a whole collection's
    // folder (a delete, a move) leaves where it is. `busy` gets "perhaps a
    // file of collection B (busy now)" while a record cannot be read: then
    // nothing can be told, and the list is empty.
    struct InFolder {
        std::string path, what;
        std::string collection;  // the record that names it ("" for a file of the script or the program)
        FileRole role = FileRole::Taken;  // List or Report: that record's list or report
    };
    std::vector<InFolder> KnownFilesIn(const std::string& folder, std::string* busy = nullptr) const;

    // The program's own folders (Cache, Log, plug-ins, its temporary
    // folders) and every Trash that are `folder` or lie below it, as they
    // resolve on disk, each once: what a command on a whole folder (a
    // delete, move, copy, backup, the check's sweep, a tidy) leaves where
    // it is and never enters. `what` names the folder ("the Trash", "the
    // program's Cache folder").
    std::vector<InFolder> OwnFoldersIn(const std::string& folder) const;

    // Whether the program may write into its work folder `folder`
    // (MissingCSV, OldCSV, NewCSV, a Removed folder) that lies in the
    // extra folder: "" when it may, else why not. Never through a link or
    // mount that leads out of the extra folder into a collection's folder or
    // into the folder of the IRC client, the script or its settings and
    // triggers.
    std::string WorkFolderRefusal(const std::string& folder) const;

private:
    // The index as it is now, with what was marked taken in; `busy` gets a
    // marked record that could not be read.
    KnownFilesIndex* Current(std::string& busy) const;

    std::shared_ptr<KnownFilesIndex> index_;
    // The file in question and the folders asked about, resolved once for
    // this KnownFiles.
    std::shared_ptr<plat::FolderResolver> resolver_ = std::make_shared<plat::FolderResolver>();
    bool underRecordLock_ = false;
};

// KnownFiles::Take().KnownAsOther(path, work), for a single question.
std::string KnownAsOther(const std::string& path, const KnownWork& work, bool underRecordLock = false);
