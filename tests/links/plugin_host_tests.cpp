// The plug-in host with real plug-ins built beside this test: loading,
// switches, answers, faults and which files may load.
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "links/PluginHost.h"
#include "links/PluginWire.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "tasks/PluginEvents.h"
#include "tasks/TaskQueue.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Loads real plug-in libraries through the host and checks their entries, switches, answers and
// failures. A test copies built plug-ins into its own folder, writes switches and time-outs to the
// ini files, and then builds a manager, which reads them while loading. Calls go through the
// manager or, once the hooks are installed, through FirePluginEvent; answers are appended to the
// caller's list and the return value counts the plug-ins called. Plug-in code runs in separate
// runner processes, so several tests follow process ids to see that a runner, and what it started,
// ends when it should.
class PluginHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("nmc_plugins_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "Plugins");
        fs::create_directories(root / "Settings");
        // The runner's path has to be known before a manager is built, because loading a plug-in
        // starts one.
        plugins::SetRunnerPath(NMC_PLUGIN_RUNNER);
        SetSettingsFolder(plat::WindowsPath((root / "Settings").string()) + "\\");
        folder = plat::WindowsPath((root / "Plugins").string()) + "\\";
        GetLogList().RemoveAll();
        ProcessingEnabled = true;  // the calls come from a running task
    }
    void TearDown() override {
        ProcessingEnabled = false;
        GetLogList().RemoveAll();
        // The manager goes before its folder is removed, and the event hooks are cleared so that
        // no later call looks for it.
        SetPluginManager(nullptr);
        GetPluginEventHooks() = {};
        SetSettingsFolder("");
        fs::remove_all(root);
    }
    // Copies a built plug-in into the plug-in folder under a name.
    fs::path Put(const char* built, const std::string& name, fs::perms mode = fs::perms(0644)) {
        const fs::path to = root / "Plugins" / name;
        fs::create_directories(to.parent_path());
        fs::copy_file(built, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, mode);
        return to;
    }
    void Switch(const std::string& section, const std::string& key, const char* value) {
        plat::WritePrivateProfileString(section.c_str(), key.c_str(), value, Ini());
    }
    std::string Read(const std::string& section, const std::string& key) {
        char buf[64];
        plat::GetPrivateProfileString(section.c_str(), key.c_str(), "<none>", buf, sizeof buf, Ini());
        return buf;
    }
    // Asked for at each use because the path follows the settings folder, which SetUp changes for
    // every test.
    static std::string Ini() { return GetPluginIniPath(); }
    // The host's time-outs in seconds (NMC_Settings.ini).
    static void Timeouts(const char* load, const char* call) {
        // The tests call this before they build a manager, so the limits are in place from the
        // first question to a plug-in.
        plat::WritePrivateProfileString("Settings", "PluginLoadTimeout", load, GetSettingsIniPath());
        plat::WritePrivateProfileString("Settings", "PluginCallTimeout", call, GetSettingsIniPath());
    }
    static std::string Log() {
        // Reading empties the list, so a second call in the same test returns just the lines added
        // since.
        std::string all;
        while (auto e = GetLogList().RemoveHead()) all += e->GetText() + "\n";
        return all;
    }
    // Waits until the file exists, as a hanging plug-in leaves it when its
    // call has begun; false when it never comes.
    static bool AppearsSoon(const fs::path& p) {
        // At most 3000 waits of 10 ms, about 30 seconds, so a plug-in that never gets there fails
        // the test instead of hanging it.
        for (int i = 0; i < 3000 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(p);
    }

    fs::path root;
    std::string folder;
};

struct EntryView {
    int id;
    std::string exportName, description, caption;
    bool enabled;
    // The defaulted comparison covers all fields, which lets a test compare whole vectors of
    // entries at once.
    bool operator==(const EntryView&) const = default;
};

std::vector<EntryView> Entries(const CPlugInDll& p) {
    std::vector<EntryView> v;
    for (const auto& e : p.Entries())
        v.push_back({e->GetId(), e->GetExportName(), e->GetDescription(), e->GetCaption(), e->enabled});
    return v;
}

}  // namespace

TEST_F(PluginHostTest, LoadsEntriesTextsAndSwitches) {
    Put(NMC_GOOD_PLUGIN, "good.so");
    Switch("good.so", "NMC_PreCheck", "1");
    Switch("good.so", "NMC_Context3", "-1");  // off for this load, written back as 1
    Switch("good.so", "NMC_Tool1", "1");
    CPluginManager m(folder);
    ASSERT_EQ(m.Plugins().size(), 1u);
    const CPlugInDll& p = *m.Plugins()[0];
    EXPECT_EQ(p.GetFileName(), "good.so");
    EXPECT_EQ(p.GetDescription(), "Good plug-in");
    EXPECT_EQ(p.GetVersion(), 7);
    EXPECT_EQ(p.GetApiVersion(), 2);
    EXPECT_TRUE(p.HasSetup());
    // The entries come in the order of their ids. NMC_Context3 is off here although the file reads
    // 1 straight after the load: the -1 counts for this load alone.
    const std::vector<EntryView> expected = {
        {4, "NMC_PreCheck", "describes PreCheck", "", true},
        {5, "NMC_PostCheck", "describes PostCheck", "", false},
        {6, "NMC_PreHunt", "describes PreHunt", "", false},
        {500, "NMC_Context3", "describes Context3", "caption Context3", false},
        {1000, "NMC_Tool1", "describes Tool1", "caption Tool1", true},
    };
    EXPECT_EQ(Entries(p), expected);
    EXPECT_EQ(Read("good.so", "NMC_Context3"), "1");
    EXPECT_EQ(Read("good.so", "NMC_PostCheck"), "0");  // missing keys are written as off
    // The set-up export is no switchable entry, so no key is written for it.
    EXPECT_EQ(Read("good.so", "NMC_Setup"), "<none>");

    std::vector<const CNMCEvent*> context, tools;
    m.GetPluginContextEntries(context);
    m.GetPluginToolEntries(tools);
    // The one context entry is off during this load, so the list is empty; the lists hold
    // switched-on entries and not all that exist.
    EXPECT_TRUE(context.empty());
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]->GetCaption(), "caption Tool1");
}

TEST_F(PluginHostTest, EventCallsAnswerWithCopiesAndCutAnswers) {
    Put(NMC_GOOD_PLUGIN, "good.so");
    for (const char* key : {"NMC_PreCheck", "NMC_PostCheck", "NMC_PreHunt"}) Switch("good.so", key, "1");
    SetPluginManager(std::make_unique<CPluginManager>(folder));
    InstallPluginHooks();

    std::vector<std::string> answers;
    const std::string name = "Birds", trigger = "C:\\Trig\\Birds.trg";
    EXPECT_EQ(FirePluginEvent(PLUGIN_PRE_CHECK, name, trigger, answers), 1);
    // The same call again: had the plug-in's change to its texts reached the caller's strings, the
    // second answer would differ from the first.
    EXPECT_EQ(FirePluginEvent(PLUGIN_PRE_CHECK, name, trigger, answers), 1);
    EXPECT_EQ(name, "Birds");
    EXPECT_EQ(FirePluginEvent(PLUGIN_POST_CHECK, name, trigger, answers), 1);  // answers nothing, still counts
    EXPECT_EQ(FirePluginEvent(PLUGIN_PRE_HUNT, name, trigger, answers), 1);    // overruns its buffer
    EXPECT_EQ(FirePluginEvent(PLUGIN_POST_HUNT, name, trigger, answers), 0);   // no such export
    EXPECT_EQ(FirePluginEvent(PLUGIN_NEW_CSV, name, trigger, answers), 0);
    // Six calls, four answers. A plug-in that answers nothing adds an empty string and counts; an
    // event without an export adds nothing and returns 0.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], "PreCheck:Birds|C:\\Trig\\Birds.trg");
    EXPECT_EQ(answers[1], answers[0]) << "a plug-in's change of its texts stays in its call";
    EXPECT_EQ(answers[2], "");
    // The answer that overran its buffer arrives cut to 1023 characters, and the plug-in stays
    // loaded and usable.
    EXPECT_EQ(answers[3], std::string(1023, 'y'));

    // Switched off on the page and saved: no longer called.
    GetPluginManager()->Plugins()[0]->Entries()[0]->enabled = false;
    GetPluginManager()->SavePluginEntryStates();
    EXPECT_EQ(Read("good.so", "NMC_PreCheck"), "0");
    EXPECT_EQ(FirePluginEvent(PLUGIN_PRE_CHECK, name, trigger, answers), 0);
    // Changed in the file and read again.
    Switch("good.so", "NMC_PreCheck", "1");
    GetPluginManager()->ReloadPluginEntryPoints();
    EXPECT_EQ(FirePluginEvent(PLUGIN_PRE_CHECK, name, trigger, answers), 1);

    SetPluginManager(nullptr);
    EXPECT_EQ(FirePluginEvent(PLUGIN_PRE_CHECK, name, trigger, answers), 0) << "plug-ins off";
}

TEST_F(PluginHostTest, AFaultingPluginIsSwitchedOffAndTheOthersGoOn) {
    Put(NMC_GOOD_PLUGIN, "good.so");
    Put(NMC_FAULTING_PLUGIN, "faulting.so");
    for (const char* p : {"good.so", "faulting.so"})
        for (const char* key : {"NMC_PreCheck", "NMC_PostCheck"}) Switch(p, key, "1");
    CPluginManager m(folder);
    ASSERT_EQ(m.Plugins().size(), 2u);
    // Descending path order: "good.so" before "faulting.so".
    EXPECT_EQ(m.Plugins()[0]->GetFileName(), "good.so");
    CPlugInDll& bad = *m.Plugins()[1];
    EXPECT_EQ(bad.GetDescription(), "Crashed during call");
    EXPECT_EQ(bad.Entries().size(), 2u) << "a fault in the description leaves the plug-in usable";

    // The list is appended to, so it is cleared between calls to keep the comparisons exact.
    std::vector<std::string> answers;
    EXPECT_EQ(m.CallPluginEvent(PLUGIN_PRE_CHECK, "A", "B", answers), 2);
    EXPECT_EQ(answers, (std::vector<std::string>{"PreCheck:A|B", "still here"}));

    answers.clear();
    // The call that crashes still counts and has the crash text as its answer. From then on the
    // plug-in is skipped, and the next event, which it answered before, reaches one plug-in
    // instead of two.
    EXPECT_EQ(m.CallPluginEvent(PLUGIN_POST_CHECK, "A", "B", answers), 2);
    EXPECT_EQ(answers, (std::vector<std::string>{"", "Crashed during call"}));
    EXPECT_TRUE(bad.HasFaulted());

    answers.clear();
    EXPECT_EQ(m.CallPluginEvent(PLUGIN_PRE_CHECK, "A", "B", answers), 1) << "the faulted plug-in is off";
    EXPECT_EQ(answers, (std::vector<std::string>{"PreCheck:A|B"}));
}

TEST_F(PluginHostTest, SetupAnswersAreCutToTheBuffer) {
    Put(NMC_GOOD_PLUGIN, "good.so");
    Put(NMC_FAULTING_PLUGIN, "faulting.so");
    CPluginManager m(folder);
    ASSERT_EQ(m.Plugins().size(), 2u);
    // Seven characters and the terminator: the size passed is one less than the array. "Crashed
    // during call" therefore arrives as "Crashed", and the crashed set-up returns 0.
    char out[8];
    EXPECT_EQ(m.Plugins()[0]->CallSetup("S", "T", out, 7), 42);
    EXPECT_STREQ(out, "setup d");
    EXPECT_EQ(m.Plugins()[1]->CallSetup("S", "T", out, 7), 0);
    EXPECT_STREQ(out, "Crashed");
}

TEST_F(PluginHostTest, OnlySafeLibrariesWithEntriesLoad) {
    // Mode 0664 lets the group write and 0646 lets everyone else; either one is enough for a
    // refusal.
    Put(NMC_GOOD_PLUGIN, "writable.so", fs::perms(0664));
    Put(NMC_GOOD_PLUGIN, "others.so", fs::perms(0646));
    Put(NMC_SETUP_ONLY_PLUGIN, "setup.so");
    std::ofstream(root / "Plugins" / "text.so") << "not a library";
    fs::create_symlink(NMC_GOOD_PLUGIN, root / "Plugins" / "link.so");
    Put(NMC_GOOD_PLUGIN, "a/same.so");
    Put(NMC_GOOD_PLUGIN, "b/same.so");
    // A proper library under another extension, which the search of the folder passes over.
    Put(NMC_GOOD_PLUGIN, "notes.txt");
    Switch("same.so", "NMC_Tool1", "1");

    CPluginManager m(folder);
    std::vector<std::string> loaded;
    for (const auto& p : m.Plugins()) loaded.push_back(p->GetFileName());
    // What is left are the two copies in subfolders. They share the section "same.so", so the one
    // switch written above turns on the tool of both.
    EXPECT_EQ(loaded, (std::vector<std::string>{"same.so", "same.so"}));
    // Two libraries of one name share a section; tool ids follow the load order.
    std::vector<const CNMCEvent*> tools;
    m.GetPluginToolEntries(tools);
    ASSERT_EQ(tools.size(), 2u);
    // Ids have to differ although both plug-ins export the same tool: the first loaded gets 1000,
    // the next 1001.
    EXPECT_EQ(tools[0]->GetId(), 1000);
    EXPECT_EQ(tools[1]->GetId(), 1001);
    EXPECT_EQ(&tools[0]->GetPlugin(), m.Plugins()[0].get());

    std::string why;
    EXPECT_FALSE(IsLoadablePluginFile((root / "Plugins" / "writable.so").string(), why));
    EXPECT_FALSE(IsLoadablePluginFile((root / "Plugins" / "link.so").string(), why));
    // This file passes the check of the file itself; it is missing from the list above because it
    // has no entries beyond its set-up.
    EXPECT_TRUE(IsLoadablePluginFile((root / "Plugins" / "setup.so").string(), why));
}

TEST_F(PluginHostTest, AnEmptyOrMissingFolderLoadsNothing) {
    CPluginManager empty(folder);
    EXPECT_TRUE(empty.Plugins().empty());
    // A folder that does not exist behaves like an empty one, and calls on such a manager return
    // 0.
    CPluginManager missing(folder + "none\\");
    EXPECT_TRUE(missing.Plugins().empty());
    std::vector<std::string> answers;
    EXPECT_EQ(missing.CallPluginEvent(PLUGIN_PRE_CHECK, "A", "B", answers), 0);
}

TEST_F(PluginHostTest, APluginThatDoesNotAnswerInTimeIsKilledAndSwitchedOff) {
    Put(NMC_GOOD_PLUGIN, "good.so");
    Put(NMC_BLOCKING_PLUGIN, "blocking.so");
    for (const char* p : {"good.so", "blocking.so"})
        for (const char* key : {"NMC_PreCheck", "NMC_PostCheck"}) Switch(p, key, "1");
    // Thirty seconds for loading and one for calls, so the short limit can strike nothing but the
    // event call.
    Timeouts("30", "1");
    CPluginManager m(folder);
    ASSERT_EQ(m.Plugins().size(), 2u);
    CPlugInDll& blocking = *m.Plugins()[1];
    EXPECT_EQ(blocking.GetDescription(), "Blocking plug-in");
    // Remembered now, because the plug-in reports -1 once its runner has been killed.
    const int runner = blocking.GetRunnerPid();
    ASSERT_GT(runner, 0);

    std::vector<std::string> answers;
    // The path travels as the trigger text. The plug-in creates that file on entry, which tells a
    // call that hung from one that never arrived.
    const fs::path inside = root / "inside";
    EXPECT_EQ(m.CallPluginEvent(PLUGIN_PRE_CHECK, "A", inside.string(), answers), 2);
    EXPECT_EQ(answers, (std::vector<std::string>{"PreCheck:A|" + inside.string(), ""}));
    EXPECT_TRUE(fs::exists(inside)) << "the call reached the plug-in";
    EXPECT_TRUE(blocking.HasFaulted());
    EXPECT_EQ(blocking.GetRunnerPid(), -1);
    // Signal 0 sends nothing and just asks whether the process exists. A dead child that nobody
    // has waited for would still be found, so the host must also have collected it.
    EXPECT_NE(::kill(runner, 0), 0) << "its runner is gone";
    EXPECT_NE(Log().find("Plug-in blocking.so did not answer NMC_PreCheck within 1 second; it is switched off"),
              std::string::npos);

    answers.clear();
    EXPECT_EQ(m.CallPluginEvent(PLUGIN_POST_CHECK, "A", "B", answers), 1) << "switched off, the other goes on";
}

TEST_F(PluginHostTest, ALoadQuestionThatHangsEndsAtItsTimeOutAndTheOthersLoad) {
    Put(NMC_GOOD_PLUGIN, "good.so");
    Put(NMC_HANGING_LOAD_PLUGIN, "hanging.so");
    // The other way round from the test before: one second for loading, so the limit on calls
    // cannot be what ends the hanging question.
    Timeouts("1", "120");
    CPluginManager m(folder);
    ASSERT_EQ(m.Plugins().size(), 1u) << "the hanging one was asked no more and has no entries";
    EXPECT_EQ(m.Plugins()[0]->GetFileName(), "good.so");
    EXPECT_EQ(m.Plugins()[0]->GetDescription(), "Good plug-in");
    EXPECT_NE(Log().find("Plug-in hanging.so did not answer NMC_GetPluginDescription within 1 second"),
              std::string::npos);
}

TEST_F(PluginHostTest, StopProcessingEndsTheCallAndTheStoppedTaskCallsNoFurtherEntry) {
    Put(NMC_BLOCKING_PLUGIN, "blocking.so");
    // Plug-ins load in descending path order, so the name "a.so" puts the good one behind the
    // blocking one, where the stopped task must not reach it.
    Put(NMC_GOOD_PLUGIN, "a.so");  // after "blocking.so" in load order
    for (const char* p : {"blocking.so", "a.so"})
        for (const char* key : {"NMC_PreCheck", "NMC_PostCheck"}) Switch(p, key, "1");
    // An hour for calls, so that nothing but Stop processing can end this one within the test.
    Timeouts("30", "3600");
    SetPluginManager(std::make_unique<CPluginManager>(folder));
    InstallPluginHooks();
    ASSERT_EQ(GetPluginManager()->Plugins().size(), 2u);
    const int runner = GetPluginManager()->Plugins()[0]->GetRunnerPid();

    ProcessingEnabled = true;  // a task runs
    const fs::path inside = root / "inside";
    std::vector<std::string> answers;
    int count = -1;
    // The call blocks, so it needs its own thread. Its count and answers are read after the join,
    // when no other thread can be writing them.
    std::thread task([&] { count = FirePluginEvent(PLUGIN_PRE_CHECK, "A", inside.string(), answers); });
    // Stopping before the plug-in is inside its call would test something else. The result is
    // checked after the join, because leaving the function with a running std::thread ends the
    // whole program.
    const bool entered = AppearsSoon(inside);
    OnStopProcessing();
    task.join();
    ASSERT_TRUE(entered);
    EXPECT_EQ(count, 1) << "the plug-ins after the stopped one are not called";
    EXPECT_EQ(answers, std::vector<std::string>{""});
    EXPECT_NE(Log().find("Plug-in blocking.so: NMC_PreCheck was ended by Stop processing"), std::string::npos);
    CPlugInDll& blocking = *GetPluginManager()->Plugins()[0];
    // Being stopped is not held against the plug-in: unlike after a time-out it stays switched on,
    // and the next task may call it.
    EXPECT_FALSE(blocking.HasFaulted());
    EXPECT_NE(::kill(runner, 0), 0) << "its runner was ended";

    // The stopped task calls no plug-in after that (its post-check hook included).
    answers.clear();
    EXPECT_EQ(FirePluginEvent(PLUGIN_POST_CHECK, "A", "B", answers), 0);
    EXPECT_TRUE(answers.empty());
    EXPECT_LE(blocking.GetRunnerPid(), 0) << "no runner was started for it";
    // The next task is answered, by a new runner.
    ProcessingEnabled = true;
    EXPECT_EQ(FirePluginEvent(PLUGIN_POST_CHECK, "A", "B", answers), 2);
    // Load order again: the blocking plug-in answers its post-check first, then the good one adds
    // its empty answer.
    EXPECT_EQ(answers, (std::vector<std::string>{"post ok", ""}));
    EXPECT_GT(blocking.GetRunnerPid(), 0);
    // The first runner was ended with the stopped call, so this call had to start another.
    EXPECT_NE(blocking.GetRunnerPid(), runner);
}

TEST_F(PluginHostTest, ARunnerEndsWithTheProgramThatStartedItEvenInsideAHangingCall) {
    // The "program" is a child of this test: it starts a runner, has it call
    // a hook that never comes back, and is then killed. This test adopts the
    // orphaned runner (as a subreaper) to see it end.
    const fs::path lib = Put(NMC_BLOCKING_PLUGIN, "blocking.so");
    const fs::path inside = root / "inside";
    // The request and both paths are built before the fork, so that the child processes need
    // nothing more than system calls.
    std::string request;
    plugwire::PutU8(request, plugwire::OpEntry);
    plugwire::PutText(request, "NMC_PreCheck");
    plugwire::PutU8(request, 3);
    plugwire::PutText(request, "A");
    plugwire::PutText(request, inside.string());
    const std::string runnerPath = NMC_PLUGIN_RUNNER, libPath = lib.string();

    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Carries the runner's id back: the runner is a grandchild, and this process has no other way
    // to learn its number.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) ::_exit(2);
        const pid_t runner = ::fork();
        if (runner == 0) {
            ::dup2(sv[1], plugwire::kRunnerFd);
            ::execl(runnerPath.c_str(), runnerPath.c_str(), libPath.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The socket holds the bytes until the runner reads them, so there is no need to wait for
        // it to be ready.
        if (::write(sv[0], request.data(), request.size()) < 0) ::_exit(3);
        if (::write(report[1], &runner, sizeof runner) < 0) ::_exit(4);
        // The program stays alive and idle until it is killed, so the runner's end can be put down
        // to that and not to an ordinary exit.
        for (;;) ::pause();
    }
    pid_t runner = -1;
    ASSERT_EQ(::read(report[0], &runner, sizeof runner), ssize_t(sizeof runner));
    ::close(report[0]);
    ::close(report[1]);
    const bool entered = AppearsSoon(inside);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);

    bool ended = false;
    for (int i = 0; i < 3000 && !ended; ++i) {
        // Waiting for the runner works because it becomes a child of this process once the program
        // is dead. WNOHANG keeps each try short, and the loop gives up after about 30 seconds.
        ended = ::waitpid(runner, nullptr, WNOHANG) == runner;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A runner that did outlive the program is killed and collected here, before the failure is
    // reported, so it does not linger after the test.
    if (!ended) {
        ::kill(runner, SIGKILL);
        ::waitpid(runner, nullptr, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(entered) << "the runner was inside the hanging call";
    EXPECT_TRUE(ended) << "the runner outlived the program";
}

TEST_F(PluginHostTest, APluginThatEndsOrIsRefusedAtLoadIsNamedInRed) {
    Put(NMC_ENDING_PLUGIN, "ending.so");
    std::ofstream(root / "Plugins" / "text.so") << "not a library";
    Put(NMC_GOOD_PLUGIN, "writable.so", fs::perms(0664));
    Put(NMC_GOOD_PLUGIN, "good.so");
    CPluginManager m(folder);
    ASSERT_EQ(m.Plugins().size(), 1u);
    EXPECT_EQ(m.Plugins()[0]->GetFileName(), "good.so");
    const std::string log = Log();
    // Wrapping a single "|" and cutting before it yields the opening mark of red text, for
    // messages whose ending is not fixed here.
    const std::string marked = MakeRedText("|");
    const std::string red = marked.substr(0, marked.find('|'));
    EXPECT_NE(log.find(MakeRedText("Plug-in ending.so not loaded: it ended while it was loaded")), std::string::npos)
        << log;
    EXPECT_NE(log.find(red + "Plug-in text.so not loaded: "), std::string::npos) << log;
    // A file refused before loading is named with its full path, while one that fails during the
    // load appears under its file name alone.
    EXPECT_NE(log.find(red + "Plug-in " + folder + "writable.so not loaded: "), std::string::npos) << log;
}

namespace {
// Whether a process runs (a zombie waiting to be collected does not).
bool Runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name stands in brackets and may itself contain a bracket, so the last one is
    // searched. In "12 (a) S" the state letter is two places after it. Without a stat file the
    // text is empty and the answer is false.
    const auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}
// The id the forking plug-in's child leaves in the file, 0 when none comes.
pid_t ChildOf(const fs::path& file) {
    // Waits up to about 30 seconds. A file that is missing or holds no number leaves the id at 0,
    // which the callers reject.
    for (int i = 0; i < 3000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file);
    int pid = 0;
    in >> pid;
    return pid_t(pid);
}
bool EndsSoon(pid_t pid) {
    // Polls instead of waiting for the process, because it need not be a child of this test; a
    // zombie already counts as ended.
    for (int i = 0; i < 3000 && Runs(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !Runs(pid);
}
}  // namespace

TEST_F(PluginHostTest, WhatAPluginStartsEndsWhenItIsUnloaded) {
    Put(NMC_FORKING_PLUGIN, "forking.so");
    Switch("forking.so", "NMC_PreCheck", "1");
    auto m = std::make_unique<CPluginManager>(folder.c_str());
    ASSERT_EQ(m->Plugins().size(), 1u);
    std::vector<std::string> answers;
    const fs::path pidFile = root / "child.pid";
    ASSERT_EQ(m->CallPluginEvent(PLUGIN_PRE_CHECK, "A", pidFile.string(), answers), 1);
    EXPECT_EQ(answers, (std::vector<std::string>{"forked"}));
    const pid_t child = ChildOf(pidFile);
    ASSERT_GT(child, 0);
    // Makes sure the child is running before the unload, since one that had ended by itself would
    // pass the last check for the wrong reason.
    EXPECT_TRUE(Runs(child));
    // Destroying the manager is the unload: it ends the runner, and the process the plug-in
    // started has to go too.
    m.reset();
    EXPECT_TRUE(EndsSoon(child)) << "the plug-in's child outlived its runner";
}

TEST_F(PluginHostTest, WhatAPluginStartsEndsWithTheProgram) {
    // The "program" is a child of this test that has the plug-in start a
    // process of its own, and is then killed; this test adopts what is left
    // (as a subreaper) to see it end.
    const fs::path lib = Put(NMC_FORKING_PLUGIN, "forking.so");
    const fs::path pidFile = root / "child.pid";
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // Uses the process class directly, without a manager, so the killed program holds just
        // this one runner.
        plugins::PluginProcess p;
        std::string error, answer;
        int result = 0;
        // The child leaves through _exit with its own code for each step, so it does not run the
        // test framework's exit work a second time.
        if (p.Start(lib.string(), error, 10000) != plugins::PluginProcess::Status::Answered) ::_exit(2);
        if (p.CallEntry("NMC_PreCheck", "A", pidFile.c_str(), result, answer, 10000) !=
            plugins::PluginProcess::Status::Answered)
            ::_exit(3);
        const pid_t runner = p.Pid();
        if (::write(report[1], &runner, sizeof runner) < 0) ::_exit(4);
        for (;;) ::pause();
    }
    pid_t runner = -1;
    ASSERT_EQ(::read(report[0], &runner, sizeof runner), ssize_t(sizeof runner));
    ::close(report[0]);
    ::close(report[1]);
    // Read while the program is still alive, so that the plug-in's process has time to write its
    // id before the kill.
    const pid_t child = ChildOf(pidFile);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    const bool runnerEnded = EndsSoon(runner);
    const bool childEnded = child > 0 && EndsSoon(child);
    // Cleans up before any result is checked: whatever still runs is killed, and both processes
    // are then collected. The assertion on the child's id comes after this because it can leave
    // the function early.
    for (pid_t left : {runner, child})
        if (left > 0 && Runs(left)) ::kill(left, SIGKILL);
    // Both came to this test once their parents were gone.
    for (pid_t left : {runner, child})
        if (left > 0) ::waitpid(left, nullptr, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_GT(child, 0) << "the plug-in started no process";
    EXPECT_TRUE(runnerEnded) << "the runner outlived the program";
    EXPECT_TRUE(childEnded) << "the plug-in's child outlived the program";
}
