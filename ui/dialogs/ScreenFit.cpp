#include "ui/dialogs/ScreenFit.h"

#include "ui/dialogs/DialogHeader.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combo.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/eventfilter.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

namespace {

constexpr char kPageName[] = "screenfitpage";
constexpr int kSmallestPage = 60;  // a page is never squeezed below this

bool g_fitting = false;  // a fit runs: the size events it causes ask for none

// The buttons in `sizer` and its sub-sizers; -1 when it holds another window.
int Buttons(wxSizer* sizer) {
    int n = 0;
    for (wxSizerItem* item : sizer->GetChildren()) {
        if (item->IsWindow()) {
            if (!dynamic_cast<wxButton*>(item->GetWindow())) return -1;
            ++n;
        } else if (item->IsSizer()) {
            const int inner = Buttons(item->GetSizer());
            if (inner < 0) return -1;
            n += inner;
        }
    }
    return n;
}

// Puts the window's controls in a page that scrolls: the banner stays above
// it and a last row of buttons below it. Only for a window laid out by a
// sizer; the page, or null.
wxScrolledWindow* MakePage(wxTopLevelWindow* w) {
    wxSizer* top = w->GetSizer();
    if (!top) return nullptr;
    wxWindow* banner = nullptr;
    for (wxWindow* c : w->GetChildren())
        if (dynamic_cast<CDialogHeader*>(c) && top->GetItem(c)) banner = c;
    // What scrolls: the layout below the banner (CDialogHeader::AttachToDialog
    // makes it the second row), else the whole layout.
    wxSizer* content = top;
    wxSizer* outer = top;
    if (banner && top->GetItemCount() == 2 && top->GetItem(size_t(1))->IsSizer()) {
        content = top->GetItem(size_t(1))->GetSizer();
        top->Detach(content);
    } else {
        banner = nullptr;  // (a banner elsewhere in the layout scrolls with it)
        w->SetSizer(nullptr, false);
        outer = new wxBoxSizer(wxVERTICAL);
    }
    // The last row of a vertical layout, when it holds only buttons, stays in view.
    wxSizer* buttons = nullptr;
    int buttonFlags = 0, buttonBorder = 0;
    auto* box = dynamic_cast<wxBoxSizer*>(content);
    if (box && box->GetOrientation() == wxVERTICAL && box->GetItemCount() > 1) {
        wxSizerItem* last = box->GetItem(box->GetItemCount() - 1);
        if (last->IsSizer() && Buttons(last->GetSizer()) > 0) {
            buttons = last->GetSizer();
            buttonFlags = last->GetFlag();
            buttonBorder = last->GetBorder();
            box->Detach(buttons);
        }
    }
    auto* page = new wxScrolledWindow(w, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxVSCROLL | wxHSCROLL | wxTAB_TRAVERSAL, kPageName);
    // The controls lie on one panel that the page moves as a whole: a
    // scroll then moves no control itself (the toolkit would be asked to
    // place a hidden one, and complains).
    auto* controls = new wxPanel(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    const std::vector<wxWindow*> children(w->GetChildren().begin(), w->GetChildren().end());
    for (wxWindow* c : children) {
        if (c == page || c == banner || c->IsTopLevel()) continue;
        if (buttons && buttons->GetItem(c, true)) continue;
        c->Reparent(controls);
    }
    controls->SetSizer(content);
    auto* whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(controls, 1, wxEXPAND);
    page->SetSizer(whole);
    page->SetScrollRate(10, 10);
    // The keyboard goes through the page's controls first, then through the
    // row of buttons kept below it, as it did before they moved: the
    // dialog's first field is still the first one of its layout.
    for (wxWindow* c : w->GetChildren())
        if (c != page && c != banner && !c->IsTopLevel()) {
            page->MoveBeforeInTabOrder(c);
            break;
        }
    outer->Add(page, 1, wxEXPAND);
    if (buttons) outer->Add(buttons, 0, buttonFlags, buttonBorder);
    if (outer != top) w->SetSizer(outer);
    return page;
}

// Whether the toolkit changes the value of `w` on a wheel turn.
bool ChangesOnWheel(wxWindow* w) {
    if (auto* combo = dynamic_cast<wxComboCtrl*>(w)) return !combo->IsPopupShown();  // an open one scrolls its list
    return dynamic_cast<wxChoice*>(w) || dynamic_cast<wxSpinCtrl*>(w) || dynamic_cast<wxSpinCtrlDouble*>(w) ||
           dynamic_cast<wxSpinButton*>(w) || dynamic_cast<wxSlider*>(w);
}

// The wheel over a control that keeps its value scrolls the page around it
// by as many lines as the wheel asks (a fine wheel's part turns add up).
void ScrollPageAround(wxWindow* control, const wxMouseEvent& e) {
    wxScrollHelper* page = nullptr;
    for (wxWindow* w = control->GetParent(); w && !page && !w->IsTopLevel(); w = w->GetParent())
        page = dynamic_cast<wxScrollHelper*>(w);
    if (!page || e.GetWheelDelta() <= 0) return;
    static wxScrollHelper* turned = nullptr;
    static int rest[2] = {0, 0};
    if (turned != page) rest[0] = rest[1] = 0;
    turned = page;
    const bool across = e.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL;
    int& r = rest[across ? 1 : 0];
    r += e.GetWheelRotation();
    const int notches = r / e.GetWheelDelta();
    r -= notches * e.GetWheelDelta();
    if (notches == 0) return;
    const int lines = notches * std::max(1, e.GetLinesPerAction());
    int x = 0, y = 0;
    page->GetViewStart(&x, &y);
    if (across) page->Scroll(std::max(0, x + lines), -1);  // turned right: the page moves on
    else page->Scroll(-1, std::max(0, y - lines));         // turned up: the page goes back
}

// Sees every wheel turn before the toolkit acts on it.
class WheelFilter : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() != wxEVT_MOUSEWHEEL) return Event_Skip;
        wxWindow* control = SteadyUnderWheel(dynamic_cast<wxWindow*>(event.GetEventObject()));
        if (!control) return Event_Skip;
        ScrollPageAround(control, static_cast<wxMouseEvent&>(event));
        return Event_Processed;  // handled: the toolkit leaves the value alone
    }
};

}  // namespace

wxWindow* SteadyUnderWheel(wxWindow* window) {
    wxWindow* control = nullptr;
    wxWindow* w = window;
    for (; w && !w->IsTopLevel(); w = w->GetParent())
        if (!control && ChangesOnWheel(w)) control = w;
    return dynamic_cast<wxDialog*>(w) ? control : nullptr;
}

wxRect WorkAreaOf(const wxWindow* window) {
    int d = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    if (d == wxNOT_FOUND && window && window->GetParent()) d = wxDisplay::GetFromWindow(window->GetParent());
    return wxDisplay(d == wxNOT_FOUND ? 0u : static_cast<unsigned>(d)).GetClientArea();
}

void PlaceOnScreen(wxTopLevelWindow* w) {
    if (!w || w->IsMaximized() || w->IsFullScreen()) return;
    const wxRect area = WorkAreaOf(w);
    const wxSize size = w->GetSize();
    wxRect over = area;
    // Over the window that holds the parent: a dialog opened from a control
    // (the group tree's menu) centres over the control's window, not over
    // the control.
    if (wxWindow* parent = wxGetTopLevelParent(w->GetParent()); parent && parent->IsShownOnScreen()) {
        const wxRect p = parent->GetScreenRect();
        if (p.Intersects(area)) over = p;
    }
    wxPoint at(over.x + (over.width - size.x) / 2, over.y + (over.height - size.y) / 2);
    at.x = std::max(area.x, std::min(at.x, area.x + area.width - size.x));
    at.y = std::max(area.y, std::min(at.y, area.y + area.height - size.y));
    if (at != w->GetPosition()) w->Move(at);
}

namespace {
bool Inside(wxWindow* child, wxWindow* top) { return child && wxGetTopLevelParent(child) == top; }

}  // namespace

wxWindow* FirstField(wxWindow* parent) {
    for (wxWindow* c : parent->GetChildren()) {
        if (c->IsTopLevel() || !c->IsShown() || !c->IsEnabled()) continue;
        if (wxWindow* inner = c->GetChildren().empty() ? nullptr : FirstField(c)) return inner;
        // (The banner is drawn, never typed into.)
        if (c->AcceptsFocus() && !dynamic_cast<CDialogHeader*>(c)) return c;
    }
    return nullptr;
}

void FocusFirstField(wxTopLevelWindow* w) {
    if (!w) return;
    if (wxWindow* first = FirstField(w)) first->SetFocus();
}

void FitToWorkArea(wxTopLevelWindow* w) {
    if (!w || w->IsMaximized() || w->IsFullScreen()) return;
    // A control moved into the scrolling page loses the keyboard: it gets
    // it back.
    wxWeakRef<wxWindow> focused(wxWindow::FindFocus());
    const bool hadFocus = Inside(focused.get(), w);
    bool moved = false;  // the controls went into a new scrolling page
    const bool wasFitting = g_fitting;
    g_fitting = true;
    const wxRect area = WorkAreaOf(w);
    const wxSize decor = w->GetSize() - w->GetClientSize();
    const wxSize room(area.width - decor.x, area.height - decor.y);  // for the client area
    if (wxSizer* sizer = w->GetSizer()) {
        auto* page = dynamic_cast<wxScrolledWindow*>(w->FindWindow(kPageName));
        if (page && page->GetParent() != w) page = nullptr;
        // What the layout asks for with every control in view.
        if (page) {
            for (wxWindow* controls : page->GetChildren()) controls->InvalidateBestSize();
            page->SetMinSize(page->GetSizer()->GetMinSize());
        }
        wxSize need = sizer->GetMinSize();
        if (!page && (need.x > room.x || need.y > room.y)) {
            page = MakePage(w);
            moved = page != nullptr;
            if (page) {
                page->SetMinSize(page->GetSizer()->GetMinSize());
                need = w->GetSizer()->GetMinSize();
            }
        }
        if (page) {
            const wxSize whole = page->GetMinSize();
            const wxSize fixed = need - whole;  // the banner, the buttons, the borders
            const int bar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, w);
            const int barHigh = wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, w);
            bool tall = need.y > room.y;
            const bool wide = need.x + (tall ? bar : 0) > room.x;
            tall = tall || (wide && need.y + barHigh > room.y);
            wxSize pageSize(wide ? room.x - fixed.x : whole.x + (tall ? bar : 0),
                            tall ? room.y - fixed.y : whole.y + (wide ? barHigh : 0));
            pageSize.x = std::max(pageSize.x, kSmallestPage);
            pageSize.y = std::max(pageSize.y, kSmallestPage);
            page->SetMinSize(pageSize);
            w->GetSizer()->SetSizeHints(w);
            w->Layout();
            page->FitInside();
        }
    }
    const wxSize size = w->GetSize();
    if (size.x > area.width || size.y > area.height) {
        // Too large still (no layout to scroll): no larger than the area.
        w->SetMinSize(wxDefaultSize);
        w->SetSize(std::min(size.x, area.width), std::min(size.y, area.height));
    }
    PlaceOnScreen(w);
    // (The toolkit may still name the control that had it, before the
    // window has shown: it is told again.)
    if (hadFocus && focused && (moved || !Inside(wxWindow::FindFocus(), w))) focused->SetFocus();
    g_fitting = wasFitting;
}

void KeepOnScreen(wxTopLevelWindow* w) {
    if (!w) return;
    static bool wheelFiltered = false;
    if (!std::exchange(wheelFiltered, true)) wxEvtHandler::AddFilter(new WheelFilter);  // lives as long as the program
    // After the show (and the dialog's own preparation, which follows it):
    // the window then has its controls and its size.
    w->Bind(wxEVT_SHOW, [w](wxShowEvent& e) {
        e.Skip();
        if (!e.IsShown()) return;
        w->CallAfter([w] {
            FitToWorkArea(w);
            // It opens with the keyboard in its first field (or the field it
            // chose), wherever it was moved: typing goes there and Escape
            // reaches it. The field it chose is given the keyboard again:
            // until the window shows, the toolkit names the field it was
            // asked for, though a move into the scrolling page took it away.
            if (wxWindow* focused = wxWindow::FindFocus(); Inside(focused, w)) focused->SetFocus();
            else FocusFirstField(w);
        });
    });
    auto pending = std::make_shared<bool>(false);
    w->Bind(wxEVT_SIZE, [w, pending](wxSizeEvent& e) {
        e.Skip();
        if (g_fitting || *pending || !w->IsShown()) return;
        if (WorkAreaOf(w).Contains(w->GetScreenRect())) return;
        *pending = true;
        w->CallAfter([w, pending] {
            *pending = false;
            FitToWorkArea(w);
        });
    });
}
