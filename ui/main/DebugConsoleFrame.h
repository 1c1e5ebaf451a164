#pragma once
// The window of the debug console: a plain text frame that shows what the
// console prints; hidden and shown, never closed, while the program runs.
#include "foundation/DebugConsole.h"

#include <functional>

class wxFrame;
class wxTextCtrl;

class DebugConsoleFrame : public DebugConsoleWindow {
public:
    // The close box hides the window; `onCloseBox`, when given, is called
    // instead to do so (the menu's "off").
    explicit DebugConsoleFrame(std::function<void()> onCloseBox = {});
    ~DebugConsoleFrame() override;
    void Write(const std::string& text) override;
    void SetTitle(const std::string& title) override;
    void Show(bool show) override;
    bool IsShown() const override;
    void Destroy();

private:
    wxFrame* m_frame = nullptr;
    wxTextCtrl* m_text = nullptr;
};
