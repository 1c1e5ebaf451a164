#pragma once
// The burn dialog: modeless, one at a time; on Burn it hands the job to
// ImgBurn (media/Burn.h) and closes. Without ImgBurn the target box stays
// empty and Burn does nothing. Window thread.
#include <functional>
#include <vector>

#include "model/CollectionInfo.h"

class wxWindow;
class wxDialog;

// Settings of section "Burn" of NMC_Settings.ini are read at every opening
// and written by a Burn. While the dialog is open the process runs at the
// burning priority ("BurningPriority"), and at the loaded one
// ("LoadedPriority") again once it is gone. `afterBurn` runs on the window thread once the
// collections were marked (the list redraws their rows).
wxDialog* OpenBurnDialog(wxWindow* parent, const std::vector<CollectionPtr>& collections, bool isoMode,
                         std::function<void(const std::vector<CollectionPtr>&)> afterBurn = {});
// True while a burn dialog is open (the main window's close asks first).
bool IsBurnDialogOpen();
// The Hide button calls this (the main window puts the burn icon in the tray
// and has the dialog hidden; without a tray the dialog stays).
void SetBurnWindowHiddenHandler(std::function<void()> handler);
// Hides or shows the open burn dialog (nothing when none is open).
void ShowBurnDialog(bool show);
bool IsBurnDialogShown();
// The open burn dialog's Hide button, as a click gives it (tests).
bool PressHideInOpenDialog();
// The open burn dialog's Burn button, as a click gives it (tests); false
// when no dialog is open.
bool PressBurnInOpenDialog();
