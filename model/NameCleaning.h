#pragma once
// Look-up helpers and name cleaning used by the path templates and CSV names.
#include <string>
#include <vector>

// Keys prefix0, prefix1, ... of a section of "NMC_Settings.ini" up to the
// first empty one; each folder gets a trailing '\'.
void ReadNumberedFolderList(const std::string& section, const std::string& prefix, std::vector<std::string>& out);
// Trimmed name without the number after its last " CD" and last " DVD".
std::string StripDiscNumber(const std::string& name);
// The text cut at position when the rest is all digits and '-'.
std::string CutNumericTail(const std::string& text, std::size_t position);
// Removes the first open...close part when open comes first; true when done.
bool RemoveBracketedPart(std::string& text, char open, char close);
