/*
 * Gives a test a directory of its own, points drive C: at it and undoes both at the end. Tests
 * reach the files by relative host paths while the code under test uses C: paths. The drive
 * mapping and the log list belong to the whole process, so two of these objects must not be alive
 * together.
 */
#pragma once
// A temporary folder mapped as drive C: for one test.
#include "foundation/Log.h"
#include "platform/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fileopstest {

class DriveC {
public:
    DriveC()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nmcfopsXXXXXX").string();
        // mkdtemp writes the unique name over the X characters, so it needs a buffer it may
        // change.
        root = mkdtemp(tmpl.data());
        plat::SetDrive('C', root);
        GetLogList().RemoveAll();
    }
    ~DriveC()
    {
        plat::SetDrive('C', "");
        std::error_code ec;
        // A test may leave folders without write permission, which remove_all could not empty, so
        // the owner's rights come back first. Errors go to ec because a destructor must not throw.
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root, ec);
        GetLogList().RemoveAll();
    }
    std::string operator/(const std::string& rel) const { return root + "/" + rel; }
    void Write(const std::string& rel, const std::string& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(root + "/" + rel).parent_path());
        std::ofstream(root + "/" + rel, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& rel) const
    {
        std::ifstream in(root + "/" + rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& rel) const { return std::filesystem::exists(root + "/" + rel); }
    // Takes the lines out of the list, so a second call returns just what was logged since.
    static std::vector<std::string> Logged()
    {
        std::vector<std::string> out;
        while (auto e = GetLogList().RemoveHead())
            out.push_back(e->GetText());
        return out;
    }
    std::string root;
};

}  // namespace fileopstest
