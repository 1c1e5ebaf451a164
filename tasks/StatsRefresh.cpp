/*
 * Fetches a zipped, tab-separated statistics list and sets a value on the document's matching
 * collections. StartRefreshStats queues RefreshValues, whose call to Refresh picks an address,
 * downloads the archive, unpacks its first entry and reads it. While the document's
 * valuesRefreshState is not 0, a remembered older copy stands in when no address, download or
 * extraction is to be had. ReadStatistics parses on the task's worker but posts the values to the
 * window thread, which also sets valuesRefreshState back to 0.
 */
#include "tasks/StatsRefresh.h"

#include "filelists/ListMessages.h"
#include "foundation/FileUtils.h"
#include "foundation/HttpDownload.h"
#include "foundation/Log.h"
#include "foundation/Parsers.h"
#include "foundation/ShellFileOps.h"
#include "foundation/SettingsFiles.h"
#include "foundation/TextUtils.h"
#include "model/CollectionInfo.h"
#include "model/NimbarCheckDoc.h"
#include "model/ZipEntry.h"
#include "platform/FileSystem.h"
#include "platform/OwnPlaces.h"
#include "platform/Paths.h"
#include "platform/PlainFile.h"
#include "platform/ProfileIni.h"
#include "tasks/Scheduler.h"
#include "tasks/TaskBodies.h"
#include "tasks/TaskQueue.h"
#include "tasks/ViewThread.h"

#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

const char* const kTaskName = "Refreshing Countloom values";
const char* const kUsingLastGood = "Using last good Countloom file";

std::string SettingsIni() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    return doc ? doc->GetSettingsIniPath() : GetSettingsIniPath();
}

// Unpacks the archive's first entry into a new private temporary file;
// false when it cannot be read, is not a plain file or is larger than the
// cap of an unpacked file (a red line says so).
bool ExtractFirstEntry(const std::string& archive, std::string& unpacked, std::string& entryName) {
    int err = 0;
    zip_t* z = zip_open(plat::NativePath(archive).c_str(), ZIP_RDONLY, &err);
    if (!z) return false;
    bool ok = false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_get_num_entries(z, 0) > 0 && zip_stat_index(z, 0, 0, &st) == 0 && (st.valid & ZIP_STAT_NAME) &&
        ZipEntryFileName(z, 0, entryName) && (st.valid & ZIP_STAT_SIZE)) {
        unpacked = MakeTempFileName("txt");
        ok = !unpacked.empty() && CopyZipEntryToFile(z, 0, st.size, unpacked, false, SizeCap::Unpacked);
        // The partial file goes here, as Refresh deletes the unpacked file only after a successful
        // extraction.
        if (!ok && !unpacked.empty()) std::remove(plat::NativePath(unpacked).c_str());
    }
    // The archive was only read, so it is closed without writing anything back.
    zip_discard(z);
    return ok;
}

// Copies the file to `target` as a whole (the atomic writer: on the disk,
// its name too, before the settings name it).
bool ReplaceCopy(const std::string& source, const std::string& target) {
    std::string bytes;
    return plat::ReadWholeFile(source, bytes) && plat::ReplaceFileAtomic(target, bytes);
}

// Reads the statistics file; false when it cannot be opened or the reading
// was stopped. Collections of the document get their values on the window
// thread, without the task waiting for them.
bool ReadStatistics(const std::string& file) {
    plat::PlainFileLines in(plat::PlainFileLines::kLfLineEnd);
    if (!in.Open(file)) return false;
    CNimbarCheckDoc* const doc = GetNimbarDoc();
    std::vector<std::pair<std::string, double>> values;  // by collection name
    std::string line;
    long lineNo = 0;
    while (in.Next(line)) {
        // Leaving before the post also keeps valuesRefreshState, so a nonzero state still allows
        // the fallback next time.
        if (!ProcessingEnabled) return false;
        if (line.size() > 2045) line.resize(2045);
        ++lineNo;
        // Fields count from 1: a line of ABC, a tab and 0.25 gives the value 2500. Text that is no
        // number becomes 0 in atof.
        CParseIt fields(line, "\t");
        // Only the lines of the document's collections go to the window thread.
        if (fields.GetCount() >= 2 && doc && doc->FindCollectionByName(fields.GetField(1).value))
            values.emplace_back(UpperAnsi(TrimBlanks(fields.GetField(1).value)),
                                std::atof(fields.GetField(2).value.c_str()) * 10000.0);
        if (lineNo % 1000 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The records are looked up and take their values where a reload
    // replaces them.
    PostToViewThread([values = std::move(values)] {
        // Asked for again, since the document may be gone by the time this runs.
        CNimbarCheckDoc* doc = GetNimbarDoc();
        if (!doc) return;
        for (const auto& [name, v] : values)
            if (CollectionPtr c = doc->FindCollectionByName(name)) {
                RecordLock lock = c->LockRecord();
                // Values are applied in file order, so of two lines for one collection the later
                // wins.
                c->statisticsValue = v;
            }
        // Reached even when no line matched: reading the file to its end is enough.
        doc->valuesRefreshState = 0;
    });
    return true;
}

// The body between the start and the clearing of the running marker.
void Refresh() {
    CNimbarCheckDoc* doc = GetNimbarDoc();
    if (!doc) return;
    const std::string ini = SettingsIni();

    std::string url;
    if (const auto& next = GetTaskBodies().nextStatsUrl) url = TrimBlanks(next());
    std::string lastGood;
    // With state 0 there is no fallback, and a failed step ends the refresh with the values as
    // they stand.
    const bool fallback = doc->valuesRefreshState != 0 && GetLastGoodStatFile(lastGood);
    int loaded = 1;
    // Only 1 becomes 2; a state of 0 or 2 stays as it is.
    doc->valuesRefreshState.compare_exchange_strong(loaded, 2);

    // The address of the last successful download serves when the callback is not installed or
    // gives none.
    if (url.empty()) url = TrimBlanks(plat::ProfileGetString("STAT", "LastGoodURL", "", ini)).substr(0, 258);
    if (url.empty()) {
        AddLogLine("No Countloom info URL found");
        if (!fallback) return;
        AddLogLine(kUsingLastGood);
    }

    std::string archive;
    bool downloaded = false;
    if (!url.empty()) {
        std::string error;
        ListsSendProgress(PROG_TEXT, 0, {}, "Downloading Countloom data");
        downloaded = DownloadZipToTemp(archive, GetViewSink(), url, error);
        if (!downloaded) {
            // A failed download can still have named a file, which must not stay behind.
            if (!archive.empty()) DeleteFileOrRecycle(false, archive);
            if (!fallback) return;
            AddLogLine("Countloom data could not be downloaded.");
            AddLogLine(kUsingLastGood);
        } else {
            AddLogLine("Countloom file downloaded");
            WriteIniString("STAT", "LastGoodURL", url, ini);
        }
    }
    if (!ProcessingEnabled) return;

    std::string unpacked, entryName;
    bool extracted = false;
    if (downloaded) {
        extracted = ExtractFirstEntry(archive, unpacked, entryName);
        // The archive is finished with whether or not the extraction worked.
        DeleteFileOrRecycle(false, archive);
        if (!extracted && fallback) {
            AddLogLine("Countloom data could not be extracted");
            AddLogLine(kUsingLastGood);
        }
    }

    std::string statsFile;
    if (!extracted) {
        if (!fallback) {
            if (downloaded) AddLogLine("Could not extract from downloaded file.");
            return;
        }
        // Without a download the reason for the fallback is already in the log.
        if (downloaded) {
            AddLogLine("Could not extract from downloaded file.");
            AddLogLine(kUsingLastGood);
        }
        statsFile = lastGood;
    } else {
        AddLogLine(entryName + " extracted successfully from downloaded file");
        const std::string kept = GetExeFolder() + kStatsFileName;
        plat::NoteOwnPlace(plat::NativePath(kept), "the program's statistics file");
        // The settings name the copy only once it is in place. If it cannot be written, the
        // temporary file is read instead and removed after the reading.
        if (ReplaceCopy(unpacked, kept)) {
            WriteIniString("STAT", "LastGoodStatFile", kept, ini);
            DeleteFileOrRecycle(false, unpacked);
            statsFile = kept;
        } else {
            statsFile = unpacked;
        }
    }

    ListsSendProgress(PROG_TEXT, 0, {}, "Reading Countloom data");
    const bool read = ReadStatistics(statsFile);
    // The names are equal only when the copy failed, so neither the kept file nor the last good
    // one is deleted here.
    if (extracted && statsFile == unpacked) DeleteFileOrRecycle(false, unpacked);
    if (!read) return;
    AddLogLine("Countloom data refreshed");
    if (ViewSink* sink = GetViewSink()) sink->UpdateAllViews(HINT_BURNED_REFILL);
}

}  // namespace

bool GetLastGoodStatFile(std::string& path) {
    // On false, path keeps what it held. A path over 258 characters is refused, not cut as the
    // address is in Refresh.
    const std::string p = TrimBlanks(plat::ProfileGetString("STAT", "LastGoodStatFile", "", SettingsIni()));
    if (p.empty() || p.size() > 258 || !FileExists(p)) return false;
    path = p;
    return true;
}

void StartRefreshStats() {
    CScheduler& s = GetScheduler();
    // Stamped even when NoNewTasks keeps the task from being queued.
    s.lastStatsRefresh = s.Now();
    if (NoNewTasks) return;
    // Set before queueing, since the task may run and clear it before _AfxBeginThread returns.
    s.statsRefreshRunning = true;
    _AfxBeginThread(MakeTask(RefreshValues, std::make_unique<StatsRefreshRequest>()), kTaskName);
}

unsigned RefreshValues(TaskContext& task, StatsRefreshRequest&) {
    ListsSendProgress(PROG_TEXT, 0, {}, kTaskName);
    // A std::exception ends as a red log line, so the end message and the clearing of the marker
    // below still happen.
    try {
        if (ProcessingEnabled) Refresh();
    } catch (const std::exception& e) {
        AddLogLine(MakeRedText(std::string("Countloom refresh failed: ") + e.what()));
    }
    ListsSendProgress(PROG_END, 0, {});
    GetScheduler().statsRefreshRunning = false;
    return 0;
}
