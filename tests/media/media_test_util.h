/*
 * Gives each test an empty folder of its own and routes the program's paths, settings and
 * questions to it. SetUp makes the folder, maps it as M:, points the settings there and installs
 * `ui`; TearDown takes `ui` out and deletes the folder. A derived fixture calls SetUp first and
 * TearDown last, because Native() needs the folder.
 */
#pragma once
// A temporary folder mapped as drive M:, a settings folder inside it, and a
// user interaction that answers the save-file dialog with a chosen path.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/SettingsFiles.h"
#include "foundation/UserInteraction.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"

class SaveFileUi : public UserInteraction {
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return IDOK; }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
    // The question is recorded before the answer is looked at, so cancelled dialogs are listed
    // too. On Cancel the proposed path stays unchanged.
    bool AskSaveFile(const std::string& title, const std::string& wildcard, int filterIndex,
                     std::string& path) override
    {
        asked.push_back(title + "|" + wildcard + "|" + std::to_string(filterIndex) + "|" + path);
        if (answer.empty())
            return false;
        path = answer;
        return true;
    }
    std::string answer;  // empty: Cancel
    std::vector<std::string> asked;
};

class MediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
        char pattern[] = "/tmp/nmc-media-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temp = pattern;
        std::filesystem::create_directories(temp + "/Settings");
        plat::SetDrive('M', temp);
        SetSettingsFolder("M:\\Settings\\");
        SetUserInteraction(&ui);
        // The settings path reads the same in every test while the folder behind M: changes, so
        // nothing cached from an earlier test may remain.
        plat::ProfileFlushCache();
    }
    void TearDown() override
    {
        // `ui` is a member and goes away with the fixture.
        SetUserInteraction(nullptr);
        std::filesystem::remove_all(temp);
    }
    std::string Native(const std::string& name) const { return temp + "/" + name; }
    void WriteNative(const std::string& name, const std::string& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(Native(name)).parent_path());
        std::ofstream(Native(name), std::ios::binary) << bytes;
    }
    static std::string ReadNative(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string temp;
    SaveFileUi ui;
};
