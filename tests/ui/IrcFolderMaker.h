#pragma once
// Builds an IRC client folder as the program finds it: mirc.ini naming the
// script's variables file, the script's trigger folder with one trigger file,
// collection folders with their CSV lists. Paths inside the files are in the
// Windows form (Wine's drive Z: is /). Used by the GUI tests and the fill
// benchmark.
#include "filelists/Crc32.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ircmaker {

namespace fs = std::filesystem;

inline std::string Win(const fs::path& p, bool folder = false) {
    std::string s = "Z:" + p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    if (folder && s.back() != '\\') s += '\\';
    return s;
}

struct File {
    std::string name;
    std::string sub;      // "\" for the top folder, else "\Sub\"
    std::string content;  // its bytes
    bool onDisk = true;   // false: listed in the CSV, missing on disk
    std::string diskSub{};  // where it lies on disk when not where the CSV says ("" = as listed)
};

struct Collection {
    std::string name;
    std::string displayName;
    std::vector<File> files;
    int csvCount = -1;  // written as CSVCount when >= 0 (no CSV file then)
};

inline void WriteText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Stores the IRC client folder in the start-up file beside the program, as
// an earlier start would have: a folder met only on the command line makes
// the first load open the Preferences sheet.
inline void RememberFolder(const fs::path& programFolder, const fs::path& irc) {
    const fs::path ini = programFolder / "nimbarcheck.ini";
    std::string text;
    {
        std::ifstream in(ini, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // (No folder: none is remembered, and the program looks for the client.)
    if (irc.empty() || text.find("MircPath") != std::string::npos) return;
    fs::create_directories(programFolder);
    std::ofstream(ini, std::ios::binary | std::ios::app) << "\r\n[Paths]\r\nMircPath=" << Win(irc, true) << "\r\n";
}

// Writes the folder; answers the trigger file's path.
inline fs::path Make(const fs::path& irc, const std::vector<Collection>& collections) {
    const fs::path script = irc / "nimbar";
    WriteText(irc / "mirc.ini", "[rfiles]\r\nn0=nimbar\\vars.ini\r\n");
    WriteText(script / "vars.ini", "[variables]\r\nn0=%NB.SCRIPTDIR " + Win(script, true) +
                                       "\r\nn1=%NB.TRIGGER !sample\r\nn2=%NB.DOWNP " + Win(irc / "extra", true) +
                                       "\r\n");
    // The default places of new collections, CSVs and reports.
    WriteText(script / "Settings" / "NMC_Paths.ini",
              "[DefaultTriggers]\r\nCollectionPath=" + Win(irc / "collections", true) + "\r\nCSVPath=" +
                  Win(irc / "csv", true) + "\r\nReportPath=" + Win(irc / "reports", true) + "\r\n");
    std::string trg = "[INFO]\r\nName=Sample\r\nType=CUSTOM\r\n";
    // The program's own keys of collections without a CSV file, as a
    // previous run left them (so a large sample loads from the store).
    std::string store;
    for (const Collection& c : collections) {
        const fs::path folder = irc / "collections" / c.name;
        const fs::path csv = irc / "csv" / (c.name + ".csv");
        fs::create_directories(folder);
        trg += "[" + c.name + "]\r\nName=" + c.displayName + "\r\nPath=" + Win(folder, true) + "\r\ncsv=" + Win(csv) +
               "\r\nRep=" + Win(irc / "reports" / (c.name + ".txt")) + "\r\nCount=0\r\nSize=0\r\n";
        if (c.csvCount >= 0) {
            trg += "CSVCount=" + std::to_string(c.csvCount) + "\r\n";
            std::string upper = c.name;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            store += "[" + upper + "]\r\nLastUsedCSV=" + Win(csv) + "\r\nCSVSize=" + std::to_string(c.csvCount * 1000) +
                     "\r\nCSVSizeCD=" + std::to_string(c.csvCount * 1024) + "\r\nVerified=0\r\nVerifiedSize=0\r\nIsBurned=0\r\n";
            continue;
        }
        std::string rows;
        for (const File& f : c.files) {
            char crc[16];
            std::snprintf(crc, sizeof crc, "%08X", Crc32(f.content));
            rows += f.name + "," + std::to_string(f.content.size()) + "," + crc + "," + f.sub + ",\r\n";
            if (!f.onDisk) continue;
            std::string sub = f.diskSub.empty() ? f.sub : f.diskSub;
            fs::path where = folder;
            for (size_t a = 0, b; (b = sub.find('\\', a)) != std::string::npos; a = b + 1)
                if (b > a) where /= sub.substr(a, b - a);
            WriteText(where / f.name, f.content);
        }
        WriteText(csv, rows);
    }
    if (!store.empty()) WriteText(script / "Settings" / "NMC_Ghost" / "NMC_Ghost_C.ini", store);
    const fs::path trigger = script / "triggers" / "Sample.trg";
    WriteText(trigger, trg);
    fs::create_directories(irc / "extra");
    return trigger;
}

// Two small collections: "Birds" (one file missing) and "Cars" (complete,
// one file in the wrong sub-folder).
inline std::vector<Collection> Sample() {
    auto bytes = [](char c, size_t n) { return std::string(n, c); };
    return {
        {"Birds", "Birds of the world",
         {{"robin.jpg", "\\", bytes('r', 3000)},
          {"sparrow.jpg", "\\", bytes('s', 4100)},
          {"owl.jpg", "\\Night\\", bytes('o', 5200)},
          {"eagle.jpg", "\\", bytes('e', 6300), false}}},
        {"Cars", "Classic cars",
         {{"beetle.jpg", "\\", bytes('b', 7000)}, {"mini.jpg", "\\Small\\", bytes('m', 8100), true, "\\"}}},
    };
}

}  // namespace ircmaker
