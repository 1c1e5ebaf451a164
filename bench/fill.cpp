// Fill of the collection list with many collections: builds an IRC client
// folder whose trigger holds N collections (default 20,000), starts the
// program on it (under Xvfb when there is no display), lets it fill the list
// for the group "ALL" and reports the row count and the time the fill took
// until the last row was in the list. The window stays responsive meanwhile:
// rows arrive in batches and the list is virtual.
//
// Last line: fill: rows=<n> seconds=<s>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ProgramStart.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

fs::path SourceRoot() {
    // bench_fill lives in <build>/bench; the build folder's cache names the sources.
    std::ifstream cache(benchstart::SelfFolder().parent_path() / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);)
        if (line.rfind("CMAKE_HOME_DIRECTORY:INTERNAL=", 0) == 0) return line.substr(30);
    return fs::current_path();
}

}  // namespace

// Writes the IRC client folder with `count` collections into `folder`.
bool MakeIrcFolder(const fs::path& source, const fs::path& folder, int count);

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const fs::path work = fs::temp_directory_path() / ("nmcfill" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "home");
    const fs::path folder = work / "ircclient";
    if (!MakeIrcFolder(SourceRoot(), folder, count)) {
        std::cerr << "fill: could not build the sample folder\n";
        return 1;
    }
    const fs::path out = work / "fill.txt", script = work / "script.txt";
    std::ofstream(script) << "wait-fill\nfill-timed ALL " << out.string() << "\nclose\n";

    // A link of its own: the program keeps its start-up file beside itself.
    const std::string exe = benchstart::OwnProgram(benchstart::SelfFolder().parent_path(), work).string();
    std::vector<std::string> args;
    if (!std::getenv("DISPLAY")) args = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"};
    args.push_back(exe);
    args.push_back(folder.string());
    std::vector<std::string> env = benchstart::Environment(work / "home", script, false);
    std::vector<char*> av = benchstart::Pointers(args), ev = benchstart::Pointers(env);
    pid_t pid;
    if (posix_spawnp(&pid, av[0], nullptr, nullptr, av.data(), ev.data()) != 0) {
        std::cerr << "fill: cannot start " << av[0] << "\n";
        return 1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(out);
    std::string result;
    std::getline(in, result);
    fs::remove_all(work);
    if (result.empty()) {
        std::cerr << "fill: the program reported nothing\n";
        return 1;
    }
    std::cout << "fill: " << result << std::endl;
    return 0;
}

#include "tests/ui/IrcFolderMaker.h"

bool MakeIrcFolder(const fs::path& /*source*/, const fs::path& folder, int count) {
    std::vector<ircmaker::Collection> list;
    list.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Coll%05d", i);
        ircmaker::Collection c;
        c.name = name;
        c.displayName = std::string("Collection ") + name;
        c.csvCount = 100 + i % 50;
        list.push_back(std::move(c));
    }
    ircmaker::Make(folder, list);
    return true;
}
