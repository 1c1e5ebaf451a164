// Full load of a generated IRC client folder: 200 trigger files with 20,000
// collections, their settings store shards and CSV files. Prints the load
// time, the time of a second (re)load, and the time `cat` needs to read the
// same files; then the load time of a folder holding one trigger file of
// 100,000 collections (a load must grow linearly with the file).
// Last line: "load: collections=<n> seconds=<s> raw=<s>
// big_trigger_sections=<n> big_trigger_seconds=<s>".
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
constexpr int kBigTrigger = 100000;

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

// An IRC client folder under root with `triggers` trigger files of
// `perTrigger` collections each; returns the files written. freshStore: no
// counts or sizes stored yet (the load works them out and writes them).
std::vector<std::string> MakeIrcFolder(const fs::path& root, int triggers, int perTrigger, bool freshStore)
{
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
    for (int t = 0; t < triggers; ++t) {
        std::string text = "[INFO]\r\nName=Trigger " + std::to_string(t) + "\r\nType=OFFICIAL\r\n";
        for (int c = 0; c < perTrigger; ++c) {
            int n = t * perTrigger + c;
            std::string name = std::string(1, char('A' + n % 26)) + "Collection " + std::to_string(n);
            text += "[" + name + "]\r\nName=" + name + "\r\nPath=\"M:\\C\\" + name + "\"\r\ncsv=\"M:\\CSV\\" +
                    name + ".csv\"\r\nRep=\"M:\\R\\" + name + ".html\"\r\n" +
                    (freshStore ? "" : "Count=10\r\nCSVCount=12\r\nSize=123456\r\n") + "status=On\r\nlastdl=1700000000\r\n";
            std::string& shard = shards[n % 26];
            shard += "[" + name + "]\r\nVerified=10\r\nVerifiedSize=123456\r\nCSVSize=150000\r\nLastUsedCSV=M:\\CSV\\" +
                     name + ".csv\r\nPriority=500\r\nFavorite=" + std::to_string(n % 2) + "\r\n";
        }
        put(root / "Nimbar/triggers" / ("t" + std::to_string(t) + ".trg"), text);
    }
    if (!freshStore)
        for (int i = 0; i < 26; ++i)
            put(root / "Nimbar/Settings/NMC_Ghost" / (std::string("NMC_Ghost_") + char('A' + i) + ".ini"), shards[i]);
    fs::create_directories(root / "C");
    fs::create_directories(root / "CSV");
    fs::create_directories(root / "R");
    return files;
}
}  // namespace

int main()
{
    char pattern[] = "/tmp/nmc-bench-load-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    fs::path root = fs::path(pattern) / "irc";
    // NMC_BENCH_NO_STORE=1: a first start, with no counts or sizes stored yet.
    const bool freshStore = std::getenv("NMC_BENCH_NO_STORE") != nullptr;
    std::vector<std::string> files = MakeIrcFolder(root, kTriggers, kPerTrigger, freshStore);
    fs::create_directories(fs::path(pattern) / "program");

    plat::SetDrive('M', root.string());
    plat::SetDrive('P', (fs::path(pattern) / "program").string());
    SetInstanceLockFolder(pattern);

    double raw = RunCat(files);
    raw = std::min(raw, RunCat(files));

    double first = 0, reload = 0, big = 0;
    bool ok = false, ok2 = false, okBig = false;
    std::size_t collections = 0, triggers = 0, bigCollections = 0;
    {
        CNimbarCheckDoc doc;
        doc.programFolder = "P:\\";
        doc.mainIniPath = "P:\\nimbarcheck.ini";
        doc.SetCommandLineFolder("M:\\");
        auto t0 = std::chrono::steady_clock::now();
        ok = doc.OnNewDocument();
        first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        t0 = std::chrono::steady_clock::now();
        ok2 = doc.LoadTriggersAndCollections(true, true);
        reload = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        collections = doc.collections.size();
        triggers = doc.triggers.size();
    }
    GetLogList().RemoveAll();
    std::printf("load: start-up load %s in %.3f s, reload %s in %.3f s, %zu triggers\n", ok ? "ok" : "FAILED",
                first, ok2 ? "ok" : "FAILED", reload, triggers);

    // One trigger file of 100,000 collections on a first start: the load
    // works out every count and size and writes them back into the file.
    fs::path bigRoot = fs::path(pattern) / "big";
    MakeIrcFolder(bigRoot, 1, kBigTrigger, true);
    plat::SetDrive('M', bigRoot.string());
    {
        CNimbarCheckDoc doc;
        doc.programFolder = "P:\\";
        doc.mainIniPath = "P:\\nimbarcheck.ini";
        doc.SetCommandLineFolder("M:\\");
        auto t0 = std::chrono::steady_clock::now();
        okBig = doc.OnNewDocument();
        big = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bigCollections = doc.collections.size();
    }
    GetLogList().RemoveAll();
    std::printf("load: one trigger file of %d sections %s in %.3f s, %zu collections\n", kBigTrigger,
                okBig ? "ok" : "FAILED", big, bigCollections);
    std::printf("load: collections=%zu seconds=%.3f raw=%.3f big_trigger_sections=%d big_trigger_seconds=%.3f\n",
                collections, first, raw, kBigTrigger, big);
    std::error_code ec;
    fs::remove_all(pattern, ec);
    return ok && ok2 && okBig ? 0 : 1;
}
