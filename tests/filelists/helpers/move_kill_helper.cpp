// A collection move, or a check, in a process of its own, for the kill test.
// The document is opened on the IRC client folder the test made, as a
// start-up opens it (the program's folder is <work>/prog).
//
//   move_kill_helper <work> <irc folder> move <target folder>
//       moves the collection "Birds" to the target (Windows form) and kills
//       itself (SIGKILL) at the first message after its old folder is gone:
//       the moment a move is most exposed;
//   move_kill_helper <work> <irc folder> move-kill-at <target folder> <watched native folder> <n>
//       moves "Birds" to the target and kills itself (SIGKILL) the moment
//       the n-th new entry appears in the watched folder (n-th only of the
//       name <target>'s last part when the watched folder is its parent;
//       0: never); when it gets to the end it prints "state=<n>" and every
//       log line ("log: <text>") after the line below;
//   move_kill_helper <work> <irc folder> backup <target folder>
//       backs "Birds" up to the target (the HD backup);
//   move_kill_helper <work> <irc folder> check
//       checks "Birds" as the check task does;
//   move_kill_helper <work> <irc folder> trash
//       deletes the folder of "Birds" into the Trash, as Delete files does
//       with the Trash on;
//   move_kill_helper <work> <irc folder> load
//       opens the document only, and prints "path=<folder> state=<n>" and
//       every log line ("log: <text>");
//   move_kill_helper <work> <irc folder> makecsv <n> <watched native folder>...
//       makes a new CSV for "Birds" as Make CSV does, and kills itself
//       (SIGKILL) the moment the n-th change (an entry made, renamed or
//       removed) happens in the watched folders (0: never);
//   move_kill_helper <work> <irc folder> movecsv <n> <folder> <watched native folder>...
//       moves the list of "Birds" to the default CSV folder as "Move CSV to
//       default location" does (<folder> "-"), or into <folder> (Windows
//       form) as "Move CSV..." does, each as its task on a thread of its own
//       (NMC_TEST_LOCK_WAIT_MARK names a file made the moment it first waits
//       for a folder's lock), and kills itself (SIGKILL) the moment
//       the n-th change happens in the watched folders (0: never); prints
//       "csv=<the CSV path>" when it gets to the end (then a last try at
//       what is kept for later, as the program's close makes);
//   move_kill_helper <work> <irc folder> movereport <n> <watched native folder>...
//       moves the report of "Birds" to the default report path as "Move
//       report" does, and kills itself (SIGKILL) the moment the n-th change
//       happens in the watched folders (0: never); prints "rep=<the report
//       path>" when it gets to the end;
//   move_kill_helper <work> <irc folder> moveall <n> <watched native folder>...
//       Move ALL for "Birds" (its list, then its report, then the closing
//       line), killed the same way; prints "csv=<the CSV path>" and
//       "rep=<the report path>" when it gets to the end;
//   move_kill_helper <work> <irc folder> csv
//       opens the document only, and prints "csv=<the CSV path>" and every
//       log line ("log: <text>");
//   move_kill_helper <work> <irc folder> files
//       opens the document only, and prints "csv=<the CSV path>",
//       "rep=<the report path>" and every log line ("log: <text>").
// With NMC_TEST_AS_WINDOW in the environment, the main thread's writes are
// bounded as the window thread's are.
// Prints "path=<the collection's folder> verified=<n>" when it gets to the
// end; exit 0 then, 1 when the document did not open, 2 on a wrong call.
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "filelists/CacheSetup.h"
#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/ViewSink.h"
#include "model/ProgramSettings.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "tasks/CheckTask.h"
#include "tasks/CsvTasks.h"
#include "tasks/FileOpTasks.h"
#include "tasks/TaskQueue.h"
#include "tests/support/TestDocument.h"
#include "tasks/TaskContext.h"

// The context the task thread gives each task: the queue's stop flag.
inline TaskContext& Task()
{
    static TaskContext context;
    return context;
}


namespace {

// Every progress message and log line passes here: the first one after the
// watched folder has gone ends the process at once.
class KillWhenGone : public ViewSink {
public:
    explicit KillWhenGone(std::string native) : folder(std::move(native)) {}
    intptr_t Send(const ViewMessage&) override
    {
        Look();
        return 1;
    }
    void Post(const ViewMessage&) override { Look(); }
    void UpdateAllViews(int, const std::string&) override { Look(); }

private:
    void Look()
    {
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::exists(folder, ec))
            raise(SIGKILL);
    }
    std::string folder;
};

// Ends the process the moment the n-th entry (of the name, when one is
// given) appears in the folder: watched from a thread of its own, so the
// mover is caught in whatever it does then.
void KillWhenAppeared(const std::string& folder, const std::string& name, int n)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        std::fprintf(stderr, "cannot watch %s\n", folder.c_str());
        std::exit(3);
    }
    std::thread([fd, name, n] {
        alignas(inotify_event) char buffer[16384];
        int seen = 0;
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if ((name.empty() || (e->len && name == e->name)) && ++seen == n)
                    raise(SIGKILL);
            }
        }
    }).detach();
}

// Ends the process the moment the n-th change happens in any of the folders.
void KillAtChange(const std::vector<std::string>& folders, int n)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    for (const std::string& folder : folders)
        if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0) {
            std::fprintf(stderr, "cannot watch %s\n", folder.c_str());
            std::exit(3);
        }
    std::thread([fd, n] {
        alignas(inotify_event) char buffer[16384];
        int seen = 0;
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (++seen == n)
                    raise(SIGKILL);
            }
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv)
{
    const bool move = argc == 5 && std::strcmp(argv[3], "move") == 0;
    const bool backup = argc == 5 && std::strcmp(argv[3], "backup") == 0;
    const bool moveKill = argc == 7 && std::strcmp(argv[3], "move-kill-at") == 0;
    const bool check = argc == 4 && std::strcmp(argv[3], "check") == 0;
    const bool trash = argc == 4 && std::strcmp(argv[3], "trash") == 0;
    const bool load = argc == 4 && std::strcmp(argv[3], "load") == 0;
    const bool makeCsv = argc >= 5 && std::strcmp(argv[3], "makecsv") == 0;
    const bool csv = argc == 4 && std::strcmp(argv[3], "csv") == 0;
    const bool moveCsv = argc >= 6 && std::strcmp(argv[3], "movecsv") == 0;
    const bool moveReport = argc >= 5 && std::strcmp(argv[3], "movereport") == 0;
    const bool moveAll = argc >= 5 && std::strcmp(argv[3], "moveall") == 0;
    const bool files = argc == 4 && std::strcmp(argv[3], "files") == 0;
    if (!move && !moveKill && !backup && !check && !trash && !load && !makeCsv && !csv && !moveCsv && !moveReport &&
        !moveAll && !files) {
        std::fprintf(stderr, "usage: %s <work> <irc folder> move <target> | move-kill-at <target> <watched> <n> | "
                             "backup <target> | check | trash | load | makecsv <n> <watched>... | "
                             "movecsv <n> <folder> <watched>... | movereport <n> <watched>... | moveall <n> <watched>... | csv | "
                             "files\n",
                     argv[0]);
        return 2;
    }
    // NMC_TEST_AS_WINDOW set: this thread's writes are bounded as the
    // window thread's are (what cannot be written at once is kept).
    if (std::getenv("NMC_TEST_AS_WINDOW"))
        plat::MarkProfileWindowThread();
    // As the program's start does: the folders written in are noted for the
    // next start, should this run be cut.
    NoteWritingInPrivateTempFolder();
    auto doc = OpenTestDocument(argv[1], argv[2]);
    if (!doc)
        return 1;
    ApplyCacheSettings();
    ProcessingEnabled = true;
    CollectionPtr birds = doc->FindCollectionByName("Birds");
    if (!birds)
        return 1;
    if (files) {
        std::printf("csv=%s\nrep=%s\n", birds->GetCSVName().c_str(), birds->GetReportPath().c_str());
        while (auto line = GetLogList().RemoveHead())
            std::printf("log: %s\n", line->GetText().c_str());
        return 0;
    }
    if (load || csv) {
        if (csv)
            std::printf("csv=%s\n", birds->GetCSVName().c_str());
        else
            std::printf("path=%s state=%d\n", birds->GetPath().c_str(), birds->state);
        while (auto line = GetLogList().RemoveHead())
            std::printf("log: %s\n", line->GetText().c_str());
        return 0;
    }
    KillWhenGone sink(move ? plat::NativePath(StripTrailingBackslashes(birds->GetPath())) : std::string());
    SetViewSink(&sink);
    if (makeCsv) {
        if (const int n = std::atoi(argv[4]); n > 0)
            KillAtChange(std::vector<std::string>(argv + 5, argv + argc), n);
        DoMakeCSV(Task(), birds.get());
        SetViewSink(nullptr);
        std::printf("csv=%s\n", birds->GetCSVName().c_str());
        return 0;
    }
    if (moveCsv) {
        if (const int n = std::atoi(argv[4]); n > 0)
            KillAtChange(std::vector<std::string>(argv + 6, argv + argc), n);
        // NMC_TEST_LOCK_WAIT_MARK set: the file it names is made the moment
        // the task first waits for a folder's lock.
        if (const char* mark = std::getenv("NMC_TEST_LOCK_WAIT_MARK"))
            plat::SetProfileLockWaitStop([path = std::string(mark)] {
                static bool made = false;
                if (!made)
                    made = true, std::fclose(std::fopen(path.c_str(), "w"));
                return false;
            });
        // As the program runs it: a task on a thread of its own, which the
        // window thread queues and never waits for.
        std::thread task([&] {
            if (std::strcmp(argv[5], "-") == 0) {
                CollectionBatch batch{{birds}};
                DoMoveCSV(Task(), batch);
            } else {
                CsvIntoFolder into{birds, argv[5]};
                DoMoveCSVInto(Task(), into);
            }
        });
        task.join();
        plat::SetProfileLockWaitStop(nullptr);
        SetViewSink(nullptr);
        std::printf("csv=%s\n", birds->GetCSVName().c_str());
        while (auto line = GetLogList().RemoveHead())
            std::fprintf(stderr, "log: %s\n", line->GetText().c_str());
        // As the program's close: the changes kept for later get their
        // last try, and what is left is dropped.
        plat::StopProfileWriter();
        return 0;
    }
    if (moveReport || moveAll) {
        if (const int n = std::atoi(argv[4]); n > 0)
            KillAtChange(std::vector<std::string>(argv + 5, argv + argc), n);
        // As the program runs them: tasks on a thread of their own, one
        // after another as the queue runs Move ALL's.
        std::thread task([&] {
            CollectionBatch batch{{birds}, moveAll ? std::make_shared<MoveAllTally>() : nullptr};
            if (moveAll)
                DoMoveCSV(Task(), batch);
            DoMoveReport(Task(), batch);
            if (moveAll)
                DoSayCSVsAndReportsMoved(Task(), batch);
        });
        task.join();
        SetViewSink(nullptr);
        if (moveAll)
            std::printf("csv=%s\n", birds->GetCSVName().c_str());
        std::printf("rep=%s\n", birds->GetReportPath().c_str());
        while (auto line = GetLogList().RemoveHead())
            std::fprintf(stderr, "log: %s\n", line->GetText().c_str());
        plat::StopProfileWriter();
        return 0;
    }
    if (move || moveKill) {
        if (moveKill) {
            const std::string watched = argv[5];
            const std::string target = plat::NativePath(StripTrailingBackslashes(argv[4]));
            const std::filesystem::path t(target);
            KillWhenAppeared(watched, t.parent_path() == watched ? t.filename().string() : std::string(),
                             std::atoi(argv[6]));
        }
        FileOpArgs a{birds, argv[4]};
        DoMove(Task(), a);
    } else if (backup) {
        FileOpArgs a{birds, argv[4]};
        DoHDBackup(Task(), a);
    } else if (trash) {
        GetProgramSettings().delete2RecycleBin = true;
        FileOpArgs a;
        a.collection = birds;
        DoDelete(Task(), a);
    } else {
        DoCheck(Task(), birds.get(), true, CheckRequest{});
    }
    SetViewSink(nullptr);
    std::printf("path=%s verified=%d\n", birds->GetPath().c_str(), birds->verifiedCount);
    if (moveKill) {
        std::printf("state=%d\n", birds->state);
        while (auto line = GetLogList().RemoveHead())
            std::printf("log: %s\n", line->GetText().c_str());
    }
    return 0;
}
