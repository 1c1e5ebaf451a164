// The torrent builder end to end: files on disk, the worker thread, the
// written file read back by a separate reader (tests/media/read_torrent.py).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "media/Bencode.h"
#include "media/TorrentBuilder.h"
#include "media_test_util.h"

namespace {

// The byte at i depends on i + seed alone, so the same arguments give the same data on each run,
// and the next seed gives the same stream moved by one byte. Bits 11 to 18 of the product repeat
// after 524,288 bytes: pieces of that length or a multiple of it, cut from one such string, would
// all be equal.
std::string Bytes(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(((i + seed) * 2654435761u) >> 11);
    return s;
}

// Hashes the whole string in one Update on the calling thread, as the yardstick for digests the
// builder puts together from several threads.
std::string Sha1Of(const std::string& s)
{
    Sha1Hash h;
    h.Update(s.data(), s.size());
    return DigestHex(h.Finish());
}

// Same yardstick for ed2k. The fixed values in the several-chunks test pin this function too,
// since it is compared with one of them there.
std::string Ed2kOf(const std::string& s)
{
    Ed2kHash h;
    h.Update(s.data(), s.size());
    return DigestHex(h.Finish());
}

// The piece digests of a byte stream, as hex.
std::string PiecesOf(const std::string& s, std::size_t pieceLength)
{
    // substr cuts the last piece short by itself: 700,000 bytes at 262,144 start pieces at 0,
    // 262,144 and 524,288, the last of 175,712 bytes. An empty stream gives an empty string, not
    // the digest of nothing.
    std::string hex;
    for (std::size_t pos = 0; pos < s.size(); pos += pieceLength)
        hex += Sha1Of(s.substr(pos, pieceLength));
    return hex;
}

class TorrentTest : public MediaTest {
protected:
    // Runs the builder to its end (polling as the make-torrent task does).
    static void RunToEnd(CTorrentBuilder& b)
    {
        // A failed ASSERT leaves this function but not the test that called it, so callers still
        // check Succeeded() afterwards.
        ASSERT_TRUE(b.Start());
        // There is no time limit: a builder that never stops running hangs the test here.
        while (b.IsRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // What the independent reader finds in the file.
    std::map<std::string, std::string> ReadBack(const std::string& nativePath) const
    {
        // The single quotes keep the shell from splitting or expanding the path, so the path
        // itself must hold none.
        const std::string cmd = "python3 " NMC_SOURCE_DIR "/tests/media/read_torrent.py '" + nativePath + "'";
        std::map<std::string, std::string> values;
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return values;
        // The output is drained to its end before pclose, so the reader is never cut off while it
        // still writes.
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        // A reader that fails shows as a non-zero status, with what it printed. EXPECT is used
        // because ASSERT cannot leave a function that returns a value.
        EXPECT_EQ(pclose(p), 0) << out;
        std::istringstream lines(out);
        // Each line is split at its first '=', so a value may hold more of them. In a line without
        // one, find gives npos and npos + 1 is 0: the whole line becomes both key and value. A key
        // printed twice keeps its last value.
        for (std::string line; std::getline(lines, line);)
            values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        return values;
    }
};

}  // namespace

TEST_F(TorrentTest, OneFileOfThreePiecesGivesSixtyBytesOfPiecesAndNoFilesList)
{
    const std::string data = Bytes(700000, 1);
    WriteNative("Coll/pic.jpg", data);
    // No name is set here, so info.name below has to come from the file's own name.
    CTorrentBuilder b(262144);
    ASSERT_TRUE(b.SetOutputFile("M:\\Out\\pic.set.torrent"));
    // The folder is made after SetOutputFile has taken the path but before the start: a run whose
    // output folder is missing fails.
    std::filesystem::create_directories(Native("Out"));
    ASSERT_TRUE(b.AddFile("M:\\Coll\\pic.jpg"));
    RunToEnd(b);
    ASSERT_TRUE(b.Succeeded()) << b.GetError();
    int pos = 0, range = 0;
    b.GetProgress(pos, range);
    EXPECT_EQ(pos, 26000);
    EXPECT_EQ(range, 26000);

    // Indexing this map with a missing key yields "" and adds the key. Tests for an absent key
    // therefore use count(), on keys not indexed before.
    auto v = ReadBack(Native("Out/pic.set.torrent"));
    EXPECT_EQ(v["info.length"], "700000");
    EXPECT_EQ(v["info.piece length"], "262144");
    // The reader gives digests as hex, two digits a byte: 3 pieces of 20 bytes make 120
    // characters.
    EXPECT_EQ(v["info.pieces"].size(), 120u);  // 60 bytes: 262,144 + 262,144 + 175,712
    EXPECT_EQ(v["info.pieces"], PiecesOf(data, 262144));
    EXPECT_EQ(v["info.name"], "pic.jpg");
    EXPECT_EQ(v["info.sha1"], Sha1Of(data));
    EXPECT_EQ(v["info.ed2k"], Ed2kOf(data));
    EXPECT_EQ(v["user-agent"], "Seedwright 1.0.0.0");
    EXPECT_EQ(v.count("info.files.0.length"), 0u);
    // No announce URL nor comment given: neither key is there.
    EXPECT_EQ(v.count("announce"), 0u);
    EXPECT_EQ(v.count("comment"), 0u);
    EXPECT_TRUE(v.count("creation date"));
}

TEST_F(TorrentTest, ManyFilesRunPiecesAcrossFilesAndListPathsBelowTheSharedFolder)
{
    // An empty file in the middle adds nothing to the pieces but has its own digests.
    const std::string a = Bytes(300001, 2), empty, b = Bytes(123457, 3);
    WriteNative("Coll/a.jpg", a);
    WriteNative("Coll/Sub/e.jpg", empty);
    WriteNative("Coll/Sub/b.jpg", b);
    CTorrentBuilder t(65536);
    ASSERT_TRUE(t.SetName("My set"));
    ASSERT_TRUE(t.SetOutputFile("M:\\set.torrent"));
    ASSERT_TRUE(t.SetAnnounce("http://tracker.example/announce"));
    ASSERT_TRUE(t.SetComment("This torrent matches 3 files of My set (SET)"));
    for (const char* f : {"M:\\Coll\\a.jpg", "M:\\Coll\\Sub\\e.jpg", "M:\\Coll\\Sub\\b.jpg"})
        ASSERT_TRUE(t.AddFile(f));
    RunToEnd(t);
    ASSERT_TRUE(t.Succeeded()) << t.GetError();

    auto v = ReadBack(Native("set.torrent"));
    EXPECT_EQ(v["info.name"], "My set");
    EXPECT_EQ(v["announce"], "http://tracker.example/announce");
    EXPECT_EQ(v["comment"], "This torrent matches 3 files of My set (SET)");
    EXPECT_EQ(v["info.pieces"], PiecesOf(a + b, 65536));
    EXPECT_EQ(v["info.sha1"], Sha1Of(a + b));
    EXPECT_EQ(v["info.ed2k"], Ed2kOf(a + b));
    EXPECT_EQ(v.count("info.length"), 0u);
    // Path parts, length and SHA-1 in the order of the AddFile calls. An empty second part means
    // the file lies directly in the shared folder and has no path.1 key.
    const std::string files[][4] = {{"a.jpg", "", "300001", Sha1Of(a)},
                                    {"Sub", "e.jpg", "0", Sha1Of(empty)},
                                    {"Sub", "b.jpg", "123457", Sha1Of(b)}};
    const std::string ed2k[] = {Ed2kOf(a), Ed2kOf(empty), Ed2kOf(b)};
    for (int i = 0; i < 3; ++i) {
        const std::string f = "info.files." + std::to_string(i) + ".";
        EXPECT_EQ(v[f + "path.0"], files[i][0]);
        EXPECT_EQ(v.count(f + "path.1") ? v[f + "path.1"] : "", files[i][1]);
        EXPECT_EQ(v[f + "length"], files[i][2]);
        EXPECT_EQ(v[f + "sha1"], files[i][3]);
        EXPECT_EQ(v[f + "ed2k"], ed2k[i]);
    }
    // The well-known SHA-1 of empty input, a check on Sha1Of that does not rest on the program's
    // own hashing.
    EXPECT_EQ(Sha1Of(empty), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(TorrentTest, Ed2kOfSeveralChunksRunningAcrossFiles)
{
    // The chunks are hashed side by side and joined; the values come from an
    // independent tool (rhash --ed2k; for b, exactly two chunks, the MD4 of
    // its two chunks' MD4s by rhash --md4: no digest of an empty third chunk,
    // which rhash --ed2k would add).
    const std::string a(10000000, 'a'), b(2 * 9728000, 'b');
    WriteNative("Big/a.bin", a);
    WriteNative("Big/b.bin", b);
    CTorrentBuilder t(1 << 20);
    ASSERT_TRUE(t.SetName("Big"));
    ASSERT_TRUE(t.SetOutputFile("M:\\big.torrent"));
    ASSERT_TRUE(t.AddFile("M:\\Big\\a.bin"));
    ASSERT_TRUE(t.AddFile("M:\\Big\\b.bin"));
    RunToEnd(t);
    ASSERT_TRUE(t.Succeeded()) << t.GetError();
    auto v = ReadBack(Native("big.torrent"));
    EXPECT_EQ(v["info.ed2k"], "36591e12ac488db6c143bc1c0e155add");
    EXPECT_EQ(v["info.ed2k"], Ed2kOf(a + b));
    EXPECT_EQ(v["info.files.0.ed2k"], "7cfe9bb5829fb648df9236e7b98708cb");
    EXPECT_EQ(v["info.files.1.ed2k"], "c2cde0ea549c5219f198d9ad440551fb");
    EXPECT_EQ(v["info.sha1"], Sha1Of(a + b));
}

TEST_F(TorrentTest, EveryDigestRightWhateverTheFilesSizes)
{
    // The digests are made side by side, each file's and each piece's by one
    // of several threads: shapes where a file, a piece or the content is
    // empty, or where files end on piece boundaries or many share a piece.
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"empty files first, between and last; files ending on piece ends", {0, 16384, 0, 5000, 11384, 40000, 1, 0}},
        {"more files than threads, pieces across several files",
         {7001, 300, 65536, 12, 9999, 16383, 16385, 2, 44444, 1234, 31000, 5, 70000}},
        {"nothing but empty files", {0, 0}},
    };
    // The seed runs on across files and cases, so files put in the wrong order, or a torrent left
    // by the case before, would show in the digests.
    unsigned seed = 10;
    for (const Case& c : cases) {
        // The cases differ in their number of files; this clears those of the case before.
        std::filesystem::remove_all(Native("Shapes"));
        CTorrentBuilder t(16384);
        ASSERT_TRUE(t.SetName("Shapes"));
        ASSERT_TRUE(t.SetOutputFile("M:\\shapes.torrent"));
        std::vector<std::string> data;
        std::string all;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            data.push_back(Bytes(c.sizes[i], ++seed));
            all += data.back();
            WriteNative("Shapes/f" + std::to_string(i), data.back());
            ASSERT_TRUE(t.AddFile("M:\\Shapes\\f" + std::to_string(i)));
        }
        RunToEnd(t);
        ASSERT_TRUE(t.Succeeded()) << c.what << ": " << t.GetError();
        auto v = ReadBack(Native("shapes.torrent"));
        EXPECT_EQ(v["info.pieces"], PiecesOf(all, 16384)) << c.what;
        EXPECT_EQ(v["info.sha1"], Sha1Of(all)) << c.what;
        EXPECT_EQ(v["info.ed2k"], Ed2kOf(all)) << c.what;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const std::string f = "info.files." + std::to_string(i) + ".";
            EXPECT_EQ(v[f + "length"], std::to_string(data[i].size())) << c.what << ", file " << i;
            EXPECT_EQ(v[f + "sha1"], Sha1Of(data[i])) << c.what << ", file " << i;
            EXPECT_EQ(v[f + "ed2k"], Ed2kOf(data[i])) << c.what << ", file " << i;
        }
    }
}

TEST(TorrentPaths, PartsBelowTheSharedFolder)
{
    using Parts = std::vector<std::vector<std::string>>;
    // Neither the drive nor the shared folder is part of the result.
    EXPECT_EQ(CTorrentBuilder::RelativePathParts({"C:\\Coll\\a.jpg", "C:\\Coll\\Sub\\b.jpg"}),
              (Parts{{"a.jpg"}, {"Sub", "b.jpg"}}));
    // Names that share their start stay whole; a third path keeps the folder.
    EXPECT_EQ(CTorrentBuilder::RelativePathParts({"C:\\Coll\\ab.jpg", "C:\\Coll\\abc.jpg", "C:\\Coll\\x.jpg"}),
              (Parts{{"ab.jpg"}, {"abc.jpg"}, {"x.jpg"}}));
    EXPECT_EQ(CTorrentBuilder::RelativePathParts({"C:\\A\\x\\1.jpg", "C:\\A\\y\\2.jpg", "C:\\B\\3.jpg"}),
              (Parts{{"A", "x", "1.jpg"}, {"A", "y", "2.jpg"}, {"B", "3.jpg"}}));
}

TEST_F(TorrentTest, StartNeedsNameOutputAndFiles)
{
    CTorrentBuilder b;
    EXPECT_FALSE(b.Start());
    ASSERT_TRUE(b.SetOutputFile("M:\\x.torrent"));
    EXPECT_FALSE(b.Start());  // no file
    // A refused Start must leave the builder idle, or a caller polling IsRunning() would wait for
    // a run that never began.
    EXPECT_FALSE(b.IsRunning());
}

TEST_F(TorrentTest, FailuresWriteNothingAndSayWhy)
{
    WriteNative("Coll/a.jpg", Bytes(5 << 20, 4));
    struct Case {
        const char* what;
        std::string file;
        std::string output;
        bool changeDuringRead;
        const char* message;
    } cases[] = {
        {"missing file", "M:\\Coll\\gone.jpg", "M:\\out.torrent", false, "Cannot open M:\\Coll\\gone.jpg"},
        {"file written during hashing", "M:\\Coll\\a.jpg", "M:\\out.torrent", true,
         "File changed while the torrent was being made: M:\\Coll\\a.jpg"},
        {"output folder missing", "M:\\Coll\\a.jpg", "M:\\No\\out.torrent", false, "Cannot write M:\\No\\out.torrent"},
    };
    for (const Case& c : cases) {
        CTorrentBuilder b(1 << 20);
        ASSERT_TRUE(b.SetOutputFile(c.output));
        ASSERT_TRUE(b.AddFile(c.file));
        // At 2 MiB read, byte 100 is overwritten in place: it was read long before and the file
        // keeps its size, so neither the data read later nor the length gives the change away. The
        // observer has to be called at exactly 2,097,152 bytes, or nothing is written and the case
        // fails. The stream closes, and so flushes, before the observer returns.
        if (c.changeDuringRead)
            b.SetReadObserver([&](std::size_t, uint64_t read) {
                if (read == (2u << 20)) {
                    std::fstream f(Native("Coll/a.jpg"), std::ios::in | std::ios::out | std::ios::binary);
                    f.seekp(100);
                    f.put('!');
                }
            });
        // The setters and Start accept all three cases; the failure comes out of the run itself.
        RunToEnd(b);
        EXPECT_FALSE(b.Succeeded()) << c.what;
        // rfind from position 0 tests that the error starts with the message; what follows it is
        // left open.
        EXPECT_EQ(b.GetError().rfind(c.message, 0), 0u) << c.what << ": " << b.GetError();
        EXPECT_FALSE(std::filesystem::exists(Native("out.torrent"))) << c.what;
    }
}

TEST_F(TorrentTest, StopEndsTheRunWithoutAFile)
{
    WriteNative("Coll/a.jpg", Bytes(8 << 20, 5));
    CTorrentBuilder b(1 << 20);
    ASSERT_TRUE(b.SetOutputFile("M:\\out.torrent"));
    ASSERT_TRUE(b.AddFile("M:\\Coll\\a.jpg"));
    // Atomic because the observer sets it during the run while the test's thread polls it.
    std::atomic<bool> reading{false};
    b.SetReadObserver([&](std::size_t, uint64_t) {
        reading = true;
        // Drawing out each report keeps the run going long enough for SetName and Stop to meet it
        // under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    ASSERT_TRUE(b.Start());
    EXPECT_FALSE(b.SetName("other"));  // refused while running
    // Waiting for the first report makes Stop interrupt the reading, not a run that has yet to
    // begin.
    while (!reading)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    b.Stop();
    // Checked without polling: Stop has to return with the run already ended. The observer also
    // refers to locals of this test, which must outlive the run.
    EXPECT_FALSE(b.IsRunning());
    EXPECT_FALSE(b.Succeeded());
    EXPECT_FALSE(std::filesystem::exists(Native("out.torrent")));
}
