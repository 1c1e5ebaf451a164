#include "foundation/Md5.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct Md5State {
    uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
    uint64_t bits = 0;
    uint8_t block[64] = {};
    std::size_t used = 0;
};

constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
constexpr int R[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(Md5State& s, const uint8_t* p)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
               uint32_t(p[i * 4 + 3]) << 24;
    uint32_t a = s.a, b = s.b, c = s.c, d = s.d;
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) { f = (b & c) | (~b & d); g = i; }
        else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
        else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
        else { f = c ^ (b | ~d); g = (7 * i) % 16; }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + K[i] + m[g], R[i]);
        a = t;
    }
    s.a += a; s.b += b; s.c += c; s.d += d;
}

void Update(Md5State& s, const uint8_t* data, std::size_t n)
{
    s.bits += uint64_t(n) * 8;
    while (n > 0) {
        std::size_t take = std::min<std::size_t>(64 - s.used, n);
        std::memcpy(s.block + s.used, data, take);
        s.used += take;
        data += take;
        n -= take;
        if (s.used == 64) {
            Transform(s, s.block);
            s.used = 0;
        }
    }
}

void Final(Md5State& s, uint8_t out[16])
{
    const uint64_t bits = s.bits;
    uint8_t pad[72] = {0x80};
    std::size_t padLen = (s.used < 56) ? 56 - s.used : 120 - s.used;
    Update(s, pad, padLen);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i)
        len[i] = uint8_t(bits >> (8 * i));
    Update(s, len, 8);
    const uint32_t words[4] = {s.a, s.b, s.c, s.d};
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i)
            out[w * 4 + i] = uint8_t(words[w] >> (8 * i));
}

void Digest(std::string_view bytes, uint8_t out[16])
{
    Md5State s;
    Update(s, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Final(s, out);
}

void ToHex(const uint8_t digest[16], char hex[33])
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        hex[i * 2] = digits[digest[i] >> 4];
        hex[i * 2 + 1] = digits[digest[i] & 15];
    }
    hex[32] = '\0';
}

}  // namespace

bool CMD5::GetHexDigest()
{
    Digest(input ? std::string_view(input) : std::string_view(), digest);
    ToHex(digest, hex);
    return true;
}

void CMD5::CalculateText(const char* text)
{
    input = text;
    valid = GetHexDigest();
}

std::string Md5Hex(std::string_view bytes)
{
    uint8_t digest[16];
    char hex[33];
    Digest(bytes, digest);
    ToHex(digest, hex);
    return hex;
}
