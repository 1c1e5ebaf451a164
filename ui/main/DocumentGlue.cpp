#include "ui/main/DocumentGlue.h"

#include "filelists/CacheSetup.h"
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
    InstallCacheServices();  // the load holds the cache lock
    g_document->SetCommandLineFolder(start.commandLineFolder);
    if (!g_document->OnNewDocument()) {
        g_document.reset();
        return false;
    }
    ApplyCacheSettings();  // UseCache, UseSmartCache and the cache folder, as the load read them
    start.mircFolder = g_document->mircFolder;
    start.startupMessages = g_document->startupMessages;
    return true;
}

void CloseDocument() { g_document.reset(); }

std::vector<std::pair<std::string, std::string>> TriggerNodes() {
    std::vector<std::pair<std::string, std::string>> nodes;
    if (!g_document) return nodes;
    for (const SeriesPtr& t : g_document->triggers)
        if (t) nodes.emplace_back(t->GetDisplayName(), t->path);
    return nodes;
}
