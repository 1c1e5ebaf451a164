#include "filelists/ListPaths.h"

namespace {

// Windows-1252 0x80..0x9F as Unicode code points (0 where undefined).
const uint16_t kHigh1252[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string ListsNativePath(const std::string& path)
{
    std::string p = path;
    if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':')
        p = p.substr(2);
    std::string out;
    for (char c : p)
        out += (c == '\\') ? '/' : c;
    bool ascii = true;
    for (unsigned char c : out)
        if (c >= 0x80)
            ascii = false;
    return ascii ? out : Cp1252ToUtf8(out);
}

std::string Cp1252ToUtf8(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0xA0)
            AppendUtf8(out, kHigh1252[c - 0x80] ? kHigh1252[c - 0x80] : c);
        else
            AppendUtf8(out, c);
    }
    return out;
}

bool Utf8To1252(const std::string& s, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        uint32_t cp;
        int len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else return false;
        if (i + len > s.size())
            return false;
        for (int k = 1; k < len; ++k) {
            unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        i += len;
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        bool found = false;
        for (int k = 0; k < 32; ++k)
            if (kHigh1252[k] == cp) {
                out += static_cast<char>(0x80 + k);
                found = true;
                break;
            }
        if (!found)
            return false;
    }
    return true;
}

int64_t ListsFileTime(int64_t seconds, int64_t nanoseconds)
{
    return (seconds + 11644473600LL) * 10000000LL + nanoseconds / 100;
}

std::string ListsFolderOf(const std::string& path)
{
    size_t p = path.find_last_of('\\');
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}
