#pragma once
// The two line splitters.
//  - CParseIt: splits at any of up to 8 delimiter characters, no quoting;
//    fields are numbered from 1, empty fields kept, n delimiters give n + 1
//    fields.
//  - CQStringParser: quote-aware splitter at one delimiter (CSV rows, the
//    script's poll entries); field 0 is the whole line, fields from 1.
#include <string>
#include <vector>

class CParseField {
public:
    CParseField() = default;
    explicit CParseField(std::string v) : value(std::move(v)) {}
    virtual int GetInt() const;        // leading decimal number, 0 when none
    virtual long GetLong() const;      // the same conversion
    virtual double GetDouble() const;  // leading floating-point number, 0 when none
    virtual const char* GetText() const { return value.c_str(); }
    CParseField& operator=(const std::string& s) { value = s; return *this; }
    CParseField& operator=(const char* s) { value = s ? s : ""; return *this; }
    CParseField(const CParseField&) = default;
    CParseField& operator=(const CParseField&) = default;
    virtual ~CParseField() = default;

    std::string value;
};

class CParseIt {
public:
    static constexpr std::size_t kMaxDelimiters = 8;
    static constexpr std::size_t kReadFileBytes = 2048;

    CParseIt() = default;
    // Copies the text, takes at most 8 delimiters and parses at once.
    CParseIt(const std::string& text, const std::string& delimiters);
    virtual ~CParseIt() = default;

    virtual bool IsDelimiter(char c) const;
    // Only when no text is held: reads the first 2048 bytes of the file
    // (Windows-form path) as the text; true when at least one byte was read.
    virtual bool ReadFile(const std::string& fileName);
    // Drops the text and every field; delimiters become a single comma.
    virtual void Reset();
    // Sets the delimiters, then ReadFile and, when that succeeded, Parse.
    virtual bool ParseFile(const std::string& fileName, const std::string& delimiters);
    virtual int GetCount() const { return count; }
    virtual const std::string& GetDelimiters() const { return delimiters; }
    virtual void SetDelimiters(const std::string& d);
    // False and nothing changed when a text is held already.
    virtual bool SetText(const std::string& text, const std::string& delimiters);
    virtual bool Parse();
    // A copy of field n, or an empty field when n is out of range.
    virtual CParseField GetField(int n) const;
    // Field n converted; false and `out` untouched when n is out of range.
    virtual bool GetInt(int n, int& out) const;
    virtual bool GetLong(int n, long& out) const;
    virtual bool GetDouble(int n, double& out) const;
    // Copies field n with its NUL into the buffer; false when n is out of
    // range or the buffer is too small (the buffer is then left as it was).
    virtual bool GetText(int n, char* buffer, std::size_t bufferSize) const;
    // Field n; out of range: `out` emptied and false.
    virtual bool GetString(int n, std::string& out) const;

    bool HasText() const { return hasText; }

private:
    bool InRange(int n) const { return n >= 1 && n <= count; }

    int count = 0;
    std::string delimiters = ",";
    std::vector<CParseField> fields;
    std::string text;
    bool hasText = false;
};

class CQStringParser {
public:
    static constexpr const char* kIndexError = "ERROR: Array index out of range.";

    CQStringParser() { items.emplace_back(); }
    // Splits at once. quote '\0' means no quoting.
    CQStringParser(const std::string& text, char delimiter = ',', char quote = '"');
    virtual ~CQStringParser() = default;

    int SetText(const std::string& text, char delimiter = ',', char quote = '"');
    int Parse();
    // 0: the whole text; 1..count: the fields; otherwise the text
    // "ERROR: Array index out of range.". stripQuotes removes every quote
    // character from the copy.
    std::string GetField(int index, bool stripQuotes = false) const;
    int GetCount() const { return count; }
    char GetDelimiter() const { return delimiter; }
    char GetQuote() const { return quote; }

private:
    std::vector<std::string> items;  // [0] whole text, [1..count] fields
    int count = 0;
    char delimiter = ',';
    char quote = '"';
};
