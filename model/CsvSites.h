#pragma once
// The CSV repository sites the script lists in "NB-csv-Reps.ini", sorted by
// priority, with a cursor on the current site and each site's last answered
// new-CSV check ([LastTimes] of "NMC_Settings.ini"). A list is built for one
// operation by the thread that uses it.
// Credentials go only to addresses on the site's own host, percent-encoded,
// and are never logged.
#include <memory>
#include <string>
#include <vector>

// The %XX coder of the site values: the unsafe set is 22 punctuation
// characters ("%" first), the bytes 1 to 32 and 124 to 255, replaced one
// character after another in that order.
class CUrlString {
public:
    CUrlString();
    std::string Encode(const std::string& text) const;
    std::string Decode(const std::string& text) const;

private:
    std::string unsafe;
};

// One FTP upload target: a site's "C11" (host ":" port) and "C9" (user ":"
// password; the password is everything after the first ":").
struct CFTPInfo {
    std::string siteName;
    std::string host;
    unsigned short port = 0;
    std::string user;
    std::string password;
};

class CCSVSite {
public:
    // Reads the section of the site list; an empty file path gives the
    // built-in site.
    CCSVSite(const std::string& filePath, const std::string& section);

    const std::string& GetName() const { return name; }
    const std::string& GetTriggerURL() const { return triggerUrl; }
    // The URL with "&user=" + user + "&pass=" + password appended when the
    // site has credentials and the URL lies on the site's own host; the URL
    // unchanged otherwise.
    std::string AppendCredentials(const std::string& url) const;
    // True when the address lies on the host of the site's trigger or base URL.
    bool IsOwnHost(const std::string& url) const;
    // The backtrack address followed by the last check time without its
    // blanks, ":" and "-" ("2013-05-04 12:30:00" -> "20130504123000").
    std::string GetBacktrackURL() const;
    // The site's [LastTimes] value (at most 62 characters), also kept in
    // lastTime; the write replaces it in the settings file at once.
    std::string ReadLastTime();
    void WriteLastTime(const std::string& value);
    // Appends the site's upload target when it is enabled and both C11 and
    // C9 hold a ":"; false (nothing appended) otherwise.
    bool GetFTPTarget(std::vector<CFTPInfo>& targets) const;

    std::string baseUrl;      // C0
    std::string backtrackUrl; // C1, ends with "="
    std::string c2;           // C2 (kept, unused)
    std::string triggerUrl;   // C3, ends with "="
    std::string csvFolderUrl; // C4 (kept, unused)
    std::string masterCsvUrl; // C5 (kept, unused)
    std::string name;         // C6
    std::string c7, c8;       // C7, C8 (kept, unused)
    std::string credentials;  // C9: user ":" password
    std::string ftpTarget;    // C11: host ":" port
    int priority = 100;
    bool enabled = true;
    std::string filePath;
    std::string section;
    std::string lastTime;     // [LastTimes], as the site sent it
};

class CCSVSites {
public:
    // Loads the list; with `all` false only the enabled sites are kept. A file
    // without usable sections gives the built-in site alone.
    CCSVSites(const std::string& filePath, bool all);

    std::string GetCurrentName() const;
    // The current site's trigger query address; "" when there is no current site.
    std::string GetTriggerURL() const;
    // The current site's backtrack query with its last check time; "" when
    // there is no current site.
    std::string GetBacktrackURL() const;
    // Re-reads the current site's last check time; "" without a current site.
    std::string GetLastTime();
    // Writes the current site's last check time (nothing without one).
    void SetLastTime(const std::string& value);
    // Empties the last check time of every listed site (the keys stay).
    void ResetLastTimes();
    // Replaces the contents of `targets` with the upload target of every
    // listed site that has one, in list order; the number of targets.
    int GetFTPTargets(std::vector<CFTPInfo>& targets) const;
    // The credentials of the site (-1: the current one); other indexes leave
    // the URL unchanged.
    std::string AddCredentials(const std::string& url, int index = -1) const;
    // The next enabled site after the current one, wrapping, stopping at the
    // current site or the start index: true with its index, else false and 0.
    bool GetNextActiveIndex(int& index) const;
    int GetCount() const { return int(sites.size()); }
    const CCSVSite* GetSite(int index) const;

    std::string filePath;
    std::vector<std::unique_ptr<CCSVSite>> sites;
    int currentIndex = 10000;
    int startIndex = 10000;
    bool hasActiveSite = false;
};

// The built-in site's base address (ends with "/"): RepositoryAddress of
// section [Web] in nimbarcheck.ini, which the links layer reads at start-up.
// While it is empty the built-in site has no address and is not asked.
void SetDefaultRepositoryBase(const std::string& base);
std::string GetDefaultRepositoryBase();
// Whether a site's query address (C1 or C3, completed with "=") is an
// address at all: a site without one is not asked.
bool HasQueryAddress(const std::string& queryUrl);
