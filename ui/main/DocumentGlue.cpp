#include "ui/main/DocumentGlue.h"

#include "filelists/CacheSetup.h"
#include "filelists/ModelServices.h"
#include "model/InstanceGuard.h"
#include "model/ModelHooks.h"
#include "model/NimbarCheckDoc.h"
#include "tasks/TaskQueue.h"

#include <memory>

namespace {
std::unique_ptr<CNimbarCheckDoc> g_document;
}

bool StartDocument(DocumentStart& start) {
    GetModelHooks().taskRunningLock = &TaskRunLock;
    g_document = std::make_unique<CNimbarCheckDoc>();
    // The file lists answer the model's CSV totals, folder counts and cache
    // renames, and the cache lock the load holds (before the load).
    InstallFileListServices();
    g_document->SetCommandLineFolder(start.commandLineFolder);
    if (!g_document->OnNewDocument()) {
        start.otherInstanceFolder = g_document->otherInstanceFolder;
        if (g_document->instanceGuard) start.otherInstanceState = g_document->instanceGuard->HolderState();
        g_document.reset();
        return false;
    }
    SettingsRead();
    start.mircFolder = g_document->mircFolder;
    start.startupMessages = g_document->startupMessages;
    return true;
}

void SettingsRead() {
    ApplyCacheSettings();  // UseCache, UseSmartCache, UseFastCRC and the cache folder, as last read
}

void CloseDocument() { g_document.reset(); }

std::vector<std::pair<std::string, std::string>> TriggerNodes() {
    std::vector<std::pair<std::string, std::string>> nodes;
    if (!g_document) return nodes;
    for (const SeriesPtr& t : g_document->triggers)
        if (t) nodes.emplace_back(t->GetDisplayName(), t->path);
    return nodes;
}
