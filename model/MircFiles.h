#pragma once
// The IRC client's own files: a folder is the client's folder when it holds
// "mirc.ini" and that file's [rfiles] names a loaded script file whose
// [variables] has a non-empty "n0" (the variables file).
#include <string>

// The variables file of the last accepted folder; empty until then.
std::string GetVariablesFilePath();
bool IsMircFolder(const std::string& folder);
bool CheckMircScriptSettings(const std::string& folderWithBackslash);
