#pragma once
// The ways a disk refuses a write, for tests that try each: the cause the
// program gives in its line and the fault plan that makes the disk answer so.
#include "platform/FaultPoint.h"

#include <cerrno>
#include <string>

namespace testsupport {

enum class Refusal { ReadOnlyFile, ReadOnlyMount, Permission, NoSpace, IoError };

// The cause a line names for the refusal.
inline std::string RefusalReason(Refusal r)
{
    switch (r) {
    case Refusal::ReadOnlyFile:
        return "the file is read-only";
    case Refusal::ReadOnlyMount:
        return "Read-only file system";
    case Refusal::Permission:
        return "Permission denied";
    case Refusal::NoSpace:
        return "No space left on device";
    default:
        return "Input/output error";
    }
}

// The disk's answer for the refusal, on every thread (the profile writer's
// later try too), until the test ends. None for a read-only file, which is
// made real: its write bits are off, which refuses root as well.
inline plat::fault::FaultPlan RefusalPlan(Refusal r)
{
    namespace fault = plat::fault;
    fault::FaultPlan plan;
    plan.everyThread = true;
    plan.times = 0;
    switch (r) {
    case Refusal::ReadOnlyMount:
        plan.error = EROFS;
        plan.kinds = fault::kOpenForWriting | fault::kAppend;
        break;
    case Refusal::Permission:
        plan.error = EACCES;
        plan.kinds = fault::kOpenForWriting | fault::kAppend;
        break;
    case Refusal::NoSpace:
        plan.error = ENOSPC;
        plan.kinds = fault::kWrite;
        plan.shortWrite = true;
        break;
    case Refusal::IoError:
        plan.error = EIO;
        plan.kinds = fault::kFsync | fault::kAppend;
        break;
    default:
        plan.kinds = 0;
        break;
    }
    return plan;
}

}  // namespace testsupport
