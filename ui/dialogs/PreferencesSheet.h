#pragma once
// The Preferences sheet: ten pages of settings. OK writes each key the user
// changed from what the sheet showed, through the verified write, clamping
// numbers to their ranges; a failed write is logged and the sequence goes on.
// A key another program changed while the sheet was open keeps that value,
// said in red (ShownValues). OK with nothing changed and Cancel write
// nothing. Window thread only; the document holds the task-running and the
// timer-and-Preferences locks while the sheet is open.
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <wx/panel.h>

#include "foundation/ShownValues.h"
#include "model/SeriesData.h"
#include "ui/dialogs/DialogBase.h"

class wxButton;
class wxCheckBox;
class wxCheckListBox;
class wxChoice;
class wxComboBox;
class wxListBox;
class wxListCtrl;
class wxNotebook;
class wxTextCtrl;
class CCSVSites;
class CNetworks;
class CPluginTab;
enum class FolderListKind;

// Reports a value outside its range as the class library did
// ("Please enter an integer between 5 and 1000.").
void ReportRange(int low, int high);

// "Stuff": general behaviour, the tree's categories, defaults of new
// collections, the title.
class CSettingsDialog : public wxPanel {
public:
    explicit CSettingsDialog(wxWindow* parent);
    ~CSettingsDialog() override;
    // The page's typed texts (title, network, channel) as the settings files
    // hold them; false, nothing taken, when one has no such form: the user is
    // told which field and character. OnOK stores what was taken.
    bool TakeTypedTexts();
    void OnOK();
    void OnCancel();

    struct ShowEntry {
        const char* caption;
        const char* key;
    };
    // The categories of the tree in their order (BitTorrent ones only while
    // BitTorrent support is active).
    static std::vector<ShowEntry> ShowEntries(bool bitTorrent);

    wxCheckBox* minimizeBox = nullptr;
    wxCheckBox* preventIdleBox = nullptr;
    wxCheckBox* autoGetCsvBox = nullptr;
    wxCheckBox* autoUpdateBox = nullptr;
    wxCheckBox* recycleBox = nullptr;
    wxCheckBox* liveSearchBox = nullptr;
    wxChoice* renameChoice = nullptr;
    wxComboBox* networkCombo = nullptr;
    wxComboBox* channelCombo = nullptr;
    wxCheckListBox* showList = nullptr;
    wxTextCtrl* titleEdit = nullptr;
    wxTextCtrl* leechEdit = nullptr;
    wxButton* colorsButton = nullptr;
    wxButton* passwordButton = nullptr;
    wxButton* autoHuntPathsButton = nullptr;
    // After "Auto hunt paths" ended with OK: its "Run autohunt before
    // autoleech" (the sheet shows it on its own page too).
    std::function<void(bool makeAutoHunt)> autoHuntPathsChanged;

private:
    std::string typedNetwork, typedChannel;
    void FillNetworks();
    void OnNetworkChanged();
    void FillShowList();
    // Empties the show list; with `write` each entry's check is stored first.
    void SaveShowList(bool write);

    int minimizeToTray = 0, showSizeBar = 1, preventIdleMode = 0, autoGetCsv = 0, autoUpdate = 0;
    int renameMode = 0, deleteToRecycleBin = 1, hasIcons = 1, liveSearch = 1, leechThreshold = 0;
    std::string defaultNetwork, defaultChannel, title;
    std::unique_ptr<CNetworks> networks;
    std::vector<std::string> showKeys;  // one per row of the show list
    ShownValues shown{"Preferences"};
};

// "Auto hunt/Clean up".
class CTab_AutoHunt : public wxPanel {
public:
    CTab_AutoHunt(wxWindow* parent, bool makeAutoHunt, int makeRemovedHunt, bool includeRemoved, bool autoPurge);
    void TakeData();
    void UpdateIncludeState();

    bool makeAutoHunt, includeRemoved, autoPurge;
    int makeRemovedHunt;
    wxCheckBox* autoHuntBox = nullptr;
    wxChoice* removedChoice = nullptr;
    wxCheckBox* includeBox = nullptr;
    wxCheckBox* purgeBox = nullptr;
};

// A folder list page: "CSV hunt" (the folders searched for CSV files), and
// run on its own the folders of the automatic hunt. The owner gives the
// folders and the check members and reads them back after OK.
class CHuntDirectories : public wxPanel {
public:
    // The CSV-search folders.
    CHuntDirectories(wxWindow* parent, std::vector<std::string> folders);
    CHuntDirectories(wxWindow* parent, std::vector<std::string> folders, FolderListKind kind);
    // The check members into their boxes (the owner calls it after setting them).
    void ShowMembers();
    // Adds a folder in its Windows form; false when the list covers it already.
    bool AddFolder(const std::string& folder);
    // The list box into the folder list, and the check boxes into their
    // members; the remembered folders are saved when the list changed.
    void OnOK();

    FolderListKind kind;
    std::vector<std::string> folders;
    std::vector<std::string> shownFolders;  // as the list showed them first
    std::vector<std::string> history;  // offered by "Add Path"
    wxListBox* folderList = nullptr;
    // The hunt options (not shown for the CSV-search and empty-folder lists).
    bool deleteFound = true, deleteFoundInZip = true, autoBeforeLeech = true, huntInZip = true, huntInRar = true;
    wxCheckBox *deleteFoundBox = nullptr, *deleteFoundZipBox = nullptr, *autoBeforeLeechBox = nullptr,
               *huntZipBox = nullptr, *huntRarBox = nullptr;
};

// The folders of the automatic hunt ("Auto hunt paths" on "Stuff"): the
// document's old autohunt folder list with the options it gives its rules,
// edited on a folder list page; OK writes them into [AutoHunt] of
// NMC_Settings.ini, where the next load turns each folder into an autohunt
// rule. False when cancelled.
bool RunAutoHuntFolderList(wxWindow* parent);

// "Collections": which trigger files are loaded.
class CLoadAtStartupDlg : public wxPanel {
public:
    explicit CLoadAtStartupDlg(wxWindow* parent);
    // Moves the selected entries of one list to the other.
    void MoveSelected(bool toHidden);
    void AutoSelect();
    // Stores the load-at-start flag of each trigger the user moved.
    void OnOK();

    bool changed = false;
    bool delayTriggerLoad = false;
    std::vector<SeriesPtr> triggers;
    wxListBox* visibleList = nullptr;
    wxListBox* hiddenList = nullptr;

private:
    void Append(wxListBox* list, CSeriesData* trigger);
    ShownValues shown{"Preferences"};
};

// "Log/Viewer".
class CTabLog : public wxPanel {
public:
    explicit CTabLog(wxWindow* parent);
    void TakeData();

    int log2File, logHunt2File, logClean2File, viewer;
    wxCheckBox* logBox = nullptr;
    wxCheckBox* logHuntBox = nullptr;
    wxCheckBox* logCleanBox = nullptr;
    wxChoice* viewerChoice = nullptr;
};

// "CSV Stuff": where and how often new CSVs are looked for, and the order
// of the repository sites.
class CGetCSVDlg : public wxPanel {
public:
    explicit CGetCSVDlg(wxWindow* parent);
    ~CGetCSVDlg() override;
    // Moves the selected site one row up (-1) or down (+1).
    void MoveSite(int step);
    // Clamps the two times and stores each listed site's status and its
    // priority 10, 20, 30 ... in list order, where the user changed them.
    void OnOK();

    int checkInternet, checkChannels, csvTimeout, checkInterval;
    wxCheckBox* internetBox = nullptr;
    wxCheckBox* channelsBox = nullptr;
    wxTextCtrl* timeoutEdit = nullptr;
    wxTextCtrl* intervalEdit = nullptr;
    wxListCtrl* siteTable = nullptr;

private:
    void InsertSite(long row, const std::string& name, bool checked, long site);
    std::unique_ptr<CCSVSites> sites;
    ShownValues shown{"Preferences"};
};

// "Cache".
class CTabCache : public wxPanel {
public:
    explicit CTabCache(wxWindow* parent);
    wxCheckBox* boxes[5] = {};
    static const char* const keys[5];
    int values[5];
};

// "Checking".
class CCRCOptions : public wxPanel {
public:
    explicit CCRCOptions(wxWindow* parent);
    wxChoice* crcChoice = nullptr;
    wxChoice* autoCheckChoice = nullptr;
};

// "Priority".
class CPriorityTab : public wxPanel {
public:
    explicit CPriorityTab(wxWindow* parent);
    void UpdateEnabled();
    // Stores the four values in the program's settings (the sheet writes
    // those the user changed); applies the loaded priority when enabled.
    void SaveSettings();

    wxCheckBox* enableBox = nullptr;
    wxChoice* loadingChoice = nullptr;
    wxChoice* loadedChoice = nullptr;
    wxChoice* burningChoice = nullptr;
};

class CSettingsDialog2 : public CAniDialog {
public:
    explicit CSettingsDialog2(wxWindow* parent);
    ~CSettingsDialog2() override;
    bool OnInitDialog() override;

    // The save sequence of OK, page by page; the dialog stays open.
    // False, nothing stored, while a typed text cannot be taken.
    bool SaveAll();
    // What Cancel undoes; the dialog stays open.
    void CancelAll();

    bool collectionsChanged = false;

    wxNotebook* tabs = nullptr;
    CSettingsDialog* general = nullptr;
    CTab_AutoHunt* autoHunt = nullptr;
    CHuntDirectories* csvHunt = nullptr;
    CLoadAtStartupDlg* collections = nullptr;
    CTabLog* logPage = nullptr;
    CGetCSVDlg* csvStuff = nullptr;
    CTabCache* cache = nullptr;
    CCRCOptions* checking = nullptr;
    CPluginTab* plugins = nullptr;
    CPriorityTab* priority = nullptr;

private:
    void OnOK(wxCommandEvent&);
    void OnCancel(wxCommandEvent&);
    // What the sheet's own keys show as it opens, for SaveAll.
    void RememberShown();
    ShownValues shown{"Preferences"};
    std::vector<std::string> csvHuntShown;
};

// The document's Preferences dialog: runs the sheet modally over `parent`;
// true on OK with `reload` set when the trigger lists must be rebuilt.
bool RunPreferencesSheet(wxWindow* parent, bool& reload);
