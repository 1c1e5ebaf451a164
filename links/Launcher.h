#pragma once
// Hands a web address, a file list or a folder to an outside program: the
// browser and the image viewer IrfanView ("i_view32.exe", run through Wine).
// Each program's path comes from its registered open command (the settings
// file "registry.ini", HKEY_CLASSES_ROOT), read at most once per launcher.
//
// Every start is one argument vector through the one launcher of
// platform/Process.h: no shell sees any of the texts. Only http:// and
// https:// addresses open; the viewer is started only on a list file or a
// folder that exists. With no program registered, the browser is the
// desktop's (xdg-open) and the viewer calls do nothing. Nothing is reported
// to the user; a refused or failed start goes to the log.
//
// Window thread; build one on the stack for one command.
#include <string>

class CProgramLauncher {
public:
    // Starts the browser with the address as its one argument.
    bool OpenURLInBrowser(const std::string& url);
    std::string GetDefaultBrowserProgram();
    std::string ReadImageViewerCommand();
    bool HasImageViewer();
    // The viewer with the argument "/filelist=" + list file.
    bool ShowFileListInImageViewer(const std::string& listFile);
    // The viewer with the one argument: folder (without trailing blanks and
    // backslashes) + " /thumbs", as the viewer reads its command line.
    bool ShowFolderThumbnailsInImageViewer(const std::string& folder);

private:
    bool StartViewer(const std::string& argument);
    std::string browserProgram;
    std::string imageViewerProgram;
};

// The program path in a registered open command: a quoted path at the
// start, else the text before the first blank, else the text before a blank
// after the last backslash; see the .cpp for the exact rule.
std::string ProgramFromOpenCommand(const std::string& command);
