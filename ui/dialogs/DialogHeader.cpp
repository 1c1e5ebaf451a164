/*
 * Paints the title banner of a dialog and fits it in above the dialog's controls. The object
 * exists before its window does: texts, colours and font heights are kept in fields, and
 * AttachToDialog later creates the window from them. From then on a setter stores its value and
 * asks for a repaint through Changed, and OnPaint works out the whole layout anew from the fields.
 * The texts also feed WindowTitle, which TitleDialog hands to the parent dialog.
 */
#include "ui/dialogs/DialogHeader.h"

#include "foundation/TextUtils.h"
#include "ui/dialogs/FontObject.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <random>
#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

// The generator starts from a fixed number, so repeated calls give the same picture.
wxImage BrushedMetalPicture() {
    constexpr int w = 600, h = 41;
    wxImage img(w, h);
    std::mt19937 rng(408);
    std::uniform_int_distribution<int> noise(-10, 10);
    // Horizontal streaks: each row drifts slowly around its own grey.
    for (int y = 0; y < h; ++y) {
        // A row starts at 95 with noise of -10 to 10, plus a rise towards the bottom: 0 in row 0,
        // 40 * 30 / 41 = 29 in the last row.
        int level = 95 + noise(rng) + (y * 30) / h;
        for (int x = 0; x < w; ++x) {
            // The grey drifts by at most 3 on every seventh pixel and is held within 80 to 135;
            // the finer noise below adds up to 5 either way, so pixels lie between 75 and 140.
            if (x % 7 == 0) level = std::clamp(level + noise(rng) / 3, 80, 135);
            const int v = std::clamp(level + noise(rng) / 2, 0, 255);
            img.SetRGB(x, y, v, v, v);
        }
    }
    return img;
}

// Leaves the window uncreated, so a dialog can hold the banner as a member and fill it in before
// AttachToDialog.
CDialogHeader::CDialogHeader()
    : m_iconW(wxSystemSettings::GetMetric(wxSYS_ICON_X)),
      m_iconH(wxSystemSettings::GetMetric(wxSYS_ICON_Y)),
      m_bottomEdge(std::max(0, wxSystemSettings::GetMetric(wxSYS_EDGE_Y))),
      m_back(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)),
      m_text(*wxBLACK) {
    // GetMetric answers -1 for a size the system does not know; the layout then counts on 32
    // pixels.
    if (m_iconW <= 0) m_iconW = 32;
    if (m_iconH <= 0) m_iconH = 32;
    m_picture.Attach(BrushedMetalPicture());
    MakeFonts();
}

void CDialogHeader::MakeFonts() {
    m_titleFont = MakeFont("Tahoma", m_titleHeight, 700);
    m_descFont = MakeFont("Tahoma", m_descHeight, 400);
}

// The icon and the two text lines are each measured with border and margins. With a 32 pixel icon
// and the default fonts that is 32 + 1 + 10 = 43 and 1 + 10 + 15 + 13 + 2 = 41, so the floor of 45
// decides.
int CDialogHeader::MinimumHeight() const {
    return std::max({m_iconH + m_border + 2 * m_margin,
                     m_border + 2 * m_margin + m_titleHeight + m_descHeight + 2, 45});
}

void CDialogHeader::SetHeaderHeight(int h) {
    m_height = std::max(h, MinimumHeight());
    if (GetHandle()) SetSize(-1, -1, -1, m_height, wxSIZE_USE_EXISTING);
    // The sizer keeps its own minimum for the banner; without the new one its next layout would go
    // by the old height.
    if (GetContainingSizer()) GetContainingSizer()->GetItem(this)->SetMinSize(-1, m_height);
    Changed();
}

void CDialogHeader::AttachToDialog(wxWindow* dialog) {
    if (!dialog || !dialog->GetHandle()) return;
    // The font heights may have changed since m_height was set, so it is raised to the present
    // minimum before it is used below.
    SetHeaderHeight(m_height);
    const wxSize client = dialog->GetClientSize();
    Create(dialog, wxID_ANY, wxPoint(0, 0), wxSize(client.x, m_height), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetCanFocus(false);
    Bind(wxEVT_PAINT, &CDialogHeader::OnPaint, this);
    if (wxSizer* old = dialog->GetSizer()) {
        // The sizer keeps the layout: the banner becomes its first row.
        auto* top = new wxBoxSizer(wxVERTICAL);
        // False keeps the old sizer alive: it goes back in as the second row.
        dialog->SetSizer(top, false);
        top->Add(this, 0, wxEXPAND);
        top->Add(old, 1, wxEXPAND);
        top->GetItem(this)->SetMinSize(-1, m_height);
    } else {
        MoveCtrls(dialog);
    }
    dialog->SetClientSize(client.x, client.y + m_height);
    if (dialog->GetSizer()) dialog->Layout();
    TitleDialog();
}

// Prefers the description to the title. A doubled ampersand becomes a single one, and the search
// goes on behind it, so four in a row become two.
std::string CDialogHeader::WindowTitle() const {
    std::string banner = TrimBlanks(m_description.empty() ? m_title : m_description);
    for (size_t at = banner.find("&&"); at != std::string::npos; at = banner.find("&&", at + 1)) banner.erase(at, 1);
    return banner.empty() || banner == "NimbarCheck" ? "NimbarCheck" : "NimbarCheck - " + banner;
}

void CDialogHeader::TitleDialog() {
    // No title bar of its own: the window manager still names the dialog as
    // its banner does.
    auto* dialog = dynamic_cast<wxTopLevelWindow*>(GetParent());
    if (!dialog) return;
    const wxString title = ToWx(WindowTitle());
    if (dialog->GetTitle() != title) dialog->SetTitle(title);
}

// Shifts from the present positions, so a second call moves the controls down once more. Top-level
// children are passed over because their positions are on the screen, not in the dialog.
void CDialogHeader::MoveCtrls(wxWindow* dialog) {
    for (wxWindow* child : dialog->GetChildren()) {
        if (child == this || child->IsTopLevel()) continue;
        const wxPoint p = child->GetPosition();
        child->Move(p.x, p.y + m_height);
    }
}

// May come before or after AttachToDialog: without a parent TitleDialog does nothing, and
// AttachToDialog calls it again.
void CDialogHeader::SetHeaderData(const wxIcon& icon, const std::string& title, const std::string& description) {
    m_icon = icon;
    m_title = title;
    m_description = description;
    Changed();
    TitleDialog();
}

// Leaves m_height as it is; a larger font counts at the next SetHeaderHeight or AttachToDialog.
void CDialogHeader::SetTitleFontHeight(int h) {
    m_titleHeight = h;
    MakeFonts();
    Changed();
}

void CDialogHeader::SetDescriptionFontHeight(int h) {
    m_descHeight = h;
    MakeFonts();
    Changed();
}

void CDialogHeader::SetBackgroundColour2(const wxColour& c) {
    m_back = c;
    Changed();
}

void CDialogHeader::SetTextColour(const wxColour& c) {
    m_text = c;
    Changed();
}

void CDialogHeader::SetUsePicture(bool on) {
    m_usePicture = on;
    Changed();
}

void CDialogHeader::SetAlignment(Align a) {
    m_align = a;
    Changed();
}

void CDialogHeader::Changed() {
    if (GetHandle()) Refresh(false);
}

// Falls from 255 by up to 32: character 0 of 10 gets 255, character 5 gets 239, character 9 gets
// 226. An n of 0 counts as 1, which avoids a division by zero.
wxColour CDialogHeader::FadingColour(size_t k, size_t n) {
    n = std::max<size_t>(n, 1);
    const int grey = static_cast<int>(255 - 32.0 * double(k) / double(n)) & 0xFF;
    return wxColour(grey, grey, grey);
}

void CDialogHeader::DrawTextIn(wxDC& dc, const wxString& text, const wxRect& r) const {
    const wxString shown = wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, std::max(0, r.width));
    const int w = dc.GetTextExtent(shown).x;
    int x = r.x;
    if (m_align == alignCentre) x = r.x + (r.width - w) / 2;
    else if (m_align == alignRight) x = r.GetRight() + 1 - w;
    dc.DrawText(shown, x, r.y);
}

// Places the shortened text as a whole, then draws it character by character, since each has its
// own colour, and moves on by that character's width.
void CDialogHeader::DrawFadingText(wxDC& dc, const wxString& text, wxRect r) const {
    const wxString shown = wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, std::max(0, r.width));
    const int w = dc.GetTextExtent(shown).x;
    int x = r.x;
    if (m_align == alignCentre) x = r.x + (r.width - w) / 2;
    else if (m_align == alignRight) x = r.GetRight() + 1 - w;
    const size_t n = shown.length();
    for (size_t k = 0; k < n; ++k) {
        dc.SetTextForeground(FadingColour(k, n));
        const wxString c(shown[k]);
        dc.DrawText(c, x, r.y);
        x += dc.GetTextExtent(c).x;
    }
}

void CDialogHeader::OnPaint(wxPaintEvent&) {
    wxPaintDC paint(this);
    const wxRect client = GetClientRect();
    // Declared after the paint DC and so destroyed before it: its destructor copies the finished
    // picture to the window while that DC still exists.
    CMemDC2 mem(paint, &client);
    wxDC& dc = mem.DC();
    if (m_usePicture) {
        // The picture fills the banner; the area it leaves is black.
        dc.SetBrush(*wxBLACK_BRUSH);
        dc.DrawRectangle(client);
        wxRect to(client.GetPosition(), m_picture.GetSize());
        // Stretched only where the client area is larger than the picture: a client of 520 x 60
        // gives 600 x 60, and the window cuts off the right end.
        to.width = std::max(to.width, client.width);
        to.height = std::max(to.height, client.height);
        m_picture.Draw(dc, &to);
    } else {
        wxRect fill = client;
        fill.height -= m_bottomEdge;
        dc.SetBrush(wxBrush(m_back));
        dc.DrawRectangle(fill);
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT)));
        dc.DrawLine(client.GetLeft(), client.GetBottom(), client.GetLeft(), client.GetTop());
        dc.DrawLine(client.GetLeft(), client.GetTop(), client.GetRight(), client.GetTop());
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
        dc.DrawLine(client.GetRight(), client.GetTop(), client.GetRight(), client.GetBottom());
        // A line leaves out its end point, so it runs to one pixel left of the edge to colour the
        // corner too.
        dc.DrawLine(client.GetRight(), client.GetBottom(), client.GetLeft() - 1, client.GetBottom());
    }
    const bool hasIcon = m_icon.IsOk();
    if (hasIcon) dc.DrawIcon(m_icon, m_margin, m_margin);

    wxRect title;
    // With a 32 pixel icon the title starts at 10 + 5 + 32 = 47; with m_reserveIconSpace it does
    // so without an icon as well.
    title.x = client.x + m_textOffset + ((hasIcon || m_reserveIconSpace) ? m_margin + m_iconW : 0);
    const int right = client.GetRight() + 1 - m_border - m_margin;
    // Centred texts keep as much space on the right as on the left.
    const int inset = m_align == alignCentre ? title.x - client.x : 0;
    title.width = right - inset - title.x;
    title.y = client.y + m_margin;
    title.height = m_titleHeight;
    wxRect desc = title;
    // The indent lies on the side the text is aligned to: left-aligned text starts 10 pixels
    // further in, right-aligned text ends 10 pixels earlier, centred text has none.
    if (m_align == alignLeft) desc.x += m_descIndent;
    if (m_align != alignCentre) desc.width -= m_descIndent;
    desc.y = title.GetBottom() + 1;
    desc.height = client.GetBottom() + 1 - desc.y;

    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(m_text);
    const auto draw = [&](const wxFont& font, const std::string& text, const wxRect& r) {
        dc.SetFont(font);
        if (m_usePicture) DrawFadingText(dc, ToWx(text), r);
        else DrawTextIn(dc, ToWx(text), r);
    };
    draw(m_titleFont, m_title, title);
    draw(m_descFont, m_description, desc);
}
