#pragma once
// A text of a file entry that many entries share (a folder) or few entries
// have at all (a planned place, a read error, an archive path): one pointer,
// null when empty, to a text that never changes once made. Copies share the
// text (an atomic count); assigning gives the entry a new text. It reads as
// a const std::string&, so a list of millions of entries pays 8 bytes for
// each such field instead of a whole string, and its rows' folder once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

class EntryText {
public:
    EntryText() = default;
    EntryText(std::string text)  // NOLINT: reads where a string was
    {
        if (!text.empty())
            p_ = new Block{{1}, std::move(text)};
    }
    EntryText(const char* text) : EntryText(std::string(text)) {}  // NOLINT
    EntryText(const EntryText& o) noexcept : p_(o.p_)
    {
        if (p_)
            p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    EntryText(EntryText&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    EntryText& operator=(EntryText o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }
    EntryText& operator=(std::string text) { return *this = EntryText(std::move(text)); }
    EntryText& operator=(const char* text) { return *this = EntryText(std::string(text)); }
    ~EntryText() { Release(); }

    const std::string& str() const { return p_ ? p_->text : Empty(); }
    // The empty text every empty EntryText reads as.
    static const std::string& Empty()
    {
        static const std::string empty;
        return empty;
    }
    operator const std::string&() const { return str(); }  // NOLINT
    operator std::string_view() const { return str(); }    // NOLINT

    bool empty() const { return p_ == nullptr; }
    std::size_t size() const { return str().size(); }
    std::size_t length() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    char operator[](std::size_t i) const { return str()[i]; }
    char back() const { return str().back(); }
    char front() const { return str().front(); }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }
    std::string substr(std::size_t at, std::size_t n = std::string::npos) const { return str().substr(at, n); }
    std::size_t find(std::string_view what, std::size_t at = 0) const { return str().find(what, at); }
    std::size_t find(char what, std::size_t at = 0) const { return str().find(what, at); }
    std::size_t rfind(std::string_view what, std::size_t at = std::string::npos) const { return str().rfind(what, at); }
    std::size_t rfind(char what, std::size_t at = std::string::npos) const { return str().rfind(what, at); }
    void clear() { *this = EntryText(); }
    // True when both share one text (not only equal ones).
    bool SharesWith(const EntryText& o) const { return p_ == o.p_; }

    friend bool operator==(const EntryText& a, const EntryText& b) { return a.p_ == b.p_ || a.str() == b.str(); }
    friend bool operator==(const EntryText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const EntryText& a, const char* b) { return a.str() == b; }
    friend bool operator<(const EntryText& a, const EntryText& b) { return a.str() < b.str(); }
    friend std::string operator+(const EntryText& a, const EntryText& b) { return a.str() + b.str(); }
    friend std::string operator+(const EntryText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const std::string& a, const EntryText& b) { return a + b.str(); }
    friend std::string operator+(const EntryText& a, const char* b) { return a.str() + b; }
    friend std::string operator+(const char* a, const EntryText& b) { return a + b.str(); }
    friend std::string operator+(const EntryText& a, char b) { return a.str() + b; }
    friend std::ostream& operator<<(std::ostream& out, const EntryText& t) { return out << t.str(); }

private:
    struct Block {
        std::atomic<unsigned> refs;
        std::string text;
    };
    void Release()
    {
        if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete p_;
        p_ = nullptr;
    }
    Block* p_ = nullptr;
};

// A file entry's name: 24 bytes that hold a name of up to 23 bytes in
// place (most file names), or point to a block of its own. It reads as a
// std::string_view, and as a std::string where one is needed.
class NameText {
public:
    NameText() { Set({}); }
    NameText(std::string_view text) { Set(text); }    // NOLINT: reads where a string was
    NameText(const std::string& text) { Set(text); }  // NOLINT
    NameText(const char* text) { Set(text); }         // NOLINT
    NameText(const NameText& o) { Set(o.view()); }
    NameText& operator=(const NameText& o)
    {
        if (this != &o) {
            NameText copy(o);
            Swap(copy);
        }
        return *this;
    }
    NameText& operator=(std::string_view text) { return *this = NameText(text); }
    NameText& operator=(const std::string& text) { return *this = NameText(std::string_view(text)); }
    NameText& operator=(const char* text) { return *this = NameText(std::string_view(text)); }
    ~NameText() { Free(); }

    std::string_view view() const
    {
        return OnHeap() ? std::string_view(heap_.data, heap_.size)
                        : std::string_view(bytes_, kInline - std::size_t(bytes_[kInline]));
    }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }  // NOLINT
    operator std::string() const { return str(); }        // NOLINT

    bool empty() const { return view().empty(); }
    std::size_t size() const { return view().size(); }
    std::size_t length() const { return view().size(); }
    const char* c_str() const { return OnHeap() ? heap_.data : bytes_; }
    const char* data() const { return c_str(); }
    char operator[](std::size_t i) const { return view()[i]; }
    char back() const { return view().back(); }
    char front() const { return view().front(); }
    std::string_view::const_iterator begin() const { return view().begin(); }
    std::string_view::const_iterator end() const { return view().end(); }
    std::string substr(std::size_t at, std::size_t n = std::string::npos) const
    {
        return std::string(view().substr(at, n));
    }
    std::size_t find(std::string_view what, std::size_t at = 0) const { return view().find(what, at); }
    std::size_t find(char what, std::size_t at = 0) const { return view().find(what, at); }
    std::size_t rfind(std::string_view what, std::size_t at = std::string::npos) const { return view().rfind(what, at); }
    std::size_t rfind(char what, std::size_t at = std::string::npos) const { return view().rfind(what, at); }
    void clear() { *this = NameText(); }

    friend bool operator==(const NameText& a, const NameText& b) { return a.view() == b.view(); }
    friend bool operator==(const NameText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const NameText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const NameText& a, const char* b) { return a.view() == b; }
    friend bool operator<(const NameText& a, const NameText& b) { return a.view() < b.view(); }
    friend std::string operator+(const NameText& a, const NameText& b) { return a.str().append(b.view()); }
    friend std::string operator+(const NameText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const std::string& a, const NameText& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(std::string&& a, const NameText& b) { return std::move(a.append(b.view())); }
    friend std::string operator+(const NameText& a, const char* b) { return a.str() + b; }
    friend std::string operator+(const char* a, const NameText& b) { return std::string(a).append(b.view()); }
    friend std::string operator+(const NameText& a, char b) { return a.str() + b; }
    friend std::string operator+(const EntryText& a, const NameText& b) { return a.str() + b; }
    friend std::ostream& operator<<(std::ostream& out, const NameText& t) { return out << t.view(); }

private:
    // In place, bytes_[kInline] holds kInline minus the length: 0 for a
    // name of 23 bytes, which is then its terminating NUL as well.
    static constexpr std::size_t kInline = 23;
    static constexpr char kOnHeap = char(0x7F);
    struct Heap {
        char* data;
        std::size_t size;
    };
    bool OnHeap() const { return bytes_[kInline] == kOnHeap; }
    void Set(std::string_view text)
    {
        if (text.size() <= kInline) {
            if (!text.empty())
                std::memcpy(bytes_, text.data(), text.size());
            bytes_[text.size()] = '\0';
            bytes_[kInline] = char(kInline - text.size());
        } else {
            heap_.data = new char[text.size() + 1];
            std::memcpy(heap_.data, text.data(), text.size());
            heap_.data[text.size()] = '\0';
            heap_.size = text.size();
            bytes_[kInline] = kOnHeap;
        }
    }
    void Free()
    {
        if (OnHeap())
            delete[] heap_.data;
    }
    void Swap(NameText& o)
    {
        char t[sizeof bytes_];
        std::memcpy(t, bytes_, sizeof t);
        std::memcpy(bytes_, o.bytes_, sizeof t);
        std::memcpy(o.bytes_, t, sizeof t);
    }
    union {
        char bytes_[kInline + 1];
        Heap heap_;
    };
};
