// The quote-aware splitter and the delimiter splitter.
#include "foundation/Parsers.h"
#include "tests/fuzz/FuzzTemp.h"  // the run's own folder

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    char delimiter = static_cast<char>(data[0]);
    char quote = static_cast<char>(data[1]);
    std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    CQStringParser q(text, delimiter, quote);
    for (int i = -1; i <= q.GetCount() + 1; ++i) {
        (void)q.GetField(i, false);
        (void)q.GetField(i, true);
    }
    CParseIt p(text, std::string(1, delimiter) + quote);
    for (int i = 0; i <= p.GetCount() + 1; ++i) {
        std::string s;
        int n;
        long l;
        double d;
        char buffer[16];
        p.GetString(i, s);
        p.GetInt(i, n);
        p.GetLong(i, l);
        p.GetDouble(i, d);
        p.GetText(i, buffer, sizeof buffer);
    }
    return 0;
}
