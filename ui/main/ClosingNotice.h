#pragma once
// The small window that stands in for the main window while the program
// closes and waits for the running task to stop: the main window goes at
// once, this one says what the close waits for, and its "Quit now" button
// (or its own close box) ends the wait as a second close does.
#include <functional>
#include <string>
#include <wx/frame.h>

struct MoveUnderWay;
class wxButton;
class wxStaticText;

// What waiting and "Quit now" each leave of a collection that moves file by
// file: said after what the close waits for.
std::string MoveChoicesText(const MoveUnderWay& move);

class CClosingNotice : public wxFrame {
public:
    CClosingNotice(const wxPoint& centre, std::function<void()> quitNow);
    // The line that says what the close waits for.
    void SetWaitingFor(const std::string& text);
    std::string GetWaitingFor() const;
    wxButton* QuitButton() const { return m_quit; }

private:
    void OnQuit();
    wxStaticText* m_text;
    wxString m_line;  // as said, before the wrap
    wxButton* m_quit;
    std::function<void()> m_quitNow;
};
