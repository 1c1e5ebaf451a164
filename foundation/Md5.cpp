/*
 * Passes the bytes to Nettle's MD5 in one update and spells the 16-byte digest in hexadecimal;
 * CMD5, which keeps the caller's pointer rather than a copy of the text, and the free function
 * share the same two helpers.
 */
#include "foundation/Md5.h"

#include <nettle/md5.h>

namespace {

void Digest(std::string_view bytes, uint8_t out[16])
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    md5_digest(&ctx, MD5_DIGEST_SIZE, out);
}

void ToHex(const uint8_t digest[16], char hex[33])
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // The high half of a byte comes first: 0x3F gives '3', then 'f'.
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
