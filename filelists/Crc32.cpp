/*
 * Computes CRC-32 through a library chosen at build time, or through its own table kernel, and
 * converts values to and from hexadecimal text. Crc32 takes and returns finished values, while
 * UpdateCRC32Slice8 and Crc32SliceBy8 carry the uncomplemented running register. A static object
 * fills the tables that Crc32SliceBy8 reads; the library path does not use them.
 */
#include "filelists/Crc32.h"

#include <cstring>

#if defined(NMC_HAVE_ISAL)
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

namespace {

uint32_t gTables[8][256];

struct TablesInit {
    TablesInit() { InitCrc32SliceTables(); }
} gTablesInit;

}  // namespace

void InitCrc32SliceTables()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        gTables[0][i] = c;
    }
    // Table k holds the effect of a byte followed by k zero bytes. Each table is derived from the
    // one before, so k must ascend.
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            gTables[k][i] = (gTables[k - 1][i] >> 8) ^ gTables[0][gTables[k - 1][i] & 0xFF];
}

const uint32_t* GetCrc32SliceTable(int k) { return gTables[k & 7]; }

// For a finished CRC, start with 0xFFFFFFFF and complement the result.
uint32_t Crc32SliceBy8(const void* data, size_t length, uint32_t crc)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (length >= 8) {
        uint32_t one, two;
        std::memcpy(&one, p, 4);
        std::memcpy(&two, p + 4, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        // The lookups expect the first byte of the data in the low bits.
        one = __builtin_bswap32(one);
        two = __builtin_bswap32(two);
#endif
        // The register overlaps only the first four bytes. The first byte has seven more behind it
        // in the block, hence table 7; the eighth uses table 0.
        one ^= crc;
        crc = gTables[7][one & 0xFF] ^ gTables[6][(one >> 8) & 0xFF] ^
              gTables[5][(one >> 16) & 0xFF] ^ gTables[4][one >> 24] ^
              gTables[3][two & 0xFF] ^ gTables[2][(two >> 8) & 0xFF] ^
              gTables[1][(two >> 16) & 0xFF] ^ gTables[0][two >> 24];
        p += 8;
        length -= 8;
    }
    while (length--)
        crc = (crc >> 8) ^ gTables[0][(crc ^ *p++) & 0xFF];
    return crc;
}

uint32_t Crc32(const void* data, size_t length, uint32_t crc)
{
#if defined(NMC_HAVE_ISAL)
    // crc32_gzip_refl presets and complements itself: it continues a
    // finished value.
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), length);
#else
    const Bytef* p = static_cast<const Bytef*>(data);
    uLong c = crc;
    while (length > 0) {  // zlib takes a 32-bit length
        // With length 0 this is never reached and crc comes back unchanged.
        uInt n = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        c = crc32(c, p, n);
        p += n;
        length -= n;
    }
    return static_cast<uint32_t>(c);
#endif
}

uint32_t UpdateCRC32Slice8(const void* data, size_t length, uint32_t running)
{
    // The complements cancel those inside Crc32: running 0xFFFFFFFF enters as 0, a fresh CRC.
    return ~Crc32(data, length, ~running);
}

const char* Crc32KernelName()
{
#if defined(NMC_HAVE_ISAL)
    return "isa-l";
#else
    return "zlib";
#endif
}

std::string FormatCrc32(uint32_t crc, bool upper)
{
    static const char lowerDigits[] = "0123456789abcdef";
    static const char upperDigits[] = "0123456789ABCDEF";
    const char* d = upper ? upperDigits : lowerDigits;
    std::string s(8, '0');
    // Filled from the right, lowest digit first: 0x1A gives "0000001A".
    for (int i = 7; i >= 0; --i, crc >>= 4)
        s[i] = d[crc & 0xF];
    return s;
}

// Leaves crc untouched on failure.
bool ParseCrc32(const std::string& text, uint32_t& crc)
{
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    // Empty or all-blank text has no first character; eight digits are the most 32 bits hold.
    if (b == std::string::npos || e - b + 1 > 8)
        return false;
    uint32_t v = 0;
    for (size_t i = b; i <= e; ++i) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    crc = v;
    return true;
}
