// Damaged RAR headers whose sizes are near 2^64: the header walk must end
// with an answer, not wrap back to an earlier header and loop for ever.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "filelists/FileList.h"
#include "filelist_testutil.h"

namespace {

std::string VInt(uint64_t v)
{
    std::string out;
    for (;;) {
        unsigned char b = v & 0x7F;
        v >>= 7;
        out.push_back(static_cast<char>(v ? (b | 0x80) : b));
        if (!v)
            return out;
    }
}

std::string Le(uint64_t v, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// RAR 5: one service header whose data size brings the position back to
// the header itself.
std::string Rar5WrappingService()
{
    std::string body = VInt(3) + VInt(2) + VInt(0 - uint64_t(17));  // 12 bytes
    return std::string("Rar!\x1a\x07\x01\x00", 8) + std::string(4, '\0') + VInt(body.size()) + body;
}

// RAR 4: one file header (64-bit sizes) whose packed size brings the
// position back to the header itself.
std::string Rar4WrappingFile()
{
    const std::string name = "a.txt";
    const uint64_t headSize = 7 + 25 + 8 + name.size();
    const uint64_t pack = 0 - headSize;
    std::string h = Le(0, 2) + Le(0x74, 1) + Le(0x8100, 2) + Le(headSize, 2);
    h += Le(pack & 0xFFFFFFFF, 4) + Le(5, 4) + Le(0, 1) + Le(0, 4) + Le(0, 4) + Le(20, 1) + Le(0, 1);
    h += Le(name.size(), 2) + Le(0x20, 4) + Le(pack >> 32, 4) + Le(0, 4) + name;
    return std::string("Rar!\x1a\x07\x00", 7) + h;
}

}  // namespace

TEST(RarHeaderBounds, SizesThatWouldWrapEndTheWalk)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;  // the headers before the broken block are still fine
    } cases[] = {
        {"rar5 service data", Rar5WrappingService(), true},
        {"rar4 packed data", Rar4WrappingFile(), false},
    };
    listtest::TempTree t;
    for (const Case& c : cases) {
        std::string path = t.Native("x.rar");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        // In a child with an alarm, so a walk that loops fails the test.
        EXPECT_EXIT(
            {
                alarm(10);
                RarHeaders h;
                std::string error;
                bool ok = ReadRarHeaders(path, h, &error);
                _exit(ok == c.ok && h.files.empty() && ok == error.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.what;
    }
}
