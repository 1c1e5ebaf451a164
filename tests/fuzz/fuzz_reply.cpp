// The repository's reply reader: the key map and the record it fills.
#include "foundation/HttpDownload.h"
#include "model/RepositoryCsv.h"

#include "FuzzTemp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    MyParser parser(text, "<br>");
    (void)parser.status.Lookup("ROWCOUNT", -1);
    CTorvaleInfoCSVInfo info(nullptr, nullptr);
    info.ParseReply(FuzzWindowsPath(FuzzWriteTemp(data, size, ".reply")));
    return 0;
}
