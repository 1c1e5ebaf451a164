// Texts on their way to the windows (no window needed): the closing
// notice's wrapping.
#include "ui/main/ClosingNotice.h"

#include <gtest/gtest.h>
#include <wx/arrstr.h>

namespace {

int SevenEach(const wxString& s) { return static_cast<int>(s.size()) * 7; }

}  // namespace

// Every line fits the width and nothing is lost: words break at blanks, a
// path longer than a line after a backslash where one lets it, an unbroken
// run anywhere.
TEST(ClosingNotice, LinesFitTheWidthWhateverThePathsAndKeepEveryCharacter) {
    struct Case {
        wxString text;
        int width;
        wxString wrapped;
    };
    const Case cases[] = {
        {"Quit now leaves them", 70, "Quit now\nleaves\nthem"},
        {"in M:\\Collections\\Pictures\\Summer\\ now", 105,
         "in\nM:\\Collections\\\nPictures\\\nSummer\\ now"},
        {"x " + wxString(25, 'a') + " y", 70, "x\naaaaaaaaaa\naaaaaaaaaa\naaaaa y"},
        {"", 70, ""},
        {"short", 700, "short"},
    };
    for (const Case& c : cases) {
        const wxString wrapped = WrapToWidth(c.text, c.width, SevenEach);
        EXPECT_EQ(wrapped, c.wrapped) << c.text;
        for (const wxString& line : wxSplit(wrapped, '\n', '\0')) EXPECT_LE(SevenEach(line), c.width) << line;
    }
}

