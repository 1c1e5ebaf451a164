/*
 * Reads a window's field, converts its text to the shared form and tells the user when that fails.
 * TakeTypedText and TakeTypedPath both go through Take, which either stores the converted text or
 * hands the reason to RefuseTyped.
 */
#include "ui/dialogs/TypedText.h"

#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/UserInteraction.h"

#include <wx/textentry.h>
#include <wx/window.h>

bool TypedTextForm(const wxString& typed, const std::string& field, std::string& text, std::string& why, bool secret) {
    return SharedTextForm(field, typed.utf8_string(), text, why, secret);
}

bool TypedPathForm(const wxString& typed, const std::string& field, std::string& path, std::string& why) {
    return SharedPathForm(typed.utf8_string(), path, why, {field, true});
}

bool RefuseTyped(const std::string& why, wxWindow* field) {
    AddLogLine(MakeRedText(why));
    if (UserInteraction* ui = GetUserInteraction()) ui->MessageBox(why, "NimbarCheck", MB_OK | MB_ICONWARNING);
    if (field) field->SetFocus();
    return false;
}

namespace {

wxString TextOf(wxWindow* field) {
    // A null field, or a control without a text entry interface, makes the cast give null and
    // counts as empty text.
    const auto* entry = dynamic_cast<const wxTextEntry*>(field);
    return entry ? entry->GetValue() : wxString();
}

bool Take(bool path, wxWindow* field, const std::string& name, std::string& out, bool secret) {
    // The conversion fills a local first, so out changes only on success.
    std::string taken, why;
    const bool ok =
        path ? TypedPathForm(TextOf(field), name, taken, why) : TypedTextForm(TextOf(field), name, taken, why, secret);
    if (!ok) return RefuseTyped(why, field);
    out = std::move(taken);
    return true;
}

}  // namespace

bool TakeTypedText(wxWindow* field, const std::string& name, std::string& out, bool secret) {
    return Take(false, field, name, out, secret);
}
bool TakeTypedPath(wxWindow* field, const std::string& name, std::string& out) {
    return Take(true, field, name, out, false);
}
