#pragma once
// Questions and message boxes the lower layers put to the user. The GUI
// installs a wx implementation; tests install a scripted fake. With none
// installed, every question gets its default answer and boxes go to the log.
#include <functional>
#include <memory>
#include <string>

// Message box styles and answers, with the Windows values the code compares.
// The first button is the default (the answer Enter gives) unless
// MB_DEFBUTTON2 makes it the second (No of Yes/No, Cancel of OK/Cancel).
enum : unsigned {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
    MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
    MB_TOPMOST = 0x40000,  // above every other window, the ones kept on top too
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// What else of the files the properties dialog shows (ui/dialogs/SetupSeries.h).
struct SetupDialogReads;

// What the collection properties dialog shows and, on OK, returns (folder,
// CSV, IOwnCSV, AutoGetCSV, AutoUpdate are read back).
struct CollectionSetupValues {
    std::string collectionName;
    std::string triggerPath;  // the record's trigger file: with the name, which record (two files may share a name)
    std::string displayName;
    std::string folderPath;
    std::string csvPath;
    std::string leechChannel;
    std::string leechNetwork;
    bool iOwnCsv = false;
    bool autoUpdate = false;
    bool autoGetCsv = false;
    // What the dialog's OK leaves to be written with the record's other
    // changes (its own fields the user changed, the paths typed made
    // final): run first where they are written, off the window thread;
    // false when nothing more may be written (said). Holds no window.
    std::function<bool(CollectionSetupValues&)> dialogWrites;
    // Set when the record's files were read before the dialog, off the
    // window thread: the dialog reads them no more. `folderFiles`: the
    // files its folder holds (-1: no folder there).
    bool readBefore = false;
    int folderFiles = -1;
    // With them, what else the dialog shows that lies in files (the
    // templates' folders, the keys OK writes as the files held them): it
    // reads none of it itself.
    std::shared_ptr<const SetupDialogReads> dialogReads;
};

class UserInteraction {
public:
    virtual ~UserInteraction() = default;
    // A message box; returns IDOK, IDCANCEL, IDYES or IDNO.
    virtual int MessageBox(const std::string& text, const std::string& caption = "NimbarCheck",
                           unsigned style = MB_OK) = 0;
    // "Please enter password"; false on Cancel.
    virtual bool AskPassword(std::string& entered) = 0;
    // "Path to mIRC:"; `path` holds the proposal and, on true, the chosen folder.
    virtual bool AskMircFolder(std::string& path) = 0;
    // The splash window while loading.
    virtual void ShowSplash(bool /*show*/) {}
    // The collection properties dialog; true on OK (default: cancelled).
    virtual bool EditCollectionSetup(CollectionSetupValues& /*values*/) { return false; }
    // A save-file dialog (a file already there is asked about by the
    // caller, through model/RecordFileDoor.h's PassOutputDoor). `wildcard` is
    // "text|pattern|text|pattern...", `filterIndex` the entry shown first,
    // `path` the proposed name and, on true, the chosen file (default:
    // cancelled).
    virtual bool AskSaveFile(const std::string& /*title*/, const std::string& /*wildcard*/, int /*filterIndex*/,
                             std::string& /*path*/)
    {
        return false;
    }
};

// The program-wide interaction (null: defaults, as for an unattended run).
UserInteraction* GetUserInteraction();
void SetUserInteraction(UserInteraction* ui);
