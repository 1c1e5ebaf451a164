#pragma once
// One adversary run, in a process of its own: a generated IRC client folder
// with three collections, the program's document and task queue on it (the
// calling thread stands for the window thread), the steps acted out by the
// script, the user and the disk, then the close and the checker. The
// faults found are printed one a line as "FAULT <text>"; the exit code is
// 0 when none was found, 1 otherwise.
#include <cstdint>
#include <vector>

#include "tests/adversary/Steps.h"

namespace adv {

struct RunOptions {
    uint64_t seed = 0;     // the files' bytes and the Trash setting
    bool root = false;     // mounts may be made (the disk actor acts)
    bool verbose = false;  // every step and the program's lines on stderr
};

int RunWorld(const std::vector<Step>& steps, const RunOptions& options);

}  // namespace adv
