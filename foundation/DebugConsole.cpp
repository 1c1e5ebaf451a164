/*
 * Sends each text to stderr, to an installed window and to a daily log file. The print calls drop
 * a text unless the console was created and the text's level is within the limit; the rest goes to
 * Write. Write shows it under the mutex, then offers it, unlocked, to the installed file writer,
 * and falls back to AppendToLogFile when there is none or it declines. The mutex is not recursive,
 * so code running under it must not call back into a method that locks.
 */
#include "foundation/DebugConsole.h"

#include "foundation/Log.h"
#include "foundation/SettingsFiles.h"
#include "foundation/UserInteraction.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace {

std::once_flag g_logFailureShown;

std::string FormatV(const char* format, va_list args)
{
    if (!format)
        return "\n";
    // One byte more than kMaxText, for the terminator. vsnprintf returns the untruncated length:
    // for a text of 3000 characters n is 3000 while buf holds 2047, so the length is clamped below
    // to stay inside buf.
    char buf[CDebugConsole::kMaxText + 1];
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    if (n < 0)
        return {};
    return std::string(buf, std::min<std::size_t>(std::size_t(n), CDebugConsole::kMaxText));
}

void ShowLogFileFailure(int error)
{
    // The flag is shared by the whole program, so a second console does not show the failure
    // again.
    std::call_once(g_logFailureShown, [error] {
        std::string text = std::string(std::strerror(error)) + "\n\nCould not open console log file";
        if (UserInteraction* ui = GetUserInteraction())
            ui->MessageBox(text, "NimbarCheck", MB_OK | MB_ICONERROR);
        else
            GetLogList().AddText(MakeRedText(text));
    });
}

}  // namespace

CDebugConsole::CDebugConsole(std::string folder) : logFolder(std::move(folder)) {}

CDebugConsole::~CDebugConsole()
{
    if (logFile)
        std::fclose(logFile);
}

bool CDebugConsole::Create(const std::string& t)
{
    std::lock_guard l(mutex);
    if (created)
        return false;
    created = true;
    // AppendToLogFile does not test `created`, so a file may be open already. Closing it and
    // setting logDay to -1, which no day of the month equals, makes the next append open it
    // afresh.
    if (logFile)
        std::fclose(logFile);
    logFile = nullptr;
    logDay = -1;
    title = t;
    if (window && !title.empty())
        window->SetTitle(title);
    // Ctrl+C in the terminal that shows the console must not end the program.
    std::signal(SIGINT, SIG_IGN);
    return true;
}

bool CDebugConsole::Exists() const
{
    std::lock_guard l(mutex);
    return created;
}

// The window is not owned. Every call to it is made under the mutex, so once SetWindow(nullptr)
// returns no thread is still inside the old window.
void CDebugConsole::SetWindow(DebugConsoleWindow* w)
{
    std::lock_guard l(mutex);
    window = w;
    if (window && created && !title.empty())
        window->SetTitle(title);
}

void CDebugConsole::ShowWindow(bool show)
{
    std::lock_guard l(mutex);
    if (window)
        window->Show(show);
}

bool CDebugConsole::IsWindowShown() const
{
    std::lock_guard l(mutex);
    return window && window->IsShown();
}

std::string CDebugConsole::GetTitle() const
{
    std::lock_guard l(mutex);
    return title;
}

std::string CDebugConsole::GetLogFilePath() const
{
    std::lock_guard l(mutex);
    // OpenLogFile sets logFilePath before it tries to open, so the path alone does not prove that
    // a file is open.
    return logFile ? logFilePath : std::string();
}

void CDebugConsole::Print(int lvl, const char* format, ...)
{
    if (!Exists() || lvl > level)
        return;
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    Write(text);
}

void CDebugConsole::PrintTimed(int lvl, const char* format, ...)
{
    if (!Exists() || lvl > level)
        return;
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    Write(FormatLocalTime(std::time(nullptr), GetDateTimeFormat()) + "  " + text + "\n");
}

void CDebugConsole::PrintText(int lvl, const std::string& text)
{
    if (!Exists() || lvl > level)
        return;
    Write(text.substr(0, kMaxText));
}

void CDebugConsole::PrintTimedText(int lvl, const std::string& text)
{
    if (!Exists() || lvl > level)
        return;
    Write(FormatLocalTime(std::time(nullptr), GetDateTimeFormat()) + "  " + text.substr(0, kMaxText) + "\n");
}

void CDebugConsole::SetFileWriter(const void* owner, FileWriter writer)
{
    std::lock_guard l(mutex);
    fileWriterOwner = owner;
    fileWriter = std::move(writer);
}

void CDebugConsole::DropFileWriter(const void* owner)
{
    std::lock_guard l(mutex);
    // A late drop by an earlier owner must not remove the writer that a newer owner has set since.
    if (fileWriterOwner != owner)
        return;
    fileWriterOwner = nullptr;
    fileWriter = nullptr;
}

void CDebugConsole::Write(const std::string& text)
{
    FileWriter toFile;
    {
        std::lock_guard l(mutex);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        if (window)
            window->Write(text);
        // The copy keeps the callable alive if another thread replaces or drops it meanwhile; a
        // call may thus still be running after DropFileWriter returns.
        toFile = fileWriter;
    }
    // (Outside the lock: the writer may take a lock of its own.)
    if (toFile && toFile(text, std::time(nullptr)))
        return;
    AppendToLogFile(text);
}

bool CDebugConsole::AppendToLogFile(const std::string& text)
{
    return AppendToLogFile(text, std::time(nullptr));
}

bool CDebugConsole::AppendToLogFile(const std::string& text, std::time_t now)
{
    std::tm local{};
    plat::ToLocalCalendar(now, local);
    int failure = 0;
    {
        std::lock_guard l(mutex);
        // Without an open file every append tries again, so logging resumes once the file can be
        // opened.
        if (local.tm_mday != logDay || !logFile) {
            logDay = local.tm_mday;
            if (!OpenLogFile(local))
                failure = errno ? errno : EIO;
        }
        if (logFile) {
            std::string line;
            line.reserve(text.size() + 2);
            // "a\nb\n" becomes "ab" and then CR LF: one call gives one line in the file.
            for (char c : text)
                if (c != '\n')
                    line += c;
            line += "\r\n";
            const bool ok = std::fwrite(line.data(), 1, line.size(), logFile) == line.size() &&
                            std::fflush(logFile) == 0;
            return ok;
        }
    }
    ShowLogFileFailure(failure);  // outside the lock: the box may log
    return false;
}

// The caller holds the mutex. A default folder is looked up once and then kept.
bool CDebugConsole::OpenLogFile(const std::tm& local)
{
    if (logFile) {
        std::fclose(logFile);
        logFile = nullptr;
    }
    if (logFolder.empty())
        logFolder = GetConsoleLogFolder();
    char name[64];
    // tm_year counts from 1900 and tm_mon from 0: 100, 0 and 5 give "Console20000105.txt".
    std::snprintf(name, sizeof name, "Console%04d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    std::string folder = logFolder;
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    logFilePath = folder + name;
    // Cleared so that the caller reads only an error of this open; if none is set, it reports EIO.
    errno = 0;
    // Append mode continues a file begun earlier the same day; binary mode keeps the CR LF as
    // written.
    logFile = plat::OpenStdioFile(logFilePath, "ab");
    return logFile != nullptr;
}

CDebugConsole& GetDebugConsole()
{
    static CDebugConsole console;
    return console;
}

std::string GetConsoleLogFolder()
{
    const std::string exeFolder = GetExeFolder();
    const std::string logFolder = exeFolder + "Log\\";
    return plat::CreateDirectories(logFolder) ? logFolder : exeFolder;
}

void LogCacheWrongVersion()
{
    GetDebugConsole().PrintTimedText(0, "Cache is wrong version - Not used");
}
