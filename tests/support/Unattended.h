#pragma once
// A user who is not there: every question is answered No, and no password
// or IRC client folder is given.
#include "foundation/UserInteraction.h"

#include <string>

class Unattended : public UserInteraction {
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return IDNO; }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
};
