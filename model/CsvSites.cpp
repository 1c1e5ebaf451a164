/*
 * Turns the sections of a site list file into site objects, orders them by priority and answers
 * questions about the current one. The list constructor builds a site per section, or the built-in
 * site when the file names none, then moves its cursor to the first enabled site. Address and
 * stamp calls on the list go to the site under the cursor and give an empty string when there is
 * none. Last check times live in the separate settings file, keyed by section name, with a cached
 * copy in the site. The built-in site takes its addresses from a mutex-guarded base, which has to
 * be set before the list is built.
 */
#include "model/CsvSites.h"

#include "foundation/HttpDownload.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "platform/Encoding.h"
#include "platform/ProfileIni.h"

#include <mutex>

namespace {

std::mutex baseMutex;
std::string defaultBase;

// "%" has to stay first: Encode works through this set in order, and a later "%" pass would encode
// the "%" of codes already written.
const char kUnsafePunctuation[] = "%=\"<>\\^[]`+$,@:;/!#?&'";
constexpr std::size_t kValueLimit = 1022;
constexpr std::size_t kLastTimeLimit = 62;
const char kLastTimes[] = "LastTimes";

// The argument is unsigned so that bytes from 128 up give table indexes 0 to 15; ":" (58) gives
// "%3A".
std::string Code(unsigned char c)
{
    static const char* hex = "0123456789ABCDEF";
    return std::string{'%', hex[c >> 4], hex[c & 15]};
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text; otherwise replacing "%" with "%25" would find
    // its own "%" again and never end.
    for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
}

// A query address: decoded, trimmed, "=" appended unless it ends with one.
std::string QueryAddress(const CUrlString& coder, const std::string& raw)
{
    std::string v = TrimBlanks(coder.Decode(raw));
    if (v.empty() || v.back() != '=')
        v += '=';
    return v;
}

}  // namespace

void SetDefaultRepositoryBase(const std::string& base)
{
    std::lock_guard<std::mutex> lock(baseMutex);
    defaultBase = base;
}

std::string GetDefaultRepositoryBase()
{
    // The copy is made while the lock is held, so a concurrent set cannot change the string under
    // the reader.
    std::lock_guard<std::mutex> lock(baseMutex);
    return defaultBase;
}

bool HasQueryAddress(const std::string& queryUrl)
{
    const std::string t = TrimBlanks(queryUrl);
    // A missing key leaves QueryAddress with a bare "=", while a built-in site without a base has
    // an empty string; both count as no address.
    return !t.empty() && t != "=";
}

CUrlString::CUrlString()
{
    unsafe = kUnsafePunctuation;
    // Starts at 1, so a zero byte is never coded.
    for (int c = 1; c <= 32; ++c)
        unsafe += char(c);
    for (int c = 124; c <= 255; ++c)
        unsafe += char(c);
}

std::string CUrlString::Encode(const std::string& text) const
{
    std::string out = text;
    for (char c : unsafe)
        ReplaceAll(out, std::string(1, c), Code((unsigned char)c));
    return out;
}

std::string CUrlString::Decode(const std::string& text) const
{
    std::string out = text;
    // Only upper-case codes of the unsafe set are turned back: "%3A" becomes ":", but "%3a" and
    // "%41" stay as they are.
    for (char c : unsafe)
        ReplaceAll(out, Code((unsigned char)c), std::string(1, c));
    return out;
}

CCSVSite::CCSVSite(const std::string& file, const std::string& sectionName) : filePath(file), section(sectionName)
{
    if (filePath.empty()) {
        std::string base;
        {
            std::lock_guard<std::mutex> lock(baseMutex);
            base = defaultBase;
        }
        name = "Torvale";
        // The paths are appended directly, so the base must bring its own final "/". Priority and
        // enabled keep their member defaults here.
        if (!base.empty()) {
            baseUrl = base;
            backtrackUrl = base + "nimbarcheck.php?action=backtrack&mydate=";
            triggerUrl = base + "nimbar.php?trigger=";
            csvFolderUrl = base + "csv/";
            masterCsvUrl = base + "csv/MasterCSV.csv";
        }
        ReadLastTime();
        return;
    }
    const CUrlString coder;
    auto read = [&](const char* key, const char* def) {
        std::string v = plat::ProfileGetString(section, key, def, filePath);
        // The limit applies to the raw value, before decoding shortens it.
        if (v.size() > kValueLimit)
            v.resize(kValueLimit);
        return v;
    };
    baseUrl = coder.Decode(read("C0", ""));
    backtrackUrl = QueryAddress(coder, read("C1", ""));
    c2 = coder.Decode(read("C2", ""));
    triggerUrl = QueryAddress(coder, read("C3", ""));
    csvFolderUrl = coder.Decode(read("C4", ""));
    masterCsvUrl = coder.Decode(read("C5", ""));
    name = coder.Decode(read("C6", ""));
    c7 = coder.Decode(read("C7", ""));
    c8 = coder.Decode(read("C8", ""));
    // C9 and C11 are kept undecoded, so a "%" in a password stays literal.
    credentials = read("C9", "");
    ftpTarget = read("C11", "");
    // A missing key counts as enabled, as does a value containing "on" in either case.
    enabled = UpperAnsi(read("Status", "ON")).find("ON") != std::string::npos;
    priority = plat::GetPrivateProfileInt(section.c_str(), "Priority", 100, filePath);
    ReadLastTime();
}

std::string CCSVSite::ReadLastTime()
{
    lastTime = plat::ProfileGetString(kLastTimes, section, "", GetSettingsIniPath());
    if (lastTime.size() > kLastTimeLimit)
        lastTime.resize(kLastTimeLimit);
    return lastTime;
}

// The cached lastTime is not touched, so GetBacktrackURL goes on using the old stamp until
// ReadLastTime runs again.
void CCSVSite::WriteLastTime(const std::string& value)
{
    WriteIniString(kLastTimes, section, value, GetSettingsIniPath());
}

std::string CCSVSite::GetBacktrackURL() const
{
    std::string compact;
    for (char c : lastTime)
        if (c != ' ' && c != ':' && c != '-')
            compact += c;
    // The stamp is the site's own text: it goes into the query encoded (a
    // stamp of digits stays as it is).
    return backtrackUrl + plat::PercentEncode(compact);
}

bool CCSVSite::GetFTPTarget(std::vector<CFTPInfo>& targets) const
{
    const std::size_t hostColon = ftpTarget.find(':');
    const std::size_t userColon = credentials.find(':');
    if (!enabled || hostColon == std::string::npos || userColon == std::string::npos)
        return false;
    CFTPInfo info;
    info.siteName = name;
    info.host = ftpTarget.substr(0, hostColon);
    unsigned long port = 0;
    // Reading stops at the first non-digit, and no digits give 0. "70000" passes 65535 at its
    // fifth digit and gives 0; leaving at once also keeps the number from overflowing.
    for (std::size_t i = hostColon + 1; i < ftpTarget.size() && ftpTarget[i] >= '0' && ftpTarget[i] <= '9'; ++i) {
        port = port * 10 + unsigned(ftpTarget[i] - '0');
        if (port > 65535) {
            port = 0;  // no port of this world: the default one
            break;
        }
    }
    info.port = static_cast<unsigned short>(port);
    info.user = credentials.substr(0, userColon);
    info.password = credentials.substr(userColon + 1);
    targets.push_back(std::move(info));
    return true;
}

bool CCSVSite::IsOwnHost(const std::string& url) const
{
    const std::string origin = UrlOrigin(url);
    // An empty origin is refused first, since it would equal the empty origin of a site that has
    // no address.
    return !origin.empty() && (origin == UrlOrigin(triggerUrl) || origin == UrlOrigin(baseUrl));
}

std::string CCSVSite::AppendCredentials(const std::string& url) const
{
    if (credentials.empty() || !IsOwnHost(url))
        return url;
    const std::size_t colon = credentials.find(':');
    const std::string user = credentials.substr(0, colon);
    std::string pass;
    // The password ends at a second ":" here: "u:p:q" sends "p", while GetFTPTarget takes "p:q".
    // Without a second one the count is huge and substr stops at the end.
    if (colon != std::string::npos)
        pass = credentials.substr(colon + 1, credentials.find(':', colon + 1) - colon - 1);
    // The pair starts with "&", so the address must already carry a query.
    return url + "&user=" + plat::PercentEncode(user) + "&pass=" + plat::PercentEncode(pass);
}

CCSVSites::CCSVSites(const std::string& file, bool all) : filePath(file)
{
    std::vector<std::string> names = plat::ProfileSectionNames(filePath);
    std::size_t chars = 0;
    for (const auto& n : names)
        chars += n.size() + 1;
    // Each name counts its length plus one: a lone "AB" makes 3 and gives the built-in site, a
    // lone "ABC" makes 4 and is loaded.
    if (chars < 4) {
        sites.push_back(std::make_unique<CCSVSite>(std::string(), std::string()));
    } else {
        for (const auto& n : names) {
            auto site = std::make_unique<CCSVSite>(filePath, n);
            if (all || site->enabled)
                sites.push_back(std::move(site));
        }
    }
    // The exchange sort by priority of the site list (equal priorities need
    // not keep their file order).
    for (std::size_t i = 0; i + 1 < sites.size(); ++i)
        for (std::size_t j = i + 1; j < sites.size(); ++j)
            if (sites[j]->priority < sites[i]->priority)
                std::swap(sites[i], sites[j]);
    // 10000 stands for no position, so the first search begins at index 0 and has no start site to
    // stop at.
    currentIndex = startIndex = 10000;
    // The cursor itself is the output argument: it lands on the first enabled site, or on 0 when
    // there is none.
    hasActiveSite = GetNextActiveIndex(currentIndex);
}

const CCSVSite* CCSVSites::GetSite(int index) const
{
    return index >= 0 && index < GetCount() ? sites[std::size_t(index)].get() : nullptr;
}

std::string CCSVSites::GetCurrentName() const
{
    const CCSVSite* s = GetSite(currentIndex);
    return s ? s->GetName() : std::string();
}

std::string CCSVSites::GetTriggerURL() const
{
    const CCSVSite* s = GetSite(currentIndex);
    return s ? s->GetTriggerURL() : std::string();
}

std::string CCSVSites::GetBacktrackURL() const
{
    const CCSVSite* s = GetSite(currentIndex);
    return s ? s->GetBacktrackURL() : std::string();
}

// Not const, because reading also refreshes the stamp that GetBacktrackURL uses.
std::string CCSVSites::GetLastTime()
{
    CCSVSite* s = currentIndex >= 0 && currentIndex < GetCount() ? sites[std::size_t(currentIndex)].get() : nullptr;
    return s ? s->ReadLastTime() : std::string();
}

void CCSVSites::SetLastTime(const std::string& value)
{
    if (CCSVSite* s = currentIndex >= 0 && currentIndex < GetCount() ? sites[std::size_t(currentIndex)].get() : nullptr)
        s->WriteLastTime(value);
}

void CCSVSites::ResetLastTimes()
{
    for (const auto& s : sites)
        s->WriteLastTime("");
}

int CCSVSites::GetFTPTargets(std::vector<CFTPInfo>& targets) const
{
    targets.clear();
    for (const auto& s : sites)
        s->GetFTPTarget(targets);
    return int(targets.size());
}

std::string CCSVSites::AddCredentials(const std::string& url, int index) const
{
    const CCSVSite* s = GetSite(index == -1 ? currentIndex : index);
    return s && index >= -1 ? s->AppendCredentials(url) : url;
}

bool CCSVSites::GetNextActiveIndex(int& index) const
{
    const int count = GetCount();
    auto step = [&](int i) { return i + 1 < count ? i + 1 : 0; };
    int i = currentIndex + 1 < count ? currentIndex + 1 : 0;
    if (i != currentIndex) {
        // The count bounds the walk when neither the current nor the start index lies in the list.
        // With 3 sites, current 1 and start 0, only site 2 is tried before the walk meets the
        // start.
        for (int n = 0; n < count; ++n) {
            if (i == startIndex)
                break;
            if (sites[std::size_t(i)]->enabled) {
                index = i;
                return true;
            }
            i = step(i);
            if (i == currentIndex)
                break;
        }
    }
    index = 0;
    return false;
}
