#include "ui/dialogs/DialogBase.h"

#include "model/ProgramSettings.h"
#include "ui/dialogs/DialogStrings.h"
#include "ui/dialogs/ScreenFit.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dcscreen.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/tooltip.h>

namespace {

bool IsExpandTip(const std::string& text) {
    static const std::string kExpand = "TOOLTIPEXPAND";
    return text.size() == kExpand.size() &&
           std::equal(text.begin(), text.end(), kExpand.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// An outline that moves from one rectangle to another on the screen, one
// frame per timer tick, each frame drawn inverted and taken back before
// the next. It owns itself and goes when its last frame is taken back.
class OutlineAnimation : public wxTimer {
public:
    static void Start(const wxRect& from, const wxRect& to, unsigned delayMs, unsigned steps) {
        if (steps == 0 || delayMs == 0) return;
        auto* a = new OutlineAnimation(from, to, delayMs, steps);
        a->wxTimer::Start(50, wxTIMER_ONE_SHOT);  // the window settles first
    }

private:
    OutlineAnimation(const wxRect& from, const wxRect& to, unsigned delayMs, unsigned steps)
        : m_from(from), m_to(to), m_delay(delayMs), m_steps(steps) {}

    void Notify() override {
        if (m_shown) Draw(m_frame++);  // takes the last frame back
        m_shown = false;
        if (m_frame >= m_steps) {
            if (wxTheApp) wxTheApp->CallAfter([this] { delete this; });
            return;
        }
        Draw(m_frame);
        m_shown = true;
        wxTimer::Start(int(m_delay), wxTIMER_ONE_SHOT);
    }

    void Draw(unsigned i) const {
        const double t = double(i) / m_steps;
        const auto at = [t](int a, int b) { return int(a + (b - a) * t); };
        const int l = at(m_from.GetLeft(), m_to.GetLeft()), top = at(m_from.GetTop(), m_to.GetTop());
        const int r = at(m_from.GetLeft() + m_from.width, m_to.GetLeft() + m_to.width);
        const int b = at(m_from.GetTop() + m_from.height, m_to.GetTop() + m_to.height);
        wxScreenDC dc;
        dc.SetLogicalFunction(wxINVERT);
        dc.SetPen(wxPen(*wxBLACK, 2));
        const wxPoint pts[] = {{l, top}, {r, top}, {r, b}, {l, b}, {l, top}};
        dc.DrawLines(5, pts);
    }

    wxRect m_from, m_to;
    unsigned m_delay, m_steps;
    unsigned m_frame = 0;
    bool m_shown = false;
};

// The expanding list box's tip: the item under the mouse, nothing below them.
void OnExpandListMotion(wxMouseEvent& e) {
    e.Skip();
    auto* list = dynamic_cast<wxListBox*>(e.GetEventObject());
    if (!list) return;
    const int item = list->HitTest(e.GetPosition());
    const wxString tip = item >= 0 ? list->GetString(item) : wxString();
    if (!list->GetToolTip() || list->GetToolTip()->GetTip() != tip) list->SetToolTip(tip);
}

// Whether the focused control takes Return for itself.
bool TakesReturnItself(wxWindow* focus) {
    if (dynamic_cast<wxButton*>(focus)) return true;
    if (auto* text = dynamic_cast<wxTextCtrl*>(focus))
        return text->HasFlag(wxTE_PROCESS_ENTER) || (text->IsMultiLine() && text->IsEditable());
    if (auto* combo = dynamic_cast<wxComboBox*>(focus)) return combo->HasFlag(wxTE_PROCESS_ENTER);
    return false;
}

wxButton* DefaultButton(wxDialog* dialog) {
    if (auto* b = dynamic_cast<wxButton*>(dialog->GetDefaultItem())) return b;
    return dynamic_cast<wxButton*>(dialog->FindWindow(dialog->GetAffirmativeId()));
}

}  // namespace

void AnswerReturnWithDefaultButton(wxDialog* dialog) {
    dialog->Bind(wxEVT_CHAR_HOOK, [dialog](wxKeyEvent& e) {
        const int key = e.GetKeyCode();
        if ((key != WXK_RETURN && key != WXK_NUMPAD_ENTER) || e.HasAnyModifiers()) {
            e.Skip();  // Escape and the other keys as before
            return;
        }
        if (wxWindow* focus = wxWindow::FindFocus(); focus && TakesReturnItself(focus)) {
            e.Skip();
            return;
        }
        wxButton* b = DefaultButton(dialog);
        if (!b || !b->IsEnabled() || !b->IsShownOnScreen()) return;
        wxCommandEvent click(wxEVT_BUTTON, b->GetId());
        click.SetEventObject(b);
        b->GetEventHandler()->ProcessEvent(click);
    });
}

void AddControlToolTips(wxWindow* root) {
    for (wxWindow* child : root->GetChildren()) {
        if (child->IsTopLevel()) continue;
        if (const auto text = DialogString(child->GetId())) {
            if (auto* list = dynamic_cast<wxListBox*>(child); list && IsExpandTip(*text)) {
                list->SetToolTip(wxString());
                list->Bind(wxEVT_MOTION, &OnExpandListMotion);
            } else {
                child->SetToolTip(ToWx(*text));
            }
        }
        // Controls inside a static box or panel are the dialog's controls too.
        AddControlToolTips(child);
    }
}

CToolTipDialog::CToolTipDialog(wxWindow* parent, const wxString& title, long style)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style) {
    Bind(wxEVT_INIT_DIALOG, &CToolTipDialog::OnInitDialogEvent, this);
    AnswerReturnWithDefaultButton(this);
    KeepOnScreen(this);
}

void CToolTipDialog::OnInitDialogEvent(wxInitDialogEvent& e) {
    e.Skip();  // the data transfer to the controls still runs
    if (m_initDone) return;
    m_initDone = true;
    OnInitDialog();
    FitToWorkArea(this);  // with its controls and its banner, before it is seen
}

bool CToolTipDialog::OnInitDialog() {
    AddControlToolTips(this);
    return true;
}

wxRect EffectRect(int code, const wxRect& window, wxPoint custom, std::mt19937& rng) {
    if (window.IsEmpty()) return window;
    const int L = window.GetLeft(), T = window.GetTop(), R = L + window.width, B = T + window.height;
    const auto box = [](int l, int t, int r, int b) { return wxRect(wxPoint(l, t), wxSize(r - l, b - t)); };
    switch (code) {
    case 1: return box((L + R) / 2, (T + B) / 2, (L + R) / 2 + 1, (T + B) / 2 + 1);
    case 2: return box(L, T, L + 1, T + 1);
    case 3: return box(R, T, R + 1, T + 1);
    case 4: return box(L, B, L + 1, B + 1);
    case 5: return box(R, B, R + 1, B + 1);
    case 6: return box(L, T, L + 1, B);
    case 7: return box(L, T, R, T + 1);
    case 8: return box(R - 1, T, R, B);
    case 9: return box(L, B - 1, R, B);
    case 10: {
        const int x = L + int(rng() % unsigned(R - L)), y = T + int(rng() % unsigned(B - T));
        return box(x, y, x + 1, y + 1);
    }
    default: return box(custom.x, custom.y, custom.x + 1, custom.y + 1);
    }
}

CAniDialog::CAniDialog(wxWindow* parent, long style)
    : CToolTipDialog(parent, wxEmptyString, style),
      m_animate(GetProgramSettings().animateDialogs ? 1 : 0),
      m_parent(parent),
      m_rng(static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count())) {
    Bind(wxEVT_SHOW, &CAniDialog::OnShow, this);
    Bind(wxEVT_MOVE, &CAniDialog::OnMove, this);
}

bool CAniDialog::OnInitDialog() {
    const bool result = CToolTipDialog::OnInitDialog();  // the banner gets no tip
    m_header.SetTitleFontHeight(16);
    m_header.SetDescriptionFontHeight(13);
    m_header.SetBackgroundColour2(*wxBLACK);
    m_header.SetTextColour(*wxWHITE);
    m_header.SetHeaderHeight(0);  // the smallest that shows icon and texts
    m_header.AttachToDialog(this);
    m_header.Bind(wxEVT_LEFT_DOWN, &CAniDialog::OnBannerDown, this);
    m_header.Bind(wxEVT_MOTION, &CAniDialog::OnBannerMotion, this);
    m_header.Bind(wxEVT_LEFT_UP, &CAniDialog::OnBannerUp, this);
    m_header.Bind(wxEVT_MOUSE_CAPTURE_LOST, &CAniDialog::OnBannerCaptureLost, this);
    PlaceOnScreen(this);
    m_header.Refresh();
    m_header.Update();
    return result;
}

void CAniDialog::OnShow(wxShowEvent& e) {
    e.Skip();
    if (e.IsShown() && !m_shownOnce) {
        // A window manager places a new window where it likes when it maps
        // it: the first move it makes in the moments after the first show
        // puts the dialog back over its parent (later it stays where the
        // user drags it).
        m_shownOnce = true;
        m_placeUntil = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        CallAfter([this] { PlaceAgain(); });
    }
    // The first show runs OnInitDialog before this, so the outline ends on
    // the dialog's final place and size.
    Animate(e.IsShown());
}

void CAniDialog::PlaceAgain() {
    if (m_dragging || std::chrono::steady_clock::now() > m_placeUntil) return;
    PlaceOnScreen(this);
}

void CAniDialog::OnMove(wxMoveEvent& e) {
    e.Skip();
    if (!m_shownOnce || m_dragging || std::chrono::steady_clock::now() > m_placeUntil) return;
    const wxPoint before = GetPosition();
    PlaceAgain();
    if (GetPosition() != before) m_placeUntil = {};  // once
}

void CAniDialog::Animate(bool opening) {
    if (!m_animate || !m_stepDelayMs || !m_stepCount) return;
    if (m_animationKind != animOutline && m_animationKind != animCaption) return;
    const wxRect window = GetScreenRect();
    const wxRect effect = EffectRect(opening ? m_openEffect : m_closeEffect, window, m_customPoint, m_rng);
    if (opening) OutlineAnimation::Start(effect, window, m_stepDelayMs, m_stepCount);
    else OutlineAnimation::Start(window, effect, m_stepDelayMs, m_stepCount);
}

void CAniDialog::OnBannerDown(wxMouseEvent& e) {
    m_dragging = true;
    m_placeUntil = {};
    m_dragOffset = m_header.ClientToScreen(e.GetPosition()) - GetPosition();
    if (!m_header.HasCapture()) m_header.CaptureMouse();
}

void CAniDialog::OnBannerMotion(wxMouseEvent& e) {
    if (!m_dragging) return;
    Move(m_header.ClientToScreen(e.GetPosition()) - m_dragOffset);
}

void CAniDialog::OnBannerUp(wxMouseEvent&) {
    m_dragging = false;
    if (m_header.HasCapture()) m_header.ReleaseMouse();
}

void CAniDialog::OnBannerCaptureLost(wxMouseCaptureLostEvent&) { m_dragging = false; }
