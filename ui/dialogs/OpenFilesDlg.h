#pragma once
// The open dialog of the program's file-list pickers: several files at once
// and a default extension. A name typed without an extension gets the default
// one (".csv" for "csv") when the name as typed is no file; the dialog stays
// open, saying so, while a chosen file does not exist or has no form the
// shared files can hold (a character outside Windows-1252, named; no drive
// letter for its folder). Window thread only.
#include <string>
#include <vector>
#include <wx/string.h>

class wxWindow;

// The chosen files in Windows form, in the order the dialog returns them;
// none on Cancel.
std::vector<std::string> AskFilesToOpen(wxWindow* parent, const wxString& title, const wxString& wildcard,
                                        const std::string& defaultExtension);

// The default-extension rule for one chosen file (a native path).
std::string WithDefaultExtension(const std::string& nativePath, const std::string& extension);
