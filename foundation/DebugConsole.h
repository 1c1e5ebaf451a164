#pragma once
// The optional debug console: every text goes to stderr, to the console
// window when the GUI installed one, and to the daily log file
// "Console%04d%02d%02d.txt" in "Log\" beside the program. Once created it
// stays for the rest of the run.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

// The GUI's console window (a wx frame). Texts arrive as written, with their
// line feeds, on any thread; the window passes them to its own thread.
class DebugConsoleWindow {
public:
    virtual ~DebugConsoleWindow() = default;
    virtual void Write(const std::string& text) = 0;
    virtual void SetTitle(const std::string& /*title*/) {}
    virtual void Show(bool /*show*/) {}
    virtual bool IsShown() const { return false; }
};

class CDebugConsole {
public:
    static constexpr std::size_t kMaxText = 2047;

    // logFolder: the folder of the daily files (Windows form, ending in
    // '\'); empty means GetConsoleLogFolder() at the first write.
    explicit CDebugConsole(std::string logFolder = {});
    virtual ~CDebugConsole();
    CDebugConsole(const CDebugConsole&) = delete;
    CDebugConsole& operator=(const CDebugConsole&) = delete;

    // False when the console exists already. Otherwise opens it (stderr and
    // the window, if one is installed), sets the title, and keeps Ctrl+C
    // from ending the program while it is open.
    bool Create(const std::string& title = {});
    bool Exists() const;

    // Formats (printf, at most 2047 characters; a null format is "\n") and,
    // when the console exists and level <= GetLevel(), writes the text to
    // the console as it is and appends it to the daily log file.
    void Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The current local time in GetDateTimeFormat(), two blanks, the
    // formatted text and "\n".
    void PrintTimed(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The same without formatting, for texts that may hold '%'.
    void PrintText(int level, const std::string& text);
    void PrintTimedText(int level, const std::string& text);

    // One line in the daily file: line feeds removed, CR LF appended; the
    // file is reopened when the day of the month changed. False when no
    // file could be opened (the first failure is shown once per run).
    bool AppendToLogFile(const std::string& text);
    bool AppendToLogFile(const std::string& text, std::time_t now);

    // Where the texts for the daily file go instead of AppendToLogFile on
    // the writing thread: the GUI hands them to a writer of its own thread,
    // so that the window thread never waits for the disk. The writer takes
    // the text as written (with its line feeds) and the time it was
    // written; false sends it to AppendToLogFile after all. `owner` names
    // who set it: only the same owner drops it.
    using FileWriter = std::function<bool(const std::string& text, std::time_t when)>;
    void SetFileWriter(const void* owner, FileWriter writer);
    void DropFileWriter(const void* owner);

    int GetLevel() const { return level; }
    // The GUI's window (null: stderr only). Set before or after Create.
    void SetWindow(DebugConsoleWindow* window);
    void ShowWindow(bool show);
    bool IsWindowShown() const;
    std::string GetTitle() const;
    // The path of the open daily file (Windows form), empty when none.
    std::string GetLogFilePath() const;

private:
    void Write(const std::string& text);
    bool OpenLogFile(const std::tm& local);

    mutable std::mutex mutex;
    bool created = false;
    int level = 0;
    std::string title;
    std::string logFolder;
    std::string logFilePath;
    std::FILE* logFile = nullptr;
    int logDay = -1;
    DebugConsoleWindow* window = nullptr;
    const void* fileWriterOwner = nullptr;
    FileWriter fileWriter;
};

// The one program-wide console.
CDebugConsole& GetDebugConsole();
// "Log\" in the program's folder, created on the way; the program's folder
// itself when "Log\" cannot be created.
std::string GetConsoleLogFolder();
// PrintTimed at level 0 of "Cache is wrong version - Not used".
void LogCacheWrongVersion();
