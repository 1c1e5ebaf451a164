#pragma once
// The rename that names a whole file (the whole-file writer's, TemporaryFile's)
// as some network-share clients give it (smbnetfs on an SMB share): no
// renameat2 flags, and a rename onto an existing file that unlinks the
// target first and is then refused (EBUSY) because the program still holds
// its temporary open. So after a refused rename the writer looks at the
// target before it removes anything: where the target is gone, it closes the
// temporary and renames again; where that is refused too, the temporary is
// kept (it holds the only copy now) and the error names it.
//
// For tests, the behaviour of such a client can be put on the writers'
// renames (off by default; while off it costs one relaxed load).
#include <atomic>
#include <string>

namespace plat::share {

enum class Rename {
    Native,            // the file system's own rename
    RefusedWhileOpen,  // the target unlinked, then EBUSY while the source is held open
    RefusedAlways,     // the target unlinked, then EBUSY whether the source is open or not
};
void SetRenameForTests(Rename how);

extern std::atomic<int> g_rename;
// At a writer's rename of `from` onto `to`: true (errno EBUSY, the target
// unlinked as the client does) when the test's client refuses it.
bool RefusesSlow(const std::string& to, bool sourceHeldOpen);
inline bool Refuses(const std::string& to, bool sourceHeldOpen)
{
    return g_rename.load(std::memory_order_relaxed) != 0 && RefusesSlow(to, sourceHeldOpen);
}
// True while the test's client knows no renameat2 flags (EINVAL).
inline bool NoRenameFlags() { return g_rename.load(std::memory_order_relaxed) != 0; }

}  // namespace plat::share
