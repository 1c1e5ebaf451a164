#pragma once
// A font named by its face, kept as the fields of a Windows logical font so a
// window can build the same wxFont again. Defaults: height -12 (negative =
// character height in pixels), weight 400, Swiss family; a height of 0 or less
// keeps -12; face names keep at most 31 characters.
#include <string>
#include <wx/font.h>

struct LogFontDesc {
    int height = -12;
    int width = 0;
    int escapement = 0;
    int orientation = 0;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int charSet = 0;
    int outPrecision = 0;
    int clipPrecision = 0;
    int quality = 2;
    int pitchAndFamily = 0x12;
    std::string faceName;
};

class CFontObject {
public:
    explicit CFontObject(const std::string& faceName, int height = 0);

    // The wxFont of the description: pixel height |height|, the weight,
    // italic and underline as described, the face when the system has it.
    wxFont CreateFont() const;

    LogFontDesc m_logFont;
};

// A font of the face with a pixel height and weight (400 normal, 700 bold):
// the form the program's painted windows use.
wxFont MakeFont(const std::string& faceName, int pixelHeight, int weight);
