#include "media/BurnVerify.h"

#include <vector>

#include "foundation/FileUtils.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "platform/ProfileIni.h"

namespace {

std::string QuoteField(const std::string& field)
{
    if (field.find_first_of(",\"") == std::string::npos)
        return field;
    std::string out = "\"";
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string ReadKey(const std::string& file, const std::string& section, const std::string& key)
{
    std::vector<char> buffer(2049, '\0');
    plat::GetPrivateProfileString(section.c_str(), key.c_str(), "", buffer.data(),
                                  static_cast<uint32_t>(buffer.size()), file);
    return buffer.data();
}

bool SectionHasContent(const std::string& file, const std::string& section)
{
    std::vector<char> buffer(4096, '\0');
    return plat::GetPrivateProfileSection(section.c_str(), buffer.data(), static_cast<uint32_t>(buffer.size()),
                                          file) > 0;
}

}  // namespace

std::string FormatVerifyListText(const std::string& label, const std::vector<std::string>& names)
{
    std::string text = QuoteField(label);
    for (const std::string& name : names)
        text += "," + QuoteField(name);
    return text;
}

std::vector<std::string> SplitVerifyListText(const std::string& text)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && TrimBlanks(fields.back()).empty()) {
            fields.back().clear();
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string FreeVerifySectionName(const std::string& label, const std::string& file)
{
    if (!SectionHasContent(file, label))
        return label;
    for (int n = 1;; ++n) {
        const std::string name = label + "_" + std::to_string(n);
        if (!SectionHasContent(file, name))
            return name;
    }
}

std::string WriteBurnVerifyRecord(const std::string& label, const std::vector<BurnRecordEntry>& entries,
                                  const std::string& file)
{
    const std::string section = FreeVerifySectionName(label, file);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (TrimBlanks(entries[i].name).empty())
            continue;
        const std::string n = std::to_string(i + 1);
        WriteIniString(section, "Trigger" + n, entries[i].name, file);
        WriteIniString(section, "BurnPath" + n, entries[i].burnPath, file);
    }
    return section;
}

std::vector<std::string> ReadVerifyDiscNames(const std::string& file)
{
    std::vector<char> buffer(65536, '\0');
    const uint32_t n = plat::GetPrivateProfileSectionNames(buffer.data(), static_cast<uint32_t>(buffer.size()), file);
    std::vector<std::string> names;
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
    for (int n = 1;; ++n) {
        const std::string trigger = ReadKey(file, section, "Trigger" + std::to_string(n));
        std::string path = ReadKey(file, section, "BurnPath" + std::to_string(n));
        if (trigger.empty() || path.empty())
            return;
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
