// Default folder of a collection and the application of its setup.
#include "foundation/Log.h"
#include "foundation/TextHelpers.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "foundation/FileUtils.h"
#include "foundation/ShownValues.h"
#include "model/AccessorSupport.h"
#include "model/ModelHooks.h"
#include "model/CollectionInfo.h"
#include "model/FolderTaking.h"
#include "model/SweepGuard.h"
#include "model/CsvNames.h"
#include "model/CsvPlacing.h"
#include "model/RecordGone.h"
#include "platform/ProfileIni.h"
#include "model/ModelIni.h"
#include "model/NimbarCheckDoc.h"
#include "model/PathTemplates.h"
#include "model/ProgramSettings.h"
#include "model/TriggerSettings.h"
#include "model/KnownFiles.h"
#include "model/SetupEdit.h"
#include "platform/FileSystem.h"

#include <filesystem>

using namespace acc;

std::string CCollectionInfo::GetDefaultPath(bool usePrevious) const
{
    const std::string previous = GetPreviousVolumePlace();
    std::string base;
    bool haveBase = false;
    if (usePrevious && GetEffectiveUsePrevious(GetTriggerCopy())) {
        const std::string p = StripTrailingBackslashes(AddTrailingBackslash(TrimBlanks(previous)));
        const auto slash = p.rfind('\\');
        if (!previous.empty() && slash != std::string::npos) {
            base = p.substr(0, slash);
            haveBase = true;
        }
    }
    if (!haveBase)
        base = BuildCollectionBaseFolder(GetTriggerCopy(), GetCSVGroup(), -1);
    std::string folder = CollapseDoubleBlanks(AddTrailingBackslash(base) + GetTemplateLastFolder(-1));
    if (GetProgramSettings().removeVin)
        folder = StripCommunityPrefix(folder);
    return AddTrailingBackslash(folder);
}

void CCollectionInfo::SetPathOnly(const std::string& path)
{
    const std::string taken = FolderAsWritten(path);  // (a look at the disk: before the lock)
    RecordLock lock = LockRecord();
    const KnownFiles::RecordEdit edit(*this);
    const std::string old = folderPath;
    folderPath = taken;
    if (folderPath != old)
        KnownFiles::RecordChanged(*this);
    // The old folder stays as it is, emptied or not: nothing tells that the
    // program made it rather than the user.
    WrotePathOrKept(old);
}

int CCollectionInfo::MatchesName(const std::string& text) const
{
    if (text == collectionName)
        return 1;
    std::string cut = text;
    while (cut.size() > 1 && cut.back() >= '0' && cut.back() <= '9')
        cut.pop_back();
    if (cut.size() < 3)
        return 0;
    return collectionName.find(cut) != std::string::npos ? 2 : 0;
}

void CCollectionInfo::SetVerifiedFromCSV()
{
    RecordLock lock = LockRecord();
    if (csvPath.empty())
        return;
    SetVerified(CountCSVLines(csvPath));
    const int64_t s = GetCSVContentSize();
    verifiedSize = s;
    WriteBInt(*this, "VerifiedSize", s);
    SetSize(s);
    if (state == COLL_OFFLINE)
        SetCount(verifiedCount);
}

namespace {
int CountFolderFiles(const std::string& folder)
{
    if (auto& h = GetModelHooks().countFolderFiles)
        return h(folder);
    namespace fs = std::filesystem;
    std::error_code ec;
    int n = 0;
    const std::string native = plat::NativePath(folder);
    if (native.empty())
        return 0;
    plat::FolderIdSet entered;  // a folder met again (through a mount) is not counted twice
    plat::FirstEntry(native, entered);
    for (fs::recursive_directory_iterator it(native, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec) && !plat::FirstEntry(it->path().string(), entered))
            it.disable_recursion_pending();
        else if (it->is_regular_file(ec))
            ++n;
    }
    return n;
}
}  // namespace

void ReadForSetup(CCollectionInfo& c, SetupEdit& edit)
{
    // The record as its trigger file's section holds it now (the dialog
    // shows that), and its state of the CSV.
    c.RefreshFromSettings();
    c.GetCSVState();
    CollectionSetupValues& values = edit.values;
    std::string name;
    bool notSetUp = false;
    {
        RecordLock lock = c.LockRecord();
        values.csvPath = c.csvPath;
        values.folderPath = c.folderPath;
        values.collectionName = name = c.collectionName;
        values.triggerPath = c.GetTriggerPath();
        values.displayName = c.displayName;
        values.iOwnCsv = c.iOwnCsv;
        notSetUp = c.state == COLL_NOT_SET_UP || c.state == COLL_NOT_LOADED;
        values.autoUpdate = c.autoUpdate;
        values.autoGetCsv = c.autoGetCsv;
    }
    if (notSetUp) {
        values.autoUpdate = ProgramAutoUpdate();
        values.autoGetCsv = ProgramAutoGetCSV();
    }
    values.leechChannel = c.ReadLeechChannel(false);
    values.leechNetwork = c.ReadLeechNetwork(false);
    edit.notSetUp = notSetUp;
    edit.shownCsv = values.csvPath;
    edit.shownFolder = values.folderPath;
    edit.shownName = values.displayName;
    // The record's flags as the dialog shows them: OK writes those the user
    // changed, unless another program changed one meanwhile (said in red).
    // A record not set up yet shows the program's defaults, which OK gives it.
    ShownValues& shown = edit.shown;
    const std::string store = mdl::GetCollectionStore().GetShardPath(name);
    auto flag = [](bool on) { return ShownValues::Value(on ? "1" : "0"); };
    auto own = [](bool on) { return on ? ShownValues::Value("1") : ShownValues::Value(); };
    shown.Show({store, name, "IOwnCSV"}, "I maintain this CSV", own(values.iOwnCsv));
    if (!notSetUp) {
        shown.Show({store, name, "AutoGetCSV"}, "Auto get new CSV", flag(values.autoGetCsv));
        shown.Show({store, name, "AutoUpdate"}, "Auto update collection", flag(values.autoUpdate));
    }
    // The files its folder holds now (a disk that does not answer holds the
    // reader here).
    const std::string folder = TrimBlanks(values.folderPath);
    values.folderFiles = !folder.empty() && ::IsDirectory(folder) ? CountFolderFiles(folder) : -1;
    values.readBefore = true;
}

bool CCollectionInfo::AskSetup(SetupEdit& edit)
{
    UserInteraction* ui = GetUserInteraction();
    if (!ui)
        return false;
    if (!edit.values.readBefore)
        ReadForSetup(*this, edit);
    return ui->EditCollectionSetup(edit.values);
}

bool CCollectionInfo::EditSetup()
{
    SetupEdit edit;
    return AskSetup(edit) && ApplySetup(edit);
}

namespace {
// What a Setup's writes came to, tallied into its edit as it ends: each
// refused write has its own line already (the writer's); the first cause
// met is kept for the Setup's end line.
class SetupTally {
public:
    explicit SetupTally(SetupEdit& e) : edit(e), at(plat::ProfileWritesOnThisThread()), seen(at.refused) {}
    ~SetupTally()
    {
        Step();
        const plat::ProfileWriteTally now = plat::ProfileWritesOnThisThread();
        edit.notStored += static_cast<int>(now.refused - at.refused);
        edit.keptForLater += static_cast<int>(now.kept - at.kept);
    }
    SetupTally(const SetupTally&) = delete;
    SetupTally& operator=(const SetupTally&) = delete;
    // After a step of writes: whether one of them was refused.
    bool Step()
    {
        const plat::ProfileWriteTally now = plat::ProfileWritesOnThisThread();
        const bool refused = now.refused != seen;
        if (refused && edit.firstCause.empty())
            edit.firstCause = now.lastRefusal;
        seen = now.refused;
        return refused;
    }

private:
    SetupEdit& edit;
    const plat::ProfileWriteTally at;
    uint64_t seen;
};
}  // namespace

bool CCollectionInfo::ApplySetup(SetupEdit& edit)
{
    SetupTally tally(edit);
    CollectionSetupValues& values = edit.values;
    ShownValues& shown = edit.shown;
    const bool notSetUp = edit.notSetUp;
    const std::string &shownCsv = edit.shownCsv, &shownFolder = edit.shownFolder, &shownName = edit.shownName;
    const std::string store = mdl::GetCollectionStore().GetShardPath(collectionName);
    const ShownValues::Place ownPlace{store, collectionName, "IOwnCSV"};
    const ShownValues::Place getPlace{store, collectionName, "AutoGetCSV"};
    const ShownValues::Place updatePlace{store, collectionName, "AutoUpdate"};
    auto flag = [](bool on) { return ShownValues::Value(on ? "1" : "0"); };
    auto own = [](bool on) { return on ? ShownValues::Value("1") : ShownValues::Value(); };
    // What the dialog's own OK left to be written with the rest (its name
    // and settings the user changed).
    if (values.dialogWrites && !values.dialogWrites(values))
        return false;
    tally.Step();
    // Each setter below takes the record's lock; none is held across the
    // dialog or the hooks, which take locks of their own.

    // The list and folder the user changed from what the dialog showed. One
    // the script (or another copy of the program) changed meanwhile stays as
    // the file holds it, said in red; a change of the file alone is no news:
    // the row is read again below either way.
    bool writeFolder = !SameRecordFolder(values.folderPath, shownFolder);
    bool writeCsv = values.csvPath != shownCsv;
    bool readAgain = false;
    if (!values.triggerPath.empty()) {
        CsvOwner owner;
        owner.triggerFile = values.triggerPath;
        owner.section = collectionName;
        const ListOwnerPlace now = ReadListOwnerPlace(owner);
        if (!now.section && !now.unsure) {
            // Said each time; judged only from the file as it stands.
            SayRecordGoneOrAway(values.triggerPath, collectionName,
                                collectionName + ": nothing written, " + values.triggerPath +
                                    " changed a moment ago and does not show [" + collectionName +
                                    "] now; its row stays",
                                RecordGoneLine(values.triggerPath, collectionName));
            return false;
        }
        if (const std::string named = ListNamedOtherThanRow(now, shownCsv); !named.empty()) {
            readAgain = true;
            if (writeCsv)
                AddLogLine(MakeRedText("CSV not changed for " + collectionName + ": its record names " + named +
                                       " now, not " + shownCsv + " as the dialog showed"),
                           collectionName);
            writeCsv = false;
        }
        std::string folderNow;
        if (now.section)
            plat::ProfileFindString(collectionName, "Path", values.triggerPath, folderNow);
        folderNow = TrimBlanks(RemoveQuotes(folderNow));
        if (!folderNow.empty() && !SameRecordFolder(folderNow, shownFolder)) {
            readAgain = true;
            if (writeFolder)
                AddLogLine(MakeRedText("Folder not changed for " + collectionName + ": its record names " + folderNow +
                                       " now, not " + shownFolder + " as the dialog showed"),
                           collectionName);
            writeFolder = false;
        }
    }

    // A folder that holds files the list does not name (the one the record
    // has after OK) becomes the record's only as the user agrees: the check
    // that follows sets them aside. No keeps the folder it has.
    FolderStrangers agreed;
    if (writeFolder && !MayGiveFolder(*this, values.folderPath, writeCsv ? values.csvPath : csvPath,
                                      StrangerFolder::ask, agreed))
        writeFolder = false;

    const std::string oldFolder = folderPath;
    const bool folderTyped = writeFolder && !TrimBlanks(values.folderPath).empty();
    const bool newFolderMade = folderTyped && !::IsDirectory(values.folderPath);
    // A folder that is there but holds no file leaves the files behind as well.
    const bool emptyFolderThere = folderTyped && !newFolderMade && CountFolderFiles(values.folderPath) == 0;
    if (writeFolder && !SetPath(values.folderPath)) {
        // Not made, or its record not written (said): the record keeps its
        // folder, one made only for it is gone again, and the row is read
        // again.
        tally.Step();
        writeFolder = false;
        readAgain = true;
    } else if (writeFolder && IsSameFolder(folderPath, acc::ResolveShortcut(TrimBlanks(values.folderPath)))) {
        SayFolderTaken(*this, values.folderPath, agreed);
    }
    // A folder typed that was not there is made empty, or one that is there
    // is empty: the files stay in the old one (still there, so not emptied);
    // a move from there takes them.
    if (writeFolder && (newFolderMade || emptyFolderThere) && !oldFolder.empty() && ::IsDirectory(oldFolder) &&
        !IsSameFolder(folderPath, oldFolder) && (newFolderMade || CountFolderFiles(oldFolder) > 0))
        AddLogLine(MakeBlueText(collectionName + " now uses the " + (newFolderMade ? "new, " : "") + "empty folder " +
                                AddTrailingBackslash(folderPath) +
                                "; its files are still in " + AddTrailingBackslash(oldFolder) +
                                ": to take them along, set its folder back to that one and use Move collection..."),
                   collectionName);
    const std::string oldCsv = csvPath;
    if (writeCsv) {
        tally.Step();
        SetCSVPath(values.csvPath, true, true);
        // A list the record does not hold afterwards (its write refused,
        // said) is not said changed.
        if (tally.Step() && UpperAnsi(TrimBlanks(csvPath)) != UpperAnsi(TrimBlanks(values.csvPath))) {
            writeCsv = false;
            readAgain = true;
        }
    }
    if (writeCsv && UpperAnsi(values.csvPath) != UpperAnsi(oldCsv)) {
        if (auto& log = GetModelHooks().logCSVChanged)
            log(*this, oldCsv, values.csvPath);
        else
            AddLogLine("CSV changed for " + collectionName + ": " + values.csvPath, collectionName);
    }
    bool wrote = writeFolder || writeCsv;
    readAgain = readAgain || shown.Changed(ownPlace, own(values.iOwnCsv)) ||
              (!notSetUp && (shown.Changed(getPlace, flag(values.autoGetCsv)) ||
                             shown.Changed(updatePlace, flag(values.autoUpdate))));
    if (shown.MayWrite(ownPlace, own(values.iOwnCsv))) {
        SetIOwnCSV(values.iOwnCsv);
        wrote = true;
    }
    if (shown.MayWrite(getPlace, flag(values.autoGetCsv))) {
        SetAutoGetCSV(values.autoGetCsv);
        wrote = true;
    }
    if (shown.MayWrite(updatePlace, flag(values.autoUpdate))) {
        SetAutoUpdate(values.autoUpdate);
        wrote = true;
    }
    // Nothing of the record changed here and nothing was refused (the dialog
    // wrote its own fields): its row stays as it is and nothing more is
    // stored. A refused change reads the row again below.
    if (!wrote && !readAgain && values.displayName == shownName)
        return true;
    ReloadFromTriggerFile();
    if (count == 0)
        SetVerified(-1);
    if (acc::IsOnCdRomDrive(folderPath) || (state != COLL_NOT_LOADED && IsBurned()))
        SetCount(CountFolderFiles(folderPath));
    if (!EqualsNoCase(folderPath, oldFolder)) {
        if (auto& rename = GetModelHooks().renameCachePaths)
            rename(*this, oldFolder, folderPath);
    }
    return true;
}
