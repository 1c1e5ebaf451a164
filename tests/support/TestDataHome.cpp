// Linked into every test binary: what a test sends to the Trash (and any
// other XDG data) stays in the build folder, however the binary is run
// (CTest, scripts/tsan.sh, by hand), never in the Trash of the user who runs
// it. Set before main, so before any test or helper it starts reads it.
#include <cstdlib>

namespace {
const bool kDataHomeSet = [] { return ::setenv("XDG_DATA_HOME", NMC_TEST_DATA_HOME, 1) == 0; }();
}  // namespace
