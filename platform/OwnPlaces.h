#pragma once
// The program's own places on disk that only the code that makes them knows
// (the program and its libraries, the single-instance lock, the presence
// socket, the settings file in the home folder, the help and change log it
// writes beside itself, the folders the program makes for its
// temporaries): each is named here once, by that code, and the known-files
// question (model/KnownFiles.h) refuses a record's file that is one of them
// or lies in one. The start-up and registry files, the Cache, Log and
// Plugins folders, the Trash and the folders of the document are known to
// that question without this list. Any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct OwnPlace {
    std::string native;  // absolute native path, without a trailing "/"
    std::string what;    // "the program's instance lock"
    bool temporary = false;  // a folder the program makes its work files in
};

// Adds a place (a file or a folder); a place named twice is kept once.
// `temporary`: a folder of the program's temporaries, where the files its
// present work makes (a new list, a download) rightly lie.
void NoteOwnPlace(const std::string& native, const std::string& what, bool temporary = false);
// Every place noted so far, in the order noted.
std::vector<OwnPlace> OwnPlaces();
// Changes with every place added: a copy of the list is current while this
// stays the same.
uint64_t OwnPlacesGeneration();

}  // namespace plat
