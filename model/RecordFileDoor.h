#pragma once
// The one door between a file a record names (its list, report or missing
// list) and a file operation on it: a move, copy, rename, archive, replace,
// delete or write. Every command that does such an operation passes here
// first, so a new command cannot forget the question of model/KnownFiles.h:
// is that file known as something else than what the work is about?
//
// A refusal changes nothing and logs one red line that names the record and
// the file:  "<what is not done>: <path> is <what the file is known as>",
// for example "The CSV of BIRDS is not moved: Z:\irc\mirc.ini is the IRC
// client's mirc.ini".
//
//   if (!PassDoor(known, path, {name, FileRole::Report}, "The report of " + name + " is not deleted"))
//       return;  // nothing changed, the line is logged
#include <string>
#include <vector>

#include "model/KnownFiles.h"

class CCollectionInfo;

// Asks `known` (a snapshot taken for this work) about `path`; true when the
// operation may go on. An empty path passes (there is no file to touch).
bool PassDoor(const KnownFiles& known, const std::string& path, const KnownWork& work, const std::string& notDone);
// The same with a snapshot of its own (see KnownFiles::Take for
// `underRecordLock`).
bool PassDoor(const std::string& path, const KnownWork& work, const std::string& notDone,
              bool underRecordLock = false);

// A record's name, folder and list (and report). A file in its folder that
// its list names is one of the collection's files, never its list or
// report; while the list cannot be read to tell, any file in its folder may
// be one.
struct RecordOwn {
    std::string name, folder, csvPath, reportPath;
    static RecordOwn Of(const CCollectionInfo& c);  // takes the record's lock
};

// What the file at `path` is known as besides what the record makes of it
// (`makes`: its list or its report), its own list's files included; "" when
// nothing else.
// `record`: see KnownFiles::KnownAsOther.
std::string KnownAsOther(const KnownFiles& known, const std::string& path, const RecordOwn& own, FileRole makes,
                         KnownFiles::RecordFile* record = nullptr);
// The door for the record's own list or report, its own list's files
// included.
bool PassDoor(const KnownFiles& known, const std::string& path, const RecordOwn& own, FileRole makes,
              const std::string& notDone);
bool PassDoor(const std::string& path, const RecordOwn& own, FileRole makes, const std::string& notDone,
              bool underRecordLock = false);

// For a file taken for collection `name` (a file offered to it, found for
// it, or lying in its list's way) that is to be moved or deleted: it passes
// when it is no file any record names (the record's own list included), no
// file of the script or the IRC client, and lies in no other collection's
// folder. `madeByProgram`: a file the program's own work made (a new list
// from Make CSV's work folder or a download), which the program's temporary
// folders rightly hold.
bool PassDoorTaking(const KnownFiles& known, const std::string& path, const std::string& name,
                    const std::string& notDone, bool madeByProgram = false);

// A record's report deleted through the door and the careful delete (to the
// Trash when the program's deletes go there), never unlinked outright.
enum class ReportDelete {
    Deleted,  // the file is gone
    NoFile,   // there was no file to delete
    Refused,  // the file is known as something else: it stays (red line)
    Failed,   // the delete failed: it stays (red line)
};
ReportDelete DeleteRecordReport(const std::string& path, const RecordOwn& own, bool underRecordLock = false);

// A command on a whole collection's folder (a delete, a move): the files in
// it that stay where they are. Every file known as something else stays,
// each said in a red line "<name>: <path> stays where it is - it is <what>";
// so do the record's own list and report, unless `ownGo` (a move, which
// carries them along: `ownList` and `ownReport` name them, and the record
// names them where they went).
struct FolderDoor {
    bool refused = false;            // a record is busy now: nothing can be told, so nothing is done (red line)
    std::vector<std::string> stay;   // the files that stay, each once
    std::string ownList, ownReport;  // with `ownGo`: the record's own list and report that lie in the folder
};
FolderDoor PassFolderDoor(const KnownFiles& known, const std::string& folder, const RecordOwn& own, bool ownGo,
                          const std::string& notDone);

// A file the user typed as the output of a command (a torrent, an export, a
// list made for a folder, a burn project): it passes when it is no file any
// record names, no file of the script, the IRC client or the program, and
// lies in no collection's folder but that of `own` (the record the output is
// for; none: no name), where a file its list names stays its own. A refusal
// logs "<notDone>: <path> is <what>". A file already there is replaced only
// when the user answers Yes to "<path> already exists.\nDo you want to
// replace it?" (No is the default); No logs "<notDone>: <path> is kept as it
// is". `askReplace` false: the work never replaces a file (a clash gets a
// free name), so nothing is asked. A path that ends in a separator asks of
// the folder. Any thread: the question goes through the user interaction
// (`underRecordLock`: see KnownFiles::Take; the window thread passes it so
// it never waits on a record).
bool PassOutputDoor(const std::string& path, const RecordOwn& own, const std::string& notDone, bool askReplace = true,
                    bool underRecordLock = false);
