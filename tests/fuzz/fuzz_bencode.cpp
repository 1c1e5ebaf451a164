// The bencode reader that checks a written torrent: any input is read or
// refused cleanly, and what it reads encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "media/Bencode.h"
#include "tests/fuzz/FuzzTemp.h"  // the run's own folder

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    BValue value;
    std::string error;
    if (BDecode(text, value, &error) && value.Encode() != text)
        std::abort();
    return 0;
}
