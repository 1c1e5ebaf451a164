/*
 * Takes a path apart once, in the constructor, the drive from the front and the name and extension
 * from the back, and joins the parts again on request. A rebuilt path can therefore differ from
 * the given one: slashes become backslashes and a lone dot at the end of a name is gone.
 */
#include "foundation/PathObject.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"

#include <algorithm>

CPath::CPath(const std::string& path) : given(path)
{
    std::string p = path;
    if (p.size() >= 2 && p.front() == '"' && p.back() == '"')
        p = p.substr(1, p.size() - 2);
    // Measured after the enclosing quotes are off, so they do not count towards the limit.
    if (p.size() > kMaxPathLength) {
        AddLogLine(MakeRedText("Path too long (" + std::to_string(p.size()) + " characters): " +
                               p.substr(0, 120) + "..."));
        return;
    }
    if (p.empty())
        return;

    std::size_t pos = 0;
    if (p.size() >= 2 && p[1] == ':') {
        drive = p.substr(0, 2);
        pos = 2;
    }
    std::size_t lastSep = p.find_last_of("\\/");
    std::string name;
    if (lastSep != std::string::npos && lastSep >= pos) {
        directory = p.substr(pos, lastSep - pos + 1);
        name = p.substr(lastSep + 1);
    } else {
        name = p.substr(pos);
    }
    std::replace(directory.begin(), directory.end(), '/', '\\');

    std::size_t dot = name.rfind('.');
    std::string ext;
    if (dot != std::string::npos) {
        // The last dot decides: "a.tar.gz" gives the title "a.tar" and the extension "gz".
        ext = name.substr(dot);
        name.resize(dot);
    }
    title = name;
    if (!title.empty()) {
        std::erase(ext, '.');
        extension = ext;
    }
}

const char* CPath::GetPathBuffer()
{
    buffer = GetPath();
    return buffer.c_str();
}

std::string CPath::GetLongPath() const
{
    return ResolveLongPath(GetPath());
}

std::string EnsureTrailingSlash(const std::string& text)
{
    if (text.empty() || text.back() == '\\' || text.back() == '/')
        return text;
    return text + "\\";
}
