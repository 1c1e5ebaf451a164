#pragma once
// The size bar of the bottom pane: a megabyte ruler of what the selected
// collections should hold, what is present and where the usual discs end.
// CBottomView sums the selection once it has settled (100 ms). Window thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/window.h>

class CCollectionInfo;
class CMircView;

// The scale for a total: end and step in megabytes, the capacity marks
// (first pair absent = -1).
struct RulerScale {
    double end = 800, step = 25;
    double mark1a = -1, mark2a = -1;  // the optional first pair (yellow, red)
    double mark1 = 650, mark2 = 703;  // the second pair (yellow, red)
};
// `width` is the ruler's width in pixels (the largest scale keeps about 100
// pixels free right of the total).
RulerScale PickRulerScale(int64_t totalBytes, int width);
// "%d" MB up to 1023, else "%.2f" GB up to 1048575 MB, else TB: value and unit.
std::pair<std::string, std::string> RulerSizeText(int64_t megabytes);
// The left label: "0MB", or "0/" and the size with its unit.
std::string RulerLeftLabel(int64_t markedMegabytes);

class CRulerSlider : public wxWindow {
public:
    explicit CRulerSlider(wxWindow* parent);
    void SetSizes(int64_t total, int64_t media);
    void SetMarkedSize(int64_t marked);
    const RulerScale& Scale() const { return m_scale; }
    int64_t Total() const { return m_total; }
    int64_t Media() const { return m_media; }
    int64_t Marked() const { return m_marked; }
    int DisplayMode() const { return m_mode; }
    // A right click at x (client pixels), as the mouse gives it.
    void RightClickAt(int x);

private:
    void OnPaint(wxPaintEvent&);
    void OnRightUp(wxMouseEvent& e) { RightClickAt(e.GetX()); }
    int64_t m_total = 0, m_media = 0, m_marked = 0;
    RulerScale m_scale;
    int m_mode = 1;
};

class CBottomView : public wxPanel {
public:
    explicit CBottomView(wxWindow* parent);
    CMircView* GetConsole() const { return m_console; }
    CRulerSlider* GetSizeBar() const { return m_sizeBar; }
    bool SizeBarShown() const { return m_showSizeBar; }
    // The View menu's size bar: shown or hidden, kept in [Settings] ShowSizeBar.
    void ToggleSizeBar();
    // After a reload: the document's ShowSizeBar.
    void ReadSizeBarSetting();
    // The list's selection changed: the sizes follow 100 ms after it settles.
    void SelectionChanged();
    // A change of the selection waits to be shown.
    bool SizesPending() const { return m_timer.IsRunning(); }
    // Sums the sizes of these collections into the size bar.
    void ShowSizes(const std::vector<std::shared_ptr<CCollectionInfo>>& collections);
    // The selected collections, asked when the timer runs out.
    std::function<std::vector<std::shared_ptr<CCollectionInfo>>()> selected;

private:
    void DoLayout();
    CMircView* m_console;
    CRulerSlider* m_sizeBar;
    bool m_showSizeBar = true;
    wxTimer m_timer;
};
