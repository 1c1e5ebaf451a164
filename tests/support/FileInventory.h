#pragma once
// Every file below a folder and its bytes, by its path relative to the
// folder (empty when the folder is not there): compared before and after to
// show where each file ended up.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

inline std::map<std::string, std::string> Inventory(const std::filesystem::path& root)
{
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(root))
        return files;
    // (A file that goes while the folder is listed, a program's temporary
    // file, say, is left out: it was not there to stay.)
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (!it->is_regular_file(kind))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        if (in)
            files[it->path().lexically_relative(root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}
