/*
 * Keeps up to two tray icons for the main frame and turns clicks on them into the frame's own
 * commands through RunCommand. The minimise icon exists only while it is wanted, whereas the burn
 * icon's object stays after its removal from the tray and is used again. Both are owned through
 * unique_ptrs that release them with DestroyIcon.
 */
#include "ui/main/TrayIcons.h"

#include "model/ProgramVersion.h"
#include "ui/main/MainFrame.h"
#include "ui/main/ProgramIcons.h"
#include "ui/main/WxText.h"

#include <string>
#include <wx/menu.h>
#include <wx/taskbar.h>

namespace {

// One tray icon: its menu's first item is the default, which a double click runs.
class TrayIcon : public wxTaskBarIcon {
public:
    TrayIcon(CMainFrame* frame, bool burn) : m_frame(frame), m_burn(burn) {
        Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) {
            m_frame->RunCommand(m_burn ? ID_BURN_TRAY_RESTORE : ID_TRAY_RESTORE);
        });
        Bind(wxEVT_MENU, [this](wxCommandEvent& e) { m_frame->RunCommand(e.GetId()); });
    }

protected:
    wxMenu* CreatePopupMenu() override {
        auto* menu = new wxMenu;
        if (m_burn) {
            menu->Append(ID_BURN_TRAY_RESTORE, "Restore");
        } else {
            menu->Append(ID_TRAY_RESTORE, "Restore");
            menu->AppendSeparator();
            menu->Append(ID_TRAY_EXIT, "E&xit");
        }
        return menu;
    }

private:
    CMainFrame* m_frame;
    bool m_burn;
};

// Destroy schedules the deletion instead of deleting at once, so an icon can be released while one
// of its own click handlers is still running.
void DestroyIcon(wxTaskBarIcon* icon) {
    if (!icon) return;
    icon->RemoveIcon();
    icon->Destroy();
}

wxString ToolTip() {
    // A tray tool tip holds at most 127 characters.
    return ToWx(TrayToolTip().substr(0, 127));
}

}  // namespace

std::string TrayToolTip() { return ReadNameTitle() + " - Right click for menu - Double click to restore"; }

CTrayIcons::CTrayIcons(CMainFrame* frame) : m_frame(frame), m_minimize(nullptr, DestroyIcon), m_burn(nullptr, DestroyIcon) {}

CTrayIcons::~CTrayIcons() = default;

bool CTrayIcons::Available() { return wxTaskBarIcon::IsAvailable(); }

bool CTrayIcons::ShowMinimizeIcon(bool leechesBlocked) {
    if (!Available()) return false;
    // The image is chosen only when the icon is made. A call with another leechesBlocked value
    // leaves it as it is until RemoveMinimizeIcon has run.
    if (!m_minimize) {
        m_minimize.reset(new TrayIcon(m_frame, false));
        m_minimize->SetIcon(ProgramIcon(leechesBlocked ? 400 : 165), ToolTip());
    }
    return m_minimize->IsIconInstalled();
}

void CTrayIcons::RemoveMinimizeIcon() { m_minimize.reset(); }

bool CTrayIcons::ShowBurnIcon() {
    if (!Available()) return false;
    if (!m_burn) m_burn.reset(new TrayIcon(m_frame, true));
    // SetIcon also puts a kept icon back after RemoveBurnIcon took it out.
    m_burnShown = m_burn->SetIcon(ProgramIcon(314), ToolTip());
    return m_burnShown;
}

void CTrayIcons::RemoveBurnIcon() {
    if (m_burn) m_burn->RemoveIcon();
    m_burnShown = false;
}

void CTrayIcons::RemoveAll() {
    m_minimize.reset();
    m_burn.reset();
    m_burnShown = false;
}
