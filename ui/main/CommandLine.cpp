/*
 * Sorts the program's arguments into a folder, switches and complaints. Each argument runs through
 * a fixed chain of tests (help word, storable text, existing path, switch, bare word) and the
 * first that settles it ends its turn. What fits none becomes a problem line, and parsing goes on
 * with the next argument. The path test looks at the disk, so the same word can be a path in one
 * working folder and a switch in another.
 */
#include "ui/main/CommandLine.h"

#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

// The cast matters: toupper is undefined for a negative char, which bytes above 0x7F are where
// char is signed.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A backslash anywhere, or a letter and a colon in front, is enough, so "C:" and "d:pics" count
// too.
bool IsWindowsForm(const std::string& a) {
    return a.find('\\') != std::string::npos ||
           (a.size() >= 2 && std::isalpha(static_cast<unsigned char>(a[0])) && a[1] == ':');
}

// A switch starts with '-' or '/' and has no further '/' (which would make it a path).
bool LooksLikeSwitch(const std::string& a) {
    if (a.empty()) return false;
    if (a[0] == '-') return true;
    return a[0] == '/' && a.find('/', 1) == std::string::npos;
}

}  // namespace

bool IsHelpArgument(const std::string& arg) {
    for (const char* h : {"--help", "-h", "-?", "/?", "/help"})
        if (EqualsNoCase(arg, h)) return true;
    return false;
}

ProgramArguments ParseProgramArguments(const std::vector<std::string>& args) {
    ProgramArguments out;
    for (const std::string& raw : args) {
        std::string a = raw;
        // Quotes go wherever they stand, and an argument of nothing but quotes is skipped without
        // a message. The problem lines show the argument as given, from raw.
        a.erase(std::remove(a.begin(), a.end(), '"'), a.end());
        if (a.empty()) continue;
        if (IsHelpArgument(a)) {
            out.help = true;
            continue;
        }
        // An argument the shared files cannot hold is named with its character.
        std::string text, why;
        if (!SharedTextForm("", a, text, why)) {
            out.problems.push_back("NimbarCheck: " + raw + ": " + MessageInUtf8(why) + "; left out");
            continue;
        }
        // A path that exists: the folder (a Windows-form one through the drive map).
        const bool windows = IsWindowsForm(a) && a[0] != '/';
        const std::string native = windows ? plat::NativePath(text) : a;
        std::error_code ec;
        // The error_code form does not throw: a path that cannot be looked up counts as missing
        // and goes on to the switch tests.
        if (!native.empty() && std::filesystem::exists(native, ec)) {
            std::string win;
            if (!SharedPathForm(windows ? text : a, win, why, {"", !windows})) {
                out.problems.push_back("NimbarCheck: " + raw + ": " + MessageInUtf8(why) + "; left out");
                continue;
            }
            // A file (mirc.ini, say) stands for the folder that holds it.
            if (!std::filesystem::is_directory(native, ec) && !win.empty()) {
                while (!win.empty() && win.back() == '\\') win.pop_back();
                // For C:\mIRC\mirc.ini the last backslash is at index 7, so the first 8
                // characters, C:\mIRC\, stay. A name without a backslash leaves nothing and is
                // reported.
                const size_t cut = win.find_last_of('\\');
                win = cut == std::string::npos ? std::string() : win.substr(0, cut + 1);
                if (win.empty()) {
                    out.problems.push_back("NimbarCheck: " + raw + ": its folder cannot be named; left out");
                    continue;
                }
            }
            if (!out.folder.empty()) {
                out.problems.push_back("NimbarCheck: " + raw + ": left out; the folder is " + out.folder);
                continue;
            }
            if (win.back() != '\\') win += '\\';
            out.folder = win;
            continue;
        }
        if (LooksLikeSwitch(a)) {
            std::string word = Upper(a);
            // This matches anywhere in the word, so "/tray" and "-x/TRAY" both count, while the
            // nologo forms must match whole.
            if (word.find("/TRAY") != std::string::npos) {
                out.tray = true;
                continue;
            }
            if (word == "/NOLOGO" || word == "-NOLOGO" || word == "--NOLOGO") {
                out.splash = false;
                continue;
            }
            out.problems.push_back("NimbarCheck: " + raw + ": unknown switch (NimbarCheck --help lists them)");
            continue;
        }
        // Without a leading '-' or '/' this word is no switch to LooksLikeSwitch, so it needs its
        // own test.
        if (Upper(a) == "NOLOGO") {
            out.splash = false;
            continue;
        }
        out.problems.push_back("NimbarCheck: " + raw + ": no such folder or file");
    }
    return out;
}

// The string literal lasts as long as the program and must not be freed. The unknown-switch
// message sends users here, so a new switch needs its line.
const char* ProgramUsage() {
    return "Usage: NimbarCheck [FOLDER] [/TRAY] [nologo]\n"
           "Keeps collections of picture and video files in order against their CSV file lists.\n"
           "\n"
           "  FOLDER   the IRC client's folder (the one holding mirc.ini; a file given\n"
           "           stands for its folder), used when the folder stored in\n"
           "           nimbarcheck.ini is not an IRC client folder;\n"
           "           a Linux path, or a Windows path through the drive map\n"
           "  /TRAY    start hidden in the tray\n"
           "  nologo   no splash window while the collections load\n"
           "  --help   this text\n"
           "\n"
           "NimbarCheck keeps nimbarcheck.ini, registry.ini, Cache/, Log/ and its other files\n"
           "beside the program file: that folder must be writable. One NimbarCheck runs per\n"
           "IRC client folder.\n";
}
