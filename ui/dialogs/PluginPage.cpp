/*
 * Builds the plug-in page and keeps its controls matched to the live plug-in manager. The
 * drop-down holds raw pointers to the manager's plug-ins, and the rows stand for raw pointers to
 * the entries of the selected one, so a replacement of the manager is followed by a refill of the
 * page. Check marks move from the rows into the entries when another plug-in is selected or the
 * settings are saved. Saving stores the changed switches first and then lets the enable box decide
 * whether a manager exists.
 */
#include "ui/dialogs/PluginPage.h"

#include "foundation/SettingsFiles.h"
#include "links/PluginHost.h"
#include "model/NimbarCheckDoc.h"
#include "model/ProgramSettings.h"
#include "ui/main/WxText.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <vector>

namespace {
// An entry's switch in NMC_Plugin.ini.
ShownValues::Place EntryPlace(const CNMCEvent& e) { return {GetPluginIniPath(), e.GetPluginFileName(), e.GetExportName()}; }
ShownValues::Value EntryFlag(bool on) { return on ? "1" : "0"; }
}  // namespace

CPluginTab::CPluginTab(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    // Kept as it was when the sheet opened, so SaveSettings can tell whether the box changed and
    // Cancel knows whether plug-ins were on.
    usePluginsAtStart = GetProgramSettings().usePlugins;
    enablePlugins = usePluginsAtStart != 0;
    shown.Show({GetSettingsIniPath(), "Settings", "UsePlugins"}, "Enable plugins", enablePlugins ? 1 : 0);

    enableBox = new wxCheckBox(this, 1119, "Enable Plugins");
    enableBox->SetValue(enablePlugins);
    pluginCombo = new wxChoice(this, 1129, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_SORT);
    loadButton = new wxButton(this, 1179, "Load");
    unloadButton = new wxButton(this, 1178, "Unload");
    setupButton = new wxButton(this, 1000, "Plugin Setup");
    descriptionBox = new wxTextCtrl(this, 1103, "", wxDefaultPosition, wxSize(-1, 40),
                                    wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
    entryList = new wxListCtrl(this, 1172, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxBORDER_SUNKEN);
    entryList->EnableCheckBoxes(true);
    entryList->AppendColumn("Event", wxLIST_FORMAT_LEFT, 120);
    entryList->AppendColumn("Description", wxLIST_FORMAT_LEFT, 300);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(enableBox, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    top->Add(pluginCombo, 1, wxRIGHT, 8);
    top->Add(loadButton, 0, wxRIGHT, 8);
    top->Add(unloadButton, 0);
    auto* middle = new wxBoxSizer(wxHORIZONTAL);
    middle->Add(setupButton, 0, wxALIGN_BOTTOM | wxRIGHT, 8);
    middle->Add(descriptionBox, 1, wxEXPAND);
    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(top, 0, wxEXPAND | wxALL, 6);
    all->Add(middle, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    all->Add(entryList, 1, wxEXPAND | wxALL, 6);
    SetSizer(all);

    enableBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnEnablePlugins(); });
    pluginCombo->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelchangePlugin(); });
    loadButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnLoad(); });
    unloadButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnUnload(); });
    setupButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnPluginSetup(); });
    FillPluginList();
    // The switches as the page shows them, for OK to write those the user changed.
    if (CPluginManager* m = GetPluginManager())
        for (const auto& p : m->Plugins())
            for (const auto& e : p->Entries()) shown.Show(EntryPlace(*e), e->GetExportName(), EntryFlag(e->enabled));
}

CPlugInDll* CPluginTab::SelectedPlugin() const {
    const int i = pluginCombo->GetSelection();
    return i == wxNOT_FOUND ? nullptr : static_cast<CPlugInDll*>(pluginCombo->GetClientData(unsigned(i)));
}

// Row i of the list belongs to rowEntries[i]. The loop stops at the shorter of the two, so with
// either of them empty nothing is stored.
void CPluginTab::StoreRowStates() {
    for (size_t row = 0; row < rowEntries.size() && long(row) < entryList->GetItemCount(); ++row)
        rowEntries[row]->enabled = entryList->IsItemChecked(long(row));
}

void CPluginTab::FillPluginList() {
    // The rows point at the old manager's entries: they go first.
    rowEntries.clear();
    entryList->DeleteAllItems();
    pluginCombo->Clear();
    CPluginManager* m = GetPluginManager();
    if (!m) {
        descriptionBox->Clear();
        setupButton->Enable(false);
        return;
    }
    for (const auto& p : m->Plugins()) pluginCombo->Append(ToWx(p->GetFileName()), p.get());
    if (pluginCombo->GetCount() > 0) pluginCombo->SetSelection(0);
    // Called by hand, since setting the selection in code sends no choice event. Its
    // StoreRowStates finds no rows here, so no check mark goes into an entry of the old manager.
    OnSelchangePlugin();
}

void CPluginTab::OnSelchangePlugin() {
    // The marks of the plug-in just left go into its entries before its rows disappear; otherwise
    // they would be lost on switching.
    StoreRowStates();
    rowEntries.clear();
    entryList->DeleteAllItems();
    CPlugInDll* p = SelectedPlugin();
    if (!p) {
        descriptionBox->Clear();
        setupButton->Enable(false);
        return;
    }
    descriptionBox->ChangeValue(ToWx(p->GetDescription()));
    for (const auto& e : p->Entries()) {
        const long row = entryList->InsertItem(entryList->GetItemCount(), ToWx(e->GetExportName()));
        entryList->SetItem(row, 1, ToWx(e->GetDescription()));
        entryList->CheckItem(row, e->enabled);
        rowEntries.push_back(e.get());
    }
    setupButton->Enable(p->HasSetup());
}

void CPluginTab::OnEnablePlugins() {
    enablePlugins = enableBox->GetValue();
    // Clearing the box leaves the manager alive until the sheet's OK; ticking it builds one only
    // if none exists.
    if (enablePlugins && !GetPluginManager()) {
        SetPluginManager(std::make_unique<CPluginManager>(GetPluginFolder()));
        FillPluginList();
    }
}

void CPluginTab::OnLoad() {
    // The old manager goes before the new one's constructor runs, and the refill in between drops
    // the page's pointers to its plug-ins. Passing a new manager straight away would build it
    // while the old one still had its plug-ins.
    SetPluginManager(nullptr);
    FillPluginList();
    SetPluginManager(std::make_unique<CPluginManager>(GetPluginFolder()));
    FillPluginList();
}

void CPluginTab::OnUnload() {
    SetPluginManager(nullptr);
    FillPluginList();
}

void CPluginTab::OnPluginSetup() {
    CPlugInDll* p = SelectedPlugin();
    if (!p) return;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    // One byte more than the 1023 passed to CallSetup, all zero, so text written within that size
    // stays terminated.
    std::vector<char> out(1024, '\0');
    p->CallSetup(doc ? doc->GetScriptFolder() : std::string(), doc ? doc->GetTriggerFolder() : std::string(),
                 out.data(), 1023);
}

void CPluginTab::SaveSettings() {
    enablePlugins = enableBox->GetValue();
    // Must come before the switches are compared and saved: the marks of the selected plug-in are
    // still in its rows alone.
    StoreRowStates();
    GetProgramSettings().usePlugins = enablePlugins ? 1 : 0;
    // Written only when the user changed the box.
    if (enablePlugins != (usePluginsAtStart != 0))
        shown.Take({GetSettingsIniPath(), "Settings", "UsePlugins"}, enablePlugins ? 1 : 0);
    // MayWrite is asked only about switches the user changed. One it refuses is read again, so
    // SavePluginEntryStates does not put the user's value over the other program's. All this needs
    // the manager, which the code below may delete.
    if (CPluginManager* m = GetPluginManager()) {
        // A switch the user changed that another program changed meanwhile
        // keeps that program's value (said in red); the entry takes it.
        for (const auto& p : m->Plugins())
            for (const auto& e : p->Entries())
                if (shown.Changed(EntryPlace(*e), EntryFlag(e->enabled)) &&
                    !shown.MayWrite(EntryPlace(*e), EntryFlag(e->enabled)))
                    e->ReadEnabled();
        m->SavePluginEntryStates();
    }
    if (!enablePlugins) {
        SetPluginManager(nullptr);
        FillPluginList();
    } else if (!GetPluginManager()) {
        SetPluginManager(std::make_unique<CPluginManager>(GetPluginFolder()));
        FillPluginList();
    }
}

void CPluginTab::Cancel() {
    enablePlugins = enableBox->GetValue();
    if (usePluginsAtStart == 0) {
        SetPluginManager(nullptr);
        FillPluginList();
    } else if (CPluginManager* m = GetPluginManager()) {
        m->ReloadPluginEntryPoints();
        FillPluginList();
    }
}
