#pragma once
// A record given a folder by the user (Setup, a new collection) or by the
// folder templates (the default setup). The check that follows sets aside
// every file of the folder that the record's list does not name, so a
// folder that holds such files becomes the record's only as the user
// agrees: asked first, with the files named (the first few and a count),
// No the default and the answer where no one can be asked; where no one is
// asked (the templates at work) it is refused. On No or a refusal the
// record keeps the folder it had, nothing is written, the files stay where
// they are, and a red line says so; on Yes a line says what the check will
// do with them.
// The folder is looked at with a bound: its walk stops once the count is
// full or after a bound of entries, so a folder of any size answers at once.
// Ask with no record lock held: the question waits for the user.
#include <cstddef>
#include <string>
#include <vector>

class CCollectionInfo;

// What a folder holds that a list does not name.
struct FolderStrangers {
    static constexpr std::size_t kMostNamed = 8;  // named in a question or a line
    static constexpr int kMostCounted = 1000;     // the count stops here
    std::vector<std::string> named;  // the first few, below the folder ("sub\a.jpg")
    int count = 0;                   // all found (up to kMostCounted)
    bool more = false;               // the look stopped at its bound: there may be more than `count`
    bool Any() const { return count > 0 || more; }
    // "a.jpg, sub\b.jpg and 10 more (12 files)"
    std::string List() const;
};

// The files in `folder` and below that the list at `csvPath` does not name
// (ModelHooks::listedPlaces): places compared without case, links, the
// program's leftovers and its work folders left out, as the check leaves them.
FolderStrangers FindFolderStrangers(const std::string& folder, const std::string& csvPath);

enum class StrangerFolder { ask, refuse };

// Whether `c` may be given `folder`, judged against the list at `csvPath`
// (the list the record will have): true at once for the folder it has, one
// that is not there and one whose files the list names; else asked or
// refused as above. `agreed` gets what the user agreed to.
bool MayGiveFolder(const CCollectionInfo& c, const std::string& folder, const std::string& csvPath,
                   StrangerFolder how, FolderStrangers& agreed);
// Once the folder is the record's: what becomes of the files the user agreed to.
void SayFolderTaken(const CCollectionInfo& c, const std::string& folder, const FolderStrangers& agreed);
// MayGiveFolder, then SetPath (SetPathOnly where `make` is false: the folder
// is not made), then SayFolderTaken. False when refused.
bool GiveFolder(CCollectionInfo& c, const std::string& folder, const std::string& csvPath, StrangerFolder how,
                bool make = true);
