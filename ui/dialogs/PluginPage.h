#pragma once
// The "Plugins" page of the Preferences sheet, working on the live manager
// (links/PluginHost.h): every change of the manager refills the page at once.
// Entry switches change in memory only until the sheet's OK. The sheet holds
// the task-running lock while open, so no task is inside a plug-in call while
// the page replaces the manager.
#include <vector>
#include <wx/panel.h>

#include "foundation/ShownValues.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxListCtrl;
class wxTextCtrl;
class CNMCEvent;
class CPlugInDll;

class CPluginTab : public wxPanel {
public:
    explicit CPluginTab(wxWindow* parent);

    void FillPluginList();
    // The sheet's OK: UsePlugins and the switches are written; the manager
    // is then deleted or built to match the "Enable Plugins" box.
    void SaveSettings();
    // The sheet's Cancel: a manager built here while plug-ins were off goes;
    // otherwise the switches are read again from NMC_Plugin.ini.
    void Cancel();

    wxCheckBox* enableBox = nullptr;
    wxChoice* pluginCombo = nullptr;
    wxButton* loadButton = nullptr;
    wxButton* unloadButton = nullptr;
    wxButton* setupButton = nullptr;
    wxTextCtrl* descriptionBox = nullptr;
    wxListCtrl* entryList = nullptr;

private:
    void OnSelchangePlugin();
    void OnEnablePlugins();
    void OnLoad();
    void OnUnload();
    void OnPluginSetup();
    // Each row's check state into its entry.
    void StoreRowStates();
    CPlugInDll* SelectedPlugin() const;

    bool enablePlugins = false;
    int usePluginsAtStart = 0;
    ShownValues shown{"Preferences"};
    std::vector<CNMCEvent*> rowEntries;
};
