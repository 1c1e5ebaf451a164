#pragma once
// The status bar's progress: the gauge, the text in pane 1 and the counts in
// pane 3, as the workers' progress messages set them (window thread).
#include <string>

class CMainFrame;

class CProgressBar {
public:
    explicit CProgressBar(CMainFrame* frame) : m_frame(frame) {}

    void Clear();
    // `name`: the collection's name in the text, kept whole when the pane
    // must shorten it (else the last part in brackets is).
    void SetText(const std::string& text, const std::string& name = {});
    void SetRange(int range);
    void SetPos(int pos);
    void Step();
    void PaneText(const std::string& text);
    void Hide();

private:
    CMainFrame* m_frame;
    int m_range = 100, m_pos = 0;
    std::string m_barText;
};
