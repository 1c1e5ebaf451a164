// Full load of a generated IRC client folder: 200 trigger files with 20,000
// collections, their settings store shards and CSV files. Prints the load
// time, the time of a second (re)load, and the time `cat` needs to read the
// same files. Last line: "load: collections=<n> seconds=<s> raw=<s>".
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "model/InstanceGuard.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"

namespace fs = std::filesystem;

namespace {
constexpr int kTriggers = 200;
constexpr int kPerTrigger = 100;

void Put(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

double RunCat(const std::vector<std::string>& files)
{
    std::vector<char*> argv{const_cast<char*>("cat")};
    for (const auto& f : files)
        argv.push_back(const_cast<char*>(f.c_str()));
    argv.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        execvp("cat", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main()
{
    char pattern[] = "/tmp/nmc-bench-load-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    fs::path root = fs::path(pattern) / "irc";
    std::vector<std::string> files;
    auto put = [&](const fs::path& p, const std::string& text) {
        Put(p, text);
        files.push_back(p.string());
    };
    put(root / "mirc.ini", "[rfiles]\r\nn0=vars.ini\r\n");
    put(root / "vars.ini",
        "[variables]\r\nn0=%NB.TRIGGER !t\r\nn1=%NB.SCRIPTDIR M:\\Nimbar\\\r\nn2=%NB.DOWNP M:\\Extra\r\n");
    put(root / "Nimbar/Settings/NMC_Settings.ini",
        "[Settings]\r\nEnablePriority=0\r\nMinimize2Tray=0\r\n[Channels]\r\nNetwork0=EFnet;#a\r\n");
    put(root / "Nimbar/Settings/NMC_Paths.ini",
        "[DefaultTriggers]\r\nCollectionPath=M:\\C\\\r\nCSVPath=M:\\CSV\\\r\nReportPath=M:\\R\\\r\n");
    std::vector<std::string> shards(36);
    const bool freshStore = std::getenv("NMC_BENCH_NO_STORE") != nullptr;
    for (int t = 0; t < kTriggers; ++t) {
        std::string text = "[INFO]\r\nName=Trigger " + std::to_string(t) + "\r\nType=OFFICIAL\r\n";
        for (int c = 0; c < kPerTrigger; ++c) {
            int n = t * kPerTrigger + c;
            std::string name = std::string(1, char('A' + n % 26)) + "Collection " + std::to_string(n);
            text += "[" + name + "]\r\nName=" + name + "\r\nPath=\"M:\\C\\" + name + "\"\r\ncsv=\"M:\\CSV\\" +
                    name + ".csv\"\r\nRep=\"M:\\R\\" + name + ".html\"\r\n" + (freshStore ? "" : "Count=10\r\nCSVCount=12\r\nSize=123456\r\n") +
                    "status=On\r\nlastdl=1700000000\r\n";
            std::string& shard = shards[n % 26];
            shard += "[" + name + "]\r\nVerified=10\r\nVerifiedSize=123456\r\nCSVSize=150000\r\nLastUsedCSV=M:\\CSV\\" +
                     name + ".csv\r\nPriority=500\r\nFavorite=" + std::to_string(n % 2) + "\r\n";
        }
        put(root / "Nimbar/triggers" / ("t" + std::to_string(t) + ".trg"), text);
    }
    // NMC_BENCH_NO_STORE=1: a first start, with no counts or sizes stored yet
    // (the load works them out and writes them).
    if (!freshStore)
        for (int i = 0; i < 26; ++i)
            put(root / "Nimbar/Settings/NMC_Ghost" / (std::string("NMC_Ghost_") + char('A' + i) + ".ini"), shards[i]);
    fs::create_directories(root / "C");
    fs::create_directories(root / "CSV");
    fs::create_directories(root / "R");
    fs::create_directories(fs::path(pattern) / "program");

    plat::SetDrive('M', root.string());
    plat::SetDrive('P', (fs::path(pattern) / "program").string());
    SetInstanceLockFolder(pattern);

    double raw = RunCat(files);
    raw = std::min(raw, RunCat(files));

    CNimbarCheckDoc doc;
    doc.programFolder = "P:\\";
    doc.mainIniPath = "P:\\nimbarcheck.ini";
    doc.SetCommandLineFolder("M:\\");
    auto t0 = std::chrono::steady_clock::now();
    bool ok = doc.OnNewDocument();
    double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t0 = std::chrono::steady_clock::now();
    bool ok2 = doc.LoadTriggersAndCollections(true, true);
    double reload = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    GetLogList().RemoveAll();
    std::printf("load: start-up load %s in %.3f s, reload %s in %.3f s, %zu triggers\n", ok ? "ok" : "FAILED",
                first, ok2 ? "ok" : "FAILED", reload, doc.triggers.size());
    std::printf("load: collections=%zu seconds=%.3f raw=%.3f\n", doc.collections.size(), first, raw);
    std::error_code ec;
    fs::remove_all(pattern, ec);
    return ok && ok2 ? 0 : 1;
}
