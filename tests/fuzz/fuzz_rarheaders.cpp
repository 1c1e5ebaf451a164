// RAR 4 / RAR 5 header reader.
#include "filelists/FileList.h"
#include "tests/fuzz/FuzzTemp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string native = FuzzWriteTemp(data, size, ".rar");
    RarHeaders headers;
    std::string error;
    ReadRarHeaders(native, headers, &error);
    return 0;
}
