#pragma once
// Helpers of the file-list tests: a temporary folder addressed in the
// Windows form the program uses ("Z:\tmp\..."), files with given contents,
// and a recording view sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "foundation/ViewSink.h"

namespace listtest {

class TempTree {
public:
    TempTree()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nmc_lists_XXXXXX").string();
        native = mkdtemp(tmpl.data());
    }
    ~TempTree()
    {
        std::error_code ec;
        std::filesystem::remove_all(native, ec);
    }
    // "Z:\tmp\nmc_lists_x" + "\" + rel (rel uses backslashes)
    std::string Win(const std::string& rel = {}) const
    {
        std::string w = "Z:" + native;
        for (char& c : w)
            if (c == '/')
                c = '\\';
        return rel.empty() ? w : w + "\\" + rel;
    }
    std::string Native(const std::string& rel = {}) const
    {
        std::string r = rel;
        for (char& c : r)
            if (c == '\\')
                c = '/';
        return rel.empty() ? native : native + "/" + r;
    }
    void Write(const std::string& rel, const std::string& content) const
    {
        std::filesystem::path p = Native(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    std::string Read(const std::string& rel) const
    {
        std::ifstream in(Native(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Exists(const std::string& rel) const { return std::filesystem::exists(Native(rel)); }
    // Every file below the root, as relative paths with backslashes, sorted.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::recursive_directory_iterator(native))
            if (e.is_regular_file()) {
                std::string r = std::filesystem::relative(e.path(), native).string();
                for (char& c : r)
                    if (c == '/')
                        c = '\\';
                out.push_back(r);
            }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string native;
};

class RecordingSink : public ViewSink {
public:
    intptr_t Send(const ViewMessage& m) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(m);
        return 1;
    }
    void Post(const ViewMessage& m) override { Send(m); }
    void UpdateAllViews(int, const std::string&) override {}
    std::vector<unsigned> Codes(unsigned msg = MSG_PROGRESS) const
    {
        std::vector<unsigned> c;
        for (auto& m : sent)
            if (m.msg == msg)
                c.push_back(static_cast<unsigned>(m.wParam));
        return c;
    }
    std::vector<ViewMessage> sent;
    std::mutex mutex;
};

// Installs a sink for the life of the object.
struct ScopedSink {
    RecordingSink sink;
    ScopedSink() { SetViewSink(&sink); }
    ~ScopedSink() { SetViewSink(nullptr); }
};

// The log lines added since the last drain.
inline std::vector<std::string> DrainLog()
{
    std::vector<std::string> lines;
    while (auto e = GetLogList().RemoveHead())
        lines.push_back(e->GetText());
    return lines;
}

// How many of the lines hold `part`.
inline int LinesWith(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

}  // namespace listtest
