/*
 * Collects collection names from messages and hands them to VerifyThis between a start and an end
 * marker; separately, it records which collections a burn put on a disc. The name list is shared
 * state without a lock, so the calls that touch it must stay on one thread. For a burn, the text
 * is split into fields, the first picks a free ini section, and the others become numbered keys in
 * it.
 */
#include "tasks/BurnRecords.h"

#include "foundation/Log.h"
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
    // Names are looked up only now, so one that no longer matches a collection is skipped; without
    // a document just the two markers go out.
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
        // The list is kept after queuing: without a VERIFY_CLEAR, the next batch holds these names
        // again.
        QueueVerification(hardDisk);
        break;
    default:
        break;
    }
    return 1;
}

// Nothing is reserved: the name stays free until a key is written under it. With "Disc" and
// "Disc_1" in use, the result is "Disc_2".
std::string GetFreeSectionName(const std::string& section) {
    const std::string file = GetVerifyIniPath();
    if (plat::ProfileKeyNames(section, file).empty()) return section;
    for (int n = 1;; ++n) {
        const std::string candidate = section + "_" + std::to_string(n);
        if (plat::ProfileKeyNames(candidate, file).empty()) return candidate;
    }
}

std::string FormatVerifyListText(const std::string& label, const std::vector<std::string>& names) {
    std::string text = CsvField(label);
    for (const std::string& name : names) text += "," + CsvField(name);
    return text;
}

std::vector<std::string> SplitVerifyListText(const std::string& text) {
    // Starts with one field, so even empty text gives a front() to read.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote stands for one and must not end the field: "a, ""b""" in quotes
            // reads as a, "b".
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && TrimBlanks(fields.back()).empty()) {
            // A quote opens a quoted field only where nothing but blanks came before, and those
            // blanks are dropped; in 5" disc it is plain text.
            fields.back().clear();
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

int OnRecordBurn(const std::string& text) {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    const std::vector<std::string> fields = SplitVerifyListText(text);
    const std::string disc = TrimBlanks(fields.front());
    if (fields.size() < 2 || disc.empty() || !doc) return 1;
    const std::string section = GetFreeSectionName(disc);
    const std::string file = GetVerifyIniPath();
    for (std::size_t i = 1; i < fields.size(); ++i) {
        const std::string name = TrimBlanks(fields[i]);
        if (name.empty()) continue;
        const CollectionPtr c = doc->FindCollectionByName(name);
        if (!c) continue;
        std::string collection, burnPath;
        {
            // Both values are copied under one lock, which is released before the ini writes.
            RecordLock lock = c->LockRecord();
            collection = c->GetName();
            burnPath = c->GetBurnPath();
        }
        // The number is the field's position, not a running count: "Disc,A,,B" writes Trigger1 and
        // Trigger3 when A and B are collections.
        const std::string n = std::to_string(i);
        WriteIniString(section, "Trigger" + n, collection, file);
        WriteIniString(section, "BurnPath" + n, burnPath, file);
    }
    return 1;
}
