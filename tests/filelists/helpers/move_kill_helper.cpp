// A collection move, or a check, in a process of its own, for the kill test.
// The document is opened on the IRC client folder the test made, as a
// start-up opens it (the program's folder is <work>/prog).
//
//   move_kill_helper <work> <irc folder> move <target folder>
//       moves the collection "Birds" to the target (Windows form) and kills
//       itself (SIGKILL) at the first message after its old folder is gone:
//       the moment a move is most exposed;
//   move_kill_helper <work> <irc folder> check
//       checks "Birds" as the check task does.
// Prints "path=<the collection's folder> verified=<n>" when it gets to the
// end; exit 0 then, 1 when the document did not open, 2 on a wrong call.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "filelists/CacheSetup.h"
#include "foundation/FileUtils.h"
#include "foundation/ViewSink.h"
#include "platform/Paths.h"
#include "tasks/CheckTask.h"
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

}  // namespace

int main(int argc, char** argv)
{
    const bool move = argc == 5 && std::strcmp(argv[3], "move") == 0;
    const bool check = argc == 4 && std::strcmp(argv[3], "check") == 0;
    if (!move && !check) {
        std::fprintf(stderr, "usage: %s <work> <irc folder> move <target> | check\n", argv[0]);
        return 2;
    }
    auto doc = OpenTestDocument(argv[1], argv[2]);
    if (!doc)
        return 1;
    ApplyCacheSettings();
    ProcessingEnabled = true;
    CollectionPtr birds = doc->FindCollectionByName("Birds");
    if (!birds)
        return 1;
    KillWhenGone sink(move ? plat::NativePath(StripTrailingBackslashes(birds->GetPath())) : std::string());
    SetViewSink(&sink);
    if (move) {
        FileOpArgs a{birds, argv[4]};
        DoMove(Task(), a);
    } else {
        DoCheck(Task(), birds.get(), true, CheckRequest{});
    }
    SetViewSink(nullptr);
    std::printf("path=%s verified=%d\n", birds->GetPath().c_str(), birds->verifiedCount);
    return 0;
}
