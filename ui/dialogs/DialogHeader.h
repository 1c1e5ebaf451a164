#pragma once
// The title banner across the top of every stand-alone dialog: an icon, a
// title and a description line. AttachToDialog grows the dialog by the
// banner's height and moves every other control down by as much. A press on
// the banner drags the dialog (CAniDialog). Window thread only.
#include "ui/dialogs/Dib.h"

#include <string>
#include <wx/font.h>
#include <wx/icon.h>
#include <wx/window.h>

class CDialogHeader : public wxWindow {
public:
    enum Align { alignLeft = 0, alignCentre = 1, alignRight = 2 };

    CDialogHeader();

    // Creates the banner in the dialog, grows the dialog and moves its
    // controls down (see above). Nothing happens before the dialog exists.
    void AttachToDialog(wxWindow* dialog);
    // Moves every other child of the dialog down by the banner height.
    void MoveCtrls(wxWindow* dialog);

    // The dialog the banner is attached to takes its texts as its title in
    // the window manager (its task list, Alt+Tab): "NimbarCheck - <description>".
    void SetHeaderData(const wxIcon& icon, const std::string& title, const std::string& description);
    // That title, from the banner's texts.
    std::string WindowTitle() const;
    void SetTitleFontHeight(int h);
    void SetDescriptionFontHeight(int h);
    void SetBackgroundColour2(const wxColour& c);
    void SetTextColour(const wxColour& c);
    void SetUsePicture(bool on);
    void SetAlignment(Align a);
    // Stores the larger of h and the smallest height that shows the icon
    // and both text lines.
    void SetHeaderHeight(int h);

    int GetHeaderHeight() const { return m_height; }
    int MinimumHeight() const;
    const std::string& GetTitle() const { return m_title; }
    const wxIcon& GetIcon() const { return m_icon; }
    const std::string& GetDescription() const { return m_description; }
    int GetTitleFontHeight() const { return m_titleHeight; }
    int GetDescriptionFontHeight() const { return m_descHeight; }

    // Colour of character k of n in the fading text: white, fading to light grey.
    static wxColour FadingColour(size_t k, size_t n);

private:
    void OnPaint(wxPaintEvent&);
    void Changed();
    void TitleDialog();
    void MakeFonts();
    void DrawFadingText(wxDC& dc, const wxString& text, wxRect r) const;
    void DrawTextIn(wxDC& dc, const wxString& text, const wxRect& r) const;

    CDib m_picture;
    bool m_usePicture = true;
    int m_titleHeight = 15;
    int m_descHeight = 13;
    int m_height = 60;
    int m_iconW, m_iconH;
    int m_bottomEdge;
    int m_border = 1;
    int m_margin = 5;
    int m_textOffset = 10;
    int m_descIndent = 10;
    Align m_align = alignLeft;
    bool m_reserveIconSpace = true;
    wxIcon m_icon;
    wxFont m_titleFont, m_descFont;
    std::string m_title, m_description;
    wxColour m_back, m_text;
};

// The banner's picture: a 600 x 41 grey brushed-metal texture.
wxImage BrushedMetalPicture();
