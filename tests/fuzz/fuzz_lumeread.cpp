// Lumeread's list reader and folder tree.
#include "lumeread/CsvModel.h"
#include "tests/fuzz/FuzzTemp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string native = FuzzWriteTemp(data, size, ".csv");
    std::string error;
    auto tree = lumeread::CCsvFolderTree::Open(native, nullptr, &error);
    return 0;
}
