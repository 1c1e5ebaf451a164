#pragma once
// What the in-process window tests share: wx started once for the test
// binary on an X server of its own, the event loop run for a while, a button
// pressed, and a window's picture kept as a test artefact.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/window.h>

#include "tests/ui/ScreenPixels.h"  // (built into ui_tests)

namespace wxtest {

// The window manager that the tests run their windows under
// ($NMC_TEST_WM, e.g. openbox; none: a bare X server).
inline std::string TestWindowManager() {
    const char* wm = std::getenv("NMC_TEST_WM");
    return wm ? wm : "";
}

// Whether a window manager runs on $DISPLAY: the root window names its check window.
inline bool WindowManagerRuns() {
    FILE* p = popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r");
    if (!p) return false;
    std::string said;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) said += buf;
    pclose(p);
    return said.find("window id") != std::string::npos;
}

// An X server of this process's own: the tests read pixels off the screen,
// and the shared server of a parallel run shows other tests' windows too.
// Without Xvfb the shared display is used as it is. With a window manager
// named, it runs on that server, and the tests start once it has taken the
// server (the root names its check window; at most a minute): a window shown
// before would be taken over under the test's feet.
inline void StartOwnXServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    pid_t wm = -1;
    if (const std::string name = TestWindowManager(); !name.empty()) {
        wm = fork();
        if (wm == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp(name.c_str(), name.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!WindowManagerRuns() && std::chrono::steady_clock::now() < until) usleep(20000);
    }
    static struct Stop {
        pid_t server, wm;
        ~Stop() {
            for (pid_t p : {wm, server})
                if (p > 0) {
                    kill(p, SIGTERM);
                    waitpid(p, nullptr, 0);
                }
        }
    } stop{pid, wm};
}

// Starts wx once for the whole binary (the first test suite that asks), on
// an X server of its own.
// The windows tested here write their temporary files (a list for the
// viewer, a sheet to open) where $TMPDIR says: a folder of this run inside
// the build folder, removed when the run ends, so nothing is left outside.
inline void OwnTemporaryFolder(const char* programName) {
    static std::filesystem::path folder =
        std::filesystem::path(NMC_BINARY_DIR) / "tmp" / (std::string(programName) + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("TMPDIR", folder.c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
}

inline void StartWx(const char* programName) {
    if (wxTheApp) return;
    OwnTemporaryFolder(programName);
    StartOwnXServer();
    static int argc = 1;
    static std::string name = programName;
    static char* argv[] = {name.data(), nullptr};
    wxApp::SetInstance(new wxApp);
    ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display";
    wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
}

// Runs the event loop for a while, as the program's main loop would.
inline void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
}

// Runs the event loop until `done` holds or `ms` have passed; whether it holds.
// (A window manager places and sizes a window a while after it is shown.)
template <class Done>
inline bool PumpUntil(Done done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return done();
}

inline void Press(wxWindow* dialog, int id) {
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(dialog->FindWindow(id));
    dialog->FindWindow(id)->GetEventHandler()->ProcessEvent(e);
    Pump(30);
}

// The window as the screen shows it, saved under build/artefacts.
// With `settleMs` it is raised and given that long to paint first.
inline void Screenshot(wxWindow* w, const std::string& file, int settleMs = 150) {
    if (settleMs > 0) {
        w->Raise();
        w->Refresh();
        w->Update();
        Pump(settleMs);
    }
    const wxImage shot = ScreenPixels(w->GetScreenRect());
    const std::filesystem::path dir = std::filesystem::path(NMC_BINARY_DIR) / "artefacts";
    std::filesystem::create_directories(dir);
    if (shot.IsOk()) shot.SaveFile((dir / file).string(), wxBITMAP_TYPE_PNG);
}

}  // namespace wxtest
