/*
 * Reads the start or the lines of a file, opens one for appending, makes folders and lists them,
 * by handing Windows-form paths to the platform layer and reshaping what comes back. The functions
 * share no state and can be called in any order. Failure comes back as false, null, an empty
 * string or a FolderListResult, and nothing is logged here.
 */
#include "foundation/FileAccess.h"

#include "foundation/SettingsFiles.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

#include <algorithm>

namespace fio {

bool ReadFileStart(const std::string& path, std::size_t maxBytes, std::string& out)
{
    std::FILE* f = plat::OpenStdioFile(path, "rb");
    if (!f)
        return false;
    // The buffer takes maxBytes up front and is then cut to what fread delivered, so a 10-byte
    // file read with maxBytes 4096 leaves 10 bytes in out.
    out.assign(maxBytes, '\0');
    out.resize(std::fread(out.data(), 1, maxBytes, f));
    std::fclose(f);
    return true;
}

bool ReadFileLines(const std::string& path, std::vector<std::string>& lines)
{
    std::string content;
    if (!plat::ReadWholeFile(path, content))
        return false;
    lines.clear();
    std::size_t start = 0;
    // Text after the last line feed still counts as a line, but a final line feed adds no empty
    // one: "a\r\n\nb\n" gives "a", "" and "b".
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

std::string ResolveLongPath(const std::string& path)
{
    if (!plat::PathExists(path))
        return {};
    return plat::WindowsPath(plat::NativePath(path));
}

std::FILE* OpenFileForAppend(const std::string& path) { return plat::OpenStdioFile(path, "ab"); }

bool EnsureFolder(const std::string& folder) { return plat::CreateDirectories(folder); }

std::string GetProgramFolder() { return GetExeFolder(); }

FolderListResult ListFolderEntries(const std::string& folder, std::vector<FolderEntry>& entries)
{
    entries.clear();
    if (!plat::IsDirectory(folder))
        return FolderListResult::Missing;
    std::vector<plat::DirEntry> raw;
    if (!plat::ListDirectory(folder, raw))
        return FolderListResult::Unreadable;
    entries.reserve(raw.size());
    for (auto& r : raw) {
        FolderEntry e;
        e.name = std::move(r.name);
        e.isDirectory = r.isDirectory;
        e.attributes = (r.isDirectory ? 0x10u : 0x20u) | (r.readOnly ? 0x01u : 0u);
        e.size = r.isDirectory ? 0 : int64_t(r.size);
        e.creationTime = r.creationTime;
        e.accessTime = r.accessTime;
        e.writeTime = r.writeTime;
        e.isLinkedFolder = r.isDirectory && r.isLink;
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return FolderListResult::Ok;
}

}  // namespace fio
