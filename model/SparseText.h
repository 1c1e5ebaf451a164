#pragma once
// SparseText: a text field of a record that usually holds its default (empty,
// or "N/A" for NaText). It takes one pointer where a std::string takes 32
// bytes: the text is kept on the heap once it first differs from the
// default, and reads as that default until then. A collection record holds
// many such fields, and a large trigger file many records.
// It reads as a const std::string& wherever one is asked for; a change goes
// through assignment (or clear/+=), never through a reference to the text.
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace mdl {

struct EmptyTextDefault {
    static const std::string& Text()
    {
        static const std::string text;
        return text;
    }
};

struct NaTextDefault {
    static const std::string& Text()
    {
        static const std::string text = "N/A";
        return text;
    }
};

template <class Default>
class BasicSparseText {
public:
    BasicSparseText() = default;
    BasicSparseText(const BasicSparseText& other) { Set(other.str()); }
    BasicSparseText(BasicSparseText&& other) noexcept = default;
    BasicSparseText(const std::string& text) { Set(text); }
    BasicSparseText(std::string&& text) { Set(std::move(text)); }
    BasicSparseText(const char* text) { Set(std::string(text)); }
    BasicSparseText& operator=(const BasicSparseText& other)
    {
        if (this != &other)
            Set(other.str());
        return *this;
    }
    BasicSparseText& operator=(BasicSparseText&& other)
    {
        if (this == &other)
            return *this;
        if (!held)
            held = std::move(other.held);
        else if (other.held)
            *held = std::move(*other.held);
        else
            *held = Default::Text();
        return *this;
    }
    BasicSparseText& operator=(const std::string& text)
    {
        Set(text);
        return *this;
    }
    BasicSparseText& operator=(std::string&& text)
    {
        Set(std::move(text));
        return *this;
    }
    BasicSparseText& operator=(const char* text)
    {
        Set(std::string(text));
        return *this;
    }
    BasicSparseText& operator+=(std::string_view more)
    {
        std::string whole = str();
        whole += more;
        Set(std::move(whole));
        return *this;
    }

    const std::string& str() const { return held ? *held : Default::Text(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }

    bool empty() const { return str().empty(); }
    std::size_t size() const { return str().size(); }
    std::size_t length() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    void clear() { Set(std::string()); }
    std::string substr(std::size_t pos = 0, std::size_t n = std::string::npos) const { return str().substr(pos, n); }
    std::size_t find(std::string_view what, std::size_t pos = 0) const { return str().find(what, pos); }
    std::size_t find(char c, std::size_t pos = 0) const { return str().find(c, pos); }
    char operator[](std::size_t i) const { return str()[i]; }
    char front() const { return str().front(); }
    char back() const { return str().back(); }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }

    friend bool operator==(const BasicSparseText& a, const BasicSparseText& b) { return a.str() == b.str(); }
    friend bool operator==(const BasicSparseText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const BasicSparseText& a, const char* b) { return a.str() == b; }
    friend std::string operator+(const BasicSparseText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const std::string& a, const BasicSparseText& b) { return a + b.str(); }
    friend std::string operator+(const BasicSparseText& a, const char* b) { return a.str() + b; }
    friend std::string operator+(const char* a, const BasicSparseText& b) { return a + b.str(); }
    friend std::string operator+(const BasicSparseText& a, char b) { return a.str() + b; }
    friend std::string operator+(char a, const BasicSparseText& b) { return a + b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const BasicSparseText& t) { return out << t.str(); }

private:
    // A text once kept stays the same object from then on (as a
    // std::string member would): a reference to it taken before a change
    // still reads the field.
    void Set(std::string text)
    {
        if (held)
            *held = std::move(text);
        else if (text != Default::Text())
            held = std::make_unique<std::string>(std::move(text));
    }
    std::unique_ptr<std::string> held;  // null: the default
};

// Usually empty.
using SparseText = BasicSparseText<EmptyTextDefault>;
// Usually "N/A".
using NaText = BasicSparseText<NaTextDefault>;

// SharedText: a text many records hold alike (the settings store's shard of
// a collection: one file for every name of a first letter). Equal texts set
// on one thread share one copy; the text itself is never changed, only
// replaced, so a reference taken from str() lasts only until the next change.
class SharedText {
public:
    SharedText() = default;
    SharedText(const std::string& text) { Set(text); }
    SharedText& operator=(const std::string& text)
    {
        Set(text);
        return *this;
    }

    const std::string& str() const
    {
        static const std::string none;
        return held ? *held : none;
    }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    bool empty() const { return str().empty(); }
    std::size_t size() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    void clear() { held.reset(); }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const SharedText& a, const char* b) { return a.str() + b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.str(); }

private:
    void Set(const std::string& text)
    {
        if (text.empty()) {
            held.reset();
            return;
        }
        if (held && *held == text)
            return;
        // The texts this thread set last, looked at newest first.
        constexpr std::size_t kKept = 64;
        thread_local std::shared_ptr<const std::string> recent[kKept];
        thread_local std::size_t nextSlot = 0;
        for (std::size_t i = 0; i < kKept; ++i) {
            const std::shared_ptr<const std::string>& r = recent[(nextSlot + kKept - 1 - i) % kKept];
            if (!r)
                break;
            if (*r == text) {
                held = r;
                return;
            }
        }
        held = std::make_shared<const std::string>(text);
        recent[nextSlot] = held;
        nextSlot = (nextSlot + 1) % kKept;
    }
    std::shared_ptr<const std::string> held;  // null: empty
};

}  // namespace mdl
