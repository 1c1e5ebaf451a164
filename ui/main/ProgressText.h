#pragma once
// The status text of a task's progress: the text the task sends followed by
// " (name)" with the collection the view remembered when the task started
// (or, for a task that announced none, the one the text is sent for).
#include <string>

// A text that already ends in that name in brackets (the matching pass's
// "Analyzing (name)") is shown as it is, and without a name the text stands
// alone.
std::string ProgressTextWithName(const std::string& text, const std::string& name);
