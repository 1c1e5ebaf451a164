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
