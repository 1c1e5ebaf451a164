#pragma once
// MD5 digest (RFC 1321) of a text as 32 lower-case hexadecimal digits; the
// access password is stored and checked only in this form.
#include <cstdint>
#include <string>
#include <string_view>

class CMD5 {
public:
    CMD5() = default;
    virtual ~CMD5() = default;

    // Digests the text up to its terminating zero (a null text as empty)
    // and sets the valid flag.
    void CalculateText(const char* text);
    // Computes the digest of the stored input; always true.
    bool GetHexDigest();
    // The 32 hexadecimal digits once computed, else null.
    const char* GetHexText() const { return valid ? hex : nullptr; }
    const uint8_t* GetDigest() const { return digest; }

private:
    bool valid = false;
    uint8_t digest[16] = {};
    char hex[33] = {};
    const char* input = nullptr;
};

// The lower-case hexadecimal MD5 of all bytes of the text.
std::string Md5Hex(std::string_view bytes);
