#include "model/RecordGone.h"

#include <mutex>
#include <set>

#include "foundation/IniStore.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "model/CollectionInfo.h"
#include "platform/ProfileIni.h"

namespace {

std::mutex& SaidMutex()
{
    static std::mutex m;
    return m;
}

std::set<std::string>& Said()
{
    static std::set<std::string> said;  // upper-case "file\nsection"
    return said;
}

}  // namespace

void InstallRecordGoneHandler()
{
    plat::SetProfileSectionGoneHandler(
        [](const std::string& triggerFile, const std::string& section) { SayRecordGone(triggerFile, section); });
}

void SayRecordGone(const std::string& triggerFile, const std::string& section, const std::string& line)
{
    if (EqualsNoCase(TrimBlanks(section), "INFO"))
        return;  // the trigger's own section, which the program makes: no record of the script's
    {
        std::lock_guard<std::mutex> lock(SaidMutex());
        if (!Said().insert(UpperAnsi(triggerFile + "\n" + TrimBlanks(section))).second)
            return;
    }
    const std::string name = UpperAnsi(TrimBlanks(section));
    AddLogLine(MakeRedText(!line.empty() ? line
                                         : name + ": nothing written, " + triggerFile + " no longer holds [" +
                                               TrimBlanks(section) +
                                               "] (another program removed or renamed it); the trigger files are "
                                               "read again"),
               name);
    if (ViewSink* sink = GetViewSink())
    {
        ViewMessage reload;
        reload.msg = MSG_RELOAD_TRIGGERS;
        sink->Post(reload);
    }
}

void ForgetRecordsGone()
{
    std::lock_guard<std::mutex> lock(SaidMutex());
    Said().clear();
}

bool RecordSectionThere(const CCollectionInfo& c)
{
    const std::string file = c.GetTriggerPath();
    if (file.empty())
        return true;
    // The parsed file is shared while it stays the same: a check of every
    // record reads it once.
    const std::shared_ptr<const IniDoc> doc = IniDoc::Shared(file);
    if (doc->FindSection(c.collectionName))
        return true;
    if (!doc->IsLoaded() || doc->WasCut())
        return true;  // unreadable now, or its section may be the one still being written: not judged now
    SayRecordGone(file, c.collectionName);
    return false;
}
