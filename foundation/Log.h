#pragma once
// The program's log: time-stamped lines that any thread adds and the bottom
// pane takes off and shows in colour, the mIRC colour wrappers, and the
// date/time formats built from the user's locale pictures.
#include <cstddef>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// --- mIRC colour codes: 0x03, two-digit colour, the text, 0x03 -------------
std::string MakeColoredText(int color, const std::string& text);
std::string MakeRedText(const std::string& text);     // 4: errors and warnings
std::string MakeGreenText(const std::string& text);   // 3: successes, start-up
std::string MakeBlueText(const std::string& text);    // 2: information
std::string MakePurpleText(const std::string& text);  // 6: CSV change notes
std::string MakeOrangeText(const std::string& text);  // 7: stamps on even days
std::string MakeTealText(const std::string& text);    // 10: stamps on odd days
// The same as MakeRedText, into `out`.
void MakeRedText(const std::string& text, std::string& out);

// Every line is one line: a CR, LF or other control character that came in
// with outside text (a file or collection name, a plug-in's answer, the
// script's words) would start a line of its own in the log file or the
// console and could pass for one of the program's, so it is shown as "\x0D"
// and the like. Kept are the colour code 0x03, the quote of typed text 0x0E
// and TAB, which the program's own texts use. Applied by CLogList::AddText to
// every text.
std::string EscapeLogControls(const std::string& text);

// --- Text quoted as the user typed it ---------------------------------------
// A message that quotes text typed in a window which Windows-1252 cannot
// show ("M:\Collections\" and Greek letters) holds it as typed: its UTF-8
// between two 0x0E bytes. The windows show it so (ToWx); byte outputs in the
// program's code page (the log file, standard error) take TypedQuotesIn1252.
constexpr char kTypedQuote = '\x0E';
// `utf8` quoted so (its control characters escaped); text that Windows-1252
// shows, or that is not UTF-8, is given in Windows-1252 ("?" for the rest).
std::string QuoteTyped(const std::string& utf8);
// `text` with each quote of typed text in Windows-1252, "?" for what it cannot show.
std::string TypedQuotesIn1252(const std::string& text);
// `text` in UTF-8 (for a terminal): the quotes of typed text as typed, the rest converted.
std::string MessageInUtf8(const std::string& text);

// --- One log line ----------------------------------------------------------
class CLogEntry {
public:
    // Stamps the entry with the current time and builds its line at once.
    explicit CLogEntry(std::string text);
    // The same with a given stamp (seconds since 1970).
    CLogEntry(std::string text, std::time_t stamp);
    virtual ~CLogEntry() = default;

    // The stamp in GetDateTimeFormat(), teal on odd days of the month and
    // orange on even ones (local time).
    std::string GetStampText() const;
    // The coloured stamp, two blanks and the text; formed once.
    virtual const std::string& GetLine() const { return line; }
    const std::string& GetText() const { return text; }
    std::time_t GetStamp() const { return stamp; }

private:
    std::string text;
    std::time_t stamp;
    std::string line;
};

// --- The list of pending lines ----------------------------------------------
// Safe to fill from any thread while the window thread drains it.
class CLogList {
public:
    static constexpr std::size_t kMaxEntries = 10000;
    static constexpr std::size_t kMaxTextLength = 750;

    // Appends a line: an empty text is ignored; control characters are
    // shown escaped (EscapeLogControls); a text longer than 750 characters
    // is then cut to 750 plus "..."; past 10,000 entries the oldest is
    // dropped. Notifies nobody (see AddLogLine).
    void AddText(const std::string& text);

    // Takes the entry at the head off the list (null when empty); the
    // caller owns it.
    std::unique_ptr<CLogEntry> RemoveHead();
    std::size_t GetCount() const;
    bool IsEmpty() const { return GetCount() == 0; }
    void RemoveAll();

private:
    mutable std::mutex mutex;
    std::deque<std::unique_ptr<CLogEntry>> entries;
};

// The one program-wide log list.
CLogList& GetLogList();

// Adds a line to the global list and, when a view sink is installed, sends
// the new-log message (0x8004, wParam 13) so the view drains the list.
// `collection` names the collection concerned, if any.
void AddLogLine(const std::string& text, const std::string& collection = {});
// The new-log notice alone (for callers that added with CLogList::AddText).
void NotifyNewLog(const std::string& collection = {});
// Adds a line and posts the new-log message without waiting for the view:
// for callers that may hold locks the window thread could be waiting for
// (the portable layer's reports).
void PostLogLine(const std::string& text);

// --- Locale date and time formats -----------------------------------------
// Converts a locale time picture ("HH:mm:ss", "h:mm:ss tt") into strftime
// directives ("%H:%M:%S", "%I:%M:%S %p").
std::string ConvertTimePicture(const std::string& picture);
// Converts a locale short date picture ("dd.MM.yyyy", "M/d/yyyy").
std::string ConvertDatePicture(const std::string& picture);

// Stores the pictures and their converted formats (done once at start-up).
void SetLocalePictures(const std::string& datePicture, const std::string& timePicture);
// Reads the user's short date and long time pictures from the system locale
// (LC_TIME of the environment) and stores them; false when none was found,
// in which case the formats stay as they were.
bool InitLocaleFormats();
// Callbacks of a format enumeration: each keeps the first picture offered
// (converted) and answers false to stop the enumeration.
bool DateFormatEnumProc(const std::string& datePicture);
bool TimeFormatEnumProc(const std::string& timePicture);

std::string LocaleDatePicture();
std::string LocaleTimePicture();
std::string GetDateFormat();  // converted date picture
std::string GetTimeFormat();  // converted time picture
std::string GetDateTimeFormat();      // date + " - " + time: log stamps, console
std::string GetTimeDateFormat();      // time + " " + date: check reports
std::string GetDateSlashTimeFormat(); // date + "/" + time: the collection list

// strftime of a time in local time with the given format ("" for an empty
// format; texts are ASCII in the C locale).
std::string FormatLocalTime(std::time_t t, const std::string& format);
