/*
 * Keeps the installed callbacks in one table, built on first use.
 */
#include "tasks/TaskBodies.h"

TaskBodies& GetTaskBodies() {
    static TaskBodies bodies;
    return bodies;
}

void ResetTaskBodies() { GetTaskBodies() = TaskBodies{}; }

bool IsBurning() {
    const auto& f = GetTaskBodies().isBurning;
    return f && f();
}
