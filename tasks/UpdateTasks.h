#pragma once
// Three task bodies run on a task's worker thread: the CSV update ("Get csv
// for <name>"), the torrent ("Make Torrent for <name>") and the event
// launcher. The CSV update ends with MSG_TICK_CSV code 1, or 15 when a leech
// request follows (lParam 1 when asked as a leech).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TaskContext;

class CCollectionInfo;

// --- CSV update -------------------------------------------------------------
struct UpdateCsvOptions {
    bool askedByUser = false;     // failures are logged and the other sites tried
    bool fromHuntFolders = false; // look in the CSV hunt folders instead (Ctrl)
    bool fromChannel = false;     // ask the script through the default channel (Shift)
    int siteIndex = -1;           // the site to ask; -1: the first enabled one
    bool leech = false;           // asked as a leech
};
struct UpdateCsvTaskArgs {
    std::shared_ptr<CCollectionInfo> collection;
    UpdateCsvOptions options;
};
// Task body; returns 1.
unsigned DoUpdateCSV(TaskContext& task, UpdateCsvTaskArgs& request);
// Queues the update of the collection under `title` ("Get csv for <name>"
// from the list's marked rows, "Get CSV for <name>" otherwise).
void QueueUpdateCSV(const std::shared_ptr<CCollectionInfo>& collection, const UpdateCsvOptions& options,
                    const std::string& title);
// End codes of MSG_TICK_CSV.
constexpr unsigned kCsvUpdateStart = 0;
constexpr unsigned kCsvUpdateEnded = 1;
constexpr unsigned kCsvUpdateEndedLeech = 15;
// What follows the end of a CSV update (window thread, from the end code):
// a CSV other than the one last checked is logged once, the collection is
// checked again (or autohunted with MakeAutoHunt on an online collection;
// a burned one with a folder is taken as verified offline instead), the
// plug-ins' new-CSV event is
// queued; the views learn whether any collection still carries the new-CSV
// mark (hint 1236, else 1237); `viaChannel` (code 15) then writes the
// request for the CSV into the poll file of the collection's network.
// `leech`: the update was asked as a leech.
void CsvUpdateEnded(const std::shared_ptr<CCollectionInfo>& collection, bool viaChannel, bool leech);

// --- torrent ------------------------------------------------------------------
struct TorrentChoice {
    std::string tracker;     // announce URL
    std::string outputFile;  // proposed: [Misc] TorrentPath + name + ".torrent"
    uint32_t pieceLength = 262144;
};
// The torrent builder as the task drives it (media's CTorrentBuilder).
class TorrentJob {
public:
    virtual ~TorrentJob() = default;
    virtual bool SetName(const std::string& name) = 0;
    virtual bool SetOutputFile(const std::string& path) = 0;
    virtual bool SetAnnounce(const std::string& url) = 0;
    virtual bool SetComment(const std::string& text) = 0;
    virtual bool AddFile(const std::string& path) = 0;
    virtual bool Start() = 0;
    // Running state and bytes done and in total, read under the builder's lock.
    virtual bool Poll(uint64_t& done, uint64_t& total) = 0;
    virtual void Stop() = 0;
    virtual bool Succeeded() const = 0;
    virtual std::string GetError() const = 0;
};
struct TorrentTaskHooks {
    // The make-torrent dialog; false: cancelled. Default: none, cancelled.
    std::function<bool(const std::string& collection, TorrentChoice& choice)> ask;
    // A builder with the piece length. Default: none, no torrent is made.
    std::function<std::unique_ptr<TorrentJob>(uint32_t pieceLength)> makeBuilder;
};
TorrentTaskHooks& GetTorrentTaskHooks();
// Installs the builder class as makeBuilder (at start-up: CTorrentBuilder).
template <class Builder>
void InstallTorrentBuilder()
{
    struct Job : TorrentJob {
        explicit Job(uint32_t piece) : b(piece) {}
        bool SetName(const std::string& s) override { return b.SetName(s); }
        bool SetOutputFile(const std::string& s) override { return b.SetOutputFile(s); }
        bool SetAnnounce(const std::string& s) override { return b.SetAnnounce(s); }
        bool SetComment(const std::string& s) override { return b.SetComment(s); }
        bool AddFile(const std::string& s) override { return b.AddFile(s); }
        bool Start() override { return b.Start(); }
        bool Poll(uint64_t& done, uint64_t& total) override
        {
            const auto p = b.Poll();
            done = p.doneBytes;
            total = p.totalBytes;
            return p.running;
        }
        void Stop() override { b.Stop(); }
        bool Succeeded() const override { return b.Succeeded(); }
        std::string GetError() const override { return b.GetError(); }
        Builder b;
    };
    GetTorrentTaskHooks().makeBuilder = [](uint32_t piece) { return std::make_unique<Job>(piece); };
}
struct MakeTorrentRequest {
    std::shared_ptr<CCollectionInfo> collection;
};
// Task body: 1 when the torrent task ran, 0 when the dialog was cancelled.
unsigned DoMakeTorrent(TaskContext& task, MakeTorrentRequest& request);
void QueueMakeTorrent(const std::shared_ptr<CCollectionInfo>& collection);
// The builder's progress as a percentage: done / total x 26000, then x 100 / 26000.
int TorrentPercent(uint64_t done, uint64_t total);
// How often the task reads the builder's progress (1000 ms; tests set less).
void SetTorrentPollInterval(int milliseconds);

// --- plug-in events -------------------------------------------------------------
struct LaunchFireEventData {
    int eventNumber = 0;
    std::string text1, text2;
    std::shared_ptr<CCollectionInfo> collection;  // null for a plug-in tool
};
// Task body; returns 1.
unsigned DoFireEvent(TaskContext& task, LaunchFireEventData& request);
// Queues "Event launcher" for the entry with the two texts.
void LaunchFireEvent(int eventNumber, const std::string& text1, const std::string& text2,
                     const std::shared_ptr<CCollectionInfo>& collection);
