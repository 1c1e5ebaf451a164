/*
 * Checks the MD5 class and the one-call Md5Hex against known digests, so both must agree on each
 * text. Every case gets a fresh CMD5, whose hex text is null until something has been calculated.
 */
#include "foundation/Md5.h"

#include <gtest/gtest.h>

TEST(Md5, StandardVectorsPaddingBoundariesAndHighBytes)
{
    struct Case { std::string text; const char* digest; };
    // MD5 pads with at least one byte and an 8-byte length up to a multiple of 64. So 55 bytes
    // just fill one block (55 + 1 + 8 = 64), while 56 spill into a second.
    const Case cases[] = {
        // RFC 1321 test suite
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // padding boundaries
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        // Windows-1252 letters are digested as unsigned bytes
        {"\xe4\xf6\xfc", "768a58510fb1546c8fe8b443dee45b37"},
    };
    for (const auto& c : cases) {
        CMD5 md5;
        EXPECT_EQ(md5.GetHexText(), nullptr);
        md5.CalculateText(c.text.c_str());
        ASSERT_NE(md5.GetHexText(), nullptr);
        EXPECT_STREQ(md5.GetHexText(), c.digest) << c.text.size();
        EXPECT_EQ(Md5Hex(c.text), c.digest);
    }
}
