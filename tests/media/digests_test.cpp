// SHA-1 and MD4 against their published test vectors, and the ED2K chunk
// rule at the chunk boundaries.
#include <gtest/gtest.h>

#include <string>

#include "media/Digests.h"

namespace {

std::string Sha1Hex(const std::string& s)
{
    Sha1Hash h;
    h.Update(s.data(), s.size());
    return DigestHex(h.Finish());
}

std::string Md4Hex(const std::string& s)
{
    Md4Hash h;
    h.Update(s.data(), s.size());
    return DigestHex(h.Finish());
}

// Bytes that differ from chunk to chunk, so a misplaced boundary shows.
std::string Pattern(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
}

}  // namespace

TEST(Digests, Sha1PublishedVectors)
{
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Digests, Md4PublishedVectors)
{
    EXPECT_EQ(Md4Hex(""), "31d6cfe0d16ae931b73c59d7e0c089c0");
    EXPECT_EQ(Md4Hex("a"), "bde52cb31de33e46245e05fbdbd6fb24");
    EXPECT_EQ(Md4Hex("abc"), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(Md4Hex("message digest"), "d9130a8164549fe818874806e1c7014b");
    EXPECT_EQ(Md4Hex("abcdefghijklmnopqrstuvwxyz"), "d79e1c308aa5bbcdeea8ed63df412da9");
    EXPECT_EQ(Md4Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "e33b4ddc9c38f2199c3e7b164fcc0536");
}

TEST(Digests, Ed2kChunkBoundaries)
{
    const std::size_t chunk = Ed2kHash::kChunkSize;
    ASSERT_EQ(chunk, 9728000u);
    const std::string data = Pattern(2 * chunk + 1000);
    auto md4 = [](const std::string& s) {
        Md4Hash h;
        h.Update(s.data(), s.size());
        return h.Finish();
    };
    auto raw = [](const Md4Digest& d) { return std::string(d.begin(), d.end()); };
    const std::string c1 = data.substr(0, chunk), c2 = data.substr(chunk, chunk);

    struct Case {
        std::size_t size;
        std::string expected;
    } cases[] = {
        {0, DigestHex(md4(""))},
        {1000, DigestHex(md4(data.substr(0, 1000)))},
        // One full chunk: the chunk's own MD4.
        {chunk, DigestHex(md4(c1))},
        {chunk + 1, DigestHex(md4(raw(md4(c1)) + raw(md4(data.substr(chunk, 1)))))},
        // Two full chunks: the MD4 of the two chunk digests, no empty third one.
        {2 * chunk, DigestHex(md4(raw(md4(c1)) + raw(md4(c2))))},
    };
    for (const Case& c : cases) {
        // In one update and in uneven pieces, the digest is the same.
        Ed2kHash whole, split;
        whole.Update(data.data(), c.size);
        for (std::size_t pos = 0; pos < c.size;) {
            const std::size_t n = std::min<std::size_t>(c.size - pos, 777777);
            split.Update(data.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(DigestHex(whole.Finish()), c.expected) << c.size;
        EXPECT_EQ(DigestHex(split.Finish()), c.expected) << c.size;
    }
    Ed2kHash withEmpty;
    withEmpty.Update(data.data(), 2 * chunk);
    EXPECT_NE(DigestHex(withEmpty.Finish()), DigestHex(md4(raw(md4(c1)) + raw(md4(c2)) + raw(md4("")))));
}
