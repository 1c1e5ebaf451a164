#include "foundation/FileAccess.h"

#include <filesystem>
#include <fstream>

namespace {
std::string NativePath(const std::string& path)
{
    // Z: is the root of the native file system (as Wine sets it).
    std::string p = path;
    if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':')
        p = p.substr(2);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p;
}
}  // namespace

bool ReadFileStart(const std::string& path, std::size_t maxBytes, std::string& out)
{
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in)
        return false;
    out.assign(maxBytes, '\0');
    in.read(out.data(), std::streamsize(maxBytes));
    out.resize(std::size_t(in.gcount()));
    return true;
}

bool ReadFileLines(const std::string& path, std::vector<std::string>& lines)
{
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in)
        return false;
    lines.clear();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return true;
}

std::string ResolveLongPath(const std::string& path)
{
    std::ifstream in(NativePath(path), std::ios::binary);
    return in ? path : std::string();
}

std::FILE* OpenFileForAppend(const std::string& path)
{
    return std::fopen(NativePath(path).c_str(), "ab");
}

bool EnsureFolder(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::path p(NativePath(folder));
    std::filesystem::create_directories(p, ec);
    return std::filesystem::is_directory(p, ec);
}

std::string GetProgramFolder()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string folder = ec ? std::string("/") : exe.parent_path().string();
    std::string win = "Z:" + folder;
    for (char& c : win)
        if (c == '/')
            c = '\\';
    if (win.back() != '\\')
        win += '\\';
    return win;
}
