// CRC-32 kernel speed on a 256 MB buffer: our kernel (UpdateCRC32Slice8)
// against ISA-L's crc32_gzip_refl called directly, plus zlib and the
// slicing-by-8 tables for reference. Best of several passes each.
// Last line: crc: mbps=<n> isal_mbps=<n> ratio=<r> zlib_mbps=<n> slice8_mbps=<n>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include <isa-l/crc.h>
#include <zlib.h>

#include "filelists/Crc32.h"

namespace {

// Times four CRC-32 routines over one buffer of repeatable pseudo-random bytes. The timing helper
// returns the speed of the fastest pass and hands back the last pass's checksum through `out`.
// main compares the four checksums before it prints a speed.
double BestMbps(const std::vector<unsigned char>& buf, int passes,
                const std::function<uint32_t(const unsigned char*, size_t)>& f, uint32_t& out)
{
    double best = 0;
    for (int p = 0; p < passes; ++p) {
        auto t0 = std::chrono::steady_clock::now();
        out = f(buf.data(), buf.size());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Counts 1e6 bytes to the MB, while the buffer is sized in units of 1 << 20: 256 gives
        // 268,435,456 bytes, so a pass of 0.01 s scores about 26,844.
        best = std::max(best, buf.size() / 1e6 / s);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    std::vector<unsigned char> buf(mb << 20);
    std::mt19937_64 gen(42);
    for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
        uint64_t v = gen();
        std::memcpy(&buf[i], &v, 8);
    }
    uint32_t a = 0, b = 0, c = 0, d = 0;
    const int passes = 7;
    // Interleave so both see the same machine load.
    double ours = 0, isal = 0;
    // Three rounds of 7 passes give these two 21 tries each.
    for (int round = 0; round < 3; ++round) {
        ours = std::max(ours, BestMbps(buf, passes, [](const unsigned char* p, size_t n) {
            // The all-ones start and the final inversion are done here; crc32_gzip_refl does both
            // itself, hence its seed of 0.
            return ~UpdateCRC32Slice8(p, n, 0xFFFFFFFFu);
        }, a));
        isal = std::max(isal, BestMbps(buf, passes, [](const unsigned char* p, size_t n) {
            return crc32_gzip_refl(0, p, n);
        }, b));
    }
    double zl = BestMbps(buf, 2, [](const unsigned char* p, size_t n) {
        uLong v = crc32(0, nullptr, 0);
        // zlib's length is a uInt, so larger buffers go in pieces of 1 GiB, with v carried from
        // piece to piece.
        for (size_t o = 0; o < n; o += 1u << 30)
            v = crc32(v, p + o, static_cast<uInt>(std::min<size_t>(n - o, 1u << 30)));
        return static_cast<uint32_t>(v);
    }, c);
    double s8 = BestMbps(buf, 2, [](const unsigned char* p, size_t n) {
        return ~Crc32SliceBy8(p, n, 0xFFFFFFFFu);
    }, d);
    // A speed counts only if the checksums agree; otherwise the exit code is 1.
    if (a != b || a != c || a != d) {
        std::printf("crc: MISMATCH ours=%08x isal=%08x zlib=%08x slice8=%08x\n", a, b, c, d);
        return 1;
    }
    std::printf("kernel=%s buffer=%zu MB crc=%s\n", Crc32KernelName(), mb, FormatCrc32(a, false).c_str());
    std::printf("crc: mbps=%.0f isal_mbps=%.0f ratio=%.3f zlib_mbps=%.0f slice8_mbps=%.0f\n", ours, isal,
                ours / isal, zl, s8);
    return 0;
}
