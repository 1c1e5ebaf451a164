#pragma once
// Throughput meter of long passes (CRC computing, moving, copying, hunting)
// and the progress record those passes send to the collection list view.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// The record whose address is the lParam of progress message 0x8001 for the
// codes that need more than a number (the sender owns it; valid only while
// the message is handled). `collection` names the collection concerned.
struct CProgressInfo {
    int32_t counter = 0;       // meaning depends on the code
    int64_t bytes = 0;
    std::string collection;    // name of the collection (the view shows it)
    int32_t cached = 0;        // CRC-32 values taken from the checksum cache
    int32_t toCompute = 0;
    int32_t computed = 0;
    int32_t percent = 0;       // 0..100
    std::string rateText;      // e.g. "12.3 MB/sec Remain:42 sec"
    bool hunt = false;         // the pass belongs to a hunt
    bool move = false;         // the pass moves rather than copies
    bool takingBack = false;   // the pass takes back what a stopped move placed
};

// A stopwatch on the monotonic clock (in nanoseconds).
class CStopWatch {
public:
    CStopWatch();
    void Restart();                 // yields the processor, then reads the clock
    void ReadNow();
    double Seconds() const;         // ((now - overhead) - start) / frequency
    int64_t Start() const { return start; }
private:
    int64_t start = 0, now = 0, overhead = 0;
};

struct CSpeedItem {
    int64_t bytes = 0;
    double seconds = 0;
    double rate = 0;
    int64_t cumulativeBytes = 0;
    uint32_t tick = 0;              // milliseconds when the file was finished
};

class CCRCSpeed {
public:
    CCRCSpeed();

    // nullptr: start the meter when stopped, stop it when running.
    // A file: record it as finished (only while running).
    // A finished file is given by its size (AddFileSize(entry->size));
    // a negative size counts as nullptr.
    void AddFile(std::nullptr_t) { AddFileSize(-1); }
    void AddFileSize(int64_t size);

    void SetCurrent(int64_t bytes);
    double GetPercent() const;
    std::string GetSpeedText();
    bool IsTimeToReport();
    bool IsRunning() const { return m_bRunning; }
    size_t SampleCount() const { return m_samples.size(); }
    const std::deque<CSpeedItem>& Samples() const { return m_samples; }

    int64_t m_nTotalBytes = 0;       // set by the caller: bytes of the whole pass
    CProgressInfo* m_pProgress = nullptr;
    int32_t m_nSampleLimit = 1000;

private:
    std::deque<CSpeedItem> m_samples;  // newest first
    CStopWatch m_run, m_file, m_report;
    int64_t m_nFinished = 0;
    int64_t m_nCurrent = 0;
    double m_dCurrentRate = 0;
    bool m_bRunning = false;
    double m_dFileSeconds = 0;
};

// "%.2f" below 10, "%.1f" below 100, else "%.0f".
std::string FormatSpeedNumber(double value);

// Progress routines of a file copy or move (the shape of the system's copy
// progress callback). userData is a CCRCSpeed; reason 0 is the end of a
// chunk. They report code 17 (hunt) or 37 (move and copy) at most once a
// second and always answer 0 (go on).
int HuntCopyProgress(int64_t totalFileSize, int64_t totalBytesTransferred, int64_t streamSize,
                     int64_t streamBytesTransferred, uint32_t streamNumber, uint32_t callbackReason,
                     void* sourceFile, void* destinationFile, void* userData);
int MoveCopyProgress(int64_t totalFileSize, int64_t totalBytesTransferred, int64_t streamSize,
                     int64_t streamBytesTransferred, uint32_t streamNumber, uint32_t callbackReason,
                     void* sourceFile, void* destinationFile, void* userData);

// Sends 0x8001 with `code` and the meter's record (percent and rate text
// filled in) to the view sink; nothing when no sink or no record.
void SendMeterProgress(CCRCSpeed* meter, unsigned code);

// The clock behind every meter (nanoseconds, monotonic). Tests install a
// fake one; nullptr restores the real clock.
void SetThroughputClock(int64_t (*nowNanos)());
int64_t ThroughputClockNanos();
uint32_t ThroughputTickCount();  // milliseconds
