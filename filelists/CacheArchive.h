#pragma once
// The byte format of the checksum and comment cache files: the class
// library's archive of a header string, a version, one object list of
// entries of one class, and a save counter. Little-endian throughout.
//
// Strings: length byte (< 255), else 0xFF + 16-bit (< 0xFFFE), else 0xFF,
// 0xFFFF + 32-bit (0xFFFFFFFF: + 64-bit); 0xFF 0xFFFE marks a UTF-16 string
// whose length follows the same way. Counts: 16-bit, 0xFFFF + 32-bit, and
// 0xFFFFFFFF + 64-bit. Objects: 0xFFFF + schema + name length + name for a
// class first seen, 0x8000|index for a known class, 0x7FFF + 32-bit for a big
// index, a plain index for an object already read.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct CacheFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CacheArchiveReader {
public:
    CacheArchiveReader(const unsigned char* data, size_t size) : p(data), n(size) {}
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();
    int64_t I64() { return static_cast<int64_t>(U64()); }
    std::string String();
    uint64_t Count();
    // Reads the tag of the next list element. Returns true for a new object
    // of `className` (the class may be named here or referred to); false for
    // a reference to an object read before, whose element index goes to
    // `objectRef`. Throws on anything else.
    // `element` false for the list object itself (it cannot be referred to
    // as an element).
    bool ObjectOfClass(const char* className, bool schemaMustBeZero, size_t& objectRef,
                       bool element = true);
    bool AtEnd() const { return pos == n; }
    // Index (1-based, as the archive counts) of the last object started.
    size_t LastObjectIndex() const { return mapCount; }
    // Map index -> element index (SIZE_MAX for classes and the list).
    std::vector<size_t> objectOfIndex{SIZE_MAX};
    size_t elements = 0;

private:
    void Need(size_t k) const;
    const unsigned char* p;
    size_t n;
    size_t pos = 0;
    size_t mapCount = 0;                 // items archived so far
    std::vector<std::string> classOfIndex{std::string()};  // "" for objects
};

class CacheArchiveWriter {
public:
    void U8(uint8_t v) { out.push_back(static_cast<char>(v)); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void U64(uint64_t v);
    void String(const std::string& s);
    void Count(uint64_t n);
    // The list object of class CObList followed by its count.
    void BeginList(uint64_t count);
    // Tag of the next element of class `className` (schema 1).
    void ObjectTag(const char* className);
    std::string out;

private:
    uint32_t mapCount = 0;
    uint32_t elementClassIndex = 0;
};

// Header of both cache files and the versions.
constexpr const char* kCacheHeader = "NimbarCheckCacheFile";
constexpr int32_t kCacheVersion = 1005;
constexpr int32_t kCacheVersionOld = 1001;  // 32-bit sizes
