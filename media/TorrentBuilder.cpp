/*
 * Reads a list of files once, as one continuous content, and turns them into a torrent with SHA-1
 * and ED2K digests. Start runs a worker thread that goes through Prescan (sizes and stamps), Hash
 * and Write, and the first step that fails ends the run. In Hash the worker is the reader: it
 * fills a ring of blocks that one thread takes for the content SHA-1 and several side hashers take
 * for all other digests. Settings, progress and outcome are shared under lock_; the setters of
 * name, paths and texts refuse while a run is on, because each step copies what it needs anew.
 */
#include "media/TorrentBuilder.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

#include "media/Bencode.h"
#include "model/ProgramVersion.h"
#include "platform/Process.h"
#include "platform/SequentialFile.h"

namespace {

constexpr std::size_t kBlockSize = 1 << 20;   // largest read
// With slots of 1 MiB this makes a ring of 64 slots, with slots of 256 KiB one of 256.
constexpr std::size_t kRingBytes = 64 << 20;  // read ahead of the content SHA-1
// Work per byte of the side hashers' digests, to share it out evenly (MD4
// runs at about two thirds of SHA-1's speed).
constexpr uint64_t kSha1Cost = 2, kMd4Cost = 3;

std::string AfterLastBackslash(const std::string& path)
{
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts one extension at a time; SetOutputFile applies it twice, so "Disc.iso.torrent" proposes the
// name "Disc".
std::string WithoutExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// One read of the content: part of one file, never across a piece boundary.
struct Block {
    // Points into the ring's memory for the ring's whole life; the reader fills in the other
    // fields anew for each block.
    uint8_t* data = nullptr;
    std::size_t size = 0;
    uint64_t contentPos = 0;  // where it starts in the content
    uint64_t filePos = 0;     // and in its file
    std::size_t file = 0;
    // A file that fits in one block has both flags set, and so does an empty file, which travels
    // as one block of size 0.
    bool fileStart = false;
    bool fileEnd = false;
};

// The reader publishes blocks into a ring; every consumer takes every block in
// order, and a slot is refilled only once all of them are past it. Taking a
// block that is there and handing it back are a few atomic steps; a lock and a
// wake-up are paid only by a side that must wait (the reader for a quarter of
// the ring to come free, a consumer for the reader).
class BlockRing {
public:
    // When the buffer cannot be had the slots keep null data, so Allocated has to be asked before
    // any thread uses the ring.
    BlockRing(std::size_t consumers, std::size_t slots, std::size_t slotSize)
        : slots_(slots), blocks_(slots), cursors_(consumers)
    {
        memory_ = static_cast<uint8_t*>(plat::AllocateAlignedBuffer(slots * slotSize));
        for (std::size_t i = 0; memory_ && i < slots; ++i)
            blocks_[i].data = memory_ + i * slotSize;
    }
    ~BlockRing() { plat::FreeAlignedBuffer(memory_); }
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;
    bool Allocated() const { return memory_ != nullptr; }

    // The reader's next slot to fill.
    Block& Acquire()
    {
        // Relaxed is enough, as the reader is the one thread that writes this counter.
        const uint64_t p = produced_.load(std::memory_order_relaxed);
        // p - slowest_ is the number of slots still in use as of the last look. Cursors only move
        // forward, so an old look can make the ring seem fuller than it is but not emptier; the
        // cursors are read again just when it seems full.
        if (p - slowest_ >= slots_) {
            slowest_ = Slowest();
            if (p - slowest_ >= slots_) {
                // With 64 slots and p = 64 the target is 64 + 1 - 64 + 16 = 17: the reader sleeps
                // until every consumer has done 17 blocks. Waiting for a single slot would have it
                // sleep and wake again for nearly every block.
                const uint64_t target = p + 1 - slots_ + slots_ / 4;
                std::unique_lock<std::mutex> g(m_);
                // Stored before the cursors are looked at, while a consumer moves its cursor
                // before it looks at the target. With these sequentially consistent operations one
                // side must see the other's step, so no wake-up is lost.
                readerTarget_.store(target);
                readerCv_.wait(g, [&] { return (slowest_ = Slowest()) >= target; });
                readerTarget_.store(kNobody);
            }
        }
        return blocks_[p % slots_];
    }
    void Publish()
    {
        // This store hands the block over, so all its fields must be set before it. It also comes
        // before the look at sleepers_, while a consumer counts itself there before it looks at
        // produced_; in the other order both could miss each other.
        produced_.store(produced_.load(std::memory_order_relaxed) + 1);
        if (sleepers_.load() > 0)
            WakeConsumers();
    }
    void Finish()
    {
        // Called after the last Publish. Consumers still take the blocks left in the ring before
        // they return.
        finished_.store(true);
        WakeConsumers();
    }
    // Runs `consume` on every block in order until the reader finishes;
    // returns the seconds spent waiting for blocks.
    template <class F>
    double Consume(std::size_t consumer, F consume)
    {
        std::atomic<uint64_t>& cursor = cursors_[consumer].consumed;
        double waited = 0;
        for (uint64_t c = 0;; ++c) {
            // The acquire pairs with the store in Publish, so the block's fields and bytes are
            // visible once its number is.
            if (produced_.load(std::memory_order_acquire) <= c) {
                const auto since = std::chrono::steady_clock::now();
                std::unique_lock<std::mutex> g(m_);
                sleepers_.fetch_add(1);
                consumerCv_.wait(g, [&] { return produced_.load() > c || finished_.load(); });
                sleepers_.fetch_sub(1);
                g.unlock();
                waited += std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
                // Woken with no new block means the reader has finished; a block published just
                // before Finish is still consumed.
                if (produced_.load() <= c)
                    return waited;
            }
            consume(static_cast<const Block&>(blocks_[c % slots_]));
            // From here on the reader may refill the slot, so `consume` must not keep the block or
            // its data pointer.
            cursor.store(c + 1);
            // The cursor goes up by one, so a consumer cannot step over a target that is set; the
            // last one to reach it lets the reader go on. The lock keeps the notify from falling
            // between the reader's check and its sleep.
            if (readerTarget_.load() == c + 1) {
                std::lock_guard<std::mutex> g(m_);
                readerCv_.notify_one();
            }
        }
    }

private:
    // Serves both as "no target", a count no cursor reaches, and as the starting value of the
    // minimum.
    static constexpr uint64_t kNobody = ~uint64_t{0};
    uint64_t Slowest() const
    {
        uint64_t low = kNobody;
        for (const Cursor& c : cursors_)
            low = std::min(low, c.consumed.load());
        return low;
    }
    // The empty locked block is needed: a consumer holds m_ from its check until it sleeps, so
    // once the lock has been had here, that consumer is either asleep and gets the notify, or will
    // check again and see the new state.
    void WakeConsumers()
    {
        { std::lock_guard<std::mutex> g(m_); }
        consumerCv_.notify_all();
    }

    // The alignment gives each consumer's counter a 64-byte stretch of its own, so that threads
    // storing to theirs do not slow each other down.
    struct alignas(64) Cursor {
        std::atomic<uint64_t> consumed{0};
    };
    const std::size_t slots_;
    uint8_t* memory_ = nullptr;
    std::vector<Block> blocks_;
    std::vector<Cursor> cursors_;
    alignas(64) std::atomic<uint64_t> produced_{0};
    uint64_t slowest_ = 0;  // the reader's last look at the slowest consumer
    alignas(64) std::atomic<uint64_t> readerTarget_{kNobody};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> finished_{false};
    std::mutex m_;
    std::condition_variable readerCv_, consumerCv_;
};

// Which side hasher makes which digest: every piece SHA-1, every file SHA-1
// and every ED2K chunk (of the content and of each file) goes, in the order
// the content reaches it, to the hasher with the least work so far. So they
// share the work evenly and in step with the reader, and none has more to do
// than the content SHA-1 (unless one file's SHA-1 alone is nearly as long).
struct Shares {
    std::vector<uint8_t> piece, file, contentChunk;
    std::vector<std::vector<uint8_t>> fileChunk;
};

// Lists all digests but the pieces as units with a start and a cost, sorts them by start, then
// walks the pieces and hands out both in content order. It depends on nothing but its arguments,
// and all hashers work from the same result.
Shares ShareOut(const std::vector<uint64_t>& sizes, bool perFile, uint32_t pieceLength, std::size_t hashers)
{
    struct Unit {
        uint64_t start, cost;
        // Points into the vectors of `s`, so each of these must have its final size before an
        // address in it is taken.
        uint8_t* hasher;
    };
    Shares s;
    std::vector<Unit> units;  // all but the pieces, in content order
    s.file.resize(sizes.size());
    s.fileChunk.resize(sizes.size());
    uint64_t total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // With a single file its digests are those of the content, so no work is shared out for
        // it.
        if (perFile) {
            units.push_back({total, sizes[i] * kSha1Cost, &s.file[i]});
            s.fileChunk[i].resize(Ed2kHash::ChunkCount(sizes[i]));
            for (std::size_t c = 0; c < s.fileChunk[i].size(); ++c) {
                const uint64_t at = c * Ed2kHash::kChunkSize;
                units.push_back({total + at, std::min(Ed2kHash::kChunkSize, sizes[i] - at) * kMd4Cost,
                                 &s.fileChunk[i][c]});
            }
        }
        total += sizes[i];
    }
    s.contentChunk.resize(Ed2kHash::ChunkCount(total));
    for (std::size_t c = 0; c < s.contentChunk.size(); ++c) {
        const uint64_t at = c * Ed2kHash::kChunkSize;
        units.push_back({at, std::min(Ed2kHash::kChunkSize, total - at) * kMd4Cost, &s.contentChunk[c]});
    }
    std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.start < b.start; });
    std::vector<uint64_t> load(hashers, 0);
    auto give = [&](uint8_t& hasher, uint64_t cost) {
        // Among equal loads the first hasher wins. The index fits the uint8_t because SideHashers
        // returns at most 8.
        const auto least = std::min_element(load.begin(), load.end());
        hasher = static_cast<uint8_t>(least - load.begin());
        *least += cost;
    };
    // Rounded up, so a content of two and a half pieces has 3; an empty content has none.
    s.piece.resize(static_cast<std::size_t>((total + pieceLength - 1) / pieceLength));
    std::size_t u = 0;
    for (std::size_t k = 0; k < s.piece.size(); ++k) {
        const uint64_t start = k * uint64_t{pieceLength};
        // Units that begin at or before this piece go out first, which keeps the order in which
        // the reader reaches them.
        for (; u < units.size() && units[u].start <= start; ++u)
            give(*units[u].hasher, units[u].cost);
        give(s.piece[k], std::min<uint64_t>(pieceLength, total - start) * kSha1Cost);
    }
    // What begins after the last piece's start is still to be given; with no pieces at all that is
    // every unit.
    for (; u < units.size(); ++u)
        give(*units[u].hasher, units[u].cost);
    return s;
}

// The ED2K chunks of one stream (the content, or a file) that one hasher
// makes, over a part of the stream starting at `pos`.
void HashOwnChunks(Md4Hash& h, const uint8_t* p, std::size_t size, uint64_t pos, uint64_t streamSize,
                   const std::vector<uint8_t>& owner, std::size_t self, std::vector<Md4Digest>& chunks)
{
    while (size > 0) {
        const std::size_t chunk = static_cast<std::size_t>(pos / Ed2kHash::kChunkSize);
        // Ends the step at the chunk border. With 300 bytes that start 100 before a border, the
        // first step takes 100 and finishes the chunk, the second takes 200 for the next one.
        const std::size_t take =
            static_cast<std::size_t>(std::min<uint64_t>(size, Ed2kHash::kChunkSize - pos % Ed2kHash::kChunkSize));
        // Other hashers' chunks are stepped over. One hash state is enough, because a stream's
        // chunks come one after the other.
        if (owner[chunk] == self) {
            h.Update(p, take);
            // The last chunk may be short and ends with the stream. No Reset follows, so the next
            // owned chunk relies on Finish leaving the state fresh.
            if ((pos + take) % Ed2kHash::kChunkSize == 0 || pos + take == streamSize)
                chunks[chunk] = h.Finish();
        }
        p += take;
        size -= take;
        pos += take;
    }
}

}  // namespace

// A piece length of 0 takes the default, which keeps the divisions by it in Hash and ShareOut
// valid.
CTorrentBuilder::CTorrentBuilder(uint32_t pieceLength) : pieceLength_(pieceLength ? pieceLength : kDefaultPieceLength) {}

// Destroying a std::thread that is still joinable would end the program, so the worker is joined
// first.
CTorrentBuilder::~CTorrentBuilder()
{
    Stop();
}

bool CTorrentBuilder::SetName(const std::string& name)
{
    std::lock_guard<std::mutex> g(lock_);
    // Prescan, Hash and MakeMetainfo each take their own copy of the settings; refusing changes
    // during a run keeps those copies the same.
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
    // Fills in a name just when none is set, so one given earlier stays and SetName can still
    // replace this one later.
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
    // The order of the calls is the order of the content, and so decides the piece digests and the
    // order of the torrent's file list.
    files_.push_back(path);
    return true;
}

// Accepted during a run as well, but Hash copies the observer when it begins, so a later one
// counts from the next run. It is called on the worker thread with the file's index and the bytes
// of that file read so far.
void CTorrentBuilder::SetReadObserver(std::function<void(std::size_t, uint64_t)> observer)
{
    std::lock_guard<std::mutex> g(lock_);
    readObserver_ = std::move(observer);
}

bool CTorrentBuilder::Start()
{
    // Joins the earlier worker, finished or not, since assigning to a joinable std::thread ends
    // the program. This has to come before the lock, which Stop takes itself.
    if (worker_.joinable())
        Stop();
    std::lock_guard<std::mutex> g(lock_);
    if (name_.empty() || outputFile_.empty() || files_.empty())
        return false;
    // Set before the thread exists, so a caller that polls right after Start does not take the run
    // for one that has not begun.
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
    // lock_ must not be held here: the worker needs it for its progress and its outcome, and the
    // join would wait forever.
    worker_.join();
    std::lock_guard<std::mutex> g(lock_);
    running_ = 0;
    // The success of a run that had already finished is cleared too, so it has to be asked for
    // before Stop; the error text stays.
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
    // Reckoned in double, since bytes times the range need not fit an int. It counts bytes read,
    // not hashed, and an unknown or zero total gives 0.
    position = totalBytes_ ? static_cast<int>(static_cast<double>(doneBytes_) / static_cast<double>(totalBytes_) *
                                              kProgressRange)
                           : 0;
    return true;
}

CTorrentBuilder::Progress CTorrentBuilder::Poll() const
{
    // One lock for all three values, so that they belong to the same moment.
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

CTorrentBuilder::HashTimes CTorrentBuilder::LastHashTimes() const
{
    std::lock_guard<std::mutex> g(lock_);
    return hashTimes_;
}

std::size_t CTorrentBuilder::SideHashers()
{
    // Two threads besides: the reader and the content SHA-1.
    const unsigned cores = std::thread::hardware_concurrency();
    // 4 cores give 2 side hashers, 6 give 4 and 16 give 8. hardware_concurrency may return 0 when
    // it does not know, which also gives 2.
    return std::clamp<std::size_t>(cores > 2 ? cores - 2 : 0, 2, 8);
}

void CTorrentBuilder::Run()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // Clears the last run's numbers, so that progress stands at 0 until Prescan has the new
        // total.
        totalBytes_ = doneBytes_ = 0;
    }
    std::vector<plat::FileStamp> stamps;
    Result result;
    std::string error;
    bool ok = Prescan(stamps, error) && Hash(stamps, result, error) && Write(result, error);
    // The steps set a text for each failure of their own; false without one means a stop was
    // requested.
    if (!ok && error.empty())
        error = "Stopped";
    std::lock_guard<std::mutex> g(lock_);
    // Outcome and running_ change under one lock, so whoever sees the run ended also sees its
    // result.
    succeeded_ = ok ? 1 : 0;
    error_ = ok ? std::string() : error;
    running_ = 0;
}

// Gathers one stamp per file, in the order of files_; Hash pairs the two by index and checks each
// file against its stamp.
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
        hashTimes_ = {};
    }
    const auto started = std::chrono::steady_clock::now();
    const std::size_t n = files.size();
    result.fileSizes.resize(n);
    result.fileSha1.resize(n);
    result.fileEd2k.resize(n);
    uint64_t contentSize = 0;
    for (std::size_t i = 0; i < n; ++i) {
        result.fileSizes[i] = static_cast<uint64_t>(stamps[i].size);
        contentSize += result.fileSizes[i];
    }
    const uint32_t pieceLength = pieceLength_;
    // A slot holds no more than one piece: pieces of 256 KiB give slots of 256 KiB, pieces of 4
    // MiB slots of 1 MiB.
    const std::size_t slotSize = std::min<std::size_t>(kBlockSize, pieceLength);
    const std::size_t sideHashers = SideHashers();  // the ring's readers, the shares and the threads agree
    // Consumer 0 is the content SHA-1 and 1 + self are the side hashers. Each of them must take
    // part, as the reader waits for the slowest.
    BlockRing ring(1 + sideHashers, std::max<std::size_t>(16, kRingBytes / slotSize), slotSize);
    if (!ring.Allocated()) {
        error = "Not enough memory to make the torrent";
        return false;
    }

    // The content SHA-1, the one digest that runs from the first byte to the
    // last, has a thread to itself that does nothing else. Every other digest
    // is made by one of the side hashers: each takes every block and hashes
    // its share of it (one file's digests are the content's).
    const bool perFile = n > 1;
    const Shares shares = ShareOut(result.fileSizes, perFile, pieceLength, sideHashers);
    // The hashers write these without a lock: each element has one owner in `shares`, the vectors
    // keep their size, and they are read after the join.
    std::vector<Sha1Digest> pieces(shares.piece.size());
    std::vector<Md4Digest> contentChunks(shares.contentChunk.size());
    std::vector<std::vector<Md4Digest>> fileChunks(n);
    for (std::size_t i = 0; i < n; ++i)
        fileChunks[i].resize(shares.fileChunk[i].size());
    std::vector<std::thread> hashers;
    hashers.emplace_back([&] {
        const double cpu = plat::CurrentThreadProcessorSeconds();
        Sha1Hash h;
        const double waited = ring.Consume(0, [&](const Block& b) { h.Update(b.data, b.size); });
        result.contentSha1 = h.Finish();
        std::lock_guard<std::mutex> g(lock_);
        hashTimes_.contentSha1Processor = plat::CurrentThreadProcessorSeconds() - cpu;
        hashTimes_.contentSha1Waiting = waited;
    });
    for (std::size_t self = 0; self < sideHashers; ++self)
        hashers.emplace_back([&, self] {
            Sha1Hash piece, file;
            Md4Hash contentChunk, fileChunk;
            ring.Consume(1 + self, [&](const Block& b) {
                const uint64_t end = b.contentPos + b.size;
                // The size check is needed for empty files: one that follows a content of exactly
                // two pieces starts at piece index 2, past the last element.
                if (b.size > 0 && shares.piece[b.contentPos / pieceLength] == self) {
                    piece.Update(b.data, b.size);
                    // Blocks do not cross a piece border, so a piece ends exactly at a block's
                    // end; the last one may be short and ends with the content.
                    if (end % pieceLength == 0 || end == contentSize)
                        pieces[b.contentPos / pieceLength] = piece.Finish();
                }
                HashOwnChunks(contentChunk, b.data, b.size, b.contentPos, contentSize, shares.contentChunk, self,
                              contentChunks);
                if (!perFile)
                    return;
                if (shares.file[b.file] == self) {
                    if (b.fileStart)
                        file.Reset();
                    file.Update(b.data, b.size);
                    if (b.fileEnd)
                        result.fileSha1[b.file] = file.Finish();
                }
                HashOwnChunks(fileChunk, b.data, b.size, b.filePos, result.fileSizes[b.file],
                              shares.fileChunk[b.file], self, fileChunks[b.file]);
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
        // Shares and digest vectors are laid out for the sizes from Prescan, so another size would
        // no longer fit them.
        if (static_cast<uint64_t>(file.Size()) != size) {
            error = "File changed while the torrent was being made: " + files[i];
            ok = false;
            break;
        }
        uint64_t read = 0;
        // Runs once even for an empty file, so that its block with both flags goes out and its
        // SHA-1 is made.
        do {
            if (stopRequest_) {
                ok = false;
                break;
            }
            // A file that begins in the middle of a piece gets a shorter first read up to the
            // border: with 4 MiB pieces and the content at 3.5 MiB that is 512 KiB.
            const uint64_t toPieceEnd = pieceLength - contentPos % pieceLength;
            const std::size_t want =
                static_cast<std::size_t>(std::min<uint64_t>({slotSize, toPieceEnd, size - read}));
            Block& b = ring.Acquire();
            std::size_t got = 0;
            // One read may return less than asked for, so it is repeated until the block is full
            // or the file gives no more.
            while (got < want) {
                const int64_t r = file.Read(b.data + got, want - got);
                if (r <= 0)
                    break;
                got += static_cast<std::size_t>(r);
            }
            // The slot was acquired but is not published, so the hashers do not see a partial
            // block.
            if (got < want) {
                error = "Cannot read " + files[i] + " to its end (it may have changed)";
                ok = false;
                break;
            }
            b.size = got;
            b.contentPos = contentPos;
            b.filePos = read;
            b.file = i;
            b.fileStart = read == 0;
            read += got;
            contentPos += got;
            // Set after `read` has moved on and before Publish, which gives the block away.
            b.fileEnd = read == size;
            ring.Publish();
            {
                std::lock_guard<std::mutex> g(lock_);
                doneBytes_ += got;
            }
            // Called without lock_, so the observer may ask for the progress itself.
            if (observer)
                observer(i, read);
        } while (read < size);
        if (!ok)
            break;
        // A file written to, replaced or grown meanwhile gives other bytes
        // than the ones its first look promised.
        plat::FileStamp now;
        // Trying to read one byte past the expected size shows a file that has grown; the new
        // stamp, taken by path, shows one that was replaced under the same name.
        uint8_t extra = 0;
        if (!file.Unchanged() || file.Read(&extra, 1) != 0 || !plat::GetFileStamp(files[i], now) ||
            now != stamps[i]) {
            error = "File changed while the torrent was being made: " + files[i];
            ok = false;
        }
    }
    // Reached on errors and stops as well; without it the hashers would wait for blocks and the
    // joins would not return.
    ring.Finish();
    for (std::thread& t : hashers)
        t.join();
    result.pieces.clear();
    result.pieces.reserve(pieces.size() * sizeof(Sha1Digest));
    // The digests are strung together in piece order, 20 bytes each, so three pieces make 60
    // bytes.
    for (const Sha1Digest& d : pieces)
        result.pieces.append(reinterpret_cast<const char*>(d.data()), d.size());
    result.contentEd2k = Ed2kHash::Join(contentChunks);
    for (std::size_t i = 0; i < n; ++i) {
        if (perFile) {
            result.fileEd2k[i] = Ed2kHash::Join(fileChunks[i]);
        } else {
            result.fileSha1[i] = result.contentSha1;
            result.fileEd2k[i] = result.contentEd2k;
        }
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        hashTimes_.hashing = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    // A stop requested after the last read still discards the result.
    return ok && !stopRequest_;
}

// "D:\a\b\x.txt" and "D:\a\c\y.txt" first differ at index 5, the last "\" before that is at 4, so
// 5 characters are cut and the parts are "b", "x.txt" and "c", "y.txt". A single path is split
// without a cut.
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
        // i == 0 is handled apart because i - 1 would wrap around.
        const std::size_t slash = i == 0 ? std::string::npos : first.rfind('\\', i - 1);
        cut = slash == std::string::npos ? 0 : slash + 1;
        // Later paths are compared within the part still shared, so the cut can shrink but not
        // grow.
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
    // A single file is named after itself and the set name is not used; its digests are already in
    // "info". With several files the name stands for the folder that their paths lie under.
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
    // The last look at the stop request; from here on the torrent is written to the end.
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
    // The bytes must be the same and must also decode. decodeError stays empty when the read or
    // the comparison fails, as BDecode is then not called.
    if (!plat::ReadWholeFile(output, back, plat::kNoSizeBound) || back != bytes || !BDecode(back, check, &decodeError)) {
        error = "The torrent written to " + output + " does not read back as written" +
                (decodeError.empty() ? "" : " (" + decodeError + ")");
        return false;
    }
    return true;
}
