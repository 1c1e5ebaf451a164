#pragma once
// A log line with mIRC colour codes turned into plain text and a colour map.
#include <map>
#include <string>
#include <utility>

struct MircLine {
    std::string plain;  // control codes removed, tabs as four spaces
    // position in `plain` -> (foreground, background); -1 = default colour
    std::map<size_t, std::pair<int, int>> colors;
};

MircLine ParseMircLine(const std::string& text);

// RGB of the 16 palette entries, 0xRRGGBB.
unsigned MircPaletteRgb(int index);
