/*
 * Builds a borderless-looking, always-on-top frame with the program icon on the left and two lines
 * of text on the right. The constructor only lays the window out and centres it; showing and
 * destroying it are left to the caller.
 */
#include "ui/main/SplashWindow.h"

#include "model/ProgramVersion.h"
#include "ui/main/ProgramIcons.h"
#include "ui/main/WxText.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

CSplashWindow::CSplashWindow()
    : wxFrame(nullptr, wxID_ANY, "NimbarCheck", wxDefaultPosition, wxDefaultSize,
              wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP | wxBORDER_SIMPLE) {
    SetBackgroundColour(*wxWHITE);
    auto* s = new wxBoxSizer(wxHORIZONTAL);
    wxIcon icon = ProgramIcon(128, 48);
    wxBitmap bmp;
    bmp.CopyFromIcon(icon);
    s->Add(new wxStaticBitmap(this, wxID_ANY, bmp), 0, wxALL | wxALIGN_CENTER_VERTICAL, 16);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    auto* name = new wxStaticText(this, wxID_ANY, ToWx(GetCreatedByText()));
    name->SetFont(name->GetFont().Bold().Scaled(1.4f));
    texts->Add(name, 0, wxBOTTOM, 8);
    texts->Add(new wxStaticText(this, wxID_ANY, "Loading collections..."));
    s->Add(texts, 0, wxTOP | wxBOTTOM | wxRIGHT | wxALIGN_CENTER_VERTICAL, 16);
    // The sizers must be filled by now, because the frame takes its size from them and Centre
    // needs that size.
    SetSizerAndFit(s);
    Centre();
}
