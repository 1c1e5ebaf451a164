#pragma once
// CPath: one file path split once into drive, directory, title and
// extension (Windows form: "C:", "\a\b\", "file", "txt").
#include <string>

class CPath {
public:
    static constexpr std::size_t kMaxPathLength = 2047;

    // Splits the path; one pair of enclosing double quotes is removed. A
    // path longer than 2047 characters is refused with a log line and
    // leaves every part empty.
    explicit CPath(const std::string& path);
    virtual ~CPath() = default;
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;

    std::string GetLocation() const { return drive + directory; }  // "C:\a\b\"
    std::string GetExtension() const { return extension.empty() ? std::string() : "." + extension; }
    std::string GetFileName() const { return title + GetExtension(); }
    const std::string& GetTitle() const { return title; }
    std::string GetPath() const { return GetLocation() + GetFileName(); }
    // GetPath() kept in the object; valid until the next call or the end.
    const char* GetPathBuffer();
    // The long form of GetPath(): the path as the file system names it
    // (each part in its case on disk); empty when the file does not exist.
    std::string GetLongPath() const;

    const std::string& GetGivenPath() const { return given; }
    const std::string& GetDrive() const { return drive; }
    const std::string& GetDirectory() const { return directory; }
    const std::string& GetExtensionText() const { return extension; }  // without the dot

private:
    std::string given;
    std::string drive;
    std::string directory;
    std::string title;
    std::string extension;
    std::string buffer;
};

// A copy with '\' appended unless empty or already ending in '\' or '/'.
std::string EnsureTrailingSlash(const std::string& text);
