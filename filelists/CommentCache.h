#pragma once
// The comment cache "TxtCache.tac": comment texts of CSV rows keyed by the
// low 32 bits of the file size and the CRC-32, so that a CSV written anew
// keeps the comments of the previous list. Read only (the program never
// writes the file); lives for one CSV-making pass.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ftxt {
    ftxt() = default;
    ftxt(std::string folder_, std::string name_, int64_t size_, uint32_t crc_, std::string comment_)
        : folder(std::move(folder_)), name(std::move(name_)), comment(std::move(comment_)),
          size(size_), crc(crc_) {}
    std::string folder;   // not stored in the file
    std::string name;
    std::string comment;
    int64_t size = 0;
    uint32_t crc = 0;
    bool SameAs(int64_t otherSize, uint32_t otherCrc) const
    {
        return static_cast<uint32_t>(size) == static_cast<uint32_t>(otherSize) && crc == otherCrc;
    }
};

class TxtCache {
public:
    // Reads the file; false when it cannot be opened or is damaged (empty
    // cache, red log line for a damaged one). A foreign header or version
    // leaves no entry list: Add answers false, Lookup "".
    bool Load(const std::string& path);
    bool Parse(const std::string& bytes);  // throws CacheFormatError when damaged
    ftxt* Find(const std::string& folder, const std::string& name, int64_t size, uint32_t crc);
    std::string Lookup(const std::string& folder, const std::string& name, int64_t size, uint32_t crc);
    bool Add(std::unique_ptr<ftxt> entry);
    bool HasEntries() const { return m_bHasList; }
    size_t EntryCount() const { return m_entries.size(); }
    int32_t GetSaveCount() const { return m_nSaveCount; }

private:
    std::string m_strFile;
    int32_t m_nSaveCount = 0;
    bool m_bHasList = true;
    std::vector<std::unique_ptr<ftxt>> m_entries;  // list order is the index order
};
