#pragma once
// The collection properties dialog, in two modes within one run: create mode
// (no collection given: a new trigger, then properties mode) and properties
// mode. OK checks the values (the dialog stays open while one fails; a path
// typed in the native form is taken in the shared files' form, or refused with
// a red status line when no drive letter maps it; a text the shared files
// cannot hold is refused naming the field and the character, never stored
// empty) and leaves the folder, CSV
// and maintained flag in the members for the caller to apply (with the auto
// get and auto update flags); of the record's other settings it writes those
// the user changed from what the dialog showed, and one another program
// changed while it was open keeps that value, said in red (ShownValues).
// Cancel puts the CSV of the opening back while that list is still whole
// where it was (else the record keeps its list, said in a line). Window
// thread only; the dialog's disk work (create mode's write of the new
// section, the repository fetch, the folder button's walk, Cancel's take
// back) runs on owned workers that post their results back.
#include "foundation/ShownValues.h"
#include "foundation/UserInteraction.h"
#include "model/CollectionInfo.h"
#include "model/Networks.h"
#include "ui/dialogs/DialogBase.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class wxButton;
class wxCheckBox;
class wxGauge;
class wxChoice;
class wxComboBox;
class wxStaticText;
struct ViewMessage;
class wxTextCtrl;
class wxTextEntry;
class wxTimer;

// What the properties of a record show beyond its own fields that lies in
// the settings and trigger files: read with the record before the dialog
// opens, on a thread that may wait for the disk, so that the dialog (on the
// window thread) reads none of it.
struct SetupDialogReads {
    int csvState = -1;  // the record's state of its list
    int csvFrom = 0;    // where its trigger gets lists from by default
    std::vector<std::string> candidateFolders;  // the folders the path templates give it
    std::string defaultFolder;                  // the one its trigger's template gives (no previous volume)
    std::string defaultReport;
    std::string defaultCsv;                     // the list a maintained record naming none is given
    std::string triggerNetwork, triggerChannel; // the leech pair the trigger gives
    // The keys OK writes (the record's settings and, in its trigger file,
    // its name and report) as their files held them, by key.
    std::map<std::string, ShownValues::Value> inFiles;
};

class CSetupSeries : public CAniDialog {
public:
    // Set before ShowModal (see the header comment).
    explicit CSetupSeries(wxWindow* parent);
    ~CSetupSeries() override;

    CollectionPtr m_collection;           // properties mode; after a create, the new record
    CollectionPtr m_templateCollection;   // the next volume of this collection's trigger
    CSeriesData* m_ownerTrigger = nullptr;
    wxButton* m_autohunt = nullptr;
    std::string m_csvText;
    std::string m_folderResult;
    std::string m_triggerText;
    std::string m_nameText;
    std::string m_networkText, m_channelText;
    int m_maintained = 0;
    int m_autoGet = -1, m_autoUpdate = -1;  // -1: the program's defaults
    // The record's files were read before the dialog, off the window thread
    // (ReadForSetup): it reads them no more. The files its folder held then
    // (-1: no folder there), shown in the status line.
    bool m_readBefore = false;
    int m_folderFiles = -1;
    // After OK: the paths typed made final (a shortcut followed) and what
    // the dialog's own fields the user changed want written (its name,
    // settings and report), for the caller to run off the window thread
    // before the record's folder and list; false when nothing more may be
    // written (said). Holds no window.
    std::function<bool(CollectionSetupValues&)> m_okWrites;
    // What else it shows from the files, read with the record (none: the
    // dialog reads it as it opens).
    std::shared_ptr<const SetupDialogReads> m_reads;

    // Reads what the dialog shows of a record's files beyond its fields.
    // Any thread; it may wait for the disk. Holds no window.
    static std::shared_ptr<const SetupDialogReads> ReadFor(CCollectionInfo& c);

    bool OnInitDialog() override;
    bool IsCreateMode() const { return m_createMode; }
    // Create mode's OK writes the new section on a worker; meanwhile OK is
    // disabled, the fields are locked and the banner says the trigger is
    // being made. The messages come with the result; then the dialog turns
    // to properties mode. Cancel or closing meanwhile waits for nothing: the
    // section, once written, is taken out again off the window thread.
    bool IsCreating() const { return m_creation != nullptr; }

    // The buttons' work, also for tests.
    void PressOk();
    void PressCancel();
    void ToggleMaintained();
    void ToggleDefaultNetwork();
    // The repository button: fetches a newer CSV for the collection on a
    // worker (the button is disabled meanwhile); the result is shown when it
    // comes. Cancel or closing stops a fetch still running without waiting:
    // its download ends within about a second and, from then on, it places
    // nothing. Cancel puts the record's CSV of the opening back only while
    // that list is still whole where it was (looked at off the window
    // thread); else the record keeps the list it names, said in a line.
    void PressRepository();
    // A repository fetch is under way.
    bool IsFetching() const;
    // Stops every dialog's fetch (also those whose dialog went) and waits up
    // to `timeout` for them and the dialogs' other workers to end; true when
    // none runs. Not on the window thread.
    static bool EndRepositoryFetches(std::chrono::milliseconds timeout);
    // The folder button's walk to the nearest folder there is runs off the
    // window thread; the chooser opens once it answers, or after this bound
    // at the default collection folder's nearest folder (no start folder
    // when that has not answered either).
    static constexpr std::chrono::milliseconds kBrowseWalkBound{3000};
    // The folder button's walk is under way (the chooser is not open yet).
    bool IsWalkingToFolder() const { return m_browse != nullptr; }
    // The folder the chooser last opened at ("": none given).
    const std::string& ChooserStart() const { return m_chooserStart; }
    // The repository status line as shown, and whether it is marked red.
    std::string GetStatusText() const;
    bool IsStatusRed() const;

private:
    void BuildControls();
    void SetMode(bool create);
    void FillControls();
    void RefreshPathList();
    void FillNetworks();
    void FillChannels();
    void ToControls();
    void FromControls();
    void CreateTrigger();
    struct Creation;
    struct CreationResult;
    std::shared_ptr<Creation> m_creation;  // the write under way
    void TakeCreation(const CreationResult& result);
    void ShowCreating(const std::string& key);
    void DropCreation();
    void UndoCreate();
    void OnOkPropertiesMode();
    // The record's settings-store keys that OK writes, with their values as
    // the controls stand (nullopt: the key is deleted).
    struct StoreField {
        const char* key;
        const char* name;
        ShownValues::Value value;
    };
    std::vector<StoreField> StoreFields() const;
    ShownValues::Place StorePlace(const char* key) const;
    // A key of the record's section in its trigger file.
    ShownValues::Place TriggerPlace(const char* key) const;
    void RememberShown();
    const SetupDialogReads& Reads();
    // A text field, its name as the window shows it, and the member it fills.
    struct TypedField {
        const char* name;
        wxTextEntry* edit;
        std::string* value;
    };
    bool TakeSharedTexts(std::initializer_list<TypedField> fields);
    bool TakeSharedPaths();
    bool Refuse(const std::string& why, wxWindow* field);
    void UpdateEnabled();
    void OnCsvChanged();
    void OnBrowseFolder();
    void OnBrowseCsv();
    void OnBrowseReport();
    void ShowStatus(const std::string& text, bool red);
    // The repository progress messages (codes 0, 1, 3, 100).
    intptr_t OnRepositoryProgress(const ViewMessage& m);
    class ProgressSink;
    struct Fetch;
    struct FetchResult;
    struct ListPrint;
    void TakeRepositoryResult(FetchResult& result);
    static void TakeDroppedResult(Fetch& fetch, FetchResult& result);
    static void TakeChanges(Fetch& fetch, FetchResult& result);
    std::shared_ptr<Fetch> m_fetch;  // the fetch under way
    void DropRepositoryFetch();
    // Cancel's undo of a CSV the record took while the dialog was open.
    void UndoCsvChange();
    // The list of the opening as the first fetch found it (its size and
    // CRC-32), and whether a fetch gave the record a new list.
    std::shared_ptr<const ListPrint> m_listAtOpening;
    bool m_fetchedNewList = false;
    // The folder button's walk under way.
    struct BrowseWalk;
    std::shared_ptr<BrowseWalk> m_browse;
    std::unique_ptr<wxTimer> m_browseTimer;  // the walk's bound
    std::string m_chooserStart;
    void ShowFolderChooser(const std::string& start);

    // The collection this dialog created, and the trigger file it is in.
    struct Created {
        CollectionPtr collection;
        std::string file;
    } m_created;
    bool m_createMode = false;
    bool m_pathFollowsDefault = false;
    bool m_useDefaultNetwork = false;
    bool m_nameUnlocked = false;
    bool m_filling = false;
    std::string m_csvAtOpening;
    std::string m_folderText;
    std::string m_reportText;
    std::string m_statusText;
    bool m_statusRed = false;
    std::unique_ptr<CNetworks> m_networks;
    ShownValues m_shown{"Setup"};

    wxTextCtrl* m_trigger = nullptr;
    wxTextCtrl* m_name = nullptr;
    wxButton* m_nameButton = nullptr;
    wxTextCtrl* m_csv = nullptr;
    wxComboBox* m_folder = nullptr;
    wxButton* m_repository = nullptr;
    wxStaticText* m_status = nullptr;
    wxGauge* m_progress = nullptr;
    wxTextCtrl* m_report = nullptr;
    wxWindow* m_reportLabel = nullptr;
    wxWindow* m_reportBrowse = nullptr;
    wxCheckBox* m_maintainedBox = nullptr;
    wxChoice* m_csvState = nullptr;
    wxCheckBox* m_autoUpdateBox = nullptr;
    wxCheckBox* m_autoGetBox = nullptr;
    wxChoice* m_csvSource = nullptr;
    wxCheckBox* m_defaultNetworkBox = nullptr;
    wxComboBox* m_network = nullptr;
    wxComboBox* m_channel = nullptr;
    wxChoice* m_leechOrder = nullptr;
    wxChoice* m_reportOrder = nullptr;
    wxWindow* m_propertiesPanel = nullptr;  // every control of properties mode
};
