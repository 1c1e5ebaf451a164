#include "media/TorrentBuilder.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include "media/Bencode.h"
#include "model/ProgramVersion.h"
#include "platform/SequentialFile.h"

namespace {

constexpr std::size_t kBlockSize = 1 << 20;  // largest read
constexpr std::size_t kRingSlots = 64;        // blocks in flight between the reader and the hashers
// MD4 is slower than SHA-1: the ED2K chunks (content and each file's) are
// shared out among this many hashers, chunk by chunk, and joined at the end.
constexpr std::size_t kEd2kLanes = 4;

std::string AfterLastBackslash(const std::string& path)
{
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// One read of the content: part of one file, never across a piece boundary.
struct Block {
    std::vector<uint8_t> data;
    std::size_t size = 0;
    std::size_t file = 0;
    bool fileStart = false;
    bool fileEnd = false;
};

// The reader publishes blocks into a ring; every hasher consumes every block
// in order. A slot is refilled only after all hashers are past it.
class BlockRing {
public:
    explicit BlockRing(std::size_t consumers) : consumed_(consumers, 0)
    {
        for (Block& b : slots_)
            b.data.resize(kBlockSize);
    }
    // The next slot to fill; null once the hashers are gone.
    Block* Acquire()
    {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return produced_ - Slowest() < kRingSlots; });
        return &slots_[produced_ % kRingSlots];
    }
    void Publish()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            ++produced_;
        }
        cv_.notify_all();
    }
    void Finish()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            finished_ = true;
        }
        cv_.notify_all();
    }
    // Runs `consume` on every block in order until the reader finishes.
    template <class F>
    void Consume(std::size_t consumer, F consume)
    {
        for (;;) {
            Block* b = nullptr;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [&] { return consumed_[consumer] < produced_ || finished_; });
                if (consumed_[consumer] == produced_)
                    return;
                b = &slots_[consumed_[consumer] % kRingSlots];
            }
            consume(*b);
            {
                std::lock_guard<std::mutex> g(m_);
                ++consumed_[consumer];
            }
            cv_.notify_all();
        }
    }

private:
    uint64_t Slowest() const { return *std::min_element(consumed_.begin(), consumed_.end()); }
    std::mutex m_;
    std::condition_variable cv_;
    Block slots_[kRingSlots];
    uint64_t produced_ = 0;
    std::vector<uint64_t> consumed_;
    bool finished_ = false;
};

}  // namespace

CTorrentBuilder::CTorrentBuilder(uint32_t pieceLength) : pieceLength_(pieceLength ? pieceLength : kDefaultPieceLength) {}

CTorrentBuilder::~CTorrentBuilder()
{
    Stop();
}

bool CTorrentBuilder::SetName(const std::string& name)
{
    std::lock_guard<std::mutex> g(lock_);
    if (running_)
        return false;
    name_ = name;
    return true;
}

bool CTorrentBuilder::SetOutputFile(const std::string& path)
{
    std::lock_guard<std::mutex> g(lock_);
    if (running_)
        return false;
    outputFile_ = path;
    if (name_.empty())
        name_ = WithoutExtension(WithoutExtension(AfterLastBackslash(path)));
    return true;
}

bool CTorrentBuilder::SetAnnounce(const std::string& url)
{
    std::lock_guard<std::mutex> g(lock_);
    if (running_)
        return false;
    announce_ = url;
    return true;
}

bool CTorrentBuilder::SetComment(const std::string& text)
{
    std::lock_guard<std::mutex> g(lock_);
    if (running_)
        return false;
    comment_ = text;
    return true;
}

bool CTorrentBuilder::AddFile(const std::string& path)
{
    std::lock_guard<std::mutex> g(lock_);
    if (running_)
        return false;
    files_.push_back(path);
    return true;
}

void CTorrentBuilder::SetReadObserver(std::function<void(std::size_t, uint64_t)> observer)
{
    std::lock_guard<std::mutex> g(lock_);
    readObserver_ = std::move(observer);
}

bool CTorrentBuilder::Start()
{
    if (worker_.joinable())
        Stop();
    std::lock_guard<std::mutex> g(lock_);
    if (name_.empty() || outputFile_.empty() || files_.empty())
        return false;
    running_ = 1;
    succeeded_ = 0;
    stopRequest_ = false;
    error_.clear();
    worker_ = std::thread([this] { Run(); });
    return true;
}

void CTorrentBuilder::Stop()
{
    if (!worker_.joinable())
        return;
    // The worker polls the request between two reads of at most a megabyte,
    // so it always ends; it is waited for rather than killed.
    stopRequest_ = true;
    worker_.join();
    std::lock_guard<std::mutex> g(lock_);
    running_ = 0;
    succeeded_ = 0;
    stopRequest_ = false;
}

int CTorrentBuilder::IsRunning() const
{
    std::lock_guard<std::mutex> g(lock_);
    return running_;
}

bool CTorrentBuilder::GetProgress(int& position, int& range) const
{
    std::lock_guard<std::mutex> g(lock_);
    range = kProgressRange;
    position = totalBytes_ ? static_cast<int>(static_cast<double>(doneBytes_) / static_cast<double>(totalBytes_) *
                                              kProgressRange)
                           : 0;
    return true;
}

CTorrentBuilder::Progress CTorrentBuilder::Poll() const
{
    std::lock_guard<std::mutex> g(lock_);
    return {running_ != 0, doneBytes_, totalBytes_};
}

bool CTorrentBuilder::Succeeded() const
{
    std::lock_guard<std::mutex> g(lock_);
    return succeeded_ != 0;
}

std::string CTorrentBuilder::GetError() const
{
    std::lock_guard<std::mutex> g(lock_);
    return error_;
}

void CTorrentBuilder::Run()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        totalBytes_ = doneBytes_ = 0;
    }
    std::vector<plat::FileStamp> stamps;
    Result result;
    std::string error;
    bool ok = Prescan(stamps, error) && Hash(stamps, result, error) && Write(result, error);
    if (!ok && error.empty())
        error = "Stopped";
    std::lock_guard<std::mutex> g(lock_);
    succeeded_ = ok ? 1 : 0;
    error_ = ok ? std::string() : error;
    running_ = 0;
}

bool CTorrentBuilder::Prescan(std::vector<plat::FileStamp>& stamps, std::string& error)
{
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> g(lock_);
        files = files_;
    }
    uint64_t total = 0;
    for (const std::string& path : files) {
        if (stopRequest_)
            return false;
        plat::FileStamp stamp;
        if (!plat::GetFileStamp(path, stamp)) {
            error = "Cannot open " + path;
            return false;
        }
        stamps.push_back(stamp);
        total += static_cast<uint64_t>(stamp.size);
    }
    std::lock_guard<std::mutex> g(lock_);
    totalBytes_ = total;
    return !stopRequest_;
}

bool CTorrentBuilder::Hash(const std::vector<plat::FileStamp>& stamps, Result& result, std::string& error)
{
    std::vector<std::string> files;
    std::function<void(std::size_t, uint64_t)> observer;
    {
        std::lock_guard<std::mutex> g(lock_);
        files = files_;
        observer = readObserver_;
    }
    const std::size_t n = files.size();
    result.fileSizes.resize(n);
    result.fileSha1.resize(n);
    result.fileEd2k.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        result.fileSizes[i] = static_cast<uint64_t>(stamps[i].size);

    // The hashers, each on its own thread, each over every block in order.
    enum { ContentSha1, Pieces, FileSha1, Ed2kLane0, Hashers = Ed2kLane0 + kEd2kLanes };
    BlockRing ring(Hashers);
    uint64_t contentSize = 0;
    for (uint64_t size : result.fileSizes)
        contentSize += size;
    std::vector<Md4Digest> contentChunks(Ed2kHash::ChunkCount(contentSize));
    std::vector<std::vector<Md4Digest>> fileChunks(n);
    for (std::size_t i = 0; i < n; ++i)
        fileChunks[i].resize(Ed2kHash::ChunkCount(result.fileSizes[i]));
    const uint32_t pieceLength = pieceLength_;
    std::vector<std::thread> hashers;
    hashers.emplace_back([&] {
        Sha1Hash h;
        ring.Consume(ContentSha1, [&](const Block& b) { h.Update(b.data.data(), b.size); });
        result.contentSha1 = h.Finish();
    });
    hashers.emplace_back([&] {
        Sha1Hash h;
        uint32_t inPiece = 0;
        ring.Consume(Pieces, [&](const Block& b) {
            h.Update(b.data.data(), b.size);
            inPiece += static_cast<uint32_t>(b.size);
            if (inPiece == pieceLength) {
                const Sha1Digest d = h.Finish();
                result.pieces.append(reinterpret_cast<const char*>(d.data()), d.size());
                inPiece = 0;
            }
        });
        if (inPiece > 0) {
            const Sha1Digest d = h.Finish();
            result.pieces.append(reinterpret_cast<const char*>(d.data()), d.size());
        }
    });
    hashers.emplace_back([&] {
        Sha1Hash h;
        ring.Consume(FileSha1, [&](const Block& b) {
            if (b.fileStart)
                h.Reset();
            h.Update(b.data.data(), b.size);
            if (b.fileEnd)
                result.fileSha1[b.file] = h.Finish();
        });
    });
    for (std::size_t lane = 0; lane < kEd2kLanes; ++lane)
        hashers.emplace_back([&, lane] {
            // This lane's chunks of one stream (the content, or a file).
            struct Stream {
                Md4Hash h;
                uint64_t pos = 0;
                void Feed(const uint8_t* p, std::size_t size, uint64_t streamSize, std::size_t lane,
                          std::vector<Md4Digest>& chunks)
                {
                    while (size > 0) {
                        const uint64_t chunk = pos / Ed2kHash::kChunkSize;
                        const std::size_t take = static_cast<std::size_t>(
                            std::min<uint64_t>(size, Ed2kHash::kChunkSize - pos % Ed2kHash::kChunkSize));
                        const bool mine = chunk % kEd2kLanes == lane;
                        if (mine)
                            h.Update(p, take);
                        p += take;
                        size -= take;
                        pos += take;
                        if (mine && (pos % Ed2kHash::kChunkSize == 0 || pos == streamSize))
                            chunks[chunk] = h.Finish();
                    }
                }
            } content, file;
            ring.Consume(Ed2kLane0 + lane, [&](const Block& b) {
                if (b.fileStart)
                    file = Stream{};
                content.Feed(b.data.data(), b.size, contentSize, lane, contentChunks);
                file.Feed(b.data.data(), b.size, result.fileSizes[b.file], lane, fileChunks[b.file]);
            });
        });

    // The reader: every file once, in order, each checked against its first
    // look when it is done.
    uint64_t contentPos = 0;
    bool ok = true;
    for (std::size_t i = 0; i < n && ok; ++i) {
        plat::SequentialFile file;
        if (!file.Open(files[i])) {
            error = "Cannot open " + files[i];
            ok = false;
            break;
        }
        const uint64_t size = result.fileSizes[i];
        if (static_cast<uint64_t>(file.Size()) != size) {
            error = "File changed while the torrent was being made: " + files[i];
            ok = false;
            break;
        }
        uint64_t read = 0;
        do {
            if (stopRequest_) {
                ok = false;
                break;
            }
            const uint64_t toPieceEnd = pieceLength - contentPos % pieceLength;
            const std::size_t want =
                static_cast<std::size_t>(std::min<uint64_t>({kBlockSize, toPieceEnd, size - read}));
            Block* b = ring.Acquire();
            std::size_t got = 0;
            while (got < want) {
                const int64_t r = file.Read(b->data.data() + got, want - got);
                if (r <= 0)
                    break;
                got += static_cast<std::size_t>(r);
            }
            if (got < want) {
                error = "Cannot read " + files[i] + " to its end (it may have changed)";
                ok = false;
                break;
            }
            b->size = got;
            b->file = i;
            b->fileStart = read == 0;
            read += got;
            contentPos += got;
            b->fileEnd = read == size;
            ring.Publish();
            {
                std::lock_guard<std::mutex> g(lock_);
                doneBytes_ += got;
            }
            if (observer)
                observer(i, read);
        } while (read < size);
        if (!ok)
            break;
        // A file written to, replaced or grown meanwhile gives other bytes
        // than the ones its first look promised.
        plat::FileStamp now;
        uint8_t extra = 0;
        if (!file.Unchanged() || file.Read(&extra, 1) != 0 || !plat::GetFileStamp(files[i], now) ||
            now != stamps[i]) {
            error = "File changed while the torrent was being made: " + files[i];
            ok = false;
        }
    }
    ring.Finish();
    for (std::thread& t : hashers)
        t.join();
    result.contentEd2k = Ed2kHash::Join(contentChunks);
    for (std::size_t i = 0; i < n; ++i)
        result.fileEd2k[i] = Ed2kHash::Join(fileChunks[i]);
    return ok && !stopRequest_;
}

std::vector<std::vector<std::string>> CTorrentBuilder::RelativePathParts(const std::vector<std::string>& paths)
{
    std::vector<std::vector<std::string>> parts;
    if (paths.empty())
        return parts;
    // The leading part every path shares, up to and including its last "\":
    // each further path shortens it to the last "\" before the first
    // character in which it differs from the first path.
    const std::string& first = paths.front();
    std::size_t cut = 0;  // characters taken off every path
    std::size_t compare = std::min<std::size_t>(first.size(), 32000);
    for (std::size_t p = 1; p < paths.size(); ++p) {
        const std::string& other = paths[p];
        std::size_t i = 0;
        while (i < compare && i < other.size() && other[i] == first[i])
            ++i;
        const std::size_t slash = i == 0 ? std::string::npos : first.rfind('\\', i - 1);
        cut = slash == std::string::npos ? 0 : slash + 1;
        compare = cut;
    }
    const std::size_t limit = paths.size() == 1 ? 0 : cut;
    for (const std::string& path : paths) {
        std::vector<std::string> list;
        std::string rest = path.substr(std::min(limit, path.size()));
        std::size_t pos = 0;
        while (pos < rest.size()) {
            std::size_t sep = rest.find_first_of("\\/", pos);
            if (sep == std::string::npos)
                sep = rest.size();
            if (sep == pos)
                break;
            list.push_back(rest.substr(pos, sep - pos));
            pos = sep + 1;
        }
        parts.push_back(std::move(list));
    }
    return parts;
}

BValue CTorrentBuilder::MakeMetainfo(const Result& result, int64_t creationTime) const
{
    std::string name, announce, comment;
    std::vector<std::string> files;
    {
        std::lock_guard<std::mutex> g(lock_);
        name = name_;
        announce = announce_;
        comment = comment_;
        files = files_;
    }
    BValue root;
    root.SetDictionary();
    if (!announce.empty())
        root.Add("announce").SetString(announce);
    root.Add("creation date").SetInteger(creationTime);
    root.Add("created by").SetString(GetCreatedByText());
    BValue& info = root.Add("info");
    info.SetDictionary();
    info.Add("piece length").SetInteger(pieceLength_);
    info.Add("pieces").SetString(result.pieces);
    info.Add("sha1").SetString(result.contentSha1.data(), result.contentSha1.size());
    info.Add("ed2k").SetString(result.contentEd2k.data(), result.contentEd2k.size());
    uint64_t total = 0;
    for (uint64_t s : result.fileSizes)
        total += s;
    if (files.size() == 1) {
        info.Add("name").SetString(AfterLastBackslash(files.front()));
        info.Add("length").SetInteger(static_cast<int64_t>(total));
    } else {
        info.Add("name").SetString(name);
        BValue& list = info.Add("files");
        list.SetList();
        const auto parts = RelativePathParts(files);
        for (std::size_t i = 0; i < files.size(); ++i) {
            BValue& entry = list.Add();
            entry.SetDictionary();
            entry.Add("length").SetInteger(static_cast<int64_t>(result.fileSizes[i]));
            BValue& path = entry.Add("path");
            path.SetList();
            for (const std::string& part : parts[i])
                path.Add().SetString(part);
            entry.Add("sha1").SetString(result.fileSha1[i].data(), result.fileSha1[i].size());
            entry.Add("ed2k").SetString(result.fileEd2k[i].data(), result.fileEd2k[i].size());
        }
    }
    root.Add("user-agent").SetString("Seedwright 1.0.0.0");
    if (!comment.empty())
        root.Add("comment").SetString(comment);
    return root;
}

bool CTorrentBuilder::Write(const Result& result, std::string& error)
{
    if (stopRequest_)
        return false;
    std::string output;
    {
        std::lock_guard<std::mutex> g(lock_);
        output = outputFile_;
    }
    const std::string bytes = MakeMetainfo(result, static_cast<int64_t>(std::time(nullptr))).Encode();
    std::string why;
    if (!plat::ReplaceFileAtomic(output, bytes, &why)) {
        error = "Cannot write " + output + (why.empty() ? "" : ": " + why);
        return false;
    }
    std::string back;
    BValue check;
    std::string decodeError;
    if (!plat::ReadWholeFile(output, back) || back != bytes || !BDecode(back, check, &decodeError)) {
        error = "The torrent written to " + output + " does not read back as written" +
                (decodeError.empty() ? "" : " (" + decodeError + ")");
        return false;
    }
    return true;
}
