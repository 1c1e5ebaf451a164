/*
 * Gives model tests a throwaway disk and scripted user answers. SetUp copies the fixture into a
 * fresh temporary folder, maps M: to the copy and P: to an empty program folder, and registers the
 * scripted user interface; NewDoc then builds a document on those drives. Drives, user interface
 * and log list are set through free functions and outlive a test, so TearDown puts them back.
 */
#pragma once
// A copy of the sample IRC client folder in a temporary folder, mapped as
// drive M:, with a document whose program folder lies in the same place.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "filelists/ModelServices.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "model/InstanceGuard.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"

class ScriptedUi : public UserInteraction {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned) override
    {
        messages.push_back(text);
        return answer;
    }
    bool AskPassword(std::string& entered) override
    {
        ++passwordPrompts;
        // Filled in even when passwordOk is false, so a refused prompt still hands over the text.
        entered = password;
        return passwordOk;
    }
    bool AskMircFolder(std::string&) override { return false; }
    std::vector<std::string> messages;
    int answer = IDOK;
    std::string password;
    bool passwordOk = true;
    int passwordPrompts = 0;
};

class FixtureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/nmc-model-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temp = pattern;
        std::filesystem::copy(std::string(NMC_SOURCE_DIR) + "/tests/fixtures/ircclient", temp + "/irc",
                              std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(temp + "/program");
        plat::SetDrive('M', temp + "/irc");
        plat::SetDrive('P', temp + "/program");
        SetInstanceLockFolder(temp);
        SetUserInteraction(&ui);
        plat::ProfileFlushCache();
        InstallFileListServices();
    }
    void TearDown() override
    {
        // The document goes first, while its drives and user interface still exist.
        doc.reset();
        SetUserInteraction(nullptr);
        GetLogList().RemoveAll();
        plat::SetDrive('M', {});
        plat::SetDrive('P', {});
        std::filesystem::remove_all(temp);
    }
    CNimbarCheckDoc& NewDoc()
    {
        // Destroys the old document before the next is constructed; assignment alone would have
        // both alive briefly. References from earlier calls dangle.
        doc.reset();
        doc = std::make_unique<CNimbarCheckDoc>();
        doc->programFolder = "P:\\";
        doc->mainIniPath = "P:\\nimbarcheck.ini";
        doc->SetCommandLineFolder("M:\\");
        return *doc;
    }
    std::string Native(const std::string& rel) const { return temp + "/irc/" + rel; }
    std::string Read(const std::string& native) const
    {
        std::ifstream in(native, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Write(const std::string& native, const std::string& text) const
    {
        // The temporary stream closes at the end of this statement, so the bytes are written
        // before the cache is flushed.
        std::ofstream(native, std::ios::binary) << text;
        plat::ProfileFlushCache();
    }
    std::string LogText() const
    {
        std::string all;
        // Reading empties the list: a second call returns only lines logged since.
        while (auto e = GetLogList().RemoveHead())
            all += e->GetText() + "\n";
        return all;
    }
    std::string temp;
    ScriptedUi ui;
    std::unique_ptr<CNimbarCheckDoc> doc;
};
