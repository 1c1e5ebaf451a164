#pragma once
// The auto-setup series set: the series (a collection name without its
// trailing volume number, upper-cased) whose collections are set up
// automatically. Kept in memory and mirrored into one INI section:
// "nCol" = N and "Col1" .. "ColN", one series each. Every change rewrites
// the whole section. Window thread only.
#include <map>
#include <string>

class CSeriesAttrib {
public:
    // Remembers the section and file and reads the set from them.
    void Load(const std::string& section, const std::string& file);
    // Whether the name's series (RemoveTrailingDigits) is in the set; a name
    // that does not end in a digit, or is digits only, never is.
    bool Contains(const std::string& collectionName) const;
    void Add(const std::string& collectionName);
    void Remove(const std::string& collectionName);
    // "A*, B*": every series with "*", in the set's order.
    std::string GetList() const;
    size_t Size() const { return m_series.size(); }

private:
    void Save() const;
    std::string m_section, m_file;
    std::map<std::string, std::string> m_series;
};

// The program's one set, loaded from [AutoSetup] of NMC_Settings.ini.
CSeriesAttrib& SeriesAttrib();
// Loads the program's set and lets the collection records ask it.
void LoadSeriesAttrib();
