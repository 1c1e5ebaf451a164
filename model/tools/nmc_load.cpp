// nmc-load FOLDER [--in-place] [--drive M]: loads the IRC client folder
// FOLDER the way the program's start-up does, without a window, and prints
// the triggers, collections and messages it found. The folder's own paths
// lie on a drive letter (M: unless --drive says otherwise) that is mapped to
// FOLDER. Unless --in-place is given, the program works on a temporary copy,
// since a load writes to the settings files; the copy is removed when the
// tool ends, whether the load worked or not.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "filelists/ModelServices.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "model/InstanceGuard.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {
class Unattended : public UserInteraction {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned style) override
    {
        std::printf("message: %s\n", text.c_str());
        return (style & 0xF) == MB_OKCANCEL ? IDOK : IDOK;
    }
    bool AskPassword(std::string&) override { return false; }
    bool AskMircFolder(std::string&) override { return false; }
};

void PrintLog()
{
    while (auto entry = GetLogList().RemoveHead()) {
        std::string text = entry->GetText();
        std::string plain;
        for (char c : text)
            if (c != '\x03')
                plain += c;
        std::printf("log: %s\n", plain.c_str());
    }
}

// Removes the temporary folder on every way out of main.
struct TempFolder {
    fs::path path;
    ~TempFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};
}  // namespace

static int Main(int argc, char** argv)
{
    std::string folder;
    bool inPlace = false;
    char drive = 'M';
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--in-place")
            inPlace = true;
        else if (a == "--drive" && i + 1 < argc)
            drive = argv[++i][0];
        else
            folder = a;
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: nmc-load FOLDER [--in-place] [--drive M]\n");
        return 2;
    }
    std::error_code ec;
    fs::path root = fs::absolute(folder, ec);
    fs::path work = root;
    TempFolder tempFolder;
    const fs::path& temp = tempFolder.path;
    if (!inPlace) {
        tempFolder.path = plat::MakeUniqueTempFolder("nmc-load-");
        if (temp.empty()) {
            std::perror("nmc-load: cannot make a temporary folder");
            return 1;
        }
        work = temp / "ircclient";
        if (!ec)
            fs::copy(root, work, fs::copy_options::recursive, ec);
        if (!ec)
            fs::create_directories(temp / "program", ec);
        if (ec) {
            std::fprintf(stderr, "nmc-load: cannot copy %s: %s\n", root.c_str(), ec.message().c_str());
            return 1;
        }
    }
    plat::SetDrive(drive, work.string());
    Unattended ui;
    SetUserInteraction(&ui);
    int rc = 0;
    {
        CNimbarCheckDoc doc;
        InstallFileListServices();
        if (!inPlace) {
            doc.programFolder = plat::WindowsPath((temp / "program").string()) + "\\";
            doc.mainIniPath = doc.programFolder + "nimbarcheck.ini";
            SetInstanceLockFolder(temp.string());
        }
        doc.SetCommandLineFolder(std::string(1, drive) + ":\\");
        bool ok = doc.OnNewDocument();
        doc.FinishListReads();  // the sizes read after the load are printed too
        PrintLog();
        for (const auto& m : doc.startupMessages)
            std::printf("start-up message: %s\n", m.c_str());
        for (const auto& t : doc.triggers)
            std::printf("trigger: %s (%s) collections=%d%s\n", t->GetFileName().c_str(), t->groupPath.c_str(),
                        t->collectionCount, t->custom ? " custom" : "");
        for (const auto& c : doc.collections)
            std::printf("collection: %s state=%d count=%d csv=%d verified=%d size=%lld folder=%s\n",
                        c->collectionName.c_str(), c->state, c->count, c->csvCount, c->verifiedCount,
                        static_cast<long long>(c->csvSize), c->folderPath.c_str());
        for (const auto& c : doc.huntCollections)
            std::printf("hunt: %s csv=%s\n", c->collectionName.c_str(), c->csvPath.c_str());
        std::printf("load: %s triggers=%zu collections=%zu hunt=%zu networks=%zu\n", ok ? "ok" : "failed",
                    doc.triggers.size(), doc.collections.size(), doc.huntCollections.size(),
                    doc.networks ? doc.networks->GetCount() : 0);
        rc = ok ? 0 : 1;
    }
    SetUserInteraction(nullptr);
    return rc;
}

int main(int argc, char** argv)
{
    // Caught here, so the temporary folder is removed on the way out.
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nmc-load: %s\n", e.what());
        return 1;
    }
}
