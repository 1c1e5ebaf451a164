#pragma once
// Every settings file of the program is named here, and every single value
// is written through the one verified write: write, read back, and a value
// that does not come back is reported in red in the log.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// --- Folders ------------------------------------------------------------------
// The program's own folder with a trailing "\" (Windows form).
std::string GetExeFolder();
// Tests and special starts may put the program's folder elsewhere ("" restores).
void SetExeFolder(const std::string& folder);

// The settings folder ("Settings\" in the script's folder, with a trailing
// "\"), asked of the document at each call. The document installs the
// provider when it exists; until then the folder is empty.
void SetSettingsFolderProvider(std::function<std::string()> provider);
// A fixed folder (tests, tools); same as a provider returning it.
void SetSettingsFolder(const std::string& folder);
std::string GetSettingsFolder();

// --- Files --------------------------------------------------------------------
std::string GetMainIniPath();      // nimbarcheck.ini beside the program
std::string GetSettingsIniPath();  // NMC_Settings.ini
std::string GetPathsIniPath();     // NMC_Paths.ini
std::string GetColorsIniPath();    // NMC_Colors.ini
std::string GetVerifyIniPath();    // NMC_Verify.ini
std::string GetPluginIniPath();    // NMC_Plugin.ini
std::string GetAuthIniName();      // "NMC_Auth.ini", without a folder

// "" when the drive letter of a path has a folder (or the path names no
// letter); else the one text that says so, naming the letter and where
// letters are mapped (section [Drives] of nimbarcheck.ini), for the lines
// and messages of work that would write there: said before the work begins.
std::string UnmappedDriveText(const std::string& path);

// Text typed into a field for a value that one of the shared files holds, in
// their code page: `typed` is UTF-8 as the window gives it, `shared` its
// Windows-1252 form. False when a character has none: `why` names the field
// and the character (its code point, "U+03A3"), `shared` is left empty and
// the caller stores nothing: such text never becomes an empty value. A
// secret (a password) is not quoted in `why`.
bool SharedTextForm(const std::string& field, const std::string& typed, std::string& shared, std::string& why,
                    bool secret = false);

// Where a typed path comes from, for SharedPathForm: the field as the window
// names it (it begins `why`), and whether the text is UTF-8 as the window
// gives it (SharedTextForm first) or Windows-1252 already.
struct TypedPath {
    std::string field;
    bool utf8 = false;
};

// The form the shared files hold of a path the user typed or picked for a
// value that ends in one of them (a trigger file, the script's settings, or a
// default that becomes one of those): a path with a drive letter stays as it
// is, with "\" for "/"; a native path ("/home/me/pics/") becomes the drive
// letter whose folder holds it, backslashes and Windows-1252, as the
// program's own paths are; any other text (empty, UNC, relative) stays as it
// is. Blanks around the text are dropped (the files drop them on reading),
// unless the last name with its blanks is an entry of its own on disk ("Pics "
// beside or instead of "Pics"): that path is refused, as the files cannot hold
// it. False when a character has no Windows-1252 form, no drive letter maps
// the native path, or one of its names has no Windows form: `why` then says
// so (naming section [Drives] of nimbarcheck.ini for a missing letter), and
// `shared` is left empty.
bool SharedPathForm(const std::string& typed, std::string& shared, std::string& why, const TypedPath& from = {});

// --- The verified write ----------------------------------------------------------
// Writes one value and reads it back (at most 254 characters). A null value
// deletes the key, a null key the whole section. Verified when the read-back
// text occurs in the written value; an empty read-back verifies only a
// delete or a value that reads back empty by the INI rules (blanks, a pair of
// quotes), so a write that was lost is caught. On a mismatch the red line
// "<file> Could be corrupted. Expected <value> But received <read-back>" goes to
// the log and the result is false. A refused write returns false silently.
bool WriteIniString(const char* section, const char* key, const char* value, const std::string& file);
bool WriteIniString(const std::string& section, const std::string& key, const std::string& value,
                    const std::string& file);
// The verified delete of a key / a whole section (for std::string callers:
// never pass nullptr to the std::string form).
bool DeleteIniKey(const std::string& section, const std::string& key, const std::string& file);
bool DeleteIniSection(const std::string& section, const std::string& file);
// Test seam: called between the write and the read-back (another program
// changing the file at that moment). Empty to remove.
void SetIniReadBackHook(std::function<void(const std::string& file)> hook);
// "%d" of the value through WriteIniString; a null key deletes the section.
bool WriteIniInt(const char* section, const char* key, int value, const std::string& file);
bool WriteIniInt(const std::string& section, const std::string& key, int value, const std::string& file);
bool WriteIniInt64(const std::string& section, const std::string& key, int64_t value, const std::string& file);

// The "news-" entries of a section: for each line "news-<name>=<value>"
// appends <name> to `names` and the fifth TAB-separated field of <value> (or
// "" when it has fewer) to `values`. Returns names.size().
std::size_t ReadNewsEntries(const std::string& section, const std::string& file, std::vector<std::string>& names,
                            std::vector<std::string>& values);

// Reads the platform's own settings at start-up: the drive map from section
// [Drives] of the start-up file (keys "C", "D", ...: native folders; Z: is "/"
// unless set) and the registry look-ups from "registry.ini" beside the program.
void InitPlatformSettings();

// Routes the portable layer's reports into the program's log (red lines).
// Done once automatically when this file is linked; callable again.
void InstallPlatformLog();
