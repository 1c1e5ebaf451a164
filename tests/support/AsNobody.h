#pragma once
// In a forked child: as root, hands `tree` to the unprivileged user and
// becomes that user, so that file permissions count (ends the child with 64
// when it cannot). Nothing to do for a user who is not root.
#include <grp.h>
#include <unistd.h>

#include <filesystem>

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
