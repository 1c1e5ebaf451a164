#pragma once
// Text broken into lines that fit a width, so a window shows it whole: a
// line breaks after its last blank or path separator that still fits, and
// inside a word (a long path) only where it has none. Nothing is dropped:
// the pieces put together give the text again.
#include <cstddef>
#include <vector>
#include <wx/dynarray.h>
#include <wx/string.h>

class wxWindow;

// Where `text` is broken to lines no wider than `width` pixels, given the
// width of each of its beginnings (`extents[i]`: the first i+1 characters,
// as wxDC::GetPartialTextExtents gives them): the index of the first
// character of every line after the first. A line holds one character at
// least, however narrow the width; a width below 1 breaks nothing.
std::vector<size_t> WrapPoints(const wxString& text, const wxArrayInt& extents, int width);

// The text for a label of `window` (in its font) with a line end at each
// such point; its own line ends are kept.
wxString WrapForWindow(const wxString& text, wxWindow* window, int width);
