/*
 * Builds, writes and reads trees of bencoded values. A BValue node has one kind at a time: the
 * setters empty it first, Add grows a list or dictionary, and Encode walks the tree and appends to
 * one string. BDecode goes the other way with a Reader, a recursive parser whose methods share a
 * position and the first error. The caller's value is replaced only after the whole input has been
 * accepted.
 */
#include "media/Bencode.h"

#include <charconv>

// Empties every store, not just the one in use, so the accessors of the other kinds give empty or
// zero results after a change of kind.
void BValue::Clear()
{
    kind_ = Unset;
    string_.clear();
    integer_ = 0;
    list_.clear();
    dict_.clear();
}

// The bytes come by value, so a node may be given its own string: the copy exists before Clear
// empties the old one.
void BValue::SetString(std::string bytes)
{
    Clear();
    kind_ = String;
    string_ = std::move(bytes);
}

void BValue::SetInteger(int64_t value)
{
    Clear();
    kind_ = Integer;
    integer_ = value;
}

void BValue::SetList()
{
    Clear();
    kind_ = List;
}

void BValue::SetDictionary()
{
    Clear();
    kind_ = Dictionary;
}

BValue& BValue::Add(const std::string& key)
{
    if (kind_ == Unset)
        kind_ = key.empty() ? List : Dictionary;
    // Both containers are node-based, so the returned reference stays valid while more children
    // are added, until the parent is cleared or reset.
    if (kind_ == Dictionary)
        return dict_.emplace(key, BValue())->second;  // after equal keys
    // A string or integer node loses its value and becomes a list, even when a key was given; a
    // list ignores the key.
    if (kind_ != List)
        Clear(), kind_ = List;
    return list_.emplace_back();
}

const BValue* BValue::Find(const std::string& key) const
{
    if (kind_ != Dictionary)
        return nullptr;
    auto it = dict_.find(key);
    return it == dict_.end() ? nullptr : &it->second;
}

// A dictionary with a = 1 and b = a list holding "xy" is written as d1:ai1e1:bl2:xyee. Children
// must be set before encoding, as an unset one below a key leaves that key without a value.
void BValue::Encode(std::string& out) const
{
    switch (kind_) {
    case String:
        out += std::to_string(string_.size());
        out += ':';
        out += string_;
        break;
    case Integer:
        out += 'i';
        out += std::to_string(integer_);
        out += 'e';
        break;
    case List:
        out += 'l';
        for (const BValue& v : list_)
            v.Encode(out);
        out += 'e';
        break;
    case Dictionary:
        out += 'd';
        for (const auto& [key, v] : dict_) {
            out += std::to_string(key.size());
            out += ':';
            out += key;
            v.Encode(out);
        }
        out += 'e';
        break;
    case Unset:
        break;  // an unset node writes nothing
    }
}

namespace {

struct Reader {
    std::string_view in;
    std::size_t pos = 0;
    std::string error;

    // Keeps the first reason, which is the one nearest the cause, and returns false so that
    // callers can fail in one statement.
    bool Fail(const std::string& what)
    {
        if (error.empty())
            error = what + " at byte " + std::to_string(pos);
        return false;
    }

    // Digits up to `end`; no sign, no leading zero unless the number is 0.
    bool Number(char end, bool allowSign, int64_t& value)
    {
        std::size_t stop = in.find(end, pos);
        if (stop == std::string_view::npos)
            return Fail("unterminated number");
        std::string_view text = in.substr(pos, stop - pos);
        std::string_view digits = allowSign && !text.empty() && text[0] == '-' ? text.substr(1) : text;
        // "0" passes, while "", "-", "01" and "-0" are refused; for "-0" the digits are shorter
        // than the text, which shows the sign.
        if (digits.empty() || (digits[0] == '0' && (digits.size() > 1 || digits.size() != text.size())))
            return Fail("malformed number");
        // Numbers outside 64 bits come back as an error, and the end pointer catches stray
        // characters, as in "1x".
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || p != text.data() + text.size())
            return Fail("malformed number");
        pos = stop + 1;
        return true;
    }

    bool String(std::string& out)
    {
        int64_t length = 0;
        if (!Number(':', false, length))
            return false;
        // The cast makes a negative length huge, so this test refuses it as well. The position is
        // never beyond the end here, so the subtraction cannot wrap.
        if (static_cast<uint64_t>(length) > in.size() - pos)
            return Fail("string runs past the end");
        out.assign(in.substr(pos, static_cast<std::size_t>(length)));
        pos += static_cast<std::size_t>(length);
        return true;
    }

    bool Value(BValue& out, int depth)
    {
        // The outermost value has depth 0. The bound keeps hostile or broken input from using up
        // the stack through recursion.
        if (depth > 64)
            return Fail("nesting too deep");
        if (pos >= in.size())
            return Fail("unexpected end");
        const char c = in[pos];
        if (c == 'i') {
            ++pos;
            int64_t v = 0;
            if (!Number('e', true, v))
                return false;
            out.SetInteger(v);
            return true;
        }
        if (c == 'l' || c == 'd') {
            ++pos;
            const bool isDict = c == 'd';
            BValue node;
            if (isDict)
                node.SetDictionary();
            else
                node.SetList();
            std::string lastKey;
            bool first = true;
            // The loop stops at the closing 'e' or at the end of input; the test after it tells
            // the two apart.
            while (pos < in.size() && in[pos] != 'e') {
                if (isDict) {
                    std::string key;
                    if (!String(key))
                        return false;
                    if (key.empty())
                        return Fail("empty key");
                    // Only a smaller key is refused, so equal neighbours pass and are both kept.
                    // The comparison is by unsigned byte, the same order the dictionary uses.
                    if (!first && key < lastKey)
                        return Fail("keys out of order");
                    first = false;
                    lastKey = key;
                    // The child is parsed straight into its place in the tree, one level deeper.
                    if (!Value(node.Add(key), depth + 1))
                        return false;
                } else if (!Value(node.Add(), depth + 1)) {
                    return false;
                }
            }
            if (pos >= in.size())
                return Fail(isDict ? "unterminated dictionary" : "unterminated list");
            ++pos;
            out = std::move(node);
            return true;
        }
        // The digit is not skipped, because it is already part of the string's length.
        if (c >= '0' && c <= '9') {
            std::string s;
            if (!String(s))
                return false;
            out.SetString(std::move(s));
            return true;
        }
        return Fail("unexpected byte");
    }
};

}  // namespace

bool BDecode(std::string_view bytes, BValue& out, std::string* error)
{
    Reader r{bytes};
    BValue v;
    bool ok = r.Value(v, 0);
    // Input must end with the value: "i1ei2e" reads 1, stops at byte 3 and fails.
    if (ok && r.pos != bytes.size())
        ok = r.Fail("bytes after the value");
    if (!ok) {
        if (error)
            *error = r.error;
        return false;
    }
    out = std::move(v);
    return true;
}
