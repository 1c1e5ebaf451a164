/*
 * Checks the CRC-32 code from the inside out: the table and fast kernels on memory, then the text
 * form, then whole files read block by block. The file tests write known bytes to a temporary
 * folder and compare the reader's answer with the in-memory CRC of the same bytes. The progress
 * callback doubles as a hook: tests use it to count blocks, alter the file, clear a flag or move a
 * fake clock between reads. A CRC of 0 is ambiguous, so the result status tells an empty file from
 * a failure. The reading mode, view sink and clock are process-wide and must be put back after
 * use.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "crc_test_util.h"
#include "filelists/Crc32.h"
#include "filelists/FileCrc.h"
#include "filelists/Throughput.h"

using namespace crctest;

TEST(Crc32Kernel, KnownValues)
{
    struct Case { const char* text; uint32_t crc; } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        std::string s = c.text;
        EXPECT_EQ(Crc32(s), c.crc) << s;
        // The kernels work on the raw register, so the caller seeds it with all ones and inverts
        // the result, while Crc32 does both itself. For the empty text the seed comes back
        // unchanged and its inverse is 0.
        EXPECT_EQ(~Crc32SliceBy8(s.data(), s.size(), 0xFFFFFFFFu), c.crc) << s;
        EXPECT_EQ(~UpdateCRC32Slice8(s.data(), s.size(), 0xFFFFFFFFu), c.crc) << s;
    }
}

// The fast kernel and the table kernel agree on every length and alignment,
// and a running value continued over pieces equals the value of the whole.
TEST(Crc32Kernel, FastKernelMatchesTablesAcrossSplitsAndAlignments)
{
    // The buffer must hold the largest offset plus the largest length: 7 + 65537 = 65544 bytes,
    // within 70000.
    std::string data = RandomBytes(70000, 7);
    for (size_t offset : {0, 1, 3, 7}) {
        for (size_t len : {0, 1, 7, 8, 9, 15, 16, 63, 64, 65, 255, 4096, 65537}) {
            const char* p = data.data() + offset;
            EXPECT_EQ(UpdateCRC32Slice8(p, len, 0xFFFFFFFFu), Crc32SliceBy8(p, len, 0xFFFFFFFFu))
                << "offset " << offset << " len " << len;
        }
    }
    const uint32_t whole = Crc32(data.data(), data.size());
    for (size_t split : {1, 8, 1000, 33333, 69999}) {
        // The raw register is passed on without inversion between pieces; inverting it at the
        // split would give a different CRC.
        uint32_t running = UpdateCRC32Slice8(data.data(), split, 0xFFFFFFFFu);
        running = UpdateCRC32Slice8(data.data() + split, data.size() - split, running);
        EXPECT_EQ(~running, whole);
        // Crc32 continues from a finished CRC instead, so the first piece's result goes in as it
        // is.
        EXPECT_EQ(Crc32(data.data() + split, data.size() - split, Crc32(data.data(), split)), whole);
    }
}

TEST(Crc32Kernel, SliceTablesFollowTheRecurrence)
{
    const uint32_t* t0 = GetCrc32SliceTable(0);
    EXPECT_EQ(t0[1], 0x77073096u);
    EXPECT_EQ(t0[255], 0x2D02EF8Du);
    for (int k = 1; k < 8; ++k) {
        const uint32_t* prev = GetCrc32SliceTable(k - 1);
        const uint32_t* cur = GetCrc32SliceTable(k);
        // Each table extends the previous one by one zero byte. The step of 17 samples 16 entries,
        // including both ends, since 15 * 17 = 255.
        for (int i = 0; i < 256; i += 17)
            EXPECT_EQ(cur[i], (prev[i] >> 8) ^ t0[prev[i] & 0xFF]);
    }
}

TEST(Crc32Text, FormatAndParse)
{
    EXPECT_EQ(FormatCrc32(0xCBF43926u), "CBF43926");
    EXPECT_EQ(FormatCrc32(0xCBF43926u, false), "cbf43926");
    EXPECT_EQ(FormatCrc32(0x1Au), "0000001A");
    EXPECT_EQ(FormatCrc32(0), "00000000");
    // Surrounding spaces and fewer than eight digits are accepted, but empty text, nine digits, a
    // non-hex letter and a 0x prefix are refused.
    struct Case { const char* text; bool ok; uint32_t crc; } cases[] = {
        {"CBF43926", true, 0xCBF43926u}, {"cbf43926", true, 0xCBF43926u},
        {" 1a ", true, 0x1Au},           {"", false, 0},
        {"123456789", false, 0},         {"12G4", false, 0},
        {"0x12", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(ParseCrc32(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.crc) << c.text;
        }
    }
}

class FileCrcTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The mode outlives a test, and ReadingModes leaves it at 2, in which later file tests
        // would get Disabled instead of a CRC.
        SetCrcReadingMode(1);
    }
    // GoogleTest builds a new fixture for each test, so the folder starts empty and is removed
    // afterwards.
    TempDir dir;
};

TEST_F(FileCrcTest, WholeFilesAcrossBlockBoundaries)
{
    for (size_t size : {size_t(1), kCrcReadBlock - 1, kCrcReadBlock, kCrcReadBlock + 1,
                        3 * kCrcReadBlock + 12345}) {
        std::string data = RandomBytes(size, static_cast<unsigned>(size));
        std::string path = dir.File("f.bin");
        WriteFile(path, data);
        int blocks = 0;
        FileCrcOptions o;
        o.progress = [&](int64_t, int64_t) { ++blocks; };
        FileCrcResult r = ComputeFileCrc32(path, o);
        ASSERT_TRUE(r.ok()) << size;
        EXPECT_EQ(r.crc, Crc32(data.data(), data.size())) << size;
        EXPECT_EQ(r.size, static_cast<int64_t>(size));
        // Rounds up to whole blocks: exactly one block of data gives 1 call, and one byte more
        // gives 2.
        EXPECT_EQ(blocks, static_cast<int>((size + kCrcReadBlock - 1) / kCrcReadBlock)) << size;
        EXPECT_EQ(CalcFileCRC32(path), r.crc);
    }
}

TEST_F(FileCrcTest, LastWriteTimeAsFileTime)
{
    std::string path = dir.File("t.bin");
    WriteFile(path, "");
    // 2020-01-02 03:04:05.5 UTC
    struct timespec times[2] = {{1577934245, 500000000}, {1577934245, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    int64_t ft = -1;
    // An empty file has the true CRC-32 0, which reads as "no CRC".
    EXPECT_EQ(CalcFileCRC32(path, &ft), 0u);
    // Moves the epoch from 1970 to 1601 and counts in 100 ns ticks, so the half second adds
    // 5000000 and the total is 132224078455000000.
    EXPECT_EQ(ft, (1577934245LL + 11644473600LL) * 10000000LL + 5000000LL);
    FileCrcResult r = ComputeFileCrc32(path);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.crc, 0u);
}

TEST_F(FileCrcTest, UnreadableInputGivesNoCrc)
{
    int64_t ft = 12345;
    EXPECT_EQ(CalcFileCRC32(dir.File("missing.bin"), &ft), 0u);
    EXPECT_EQ(ft, 12345) << "time untouched when nothing opened";
    EXPECT_EQ(ComputeFileCrc32(dir.File("missing.bin")).status, FileCrcStatus::OpenFailed);
    // A folder must be refused as well, although POSIX open() accepts one for reading.
    EXPECT_EQ(ComputeFileCrc32(dir.path.string()).status, FileCrcStatus::OpenFailed);
}

TEST_F(FileCrcTest, WindowsFormPathOnDriveZ)
{
    std::string path = dir.File("Win.bin");
    WriteFile(path, "123456789");
    // Builds a path such as Z:\tmp\...\Win.bin, which must lead back to the file under the Unix
    // root.
    std::string win = "Z:" + path;
    for (char& c : win)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(CalcFileCRC32(win), 0xCBF43926u);
}

TEST_F(FileCrcTest, ReadingModes)
{
    std::string path = dir.File("m.bin");
    WriteFile(path, "123456789");
    SetCrcReadingMode(0);
    EXPECT_EQ(CalcFileCRC32(path), 0xCBF43926u);
    SetCrcReadingMode(2);
    int64_t ft = 7;
    EXPECT_EQ(CalcFileCRC32(path, &ft), 0u);
    EXPECT_EQ(ft, 7);
    EXPECT_EQ(ComputeFileCrc32(path).status, FileCrcStatus::Disabled);
    EXPECT_EQ(ReadFileCRC32(path), 0xCBF43926u) << "the reader itself ignores the switch";
}

// A file that grows or shrinks while it is read has no CRC.
TEST_F(FileCrcTest, FileChangingDuringReadGivesNoCrc)
{
    std::string path = dir.File("c.bin");
    for (int grow = 0; grow < 2; ++grow) {
        WriteFile(path, RandomBytes(3 * kCrcReadBlock, 3));
        FileCrcOptions o;
        o.progress = [&](int64_t done, int64_t) {
            // Changes the file once, after the first block, while two more blocks are still
            // expected.
            if (done == static_cast<int64_t>(kCrcReadBlock)) {
                if (grow) {
                    FILE* f = std::fopen(path.c_str(), "ab");
                    std::fputs("more", f);
                    std::fclose(f);
                } else {
                    // The second block now yields only 10 bytes. ASSERT_EQ leaves just the lambda
                    // here, not the test.
                    ASSERT_EQ(truncate(path.c_str(), kCrcReadBlock + 10), 0);
                }
            }
        };
        FileCrcResult r = ComputeFileCrc32(path, o);
        EXPECT_EQ(r.status, FileCrcStatus::Changed) << grow;
        EXPECT_EQ(r.crc, 0u);
    }
    // Grown exactly at the end of the last block.
    WriteFile(path, RandomBytes(kCrcReadBlock, 4));
    // The callback runs when all the expected bytes are already read, so only a check made after
    // the last block can notice the extra byte.
    FileCrcOptions o;
    o.progress = [&](int64_t, int64_t) {
        FILE* f = std::fopen(path.c_str(), "ab");
        std::fputs("x", f);
        std::fclose(f);
    };
    EXPECT_EQ(ComputeFileCrc32(path, o).status, FileCrcStatus::Changed);
}

TEST_F(FileCrcTest, StopInsideALongRead)
{
    std::string path = dir.File("s.bin");
    WriteFile(path, RandomBytes(4 * kCrcReadBlock, 5));
    int blocks = 0;
    FileCrcOptions o;
    o.progress = [&](int64_t, int64_t) { ++blocks; };
    // Turns true during the second block's callback, so a count of 2 proves that no third block
    // was read.
    o.cancel = [&] { return blocks >= 2; };
    FileCrcResult r = ComputeFileCrc32(path, o);
    EXPECT_EQ(r.status, FileCrcStatus::Stopped);
    EXPECT_EQ(r.crc, 0u);
    EXPECT_EQ(blocks, 2);

    // The task's processing flag stops the read, and every read begun while
    // it is off.
    std::atomic<bool> processing{true};
    blocks = 0;
    FileCrcOptions o2;
    o2.processing = &processing;
    o2.progress = [&](int64_t, int64_t) { if (++blocks == 1) processing = false; };
    EXPECT_EQ(ComputeFileCrc32(path, o2).status, FileCrcStatus::Stopped);
    EXPECT_EQ(blocks, 1);
    // The flag is still false from the previous read, so this one must stop too; setting it again
    // lets the same options succeed.
    FileCrcOptions o3;
    o3.processing = &processing;
    EXPECT_EQ(ComputeFileCrc32(path, o3).status, FileCrcStatus::Stopped);
    processing = true;
    EXPECT_TRUE(ComputeFileCrc32(path, o3).ok());
}

// Code 35 goes out on the 1st, 11th, 21st ... block, only after a second.
TEST_F(FileCrcTest, ProgressReportsThroughTheMeter)
{
    RecordingSink sink;
    FakeClock clock;
    std::string path = dir.File("p.bin");
    WriteFile(path, RandomBytes(25 * kCrcReadBlock, 6));
    CProgressInfo record;
    record.collection = "Coll";
    CCRCSpeed meter;
    meter.m_pProgress = &record;
    meter.m_nTotalBytes = 25 * kCrcReadBlock;
    meter.AddFile(nullptr);
    FileCrcOptions o;
    o.speed = &meter;
    // Each block costs 0.4 s of fake time, making the rate and the report times independent of the
    // machine.
    o.progress = [&](int64_t, int64_t) { clock.AdvanceMs(400); };
    ASSERT_TRUE(ComputeFileCrc32(path, o).ok());
    // Blocks 1 (0.4 s: too early), 11 (4.4 s) and 21 (8.4 s) may report.
    ASSERT_EQ(sink.seen.size(), 2u);
    for (const auto& s : sink.seen) {
        EXPECT_EQ(s.m.msg, 0x8001u);
        EXPECT_EQ(s.m.wParam, 35u);
        EXPECT_EQ(s.m.collection, "Coll");
        // The sink copied the record during the send, so the text is compared with the rate of
        // that moment, not with the final one.
        EXPECT_EQ(s.m.text, s.record.rateText);
    }
    EXPECT_EQ(sink.seen[0].record.percent, 44);  // 11 of 25 blocks
    // 21 of 25 blocks.
    EXPECT_EQ(sink.seen[1].record.percent, 84);
    EXPECT_NE(sink.seen[1].record.rateText, "N/A");
}

// Many files side by side give the same answers as one at a time, each
// reported once, on the calling thread.
TEST_F(FileCrcTest, ManyFilesSideBySide)
{
    std::vector<std::string> paths;
    std::vector<uint32_t> expected;
    // Sizes run from 1 to 3300001 bytes, so with several threads files may finish out of order;
    // the callback's index ties each result to its path.
    for (int i = 0; i < 12; ++i) {
        std::string data = RandomBytes(static_cast<size_t>(i) * 300000 + 1, static_cast<unsigned>(i));
        paths.push_back(dir.File("m" + std::to_string(i)));
        WriteFile(paths.back(), data);
        expected.push_back(Crc32(data.data(), data.size()));
    }
    paths.push_back(dir.File("missing"));
    expected.push_back(0);
    for (unsigned threads : {1u, 4u}) {
        // Plain ints suffice without a lock because the callback runs on the calling thread, as
        // checked below.
        std::vector<int> calls(paths.size(), 0);
        const auto caller = std::this_thread::get_id();
        ComputeFileCrc32Many(
            paths,
            [&](size_t i, const FileCrcResult& r) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                ++calls[i];
                EXPECT_EQ(r.crc, expected[i]) << i;
                // True for indexes 0 to 11 and false for 12, the missing file, whose expected CRC
                // is 0.
                EXPECT_EQ(r.ok(), i + 1 < paths.size()) << i;
            },
            {}, threads);
        for (int c : calls)
            EXPECT_EQ(c, 1);
    }
    // Stopped: every file is still answered, none with a CRC.
    std::atomic<bool> processing{false};
    // The flag is off before the call, so even readable files must come back without success, and
    // all 13 paths still get an answer.
    FileCrcOptions stopped;
    stopped.processing = &processing;
    int answered = 0;
    ComputeFileCrc32Many(paths, [&](size_t, const FileCrcResult& r) {
        ++answered;
        EXPECT_FALSE(r.ok());
    }, stopped, 4);
    EXPECT_EQ(answered, static_cast<int>(paths.size()));
}
