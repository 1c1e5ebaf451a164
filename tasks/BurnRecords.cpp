#include "tasks/BurnRecords.h"

#include "foundation/Log.h"
#include "foundation/Parsers.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "platform/ProfileIni.h"
#include "tasks/FillVerifyTasks.h"
#include "tasks/MarkedCollections.h"

namespace {

std::vector<std::string> g_verifyList;

void QueueVerification(bool hardDisk) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    VerifyThis(nullptr, kVerifyBatchStart, hardDisk);
    for (const std::string& name : g_verifyList)
        if (CollectionPtr c = doc ? doc->FindCollectionByName(name) : nullptr) VerifyThis(c, 0, hardDisk);
    VerifyThis(nullptr, kVerifyBatchEnd, hardDisk);
}

}  // namespace

std::vector<std::string> GetVerifyList() { return g_verifyList; }

int OnVerifyMessage(bool hardDisk, int code, const std::string& name) {
    switch (code) {
    case VERIFY_ADD:
        g_verifyList.push_back(name);
        break;
    case VERIFY_CLEAR:
        g_verifyList.clear();
        break;
    case VERIFY_QUEUE:
        if (!hardDisk) {
            std::string line = "Starting to verify: ";
            for (size_t i = 0; i < g_verifyList.size(); ++i) line += (i ? ", " : "") + g_verifyList[i];
            AddLogLine(MakeGreenText(line));
        }
        QueueVerification(hardDisk);
        break;
    default:
        break;
    }
    return 1;
}

std::string GetFreeSectionName(const std::string& section) {
    const std::string file = GetVerifyIniPath();
    if (plat::ProfileKeyNames(section, file).empty()) return section;
    for (int n = 1;; ++n) {
        const std::string candidate = section + "_" + std::to_string(n);
        if (plat::ProfileKeyNames(candidate, file).empty()) return candidate;
    }
}

int OnRecordBurn(const std::string& text) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const CQStringParser fields(text + ",", ',', '"');
    if (fields.GetCount() < 2 || !doc) return 1;
    const std::string disc = TrimBlanks(fields.GetField(2, true));
    if (disc.empty()) return 1;
    const std::string section = GetFreeSectionName(disc);
    const std::string file = GetVerifyIniPath();
    // Field i (counted from 0) is GetField(i + 1); its keys are numbered i - 1.
    for (int i = 2; i + 1 <= fields.GetCount(); ++i) {
        const std::string name = TrimBlanks(fields.GetField(i + 1, true));
        if (name.empty()) continue;
        CollectionPtr c = doc->FindCollectionByName(name);
        if (!c) continue;
        const std::string n = std::to_string(i - 1);
        WriteIniString(section, "Trigger" + n, c->GetName(), file);
        WriteIniString(section, "BurnPath" + n, c->GetBurnPath(), file);
    }
    return 1;
}
