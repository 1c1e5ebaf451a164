#pragma once
// The steps of an adversary run: one actor's act each, written as one line
// "actor.verb arg... +pause" (the pause: milliseconds the window thread
// serves before the next step). A run is a list of steps; a seed makes one.
#include <cstdint>
#include <string>
#include <vector>

namespace adv {

struct Step {
    std::string actor;  // script, user, disk
    std::string verb;
    std::vector<std::string> args;
    int pauseMs = 0;

    std::string Text() const;
    const std::string& Arg(std::size_t i) const;
};

// Parses "actor.verb a b +300"; false (with `why`) for a line that is not one.
bool ParseStep(const std::string& line, Step& step, std::string& why);
// Steps separated by new lines or ';' ("#" starts a comment).
bool ParseSteps(const std::string& text, std::vector<Step>& steps, std::string& why);
std::string StepsText(const std::vector<Step>& steps, const char* separator = "\n");

// The run a seed makes: `count` steps of the three actors (the disk's only
// when `disk`, which needs root).
std::vector<Step> MakeSteps(uint64_t seed, int count, bool disk);

// The records the generated folder holds.
extern const std::vector<std::string> kRecords;

}  // namespace adv
