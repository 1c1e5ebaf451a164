/*
 * Finds the browser and the image viewer through their registered open commands and starts them,
 * or hands a target to the desktop's opener. The launcher's own starts meet in Start, and failures
 * of both routes are worded by TellNotOpened. A program path is read on first need and kept in the
 * launcher object. An empty result is not remembered, so the registry is asked again next time.
 */
#include "links/Launcher.h"

#include "foundation/Log.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Registry.h"

namespace {

const char* const kBrowserKey = "http\\shell\\open\\command";
const char* const kViewerKey = "applications\\i_view32.exe\\shell\\open\\command";

std::string ReadProgram(const char* key) {
    return ProgramFromOpenCommand(plat::RegistryGetString("HKCR", key, "@"));
}

void TellNotOpened(const std::string& target, const std::string& why) {
    PostLogLine(MakeRedText("Cannot open " + target + (why.empty() ? "" : ": " + why)));
}

// An opener that started and then ended with a failure is told as one that
// could not start, from the thread that collected it.
plat::FailedEndCall TellWhenFailed(const std::string& target) {
    // The target is captured by copy: the call can come on another thread, long after the caller's
    // string is gone.
    return [target](const std::string& why) { TellNotOpened(target, why); };
}

// True means only that the process started. A failure at its end comes later through the callback
// and does not change this answer.
bool Start(const std::string& program, const std::string& argument, const std::string& target) {
    plat::SpawnOptions options;
    options.onFailedEnd = TellWhenFailed(target);
    plat::SpawnResult r = plat::Spawn({program, argument}, options);
    if (!r.started) TellNotOpened(target, r.error);
    return r.started;
}

}  // namespace

std::string ProgramFromOpenCommand(const std::string& text) {
    if (text.empty()) return text;
    const auto first = text.find('"');
    // Stays npos when there is no first quote, so a single quote or none goes on to the rule for
    // unquoted text.
    const auto second = first == std::string::npos ? first : text.find('"', first + 1);
    if (second != std::string::npos) {
        // "C:\Web\b.exe" -- "%1", with its quotes, gives C:\Web\b.exe.
        if (first == 0) return text.substr(1, second - 1);
        if (text[0] == ' ') return text;
        // Here the quotes belong to an argument: C:\v\view.exe "%1" gives C:\v\view.exe. With no
        // blank at all the answer is "", which callers take as no program.
        const auto blank = text.find(' ');
        return blank == std::string::npos ? std::string() : text.substr(0, blank);
    }
    // Searching after the last backslash keeps blanks in folder names: C:\Program Files\V\v.exe %1
    // gives C:\Program Files\V\v.exe.
    const auto lastBackslash = text.rfind('\\');
    if (lastBackslash != std::string::npos && lastBackslash > 0) {
        const auto blank = text.find(' ', lastBackslash);
        if (blank != std::string::npos) return text.substr(0, blank);
    }
    return text;
}

std::string CProgramLauncher::GetDefaultBrowserProgram() {
    if (browserProgram.empty()) browserProgram = ReadProgram(kBrowserKey);
    return browserProgram;
}

std::string CProgramLauncher::ReadImageViewerCommand() {
    if (imageViewerProgram.empty()) imageViewerProgram = ReadProgram(kViewerKey);
    return imageViewerProgram;
}

bool CProgramLauncher::HasImageViewer() { return !ReadImageViewerCommand().empty(); }

bool CProgramLauncher::OpenURLInBrowser(const std::string& url) {
    // Tested before a program is chosen, so the registered browser and the desktop's opener are
    // held to the same rule.
    if (!plat::IsWebUrl(url)) {
        PostLogLine(MakeRedText("Not opened, not a web address: " + url));
        return false;
    }
    const std::string browser = GetDefaultBrowserProgram();
    // With no registered browser the desktop's opener takes the address. A failure at once comes
    // back in `error`, a later one through the callback.
    if (browser.empty()) {
        std::string error;
        const bool opened = plat::OpenUrl(url, &error, TellWhenFailed(url));
        if (!opened) TellNotOpened(url, error);
        return opened;
    }
    return Start(browser, url, url);
}

bool CProgramLauncher::OpenWithProgram(const std::string& program, const std::string& argument,
                                       const std::string& target) {
    return Start(program, argument, target);
}

bool CProgramLauncher::StartViewer(const std::string& argument, const std::string& target) {
    const std::string viewer = ReadImageViewerCommand();
    if (viewer.empty()) {
        TellNotOpened(target, "no image viewer is registered");
        return false;
    }
    return Start(viewer, argument, target);
}

bool CProgramLauncher::ShowFileListInImageViewer(const std::string& listFile) {
    // A missing list file gives false without a log line, unlike a missing viewer.
    if (!plat::PathExists(listFile)) return false;
    return StartViewer("/filelist=" + listFile, listFile);
}

bool CProgramLauncher::ShowFolderThumbnailsInImageViewer(const std::string& folder) {
    std::string f = folder;
    while (!f.empty() && (f.back() == ' ' || f.back() == '\\')) f.pop_back();
    if (f.empty() || !plat::PathExists(f)) return false;
    return StartViewer(f + " /thumbs", f);
}

bool OpenWithDesktop(const std::string& path) {
    std::string error;
    const bool opened = plat::OpenDocument(path, &error, TellWhenFailed(path));
    if (!opened) TellNotOpened(path, error);
    return opened;
}
