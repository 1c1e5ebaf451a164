/*
 * Text-only helpers that cut disc numbers and bracketed parts from names; StripDiscNumber leaves
 * the digit test to CutNumericTail.
 */
#include "model/NameCleaning.h"

#include "foundation/TextUtils.h"

std::string CutNumericTail(const std::string& text, std::size_t position)
{
    if (position >= text.size())
        return text;
    for (std::size_t i = position; i < text.size(); ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || text[i] == '-'))
            return text;
    return text.substr(0, position);
}

std::string StripDiscNumber(const std::string& n)
{
    std::string name = TrimBlanks(n);
    std::size_t p = name.rfind(" CD");
    // p + 3 keeps the marker itself: "Show CD12" becomes "Show CD", while "Show CD1 DVD2" loses
    // only the 2.
    if (p != std::string::npos)
        name = CutNumericTail(name, p + 3);
    p = name.rfind(" DVD");
    if (p != std::string::npos)
        name = CutNumericTail(name, p + 4);
    return name;
}

bool RemoveBracketedPart(std::string& text, char open, char close)
{
    std::size_t a = text.find(open);
    std::size_t b = text.find(close);
    // Both searches start at the front, so "a) (b)" is left whole.
    if (a == std::string::npos || b == std::string::npos || a >= b)
        return false;
    text = text.substr(0, a) + text.substr(b + 1);
    return true;
}
