/*
 * Turns text into coloured, time-stamped lines and holds them in one bounded queue until a reader
 * takes them off. AddLogLine and PostLogLine hand the text to CLogList::AddText, which escapes,
 * shortens and stamps it, and then post a notice to the view sink if one is set. Stamps use the
 * formats shared in LocaleFormats, so InitLocaleFormats or SetLocalePictures has to run before the
 * first entry; until then a stamp shows only " - ". Text outside Windows-1252 travels between the
 * quote bytes set by QuoteTyped, which TypedQuotesIn1252 and MessageInUtf8 resolve for output.
 */
#include "foundation/Log.h"

#include "foundation/ViewSink.h"
#include "platform/Clock.h"
#include "platform/Encoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <shared_mutex>
#include <vector>

// --- colours -----------------------------------------------------------------

std::string MakeColoredText(int color, const std::string& text)
{
    char code[8];
    // Two digits are needed even for small colours: with colour 4 and the text "5 files", a
    // one-digit code would be read as colour 45.
    std::snprintf(code, sizeof code, "%02d", color);
    std::string out;
    // The 4 extra bytes are the opening 0x03, two digits and the closing 0x03.
    out.reserve(text.size() + 4);
    out += '\x03';
    out += code;
    out += text;
    out += '\x03';
    return out;
}

std::string MakeRedText(const std::string& text) { return MakeColoredText(4, text); }
std::string MakeGreenText(const std::string& text) { return MakeColoredText(3, text); }
std::string MakeBlueText(const std::string& text) { return MakeColoredText(2, text); }
std::string MakePurpleText(const std::string& text) { return MakeColoredText(6, text); }
std::string MakeOrangeText(const std::string& text) { return MakeColoredText(7, text); }
std::string MakeTealText(const std::string& text) { return MakeColoredText(10, text); }
void MakeRedText(const std::string& text, std::string& out) { out = MakeRedText(text); }

// --- locale formats ------------------------------------------------------------

namespace {

// Each picture and its converted format change together under the exclusive lock; the getters copy
// them out under a shared one, so readers do not hold each other up.
struct LocaleFormats {
    std::shared_mutex mutex;
    std::string datePicture, timePicture;
    std::string dateFormat, timeFormat;
};

LocaleFormats& Formats()
{
    static LocaleFormats formats;
    return formats;
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

// Reads up to three components, each followed by one separator character that is copied as it
// stands. "h:mm:ss tt" gives %I, ":", %M, ":", %S; the loop ends there, so " tt" is never read and
// the " %p" comes from twelveHour. Letter case matters: h is the twelve-hour clock, H the other.
std::string ConvertTimePicture(const std::string& picture)
{
    std::string out;
    bool twelveHour = false;
    std::size_t pos = 0;
    for (int component = 0; component < 3 && pos < picture.size(); ++component) {
        switch (picture[pos]) {
        case 'h':
            out += "%I";
            twelveHour = true;
            pos += Contains(picture, "hh") ? 2 : 1;
            break;
        case 'H':
            out += "%H";
            pos += Contains(picture, "HH") ? 2 : 1;
            break;
        case 'm':
            out += "%M";
            pos += Contains(picture, "mm") ? 2 : 1;
            break;
        case 's':
            out += "%S";
            pos += Contains(picture, "ss") ? 2 : 1;
            break;
        default:
            break;
        }
        if (component < 2 && pos < picture.size())
            out += picture[pos++];
    }
    // A twelve-hour clock always shows its AM/PM, also when the picture
    // ends before its third component.
    if (twelveHour)
        out += " %p";
    return out;
}

std::string ConvertDatePicture(const std::string& picture)
{
    // Lower case lets one switch serve "M" and "m", since a date picture has no minutes to confuse
    // with months. "dd.MM.yyyy" is walked as %d at 0, %m at 3 and %Y at 6, giving "%d.%m.%Y".
    std::string lower = picture;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    std::string out;
    std::size_t pos = 0;
    for (int component = 0; component < 3 && pos < lower.size(); ++component) {
        switch (lower[pos]) {
        case 'd':
            out += "%d";
            pos += Contains(lower, "dd") ? 2 : 1;
            break;
        case 'm':
            out += "%m";
            pos += Contains(lower, "mmm") ? 3 : Contains(lower, "mm") ? 2 : 1;
            break;
        case 'y':
            if (Contains(lower, "yyyy")) {
                out += "%Y";
                pos += 4;
            } else {
                out += "%y";
                pos += 2;
            }
            break;
        default:
            break;
        }
        if (component < 2 && pos < lower.size())
            out += lower[pos++];
    }
    return out;
}

void SetLocalePictures(const std::string& datePicture, const std::string& timePicture)
{
    auto& f = Formats();
    // One exclusive lock spans all four strings, so GetDateTimeFormat can't join a new date format
    // to an old time format.
    std::unique_lock lock(f.mutex);
    f.datePicture = datePicture;
    f.timePicture = timePicture;
    f.dateFormat = ConvertDatePicture(datePicture);
    f.timeFormat = ConvertTimePicture(timePicture);
}

// Each call overwrites the stored picture; it is the false answer, ending the enumeration, that
// leaves the first one in place. The time format is not touched.
bool DateFormatEnumProc(const std::string& datePicture)
{
    auto& f = Formats();
    std::unique_lock lock(f.mutex);
    f.datePicture = datePicture;
    f.dateFormat = ConvertDatePicture(datePicture);
    return false;
}

bool TimeFormatEnumProc(const std::string& timePicture)
{
    auto& f = Formats();
    std::unique_lock lock(f.mutex);
    f.timePicture = timePicture;
    f.timeFormat = ConvertTimePicture(timePicture);
    return false;
}

namespace {

// Turns a C library date/time format (nl_langinfo) into the locale picture
// form the conversions read.
std::string PictureFromStrftime(const std::string& fmt)
{
    std::string out;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%' || i + 1 >= fmt.size()) {
            out += fmt[i];
            continue;
        }
        char c = fmt[++i];
        // E and O are modifiers that ask for alternative forms; they are skipped, so "%Ey" is
        // treated like "%y".
        if ((c == 'E' || c == 'O') && i + 1 < fmt.size())
            c = fmt[++i];
        switch (c) {
        case 'd': out += "dd"; break;
        case 'e': out += "d"; break;
        // The letter case crosses over: strftime writes the month as %m and minutes as %M, while
        // pictures use MM for months and mm for minutes.
        case 'm': out += "MM"; break;
        case 'Y': out += "yyyy"; break;
        case 'y': out += "yy"; break;
        case 'D': out += "MM/dd/yy"; break;
        case 'F': out += "yyyy-MM-dd"; break;
        case 'H': out += "HH"; break;
        case 'k': out += "H"; break;
        case 'I': out += "hh"; break;
        case 'l': out += "h"; break;
        case 'M': out += "mm"; break;
        case 'S': out += "ss"; break;
        case 'p': case 'P': out += "tt"; break;
        case 'T': out += "HH:mm:ss"; break;
        case 'R': out += "HH:mm"; break;
        case 'r': out += "hh:mm:ss tt"; break;
        case '%': out += '%'; break;
        // Directives without a picture form vanish, but the text around them stays: "%H:%M:%S %Z"
        // becomes "HH:mm:ss " with a blank at the end, which the trimming below removes.
        default: break;
        }
    }
    // Trim blanks left by dropped directives.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

}  // namespace

bool InitLocaleFormats()
{
    std::string dateFormat, timeFormat;
    if (!plat::UserDateTimeFormats(dateFormat, timeFormat))
        return false;
    std::string date = PictureFromStrftime(dateFormat);
    std::string time = PictureFromStrftime(timeFormat);
    // A format made only of dropped directives, such as "%A", ends up empty here and must not
    // replace the stored pictures.
    if (date.empty())
        return false;
    SetLocalePictures(date, time);
    return true;
}

std::string LocaleDatePicture() { auto& f = Formats(); std::shared_lock l(f.mutex); return f.datePicture; }
std::string LocaleTimePicture() { auto& f = Formats(); std::shared_lock l(f.mutex); return f.timePicture; }
std::string GetDateFormat() { auto& f = Formats(); std::shared_lock l(f.mutex); return f.dateFormat; }
std::string GetTimeFormat() { auto& f = Formats(); std::shared_lock l(f.mutex); return f.timeFormat; }

std::string GetDateTimeFormat()
{
    auto& f = Formats();
    std::shared_lock l(f.mutex);
    // The fields are read directly under one shared lock; calling GetDateFormat and GetTimeFormat
    // in turn would allow a change between the two.
    return f.dateFormat + " - " + f.timeFormat;
}

std::string GetTimeDateFormat()
{
    auto& f = Formats();
    std::shared_lock l(f.mutex);
    return f.timeFormat + " " + f.dateFormat;
}

std::string GetDateSlashTimeFormat()
{
    auto& f = Formats();
    std::shared_lock l(f.mutex);
    return f.dateFormat + "/" + f.timeFormat;
}

std::string FormatLocalTime(std::time_t t, const std::string& format)
{
    if (format.empty())
        return {};
    std::tm tm{};
    if (!plat::ToLocalCalendar(t, tm))
        return {};
    // strftime answers 0 both for "too small" and for an empty result: a
    // marker character at the end tells the two apart.
    std::string fmt = format + "\x01";
    std::vector<char> buf(256);
    // The buffer grows fourfold after each failure, from 256 up to 262144 bytes on the sixth and
    // last try; a result that still doesn't fit yields an empty string.
    for (int tries = 0; tries < 6; ++tries) {
        std::size_t n = std::strftime(buf.data(), buf.size(), fmt.c_str(), &tm);
        // n counts the marker but not the terminating null, so a 20-character result gives n = 21
        // and the marker is cut off again.
        if (n > 0)
            return std::string(buf.data(), n - 1);
        buf.resize(buf.size() * 4);
    }
    return {};
}

// --- CLogEntry ---------------------------------------------------------------

CLogEntry::CLogEntry(std::string text) : CLogEntry(std::move(text), std::time(nullptr)) {}

CLogEntry::CLogEntry(std::string t, std::time_t s) : text(std::move(t)), stamp(s)
{
    // Needs text and stamp already set, as the initialiser list does. The formats in force now are
    // fixed into the line; a later change of pictures leaves it alone.
    line = GetStampText() + "  " + text;
}

std::string CLogEntry::GetStampText() const
{
    std::string stampText = FormatLocalTime(stamp, GetDateTimeFormat());
    std::tm tm{};
    plat::ToLocalCalendar(stamp, tm);
    // The colour normally flips from one day to the next, but the 31st and the following 1st are
    // both odd and share teal.
    return (tm.tm_mday % 2) ? MakeTealText(stampText) : MakeOrangeText(stampText);
}

// --- CLogList ----------------------------------------------------------------

std::string EscapeLogControls(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test below 0x20 and
        // give a bad index into hex; the unsigned copy keeps accented letters intact.
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != 0x03 && c != 0x0E && c != '\t') || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

// Tries Windows-1252 first and returns that without quotes if everything fits. Otherwise the loop
// looks at each character that doesn't fit, to learn whether the input is UTF-8 at all, before the
// text is quoted as typed.
std::string QuoteTyped(const std::string& utf8)
{
    std::string cp1252;
    if (plat::Utf8ToCp1252(utf8, cp1252))
        return EscapeLogControls(cp1252);
    for (std::size_t from = 0;;) {
        uint32_t codePoint = 0;
        const std::size_t at = plat::FirstCharNotCp1252(utf8.substr(from), codePoint);
        if (at == std::string::npos)
            break;
        if (codePoint == 0)  // not UTF-8
            return EscapeLogControls(plat::Utf8ToCp1252ForDisplay(utf8));
        // Steps past the lead byte and then its continuation bytes, so the next search starts on a
        // whole character: a three-byte character found at offset 4 moves from to 5, then to 7.
        from += at + 1;
        while (from < utf8.size() && (static_cast<unsigned char>(utf8[from]) & 0xC0) == 0x80)
            ++from;
    }
    std::string quoted = EscapeLogControls(utf8);
    // EscapeLogControls lets 0x0E through, and one left inside would end the quote early for the
    // functions that pair these bytes.
    quoted.erase(std::remove(quoted.begin(), quoted.end(), kTypedQuote), quoted.end());
    return kTypedQuote + quoted + kTypedQuote;
}

std::string TypedQuotesIn1252(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0;;) {
        const std::size_t a = text.find(kTypedQuote, i);
        const std::size_t b = a == std::string::npos ? a : text.find(kTypedQuote, a + 1);
        // No complete pair is left, so the rest is copied unchanged, a lone quote byte included.
        if (b == std::string::npos) {
            out.append(text, i, std::string::npos);
            return out;
        }
        out.append(text, i, a - i);
        out += plat::Utf8ToCp1252ForDisplay(text.substr(a + 1, b - a - 1));
        // Continues after the closing quote: with quotes at 1 and 3, the text at 0 is copied, the
        // one at 2 converted, and i becomes 4.
        i = b + 1;
    }
}

std::string MessageInUtf8(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0;;) {
        const std::size_t a = text.find(kTypedQuote, i);
        const std::size_t b = a == std::string::npos ? a : text.find(kTypedQuote, a + 1);
        if (b == std::string::npos)
            return out + plat::Cp1252ToUtf8(text.substr(i));
        // Text outside the quotes is in Windows-1252 and needs converting; the quoted part is
        // already UTF-8, and converting it again would garble it.
        out += plat::Cp1252ToUtf8(text.substr(i, a - i));
        out.append(text, a + 1, b - a - 1);
        i = b + 1;
    }
}

void CLogList::AddText(const std::string& raw)
{
    if (raw.empty())
        return;
    const std::string text = EscapeLogControls(raw);
    // Built before the lock is taken, so formatting the stamp doesn't hold up other threads. The
    // length is measured after escaping, where one control byte counts as four characters.
    auto entry = std::make_unique<CLogEntry>(
        text.size() > kMaxTextLength ? text.substr(0, kMaxTextLength) + "..." : text);
    std::unique_ptr<CLogEntry> dropped;  // freed outside the lock
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
    // Each call adds one entry, so removing one is enough to restore the limit.
    if (entries.size() > kMaxEntries) {
        dropped = std::move(entries.front());
        entries.pop_front();
    }
}

std::unique_ptr<CLogEntry> CLogList::RemoveHead()
{
    std::lock_guard lock(mutex);
    if (entries.empty())
        return nullptr;
    auto head = std::move(entries.front());
    entries.pop_front();
    return head;
}

std::size_t CLogList::GetCount() const
{
    std::lock_guard lock(mutex);
    return entries.size();
}

void CLogList::RemoveAll()
{
    // Declared before the lock and so destroyed after it: the mutex is held just for the swap, not
    // while up to 10,000 entries are freed.
    std::deque<std::unique_ptr<CLogEntry>> old;
    std::lock_guard lock(mutex);
    old.swap(entries);
}

CLogList& GetLogList()
{
    static CLogList list;
    return list;
}

void NotifyNewLog(const std::string& collection)
{
    // The pointer is fetched once, so the null test and the Post call use the same sink even if
    // another thread replaces it meanwhile.
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_NEW_LOG;
        m.wParam = 13;
        m.lParam = 0;
        m.collection = collection;
        sink->Post(m);
    }
}

void PostLogLine(const std::string& text)
{
    // The entry goes in before the notice, so a view that reacts at once finds it. Without a sink
    // it simply waits in the list.
    GetLogList().AddText(text);
    if (ViewSink* sink = GetViewSink()) {
        ViewMessage m;
        m.msg = MSG_NEW_LOG;
        m.wParam = 13;
        sink->Post(m);
    }
}

void AddLogLine(const std::string& text, const std::string& collection)
{
    GetLogList().AddText(text);
    NotifyNewLog(collection);
}

