#pragma once
// Starting the real program from a benchmark: a copy of its own (it keeps its
// start-up file beside itself), and an environment whose home and runtime
// folder are the benchmark's, with the script it is to run.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/ui/IrcFolderMaker.h"

namespace benchstart {

// The folder of the running benchmark (the build's bench/ folder).
inline std::filesystem::path SelfFolder()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::filesystem::current_path();
    buf[n] = 0;
    return std::filesystem::path(buf).parent_path();
}

// The steady clock in nanoseconds.
inline long long Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A hard link (or a copy) of the built program at work/bin/NimbarCheck.
inline std::filesystem::path OwnProgram(const std::filesystem::path& buildFolder, const std::filesystem::path& work)
{
    const std::filesystem::path built = buildFolder / "ui/main/NimbarCheck";
    const std::filesystem::path own = work / "bin" / "NimbarCheck";
    std::filesystem::create_directories(own.parent_path());
    std::error_code ec;
    std::filesystem::create_hard_link(built, own, ec);
    if (ec) std::filesystem::copy_file(built, own);
    return own;
}

// This process's environment with HOME and XDG_RUNTIME_DIR set to `home` and
// NMC_TEST_SCRIPT to `script`; without DISPLAY when the program gets a
// display of its own.
inline std::vector<std::string> Environment(const std::filesystem::path& home, const std::filesystem::path& script,
                                            bool ownDisplay)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        if (s.rfind("HOME=", 0) && s.rfind("NMC_TEST_SCRIPT=", 0) && s.rfind("XDG_RUNTIME_DIR=", 0) &&
            (!ownDisplay || s.rfind("DISPLAY=", 0)))
            env.push_back(s);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_RUNTIME_DIR=" + home.string());
    env.push_back("NMC_TEST_SCRIPT=" + script.string());
    return env;
}

// The null-terminated pointer array posix_spawn takes, over strings the caller keeps.
inline std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// The IRC client folder the benchmarks start the program on: the sample's
// frame, then `triggers` trigger files of `perTrigger` collections each
// ("ACollection 0", "BCollection 1", ... "ZCollection 25", "ACollection 26",
// ...), each with its (empty) folder and a CSV file of one row. `each` may
// add keys to a collection's trigger section (it gets the collection's
// number, name and CSV file).
inline void MakeBigFolder(const std::filesystem::path& irc, int triggers, int perTrigger,
                          const std::function<void(int, const std::string&, const std::filesystem::path&,
                                                   std::string&)>& each = {})
{
    ircmaker::Make(irc, {});
    const std::filesystem::path script = irc / "nimbar";
    std::filesystem::remove(script / "triggers" / "Sample.trg");
    for (int t = 0; t < triggers; ++t) {
        std::string trg = "[INFO]\r\nName=Trigger " + std::to_string(t) + "\r\nType=CUSTOM\r\n";
        for (int c = 0; c < perTrigger; ++c) {
            const int n = t * perTrigger + c;
            const std::string name = std::string(1, char('A' + n % 26)) + "Collection " + std::to_string(n);
            const std::filesystem::path folder = irc / "collections" / name, csv = irc / "csv" / (name + ".csv");
            std::filesystem::create_directories(folder);
            ircmaker::WriteText(csv, "pic" + std::to_string(n) + ".jpg,12345,0A1B2C3D,\\,\r\n");
            trg += "[" + name + "]\r\nName=" + name + "\r\nPath=" + ircmaker::Win(folder, true) +
                   "\r\ncsv=" + ircmaker::Win(csv) + "\r\nRep=" + ircmaker::Win(irc / "reports" / (name + ".txt")) +
                   "\r\n";
            if (each) each(n, name, csv, trg);
        }
        ircmaker::WriteText(script / "triggers" / ("t" + std::to_string(t) + ".trg"), trg);
    }
}

}  // namespace benchstart
