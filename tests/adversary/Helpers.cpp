#include "tests/adversary/Helpers.h"

#include "filelists/Crc32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

namespace adv {

namespace fs = std::filesystem;

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The bytes of a plain file (empty, `ok` false, for anything else).
std::string ReadAll(const fs::path& p, bool* ok)
{
    if (ok)
        *ok = false;
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string bytes;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<std::size_t>(n));
    close(fd);
    if (ok)
        *ok = n == 0;
    return bytes;
}

std::string Hash(const std::string& bytes)
{
    char b[32];
    std::snprintf(b, sizeof b, "%08X:%zu", Crc32(bytes), bytes.size());
    return b;
}

// Paths inside the files are in the Windows form (Wine's Z: is /).
fs::path Native(const std::string& win)
{
    std::string s = win;
    if (s.size() >= 2 && s[1] == ':')
        s = s.substr(2);
    for (char& c : s)
        if (c == '\\')
            c = '/';
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return fs::path(s);
}

bool Below(const fs::path& p, const fs::path& root)
{
    const std::string a = p.lexically_normal().string(), b = root.lexically_normal().string();
    return !b.empty() && (a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/'));
}

}  // namespace adv
