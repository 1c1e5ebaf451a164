#include "tests/adversary/Helpers.h"

#include "filelists/Crc32.h"

#include <fcntl.h>
#include <zip.h>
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

std::set<std::string> ArchivedHashes(const fs::path& work)
{
    std::set<std::string> hashes;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(work, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string p = it->path().string();
        if (Upper(it->path().extension().string()) != ".ZIP" || p.find("/Trash/") != std::string::npos ||
            p.find("/.Trash") != std::string::npos || it->is_symlink(ec) || !it->is_regular_file(ec))
            continue;
        int error = 0;
        zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &error);
        if (!z)
            continue;
        for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
                !(st.valid & ZIP_STAT_CRC) || st.size > (1 << 20))
                continue;
            zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
            if (!f)
                continue;
            std::string bytes(st.size, '\0');
            const zip_int64_t got = zip_fread(f, bytes.data(), bytes.size());
            char more;
            const bool whole = got == zip_int64_t(bytes.size()) && zip_fread(f, &more, 1) == 0;
            zip_fclose(f);
            // Its bytes as they are, not only as the archive says they are.
            char stored[16];
            std::snprintf(stored, sizeof stored, "%08X:", unsigned(st.crc));
            const std::string hash = Hash(bytes);
            if (whole && hash.rfind(stored, 0) == 0)
                hashes.insert(hash);
        }
        zip_discard(z);
    }
    return hashes;
}

}  // namespace adv
