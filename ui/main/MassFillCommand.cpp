/*
 * Shows the dialog modally and, after OK and with a document present, pairs name and missing list
 * by index and queues a fill for each name that finds a collection.
 */
#include "ui/main/MassFillCommand.h"

#include "foundation/FileUtils.h"
#include "model/NimbarCheckDoc.h"
#include "tasks/FillVerifyTasks.h"
#include "ui/dialogs/MassFillDlg.h"

void RunMassFill(wxWindow* parent) {
    CMassFillDlg dlg(parent);
    if (dlg.ShowModal() != wxID_OK) return;
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    const std::string folder = AddTrailingBackslash(dlg.m_outputFolder);
    for (size_t i = 0; i < dlg.m_collectionNames.size(); ++i)
        if (CollectionPtr c = doc->FindCollectionByName(dlg.m_collectionNames[i]))
            QueueFill(c, dlg.m_missingLists[i], folder);
}
