#pragma once
// INI access of the collection model, with the Windows profile semantics the
// shared files need: section and key names without case, blanks around
// values trimmed, one pair of enclosing quotes stripped, values cut to the
// reader's buffer size, integers read from their leading decimal digits.
//
//  - IniDoc: one INI file read into memory once (trigger files at load,
//    store shards). Read-only; sections keep the file's order.
//  - ini::Read*/Write*: single reads and writes on a file; writes replace the
//    file through a complete temporary file and are read back (a mismatch is
//    logged "Could be corrupted").
//  - MapPath: a Windows-form path to the native file system.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace mdl {

class IniDoc {
public:
    struct Entry {
        std::string key;    // as written
        std::string value;  // trimmed, as written (quotes kept)
    };
    struct Section {
        std::string name;   // as first written
        std::vector<Entry> entries;
    };
    // False when the file cannot be read (the document is then empty).
    bool Load(const std::string& windowsPath);
    void LoadText(std::string_view text);
    // The parsed file, shared: parsed again only when the file changed (its
    // identity, size and times), so a reload re-reads only changed files.
    // A file that cannot be read gives an empty, not loaded document.
    static std::shared_ptr<const IniDoc> Shared(const std::string& windowsPath);
    // Forgets every parsed file.
    static void ForgetShared();
    // Adds the sections and keys of another file; a key present already
    // takes the later value.
    bool MergeFile(const std::string& windowsPath);
    void MergeText(std::string_view text);
    void MergeDoc(const IniDoc& other);
    bool IsLoaded() const { return loaded; }
    // Lines "[" without "]" met while parsing (logged by Load).
    int BrokenLines() const { return brokenLines; }
    const std::vector<Section>& Sections() const { return sections; }
    const Section* FindSection(const std::string& name) const;
    // Profile semantics: default when missing; one pair of quotes stripped;
    // cut to size - 1 characters when size > 0.
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& def = {}, std::size_t size = 0) const;
    int GetInt(const std::string& section, const std::string& key, int def) const;
    int64_t GetInt64(const std::string& section, const std::string& key, int64_t def) const;
    bool HasKey(const std::string& section, const std::string& key) const;
    // The same look-ups on a section found once (null: every key missing).
    static const Entry* FindIn(const Section* section, std::string_view key);
    static std::string GetString(const Section* section, std::string_view key, const std::string& def = {},
                                 std::size_t size = 0);
    static int GetInt(const Section* section, std::string_view key, int def);
    static int64_t GetInt64(const Section* section, std::string_view key, int64_t def);

private:
    const Entry* FindEntry(const std::string& section, const std::string& key) const;
    void MergeText(std::string_view text, bool overrideExisting);
    bool loaded = false;
    int brokenLines = 0;
    std::vector<Section> sections;
    std::unordered_map<std::string, std::size_t> index;  // upper-case name -> section
};

namespace ini {
// The profile value semantics shared by every reader.
std::string ProfileValue(const std::string& raw, std::size_t size);
int ProfileInt(const std::string& raw, int def, bool present);
int64_t ProfileInt64(const std::string& raw, int64_t def, bool present);

std::string ReadString(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& def = {}, std::size_t size = 0);
int ReadInt(const std::string& file, const std::string& section, const std::string& key, int def);
int64_t ReadInt64(const std::string& file, const std::string& section, const std::string& key, int64_t def);
// Section names in the file's order.
std::vector<std::string> SectionNames(const std::string& file);
// value == nullptr deletes the key. Creates the file (not its folder).
bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string* value);
bool WriteString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value);
bool DeleteKey(const std::string& file, const std::string& section, const std::string& key);
bool WriteInt(const std::string& file, const std::string& section, const std::string& key, int value);
bool DeleteSection(const std::string& file, const std::string& section);
// Replaces a whole section by the given "key=value" lines.
bool WriteSection(const std::string& file, const std::string& section,
                  const std::vector<std::string>& lines);
}  // namespace ini

// Windows-form path -> native path (drive map; Z: is "/").
std::string MapPath(const std::string& windowsPath);
// Native -> Windows form under a mapped drive (Z: when none maps it).
std::string UnmapPath(const std::string& nativePath);
// Maps a drive letter to a native folder (tests and the settings' drive map).
void MapDrive(char letter, const std::string& nativeFolder);
void UnmapDrive(char letter);

// Small file helpers on Windows-form paths.
bool WinFileExists(const std::string& path);
bool WinFolderExists(const std::string& path);
bool WinCreateFolderPath(const std::string& folder);
bool WinDeleteFile(const std::string& path);
bool WinCopyFile(const std::string& from, const std::string& to);
// Files of a folder matching a '*'/'?' pattern (without case), not recursive;
// full Windows-form paths in name order.
std::vector<std::string> WinListFiles(const std::string& folder, const std::string& pattern);
// Immediate sub-folders (full paths without trailing '\'), skipping names
// whose upper case holds "NBTEMP" or "OLDCSV".
std::vector<std::string> WinListFolders(const std::string& folder);
std::string AddTrailingBackslash(const std::string& path);
std::string StripTrailingBackslashes(const std::string& path);
std::string FileNameOfPath(const std::string& path);  // after the last '\'

}  // namespace mdl
