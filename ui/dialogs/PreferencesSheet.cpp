/*
 * Builds the Preferences sheet, a notebook of ten pages, and stores what the user changed when it
 * ends with OK. The pages fill their controls from the settings file, the program settings or the
 * document as they are built. Four pages keep their own record of what they showed, and the sheet
 * keeps one for the others. OK first takes the typed texts, which can be refused with nothing
 * written, then collects the pages' values in turn and writes the changed ones. The auto hunt
 * paths dialog, opened from the first page, stores its values at its own OK.
 */
#include "ui/dialogs/PreferencesSheet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "filelists/HuntRulesSettings.h"
#include "foundation/FileUtils.h"
#include "foundation/IniStore.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "foundation/UserInteraction.h"
#include "model/CsvSites.h"
#include "model/NameCleaning.h"
#include "model/Networks.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "model/ProgramVersion.h"
#include "model/TriggerFiles.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "ui/dialogs/HuntDialogs.h"
#include "ui/dialogs/PluginPage.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

const char kSettings[] = "Settings";
const char kDefault[] = "Default";

int Flag(bool on) { return on ? 1 : 0; }

// A text that is a whole decimal number (blanks around it allowed).
bool ParseInt(const wxString& text, int& value)
{
    // strtol skips leading blanks and stops at the first character that is no digit; only blanks
    // may follow. " 12" and "12 " give 12, "12x" and "1.5" are refused, and an empty text is
    // refused because nothing was read. On refusal `value` keeps what it held.
    const std::string s = FromWx(text);
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (end == s.c_str()) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end) return false;
    value = static_cast<int>(v);
    return true;
}

wxCheckBox* AddCheck(wxWindow* page, wxSizer* sizer, int id, const char* text, bool checked)
{
    auto* box = new wxCheckBox(page, id, text);
    box->SetValue(checked);
    sizer->Add(box, 0, wxALL, 3);
    return box;
}

wxChoice* AddChoice(wxWindow* page, wxSizer* sizer, int id, const char* label, const std::vector<std::string>& items)
{
    // A null label leaves out the caption. Nothing is selected yet: the caller must set the
    // selection, and where the row number is the stored value the order of `items` must not
    // change.
    if (label) sizer->Add(new wxStaticText(page, wxID_ANY, label), 0, wxLEFT | wxTOP, 3);
    auto* choice = new wxChoice(page, id);
    for (const std::string& item : items) choice->Append(ToWx(item));
    sizer->Add(choice, 0, wxALL, 3);
    return choice;
}

const std::vector<std::string>& PriorityTexts()
{
    // The row number is the value kept in the settings, 0 for Realtime up to 5 for Low, so a new
    // text in the middle would change the meaning of stored numbers.
    static const std::vector<std::string> texts{"Realtime", "High", "AboveNormal", "Normal", "BelowNormal", "Low"};
    return texts;
}

std::string SitesFilePath()
{
    return GetSettingsFolder() + "NB-csv-Reps.ini";
}

// A key of NMC_Settings.ini.
ShownValues::Place InSettings(const char* section, const std::string& key)
{
    return {GetSettingsIniPath(), section, key};
}

// The lines of a list as one value, to compare what a list shows.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// Replaces the numbered keys <prefix>0, <prefix>1 ... of a section of `file`
// by `values`, keeping its other keys; the file is written once.
void WriteNumberedKeys(const std::string& file, const std::string& section, const std::string& prefix,
                       const std::vector<std::string>& values)
{
    plat::ProfileWriteBatch batch;
    IniDoc doc;
    // The file is read into `doc` before any key goes, so the loop walks a copy that the deletions
    // do not touch. The old keys must go before the new ones are written: with four old keys and
    // two new values, the keys numbered 2 and 3 would otherwise stay in the section.
    doc.Load(file);
    // A key goes when its name begins with the prefix in any letter case. In the AutoHunt section
    // the prefix AutoHuntDir takes AutoHuntDir0 but leaves Deletefiles and HuntInZips alone.
    if (const IniDoc::Section* s = doc.FindSection(section))
        for (const IniDoc::Entry& e : s->entries)
            if (UpperAnsi(e.key).rfind(UpperAnsi(prefix), 0) == 0) DeleteIniKey(section, e.key, file);
    for (std::size_t i = 0; i < values.size(); ++i)
        WriteIniString(section, prefix + std::to_string(i), values[i], file);
}

// The title's key, in nimbarcheck.ini.
ShownValues::Place TitlePlace()
{
    return {GetMainIniPath(), "Name", "Title"};
}

}  // namespace

void ReportRange(int low, int high)
{
    // The text is cut to the buffer if need be, and with no UserInteraction set nothing is shown.
    // The callers go on afterwards and settle the value themselves.
    char text[96];
    std::snprintf(text, sizeof text, "Please enter an integer between %d and %d.", low, high);
    if (UserInteraction* ui = GetUserInteraction()) ui->MessageBox(text, "NimbarCheck", MB_OK);
}

// --- "Stuff" --------------------------------------------------------------------

std::vector<CSettingsDialog::ShowEntry> CSettingsDialog::ShowEntries(bool bitTorrent)
{
    // The order here is the order of the rows. The caption is what the user sees and the key is
    // what the Show section holds, and the two can differ: the caption Hidden goes with the key
    // Ignored.
    std::vector<ShowEntry> entries{
        {"Leeches", "Leeches"},
        {"Virtual Groups", "VirtualGroups"},
        {"New CSVs", "NewCSV"},
        {"Maintained CSVs", "MaintainedCSV"},
        {"Leech channel", "Leechchannel"},
        {"Marked collections", "SelectedColls"},
        {"Auto get CSV collections", "AutoGetCSV"},
        {"Auto update collections", "AutoUpdate"},
        {"Badly set up collections", "BadSetup"},
        {"Suspended collections", "Suspended"},
        {"Not default set up collections", "NotDefaultSetup"},
        {"Ready to burn", "ReadyToBurn"},
        {"Burned", "Burned"},
        {"Not set up collected series", "UnsetCollections"},
        {"All setup collections", "AllSetup"},
        {"Offline collections", "Offline"},
        {"All collections", "All"},
        {"Complete", "Complete"},
        {"Incomplete", "Incomplete"},
        {"Ongoing", "Ongoing"},
        {"Pre-final", "Prefinal"},
        {"Final", "Final"},
        {"Reburn", "Reburn"},
        {"Favorites", "Favorites"},
        {"Hidden", "Ignored"},
        {"Location view", "LocationView"},
        {"Leech history", "LeechHistory"},
        {"Orphaned Collections", "Orphaned"},
        {"Priority", "Priority"},
    };
    // These two rows exist only with BitTorrent active, and they shift the rows after them.
    // Nothing may rely on a fixed row number, which is why FillShowList keeps the key of each row
    // beside it.
    if (bitTorrent) {
        entries.push_back({"BitTorrent Seed", "Bittorrentseed"});
        entries.push_back({"BitTorrent Locked", "Bittorrentlocked"});
    }
    entries.push_back({"Collection hunt", "Collectionhunt"});
    entries.push_back({"Need check", "NeedCheck"});
    return entries;
}

CSettingsDialog::CSettingsDialog(wxWindow* parent) : wxPanel(parent, wxID_ANY)
{
    // A missing key gets the default given here, so with an empty settings file live search, the
    // recycle bin, the size bar and the icons count as on.
    IniDoc ini;
    ini.Load(GetSettingsIniPath());
    minimizeToTray = ini.GetInt(kSettings, "Minimize2Tray", 0);
    showSizeBar = ini.GetInt(kSettings, "ShowSizeBar", 1);
    preventIdleMode = ini.GetInt(kSettings, "PreventIdleMode", 0);
    autoGetCsv = ini.GetInt(kDefault, "AutoGetCSV", 0);
    autoUpdate = ini.GetInt(kDefault, "AutoUpdate", 0);
    renameMode = ini.GetInt(kSettings, "Rename2MatchCase", 0);
    deleteToRecycleBin = ini.GetInt(kDefault, "Delete2RecycleBin", 1);
    hasIcons = ini.GetInt(kSettings, "HasIcons", 1);
    leechThreshold = ini.GetInt(kSettings, "AutoLeechThreshold", 0);
    liveSearch = ini.GetInt(kSettings, "LiveSearch", 1);
    defaultNetwork = TrimBlanks(ini.GetString(kDefault, "Network", {}, 260));
    defaultChannel = TrimBlanks(ini.GetString(kDefault, "Channel", {}, 260));
    title = ReadNameTitle();
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // The page has its own CNetworks object, copied once here. Without a document it is an empty
    // one and the network box lists nothing.
    networks = doc && doc->networks ? std::make_unique<CNetworks>(*doc->networks) : std::make_unique<CNetworks>();

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* right = new wxBoxSizer(wxVERTICAL);
    top->Add(left, 1, wxEXPAND | wxALL, 4);
    top->Add(right, 0, wxEXPAND | wxALL, 4);

    minimizeBox = AddCheck(this, left, 1031, "Place NMC in tray when minimized", minimizeToTray != 0);
    preventIdleBox = AddCheck(this, left, 1115, "Prevent idle mode", preventIdleMode != 0);
    liveSearchBox = AddCheck(this, left, 1151, "LiveSearch", liveSearch != 0);
    recycleBox = AddCheck(this, left, 1122, "Delete files to recycle.bin", deleteToRecycleBin != 0);

    auto* defaults = new wxStaticBoxSizer(wxVERTICAL, this, "New collections");
    autoGetCsvBox = AddCheck(this, defaults, 1119, "Auto get new CSV", autoGetCsv != 0);
    autoUpdateBox = AddCheck(this, defaults, 1120, "Auto update", autoUpdate != 0);
    auto* netRow = new wxBoxSizer(wxHORIZONTAL);
    networkCombo = new wxComboBox(this, 1124, wxEmptyString, wxDefaultPosition, wxSize(150, -1), 0, nullptr,
                                  wxCB_DROPDOWN | wxCB_SORT);
    channelCombo = new wxComboBox(this, 1123, wxEmptyString, wxDefaultPosition, wxSize(150, -1), 0, nullptr,
                                  wxCB_DROPDOWN | wxCB_SORT);
    netRow->Add(networkCombo, 0, wxALL, 3);
    netRow->Add(channelCombo, 0, wxALL, 3);
    defaults->Add(netRow);
    left->Add(defaults, 0, wxEXPAND | wxTOP, 4);

    std::vector<std::string> renameTexts{"No rename",
                                         "Rename files and directories to match case of CSV",
                                         "Rename files and directories to upper case",
                                         "Rename files and directories to lower case",
                                         "Rename files to match case of CSV",
                                         "Rename files to upper case",
                                         "Rename files to lower case"};
    renameChoice = AddChoice(this, left, 1129, nullptr, renameTexts);
    // A stored mode outside 0 to 6 is shown as "No rename". The selection, not the stored number,
    // is later remembered as shown, so a stored 9 shown as row 0 does not count as a change by the
    // user.
    renameChoice->SetSelection(renameMode >= 0 && renameMode <= 6 ? renameMode : 0);

    auto* leechRow = new wxBoxSizer(wxHORIZONTAL);
    leechRow->Add(new wxStaticText(this, wxID_ANY, "Auto update if stat value >"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    leechEdit = new wxTextCtrl(this, 1102, wxString::Format("%d", leechThreshold), wxDefaultPosition, wxSize(70, -1));
    leechRow->Add(leechEdit, 0, wxALL, 3);
    left->Add(leechRow);

    left->Add(new wxStaticText(this, wxID_ANY, "Title"), 0, wxLEFT | wxTOP, 3);
    titleEdit = new wxTextCtrl(this, 1101, ToWx(title));
    left->Add(titleEdit, 0, wxEXPAND | wxALL, 3);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    colorsButton = new wxButton(this, 1002, "Colors");
    passwordButton = new wxButton(this, 1131, "Password");
    autoHuntPathsButton = new wxButton(this, 1003, "Auto hunt paths");
    autoHuntPathsButton->SetName("autohuntpaths");
    buttons->Add(colorsButton, 0, wxALL, 3);
    buttons->Add(passwordButton, 0, wxALL, 3);
    buttons->Add(autoHuntPathsButton, 0, wxALL, 3);
    left->Add(buttons);

    right->Add(new wxStaticText(this, wxID_ANY, "Show"), 0, wxLEFT, 3);
    showList = new wxCheckListBox(this, 1137, wxDefaultPosition, wxSize(220, 330));
    right->Add(showList, 1, wxEXPAND | wxALL, 3);
    SetSizer(top);

    // Both lists must be filled before the values are remembered below, since the Show part reads
    // the rows and the showKeys that FillShowList makes.
    FillNetworks();
    FillShowList();
    AddControlToolTips(this);

    // What the page shows, for OK to write only what the user changes.
    shown.Show(InSettings(kSettings, "Minimize2Tray"), "Place NMC in tray when minimized", Flag(minimizeToTray != 0));
    shown.Show(InSettings(kSettings, "PreventIdleMode"), "Prevent idle mode", Flag(preventIdleMode != 0));
    shown.Show(InSettings(kSettings, "LiveSearch"), "LiveSearch", Flag(liveSearch != 0));
    shown.Show(InSettings(kDefault, "Delete2RecycleBin"), "Delete files to recycle.bin", Flag(deleteToRecycleBin != 0));
    shown.Show(InSettings(kDefault, "AutoGetCSV"), "Auto get new CSV", Flag(autoGetCsv != 0));
    shown.Show(InSettings(kDefault, "AutoUpdate"), "Auto update", Flag(autoUpdate != 0));
    shown.Show(InSettings(kDefault, "Network"), "Network", defaultNetwork);
    shown.Show(InSettings(kDefault, "Channel"), "Channel", defaultChannel);
    shown.Show(InSettings(kSettings, "Rename2MatchCase"), "Rename", renameChoice->GetSelection());
    shown.Show(InSettings(kSettings, "AutoLeechThreshold"), "Auto update if stat value", leechThreshold);
    shown.Show(TitlePlace(), "Title", title);
    for (unsigned row = 0; row < showList->GetCount() && row < showKeys.size(); ++row)
        shown.Show(InSettings("Show", showKeys[row]), "Show " + FromWx(showList->GetString(row)),
                   Flag(showList->IsChecked(row)));

    networkCombo->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { OnNetworkChanged(); });
    colorsButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (auto& run = GetSettingsDialogHooks().colorScheme) run(this);
    });
    passwordButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        RunSetPasswordDialog(this);
    });
    autoHuntPathsButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // A cancelled folder list leaves nothing to pass on. The sheet fills in
        // autoHuntPathsChanged; without it the click ends here even after an OK.
        if (!RunAutoHuntFolderList(this) || !autoHuntPathsChanged) return;
        // The choice just made, as the document holds it.
        const CNimbarCheckDoc* doc = GetNimbarDoc();
        autoHuntPathsChanged(doc ? doc->makeAutoHunt != 0
                                 : plat::GetPrivateProfileInt(kSettings, "MakeAutoHunt", 0, GetSettingsIniPath()) != 0);
    });
}

CSettingsDialog::~CSettingsDialog() = default;

void CSettingsDialog::FillNetworks()
{
    networkCombo->Clear();
    channelCombo->Clear();
    // The lock is held until the Unlock at the end, which every path below reaches; a return added
    // in between would leave it locked. The wait blocks the window thread, 55 ms at a time.
    CThreadSpinLock& lock = networks->GetLock();
    while (!lock.TryLock()) std::this_thread::sleep_for(std::chrono::milliseconds(55));
    for (std::size_t i = 0; i < networks->GetCount(); ++i) networkCombo->Append(ToWx(networks->GetNetwork(i)->name));
    if (!defaultNetwork.empty()) {
        // The box sorts its rows, so a row number in it is not an index into `networks`, and the
        // network is looked up again by its name. The search heeds letter case, as does the
        // comparison below.
        const int found = networkCombo->FindString(ToWx(defaultNetwork), true);
        if (found != wxNOT_FOUND) {
            networkCombo->SetSelection(found);
            for (std::size_t i = 0; i < networks->GetCount(); ++i) {
                const CNetwork* net = networks->GetNetwork(i);
                if (net->name != defaultNetwork) continue;
                for (const std::string& channel : net->channels) channelCombo->Append(ToWx(channel));
                break;
            }
            int channel = channelCombo->FindString(ToWx(defaultChannel), true);
            // A stored channel that the network does not list gets a row of its own, so the page
            // shows it and OK does not take it for a change.
            if (channel == wxNOT_FOUND) channel = channelCombo->Append(ToWx(defaultChannel));
            channelCombo->SetSelection(channel);
        } else {
            // A network the list does not know: shown as stored, so OK keeps it.
            networkCombo->SetValue(ToWx(defaultNetwork));
            channelCombo->SetValue(ToWx(defaultChannel));
        }
    }
    lock.Unlock();
}

void CSettingsDialog::OnNetworkChanged()
{
    // Taken first, because Clear below empties the text along with the rows.
    const wxString channelText = channelCombo->GetValue();
    const int sel = networkCombo->GetSelection();
    if (sel == wxNOT_FOUND) return;
    const std::string name = FromWx(networkCombo->GetString(sel));
    channelCombo->Clear();
    for (std::size_t i = 0; i < networks->GetCount(); ++i) {
        const CNetwork* net = networks->GetNetwork(i);
        if (net->name != name) continue;
        for (const std::string& channel : net->channels) channelCombo->Append(ToWx(channel));
        break;
    }
    // The channel in the box survives a change of network. With "#a" in the box and a network that
    // lists only "#b", "#a" is added and selected. With an empty box the first channel is
    // selected, and if the network has none, nothing is.
    const int found = channelCombo->FindString(channelText, true);
    if (found != wxNOT_FOUND) {
        channelCombo->SetSelection(found);
    } else if (!channelText.empty()) {
        channelCombo->SetSelection(channelCombo->Append(channelText));
    } else if (channelCombo->GetCount() > 0) {
        channelCombo->SetSelection(0);
    }
}

void CSettingsDialog::FillShowList()
{
    IniDoc ini;
    ini.Load(GetSettingsIniPath());
    const bool bitTorrent = GetProgramSettings().bitTorrentActive;
    // Append returns the row number and showKeys grows by one each time, so row i and showKeys[i]
    // belong together; the list box must stay unsorted for that. A key missing from the file
    // counts as ticked.
    for (const ShowEntry& entry : ShowEntries(bitTorrent)) {
        const int row = showList->Append(entry.caption);
        showList->Check(row, ini.GetInt("Show", entry.key, 1) != 0);
        showKeys.emplace_back(entry.key);
    }
}

void CSettingsDialog::SaveShowList(bool write)
{
    if (write)
        for (unsigned row = 0; row < showList->GetCount() && row < showKeys.size(); ++row)
            shown.Take(InSettings("Show", showKeys[row]), Flag(showList->IsChecked(row)));
    // The list and its keys are emptied in either case, so this is a step for the closing sheet: a
    // second call would find no rows to write.
    showList->Clear();
    showKeys.clear();
}

bool CSettingsDialog::TakeTypedTexts()
{
    // The texts go into locals first and reach the members only when all three are accepted. The
    // first refusal ends the check, and the members then keep their old values.
    std::string typedTitle, network, channel;
    if (!TakeTypedText(titleEdit, "Title", typedTitle) || !TakeTypedText(networkCombo, "Network", network) ||
        !TakeTypedText(channelCombo, "Channel", channel))
        return false;
    title = typedTitle;
    typedNetwork = network;
    typedChannel = channel;
    return true;
}

void CSettingsDialog::OnOK()
{
    // Relies on TakeTypedTexts having run just before: title, typedNetwork and typedChannel come
    // from there, while the other controls are read here.
    minimizeToTray = Flag(minimizeBox->GetValue());
    preventIdleMode = Flag(preventIdleBox->GetValue());
    autoGetCsv = Flag(autoGetCsvBox->GetValue());
    autoUpdate = Flag(autoUpdateBox->GetValue());
    deleteToRecycleBin = Flag(recycleBox->GetValue());
    liveSearch = Flag(liveSearchBox->GetValue());
    int threshold = 0;
    // A refused number does not stop the saving. With "abc" or 10001 the user gets the message,
    // leechThreshold keeps the value read at the start, and the rest is still stored.
    if (ParseInt(leechEdit->GetValue(), threshold) && threshold >= 0 && threshold <= 10000)
        leechThreshold = threshold;
    else
        ReportRange(0, 10000);

    // Only what the user changed is written (the hidden size bar and icon
    // settings never are).
    SaveShowList(true);
    shown.Take(InSettings(kSettings, "Minimize2Tray"), minimizeToTray);
    shown.Take(InSettings(kSettings, "PreventIdleMode"), preventIdleMode);
    // The page showed the name trimmed, so the trimmed text is what gets compared: a stored "Net"
    // with "Net " in the box is no change and the key is left alone. Once it does differ, the text
    // is written as typed.
    if (shown.Changed(InSettings(kDefault, "Network"), TrimBlanks(typedNetwork)))
        shown.Take(InSettings(kDefault, "Network"), typedNetwork);
    if (shown.Changed(InSettings(kDefault, "Channel"), TrimBlanks(typedChannel)))
        shown.Take(InSettings(kDefault, "Channel"), typedChannel);
    shown.Take(InSettings(kDefault, "AutoUpdate"), autoUpdate);
    shown.Take(InSettings(kDefault, "AutoGetCSV"), autoGetCsv);
    const int sel = renameChoice->GetSelection();
    renameMode = sel == wxNOT_FOUND ? 0 : sel;
    shown.Take(InSettings(kSettings, "Rename2MatchCase"), renameMode);
    shown.Take(InSettings(kDefault, "Delete2RecycleBin"), deleteToRecycleBin);
    shown.Take(InSettings(kSettings, "AutoLeechThreshold"), leechThreshold);
    shown.Take(InSettings(kSettings, "LiveSearch"), liveSearch);
    // The title is stored by WriteNameTitle, so only leave to write is asked here, instead of
    // using Take, which does the writing itself.
    if (shown.MayWrite(TitlePlace(), title)) WriteNameTitle(title);
}

void CSettingsDialog::OnCancel()
{
    SaveShowList(false);
}

// --- "Auto hunt/Clean up" ---------------------------------------------------------

CTab_AutoHunt::CTab_AutoHunt(wxWindow* parent, bool makeAutoHunt, int makeRemovedHunt, bool includeRemoved,
                             bool autoPurge)
    : wxPanel(parent, wxID_ANY),
      makeAutoHunt(makeAutoHunt),
      includeRemoved(includeRemoved),
      autoPurge(autoPurge),
      makeRemovedHunt(makeRemovedHunt >= 0 && makeRemovedHunt <= 2 ? makeRemovedHunt : 1)
{
    auto* s = new wxBoxSizer(wxVERTICAL);
    autoHuntBox = AddCheck(this, s, 1173, "Perform autohunt after CSV change", makeAutoHunt);
    includeBox = AddCheck(this, s, 1119, "Include removed folders in autohunt", includeRemoved);
    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "Perform hunt on removed content");
    removedChoice = AddChoice(this, group, 1129, nullptr, {"No", "Yes - Online only", "Yes - All"});
    // `this->` is needed: the plain name is the constructor's argument, which may be out of range,
    // while the member was limited to 0 to 2. An argument of 7 gives the member 1 and the row "Yes
    // - Online only".
    removedChoice->SetSelection(this->makeRemovedHunt);
    s->Add(group, 0, wxALL, 3);
    purgeBox = AddCheck(this, s, 1151, "Auto purge removed folders after 5 days", autoPurge);
    auto* rules = new wxButton(this, 1000, "Autohunt");
    s->Add(rules, 0, wxALL, 3);
    SetSizer(s);
    UpdateIncludeState();
    AddControlToolTips(this);
    autoHuntBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateIncludeState(); });
    rules->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (CNimbarCheckDoc* doc = GetNimbarDoc()) {
            CAutoHuntDialog dialog(this, *doc);
            dialog.ShowModal();
        }
    });
}

void CTab_AutoHunt::UpdateIncludeState()
{
    // The box is greyed out but keeps its tick, so TakeData still reads the user's last choice
    // while autohunt is off.
    includeBox->Enable(autoHuntBox->GetValue());
}

void CTab_AutoHunt::TakeData()
{
    makeAutoHunt = autoHuntBox->GetValue();
    includeRemoved = includeBox->GetValue();
    autoPurge = purgeBox->GetValue();
    // No selection counts as 1, the same fallback as in the constructor.
    const int sel = removedChoice->GetSelection();
    makeRemovedHunt = sel == wxNOT_FOUND ? 1 : sel;
}

// --- "CSV hunt" -----------------------------------------------------------------------

CHuntDirectories::CHuntDirectories(wxWindow* parent, std::vector<std::string> initial)
    : CHuntDirectories(parent, std::move(initial), FolderListKind::CsvSearch)
{
}

CHuntDirectories::CHuntDirectories(wxWindow* parent, std::vector<std::string> initial, FolderListKind listKind)
    : wxPanel(parent, wxID_ANY), kind(listKind)
{
    auto* s = new wxBoxSizer(wxVERTICAL);
    if (kind == FolderListKind::CsvSearch)
        s->Add(new wxStaticText(this, wxID_ANY, "Search for CSV files in these folders"), 0, wxALL, 3);
    folderList = new wxListBox(this, 1009, wxDefaultPosition, wxSize(420, 250));
    folderList->SetName("folders");
    s->Add(folderList, 1, wxEXPAND | wxALL, 3);
    auto* add = new wxButton(this, 1010, "Add Path");
    s->Add(add, 0, wxALL, 3);
    deleteFoundBox = AddCheck(this, s, 1008, "Delete found files", deleteFound);
    deleteFoundZipBox = AddCheck(this, s, 1013, "Delete found files in zipfiles", deleteFoundInZip);
    autoBeforeLeechBox = AddCheck(this, s, 1011, "Run autohunt before autoleech", autoBeforeLeech);
    huntZipBox = AddCheck(this, s, 1012, "Hunt in zipfiles", huntInZip);
    huntRarBox = AddCheck(this, s, 1014, "Hunt in RAR files", huntInRar);
    deleteFoundBox->SetName("deletefound");
    deleteFoundZipBox->SetName("deletefoundzip");
    autoBeforeLeechBox->SetName("autobeforeleech");
    huntZipBox->SetName("huntzip");
    huntRarBox->SetName("huntrar");
    // The hunt options belong to the hunt lists; the autohunt list alone
    // runs the autohunt before the autoleech.
    const bool hunt = kind == FolderListKind::Hunt || kind == FolderListKind::AutoHunt;
    // The option boxes are made for every kind of list and only hidden where they do not apply, so
    // ShowMembers and OnOK can use all five without testing for null.
    for (wxCheckBox* box : {deleteFoundBox, deleteFoundZipBox, huntZipBox, huntRarBox}) box->Show(hunt);
    autoBeforeLeechBox->Show(kind == FolderListKind::AutoHunt);
    // This one option comes from the settings file and not from the caller, so
    // RunAutoHuntFolderList sets the other four members and leaves this one as it is.
    if (kind == FolderListKind::AutoHunt)
        autoBeforeLeech = plat::GetPrivateProfileInt(kSettings, "MakeAutoHunt", 0, GetSettingsIniPath()) != 0;
    // The remembered folders that still exist (or lie on a CD/DVD).
    history = LoadFolderHistory(kind, true);
    SetSizer(s);
    // The list box shows the folders; the member list waits for OK.
    for (const std::string& folder : initial) folderList->Append(ToWx(folder));
    // Read back from the box instead of taken from `initial`, so OK compares two lists that went
    // through the same text conversion, and an untouched list compares equal.
    for (unsigned i = 0; i < folderList->GetCount(); ++i) shownFolders.push_back(FromWx(folderList->GetString(i)));
    AddControlToolTips(this);
    ShowMembers();
    // Deleting inside zip files applies only when they are searched, so that box comes and goes
    // with this one. It keeps its tick while hidden.
    huntZipBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        deleteFoundZipBox->Show(huntZipBox->GetValue());
        Layout();
    });
    folderList->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
        const int sel = folderList->GetSelection();
        if (sel != wxNOT_FOUND) folderList->Delete(sel);
    });
    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The drop-down of remembered folders, then the folder browser.
        wxMenu menu;
        // Remembered folder i gets the id 10000 + i, so 10002 picks history[2]; 9999 is the folder
        // browser. A menu closed without a choice returns neither, and the handler ends without a
        // change.
        for (size_t i = 0; i < history.size(); ++i) menu.Append(10000 + static_cast<int>(i), ToWx(history[i]));
        if (!history.empty()) menu.AppendSeparator();
        menu.Append(9999, "Browse...");
        const int id = GetPopupMenuSelectionFromUser(menu);
        if (id >= 10000 && static_cast<size_t>(id - 10000) < history.size()) {
            AddFolder(history[static_cast<size_t>(id - 10000)]);
            return;
        }
        if (id != 9999) return;
        wxDirDialog dialog(this, "Select folder");
        if (dialog.ShowModal() != wxID_OK) return;
        std::string winPath, why;
        if (!TypedPathForm(dialog.GetPath(), "Add Path", winPath, why)) return (void)RefuseTyped(why, folderList);
        AddFolder(winPath);
    });
}

// Copies the members into the boxes, the reverse of OnOK. Whoever sets the members after the page
// is built must call this again, or OnOK would overwrite them with the old ticks.
void CHuntDirectories::ShowMembers()
{
    deleteFoundBox->SetValue(deleteFound);
    deleteFoundZipBox->SetValue(deleteFoundInZip);
    autoBeforeLeechBox->SetValue(autoBeforeLeech);
    huntZipBox->SetValue(huntInZip);
    huntRarBox->SetValue(huntInRar);
}

bool CHuntDirectories::AddFolder(const std::string& folder)
{
    std::vector<std::string> listed;
    for (unsigned i = 0; i < folderList->GetCount(); ++i) listed.push_back(FromWx(folderList->GetString(i)));
    // The page refuses a folder it lists already, in any letter case.
    const std::string wanted = AddTrailingBackslash(TrimBlanks(folder));
    // Both sides must have the same shape. The new folder is trimmed and gets its trailing
    // backslash, so " c:\csv" becomes "c:\csv\" and is refused when "C:\CSV\" is listed.
    for (const std::string& entry : listed)
        if (EqualsNoCase(entry, wanted)) return false;
    // The change is made in the copy. A folder that AddListFolder refuses leaves the box as it
    // was; after an accepted one the whole box is refilled from the copy.
    if (!AddListFolder(listed, folder, kind == FolderListKind::CsvSearch)) return false;
    folderList->Clear();
    for (const std::string& f : listed) folderList->Append(ToWx(f));
    return true;
}

void CHuntDirectories::OnOK()
{
    std::vector<std::string> listed;
    for (unsigned i = 0; i < folderList->GetCount(); ++i) listed.push_back(FromWx(folderList->GetString(i)));
    // The remembered folders change only with a list the user changed.
    if (listed != shownFolders) history = SaveFolderHistory(kind, listed, LoadFolderHistory(kind, false));
    // `listed` is moved from here, so the comparison with shownFolders and the saving of the
    // history have to come before.
    folders = std::move(listed);
    deleteFound = deleteFoundBox->GetValue();
    deleteFoundInZip = deleteFoundZipBox->GetValue();
    autoBeforeLeech = autoBeforeLeechBox->GetValue();
    huntInZip = huntZipBox->GetValue();
    huntInRar = huntRarBox->GetValue();
}

bool RunAutoHuntFolderList(wxWindow* parent)
{
    CNimbarCheckDoc* doc = GetNimbarDoc();
    CAniDialog dialog(parent);
    dialog.SetName("autohuntpaths");
    // The page is a child of the dialog and goes with it at the end of this function, so its
    // members can still be read after ShowModal returns.
    auto* page = new CHuntDirectories(&dialog, doc ? doc->oldAutoHuntFolders : std::vector<std::string>{},
                                      FolderListKind::AutoHunt);
    if (doc) {
        // Set after the constructor has already filled the boxes; the ShowMembers call below
        // brings them up to date. That has to happen before the values are remembered as shown, or
        // the document's options would look like changes by the user.
        page->deleteFound = doc->autoHuntDeleteFiles;
        page->deleteFoundInZip = doc->autoHuntDeleteFilesZip;
        page->huntInZip = doc->autoHuntInZips;
        page->huntInRar = doc->autoHuntInRar;
    }
    page->ShowMembers();
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(page, 1, wxEXPAND | wxALL, 6);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(&dialog, wxID_OK, "OK"), 0, wxALL, 4);
    buttons->Add(new wxButton(&dialog, wxID_CANCEL, "Cancel"), 0, wxALL, 4);
    s->Add(buttons, 0, wxEXPAND | wxALL, 4);
    dialog.SetSizerAndFit(s);
    dialog.m_header.SetHeaderData(wxArtProvider::GetIcon(wxART_FIND, wxART_OTHER, wxSize(32, 32)), "NimbarCheck",
                                  "Select paths to use in auto hunt");
    // The old autohunt folder list and the options of the rules it becomes,
    // as shown: OK writes what the user changed.
    ShownValues shown("Auto hunt paths");
    const std::string file = GetSettingsIniPath();
    // An empty key stands for the folder list as a whole. Its value is the joined lines, so
    // adding, removing or reordering a folder changes it.
    const ShownValues::Place list{file, "AutoHunt", ""};
    const ShownValues::Place deleteFiles{file, "AutoHunt", "Deletefiles"}, deleteZip{file, "AutoHunt", "DeletefilesZip"},
        huntZips{file, "AutoHunt", "HuntInZips"}, huntRar{file, "AutoHunt", "HuntInRar"};
    const ShownValues::Place beforeLeech = InSettings(kSettings, "MakeAutoHunt");
    shown.Show(list, "Auto hunt paths", Joined(page->shownFolders));
    shown.Show(deleteFiles, "Delete found files", Flag(page->deleteFoundBox->GetValue()));
    shown.Show(deleteZip, "Delete found files in zipfiles", Flag(page->deleteFoundZipBox->GetValue()));
    shown.Show(huntZips, "Hunt in zipfiles", Flag(page->huntZipBox->GetValue()));
    shown.Show(huntRar, "Hunt in RAR files", Flag(page->huntRarBox->GetValue()));
    shown.Show(beforeLeech, "Run autohunt before autoleech", Flag(page->autoBeforeLeechBox->GetValue()));
    // On Cancel neither the file nor the document has been touched, and the caller takes false to
    // mean there is nothing to pass on.
    if (dialog.ShowModal() != wxID_OK) return false;
    page->OnOK();
    // The list lies in several numbered keys, so leave is asked once for the joined value, and
    // WriteNumberedKeys then replaces the keys together.
    if (shown.MayWrite(list, Joined(page->folders))) WriteNumberedKeys(file, "AutoHunt", "AutoHuntDir", page->folders);
    shown.Take(deleteFiles, Flag(page->deleteFound));
    shown.Take(deleteZip, Flag(page->deleteFoundInZip));
    shown.Take(huntZips, Flag(page->huntInZip));
    shown.Take(huntRar, Flag(page->huntInRar));
    shown.Take(beforeLeech, Flag(page->autoBeforeLeech));
    if (doc) {
        // The document in memory gets the choices as well. The "Auto hunt paths" button reads
        // makeAutoHunt from it right afterwards to update the sheet's own box.
        doc->oldAutoHuntFolders = page->folders;
        doc->autoHuntDeleteFiles = page->deleteFound;
        doc->autoHuntDeleteFilesZip = page->deleteFoundInZip;
        doc->autoHuntInZips = page->huntInZip;
        doc->autoHuntInRar = page->huntInRar;
        doc->makeAutoHunt = page->autoBeforeLeech;
    }
    return true;
}

// --- "Collections" ----------------------------------------------------------------------

CLoadAtStartupDlg::CLoadAtStartupDlg(wxWindow* parent) : wxPanel(parent, wxID_ANY)
{
    delayTriggerLoad = GetProgramSettings().loadBackground;
    auto* s = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* middle = new wxBoxSizer(wxVERTICAL);
    auto* right = new wxBoxSizer(wxVERTICAL);
    left->Add(new wxStaticText(this, wxID_ANY, "These will be visible"), 0, wxALL, 3);
    visibleList = new wxListBox(this, 1111, wxDefaultPosition, wxSize(230, 300), 0, nullptr, wxLB_SORT | wxLB_EXTENDED);
    left->Add(visibleList, 1, wxEXPAND | wxALL, 3);
    right->Add(new wxStaticText(this, wxID_ANY, "These will NOT be visible"), 0, wxALL, 3);
    hiddenList = new wxListBox(this, 1112, wxDefaultPosition, wxSize(230, 300), 0, nullptr, wxLB_SORT | wxLB_EXTENDED);
    right->Add(hiddenList, 1, wxEXPAND | wxALL, 3);
    auto* hide = new wxButton(this, 1000, ">>");
    auto* show = new wxButton(this, 1001, "<<");
    auto* autoSelect = new wxButton(this, 1002, "Auto select");
    middle->AddStretchSpacer();
    middle->Add(hide, 0, wxALL, 3);
    middle->Add(show, 0, wxALL, 3);
    middle->Add(autoSelect, 0, wxALL, 3);
    middle->AddStretchSpacer();
    s->Add(left, 1, wxEXPAND);
    s->Add(middle, 0, wxEXPAND);
    s->Add(right, 1, wxEXPAND);
    SetSizer(s);

    // `triggers` holds the objects; the two boxes hold plain pointers to them as client data. The
    // vector must therefore keep its elements as long as the boxes have rows. Without a document
    // both boxes stay empty.
    if (CNimbarCheckDoc* doc = GetNimbarDoc()) {
        const std::string folder = doc->GetTriggerFolder();
        ScanTriggerFolder(triggers, folder);
        ScanTriggerQueueFolder(triggers, folder);
        ScanTriggerShortcuts(triggers, folder);
    }
    std::stable_sort(triggers.begin(), triggers.end(),
                     [](const SeriesPtr& a, const SeriesPtr& b) { return a->GetDisplayName() < b->GetDisplayName(); });
    for (const SeriesPtr& trigger : triggers) {
        // A trigger starts in the box its load switch names. That value is remembered under the
        // trigger's file name, so moving a trigger away and back again is no change.
        const bool load = trigger->GetDoLoad();
        Append(load ? visibleList : hiddenList, trigger.get());
        shown.Show(InSettings("DoLoad", trigger->GetFileName()), "Load " + trigger->GetDisplayName(), Flag(load));
    }
    AddControlToolTips(this);
    hide->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { MoveSelected(true); });
    show->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { MoveSelected(false); });
    autoSelect->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AutoSelect(); });
}

void CLoadAtStartupDlg::Append(wxListBox* list, CSeriesData* trigger)
{
    // The box sorts its rows, so the row a trigger gets is not fixed; the pointer kept with the
    // row is what says which trigger it is.
    list->Append(ToWx(trigger->GetDisplayName()), static_cast<void*>(trigger));
}

void CLoadAtStartupDlg::MoveSelected(bool toHidden)
{
    wxListBox* from = toHidden ? visibleList : hiddenList;
    wxListBox* to = toHidden ? hiddenList : visibleList;
    wxArrayInt selected;
    from->GetSelections(selected);
    // Deleting a row moves the later ones up by one, so the selected row number k, counted from 0,
    // is found k places higher. Selected rows 2, 5 and 6 are deleted at 2, 4 and 4. The shift is
    // right only when the rows are taken in ascending order.
    std::sort(selected.begin(), selected.end());
    for (std::size_t k = 0; k < selected.size(); ++k) {
        const int at = selected[k] - static_cast<int>(k);
        auto* trigger = static_cast<CSeriesData*>(from->GetClientData(at));
        from->Delete(at);
        Append(to, trigger);
        changed = true;
    }
}

void CLoadAtStartupDlg::AutoSelect()
{
    // Discards the present split and divides the triggers anew by whether they have a collection
    // set up. The triggers themselves are not changed until OK.
    visibleList->Clear();
    hiddenList->Clear();
    for (const SeriesPtr& trigger : triggers)
        Append(trigger->HasSetUpCollection() ? visibleList : hiddenList, trigger.get());
}

void CLoadAtStartupDlg::OnOK()
{
    for (wxListBox* list : {visibleList, hiddenList})
        for (unsigned i = 0; i < list->GetCount(); ++i) {
            // The box a trigger lies in is its new state. The switch is set on the trigger only
            // when MayWrite agrees for its key, so one that another program changed meanwhile is
            // left alone.
            auto* trigger = static_cast<CSeriesData*>(list->GetClientData(i));
            const bool load = list == visibleList;
            if (shown.MayWrite(InSettings("DoLoad", trigger->GetFileName()), Flag(load))) trigger->SetDoLoad(load);
        }
}

// --- "Log/Viewer" ---------------------------------------------------------------------------

CTabLog::CTabLog(wxWindow* parent) : wxPanel(parent, wxID_ANY)
{
    const ProgramSettings& settings = GetProgramSettings();
    log2File = settings.log2File;
    logHunt2File = settings.logHunt2File;
    logClean2File = settings.logClean2File;
    viewer = settings.externalViewer;
    auto* s = new wxBoxSizer(wxVERTICAL);
    logBox = AddCheck(this, s, 1133, "Log to file", log2File != 0);
    logHuntBox = AddCheck(this, s, 1136, "Log hunt to file", logHunt2File != 0);
    logCleanBox = AddCheck(this, s, 1119, "Log clean to file", logClean2File != 0);
    viewerChoice = AddChoice(this, s, 1196, "External viewer", {});
    SetSizer(s);
    // The number kept with a row, 1 or 2, is the stored value, not the row: with only ACDSee
    // Classic present it is row 0 and still stores 2.
    if (settings.imageViewerFound) viewerChoice->Append("IrfanView", reinterpret_cast<void*>(intptr_t{1}));
    if (!settings.aisViewerCommand.empty())
        viewerChoice->Append("ACDSee Classic", reinterpret_cast<void*>(intptr_t{2}));
    if (viewerChoice->GetCount() > 0) {
        viewerChoice->SetSelection(0);
        for (unsigned i = 0; i < viewerChoice->GetCount(); ++i)
            if (reinterpret_cast<intptr_t>(viewerChoice->GetClientData(i)) == viewer) viewerChoice->SetSelection(i);
    } else {
        viewerChoice->Disable();
    }
    AddControlToolTips(this);
}

void CTabLog::TakeData()
{
    log2File = Flag(logBox->GetValue());
    logHunt2File = Flag(logHuntBox->GetValue());
    logClean2File = Flag(logCleanBox->GetValue());
    const int sel = viewerChoice->GetSelection();
    // With no viewer found the box is empty and disabled, and `viewer` keeps the stored number.
    if (viewerChoice->GetCount() > 0 && sel != wxNOT_FOUND)
        viewer = static_cast<int>(reinterpret_cast<intptr_t>(viewerChoice->GetClientData(sel)));
}

// --- "CSV Stuff" ------------------------------------------------------------------------------

CGetCSVDlg::CGetCSVDlg(wxWindow* parent) : wxPanel(parent, wxID_ANY)
{
    const ProgramSettings& settings = GetProgramSettings();
    checkInternet = settings.checkTv;
    checkChannels = settings.checkNimbarChannel;
    csvTimeout = settings.csvTimeoutValue;
    checkInterval = settings.checkCsvTime;

    auto* s = new wxBoxSizer(wxVERTICAL);
    internetBox = AddCheck(this, s, 1160, "Check for new CSV's on the Internet", checkInternet != 0);
    channelsBox = AddCheck(this, s, 1119, "Check for new CSV's in Nimbar channels", checkChannels != 0);
    auto* times = new wxFlexGridSizer(2, 3, 6);
    times->Add(new wxStaticText(this, wxID_ANY, "Get CSV timeout (sec)"), 0, wxALIGN_CENTER_VERTICAL);
    timeoutEdit = new wxTextCtrl(this, 1101, wxString::Format("%d", csvTimeout), wxDefaultPosition, wxSize(70, -1));
    times->Add(timeoutEdit);
    times->Add(new wxStaticText(this, wxID_ANY, "Check for CSV every (min)"), 0, wxALIGN_CENTER_VERTICAL);
    intervalEdit = new wxTextCtrl(this, 1102, wxString::Format("%d", checkInterval), wxDefaultPosition, wxSize(70, -1));
    times->Add(intervalEdit);
    s->Add(times, 0, wxALL, 3);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    siteTable = new wxListCtrl(this, 1172, wxDefaultPosition, wxSize(320, 160), wxLC_REPORT | wxLC_SINGLE_SEL);
    siteTable->EnableCheckBoxes(true);
    siteTable->InsertColumn(0, "Server", wxLIST_FORMAT_LEFT, 300);
    row->Add(siteTable, 1, wxEXPAND | wxALL, 3);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    auto* up = new wxButton(this, 1000, "Up");
    auto* down = new wxButton(this, 1001, "Down");
    buttons->Add(up, 0, wxALL, 3);
    buttons->Add(down, 0, wxALL, 3);
    row->Add(buttons);
    s->Add(row, 1, wxEXPAND);
    SetSizer(s);

    sites = std::make_unique<CCSVSites>(SitesFilePath(), true);
    for (std::size_t i = 0; i < sites->sites.size(); ++i) {
        const CCSVSite& site = *sites->sites[i];
        if (site.filePath.empty()) continue;  // the built-in site is not listed
        const long row = siteTable->GetItemCount();
        // The built-in site stays in `sites`, so a row number and an index can differ: if site 0
        // is skipped, row 0 is site 1. Each row therefore carries its index as item data, and
        // MoveSite carries it along.
        InsertSite(row, site.GetName(), site.enabled, static_cast<long>(i));
        // As shown: its check, and its place in the list.
        shown.Show({site.filePath, site.section, "Status"}, site.GetName() + " status",
                   std::string(site.enabled ? "ON" : "OFF"));
        // The place in the list is remembered, not the priority stored in the file: rows 0, 1 and
        // 2 count as 10, 20 and 30. A list left in its order is thus no change, and swapping two
        // neighbours changes just those two.
        shown.Show({site.filePath, site.section, "Priority"}, site.GetName() + " order", static_cast<int>(10 * (row + 1)));
    }
    AddControlToolTips(this);
    up->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { MoveSite(-1); });
    down->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { MoveSite(+1); });
}

CGetCSVDlg::~CGetCSVDlg() = default;

void CGetCSVDlg::InsertSite(long row, const std::string& name, bool checked, long site)
{
    // The check mark and the index can be set only once the row exists, and they go to the row
    // number that InsertItem returns.
    const long at = siteTable->InsertItem(row, ToWx(name));
    siteTable->CheckItem(at, checked);
    siteTable->SetItemData(at, site);
}

void CGetCSVDlg::MoveSite(int step)
{
    const long row = siteTable->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0) return;
    const long target = row + step;
    if (target < 0 || target >= siteTable->GetItemCount()) return;
    // The row is read, deleted and inserted again at `target`, which works both ways: B moved down
    // in A, B, C leaves A, C after the delete and goes in at 2, giving A, C, B. Name, mark and
    // index must be read before the delete.
    const wxString name = siteTable->GetItemText(row);
    const bool checked = siteTable->IsItemChecked(row);
    const long site = static_cast<long>(siteTable->GetItemData(row));
    siteTable->DeleteItem(row);
    InsertSite(target, FromWx(name), checked, site);
    // The moved row is selected again, so a further click on Up or Down moves the same site.
    siteTable->SetItemState(target, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                            wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

void CGetCSVDlg::OnOK()
{
    checkInternet = Flag(internetBox->GetValue());
    checkChannels = Flag(channelsBox->GetValue());
    // As the class library's data exchange: a time-out out of range is
    // reported and the exchange stops there (the interval stays as it was).
    int value = 0;
    // A timeout of 3 is reported, the interval is not read at all, and the clamp below makes the
    // timeout 5. With 60 and 900 the timeout is taken, while the interval is reported and clamped
    // to 720. A text that is no number leaves the value read at the start.
    if (ParseInt(timeoutEdit->GetValue(), value)) {
        csvTimeout = value;
        if (value < 5 || value > 1000) {
            ReportRange(5, 1000);
        } else if (ParseInt(intervalEdit->GetValue(), value)) {
            checkInterval = value;
            if (value < 20 || value > 720) ReportRange(20, 720);
        } else {
            ReportRange(20, 720);
        }
    } else {
        ReportRange(5, 1000);
    }
    // The clamps also catch values that came out of range from the settings, so what the sheet
    // takes is within the limits whatever was typed.
    checkInterval = std::clamp(checkInterval, 20, 720);
    csvTimeout = std::clamp(csvTimeout, 5, 1000);

    for (long row = 0; row < siteTable->GetItemCount(); ++row) {
        // The index kept with the row leads back to the site, whichever row it has now; the site
        // supplies the file and the section to write to.
        const CCSVSite& site = *sites->sites.at(static_cast<std::size_t>(siteTable->GetItemData(row)));
        shown.Take({site.filePath, site.section, "Status"}, std::string(siteTable->IsItemChecked(row) ? "ON" : "OFF"));
        shown.Take({site.filePath, site.section, "Priority"}, static_cast<int>(10 * (row + 1)));
    }
}

// --- "Cache" ------------------------------------------------------------------------------------

const char* const CTabCache::keys[5] = {"UseCache", "UseSmartCache", "DeleteCacheOffline", "CacheCDDVD", "CacheHunt"};

CTabCache::CTabCache(wxWindow* parent) : wxPanel(parent, wxID_ANY)
{
    const ProgramSettings& settings = GetProgramSettings();
    // Five arrays go by the same index: this one, the ids, the texts, `keys` and the texts in
    // RememberShown. A new option has to go into all of them at the same place, or a box would
    // store another option's key.
    const int current[5] = {settings.useCache, settings.useSmartCache, settings.deleteCacheOffline, settings.cacheCdDvd,
                            settings.cacheHunt};
    static const int ids[5] = {1161, 1153, 1119, 1151, 1152};
    static const char* const texts[5] = {"Use cache", "Use smart cache", "Delete cache when collection is turned offline",
                                         "Use cache for CD/DVD collections", "Use cache when hunting"};
    auto* s = new wxBoxSizer(wxVERTICAL);
    for (int i = 0; i < 5; ++i) {
        values[i] = current[i];
        boxes[i] = AddCheck(this, s, ids[i], texts[i], current[i] != 0);
    }
    SetSizer(s);
    AddControlToolTips(this);
}

// --- "Checking" ------------------------------------------------------------------------------------

CCRCOptions::CCRCOptions(wxWindow* parent) : wxPanel(parent, wxID_ANY)
{
    auto* s = new wxBoxSizer(wxVERTICAL);
    crcChoice = AddChoice(this, s, 1129, "CRC calculating", CrcModeTexts());
    autoCheckChoice = AddChoice(this, s, 1130, "Auto check collections", AutoCheckTexts());
    SetSizer(s);
    // The reading mode in memory becomes 0 or 1 as the page shows it,
    // whether the sheet ends with OK or not.
    ProgramSettings& settings = GetProgramSettings();
    // The result is used as a row number straight away, so it has to fit the rows of the CRC
    // choice.
    settings.useFastCrc = NormaliseCrcMode(settings.useFastCrc);
    crcChoice->SetSelection(settings.useFastCrc);
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const int autoCheck = doc ? doc->autoCheckTime : 0;
    // A stored value with no row of its own, negative or too high, is shown as row 0. Without a
    // document it is row 0 as well.
    autoCheckChoice->SetSelection(autoCheck >= 0 && autoCheck < static_cast<int>(autoCheckChoice->GetCount()) ? autoCheck
                                                                                                              : 0);
    AddControlToolTips(this);
}

// --- "Priority" --------------------------------------------------------------------------------------

CPriorityTab::CPriorityTab(wxWindow* parent) : wxPanel(parent, wxID_ANY)
{
    const ProgramSettings& settings = GetProgramSettings();
    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, wxEmptyString);
    enableBox = AddCheck(this, group, 1119, "Enable", settings.enablePriority == 1);
    loadingChoice = AddChoice(this, group, 1184, "NMC priority while loading", PriorityTexts());
    loadedChoice = AddChoice(this, group, 1138, "NMC priority when loaded", PriorityTexts());
    burningChoice = AddChoice(this, group, 1139, "NMC priority while burning", PriorityTexts());
    // Anything outside 0 to 5 becomes 3, the row Normal.
    auto pick = [](wxChoice* c, int v) { c->SetSelection(v >= 0 && v <= 5 ? v : 3); };
    pick(loadingChoice, settings.loadingPriority);
    pick(loadedChoice, settings.loadedPriority);
    pick(burningChoice, settings.burningPriority);
    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(group, 0, wxALL, 3);
    SetSizer(s);
    UpdateEnabled();
    AddControlToolTips(this);
    enableBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateEnabled(); });
}

void CPriorityTab::UpdateEnabled()
{
    // The choices are greyed out but keep their rows, so SaveSettings reads them even while the
    // box is clear.
    const bool on = enableBox->GetValue();
    loadingChoice->Enable(on);
    loadedChoice->Enable(on);
    burningChoice->Enable(on);
}

void CPriorityTab::SaveSettings()
{
    ProgramSettings& settings = GetProgramSettings();
    // The values go into the program settings first; SaveAll reads them from there, so it must
    // call this before it stores the four keys. With the box ticked the "when loaded" priority is
    // applied to the process at once, not at the next start.
    settings.loadingPriority = loadingChoice->GetSelection();
    settings.loadedPriority = loadedChoice->GetSelection();
    settings.burningPriority = burningChoice->GetSelection();
    settings.enablePriority = Flag(enableBox->GetValue());
    // The sheet writes the four keys the user changed.
    if (settings.enablePriority) SetProcessPriority(settings.loadedPriority);
}

// --- The sheet ----------------------------------------------------------------------------------------

SettingsDialogHooks& GetSettingsDialogHooks()
{
    // One set of hooks for the whole program, made at the first call. The Colors button tests its
    // hook and does nothing while that is unset.
    static SettingsDialogHooks hooks;
    return hooks;
}

CSettingsDialog2::CSettingsDialog2(wxWindow* parent) : CAniDialog(parent)
{
    SetName("preferences");
    CNimbarCheckDoc* doc = GetNimbarDoc();
    tabs = new wxNotebook(this, 1130);
    general = new CSettingsDialog(tabs);
    // Without a document the page starts from fixed values: no autohunt, hunt on removed content
    // online only, removed folders included, no purge.
    autoHunt = doc ? new CTab_AutoHunt(tabs, doc->makeAutoHunt, doc->makeRemovedHunt, doc->autoIncludeRemoved,
                                       doc->autoPurge)
                   : new CTab_AutoHunt(tabs, false, 1, true, false);
    csvHunt = new CHuntDirectories(tabs, doc ? doc->csvHuntFolders : std::vector<std::string>{});
    collections = new CLoadAtStartupDlg(tabs);
    logPage = new CTabLog(tabs);
    csvStuff = new CGetCSVDlg(tabs);
    cache = new CTabCache(tabs);
    checking = new CCRCOptions(tabs);
    plugins = new CPluginTab(tabs);
    priority = new CPriorityTab(tabs);
    // "Run autohunt before autoleech" of the autohunt folders is the
    // "Auto hunt/Clean up" page's box too.
    general->autoHuntPathsChanged = [this](bool makeAutoHunt) {
        // SetValue sends no click event, so the state of the include box has to be updated by
        // hand.
        autoHunt->autoHuntBox->SetValue(makeAutoHunt);
        autoHunt->UpdateIncludeState();
        // The folder list wrote it: the sheet shows it so now.
        shown.Show(InSettings(kSettings, "MakeAutoHunt"), "Perform autohunt after CSV change", Flag(makeAutoHunt));
    };
    tabs->AddPage(general, "Stuff");
    tabs->AddPage(autoHunt, "Auto hunt/Clean up");
    tabs->AddPage(csvHunt, "CSV hunt");
    tabs->AddPage(collections, "Collections");
    tabs->AddPage(logPage, "Log/Viewer");
    tabs->AddPage(csvStuff, "CSV Stuff");
    tabs->AddPage(cache, "Cache");
    tabs->AddPage(checking, "Checking");
    tabs->AddPage(plugins, "Plugins");
    tabs->AddPage(priority, "Priority");

    auto* s = new wxBoxSizer(wxVERTICAL);
    s->Add(tabs, 1, wxEXPAND | wxALL, 6);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALL, 4);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 4);
    s->Add(buttons, 0, wxEXPAND | wxALL, 4);
    SetSizerAndFit(s);
    // Comes after the pages are built, because it reads the starting values from them.
    RememberShown();
    // These handlers do not pass the event on, so wxDialog's own closing does not run and OnOK can
    // keep the sheet open after a refusal.
    Bind(wxEVT_BUTTON, &CSettingsDialog2::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CSettingsDialog2::OnCancel, this, wxID_CANCEL);
}

CSettingsDialog2::~CSettingsDialog2() = default;

bool CSettingsDialog2::OnInitDialog()
{
    CAniDialog::OnInitDialog();
    // The settings picture at the banner's left.
    wxIcon icon = wxArtProvider::GetIcon(wxART_HELP_SETTINGS, wxART_OTHER, wxSize(32, 32));
    if (!icon.IsOk()) icon = wxArtProvider::GetIcon(wxART_EXECUTABLE_FILE, wxART_OTHER, wxSize(32, 32));
    m_header.SetHeaderData(icon, "NimbarCheck", "Change settings for NimbarCheck");
    return true;
}

void CSettingsDialog2::RememberShown()
{
    // Boxes and choices are read as they stand, not from the file, so a stored number that a
    // choice could not show does not later pass for a change by the user.
    shown.Show(InSettings(kSettings, "MakeAutoHunt"), "Perform autohunt after CSV change",
               Flag(autoHunt->autoHuntBox->GetValue()));
    shown.Show(InSettings(kSettings, "AutoPurge"), "Auto purge removed folders after 5 days",
               Flag(autoHunt->purgeBox->GetValue()));
    shown.Show(InSettings(kSettings, "MakeRemovedHunt"), "Perform hunt on removed content",
               autoHunt->removedChoice->GetSelection());
    shown.Show(InSettings(kSettings, "AutoIncludeRemoved"), "Include removed folders in autohunt",
               Flag(autoHunt->includeBox->GetValue()));
    csvHuntShown = csvHunt->shownFolders;
    shown.Show(InSettings("CSVHunt", ""), "Search for CSV files in these folders", Joined(csvHuntShown));
    shown.Show(InSettings(kSettings, "Log2File"), "Log to file", Flag(logPage->logBox->GetValue()));
    shown.Show(InSettings(kSettings, "LogHunt2File"), "Log hunt to file", Flag(logPage->logHuntBox->GetValue()));
    shown.Show(InSettings(kSettings, "LogClean2File"), "Log clean to file", Flag(logPage->logCleanBox->GetValue()));
    shown.Show(InSettings(kSettings, "ExternalViewer"), "External viewer", logPage->viewer);
    static const char* const cacheTexts[5] = {"Use cache", "Use smart cache",
                                              "Delete cache when collection is turned offline",
                                              "Use cache for CD/DVD collections", "Use cache when hunting"};
    for (int i = 0; i < 5; ++i)
        shown.Show(InSettings(kSettings, CTabCache::keys[i]), cacheTexts[i], Flag(cache->boxes[i]->GetValue()));
    shown.Show(InSettings(kSettings, "UseFastCRC"), "CRC calculating", checking->crcChoice->GetSelection());
    shown.Show(InSettings(kSettings, "AutoCheckTime"), "Auto check collections",
               checking->autoCheckChoice->GetSelection());
    shown.Show(InSettings(kSettings, "CheckTV"), "Check for new CSV's on the Internet", csvStuff->checkInternet);
    shown.Show(InSettings(kSettings, "CheckNimbarChannel"), "Check for new CSV's in Nimbar channels",
               csvStuff->checkChannels);
    shown.Show(InSettings(kSettings, "CSVTimeoutValue"), "Get CSV timeout (sec)", csvStuff->csvTimeout);
    shown.Show(InSettings(kSettings, "CheckCSVTime"), "Check for CSV every (min)", csvStuff->checkInterval);
    shown.Show(InSettings(kSettings, "EnablePriority"), "Enable", Flag(priority->enableBox->GetValue()));
    shown.Show(InSettings(kSettings, "LoadingPriority"), "NMC priority while loading",
               priority->loadingChoice->GetSelection());
    shown.Show(InSettings(kSettings, "LoadedPriority"), "NMC priority when loaded",
               priority->loadedChoice->GetSelection());
    shown.Show(InSettings(kSettings, "BurningPriority"), "NMC priority while burning",
               priority->burningChoice->GetSelection());
}

bool CSettingsDialog2::SaveAll()
{
    // This has to be the first step: general->OnOK already writes, and after that a refusal could
    // no longer leave everything as it was.
    if (!general->TakeTypedTexts()) return false;
    const std::string file = GetSettingsIniPath();
    ProgramSettings& settings = GetProgramSettings();
    CNimbarCheckDoc* doc = GetNimbarDoc();

    general->OnOK();

    autoHunt->TakeData();
    shown.Take(InSettings(kSettings, "MakeAutoHunt"), Flag(autoHunt->makeAutoHunt));
    shown.Take(InSettings(kSettings, "AutoPurge"), Flag(autoHunt->autoPurge));
    shown.Take(InSettings(kSettings, "MakeRemovedHunt"), autoHunt->makeRemovedHunt);
    shown.Take(InSettings(kSettings, "AutoIncludeRemoved"), Flag(autoHunt->includeRemoved));
    // The document holds these four in memory as well; setting them here lets the running program
    // follow the sheet without reading the file again.
    if (doc) {
        doc->makeAutoHunt = autoHunt->makeAutoHunt;
        doc->autoPurge = autoHunt->autoPurge;
        doc->makeRemovedHunt = autoHunt->makeRemovedHunt;
        doc->autoIncludeRemoved = autoHunt->includeRemoved;
    }

    csvHunt->OnOK();
    // The comparison uses the folders as listed; the trailing backslash is added only to what is
    // written.
    if (shown.MayWrite(InSettings("CSVHunt", ""), Joined(csvHunt->folders))) {
        std::vector<std::string> folders;
        for (const std::string& folder : csvHunt->folders) folders.push_back(AddTrailingBackslash(folder));
        WriteNumberedKeys(file, "CSVHunt", "CSVDir", folders);
    }
    // Read back from the file instead of copied from the page: when MayWrite refused, the document
    // follows the list that stands there.
    if (doc) ReadNumberedFolderList("CSVHunt", "CSVDir", doc->csvHuntFolders);

    collections->OnOK();
    settings.loadBackground = collections->delayTriggerLoad;
    // RunPreferencesSheet hands this out as `reload` after an OK.
    collectionsChanged = collections->changed;

    logPage->TakeData();
    // After this call the plug-in manager may be gone or be a new one, so pointers to plug-ins
    // taken earlier must not be used any more.
    plugins->SaveSettings();
    shown.Take(InSettings(kSettings, "Log2File"), Flag(logPage->log2File != 0));
    shown.Take(InSettings(kSettings, "LogHunt2File"), Flag(logPage->logHunt2File != 0));
    shown.Take(InSettings(kSettings, "LogClean2File"), Flag(logPage->logClean2File != 0));
    shown.Take(InSettings(kSettings, "ExternalViewer"), logPage->viewer);

    for (int i = 0; i < 5; ++i) {
        cache->values[i] = Flag(cache->boxes[i]->GetValue());
        shown.Take(InSettings(kSettings, CTabCache::keys[i]), cache->values[i]);
    }

    shown.Take(InSettings(kSettings, "UseFastCRC"), checking->crcChoice->GetSelection());
    shown.Take(InSettings(kSettings, "AutoCheckTime"), checking->autoCheckChoice->GetSelection());

    // Must run before the four lines below, which store the members it reads and limits.
    csvStuff->OnOK();
    shown.Take(InSettings(kSettings, "CheckTV"), csvStuff->checkInternet);
    shown.Take(InSettings(kSettings, "CheckNimbarChannel"), csvStuff->checkChannels);
    shown.Take(InSettings(kSettings, "CSVTimeoutValue"), csvStuff->csvTimeout);
    shown.Take(InSettings(kSettings, "CheckCSVTime"), csvStuff->checkInterval);

    priority->SaveSettings();
    shown.Take(InSettings(kSettings, "LoadedPriority"), settings.loadedPriority);
    shown.Take(InSettings(kSettings, "LoadingPriority"), settings.loadingPriority);
    shown.Take(InSettings(kSettings, "BurningPriority"), settings.burningPriority);
    shown.Take(InSettings(kSettings, "EnablePriority"), settings.enablePriority);
    ClearTriggerScanMap();
    return true;
}

void CSettingsDialog2::CancelAll()
{
    // Only these two pages have a step of their own on Cancel. The others keep the user's choices
    // in their controls until SaveAll, so they are simply dropped. What the auto hunt paths dialog
    // stored at its own OK stays.
    general->OnCancel();
    plugins->Cancel();
    ClearTriggerScanMap();
}

void CSettingsDialog2::OnOK(wxCommandEvent&)
{
    // A refused text leaves the sheet open, so the user can correct it.
    if (!SaveAll()) return;
    EndModal(wxID_OK);
}

void CSettingsDialog2::OnCancel(wxCommandEvent&)
{
    CancelAll();
    EndModal(wxID_CANCEL);
}

bool RunPreferencesSheet(wxWindow* parent, bool& reload)
{
    CSettingsDialog2 sheet(parent);
    const bool ok = sheet.ShowModal() == wxID_OK;
    // Set in both cases, so the caller's variable is false after Cancel even if triggers were
    // moved.
    reload = ok && sheet.collectionsChanged;
    return ok;
}
