// Trigger files: the [INFO] names of a trigger and the settings-file reader.
#include "foundation/IniStore.h"
#include "foundation/Log.h"
#include "model/SeriesData.h"
#include "tests/fuzz/FuzzTemp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string win = FuzzWindowsPath(FuzzWriteTemp(data, size, ".trg"));
    IniDoc::ForgetShared();  // the same path is rewritten on every run
    CSeriesData series(win);
    (void)GetTriggerShortName(win);
    (void)GetTriggerGroupPath(win);
    MyMapFileNew map(win);
    map.Load();
    (void)map.GetString("INFO", "Name", "");
    GetLogList().RemoveAll();  // what the readers logged: no state kept from one input to the next
    return 0;
}
