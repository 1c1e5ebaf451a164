#pragma once
// Bencode, the encoding of torrent files. A dictionary keeps its keys in
// unsigned byte order at every insertion, so it is always written in the order
// the format requires. The reader is strict and bounded (nesting at most 64).
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>

class BValue {
public:
    enum Kind { Unset = 0, String = 1, Integer = 2, List = 3, Dictionary = 4 };

    Kind kind() const { return kind_; }
    // Setting a value drops what the node held.
    void SetString(std::string bytes);
    void SetString(const void* data, std::size_t size) { SetString(std::string(static_cast<const char*>(data), size)); }
    void SetInteger(int64_t value);
    // An empty list or dictionary.
    void SetList();
    void SetDictionary();
    // A new unset child at the end. An unset node becomes a dictionary when a
    // (non-empty) key is given, a list otherwise.
    BValue& Add(const std::string& key = {});

    const std::string& str() const { return string_; }
    int64_t integer() const { return integer_; }
    const std::list<BValue>& list() const { return list_; }
    const std::multimap<std::string, BValue>& dict() const { return dict_; }
    // The first child of that key; null when absent or not a dictionary.
    const BValue* Find(const std::string& key) const;

    // Appends the encoding of this value.
    void Encode(std::string& out) const;
    std::string Encode() const
    {
        std::string s;
        Encode(s);
        return s;
    }

private:
    void Clear();
    Kind kind_ = Unset;
    std::string string_;
    int64_t integer_ = 0;
    std::list<BValue> list_;
    std::multimap<std::string, BValue> dict_;
};

// Reads one whole value; false with the reason (and its byte offset) on
// anything that is not exactly one well-formed value.
bool BDecode(std::string_view bytes, BValue& out, std::string* error = nullptr);
