/*
 * Tests the checksum and comment caches: their archive layout, lookup and merging, and how cache
 * files are saved, packed into a zip and unpacked again. Bytes builds input by hand, so the
 * parsers are held to a fixed layout and not just to what Serialize writes. CacheTest gives a test
 * its own folder, caching switched on and an empty log. New checksums wait in a pending list until
 * a save makes them visible to lookup. Freeing a cache can pack or remove its files, so many tests
 * free it in an inner scope before they look at the disk.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <thread>

#include "crc_test_util.h"
#include "filelists/CacheArchive.h"
#include "filelists/CacheSetup.h"
#include "model/ModelHooks.h"
#include "model/ProgramSettings.h"
#include "filelists/ChecksumCache.h"
#include "filelists/CommentCache.h"
#include "filelists/Crc32.h"
#include "filelists/FileCrc.h"
#include "platform/FileTime.h"
#include "foundation/Log.h"

using namespace crctest;

namespace {

// Bytes of a cache file built by hand, the way the class library archives it.
struct Bytes {
    std::string s;
    Bytes& u8(uint8_t v) { s.push_back(static_cast<char>(v)); return *this; }
    // Writes the low byte first; the wider writers build on this one, so all numbers are
    // little-endian. For example 1005 (0x3ED) as 32 bits becomes ED 03 00 00.
    Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Bytes& raw(const std::string& t) { s += t; return *this; }
    // Short form with a one-byte length. It holds for texts below 255 bytes, since 0xFF as length
    // announces a longer form; tests with longer texts write that prefix themselves.
    Bytes& str(const std::string& t) { return u8(static_cast<uint8_t>(t.size())).raw(t); }
    // The default header takes 25 bytes: one for the length, 20 for the text and four for the
    // version. The version therefore starts at offset 21.
    Bytes& header(uint32_t version = 1005, const std::string& h = "NimbarCheckCacheFile")
    {
        return str(h).u32(version);
    }
    // 0xFFFF announces a class not seen before, followed by its schema, the length of its name and
    // the name. The count is 16 bits wide here; this helper does not write the wider form used for
    // long lists.
    Bytes& list(uint16_t count) { return u16(0xFFFF).u16(0).u16(7).raw("CObList").u16(count); }
    Bytes& firstOf(const std::string& cls) { return u16(0xFFFF).u16(1).u16(static_cast<uint16_t>(cls.size())).raw(cls); }
    // Refers to a class already named: 0x8000 plus its index 3. Classes and objects share one
    // numbering from 1, so the list's class is 1, the list 2, the entry class 3 and the first
    // entry 4.
    Bytes& later() { return u16(0x8003); }
    // The zero between CRC and time is a field of its own in the layout and cannot be left out.
    // Files of version 1001 have a 32-bit size, chosen with oldSize.
    Bytes& entry(const std::string& folder, const std::string& name, uint64_t size, uint32_t crc,
                 uint64_t time, bool oldSize = false)
    {
        str(folder).str(name);
        if (oldSize) u32(static_cast<uint32_t>(size)); else u64(size);
        return u32(crc).u32(0).u64(time);
    }
};

// The entries stand in the order Serialize writes, smaller size first, so that output can be
// compared byte for byte. The second size needs more than 32 bits and would show a size that was
// cut.
std::string TwoEntryFile(int32_t counter)
{
    Bytes b;
    b.header().list(2);
    b.firstOf("fi").entry("Z:\\Coll\\", "a.jpg", 100, 0x11111111, 5000);
    b.later().entry("Z:\\Coll\\sub\\", "b.jpg", 0x123456789LL, 0xCBF43926, 7000);
    b.u32(static_cast<uint32_t>(counter));
    return b.s;
}

std::string ToWin(const std::string& native)
{
    std::string w = "Z:" + native;
    for (char& c : w)
        if (c == '/')
            c = '\\';
    return w;
}

// If stat fails, the zeroed structure is used and the result is the file time of the Unix epoch,
// not an error.
int64_t FileTimeOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return static_cast<int64_t>(plat::FileTimeFromTimespec(st.st_mtim));
}

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings, hooks and log are shared by the whole process, so each test has to start from
        // a known state.
        SetCacheSettings(true, true);
        GetLogList().RemoveAll();
        folder = ToWin(dir.path.string()) + "\\";
    }
    void TearDown() override
    {
        // Hooks set by a test may refer to its local variables, which are gone by now, so they
        // must be dropped before another test uses a cache.
        SetCacheHooks({});
        SetCacheSettings(true, true);
    }
    // Empties the log while reading it, so a second call returns just the lines added since. Tests
    // with several cases rely on this to keep their messages apart.
    std::string LogText()
    {
        std::string all;
        while (auto e = GetLogList().RemoveHead())
            all += e->GetText() + "\n";
        return all;
    }
    std::string MakeFile(const std::string& name, const std::string& data)
    {
        WriteFile(dir.File(name), data);
        return name;
    }
    TempDir dir;
    std::string folder;  // Windows form with "\"
};

}  // namespace

TEST(CacheFormat, ReadsAndWritesTheArchiveLayout)
{
    CRC32Cache c;
    ASSERT_TRUE(c.Parse(TwoEntryFile(41)));
    EXPECT_EQ(c.EntryCount(), 2u);
    EXPECT_EQ(c.GetSaveCount(), 41);
    EXPECT_EQ(c.LookupCRC("Z:\\Coll\\sub\\", "b.jpg", 0x123456789LL, 7000), 0xCBF43926u);
    EXPECT_EQ(c.LookupCRC("z:\\coll\\SUB\\", "B.JPG", 0x123456789LL, 7000), 0xCBF43926u) << "texts without case";
    // The time is part of the key and must match exactly: 7001 against the stored 7000 finds
    // nothing, and nothing found is reported as 0.
    EXPECT_EQ(c.LookupCRC("Z:\\Coll\\sub\\", "b.jpg", 0x123456789LL, 7001), 0u);
    // Written back in key order (size first) with the counter one higher.
    std::string out = c.Serialize();
    EXPECT_EQ(out, TwoEntryFile(42));
}

TEST(CacheFormat, LongStringsAndLongCountsRoundTrip)
{
    CRC32Cache c;
    c.InitEmpty();
    std::string longName(300, 'n');
    std::string longFolder(70000, 'f');
    c.Add(std::make_unique<fi>(longFolder + "\\", longName, 1, 0xAB, 0, 2));
    // With the entry above this makes 70001 entries, 0x11171, which does not fit in 16 bits. Entry
    // i has size 10 + i and CRC 1 + i, so x69999 is looked up below with 70009 and 70000.
    for (int i = 0; i < 70000; ++i)
        c.Add(std::make_unique<fi>("F\\", "x" + std::to_string(i), 10 + i, 1 + i, 0, 3));
    TempDir dir;
    // Added entries are pending at first; the save takes them into the main list before it writes,
    // so none is pending afterwards.
    ASSERT_TRUE(c.SaveTo(dir.File("L.cac")));
    ASSERT_EQ(c.PendingCount(), 0u);
    std::string bytes = ReadFile(dir.File("L.cac"));
    // Count beyond 0xFFFE: 0xFFFF + 32-bit; string of 300: 0xFF + 16-bit.
    EXPECT_NE(bytes.find(std::string("\xFF\xFF\x71\x11\x01\x00", 6)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\xFF\x2C\x01", 3) + longName), std::string::npos);
    CRC32Cache back;
    ASSERT_TRUE(back.Parse(bytes));
    EXPECT_EQ(back.EntryCount(), 70001u);
    EXPECT_EQ(back.LookupCRC(longFolder + "\\", longName, 1, 2), 0xABu);
    EXPECT_EQ(back.LookupCRC("F\\", "x69999", 70009, 3), 70000u);
}

TEST(CacheFormat, AcceptsWhatTheArchiveReaderAccepts)
{
    // A string with the long length prefix, an object referred to again,
    // a 1001 file with 32-bit sizes.
    Bytes b;
    b.header(1001).list(3);
    // Written by hand because the folder uses the longest prefix for a text of just three bytes:
    // 0xFF, then 0xFFFF, then a 32-bit length. The reader has to accept a prefix longer than
    // needed.
    b.firstOf("fi").u8(0xFF).u16(0xFFFF).u32(3).raw("Z:\\").str("a.jpg").u32(77).u32(0xAB).u32(0).u64(9);
    b.later().entry("Z:\\", "b.jpg", 88, 0xCD, 9, true);
    b.u16(4);  // the first entry once more (object index 4)
    b.u32(3);
    CRC32Cache c;
    ASSERT_TRUE(c.Parse(b.s));
    EXPECT_EQ(c.EntryCount(), 2u) << "the repeated entry is a duplicate";
    EXPECT_EQ(c.LookupCRC("Z:\\", "a.jpg", 77, 9), 0xABu);
    EXPECT_EQ(c.LookupCRC("Z:\\", "b.jpg", 88, 9), 0xCDu);
    // Written back as 1005 with 64-bit sizes.
    CRC32Cache again;
    ASSERT_TRUE(again.Parse(c.Serialize()));
    std::string out = c.Serialize();
    // Offset 21 is the version, after the length byte and the 20 letters. The file was read as
    // 1001 and is written as 1005.
    EXPECT_EQ(out.substr(21, 4), std::string("\xED\x03\x00\x00", 4));
    EXPECT_EQ(again.LookupCRC("Z:\\", "b.jpg", 88, 9), 0xCDu);

    // The save counter wraps at the top of its 32 bits.
    CRC32Cache top;
    // 0x7FFFFFFF plus one becomes INT32_MIN; the wrapped counter must be written and read back
    // without an error.
    ASSERT_TRUE(top.Parse(TwoEntryFile(0x7FFFFFFF)));
    CRC32Cache wrapped;
    ASSERT_TRUE(wrapped.Parse(top.Serialize()));
    EXPECT_EQ(wrapped.GetSaveCount(), INT32_MIN);
}

TEST(CacheFormat, DuplicatesZeroCrcsAndForeignHeaders)
{
    Bytes b;
    b.header().list(6);
    b.firstOf("fi").entry("F\\", "same.jpg", 10, 0x1, 1);
    b.later().entry("F\\", "SAME.JPG", 10, 0x1, 1);       // same key, same CRC: one stays
    b.later().entry("F\\", "clash.jpg", 20, 0x2, 1);
    b.later().entry("F\\", "clash.jpg", 20, 0x3, 1);      // same key, other CRC: both go
    b.later().entry("F\\", "zero.jpg", 30, 0x0, 1);       // CRC 0: never kept
    b.later().entry("F\\", "other.jpg", 10, 0x1, 1);      // same content, other name
    b.u32(0);
    CRC32Cache c;
    ASSERT_TRUE(c.Parse(b.s));
    // Of six entries two stay: same.jpg once, and other.jpg, which has the same size, CRC and time
    // but another name and so another key.
    EXPECT_EQ(c.EntryCount(), 2u);
    EXPECT_EQ(c.LookupCRC("F\\", "same.jpg", 10, 1), 0x1u);
    EXPECT_EQ(c.LookupCRC("F\\", "other.jpg", 10, 1), 0x1u);
    EXPECT_EQ(c.LookupCRC("F\\", "clash.jpg", 20, 1), 0u);

    // The header text is compared with case, and version 1004 is refused although 1001 and 1005
    // are read. A foreign header makes Parse return false, while damage behind a good header
    // throws.
    for (auto h : {Bytes().header(1005, "NIMBARCHECKCACHEFILE").list(0).u32(0).s,
                   Bytes().header(1004).list(0).u32(0).s}) {
        CRC32Cache w;
        EXPECT_FALSE(w.Parse(h));
        EXPECT_EQ(w.EntryCount(), 0u);
    }
}

TEST(CacheFormat, DamagedBytesThrowAFormatError)
{
    std::string good = TwoEntryFile(1);
    // The cut at 30 bytes falls behind the 25-byte header, inside the length of the list's class
    // name. The cut by one byte leaves the save counter incomplete. The last case claims a text of
    // 0x7FFFFFFF bytes with none following.
    std::vector<std::string> bad = {
        "",
        good.substr(0, 30),
        good.substr(0, good.size() - 1),
        Bytes().header().list(5).u16(0xFFFF).u16(1).u16(2).raw("fx").s,     // other class
        Bytes().header().list(1).u16(0x8007).s,                             // unknown index
        Bytes().header().u16(0xFFFF).u16(3).u16(7).raw("CObList").u16(0).u32(0).s,  // list schema
        Bytes().header().list(1).firstOf("fi").u8(0xFF).u16(0xFFFF).u32(0x7FFFFFFF).s,
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        CRC32Cache c;
        EXPECT_THROW(c.Parse(bad[i]), CacheFormatError) << i;
    }
}

TEST_F(CacheTest, ComputesOnceThenAnswersFromTheCacheAcrossSessions)
{
    const std::string cacheFile = folder + "Coll.cac";
    const std::string zipNative = dir.File("Coll.zip");
    MakeFile("a.jpg", "123456789");
    MakeFile("b.jpg", RandomBytes(5000, 2));
    const int64_t ta = FileTimeOf(dir.File("a.jpg")), tb = FileTimeOf(dir.File("b.jpg"));
    std::string lastLoad = "unset";
    // The first hook receives the path when a load begins and an empty text later. Starting from
    // "unset" makes an empty text from the hook distinct from no call at all.
    SetCacheHooks({[&](const std::string& p) { lastLoad = p; }, {}, {}});
    {
        auto c = std::make_unique<CRC32Cache>();
        EXPECT_FALSE(c->Load(cacheFile)) << "no file yet";
        EXPECT_EQ(lastLoad, cacheFile);
        CRC32Cache* cur = c.get();
        // 0xCBF43926 is the well-known CRC-32 check value of the nine digits "123456789", so this
        // tests the calculation as well as the cache.
        EXPECT_EQ(cur->GetCRC(folder, "a.jpg", 9, ta), 0xCBF43926u);
        // Pending entries are found only after SaveIfPending.
        EXPECT_EQ(cur->LookupCRC(folder, "a.jpg", 9, ta), 0u);
        EXPECT_TRUE(cur->SaveIfPending());
        EXPECT_EQ(cur->LookupCRC(folder, "a.jpg", 9, ta), 0xCBF43926u);
        EXPECT_EQ(cur->GetCRC(folder, "b.jpg", 5000, tb), Crc32(RandomBytes(5000, 2)));
        SaveAndFreeCache(std::move(c));  // saves, packs
    }
    EXPECT_EQ(lastLoad, "");
    EXPECT_FALSE(std::filesystem::exists(dir.File("Coll.cac")));
    ASSERT_TRUE(std::filesystem::exists(zipNative));

    // Same size and time but other bytes: the cache answers without reading.
    struct stat st {};
    stat(dir.File("a.jpg").c_str(), &st);
    WriteFile(dir.File("a.jpg"), "987654321");
    // Both access and modification time are set back to the old modification time. As the new text
    // also has nine bytes, the key is unchanged and a stale answer proves that the file was not
    // read.
    struct timespec keep[2] = {st.st_mtim, st.st_mtim};
    utimensat(AT_FDCWD, dir.File("a.jpg").c_str(), keep, 0);
    {
        CRC32Cache c;
        EXPECT_TRUE(c.Load(cacheFile));
        EXPECT_EQ(c.EntryCount(), 2u);
        EXPECT_EQ(c.GetCRC(folder, "a.jpg", 9, ta), 0xCBF43926u);
        EXPECT_EQ(c.GetCRC(folder, "b.jpg", 5000, tb), Crc32(RandomBytes(5000, 2)));
        EXPECT_EQ(c.m_nHits, 2);
        EXPECT_EQ(c.m_nMisses, 0);
        // A changed time is a new key: read again; the old entry stays.
        WriteFile(dir.File("a.jpg"), "123456780");
        const int64_t ta2 = FileTimeOf(dir.File("a.jpg"));
        ASSERT_NE(ta2, ta);
        // The old and the new time are different keys, so a.jpg now has two entries; with b.jpg
        // this makes the three counted after the save.
        EXPECT_EQ(c.GetCRC(folder, "a.jpg", 9, ta2), Crc32(std::string("123456780")));
        EXPECT_EQ(c.m_nMisses, 1);
        EXPECT_TRUE(c.Save());
        EXPECT_EQ(c.EntryCount(), 3u);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("Coll.cac")));
}

TEST_F(CacheTest, NoCrcIsNeverCached)
{
    CRC32Cache c;
    c.Load(folder + "N.cac");
    MakeFile("ok.jpg", "data");
    const int64_t t = FileTimeOf(dir.File("ok.jpg"));
    EXPECT_EQ(c.GetCRC(folder, "missing.jpg", 4, t), 0u);
    // Listed with another time than the file has now: the value is right
    // for the file but would be wrong for the key.
    EXPECT_EQ(c.GetCRC(folder, "ok.jpg", 4, t - 10000000), Crc32(std::string("data")));
    // Listed with another size.
    EXPECT_EQ(c.GetCRC(folder, "ok.jpg", 5, t), Crc32(std::string("data")));
    // Stopped in the middle.
    std::atomic<bool> processing{false};
    // The flag means "go on" while true. Being false from the start it stops the calculation, and
    // the result 0 stands for no CRC.
    EXPECT_EQ(c.GetCRC(folder, "ok.jpg", 4, t, nullptr, &processing), 0u);
    EXPECT_EQ(c.PendingCount(), 0u);
    EXPECT_FALSE(c.IsDirty());
}

TEST_F(CacheTest, ManyFilesFromCacheThenSideBySide)
{
    CRC32Cache c;
    c.Load(folder + "M.cac");
    std::vector<CRC32Cache::FileKey> keys;
    for (int i = 0; i < 6; ++i) {
        MakeFile("f" + std::to_string(i), std::string(100 + i, static_cast<char>('a' + i)));
        keys.push_back({folder, "f" + std::to_string(i), 100 + i, FileTimeOf(dir.File("f" + std::to_string(i)))});
    }
    // A file that does not exist, to show that one failure among many gives 0 and does not stop
    // the others.
    keys.push_back({folder, "gone", 5, 1});
    std::vector<uint32_t> first(keys.size());
    // Each result is stored under its index i and not in order of arrival, because files worked on
    // side by side may finish in another order than that of the keys.
    c.GetCRCMany(keys, [&](size_t i, uint32_t crc, bool cached) {
        EXPECT_FALSE(cached);
        first[i] = crc;
    }, 3);
    EXPECT_EQ(first[2], Crc32(std::string(102, 'c')));
    EXPECT_EQ(first[6], 0u);
    EXPECT_EQ(c.PendingCount(), 6u) << "the missing file is not kept";
    // Lookup does not see pending entries, so without this step the second round would read the
    // six files again.
    c.SaveIfPending();
    int fromCache = 0;
    c.GetCRCMany(keys, [&](size_t i, uint32_t crc, bool cached) {
        fromCache += cached;
        EXPECT_EQ(crc, first[i]);
    }, 3);
    // Six of the seven keys: "gone" was not kept, so it is tried again and gives 0 as before.
    EXPECT_EQ(fromCache, 6);
}

TEST_F(CacheTest, ForgetAndRenamePaths)
{
    CRC32Cache c;
    ASSERT_TRUE(c.Parse(Bytes().header().list(3)
                            .firstOf("fi").entry("Z:\\Old\\", "a.jpg", 10, 0xA, 1)
                            .later().entry("Z:\\Old\\sub\\", "b.jpg", 20, 0xB, 1)
                            .later().entry("Z:\\Other\\", "c.jpg", 10, 0xC, 1)
                            .u32(0).s));
    // Forget goes by size and CRC, not by path. An entry of size 10 exists, but none with CRC 0xD,
    // so the cache must not be marked as changed.
    c.Forget(10, 0xD);
    EXPECT_FALSE(c.IsDirty()) << "nothing to forget";
    c.Forget(10, 0xC);
    EXPECT_TRUE(c.IsDirty());
    EXPECT_EQ(c.LookupCRC("Z:\\Other\\", "c.jpg", 10, 1), 0u);

    // The old folder is matched without case and takes its subfolders along: "Z:\Old\sub\" becomes
    // "Y:\New\sub\". "Z:\Other\" does not start with it.
    EXPECT_TRUE(c.RenamePaths("z:\\old", "Y:\\New"));
    EXPECT_EQ(c.LookupCRC("Y:\\New\\", "a.jpg", 10, 1), 0xAu);
    EXPECT_EQ(c.LookupCRC("Y:\\New\\sub\\", "b.jpg", 20, 1), 0xBu);
    CRC32Cache back;
    ASSERT_TRUE(back.Parse(c.Serialize()));
    EXPECT_EQ(back.EntryCount(), 2u) << "the forgotten entry is not written";
    CRC32Cache empty;
    empty.InitEmpty();
    EXPECT_FALSE(empty.RenamePaths("a", "b"));
}

TEST_F(CacheTest, SaveWithNothingToWriteKeepsTheOldFile)
{
    const std::string native = dir.File("E.cac");
    WriteFile(native, "old bytes");
    CRC32Cache c;
    c.InitEmpty();
    // An empty batch adds nothing. Saving would then replace an existing file with an empty cache,
    // so SaveTo returns false and leaves the file as it was.
    c.Merge({});
    EXPECT_FALSE(c.SaveTo(folder + "E.cac"));
    EXPECT_EQ(ReadFile(native), "old bytes");
}

// A damaged file or archive: a log line, an empty cache, and the files stay
// exactly as they were, also after the cache is freed.
TEST_F(CacheTest, DamagedCacheOrArchiveChangesNothing)
{
    // An empty text means that the file is not created. The damaged cache is cut at 40 bytes,
    // which is the 25-byte header plus the 15 bytes of list tag and count, so two entries are
    // announced and none follows.
    struct Case { const char* what; std::string cac; std::string zip; } cases[] = {
        {"damaged cache", TwoEntryFile(1).substr(0, 40), ""},
        {"foreign cache", Bytes().header(999).list(0).u32(0).s, ""},
        {"damaged archive", "", "PK\x03\x04 this is no archive"},
    };
    for (const auto& k : cases) {
        const std::string cacNative = dir.File("D.cac"), zipNative = dir.File("D.zip");
        // All cases use the same two names, so files left by the case before must go first.
        std::filesystem::remove(cacNative);
        std::filesystem::remove(zipNative);
        if (!k.cac.empty()) WriteFile(cacNative, k.cac);
        if (!k.zip.empty()) WriteFile(zipNative, k.zip);
        {
            CRC32Cache c;
            EXPECT_FALSE(c.Load(folder + "D.cac")) << k.what;
            EXPECT_EQ(c.EntryCount(), 0u) << k.what;
            EXPECT_NE(LogText().find("D."), std::string::npos) << k.what;
        }
        EXPECT_EQ(std::filesystem::exists(cacNative), !k.cac.empty()) << k.what;
        if (!k.cac.empty()) {
            EXPECT_EQ(ReadFile(cacNative), k.cac) << k.what;
        }
        if (!k.zip.empty()) {
            EXPECT_EQ(ReadFile(zipNative), k.zip) << k.what;
        }
    }
}

TEST_F(CacheTest, ArchiveWithABadEntryIsNotUnpacked)
{
    // A real archive whose entry data no longer matches its stored CRC.
    const std::string cacNative = dir.File("Z.cac"), zipNative = dir.File("Z.zip");
    WriteFile(cacNative, TwoEntryFile(1));
    // Packing replaces the .cac file by the .zip, so a .cac found later could only come from an
    // unpack.
    ASSERT_TRUE(PackCacheFile(folder + "Z.cac"));
    std::string z = ReadFile(zipNative);
    size_t at = z.find("NimbarCheck");
    if (at == std::string::npos)
        at = 40;  // compressed: flip a byte of the data
    // XOR with a value other than zero is certain to change the byte; a stored N (0x4E) becomes
    // 0x1B. The length stays the same, so the sizes in the archive still agree.
    z[at] ^= 0x55;
    WriteFile(zipNative, z);
    EXPECT_FALSE(UnpackCacheFile(folder + "Z.cac", CacheSizeLimit(-1)));
    EXPECT_FALSE(std::filesystem::exists(cacNative));
    EXPECT_EQ(ReadFile(zipNative), z);
    EXPECT_NE(LogText().find("Z.zip"), std::string::npos);
}

TEST_F(CacheTest, ArchiveEntryLargerThanTheCollectionsCacheIsRefusedUnread)
{
    // A small archive whose headers claim 3.5 GiB for its entry: refused
    // before anything is allocated or written, whatever the row count.
    const std::string cacNative = dir.File("Big.cac"), zipNative = dir.File("Big.zip");
    WriteFile(cacNative, TwoEntryFile(1));
    ASSERT_TRUE(PackCacheFile(folder + "Big.cac"));
    std::string z = ReadFile(zipNative);
    // Overwrites four bytes at a fixed distance from a header's signature, low byte first. A
    // failed ASSERT inside the lambda leaves just the lambda, not the test.
    auto patchSize = [&](const char* signature, size_t sizeOffset) {
        size_t at = z.find(signature);
        ASSERT_NE(at, std::string::npos);
        // 0xE0000000 is 3758096384, the number expected in the log line; it is written as 00 00 00
        // E0.
        for (int i = 0; i < 4; ++i)
            z[at + sizeOffset + i] = static_cast<char>((0xE0000000u >> (8 * i)) & 0xFF);
    };
    // The size stands in both headers, and both get the same claim, so the archive is not refused
    // merely because they disagree.
    patchSize("PK\x03\x04", 22);  // local header: uncompressed size
    patchSize("PK\x01\x02", 24);  // central directory: uncompressed size
    WriteFile(zipNative, z);
    // Runs once with a known row count and once with -1, which stands for a collection of unknown
    // size and has a wider bound.
    for (int rows : {3, -1}) {
        SCOPED_TRACE(rows);
        ASSERT_LT(CacheSizeLimit(rows), 0xE0000000u);
        CRC32Cache c;
        EXPECT_FALSE(c.Load(folder + "Big.cac", rows));
        EXPECT_EQ(c.EntryCount(), 0u);
        EXPECT_NE(LogText().find("Big.zip is damaged: its entry claims 3758096384 bytes"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(cacNative));
    }
    EXPECT_EQ(ReadFile(zipNative), z);
    // The bound grows with the list and leaves room for a stale count.
    EXPECT_GE(CacheSizeLimit(0), 32u << 20);
    EXPECT_GE(CacheSizeLimit(1'000'000) - CacheSizeLimit(0), 1'000'000u * 600);
}

long PeakRssKb();

TEST_F(CacheTest, ArchiveEntryClaimingMoreThanItHoldsTakesNoMoreMemoryThanItHolds)
{
    // A small archive whose headers claim 900 MiB for its entry, within the
    // bound of a collection of unknown size: the unpack reads what is there,
    // finds it short and takes nothing; memory grows with the bytes present,
    // never with the claim.
    const std::string cacNative = dir.File("Claim.cac"), zipNative = dir.File("Claim.zip");
    WriteFile(cacNative, TwoEntryFile(1));
    ASSERT_TRUE(PackCacheFile(folder + "Claim.cac"));
    std::string z = ReadFile(zipNative);
    ASSERT_LT(z.size(), 4096u);
    // 900 MiB is 943718400 bytes. It has to stay under the bound for an unknown row count, or the
    // load would be refused by the size check and the unpacking itself would not be tested.
    constexpr uint32_t kClaim = 900u << 20;
    ASSERT_LT(kClaim, CacheSizeLimit(-1));
    auto patchSize = [&](const char* signature, size_t sizeOffset) {
        size_t at = z.find(signature);
        ASSERT_NE(at, std::string::npos);
        for (int i = 0; i < 4; ++i)
            z[at + sizeOffset + i] = static_cast<char>((kClaim >> (8 * i)) & 0xFF);
    };
    patchSize("PK\x03\x04", 22);  // local header: uncompressed size
    patchSize("PK\x01\x02", 24);  // central directory: uncompressed size
    WriteFile(zipNative, z);
    // The peak never falls during a process, so the difference below is growth beyond the highest
    // use so far. Reserving the claimed 900 MiB would go far past the 64 MiB allowed.
    const long before = PeakRssKb();
    {
        CRC32Cache c;
        EXPECT_FALSE(c.Load(folder + "Claim.cac", -1));
        EXPECT_EQ(c.EntryCount(), 0u);
    }
    EXPECT_LT(PeakRssKb() - before, 64L * 1024) << "kilobytes more at the peak";
    EXPECT_NE(LogText().find("Claim.zip is damaged - Not used"), std::string::npos) << LogText();
    EXPECT_FALSE(std::filesystem::exists(cacNative));
    EXPECT_EQ(ReadFile(zipNative), z);
}

TEST_F(CacheTest, SaveWithoutRoomOnTheDriveIsSkippedAndSaidOnce)
{
    // The hook captures this by reference, so changing it later changes the free space the cache
    // sees. It is declared before the cache and so outlives it, in case a save is tried when the
    // cache is freed.
    int64_t freeKB = 9999;
    CacheHooks hooks;
    hooks.freeSpaceKB = [&](const std::string&) { return freeKB; };
    SetCacheHooks(hooks);
    const std::string cacNative = dir.File("Full.cac");
    WriteFile(cacNative, TwoEntryFile(1));
    CRC32Cache c;
    ASSERT_TRUE(c.Load(folder + "Full.cac"));
    MakeFile("n.jpg", "new");
    c.GetCRC(folder, "n.jpg", 3, FileTimeOf(dir.File("n.jpg")));
    // First attempt to write, and Save below is the second. Both fail for lack of room, but the
    // log must hold the line once, which is why find and rfind are compared.
    c.SaveIfPending();
    EXPECT_FALSE(c.Save());
    std::string log = LogText();
    const std::string line = "Checksum cache " + folder + "Full.cac not saved: only 9999 KiB free on its drive (10000 KiB needed)";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said once";
    EXPECT_EQ(ReadFile(cacNative), TwoEntryFile(1));
    EXPECT_EQ(c.PendingCount(), 1u) << "the new entry stays in memory";

    // The bound is inclusive: 9999 KiB is refused and 10000 KiB is enough. The entry kept in
    // memory is written now.
    freeKB = 10000;
    EXPECT_TRUE(c.Save());
    EXPECT_NE(ReadFile(cacNative), TwoEntryFile(1));
}

// An archive written by another packer (entry stored under a folder name,
// deflated) unpacks into the cache file's own name; the archive stays.
TEST_F(CacheTest, UnpacksAnArchiveOfAnotherPacker)
{
    const std::string zipNative = dir.File("Old.zip");
    const std::string content = TwoEntryFile(7);
    int err = 0;
    zip_t* za = zip_open(zipNative.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    // The last argument 0 leaves the buffer with the caller. libzip reads it as late as zip_close,
    // so the content must live until then.
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(za, "C:\\Program\\Cache\\Something.cac", src, ZIP_FL_ENC_RAW), 0);
    ASSERT_EQ(zip_close(za), 0);
    const std::string zipBytes = ReadFile(zipNative);
    {
        CRC32Cache c;
        ASSERT_TRUE(c.Load(folder + "Old.cac"));
        EXPECT_EQ(c.EntryCount(), 2u);
        EXPECT_EQ(c.GetSaveCount(), 7);
        // The unpacked file stays on disk while the cache is open and is removed when it is freed,
        // as checked after the scope.
        EXPECT_TRUE(std::filesystem::exists(dir.File("Old.cac")));
    }
    // Nothing new was saved: the archive is kept as it was, the unpacked file goes.
    EXPECT_EQ(ReadFile(zipNative), zipBytes);
    EXPECT_FALSE(std::filesystem::exists(dir.File("Old.cac")));
}

TEST_F(CacheTest, CacheSwitchedOffTouchesNoFile)
{
    const std::string cacNative = dir.File("Off.cac");
    WriteFile(cacNative, TwoEntryFile(1));
    SetCacheSettings(false, true);
    {
        CRC32Cache c;
        EXPECT_FALSE(c.Load(folder + "Off.cac"));
        EXPECT_EQ(c.EntryCount(), 0u);
        MakeFile("x.jpg", "x");
        // Switched off, the cache still calculates a CRC from the file; it merely neither loads
        // nor saves anything.
        EXPECT_EQ(c.GetCRC(folder, "x.jpg", 1, FileTimeOf(dir.File("x.jpg"))), Crc32(std::string("x")));
        EXPECT_FALSE(c.Save());
        EXPECT_FALSE(PackCacheFile(folder + "Off.cac"));
    }
    EXPECT_EQ(ReadFile(cacNative), TwoEntryFile(1));
    EXPECT_FALSE(std::filesystem::exists(dir.File("Off.zip")));
}

TEST_F(CacheTest, SmartCacheEntriesMergeAtOpenOrFlush)
{
    CSmartCacheManager m;
    m.SetCacheFolder(folder);
    m.AddEntry("Coll", std::make_unique<fi>(folder, "new.jpg", 10, 0x77, 0, 5));
    m.AddEntry("Coll", std::make_unique<fi>(folder, "new2.jpg", 11, 0x78, 0, 5));
    ASSERT_NE(m.FindCache("Coll"), nullptr);
    EXPECT_EQ(m.FindCache("coll"), nullptr) << "names with case";
    {
        // Opening takes the collected entries out of the manager and merges them into the cache,
        // so they cannot be added a second time by a later flush.
        auto c = m.OpenCache("Coll", folder + "Coll.cac");
        EXPECT_EQ(m.FindCache("Coll"), nullptr);
        EXPECT_EQ(c->LookupCRC(folder, "new.jpg", 10, 5), 0x77u);
        EXPECT_TRUE(std::filesystem::exists(dir.File("Coll.cac"))) << "saved at once";
    }
    EXPECT_TRUE(std::filesystem::exists(dir.File("Coll.zip")));

    m.AddEntry("Two", std::make_unique<fi>(folder, "t.jpg", 12, 0x79, 0, 5));
    EXPECT_TRUE(m.FlushCache("Two"));
    // The first flush removed the collected entries, so there is nothing left to write and the
    // result is false.
    EXPECT_FALSE(m.FlushCache("Two"));
    {
        CRC32Cache c;
        c.Load(folder + "Two.cac");
        EXPECT_EQ(c.LookupCRC(folder, "t.jpg", 12, 5), 0x79u);
    }
    // With smart caching off the collected entries are dropped at exit.
    SetCacheSettings(true, false);
    m.AddEntry("Three", std::make_unique<fi>(folder, "t.jpg", 12, 0x79, 0, 5));
    m.FlushAll();
    EXPECT_EQ(m.FindCache("Three"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.File("Three.zip")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("Three.cac")));
}

TEST(CacheLock, RecursiveAndExclusive)
{
    CRecursiveSpinLock lock;
    lock.Lock();
    lock.Lock();
    // The same thread may lock again without blocking itself; each Lock needs its own Unlock
    // before others can enter.
    EXPECT_EQ(lock.Count(), 2);
    lock.Unlock();
    lock.Unlock();
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CSpinLockGuard g(lock);
                CSpinLockGuard again(lock);
                // A plain integer, not an atomic: if two threads were let in at once, increments
                // could get lost and the sum would fall short of 4 times 20000. The two guards
                // also exercise nested locking under contention.
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

long PeakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // On Linux this is given in kilobytes, which is why the limits in the tests are multiples of
    // 1024.
    return u.ru_maxrss;
}

TEST(CacheFormat, RepeatedReferencesDoNotMultiplyAnEntry)
{
    // One entry with a 1 MB string, then 300 two-byte references to it: a
    // reader that copies the entry for each reference needs 300 MB (a larger
    // file of this kind, gigabytes). The entry is read once.
    const std::string big(1 << 20, 'x');
    const int refs = 300;
    Bytes crc;
    crc.header().list(refs + 1);
    // The text is too long for the one-byte length, so the prefix is written by hand. It is the
    // folder here; the comment file below has no folder field, and the long text is the comment at
    // its end.
    crc.firstOf("fi").u8(0xFF).u16(0xFFFF).u32(static_cast<uint32_t>(big.size())).raw(big);
    crc.str("a.jpg").u64(1).u32(0xAB).u32(0).u64(9);
    Bytes txt;
    txt.header().list(refs + 1);
    txt.firstOf("ftxt").str("a.jpg").u64(1).u32(0xAB).u8(0xFF).u16(0xFFFF);
    txt.u32(static_cast<uint32_t>(big.size())).raw(big);
    for (int i = 0; i < refs; ++i) {
        // Index 4 is the first entry, after the list's class, the list and the entry class. The
        // reference has no 0x8000 bit because it names an object and not a class.
        crc.u16(4);
        txt.u16(4);
    }
    crc.u32(1);
    txt.u32(1);

    const long before = PeakRssKb();
    CRC32Cache c;
    ASSERT_TRUE(c.Parse(crc.s));
    EXPECT_EQ(c.EntryCount(), 1u);
    EXPECT_EQ(c.LookupCRC(big, "a.jpg", 1, 9), 0xABu);
    TxtCache t;
    ASSERT_TRUE(t.Parse(txt.s));
    EXPECT_EQ(t.EntryCount(), 1u);
    EXPECT_EQ(t.Lookup("", "a.jpg", 1, 0xAB), big);
    EXPECT_LT(PeakRssKb() - before, 100L * 1024) << "kilobytes more at the peak";
}

TEST(CommentCache, ReadsTheCommentFile)
{
    Bytes b;
    b.header().list(2);
    b.firstOf("ftxt").str("a.jpg").u64(0x100000010ULL).u32(0xAA).str("first comment");
    b.later().str("b.jpg").u64(20).u32(0xBB).str("second");
    b.u32(9);
    TxtCache t;
    ASSERT_TRUE(t.Parse(b.s));
    EXPECT_EQ(t.EntryCount(), 2u);
    // The stored size 0x100000010 is cut to its low 32 bits, 0x10. The file name plays no part, so
    // "any.jpg" finds the comment of a.jpg.
    EXPECT_EQ(t.Lookup("", "any.jpg", 0x10, 0xAA), "first comment") << "low 32 bits of the size";
    EXPECT_EQ(t.Lookup("", "b.jpg", 20, 0xBC), "");
    // The size 20 and CRC 0xBB are already there under the name b.jpg, so the new text replaces
    // the old one and the count stays at two.
    EXPECT_TRUE(t.Add(std::make_unique<ftxt>("", "c.jpg", 20, 0xBB, "replaced")));
    EXPECT_EQ(t.EntryCount(), 2u);
    EXPECT_EQ(t.Lookup("", "b.jpg", 20, 0xBB), "replaced");

    TxtCache old;
    // Version 1001 is read for checksums but refused for comments. After the refusal the cache
    // takes no entries, so Add returns false and Lookup finds nothing.
    EXPECT_FALSE(old.Parse(Bytes().header(1001).list(0).u32(0).s));
    EXPECT_FALSE(old.Add(std::make_unique<ftxt>("", "c.jpg", 1, 1, "x")));
    EXPECT_EQ(old.Lookup("", "c.jpg", 1, 1), "");
}

TEST(CommentCache, DamagedOrMissingFileGivesAnEmptyCache)
{
    TempDir dir;
    GetLogList().RemoveAll();
    TxtCache t;
    EXPECT_FALSE(t.Load(dir.File("TxtCache.tac")));
    WriteFile(dir.File("TxtCache.tac"), Bytes().header().list(3).s);
    EXPECT_FALSE(t.Load(dir.File("TxtCache.tac")));
    EXPECT_EQ(t.EntryCount(), 0u);
    EXPECT_TRUE(t.Add(std::make_unique<ftxt>("", "c.jpg", 1, 1, "x")));
    // One line for two failed loads: a missing file is normal and is not logged, a damaged one is.
    // Unlike a refused Parse, a failed Load leaves an empty cache that accepts entries.
    EXPECT_EQ(GetLogList().GetCount(), 1u);
}

TEST(CacheSetup, SettingsAndLoadLock)
{
    ProgramSettings& s = GetProgramSettings();
    // The settings belong to the whole program, so a copy is kept and put back at the end for the
    // tests that follow.
    const ProgramSettings saved = s;
    s.useCache = 0;
    s.useSmartCache = 1;
    s.useFastCrc = 2;
    // Carries the program settings over to the cache module and sets the lock hooks used below.
    // Changing the settings alone is not enough, as the call to ApplyCacheSettings after the
    // restore shows.
    InstallCacheServices();
    EXPECT_FALSE(IsCacheOn());
    EXPECT_TRUE(IsSmartCacheOn());
    EXPECT_EQ(GetCrcReadingMode(), 2);
    GetModelHooks().lockCaches();
    EXPECT_EQ(GetCacheLock().Count(), 1);
    GetModelHooks().unlockCaches();
    EXPECT_EQ(GetCacheLock().Count(), 0);
    s = saved;
    ApplyCacheSettings();
    EXPECT_TRUE(IsCacheOn());
    EXPECT_EQ(GetCrcReadingMode(), 1);
    // The hooks are global as well; clearing them keeps later tests from taking the cache lock
    // through them.
    GetModelHooks().lockCaches = nullptr;
    GetModelHooks().unlockCaches = nullptr;
}
