#pragma once
// The small window that stands in for the main window while the program
// closes and waits for the running task to stop: the main window goes at
// once, this one says what the close waits for, and its "Quit now" button
// ends the wait as a second close does. Its "Back to the program" button and
// its own close box give the close up: the safe choice, nothing stopped.
#include <functional>
#include <string>
#include <wx/frame.h>
#include <wx/string.h>

struct MoveUnderWay;
class wxButton;
class wxScrolledWindow;
class wxStaticText;

// What waiting and "Quit now" each leave of a collection that moves file by
// file: said after what the close waits for.
std::string MoveChoicesText(const MoveUnderWay& move);

// `text` in lines no wider than `width` as `widthOf` measures them: broken at
// blanks, and a word wider than a line (a long path) after a separator.
wxString WrapToWidth(const wxString& text, int width, const std::function<int(const wxString&)>& widthOf);

class CClosingNotice : public wxFrame {
public:
    CClosingNotice(const wxPoint& centre, std::function<void()> quitNow, std::function<void()> back);
    // The line that says what the close waits for.
    void SetWaitingFor(const std::string& text);
    // The close's last part, past every choice: the files are being saved
    // and the program ends by itself; `text` says so, and no button shows.
    void SetSaving(const std::string& text);
    std::string GetWaitingFor() const;
    wxButton* QuitButton() const { return m_quit; }
    wxButton* BackButton() const { return m_back; }
    wxStaticText* Text() const { return m_text; }
    wxScrolledWindow* TextArea() const { return m_scroll; }

private:
    void OnQuit();
    void OnBack();
    // The text wrapped at a readable width (wider on a low screen), the
    // window sized to it within the screen and centred again.
    void FitText();
    wxRect ScreenArea() const;
    wxPoint m_centre;  // where the main window was
    wxScrolledWindow* m_scroll;
    wxStaticText* m_text;
    wxString m_line;  // as said, before the wrap
    wxButton* m_quit;
    wxButton* m_back;
    std::function<void()> m_quitNow;
    std::function<void()> m_goBack;
};
