#pragma once
// CTorrentBuilder: turns a list of files into a torrent file on a thread of
// its own. The owner fills it while idle (the setters refuse while it runs),
// calls Start and polls Poll or GetProgress until it stops.
// A file that changes between the first look and the end of its reading, a
// read error or a stop fails the run with the reason and nothing written; the
// torrent is written whole, read back and checked.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/Digests.h"
#include "platform/FileSystem.h"

class BValue;

class CTorrentBuilder {
public:
    static constexpr uint32_t kDefaultPieceLength = 262144;
    static constexpr int kProgressRange = 26000;

    explicit CTorrentBuilder(uint32_t pieceLength = kDefaultPieceLength);
    virtual ~CTorrentBuilder();
    CTorrentBuilder(const CTorrentBuilder&) = delete;
    CTorrentBuilder& operator=(const CTorrentBuilder&) = delete;

    // Each false while running. The output file sets the name, when none is
    // set yet, to its file name without its last two extensions
    // ("a.b.torrent" gives "a").
    bool SetName(const std::string& name);
    bool SetOutputFile(const std::string& path);
    bool SetAnnounce(const std::string& url);
    bool SetComment(const std::string& text);
    // A full path in Windows form.
    bool AddFile(const std::string& path);

    // False (nothing started) without a name, an output file or a file.
    bool Start();
    // Asks the worker to end and waits for it; running and succeeded go back
    // to 0.
    void Stop();
    int IsRunning() const;
    // position = done bytes / total bytes x 26000, range = 26000.
    bool GetProgress(int& position, int& range) const;

    struct Progress {
        bool running = false;
        uint64_t doneBytes = 0;
        uint64_t totalBytes = 0;
    };
    Progress Poll() const;
    // After a run: whether the torrent was written and checked, and why not.
    bool Succeeded() const;
    std::string GetError() const;

    // Where the last run's hashing time went: the content SHA-1 thread's own
    // processor time and its time waiting for the reader, and the wall time
    // of the whole hashing step (benchmarks).
    struct HashTimes {
        double contentSha1Processor = 0;
        double contentSha1Waiting = 0;
        double hashing = 0;
    };
    HashTimes LastHashTimes() const;

    // Called on the reading thread after each block with the file's index and
    // the bytes read of it so far (tests change a file at a chosen moment).
    void SetReadObserver(std::function<void(std::size_t file, uint64_t readOfFile)> observer);

    // What a finished run computed (valid after a successful run).
    struct Result {
        std::vector<uint64_t> fileSizes;
        std::vector<Sha1Digest> fileSha1;
        std::vector<Md4Digest> fileEd2k;
        std::string pieces;  // 20 bytes per piece
        Sha1Digest contentSha1{};
        Md4Digest contentEd2k{};
    };
    // Builds the metainfo of a run's result; creation time in seconds since
    // 1970 (the writer's own, apart for tests).
    BValue MakeMetainfo(const Result& result, int64_t creationTime) const;
    // Files of a multi-file torrent: the parts of each path below the folder
    // all paths share, e.g. C:\Coll\a.jpg and C:\Coll\Sub\b.jpg give
    // {a.jpg} and {Sub, b.jpg}.
    static std::vector<std::vector<std::string>> RelativePathParts(const std::vector<std::string>& paths);

private:
    void Run();
    bool Prescan(std::vector<plat::FileStamp>& stamps, std::string& error);
    bool Hash(const std::vector<plat::FileStamp>& stamps, Result& result, std::string& error);
    bool Write(const Result& result, std::string& error);
    // Threads that make every digest but the content SHA-1.
    static std::size_t SideHashers();

    mutable std::mutex lock_;
    int running_ = 0;
    int succeeded_ = 0;
    std::atomic<bool> stopRequest_{false};
    std::string name_;
    std::string outputFile_;
    std::string announce_;
    std::string comment_;
    std::vector<std::string> files_;
    uint64_t totalBytes_ = 0;
    uint64_t doneBytes_ = 0;
    std::string error_;
    HashTimes hashTimes_;
    const uint32_t pieceLength_;
    std::function<void(std::size_t, uint64_t)> readObserver_;
    std::thread worker_;
};
