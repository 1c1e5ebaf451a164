#pragma once
// The program's version and title texts. Version resources do not exist on
// this platform: the program's own version is compiled in (the project
// version), and other files have none (the valid flag stays false).
#include <string>

class CFileVersionInfo {
public:
    // The program's own file.
    CFileVersionInfo();
    // Another file: no version resource can be read here.
    explicit CFileVersionInfo(const std::string& fileName);
    virtual ~CFileVersionInfo() = default;
    bool IsValid() const { return valid; }
    // "%d.%d.%d.%d".
    std::string GetFileVersionText() const;
    std::string productName;
    std::string fileDescription;
    std::string companyName;

private:
    bool valid = false;
    unsigned version[4] = {0, 0, 0, 0};
};

// The program's version text, empty without one.
std::string GetOwnFileVersion();
// "NimbarCheck" + edition words + "/" + GetOwnFileVersion().
std::string GetCreatedByText();
// [Name] "Title" of the start-up file, trimmed; and its writer.
std::string ReadNameTitle();
bool WriteNameTitle(const std::string& title);
// Title + " - " + GetAppNameWithVersion(), or the latter alone.
std::string GetMainWindowCaption();
