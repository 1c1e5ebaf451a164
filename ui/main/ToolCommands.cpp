/*
 * Runs each command as one straight pass: show the dialog, trim its texts, give up when a needed
 * one is blank, then queue the task.
 */
#include "ui/main/ToolCommands.h"

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "tasks/CsvTasks.h"
#include "tasks/FillVerifyTasks.h"
#include "ui/dialogs/ToolDialogs.h"

#include <wx/defs.h>

void MakeCsvForDirectory(wxWindow* parent) {
    CMakeCSVDlg dlg(parent);
    if (dlg.ShowModal() != wxID_OK) return;
    auto request = std::make_unique<CMakeSingleCSVRequest>();
    request->input = TrimBlanks(dlg.m_inputFolder);
    request->output = TrimBlanks(dlg.m_outputFile);
    request->exclude = dlg.m_exclude;
    // Tested after trimming, so a field of blanks counts as empty.
    if (request->input.empty() || request->output.empty()) return;
    QueueMakeSingleCSV(std::move(request));
}

void FillNeedList(const std::shared_ptr<CCollectionInfo>& collection, wxWindow* parent) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!collection || !doc) return;
    CFilePick dlg(parent);
    // The flag set here is read again below: when it is off, an empty hunt folder is queued
    // whatever m_huntFrom holds.
    dlg.m_showHuntFolder = collection->state != COLL_ONLINE;
    if (dlg.ShowModal() != wxID_OK) return;
    const std::string needList = TrimBlanks(dlg.m_needCsv);
    if (needList.empty()) return;
    QueueFill(collection, needList, doc->GetFillsFolder(), "Filling needlist for ",
              dlg.m_showHuntFolder ? TrimBlanks(dlg.m_huntFrom) : std::string());
}
