#include "ui/dialogs/ScreenFit.h"

#include "ui/dialogs/DialogHeader.h"

#include <algorithm>
#include <memory>
#include <vector>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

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
    const std::vector<wxWindow*> children(w->GetChildren().begin(), w->GetChildren().end());
    for (wxWindow* c : children) {
        if (c == page || c == banner || c->IsTopLevel()) continue;
        if (buttons && buttons->GetItem(c, true)) continue;
        c->Reparent(page);
    }
    page->SetSizer(content);
    page->SetScrollRate(10, 10);
    outer->Add(page, 1, wxEXPAND);
    if (buttons) outer->Add(buttons, 0, buttonFlags, buttonBorder);
    if (outer != top) w->SetSizer(outer);
    return page;
}

}  // namespace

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
    if (wxWindow* parent = w->GetParent(); parent && parent->IsShownOnScreen()) {
        const wxRect p = parent->GetScreenRect();
        if (p.Intersects(area)) over = p;
    }
    wxPoint at(over.x + (over.width - size.x) / 2, over.y + (over.height - size.y) / 2);
    at.x = std::max(area.x, std::min(at.x, area.x + area.width - size.x));
    at.y = std::max(area.y, std::min(at.y, area.y + area.height - size.y));
    if (at != w->GetPosition()) w->Move(at);
}

void FitToWorkArea(wxTopLevelWindow* w) {
    if (!w || w->IsMaximized() || w->IsFullScreen()) return;
    const bool wasFitting = g_fitting;
    g_fitting = true;
    const wxRect area = WorkAreaOf(w);
    const wxSize decor = w->GetSize() - w->GetClientSize();
    const wxSize room(area.width - decor.x, area.height - decor.y);  // for the client area
    if (wxSizer* sizer = w->GetSizer()) {
        auto* page = dynamic_cast<wxScrolledWindow*>(w->FindWindow(kPageName));
        if (page && page->GetParent() != w) page = nullptr;
        // What the layout asks for with every control in view.
        if (page) page->SetMinSize(page->GetSizer()->GetMinSize());
        wxSize need = sizer->GetMinSize();
        if (!page && (need.x > room.x || need.y > room.y)) {
            page = MakePage(w);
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
    g_fitting = wasFitting;
}

void KeepOnScreen(wxTopLevelWindow* w) {
    if (!w) return;
    // After the show (and the dialog's own preparation, which follows it):
    // the window then has its controls and its size.
    w->Bind(wxEVT_SHOW, [w](wxShowEvent& e) {
        e.Skip();
        if (e.IsShown()) w->CallAfter([w] { FitToWorkArea(w); });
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
