// A stand-in for the IRC script's leech side, run as its own process by the
// leech tests. One run is one pass of the script over a network's poll file,
// written and read one key at a time through the same profile-INI layer:
//   "waiting" -> WAITING, DOWNLOADING with a Nick, copies the collection's
//                missing files from the server folder, logs each download,
//                then the result word (--result, default DONE) and --message;
//   "GETCSV"  -> copies <server>/<name>.csv into <extra>/NewCSV and answers
//                GOTCSV with CSV=";<file>";
//   "stop"    -> STOPPED; "ExcludeNick" -> DOWNLOADING with another nick.
// --check NAMES and --reload write the script's requests into the program's
// settings file; --commands FILE --out FILE copies the command file's lines.
// --append TEXT only adds the bytes to the end of the poll file, as one write
// of the script does: a TEXT without a line end at its end leaves the script
// part-way through a line, and a later --append finishes it.
// Folders are native; the poll and settings files are given in Windows form.
#include "platform/Paths.h"
#include "platform/ProfileIni.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {
std::string Get(const std::string& section, const char* key, const std::string& file) {
    return plat::ProfileGetString(section, key, "", file);
}
void Put(const std::string& section, const char* key, const std::string& value, const std::string& file) {
    plat::WritePrivateProfileString(section.c_str(), key, value.c_str(), file);
}
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
// The entry of `folder` named `name` without regard to case (as on Windows).
fs::path Child(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (Upper(e.path().filename().string()) == Upper(name)) return e.path();
    return folder / name;
}
}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> a;
    for (int i = 1; i + 1 < argc; i += 2) a[argv[i]] = argv[i + 1];
    const std::string poll = a["--poll"];
    const fs::path server = a["--server"], collections = a["--collections"], extra = a["--extra"];
    const fs::path log = a["--log"];
    const std::string result = a.count("--result") ? a["--result"] : "DONE";
    if (a.count("--settings")) {
        if (a.count("--check")) Put("NIMBAR2NMC", "Check", a["--check"], a["--settings"]);
        if (a.count("--reload")) Put("NIMBAR2NMC", "TriggerReload", a["--reload"], a["--settings"]);
    }
    if (a.count("--commands")) {
        std::ifstream in(a["--commands"], std::ios::binary);
        std::ofstream out(a["--out"], std::ios::binary);
        out << in.rdbuf();
    }
    if (poll.empty()) return 0;
    if (a.count("--append")) {
        std::string native;
        if (!plat::ToNative(poll, native)) return 4;
        std::ofstream(native, std::ios::binary | std::ios::app) << a["--append"];
        return 0;
    }
    for (const std::string& section : plat::ProfileSectionNames(poll)) {
        if (Upper(section) == "SETTINGS") continue;
        const std::string status = Upper(Get(section, "status", poll));
        if (status == "WAITING" && Get(section, "Channel", poll).empty()) return 2;  // a request needs its channel
        if (status == "WAITING" && Get(section, "Sort", poll).empty()) return 3;
        if (status == "WAITING") {
            Put(section, "status", "WAITING", poll);
            Put(section, "status", "DOWNLOADING", poll);
            Put(section, "Nick", "servant", poll);
            const fs::path from = Child(server, section), to = Child(collections, section);
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec)) {
                if (!it->is_regular_file()) continue;
                const fs::path target = to / fs::relative(it->path(), from);
                if (fs::exists(target)) continue;
                fs::create_directories(target.parent_path());
                fs::copy_file(it->path(), target);
                fs::create_directories(log);
                std::ofstream(log / "FileDownloads.log", std::ios::app | std::ios::binary)
                    << section << "\t" << it->path().filename().string() << "\tservant\r\n";
            }
            Put(section, "status", result, poll);
            if (a.count("--message")) Put(section, "Message", a["--message"], poll);
        } else if (status == "GETCSV") {
            const std::string file = section + "_new.csv";
            fs::create_directories(extra / "NewCSV");
            fs::copy_file(Child(server, section + ".csv"), extra / "NewCSV" / file, fs::copy_options::overwrite_existing);
            Put(section, "CSV", ";" + file, poll);
            Put(section, "status", "GOTCSV", poll);
        } else if (status == "STOP") {
            Put(section, "status", "STOPPED", poll);
        } else if (status == "EXCLUDENICK") {
            Put(section, "status", "DOWNLOADING", poll);
            Put(section, "Nick", "another", poll);
        }
    }
    return 0;
}
