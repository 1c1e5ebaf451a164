#pragma once
// The status text of a task's progress: the text the task sends followed by
// " (name)" with the collection the view remembered when the task started.
#include <string>

// A text that already ends in that name in brackets (the matching pass's
// "Analyzing (name)") is shown as it is, and without a remembered name the
// text stands alone.
std::string ProgressTextWithName(const std::string& text, const std::string& name);
