#pragma once
// The files the program knows by role, and the one question every write,
// replace, archive, set-aside and purge asks of the file it is about to
// touch: is that file known as something other than what the present work
// makes? The program knows the IRC client's mirc.ini, the script's
// variables file, every file of the script's settings and trigger folders
// (settings, poll and command files), every record's trigger file, list
// ("csv"), report ("Rep") and missing lists, and every file in a
// collection's folder.
//
// Files are compared as they resolve on disk (platform/FolderIdentity.h):
// the same file written another way (a link, another drive letter, "..",
// other letter case, a hard link) is the same file, and a file not there yet
// is known by its place (its folder as it resolves, its name without case).
//
// Take one KnownFiles for a task (it reads every record once, each under its
// own lock) and ask it per file:
//   KnownFiles known = KnownFiles::Take();
//   if (const std::string what = known.KnownAsOther(path, {name, FileRole::Report}); !what.empty())
//       refuse: write nothing, and log in red that `path` is `what`.
// KnownAsOther (below the class) asks once, with a fresh snapshot.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/FolderIdentity.h"

// What a piece of work makes of a file, or that it takes files (a set-aside,
// a hunt's move, a purge).
enum class FileRole { List, Report, MissingList, Taken };

struct KnownWork {
    std::string collection{};  // the record the work is for
    FileRole makes = FileRole::Taken;
    // A file the record's own list names (optional): such a file in the
    // collection's folder is the collection's, never its report.
    std::function<bool(const std::string& path)> ownListNames{};
};

class KnownFiles {
public:
    // What the program knows now, from the one document (nothing without
    // one). Any thread. A caller that holds a record's lock passes
    // `underRecordLock`: another record is then read only when its lock is
    // free, and while one is busy its files cannot be told, so every
    // question is answered with that record ("the files of collection B,
    // busy now").
    static KnownFiles Take(bool underRecordLock = false);

    // The one question. What the file at `path` (Windows form) is known as
    // besides what `work` makes: "" when it is known as nothing else, else
    // a text such as "the list of collection BETA", "the IRC client's
    // mirc.ini", "a file in the folder of collection ALPHA".
    //  - Making a list, report or missing list: another record's list,
    //    report or missing list, the record's own list or report when it
    //    makes the other one, a file of the script or the IRC client, and a
    //    file in any collection's folder (the file the work makes aside,
    //    unless the record's own list names it).
    //  - Taking files (FileRole::Taken): a file any record names as its
    //    list, report or missing list (the record's own too), and a file of
    //    the script or the IRC client.
    std::string KnownAsOther(const std::string& path, const KnownWork& work) const;

    // A file any record names (or a file of the script or the IRC client)
    // that lies in `folder` or below it, as both resolve; "" when none,
    // else "<path> is <what>".
    std::string KnownFileIn(const std::string& folder) const;

    // Whether the program may write into its work folder `folder`
    // (MissingCSV, OldCSV, NewCSV, a Removed folder) that lies in the
    // extra folder: "" when it may, else why not. Never through a link or
    // mount that leads out of the extra folder into a collection's folder or
    // into the folder of the IRC client, the script or its settings and
    // triggers.
    std::string WorkFolderRefusal(const std::string& folder) const;

private:
    struct Entry {
        std::string path, what, collection;
        FileRole role = FileRole::Taken;  // Taken: a file of the script or the IRC client
        plat::FolderId id{};
        bool exists = false;
    };
    struct Folder {
        std::string folder, what, collection;  // collection: set for a collection's folder
    };
    const Entry* Match(const std::string& path, const KnownWork& work) const;
    const Folder* FolderHolding(const std::string& path, bool collections) const;
    std::string MissingListOf(const std::string& path, const KnownWork& work) const;

    std::shared_ptr<plat::FolderResolver> resolver_ = std::make_shared<plat::FolderResolver>();
    std::vector<Entry> entries_;
    std::unordered_multimap<std::string, std::size_t> byPlace_;
    std::unordered_multimap<plat::FolderId, std::size_t, plat::FolderIdHash> byId_;
    std::vector<Folder> folders_;
    std::unordered_map<plat::FolderId, std::size_t, plat::FolderIdHash> folderIds_;
    std::string missingFolder_, extraFolder_, ircFolder_, scriptFolder_;
    std::vector<std::string> names_;  // every record's name (missing lists)
    std::string busy_;                // a record that could not be read
};

// KnownFiles::Take().KnownAsOther(path, work), for a single question.
std::string KnownAsOther(const std::string& path, const KnownWork& work, bool underRecordLock = false);
