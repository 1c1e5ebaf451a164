#pragma once
// Hands a web address, a file list or a folder to the browser or the image
// viewer, each found through its registered open command, and documents and
// folders to the desktop's opener. Every start is one argument vector through
// platform/Process.h (no shell); only http:// and https:// addresses open.
// Whatever cannot be started, or starts and then ends with a failure status,
// is told in a red log line that names what was to be opened (the end is
// awaited on a thread of its own, never on the caller's). Window thread;
// build one on the stack per command.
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
    // Starts `program` (as plat::Spawn takes it) with the one argument
    // `argument` to show `target` (the name the failure line gives).
    bool OpenWithProgram(const std::string& program, const std::string& argument, const std::string& target);

private:
    bool StartViewer(const std::string& argument, const std::string& target);
    std::string browserProgram;
    std::string imageViewerProgram;
};

// Opens a document or folder (Windows form) with the desktop's opener. Any
// thread.
bool OpenWithDesktop(const std::string& path);

// The program path in a registered open command: a quoted path at the
// start, else the text before the first blank, else the text before a blank
// after the last backslash; see the .cpp for the exact rule.
std::string ProgramFromOpenCommand(const std::string& command);
