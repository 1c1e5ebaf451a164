/*
 * Strips control codes from a log line in one pass and notes where colours change. A state tells
 * how far into a colour code the text is: 0 plain text, 1 after code 3, 2 and 3 after one or two
 * foreground digits, 4 after the comma, 5 after one background digit. Entries are keyed by the
 * length of the plain text so far, so a colour is recorded before the character it applies to is
 * appended.
 */
#include "ui/main/MircText.h"

namespace {
bool Valid(int c) { return c >= 0 && c <= 15; }
}  // namespace

MircLine ParseMircLine(const std::string& text) {
    MircLine out;
    int state = 0;
    int first = 0, fg = -1, bgFirst = 0;
    // One number outside 0 to 15 drops the whole entry, though its digits are still consumed: code
    // 3 and "20x" give plain "x" and no entry. A second entry at the same position replaces the
    // first.
    auto entry = [&](int f, int b) {
        if ((f == -1 || Valid(f)) && (b == -1 || Valid(b))) out.colors[out.plain.size()] = {f, b};
    };
    for (unsigned char ch : text) {
        if (ch == 2 || ch == 31 || ch == 13 || ch == 10) continue;
        if (ch == 9) {
            out.plain += "    ";
            continue;
        }
        const bool digit = ch >= '0' && ch <= '9';
        switch (state) {
        case 0:
            if (ch == 3) state = 1;
            else out.plain += static_cast<char>(ch);
            break;
        case 1:
            if (digit) {
                first = ch - '0';
                state = 2;
            } else if (ch == 3) {
                entry(-1, -1);
            } else {
                entry(-1, -1);
                out.plain += static_cast<char>(ch);
                state = 0;
            }
            break;
        case 2:
            if (digit) {
                fg = first * 10 + (ch - '0');
                state = 3;
            } else if (ch == ',') {
                fg = first;
                state = 4;
            } else if (ch == 3) {
                fg = first;
                entry(fg, -1);
                state = 1;
            } else {
                fg = first;
                entry(fg, -1);
                out.plain += static_cast<char>(ch);
                state = 0;
            }
            break;
        // A third digit is ordinary text: code 3 and "123" give foreground 12 and plain "3".
        case 3:
            if (ch == ',') {
                state = 4;
            } else if (ch == 3) {
                entry(fg, -1);
                state = 1;
            } else {
                entry(fg, -1);
                out.plain += static_cast<char>(ch);
                state = 0;
            }
            break;
        case 4:
            if (digit) {
                bgFirst = ch - '0';
                state = 5;
            } else {
                entry(fg, -1);
                // No digit followed, so the comma was text: "4,x" gives foreground 4 and plain
                // ",x".
                out.plain += ',';
                if (ch == 3) {
                    state = 1;
                } else {
                    out.plain += static_cast<char>(ch);
                    state = 0;
                }
            }
            break;
        case 5:
            if (digit) {
                entry(fg, bgFirst * 10 + (ch - '0'));
                state = 0;
            } else if (ch == 3) {
                entry(fg, bgFirst);
                state = 1;
            } else {
                entry(fg, bgFirst);
                out.plain += static_cast<char>(ch);
                state = 0;
            }
            break;
        }
    }
    // A colour code still unfinished when the text ends leaves no entry.
    return out;
}

unsigned MircPaletteRgb(int index) {
    static const unsigned palette[16] = {
        0xFFFFFF, 0x000000, 0x00007B, 0x009200, 0xFF0000, 0x800000, 0x800080, 0xFF8000,
        0xFFFF00, 0x00FF00, 0x009294, 0x00FFFF, 0x0000FF, 0xFF00FF, 0x7B7D7B, 0xD6D3D6,
    };
    // The default colour -1 also gives 0, the same value as index 1.
    return (index >= 0 && index < 16) ? palette[index] : 0;
}
