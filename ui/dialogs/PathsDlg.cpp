/*
 * Edits the folders, path templates, leech network and leech order of one trigger record, or of
 * the program defaults when the record's file name is the default section. OnInitDialog fills the
 * controls from the stored settings and hands the result of Fields() to m_shown as the opening
 * state. OnOk has the typed values accepted by TakeSharedPaths, then calls Fields() again and
 * passes the values on for writing where they differ from that state. Fields() is thus the one
 * mapping from controls to ini keys, and it has to run after the controls are filled.
 */
#include "ui/dialogs/PathsDlg.h"

#include "foundation/FileUtils.h"
#include "foundation/Log.h"
#include "foundation/UserInteraction.h"
#include "foundation/SettingsFiles.h"
#include "foundation/SettingsFolder.h"
#include "foundation/TextUtils.h"
#include "model/Networks.h"
#include "model/NimbarCheckDoc.h"
#include "model/PathTemplates.h"
#include "model/SeriesData.h"
#include "model/TriggerSettings.h"
#include "platform/Paths.h"
#include "platform/ProfileIni.h"
#include "ui/dialogs/HuntDialogs.h"
#include "ui/dialogs/SettingsDialogs.h"
#include "ui/dialogs/TypedText.h"
#include "ui/main/WxText.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Item value of "Use Default" in the template lists. It lies outside the template numbers (0 to 12
// at most), and Fields() turns it into an absent value, so 100 itself is not written.
constexpr int kUseDefault = 100;

// The position is the number stored in the ini file: "<CSV Path>\<SubGroup>\" is saved as 2.
// Reordering the entries would change what saved settings mean, and a longer list needs the loop
// bound of 5 in OnInitDialog raised too.
const char* const kCsvTemplates[] = {
    "Not using extended paths", "<CSV Path>\\<TriggerGroup>\\", "<CSV Path>\\<SubGroup>\\",
    "<CSV Path>\\<TriggerGroup>\\<SubGroup>\\", "<CSV Path>\\<Subfolder>\\<Short Name>\\"};
const char* const kReportTemplates[] = {
    "Not using extended paths", "<Report Path>\\<TriggerGroup>\\", "<Report Path>\\<SubGroup>\\",
    "<Report Path>\\<TriggerGroup>\\<SubGroup>\\", "<Report Path>\\<Subfolder>\\<Short Name>\\"};
// Here too the position is the stored value, 0 to 2.
const char* const kMoveCsvNames[] = {"Do not move or copy CSV", "Move CSVs to default location",
                                     "Copy CSVs to default location"};

// The number is kept in the client-data pointer itself, so there is nothing to allocate or free.
// It is needed because position and value differ: below "Use Default", template 0 sits at position
// 1.
void AddTemplate(wxChoice* list, int value, const char* text) {
    list->Append(text, reinterpret_cast<void*>(static_cast<intptr_t>(value)));
}

// `index` must be an existing item; callers rule out wxNOT_FOUND first.
int TemplateValue(wxChoice* list, int index) {
    return static_cast<int>(reinterpret_cast<intptr_t>(list->GetClientData(static_cast<unsigned>(index))));
}

// A value that no item carries selects the first item: "Use Default" for a trigger, template 0 for
// the defaults. An empty list is left alone.
void SelectTemplate(wxChoice* list, int value) {
    int found = 0;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        if (TemplateValue(list, static_cast<int>(i)) == value) {
            found = static_cast<int>(i);
            break;
        }
    if (list->GetCount() > 0) list->SetSelection(found);
}

int CheckValue(wxCheckBox* box) {
    switch (box->Get3StateValue()) {
    case wxCHK_CHECKED: return 1;
    case wxCHK_UNDETERMINED: return 2;
    default: return 0;
    }
}

// The inverse of CheckValue; numbers other than 1 and 2 untick the box.
void SetCheckValue(wxCheckBox* box, int value) {
    box->Set3StateValue(value == 1 ? wxCHK_CHECKED : value == 2 ? wxCHK_UNDETERMINED : wxCHK_UNCHECKED);
}

}  // namespace

// The selected position is what SortLeech stores. A trigger's list has "Default" in front, which
// shifts these names by one: "Random" is 1 for the defaults and 2 for a trigger.
const char* const CPathsDlg::kSortNames[6] = {"No sort", "Random", "Reverse", "Reverse (Chunk)", "Pictures first",
                                             "Videos first"};

// The row's edit and browse button belong to `parent`; the returned pointer is for reading and
// filling the edit. `name` becomes the control's name, `field` goes to the path check for a picked
// folder.
wxTextCtrl* AddFolderEdit(wxWindow* parent, wxSizer* sizer, const std::string& name, const std::string& field) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* edit = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(360, -1));
    edit->SetName(name);
    auto* browse = new wxButton(parent, wxID_ANY, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    // `field` is copied into the handler because the handler outlives this call.
    browse->Bind(wxEVT_BUTTON, [parent, edit, field](wxCommandEvent&) {
        // The edit holds a path in Windows form but the picker needs a native one to open at the
        // current folder. The choice takes the opposite way through TypedPathForm, and a refused
        // one is not put into the edit.
        const std::string current = plat::NativePath(TrimBlanks(FromWx(edit->GetValue())));
        wxDirDialog dlg(parent, "Please select a folder", wxString::FromUTF8(current.c_str()),
                        wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (dlg.ShowModal() != wxID_OK) return;
        std::string chosen, why;
        if (!TypedPathForm(dlg.GetPath(), field, chosen, why)) return (void)RefuseTyped(why, edit);
        if (!chosen.empty()) edit->SetValue(ToWx(chosen));
    });
    row->Add(edit, 1, wxALIGN_CENTER_VERTICAL);
    row->Add(browse, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 4);
    sizer->Add(row, 0, wxEXPAND | wxALL, 4);
    return edit;
}

CPathsDlg::CPathsDlg(wxWindow* parent, CSeriesData& record, bool removeSpaces, int moveCsv)
    : CAniDialog(parent), m_record(record), m_removeSpacesValue(removeSpaces), m_moveCsvValue(moveCsv) {
    SetName("paths");
    // Has to be set before BuildControls, which picks the check box style by it. The flag later
    // decides which controls are shown and which keys Fields() lists.
    m_defaults = EqualsNoCase(m_record.GetFileName(), kDefaultTriggersSection);
    BuildControls();
}

CPathsDlg::~CPathsDlg() = default;

void CPathsDlg::BuildControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto group = [&](const char* title) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, this, title);
        top->Add(box, 0, wxEXPAND | wxALL, 6);
        return box;
    };
    auto label = [&](wxSizer* s, const char* text) { s->Add(new wxStaticText(this, wxID_ANY, text), 0, wxLEFT | wxTOP, 4); };
    auto choice = [&](wxSizer* s, const char* name) {
        auto* c = new wxChoice(this, wxID_ANY);
        c->SetName(name);
        s->Add(c, 0, wxEXPAND | wxALL, 4);
        return c;
    };

    wxStaticBoxSizer* csv = group("CSV");
    label(csv, "CSV path:");
    m_csvPath = AddFolderEdit(this, csv, "csvpath", "CSV path");
    label(csv, "Extended path:");
    m_csvTemplate = choice(csv, "csvtemplate");

    wxStaticBoxSizer* coll = group("Collection");
    label(coll, "Collection path:");
    m_collectionPath = AddFolderEdit(this, coll, "collectionpath", "Collection path");
    label(coll, "Extended path:");
    m_collectionTemplate = choice(coll, "collectiontemplate");
    // wxCHK_3STATE lets code show the third state; the second flag also lets a click reach it. The
    // defaults go without that flag, so their user can only tick or untick.
    const long threeState = wxCHK_3STATE | (m_defaults ? 0 : wxCHK_ALLOW_3RD_STATE_FOR_USER);
    m_usePrevious = new wxCheckBox(this, wxID_ANY, "Use previous collection location (if available)",
                                   wxDefaultPosition, wxDefaultSize, threeState);
    m_usePrevious->SetName("useprevious");
    coll->Add(m_usePrevious, 0, wxALL, 4);
    m_removeSpaces = new wxCheckBox(this, wxID_ANY, "Remove spaces");
    m_removeSpaces->SetName("removespaces");
    coll->Add(m_removeSpaces, 0, wxALL, 4);

    wxStaticBoxSizer* report = group("Report");
    label(report, "Report path:");
    m_reportPath = AddFolderEdit(this, report, "reportpath", "Report path");
    label(report, "Extended path:");
    m_reportTemplate = choice(report, "reporttemplate");

    wxStaticBoxSizer* leech = group("Leech");
    m_useDefaultBox = new wxCheckBox(this, wxID_ANY, "Use default");
    m_useDefaultBox->SetName("usedefault");
    leech->Add(m_useDefaultBox, 0, wxALL, 4);
    auto* nets = new wxBoxSizer(wxHORIZONTAL);
    m_network = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(170, -1), 0, nullptr,
                               wxCB_DROPDOWN | wxCB_SORT);
    m_network->SetName("network");
    m_channel = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(170, -1), 0, nullptr,
                               wxCB_DROPDOWN | wxCB_SORT);
    m_channel->SetName("channel");
    nets->Add(m_network, 1, wxRIGHT, 4);
    nets->Add(m_channel, 1);
    leech->Add(nets, 0, wxEXPAND | wxALL, 4);
    m_sortLeech = choice(leech, "sortleech");
    m_moveCsv = choice(top, "movecsv");

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* autohunt = new wxButton(this, 1000, "Autohunt");
    autohunt->SetName("autohunt");
    row->Add(autohunt, 0, wxALIGN_CENTER_VERTICAL);
    row->AddStretchSpacer();
    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, "OK"));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, "Cancel"));
    buttons->Realize();
    row->Add(buttons, 0);
    top->Add(row, 0, wxEXPAND | wxALL, 6);
    SetSizerAndFit(top);
    // The autohunt rules, edited while the paths are open.
    autohunt->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (CNimbarCheckDoc* doc = GetNimbarDoc()) {
            CAutoHuntDialog rules(this, *doc);
            rules.ShowModal();
        }
    });

    // The event is not skipped, so OK closes the dialog only through OnOk, once the typed values
    // are accepted.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
    m_useDefaultBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnUseDefault(); });
    // Sent when a network is picked from the list, not while a name is typed, so typing leaves the
    // channel list as it is.
    m_network->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { FillChannels(); });
}

// The order matters: the lists are filled before anything is selected in them, the networks come
// after the network and channel texts, and the opening state is recorded once the controls hold
// their values.
bool CPathsDlg::OnInitDialog() {
    CAniDialog::OnInitDialog();
    const std::string section = m_record.GetFileName();
    for (const char* t : kMoveCsvNames) m_moveCsv->Append(t);
    // A stored number outside 0 to 2 shows as the first entry.
    m_moveCsv->SetSelection(m_moveCsvValue >= 0 && m_moveCsvValue <= 2 ? m_moveCsvValue : 0);
    m_removeSpaces->SetValue(m_removeSpacesValue);
    // Remove spaces and the CSV move are settings of the whole program, so a trigger's dialog
    // hides them and Fields() leaves them out. "Use default" in turn makes no sense for the
    // defaults themselves.
    if (!m_defaults) {
        AddTemplate(m_csvTemplate, kUseDefault, "Use Default");
        AddTemplate(m_reportTemplate, kUseDefault, "Use Default");
        m_removeSpaces->Hide();
        m_moveCsv->Hide();
        m_sortLeech->Append("Default");
    } else {
        m_useDefaultBox->Hide();
        m_useDefaultBox->SetValue(false);
    }
    for (const char* s : kSortNames) m_sortLeech->Append(s);

    // The network and channel shown: the trigger's own pair, or the defaults.
    std::string network, channel;
    // A trigger without a network of its own leaves both texts empty, even if it has a channel;
    // the test after FillNetworks relies on that.
    if (m_defaults || !TrimBlanks(m_record.network).empty()) {
        network = m_record.GetDefaultNetwork(m_defaults);
        channel = m_record.GetDefaultChannel(m_defaults);
    }
    m_network->SetValue(ToWx(network));
    m_channel->SetValue(ToWx(channel));

    for (int i = 0; i < 5; ++i) AddTemplate(m_csvTemplate, i, kCsvTemplates[i]);
    if (!m_defaults) AddTemplate(m_collectionTemplate, kUseDefault, "Use Default");
    for (int i = 0; i < 13; ++i) AddTemplate(m_collectionTemplate, i, kCollectionTemplateNames[i]);
    for (int i = 0; i < 5; ++i) AddTemplate(m_reportTemplate, i, kReportTemplates[i]);

    m_header.SetHeaderData(wxArtProvider::GetIcon(wxART_FOLDER, wxART_OTHER, wxSize(32, 32)), "NimbarCheck",
                           "Properties for " + m_record.GetDisplayName());

    const std::string key = m_record.GetPath();
    SelectTemplate(m_collectionTemplate, GetExtendedPathIndex(key));
    m_collectionPath->SetValue(ToWx(GetCollectionBasePath(key)));
    int usePrevious = GetUsePrevious(key);
    // A negative number shows as unticked. So does 2 for the defaults, while a trigger keeps it as
    // the third state.
    if (usePrevious < 0 || (m_defaults && usePrevious > 1)) usePrevious = 0;
    SetCheckValue(m_usePrevious, usePrevious);
    SelectTemplate(m_csvTemplate, GetExtendedPathCSVIndex(key));
    m_csvPath->SetValue(ToWx(GetCSVBasePath(key)));
    SelectTemplate(m_reportTemplate, GetExtendedPathReportIndex(key));
    m_reportPath->SetValue(ToWx(GetReportBasePath(key)));
    m_randomLeech = m_defaults ? (GetRandomLeech(kDefaultTriggersSection) ? 1 : 0) : GetTriggerRandomLeech(key);
    const int sort = GetTriggerSortLeech(key);
    // The bound is the list's own length: 6 is past the end of the defaults' six entries and falls
    // back to 0, but is "Videos first" in a trigger's seven.
    m_sortLeech->SetSelection(sort >= 0 && sort < static_cast<int>(m_sortLeech->GetCount()) ? sort : 0);

    // A private copy of the document's networks, taken under their lock.
    if (CNimbarCheckDoc* doc = GetNimbarDoc(); doc && doc->networks) {
        // The window thread sleeps between tries and handles no events meanwhile, so the lock is
        // held just for the copy. Later fills work on the copy: they need no lock, and do not see
        // networks added to the document while the dialog is open.
        CThreadSpinLock& lock = doc->networks->GetLock();
        while (!lock.TryLock()) std::this_thread::sleep_for(std::chrono::milliseconds(55));
        m_networks = std::make_unique<CNetworks>(*doc->networks);
        lock.Leave();
    } else {
        // An empty list stands in, so the fill methods need no null test.
        m_networks = std::make_unique<CNetworks>();
    }
    FillNetworks();
    // OnUseDefault flips its flag and does not set it, so it must not run twice here. It runs
    // before the opening state is recorded, so a default pair it fills in counts as shown, not as
    // the user's change.
    if (TrimBlanks(FromWx(m_network->GetValue())).empty()) OnUseDefault();
    // What the dialog shows, for OK to write only what the user changes.
    for (const Field& f : Fields()) m_shown.Show(f.at, f.name, f.value);
    Layout();
    Fit();
    m_csvPath->SetFocus();
    return false;
}

// Clear empties the boxes, so both texts are saved first and put back at the end. FillChannels has
// to come last because it reads the restored texts.
void CPathsDlg::FillNetworks() {
    const wxString network = m_network->GetValue();
    const wxString channel = m_channel->GetValue();
    m_network->Clear();
    m_channel->Clear();
    for (size_t i = 0; i < m_networks->GetCount(); ++i) m_network->Append(ToWx(m_networks->GetNetwork(i)->name));
    int at = m_network->FindString(network);
    // The list is sorted, so the new item's position is known only from what Append returns.
    if (at == wxNOT_FOUND && !network.empty()) at = m_network->Append(network);
    if (at != wxNOT_FOUND) m_network->SetSelection(at);
    // FindString ignores case, so the selection may have brought in another spelling; this
    // restores the text as it was.
    m_network->SetValue(network);
    m_channel->SetValue(channel);
    FillChannels();
}

// Fills the channel list for the network now in the box. The current channel is kept even when
// that network does not have it: it is appended and stays selected.
void CPathsDlg::FillChannels() {
    const wxString name = m_network->GetValue();
    const wxString channel = m_channel->GetValue();
    m_channel->Clear();
    for (size_t i = 0; i < m_networks->GetCount(); ++i) {
        const CNetwork* n = m_networks->GetNetwork(i);
        // Names are compared without case and the first match is used. An unknown network leaves
        // just the current channel in the list.
        if (!EqualsNoCase(n->name, FromWx(name))) continue;
        for (const std::string& c : n->channels) m_channel->Append(ToWx(c));
        break;
    }
    int at = m_channel->FindString(channel);
    if (at == wxNOT_FOUND && !channel.empty()) at = m_channel->Append(channel);
    // Only an empty channel gets here unfound, and it takes the first entry of the sorted list:
    // with "#b" and "#a" listed, "#a" is proposed.
    if (at == wxNOT_FOUND && m_channel->GetCount() > 0) at = 0;
    if (at != wxNOT_FOUND) {
        m_channel->SetSelection(at);
        // Unlike in FillNetworks, the list's spelling wins: "#chat" becomes "#Chat" when that is
        // the listed name.
        m_channel->SetValue(m_channel->GetString(static_cast<unsigned>(at)));
    }
}

// Flips the flag without reading the check box, so that OnInitDialog can call it as well; the last
// line brings the box into step. Switching it off leaves the default pair in the enabled fields as
// a starting point.
void CPathsDlg::OnUseDefault() {
    m_useDefault = !m_useDefault;
    if (m_useDefault) {
        m_network->SetValue(ToWx(m_record.GetDefaultNetwork(true)));
        m_channel->SetValue(ToWx(m_record.GetDefaultChannel(true)));
        // Comes after both SetValue calls, since it rebuilds the lists around the texts it finds.
        FillNetworks();
    }
    m_network->Enable(!m_useDefault);
    m_channel->Enable(!m_useDefault);
    m_useDefaultBox->SetValue(m_useDefault);
}

// Reads the controls afresh at each call, one entry per ini key. The opening state and OK's values
// come from the same code, so equal controls give equal strings and count as unchanged. The last
// member, where given, marks a value that belongs to the record (1 network, 2 channel).
std::vector<CPathsDlg::Field> CPathsDlg::Fields() const {
    const std::string file = GetPathsIniPath();
    const std::string settings = GetSettingsIniPath();
    const std::string section = m_record.GetFileName();
    std::vector<Field> fields;
    // An empty text becomes an absent value, which is not the same as a value holding an empty
    // string.
    auto text = [](const std::string& t) { return t.empty() ? ShownValues::Value() : ShownValues::Value(t); };
    auto number = [](int n) { return ShownValues::Value(std::to_string(n)); };
    const struct {
        wxChoice* list;
        const char* templateKey;
        wxTextCtrl* pathEdit;
        const char* pathKey;
        const char* name;
    } paths[] = {{m_csvTemplate, "ExtendedPathCSV", m_csvPath, "CSVPath", "CSV"},
                 {m_collectionTemplate, "ExtendedPath", m_collectionPath, "CollectionPath", "Collection"},
                 {m_reportTemplate, "ExtendedPathReport", m_reportPath, "ReportPath", "Report"}};
    for (const auto& p : paths) {
        const int at = p.list->GetSelection();
        if (at == wxNOT_FOUND) continue;  // nothing chosen: neither key is written
        const int value = TemplateValue(p.list, at);
        fields.push_back({{file, section, p.templateKey},
                          std::string(p.name) + " extended path",
                          value == kUseDefault ? ShownValues::Value() : number(value)});
        // The blanks are trimmed before and after a shortcut is resolved, so adding spaces around
        // a path is no change.
        fields.push_back({{file, section, p.pathKey},
                          std::string(p.name) + " path",
                          text(TrimBlanks(ResolveShortcutPath(TrimBlanks(FromWx(p.pathEdit->GetValue())), SymbolicLinks::AsWritten)))});
    }
    // No selection is -1, which std::max turns into 0, the first entry.
    const int sort = std::max(0, m_sortLeech->GetSelection());
    const std::string network = TrimBlanks(FromWx(m_network->GetValue()));
    const std::string channel = TrimBlanks(FromWx(m_channel->GetValue()));
    if (m_defaults) {
        fields.push_back({{settings, "Settings", "RemoveSpaces"}, "Remove spaces", number(m_removeSpaces->GetValue())});
        fields.push_back({{settings, "Settings", "MoveCSV"}, "Move CSV", number(std::max(0, m_moveCsv->GetSelection()))});
        fields.push_back({{file, section, "UsePrevious"}, "Use previous collection location",
                          number(CheckValue(m_usePrevious) == 1 ? 1 : 0)});
        fields.push_back({{file, section, "SortLeech"}, "Leech order", number(sort)});
        // The defaults list their pair twice: here for the settings file and below for the record.
        // Here a cleared field stays a present, empty text; below it becomes absent.
        fields.push_back({{settings, "Default", "Network"}, "Network", ShownValues::Value(network)});
        fields.push_back({{settings, "Default", "Channel"}, "Channel", ShownValues::Value(channel)});
    } else {
        fields.push_back({{file, section, "UsePrevious"}, "Use previous collection location",
                          number(CheckValue(m_usePrevious))});
        fields.push_back({{file, section, "SortLeech"}, "Leech order", number(sort)});
    }
    // The record's own pair, in its section (none with "Use default").
    fields.push_back({{file, section, "Network"}, "Network", text(m_useDefault ? std::string() : network), 1});
    fields.push_back({{file, section, "Channel"}, "Channel", text(m_useDefault ? std::string() : channel), 2});
    return fields;
}

// Runs before anything is written, so a refusal leaves the settings as they were. It stops at the
// first refused field; paths accepted before that already show their converted form.
bool CPathsDlg::TakeSharedPaths() {
    // The defaults become the paths of collections in the trigger files.
    const std::pair<const char*, wxTextCtrl*> paths[] = {
        {"CSV path", m_csvPath}, {"Collection path", m_collectionPath}, {"Report path", m_reportPath}};
    for (const auto& [field, edit] : paths) {
        std::string shared;
        if (!TakeTypedPath(edit, field, shared)) return false;
        // Fields() reads the edits, so the accepted form has to be back in them before OnOk calls
        // it. ChangeValue does this without sending a text event.
        edit->ChangeValue(ToWx(shared));
    }
    // The network and channel go into the files as they are typed.
    std::string shared;
    // Only the verdict is used; the converted text is dropped, and Fields() reads the two boxes
    // itself.
    return TakeTypedText(m_network, "Network", shared) && TakeTypedText(m_channel, "Channel", shared);
}

void CPathsDlg::OnOk() {
    // On a refusal the dialog stays open with the user's entries.
    if (!TakeSharedPaths()) return;
    // Only the fields the user changed (the random leech flag has no
    // control: it is never written here).
    for (const Field& f : Fields()) {
        // Plain ini values go to m_shown as they are. The record's network and channel go through
        // its setters, and only when MayWrite agrees; with "Use default" the value is absent and
        // the setter gets an empty string.
        if (f.recordKey == 0) {
            m_shown.Take(f.at, f.value);
        } else if (m_shown.MayWrite(f.at, f.value)) {
            if (f.recordKey == 1)
                m_record.SetNetwork(f.value.value_or(std::string()));
            else
                m_record.SetChannel(f.value.value_or(std::string()));
        }
    }
    EndModal(wxID_OK);
}

// True only when the dialog was closed with OK; Cancel and a dialog that could not be opened both
// give false.
bool RunTriggerPathsDialog(wxWindow* parent, CSeriesData& record) {
    if (std::string why; !SettingsFolderKnown(&why)) {
        // Its OK writes the settings files: they have no place yet.
        AddLogLine(MakeRedText("Collection paths not opened: " + why));
        return false;
    }
    const std::string settings = GetSettingsIniPath();
    // A missing key reads as 0, and any other number counts as on. MoveCSV is passed on unchecked
    // because OnInitDialog limits it.
    const bool removeSpaces = plat::GetPrivateProfileInt("Settings", "RemoveSpaces", 0, settings) != 0;
    const int moveCsv = plat::GetPrivateProfileInt("Settings", "MoveCSV", 0, settings);
    CPathsDlg dlg(parent, record, removeSpaces, moveCsv);
    return dlg.ShowModal() == wxID_OK;
}

bool RunCollectionPathsDialog(wxWindow* parent) {
    // The section name given here is what the dialog's constructor recognises as the defaults. The
    // record is a local one that lives until the dialog has closed.
    CSeriesData defaults(kDefaultTriggersSection, "Triggers");
    return RunTriggerPathsDialog(parent, defaults);
}
