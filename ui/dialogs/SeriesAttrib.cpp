/*
 * Keeps a set of collection series, meaning names without their trailing number, and mirrors it in
 * one section of an ini file. Load comes first, since it sets the section and file that Save
 * writes; Add and Remove then change the set and rewrite that section. The program shares one
 * instance, filled by LoadSeriesAttrib.
 */
#include "ui/dialogs/SeriesAttrib.h"

#include "foundation/SettingsFiles.h"
#include "foundation/TextHelpers.h"
#include "model/ModelHooks.h"
#include "platform/ProfileIni.h"

#include <cctype>

namespace {
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
// The series of a name, without the blanks before its number: the section
// cannot keep trailing blanks, and a series read back must still match.
std::string SeriesOf(const std::string& name) {
    std::string s = RemoveTrailingDigits(name);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}
}  // namespace

void CSeriesAttrib::Load(const std::string& section, const std::string& file) {
    m_section = section;
    m_file = file;
    m_series.clear();
    const int n = plat::GetPrivateProfileInt(section.c_str(), "nCol", 0, file);
    for (int i = n; i >= 1; --i) {
        std::string v = plat::ProfileGetString(section, "Col" + std::to_string(i), "", file);
        if (v.size() > 79) v.resize(79);
        // The added "1" gives the stored text a number to strip, so it is reduced as a name is:
        // "SHOW " becomes "SHOW 1", then "SHOW". Entries with nothing left are dropped.
        if (!SeriesOf(v + "1").empty()) m_series[SeriesOf(Upper(v) + "1")] = "1";
    }
}

bool CSeriesAttrib::Contains(const std::string& collectionName) const {
    const std::string series = SeriesOf(collectionName);
    return !series.empty() && m_series.count(series) != 0;
}

void CSeriesAttrib::Add(const std::string& collectionName) {
    const std::string series = SeriesOf(collectionName);
    // A series already in the set causes no write.
    if (!series.empty() && m_series.emplace(series, "1").second) Save();
}

void CSeriesAttrib::Remove(const std::string& collectionName) {
    m_series.erase(SeriesOf(collectionName));
    Save();
}

std::string CSeriesAttrib::GetList() const {
    std::string out;
    for (const auto& [series, one] : m_series) {
        if (!out.empty()) out += ", ";
        out += series + "*";
    }
    return out;
}

void CSeriesAttrib::Save() const {
    // Until Load has named a file, changes stay in memory.
    if (m_file.empty()) return;
    // Entries are renumbered from 1, so going from three to two would otherwise leave the old Col3
    // behind.
    DeleteIniSection(m_section, m_file);
    int i = 0;
    for (const auto& [series, one] : m_series) WriteIniString(m_section, "Col" + std::to_string(++i), series, m_file);
    WriteIniInt(m_section, "nCol", i, m_file);
}

CSeriesAttrib& SeriesAttrib() {
    static CSeriesAttrib set;
    return set;
}

void LoadSeriesAttrib() {
    SeriesAttrib().Load("AutoSetup", GetSettingsIniPath());
}
