/*
 * Appends the name as a tail such as " (abc)" unless the text already ends exactly so, case
 * included.
 */
#include "ui/main/ProgressText.h"

std::string ProgressTextWithName(const std::string& text, const std::string& name) {
    if (name.empty()) return text;
    const std::string tail = " (" + name + ")";
    if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) return text;
    return text + tail;
}
