// IniDoc, the read cache that also reads trigger files.
#include <string_view>

#include "foundation/IniStore.h"
#include "tests/fuzz/FuzzTemp.h"  // the run's own folder

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    IniDoc doc;
    doc.LoadText(text);
    (void)doc.GetString("INFO", "subfolder", {}, 260);
    (void)doc.GetString("INFO", "Name", "x", 260);
    IniDoc other;
    other.LoadText(text.substr(size / 2));
    doc.MergeDoc(other);
    doc.MergeText(text.substr(0, size / 3));
    return 0;
}
