#pragma once
// The one way from text a window gives (typed into a field, or picked in a
// file or folder dialog) to the form the shared files hold: Windows-1252
// text, and for a path a drive letter and backslashes. A text without that
// form is never taken as an empty or shortened one: the conversion fails,
// and `why` names the field and the character ("Output path: the character
// U+03A3 of ..."), so the caller refuses and stores nothing. Window thread
// only (the refusal shows a box).
#include <string>
#include <wx/string.h>

class wxWindow;

// The Windows-1252 form of a text typed into `field` (SharedTextForm); a
// `secret` (a password) is not repeated in `why`.
bool TypedTextForm(const wxString& typed, const std::string& field, std::string& text, std::string& why,
                   bool secret = false);

// The shared form of a path typed into `field` or picked for it, native
// ("/home/me/pics/") or with a drive letter (SharedPathForm). An empty text
// stays empty: whether a path is needed is the caller's to say.
bool TypedPathForm(const wxString& typed, const std::string& field, std::string& path, std::string& why);

// Says a refusal: a red line in the log, a warning box, and the field (when
// given) takes the focus, keeping what was typed. Returns false.
bool RefuseTyped(const std::string& why, wxWindow* field = nullptr);

// TypedTextForm / TypedPathForm of a field's own text, refused as above on failure;
// `out` is left as it was then.
bool TakeTypedText(wxWindow* field, const std::string& name, std::string& out, bool secret = false);
bool TakeTypedPath(wxWindow* field, const std::string& name, std::string& out);
