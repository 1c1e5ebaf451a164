#pragma once
// The note of the sources a move to another file system is about to
// remove. Such a move names its copy (durable) and then removes the source:
// a power cut or a kill between the two leaves the file at both places. So
// before the first copy of a batch is named, each source -> copy pair is
// noted in a small file (written to a temporary, flushed, renamed, its
// folder flushed); the note goes once every source's removal is on the disk.
// Its writer holds it locked while it lives. The next start settles what a
// run that ended left (SettleRemovalNotes): where the copy is whole with the
// source's bytes, the source goes (only where the copy is another file on
// disk); where the copy is the move's own and not whole, the copy goes and
// the source stays; each said. A move whose caller keeps a note of its own
// (a collection's move) asks for none (FileOpOptions::ownNote).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace plat {

// The folder the notes lie in (native; the program's settings folder), asked
// at each note: "" or unset, no note is written and such moves go as before.
void SetRemovalNoteFolder(std::function<std::string()> nativeFolder);
std::string RemovalNoteFolder();

// A file noted, or a symbolic link (its "bytes" are its target's text), or
// the folder a moved folder's files lie in (the files below it are noted
// each after it): the start finds the folder's copy by its identity (under
// a free name beside its target when the target was taken), each file's
// copy in it, and removes the folders it emptied that the copy holds too.
struct PendingRemoval {
    enum Kind { File, Link, Folder };
    std::string source;  // native
    std::string target;  // native, the name the copy is to have
    dev_t copyDevice = 0;  // the copy (its temporary: the name keeps it)
    ino_t copyInode = 0;
    uint64_t size = 0;
    Kind kind = File;
};

// A path or name as one field of a note's line: '%', tab and the bytes
// below 32 as %XX; and back (false for a field not so written).
std::string EscapeNoteField(const std::string& text);
bool UnescapeNoteField(const std::string& field, std::string& text);

// One note, for its lifetime: Write before the first copy is named; the
// destructor removes it when every source noted is gone and on the disk
// (their folders flushed), else leaves it for the next start.
class RemovalNote {
public:
    RemovalNote() = default;
    ~RemovalNote();
    RemovalNote(const RemovalNote&) = delete;
    RemovalNote& operator=(const RemovalNote&) = delete;
    // True when the note is on the disk, or when no note folder is set
    // (nothing to do); false (errno set, `why` saying so) when it could not
    // be made to last: then no copy may be named.
    bool Write(const std::vector<PendingRemoval>& pairs, std::string& why);
    bool Written() const { return fd_ >= 0; }
    // The folders of sources gone that the remover has flushed since their
    // removal (a batch flushes each once): not flushed again as the note
    // goes.
    void FoldersFlushed(const std::set<std::string>& nativeFolders);

private:
    std::string path_;
    int fd_ = -1;
    std::vector<PendingRemoval> pairs_;
    std::set<std::string> flushed_;
};

// Settles the notes of runs that ended (their lock free) in the note folder:
// each pair as said above, then the note goes (it stays when a step was
// refused: a red line says so, and the next start tries again). `say` gets
// each line (`red` for a refusal or a doubt); `mayRemove` is asked before a
// source or copy is removed (native path; null: always). The number of
// files settled.
int SettleRemovalNotes(const std::function<void(const std::string& line, bool red)>& say,
                       const std::function<bool(const std::string& native, std::string& why)>& mayRemove = {});

}  // namespace plat
