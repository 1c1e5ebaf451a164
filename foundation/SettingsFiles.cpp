/*
 * Locates the settings files, writes single values to them with a check by reading back, and turns
 * typed text and paths into the Windows-1252 and drive-letter forms those files hold. The two
 * folder sources are replaceable state behind one mutex, and file names are built from them at
 * each call, so a new folder takes effect at once. InitPlatformSettings is different: it hands the
 * names over when it runs, so SetExeFolder has to come before it. The write and delete helpers all
 * end in the WriteIniString that takes C strings, where null means delete.
 */
#include "foundation/SettingsFiles.h"
#include "foundation/SettingsFolder.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/Parsers.h"
#include "foundation/TextUtils.h"
#include "platform/Encoding.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/Registry.h"
#include "platform/ProfileIni.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// A static inside a function is built on first use, so this state is ready even for calls made
// while globals of other files are still being initialised.
std::mutex& FolderMutex()
{
    static std::mutex m;
    return m;
}
std::string& ExeFolderOverride()
{
    static std::string s;
    return s;
}
std::function<std::string()>& SettingsProvider()
{
    static std::function<std::string()> p;
    return p;
}

// An empty folder stays empty, as that means "no override" or "not known yet" to the callers; a
// lone backslash would name a root folder instead.
std::string WithBackslash(std::string s)
{
    if (!s.empty() && s.back() != '\\')
        s += '\\';
    return s;
}

// What a read of `value` gives back by the INI rules: trimmed, one pair of
// enclosing quotes taken off.
std::string AsReadBack(const std::string& value)
{
    return std::string(plat::ProfileUnquote(plat::ProfileTrim(value)));
}

std::function<void(const std::string&)>& ReadBackHook()
{
    static std::function<void(const std::string&)> h;
    return h;
}

// The comma expression exists for its side effect: the log handlers are installed during static
// initialisation, and the constant merely gives the call a place to run.
const bool kPlatformLogInstalled = (InstallPlatformLog(), true);

}  // namespace

void InstallPlatformLog()
{
    // Posted, not sent: the platform may report while it holds a file lock
    // that the window thread is waiting for.
    plat::SetLogHandler([](const std::string& line) { PostLogLine(MakeRedText(line)); });
    plat::SetNoteHandler([](const std::string& line) { PostLogLine(line); });
}

void SetIniReadBackHook(std::function<void(const std::string& file)> hook)
{
    ReadBackHook() = std::move(hook);
}

namespace {

// Messages show the native path, which the user can open directly. When no native form is
// available, the Windows form is shown rather than nothing.
std::string MainIniShownPath()
{
    std::string ini = plat::NativePath(GetMainIniPath());
    return ini.empty() ? GetMainIniPath() : ini;
}

}  // namespace

std::string UnmappedDriveText(const std::string& path)
{
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
        return {};
    const char letter = char(std::toupper(static_cast<unsigned char>(path[0])));
    if (!plat::GetDriveRoot(letter).empty())
        return {};
    return std::string("Drive ") + letter + ": is not mapped to a folder: map it with " + letter +
           "=<folder> in section [Drives] of " + MainIniShownPath();
}

bool SharedTextForm(const std::string& field, const std::string& typed, std::string& shared, std::string& why,
                    bool secret)
{
    why.clear();
    uint32_t codePoint = 0;
    // One call both searches and converts: when it finds no unsuitable character, `shared` already
    // holds the finished text.
    const std::size_t at = plat::FirstCharNotCp1252(typed, codePoint, &shared);
    if (at == std::string::npos)
        return true;
    shared.clear();
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(codePoint));
    // Quoted as typed, the character itself too (a secret's is not shown).
    const std::string shown = secret ? std::string("the text") : "\"" + QuoteTyped(typed) + "\"";
    // Continuation bytes in UTF-8 have the form 10xxxxxx, so the loop takes in the rest of the
    // character. U+03A3 is the bytes CE A3, and length becomes 2; quoting only the first byte
    // would put broken text in the message.
    std::size_t length = 1;
    while (at + length < typed.size() && (static_cast<unsigned char>(typed[at + length]) & 0xC0) == 0x80)
        ++length;
    const std::string character = secret ? std::string(code) : "\"" + QuoteTyped(typed.substr(at, length)) + "\" (" + code + ")";
    // A code point of 0 selects the second wording, for text that is not valid at all and so has
    // no character to name.
    why = (field.empty() ? std::string() : field + ": ") +
          (codePoint ? "the character " + character + " of " + shown +
                           " cannot be written in the shared files, which hold only Windows-1252 text; nothing "
                           "was changed"
                     : shown + " is not valid text; nothing was changed");
    return false;
}

namespace {

// The entry a typed path names with the blanks that end it, when one is so
// named on disk: "folder \"Pics \"" or "file \"a.csv \"", else "". `shared`
// is the path's shared form without those blanks (with none: the entry it names).
std::string EntryWithEndingBlanks(const std::string& shared, const std::string& blanks)
{
    const std::string path = StripTrailingBackslashes(shared);
    const std::size_t slash = path.rfind('\\');
    // A bare drive such as "C:" has no backslash and hence no last name to test.
    if (slash == std::string::npos || slash + 1 >= path.size())
        return {};
    // The backslash is included so that "C:\Pics" has the parent "C:\", the root, and not "C:".
    const std::string parent = plat::NativePath(path.substr(0, slash + 1));
    if (parent.empty())
        return {};
    const std::string name = path.substr(slash + 1) + blanks;
    std::string native = parent;
    if (native.back() != '/')
        native += '/';
    // The name is in Windows-1252, while the native path is UTF-8; joined unconverted, an accented
    // name would not be found on disk.
    native += plat::Cp1252ToUtf8(name);
    const plat::NativeEntry entry = plat::NativeEntryAt(native);
    if (entry == plat::NativeEntry::none)
        return {};
    return std::string(entry == plat::NativeEntry::folder ? "folder \"" : "file \"") + name + "\"";
}

bool SharedPathFormOf(const std::string& typed, std::string& shared, std::string& why)
{
    const std::string text = TrimBlanks(typed);
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
        shared = text;
        for (char& c : shared)
            if (c == '/')
                c = '\\';
        return true;
    }
    // The empty test must come first, since the next one reads the first character. Text that
    // IsUncPath accepts stays as typed even if it begins with a slash.
    if (text.empty() || text[0] != '/' || plat::IsUncPath(text)) {
        shared = text;
        return true;
    }
    const std::string native = plat::Cp1252ToUtf8(text);
    std::string win;
    if (plat::ToWindows(native, win)) {
        // A slash typed at the end is kept as a backslash, added only when the converted path does
        // not already end in one.
        if (text.back() == '/' && win.back() != '\\')
            win += '\\';
        shared = std::move(win);
        return true;
    }
    // A name the shared files cannot hold, or no letter for the folder.
    std::string name;
    // Tells the two causes of failure apart. The first name without a Windows form is blamed; if
    // each name has one, a drive letter is what is missing. "/a//b" is read as "a", "" and "b",
    // and the empty part is skipped like "." and "..".
    for (std::size_t a = 1, b; a <= native.size(); a = b + 1) {
        b = native.find('/', a);
        if (b == std::string::npos)
            b = native.size();
        const std::string part = native.substr(a, b - a);
        if (!part.empty() && part != "." && part != ".." && !plat::NativeNameToWindows(part, name)) {
            why = text + " cannot be written in the shared files: the name \"" + QuoteTyped(part) +
                  "\" has no Windows form";
            return false;
        }
    }
    why = "No drive letter maps " + text + ": give a letter a folder above it (a line such as X=/folder) in section "
          "[Drives] of " + MainIniShownPath();
    return false;
}

}  // namespace

bool SharedPathForm(const std::string& typed, std::string& shared, std::string& why, const TypedPath& from)
{
    shared.clear();
    why.clear();
    const std::string prefix = from.field.empty() ? std::string() : from.field + ": ";
    std::string text = typed;
    // SharedTextForm puts the field name before its own reason, so the prefix is added only to the
    // reasons made below. On success it replaces `text` with the Windows-1252 form.
    if (from.utf8 && !SharedTextForm(from.field, typed, text, why))
        return false;
    if (!SharedPathFormOf(text, shared, why)) {
        shared.clear();
        why = prefix + why;
        return false;
    }
    // Blanks that end a name are dropped by the files on reading: refused
    // when they make it another entry on disk, never mapped to the other.
    const std::string_view lead = TrimBlanksView(text);
    // `lead` is a view into `text`, so the distance between their pointers is an offset, and
    // `text` must not change while it is used. For " C:\Pics " the view starts at 1 and has 7
    // characters; end is 8, and the blank from there on is what the files would drop.
    const std::size_t end = static_cast<std::size_t>(lead.data() - text.data()) + lead.size();
    // After a separator at the end, the blanks belong to no name, so there is nothing to look up.
    // A blank that matches no entry on disk is dropped without complaint.
    if (!lead.empty() && lead.back() != '/' && lead.back() != '\\' && end < text.size()) {
        if (const std::string entry = EntryWithEndingBlanks(shared, text.substr(end)); !entry.empty()) {
            // What is on disk under the name without the blank, if anything.
            const std::string without = EntryWithEndingBlanks(shared, "");
            const std::string path = StripTrailingBackslashes(shared);
            // A backslash is sure to be found, as EntryWithEndingBlanks names no entry for a path
            // without one.
            const std::string bare = "\"" + path.substr(path.rfind('\\') + 1) + "\"";
            // The quoted text starts at the first character that is not blank and keeps the ending
            // blanks, which are what the message is about. The advice depends on the disk: with
            // nothing under the bare name a rename is enough, while with two entries the user must
            // choose.
            why = prefix + "\"" + text.substr(end - lead.size()) + "\" ends in a blank, which the shared files cannot "
                  "hold (Windows drops it): on disk " +
                  (without.empty() ? "there is the " + entry + " and nothing named " + bare + ". Rename the " +
                                         entry + " to " + bare + ", then type the path without the blank"
                                   : "the " + entry + " and the " + without + " are two. Rename the " + entry +
                                         ", or type the path without the blank to mean the " + without);
            shared.clear();
            return false;
        }
    }
    return true;
}

void InitPlatformSettings()
{
    // The start-up and registry files are the program's and the user's
    // alone: no other program is ever half-way through writing them.
    plat::MarkProfileOnlyOurs(GetMainIniPath());
    plat::MarkProfileOnlyOurs(GetExeFolder() + "registry.ini");
    plat::LoadDriveMap(GetMainIniPath());
    plat::SetRegistryFile(GetExeFolder() + "registry.ini");
}

std::string GetExeFolder()
{
    {
        std::lock_guard<std::mutex> lock(FolderMutex());
        if (!ExeFolderOverride().empty())
            return ExeFolderOverride();
    }
    // Reached with the mutex already released, so it is not held during the platform call.
    return WithBackslash(plat::GetExecutableFolder());
}

void SetExeFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(FolderMutex());
    ExeFolderOverride() = WithBackslash(folder);
}

void SetSettingsFolderProvider(std::function<std::string()> provider)
{
    std::lock_guard<std::mutex> lock(FolderMutex());
    SettingsProvider() = std::move(provider);
}

void SetSettingsFolder(const std::string& folder)
{
    std::string f = WithBackslash(folder);
    // The lambda holds its own copy of the folder, because it is called long after the argument is
    // gone.
    SetSettingsFolderProvider([f] { return f; });
}

std::string GetSettingsFolder()
{
    std::function<std::string()> p;
    {
        std::lock_guard<std::mutex> lock(FolderMutex());
        // The provider is copied and then called without the lock. It is outside code that may ask
        // for a folder itself, and locking the same std::mutex twice in one thread would hang or
        // worse.
        p = SettingsProvider();
    }
    return p ? WithBackslash(p()) : std::string();
}

bool SettingsFolderKnown(std::string* why)
{
    const std::string folder = GetSettingsFolder();
    // Accepts "\...", "/..." and "C:..." only. A relative result such as "Settings\" counts as not
    // known, since it would depend on the current directory.
    const bool known = !folder.empty() && (folder[0] == '\\' || folder[0] == '/' || (folder.size() >= 2 && folder[1] == ':'));
    if (!known && why)
        *why = "the settings folder is not known yet (it is read from the script's files, which the start waits "
               "for)";
    return known;
}

std::string GetMainIniPath() { return GetExeFolder() + "nimbarcheck.ini"; }
// While the settings folder is empty, this and the names below are bare file names without a
// folder; SettingsFolderKnown tells the two states apart.
std::string GetSettingsIniPath() { return GetSettingsFolder() + "NMC_Settings.ini"; }
std::string GetPathsIniPath() { return GetSettingsFolder() + "NMC_Paths.ini"; }
std::string GetColorsIniPath() { return GetSettingsFolder() + "NMC_Colors.ini"; }
std::string GetVerifyIniPath() { return GetSettingsFolder() + "NMC_Verify.ini"; }
std::string GetPluginIniPath() { return GetSettingsFolder() + "NMC_Plugin.ini"; }
std::string GetAuthIniName() { return "NMC_Auth.ini"; }

bool WriteIniString(const char* section, const char* key, const char* value, const std::string& file)
{
    if (!plat::WritePrivateProfileString(section, key, value, file))
        return false;

    // Runs after the write and before the read, so a change made by the hook is seen by the check.
    if (ReadBackHook())
        ReadBackHook()(file);
    std::string readBack;
    bool verified;
    if (!key) {
        // The section must be gone: it lists no keys.
        char buf[255];
        // A null key asks for the names of the keys, each ended by a NUL, so the buffer read as a
        // C string is the first name.
        plat::GetPrivateProfileString(section, nullptr, "", buf, sizeof buf, file);
        readBack = buf;  // the first key name, if any
        verified = readBack.empty();
    } else {
        char buf[255];
        plat::GetPrivateProfileString(section, key, "", buf, sizeof buf, file);
        readBack = buf;
        if (!value) {
            verified = readBack.empty();
        } else if (readBack.empty()) {
            // An empty read-back proves only an empty value; anything else
            // means the value was lost.
            verified = AsReadBack(value).empty();
        } else {
            // A search and not a comparison, because the read-back may be shorter than what was
            // written: blanks and enclosing quotes are gone, and a value of 300 characters comes
            // back as its first 254.
            verified = std::strstr(value, readBack.c_str()) != nullptr;
        }
    }
    if (verified)
        return true;
    if (plat::ProfileWriteKept() && key) {
        // A kept change for a section reads do not show (gone from a file of
        // records): it is dropped, and said, when it comes to be made.
        char first[8];
        // Only whether anything comes back matters, so 8 bytes are enough. If the section does
        // list keys, the mismatch is real and is reported below.
        if (plat::GetPrivateProfileString(section, nullptr, "", first, sizeof first, file) == 0)
            return true;
    }
    AddLogLine(MakeRedText(file + " Could be corrupted. Expected " + std::string(value ? value : "") +
                           " But received " + readBack));
    return false;
}

bool WriteIniString(const std::string& section, const std::string& key, const std::string& value,
                    const std::string& file)
{
    // c_str() is not null even for an empty string, so this form can store an empty value but
    // cannot delete; DeleteIniKey and DeleteIniSection pass the null themselves.
    return WriteIniString(section.c_str(), key.c_str(), value.c_str(), file);
}

bool DeleteIniKey(const std::string& section, const std::string& key, const std::string& file)
{
    return WriteIniString(section.c_str(), key.c_str(), nullptr, file);
}

bool DeleteIniSection(const std::string& section, const std::string& file)
{
    return WriteIniString(section.c_str(), nullptr, nullptr, file);
}

bool WriteIniInt(const char* section, const char* key, int value, const std::string& file)
{
    // The temporary string lives until the whole call is over, so its pointer stays valid. With a
    // null key no number is made, as the section is being deleted.
    return WriteIniString(section, key, key ? std::to_string(value).c_str() : nullptr, file);
}

bool WriteIniInt(const std::string& section, const std::string& key, int value, const std::string& file)
{
    return WriteIniInt(section.c_str(), key.c_str(), value, file);
}

bool WriteIniInt64(const std::string& section, const std::string& key, int64_t value, const std::string& file)
{
    return WriteIniString(section, key, std::to_string(value), file);
}

std::size_t ReadNewsEntries(const std::string& section, const std::string& file, std::vector<std::string>& names,
                            std::vector<std::string>& values)
{
    // One byte more than the size passed on, and all zero, so that even a full buffer ends in a
    // NUL where the string constructor below stops.
    std::vector<char> buffer(131073, 0);
    uint32_t n = plat::GetPrivateProfileSection(section.c_str(), buffer.data(), 131072, file);
    std::size_t pos = 0;
    while (pos < n) {
        std::string line(buffer.data() + pos);
        // The entries lie one after another, each ended by a NUL; the 1 steps over it to the next.
        pos += line.size() + 1;
        if (line.compare(0, 5, "news-") != 0)
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // In "news-Forum=..." the equals sign is at 10, so 5 characters from position 5 give
        // "Forum".
        names.push_back(line.substr(5, eq - 5));
        // The '\0' turns quoting off, so a quote in the value is an ordinary character and cannot
        // hide a TAB.
        CQStringParser fields(line.substr(eq + 1), '\t', '\0');
        values.push_back(fields.GetCount() >= 5 ? fields.GetField(5) : std::string());
    }
    // Entries are appended, so names the caller passed in are counted too.
    return names.size();
}
