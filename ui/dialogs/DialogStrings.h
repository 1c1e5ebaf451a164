#pragma once
// The program's strings keyed by control id: the tool tip of every dialog
// control whose id has one (CToolTipDialog). A list box whose string reads
// "TOOLTIPEXPAND" (any case) shows the item under the mouse instead.
//
// The table holds the program's own strings; a dialog that brings new tips
// adds them with SetDialogString before it opens. Window thread only.
#include <optional>
#include <string>

// Control ids with a string of their own.
enum DialogStringId : int {
    IDS_PROGRAM_TITLE = 1,
    IDC_HUNT_PATH_LIST = 1009,
};

std::optional<std::string> DialogString(int id);
void SetDialogString(int id, const std::string& text);
