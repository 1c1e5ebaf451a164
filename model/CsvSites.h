#pragma once
// The CSV repository sites the script lists in "NB-csv-Reps.ini" (one
// section per site), as far as the repository update needs them: the
// enabled sites sorted by priority, each with its trigger query address and
// credentials, and a cursor on the current site. A list is built for one
// operation by the thread that uses it and read once; nothing is cached.
//
// Credentials ("C9", user:password) are appended only to addresses on the
// site's own host (scheme, host and port of its trigger or base address),
// percent-encoded, and are never logged.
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

    std::string baseUrl;      // C0
    std::string backtrackUrl; // C1
    std::string triggerUrl;   // C3, ends with "="
    std::string name;         // C6
    std::string credentials;  // C9: user ":" password
    int priority = 100;
    bool enabled = true;
    std::string filePath;
    std::string section;
};

class CCSVSites {
public:
    // Loads the list; with `all` false only the enabled sites are kept. A file
    // without usable sections gives the built-in site alone.
    CCSVSites(const std::string& filePath, bool all);

    std::string GetCurrentName() const;
    // The current site's trigger query address; "" when there is no current site.
    std::string GetTriggerURL() const;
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

// The built-in site's base address (ends with "/"); empty until the links
// layer sets it, and then the built-in site has no usable address.
void SetDefaultRepositoryBase(const std::string& base);
