/*
 * Gives each test a fresh set of files and puts the program-wide state (settings, hooks, store
 * path, drive mapping, profile cache) back afterwards. Tests get their records from Load, which
 * takes the shared trigger object from Trigger, parses the file and enters the record in the
 * document. After calling a setter they check the result with A for the trigger file and B for the
 * settings store, so what was written is compared apart from what the record holds in memory.
 */
#pragma once
// A script folder on drive D: (a temporary folder) with the fixture trigger
// files, the settings folder and a document, for the collection accessor
// tests.
#include "filelists/ModelServices.h"
#include "foundation/UserInteraction.h"
#include "model/AccessorSupport.h"
#include "model/CollectionInfo.h"
#include "model/ModelIni.h"
#include "model/ModelHooks.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "model/SeriesData.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "platform/ProfileIniTesting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

class ModelEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // Process id and test name together keep test processes running side by side out of each
        // other's folders.
        root = fs::temp_directory_path() / ("nmc_model2_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        for (const char* sub : {"Script/Settings/NMC_Ghost", "Script/Triggers", "CSV", "Colls", "Reports", "Extra"})
            fs::create_directories(root / sub);
        const fs::path fixtures = fs::path(NMC_SOURCE_DIR) / "tests/fixtures/triggers";
        // Copies, because the tests write to their trigger files and the fixtures must stay as
        // they are.
        for (const char* name : {"Pictures.trg", "Totals.trg"})
            fs::copy_file(fixtures / name, root / "Script/Triggers" / name);
        fs::copy_file(fixtures / "Beach 1 (Final)_3.csv", root / "CSV" / "Beach 1 (Final)_3.csv");
        plat::SetDrive('D', root.string());
        // Tests in one process use the same D: paths for different folders, so text cached under
        // the previous mapping must go.
        plat::ProfileFlushCache();

        GetProgramSettings() = ProgramSettings{};
        ResetModelHooks();
        doc = std::make_unique<CNimbarCheckDoc>();
        doc->scriptFolder = "D:\\Script\\";
        doc->triggerFolder = "D:\\Script\\Triggers\\";
        doc->extraFolder = "D:\\Extra\\";
        doc->defaultCollectionFolder = "D:\\Colls";
        doc->defaultCsvFolder = "D:\\CSV";
        doc->defaultReportFolder = "D:\\Reports";
        mdl::GetCollectionStore().SetBasePath(doc->GetGhostIniPath());
        InstallFileListServices();
    }

    void TearDown() override
    {
        SetUserInteraction(nullptr);
        // Records were built on raw trigger pointers, so they are let go before the triggers.
        records.clear();
        triggers.clear();
        doc.reset();
        mdl::GetCollectionStore().SetBasePath({});
        ResetModelHooks();
        GetProgramSettings() = ProgramSettings{};
        plat::SetDrive('D', {});
        plat::ProfileFlushCache();
        std::filesystem::remove_all(root);
    }

    static constexpr const char* kPictures = "D:\\Script\\Triggers\\Pictures.trg";
    static constexpr const char* kTotals = "D:\\Script\\Triggers\\Totals.trg";
    std::string PathsIni() const { return "D:\\Script\\Settings\\NMC_Paths.ini"; }
    std::string SettingsIni() const { return "D:\\Script\\Settings\\NMC_Settings.ini"; }

    // Returns the same object for the same path, so records of one trigger file share one trigger.
    // Paths are compared exactly; another spelling would make a second object.
    std::shared_ptr<CSeriesData> Trigger(const std::string& path = kPictures)
    {
        for (auto& t : triggers)
            if (t->path == path)
                return t;
        triggers.push_back(std::make_shared<CSeriesData>(path));
        return triggers.back();
    }

    // A collection of the trigger, loaded like the full load does, and
    // entered in the document's name map.
    std::shared_ptr<CCollectionInfo> Load(const std::string& name, const std::string& triggerPath = kPictures)
    {
        auto trigger = Trigger(triggerPath);
        IniDoc file;
        // Parsed anew at each call, so a record loaded later sees what earlier setters wrote.
        file.Load(triggerPath);
        auto c = std::make_shared<CCollectionInfo>(trigger.get(), name, &file);
        records.push_back(c);
        doc->collectionMap[UpperAnsiName(name)] = c;
        return c;
    }

    // Changes a to z and leaves other bytes alone, whatever the locale: "Beach 1" becomes "BEACH
    // 1".
    static std::string UpperAnsiName(std::string s)
    {
        for (char& ch : s)
            if (ch >= 'a' && ch <= 'z')
                ch = char(ch - 'a' + 'A');
        return s;
    }

    // Store reads straight from the files.
    std::string A(const std::string& section, const std::string& key, const std::string& file = kPictures)
    {
        // The default tells a missing key from one stored with an empty value.
        return mdl::ini::ReadString(file, section, key, "<none>");
    }
    std::string B(const std::string& section, const std::string& key)
    {
        return mdl::GetCollectionStore().GetShardString(section, key, "<none>");
    }
    bool HasA(const std::string& section, const std::string& key, const std::string& file = kPictures)
    {
        return A(section, key, file) != "<none>";
    }
    bool HasB(const std::string& section, const std::string& key) { return B(section, key) != "<none>"; }

    std::filesystem::path Native(const std::string& win) const { return plat::NativePath(win); }
    void WriteText(const std::string& win, const std::string& text)
    {
        std::filesystem::create_directories(Native(win).parent_path());
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the cache is flushed. Binary mode keeps line ends and NUL bytes as given.
        std::ofstream(Native(win), std::ios::binary) << text;
        plat::ProfileFlushCache();
    }

    std::filesystem::path root;
    std::unique_ptr<CNimbarCheckDoc> doc;
    std::vector<std::shared_ptr<CSeriesData>> triggers;
    std::vector<std::shared_ptr<CCollectionInfo>> records;
};
