#include "model/RecordGone.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "foundation/IniStore.h"
#include "foundation/Log.h"
#include "foundation/TextUtils.h"
#include "foundation/ViewSink.h"
#include "model/CollectionInfo.h"
#include "model/CsvPlacing.h"
#include "platform/FileSystem.h"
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

std::set<std::string>& Away()
{
    static std::set<std::string> away;  // upper-case paths
    return away;
}

// How long the commands wait, in all, for a trigger file to be whole again.
constexpr auto kAwayWaitBound = std::chrono::seconds(30);

// One wait for each file that is not whole (upper-case path -> when its
// bound ends), shared by every command that needs the file whole,
// whichever began it: thirty records of one file wait one bound in all,
// not one each. A wait whose bound has passed stays until the file is seen
// whole: a command meanwhile judges the file as it stands, at once.
std::map<std::string, std::chrono::steady_clock::time_point>& Waits()
{
    static std::map<std::string, std::chrono::steady_clock::time_point> waits;
    return waits;
}

// The end of the file's wait, begun now unless it runs already (or ran out).
std::chrono::steady_clock::time_point WaitEnd(const std::string& file)
{
    std::lock_guard<std::mutex> lock(SaidMutex());
    return Waits().emplace(UpperAnsi(file), std::chrono::steady_clock::now() + kAwayWaitBound).first->second;
}

}  // namespace

bool SharedIniWhole(const std::string& file, bool wait)
{
    std::optional<std::chrono::steady_clock::time_point> until;  // the file's wait, once this call waits
    for (;;) {
        const bool readWhole = SharedIniReadWhole(file);
        // Each look is remembered: a change seen now is waited out.
        const bool whole = !plat::SharedFileChangedLately(file) && readWhole;
        if (whole)
            SharedFileBack(file);
        // A file saved in a form the program cannot read is not being
        // written: waiting for it helps nothing until it is saved again.
        if (whole || !wait || plat::OnProfileWindowThread() || plat::ProfileLockWaitStopped() ||
            plat::SharedFileInUnreadableForm(file))
            return whole;
        if (!until)
            until = WaitEnd(file);
        if (std::chrono::steady_clock::now() >= *until)
            return whole;
        if (!readWhole)
            SaySharedFileAway(file);  // once, as the wait begins
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool SharedIniReadWhole(const std::string& file)
{
    if (!plat::IsRegularFile(file))
        return false;
    const std::shared_ptr<const IniDoc> doc = IniDoc::Shared(file);
    return doc->IsLoaded() && !doc->WasCut() && !doc->Sections().empty();
}

void WaitForRecordsFile(const std::string& file, const std::string& section)
{
    if (!file.empty() && !section.empty() && !IniDoc::Shared(file)->FindSection(TrimBlanks(section)))
        SharedIniWhole(file, true);
}

bool SayRecordGoneOrAway(const std::string& file, const std::string& section, const std::string& awayLine,
                         const std::string& line)
{
    if (SharedIniWhole(file, false)) {
        SayRecordGone(file, section, line);
        return true;
    }
    SaySharedFileAway(file);
    AddLogLine(MakeRedText(awayLine), UpperAnsi(TrimBlanks(section)));
    return false;
}

void SaySharedFileAway(const std::string& file, const std::string& then)
{
    {
        std::lock_guard<std::mutex> lock(SaidMutex());
        if (!Away().insert(UpperAnsi(file)).second)
            return;
    }
    AddLogLine(file + " is away for the moment (missing, empty or being written): " +
               (then.empty() ? "what it holds stays listed, and it is read again once it is whole" : then));
}

void SharedFileBack(const std::string& file)
{
    std::lock_guard<std::mutex> lock(SaidMutex());
    Away().erase(UpperAnsi(file));
    Waits().erase(UpperAnsi(file));
}

namespace {

std::mutex& DropViewMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(const std::string&, const std::string&)>& DropView()
{
    static std::function<void(const std::string&, const std::string&)> view;
    return view;
}

}  // namespace

void SetKeptChangeDroppedView(std::function<void(const std::string& file, const std::string& section)> view)
{
    std::lock_guard<std::mutex> lock(DropViewMutex());
    DropView() = std::move(view);
}

std::string RecordGoneLine(const std::string& triggerFile, const std::string& section)
{
    return UpperAnsi(TrimBlanks(section)) + ": nothing written, " + triggerFile + " no longer holds [" +
           TrimBlanks(section) + "] (another program removed or renamed it); the trigger files are read again";
}

namespace {
bool SayRecordGoneJudged(const std::string& triggerFile, const std::string& section, const std::string& line);
}  // namespace

void InstallRecordGoneHandler()
{
    plat::SetProfileSectionGoneHandler(
        [](const std::string& triggerFile, const std::string& section, const std::string& renamedTo) {
            // A list moved for the record, which its gone section never came
            // to name, goes back to where the record names it (under its new
            // name, when it was renamed).
            TakeBackListOfDroppedMove(triggerFile, section, renamedTo);
            // The writer judged the section gone from the file read whole and
            // wrote nothing: said, though the file changed a moment ago (the
            // script's change took the section), and each time a write is
            // dropped (the row may stay while the reload waits for the file).
            if (!EqualsNoCase(TrimBlanks(section), "INFO"))
                SayRecordGoneJudged(triggerFile, section, RecordGoneLine(triggerFile, section));
        });
    plat::SetProfileDropHandler([](const std::string& file, const std::string& section, const std::string& renamedTo) {
        // A list moved for the record whose new place is not written goes
        // back to where the record names it: under its new name when it was
        // renamed (a section that took the old name since is another record).
        TakeBackListOfDroppedMove(file, section, renamedTo);
        // A file in a form the program does not read shows the row as the
        // user left it: there is nothing to read it again from.
        if (plat::SharedFileInUnreadableForm(file))
            return;
        std::function<void(const std::string&, const std::string&)> view;
        {
            std::lock_guard<std::mutex> lock(DropViewMutex());
            view = DropView();
        }
        if (view)
            view(file, section);
    });
}

namespace {

// The red line and the reload, the file judged whole by the caller.
bool SayRecordGoneJudged(const std::string& triggerFile, const std::string& section, const std::string& line)
{
    const std::string name = UpperAnsi(TrimBlanks(section));
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(SaidMutex());
        first = Said().insert(UpperAnsi(triggerFile + "\n" + TrimBlanks(section))).second;
    }
    // A command's own line is said each time the command is asked; the
    // plain account (of a write) once until the trigger files are read again.
    if (!line.empty())
        AddLogLine(MakeRedText(line), name);
    if (!first)
        return !line.empty();
    if (line.empty())
        AddLogLine(MakeRedText(RecordGoneLine(triggerFile, section)), name);
    if (ViewSink* sink = GetViewSink())
    {
        ViewMessage reload;
        reload.msg = MSG_RELOAD_TRIGGERS;
        sink->Post(reload);
    }
    return true;
}

}  // namespace

bool SayRecordGone(const std::string& triggerFile, const std::string& section, const std::string& line)
{
    if (EqualsNoCase(TrimBlanks(section), "INFO"))
        return false;  // the trigger's own section, which the program makes: no record of the script's
    if (!SharedIniWhole(triggerFile, false)) {
        // A part of the file, or none, says nothing of the record (nor one
        // changed a moment ago, not judged yet).
        if (!SharedIniReadWhole(triggerFile))
            SaySharedFileAway(triggerFile);
        return false;
    }
    return SayRecordGoneJudged(triggerFile, section, line);
}

void ForgetRecordsGone()
{
    std::lock_guard<std::mutex> lock(SaidMutex());
    Said().clear();
}

bool RecordSectionThere(const CCollectionInfo& c, const std::string& done)
{
    const std::string file = c.GetTriggerPath();
    if (file.empty())
        return true;
    // The parsed file is shared while it stays the same: a check of every
    // record reads it once.
    const std::shared_ptr<const IniDoc> doc = IniDoc::Shared(file);
    if (doc->FindSection(c.collectionName))
        return true;
    // Judged only from the file whole: waited for here, off the window thread.
    if (!SharedIniWhole(file, true)) {
        SaySharedFileAway(file);
        AddLogLine(MakeRedText(c.collectionName + ": nothing is done for it now, its trigger file " + file +
                       " is away or being written (its row stays)"),
                   c.collectionName);
        return false;
    }
    if (IniDoc::Shared(file)->FindSection(c.collectionName))
        return true;
    // Said gone once; the command asked again says why it is not done (only
    // while the file still reads whole: one changed meanwhile is said away).
    if (!SayRecordGone(file, c.collectionName) && !done.empty() && SharedIniWhole(file, false))
        AddLogLine(MakeRedText(UpperAnsi(c.collectionName) + " not " + done + ": " + file + " no longer holds [" +
                               c.collectionName + "] (another program removed or renamed it)"),
                   c.collectionName);
    return false;
}
