#pragma once
// The IRC client's own files: a folder is the client's folder when it holds
// "mirc.ini" and that file's [rfiles] names a loaded script file whose
// [variables] has a non-empty "n0" (the variables file).
#include <string>

// The variables file of the folder the load last read; empty until then. A
// look at another folder (a dialog's), or at this one while its files are
// away, leaves it as it is.
std::string GetVariablesFilePath();
bool IsMircFolder(const std::string& folder);
// Whether the folder is the client's; `variablesFile` receives the file.
bool CheckMircScriptSettings(const std::string& folderWithBackslash, std::string* variablesFile = nullptr);
// Takes the variables file of `folder` as the program's (the load, for the
// folder it reads); false, leaving the one known, when it cannot be read now.
bool TakeVariablesFileOf(const std::string& folder);

// Why a folder is not the IRC client's as its files are now. `Away`: its
// mirc.ini, or a script file mirc.ini names (one of them is the variables
// file), is missing, empty or cut short, in a folder that is there: the
// client rewrites mirc.ini when its options are saved, so the folder is
// looked at again, as a trigger file away for a moment is. `Unreadable`:
// that file is saved as UTF-16, which the program cannot read (`why` says
// so, naming the file). `file` names the file concerned.
struct MircFolderLook {
    enum class Kind { Client, Away, Unreadable, NotClient } kind = Kind::NotClient;
    std::string file, why;
};
MircFolderLook LookAtMircFolder(const std::string& folder);
