#pragma once
// The program's one set of network/channel texts in use ("network/channel",
// or "" for a collection that leeches on the defaults). Each text is kept in
// the spelling it was first given; texts compare trimmed and without case.
// The collections' setters add to it, the group tree lists it. Any thread.
#include <string>
#include <vector>

namespace CStringOnlyOne {

// Adds the text unless the set holds it already; `spelling` gets the
// spelling kept. True when the text was new.
bool Add(const std::string& text, std::string* spelling = nullptr);
// True, with the spelling kept, when the set holds the text.
bool Lookup(const std::string& text, std::string& spelling);
// Every spelling kept, sorted by byte value.
void GetAll(std::vector<std::string>& all);
void RemoveAll();

}  // namespace CStringOnlyOne
