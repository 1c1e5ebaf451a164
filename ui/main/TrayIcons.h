#pragma once
// The main window's two tray icons: the minimise icon (menu "Restore",
// "Exit"; a double click restores) and the burn icon (menu "Restore"; a
// double click restores the burn window). Not every desktop shows tray icons
// (GNOME does not): then no icon is made and the Show calls answer false, so
// the window is minimised instead of hidden and can always be brought back.
#include <memory>
#include <string>

class CMainFrame;
class wxTaskBarIcon;

class CTrayIcons {
public:
    explicit CTrayIcons(CMainFrame* frame);
    ~CTrayIcons();

    // Whether the desktop shows tray icons.
    static bool Available();

    // Makes the minimise icon when there is none (crossed-out image while new
    // leeches are blocked at that moment) and shows it; false without a tray.
    bool ShowMinimizeIcon(bool leechesBlocked);
    // Takes the minimise icon out of the tray and destroys it.
    void RemoveMinimizeIcon();
    bool HasMinimizeIcon() const { return static_cast<bool>(m_minimize); }

    bool ShowBurnIcon();
    void RemoveBurnIcon();
    bool BurnIconShown() const { return m_burnShown; }

    void RemoveAll();

private:
    CMainFrame* m_frame;
    std::unique_ptr<wxTaskBarIcon, void (*)(wxTaskBarIcon*)> m_minimize;
    std::unique_ptr<wxTaskBarIcon, void (*)(wxTaskBarIcon*)> m_burn;
    bool m_burnShown = false;
};

// The tray tool tip: the program's title, " - Right click for menu - Double click to restore".
std::string TrayToolTip();
