// Texts on their way to the windows (no window needed): the closing
// notice's wrapping, and a message that quotes typed text as typed.
#include "foundation/Log.h"
#include "ui/main/ClosingNotice.h"
#include "ui/main/WxText.h"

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

// A refusal quotes typed text the shared files cannot hold as it was typed:
// the window shows it so, the code page's outputs with "?" for the rest.
TEST(WxText, TypedTextQuotedInAMessageShowsAsTyped) {
    const std::string greek = "M:\\Collections\\\xce\xa3\xcf\x85\xce\xbb\xce\xbb\xce\xbf\xce\xb3\xce\xae";
    const std::string message = "Path: \"" + QuoteTyped(greek) + "\" at Caf\xe9";
    EXPECT_EQ(ToWx(message), wxString::FromUTF8("Path: \"" + greek + "\" at Caf\xc3\xa9"));
    EXPECT_EQ(TypedQuotesIn1252(message), "Path: \"M:\\Collections\\???????\" at Caf\xe9");
    EXPECT_EQ(QuoteTyped("Caf\xc3\xa9"), "Caf\xe9") << "text the code page holds is given in it";
    EXPECT_EQ(QuoteTyped("a\nb\xce\xa3"), "\x0E" "a\\x0Ab\xce\xa3\x0E") << "a line end stays escaped";
    EXPECT_EQ(ToWx("a \x0E b"), wxString::FromUTF8("a \x0E b")) << "an unpaired mark is a byte";
}
