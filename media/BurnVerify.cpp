/*
 * Reads burned discs back from the verification list and checks their folders on a drive.
 * ReadVerifyDiscNames gives the sections, FindDiscForLabel picks one by its label, ReadVerifyDisc
 * loads its two parallel lists, and BuildVerifyRows tests each folder. Nothing is kept between
 * calls, so each read sees the file as it is at that time.
 */
#include "media/BurnVerify.h"

#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "platform/ProfileIni.h"

namespace {

std::string ReadKey(const std::string& file, const std::string& section, const std::string& key)
{
    // Room for 2048 characters and the closing zero. A missing key comes back empty, which is what
    // ends the loop in ReadVerifyDisc.
    std::vector<char> buffer(2049, '\0');
    plat::GetPrivateProfileString(section.c_str(), key.c_str(), "", buffer.data(),
                                  static_cast<uint32_t>(buffer.size()), file);
    return buffer.data();
}

}  // namespace

std::vector<std::string> ReadVerifyDiscNames(const std::string& file)
{
    std::vector<char> buffer(65536, '\0');
    const uint32_t n = plat::GetPrivateProfileSectionNames(buffer.data(), static_cast<uint32_t>(buffer.size()), file);
    std::vector<std::string> names;
    // The names lie one after another, each closed by a zero byte: for "AB" and "C", p goes 0, 3,
    // 5.
    for (uint32_t p = 0; p < n && buffer[p];) {
        std::string name = buffer.data() + p;
        p += static_cast<uint32_t>(name.size()) + 1;
        if (UpperAnsi(name) != "INFO")
            names.push_back(name);
    }
    return names;
}

void ReadVerifyDisc(const std::string& file, const std::string& section, std::vector<std::string>& triggers,
                    std::vector<std::string>& paths)
{
    // A gap hides whatever follows it: with entries 1 and 3 but no 2, only entry 1 is read.
    for (int n = 1;; ++n) {
        const std::string trigger = ReadKey(file, section, "Trigger" + std::to_string(n));
        std::string path = ReadKey(file, section, "BurnPath" + std::to_string(n));
        if (trigger.empty() || path.empty())
            return;
        // The placeholder makes character 0 the drive letter, which BuildVerifyRows overwrites:
        // ":\Trip1\" becomes "X:\Trip1\", and "E:\Trip1\" for drive E.
        if (path[0] == ':')
            path = "X" + path;
        triggers.push_back(trigger);
        paths.push_back(path);
    }
}

bool RemoveVerifyDisc(const std::string& file, const std::string& section)
{
    return WriteIniString(section.c_str(), nullptr, nullptr, file);
}

std::vector<VerifyDiscRow> BuildVerifyRows(const std::vector<std::string>& triggers,
                                           const std::vector<std::string>& paths, char driveLetter)
{
    std::vector<VerifyDiscRow> rows;
    for (std::size_t i = 0; i < triggers.size() && i < paths.size(); ++i) {
        VerifyDiscRow row;
        row.trigger = triggers[i];
        row.path = paths[i];
        if (driveLetter && !row.path.empty())
            row.path[0] = driveLetter;
        row.found = IsDirectoryPath(row.path);
        rows.push_back(row);
    }
    return rows;
}

int FindDiscForLabel(const std::vector<std::string>& discs, const std::string& label)
{
    if (label.empty())
        return -1;
    for (std::size_t i = 0; i < discs.size(); ++i)
        if (EqualsNoCase(discs[i], label))
            return static_cast<int>(i);
    return -1;
}
