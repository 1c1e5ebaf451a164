#pragma once
// A loaded document on a sample IRC client folder, a view sink that records
// what the tasks tell the view, and an empty task queue without its thread.
#include "filelists/CacheSetup.h"
#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/UserInteraction.h"
#include "foundation/ViewSink.h"
#include "model/InstanceGuard.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "tasks/FreeSpaceManager.h"
#include "tasks/HuntTask.h"
#include "tasks/Scheduler.h"
#include "tasks/TaskBodies.h"
#include "tasks/TaskContext.h"
#include "tasks/TaskQueue.h"
#include "tests/ui/IrcFolderMaker.h"
#include "tests/support/TestDocument.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bgtest {

namespace fs = std::filesystem;

class NoQuestions : public UserInteraction {
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return IDNO; }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
};

class RecordingView : public ViewSink {
public:
    intptr_t Send(const ViewMessage& m) override {
        if (m.msg == MSG_PROGRESS && m.wParam == PROG_TEXT) texts.push_back(m.text);
        return 1;
    }
    void Post(const ViewMessage& m) override { Send(m); }
    void UpdateAllViews(int hint, const std::string&) override { hints.push_back(hint); }
    std::vector<std::string> texts;
    std::vector<int> hints;
};

// Counts the reloads the window is asked for.
class ReloadView : public ViewSink {
public:
    intptr_t Send(const ViewMessage& m) override {
        if (m.msg == MSG_RELOAD_TRIGGERS) ++reloads;
        return 1;
    }
    void Post(const ViewMessage& m) override { Send(m); }
    void UpdateAllViews(int, const std::string&) override {}
    std::atomic<int> reloads{0};
};

// A work folder of its own for each test of the process, whichever fixture
// asks (a filter may run tests of several fixtures in one process).
inline fs::path NewWorkFolder()
{
    static std::atomic<int> n{0};
    return fs::temp_directory_path() / ("nmcbg" + std::to_string(getpid()) + "_" + std::to_string(n++));
}

class BackgroundTest : public ::testing::Test {
protected:
    void SetUp() override {
        work = NewWorkFolder();
        fs::remove_all(work);
        folder = work / "irc";
        ircmaker::Make(folder, Collections());
        SetUserInteraction(&ui);
        doc = OpenTestDocument(work, folder);
        ASSERT_TRUE(doc);
        ResetTaskQueueForTests();
        ResetTaskBodies();
        ResetSpaceManagerMemory();
        ProcessingEnabled = true;
        SetViewSink(&view);
        Drain();
    }
    void TearDown() override {
        SetViewSink(nullptr);
        ResetTaskQueueForTests();
        ResetTaskBodies();
        GetSpaceManagerSystem() = {};
        SetScheduler(nullptr);
        doc.reset();
        SetUserInteraction(nullptr);
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    // The collections of the sample folder.
    virtual std::vector<ircmaker::Collection> Collections() const { return ircmaker::Sample(); }
    // The log lines added since the last call.
    std::vector<std::string> Drain() {
        std::vector<std::string> lines;
        while (auto e = GetLogList().RemoveHead()) lines.push_back(e->GetText());
        return lines;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& part) {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    CollectionPtr Coll(const std::string& name) {
        auto c = doc->FindCollectionByName(name);
        EXPECT_TRUE(c) << name;
        return c;
    }

    fs::path work, folder;
    NoQuestions ui;
    RecordingView view;
    std::unique_ptr<CNimbarCheckDoc> doc;
};

// A task body that never runs here (the queue's thread is not started).
struct PlaceholderRequest {};
inline unsigned PlaceholderBody(TaskContext&, PlaceholderRequest&) { return 0; }
inline std::unique_ptr<CTask> Placeholder() { return MakeTask(PlaceholderBody, std::make_unique<PlaceholderRequest>()); }

// The hunts waiting in the queue, in order, with their task names.
inline std::vector<std::pair<const CHuntInfo*, std::string>> QueuedHunts() {
    std::vector<std::pair<const CHuntInfo*, std::string>> hunts;
    for (const auto& task : TaskQueue)
        if (const auto* typed = dynamic_cast<const CRequestTask<CHuntInfo>*>(task->m_task.get()))
            hunts.emplace_back(typed->GetRequest(), task->m_strName);
    return hunts;
}

}  // namespace bgtest
