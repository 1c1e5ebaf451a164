#pragma once
// A user who is not there: every question is answered with `answer` (No)
// and kept in `asked`, and no password or IRC client folder is given.
#include "foundation/UserInteraction.h"

#include <string>
#include <vector>

class Unattended : public UserInteraction {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        asked.push_back(text);
        return answer;
    }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
    std::vector<std::string> asked;
    int answer = IDNO;
};
