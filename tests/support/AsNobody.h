#pragma once
// In a forked child: as root, hands `tree` to the unprivileged user and
// becomes that user, so that file permissions count (ends the child with 64
// when it cannot). Nothing to do for a user who is not root.
#include <grp.h>
#include <unistd.h>

#include <filesystem>

// ThreadSanitizer lets the child of a process that has threads start none of
// its own, and the work a test runs as another user in such a child starts
// threads: under it, such a test skips itself with a line, and
// scripts/tsan.sh runs what was skipped in the build without it.
#if defined(__SANITIZE_THREAD__)
#define NMC_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NMC_UNDER_TSAN 1
#endif
#endif
#ifndef NMC_UNDER_TSAN
#define NMC_UNDER_TSAN 0
#endif
#define NMC_SKIP_FORKED_WORK_UNDER_TSAN()                                                                    \
    do {                                                                                                     \
        if (NMC_UNDER_TSAN)                                                                                  \
            GTEST_SKIP() << "runs work as another user in a forked child, which may start no thread under " \
                            "ThreadSanitizer: run in the build without it";                                  \
    } while (0)

inline void BecomeNobodyOwning(const std::filesystem::path& tree)
{
    if (geteuid() != 0)
        return;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree))
        lchown(e.path().c_str(), 65534, 65534);
    lchown(tree.c_str(), 65534, 65534);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        _exit(64);
}
