/*
 * Measures how fast a long pass gets through its bytes and turns that into a percentage, a rate
 * text and view messages. AddFileSize starts and stops a CCRCSpeed and books finished files as
 * samples, while SetCurrent tracks the file still in work; GetPercent and GetSpeedText combine the
 * two. The copy callbacks feed the meter and, when IsTimeToReport allows it, pass it to
 * SendMeterProgress, which fills the caller's record and posts a copy of it. All times come from
 * one replaceable clock, and a stopwatch must be read with ReadNow before Seconds means anything.
 */
#include "filelists/Throughput.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "foundation/ViewSink.h"

namespace {

int64_t RealNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<int64_t (*)()> gClock{&RealNanos};

constexpr const char* kUnits[] = {"bytes/sec", "KB/sec", "MB/sec", "GB/sec", "TB/sec"};

}  // namespace

void SetThroughputClock(int64_t (*nowNanos)()) { gClock = nowNanos ? nowNanos : &RealNanos; }
int64_t ThroughputClockNanos() { return gClock.load()(); }
// The count wraps at 32 bits, after about 49.7 days, so ticks may only be compared through their
// signed difference.
uint32_t ThroughputTickCount() { return static_cast<uint32_t>(ThroughputClockNanos() / 1000000); }

CStopWatch::CStopWatch()
{
    int64_t a = ThroughputClockNanos();
    int64_t b = ThroughputClockNanos();
    // Two readings in a row give the cost of one reading, which Seconds takes off. Right after a
    // Restart the result can therefore be zero or slightly negative, hence the "> 0" tests before
    // each division by seconds.
    overhead = b - a;
    Restart();
}

void CStopWatch::Restart()
{
    start = ThroughputClockNanos();
    now = start;
}

void CStopWatch::ReadNow() { now = ThroughputClockNanos(); }

double CStopWatch::Seconds() const
{
    return static_cast<double>((now - overhead) - start) / 1e9;
}

CCRCSpeed::CCRCSpeed() { m_report.Restart(); }

void CCRCSpeed::AddFileSize(int64_t size)
{
    // The finished file's bytes go into m_nFinished below; leaving its partial count here would
    // count them twice in GetPercent.
    m_nCurrent = 0;
    m_dFileSeconds = 0;
    if (size < 0) {
        if (!m_bRunning) {
            m_nFinished = 0;
            m_bRunning = true;
            m_run.Restart();
            m_file.Restart();
        } else {
            m_bRunning = false;
            m_run.ReadNow();
        }
        return;
    }
    if (!m_bRunning)
        return;
    m_run.ReadNow();
    m_file.ReadNow();
    m_nFinished += size;
    CSpeedItem item;
    item.bytes = size;
    item.seconds = m_file.Seconds();
    item.rate = item.seconds > 0 ? static_cast<double>(size) / item.seconds : 0.0;
    item.cumulativeBytes = m_nFinished;
    item.tick = ThroughputTickCount();
    m_samples.push_front(item);
    // The new sample went in at the front, so the one at index m_nSampleLimit is the oldest. A
    // negative limit turns the bound off.
    if (m_nSampleLimit >= 0 && m_samples.size() > static_cast<size_t>(m_nSampleLimit))
        m_samples.erase(m_samples.begin() + m_nSampleLimit);
    m_file.Restart();
}

void CCRCSpeed::SetCurrent(int64_t bytes)
{
    m_file.ReadNow();
    m_nCurrent = bytes;
    m_dFileSeconds = m_file.Seconds();
    m_dCurrentRate = m_dFileSeconds > 0 ? static_cast<double>(bytes) / m_dFileSeconds : 0.0;
}

double CCRCSpeed::GetPercent() const
{
    int64_t done = m_nFinished + m_nCurrent;
    if (done == 0 || m_nTotalBytes == 0)
        return 0.0;
    return static_cast<double>(done) / static_cast<double>(m_nTotalBytes) * 100.0;
}

std::string CCRCSpeed::GetSpeedText()
{
    if (!m_bRunning)
        return "N/A";
    m_run.ReadNow();
    double runSeconds = m_run.Seconds();
    double average = runSeconds > 0 ? static_cast<double>(m_nFinished) / runSeconds : 0.0;
    double rate;
    if (m_samples.empty()) {
        if (m_nCurrent == 0)
            return "N/A";
        rate = m_dCurrentRate;
    } else {
        uint32_t now = ThroughputTickCount();
        // Samples whose file began over 20 seconds ago are dropped, but six always stay, so a few
        // large files still give a window.
        while (m_samples.size() > 6) {
            const CSpeedItem& oldest = m_samples.back();
            uint32_t started = oldest.tick - static_cast<uint32_t>(oldest.seconds * 1000.0);
            if (static_cast<int32_t>(started - (now - 20000u)) < 0)
                m_samples.pop_back();
            else
                break;
        }
        const CSpeedItem& newest = m_samples.front();
        const CSpeedItem& oldest = m_samples.back();
        // The window runs from the start of the oldest file to the latest reading of the current
        // one, so a long copy counts before it finishes.
        uint32_t end = newest.tick + static_cast<uint32_t>(m_dFileSeconds * 1000.0);
        int64_t bytesEnd = newest.cumulativeBytes + m_nCurrent;
        uint32_t start = oldest.tick - static_cast<uint32_t>(oldest.seconds * 1000.0);
        int64_t bytesStart = oldest.cumulativeBytes - oldest.bytes;
        int64_t span = static_cast<int32_t>(end - start);
        if (span <= 1)
            span = 1;
        int64_t windowRate = (bytesEnd - bytesStart) / span;
        // windowRate is in bytes per millisecond and weighs twice as much as the run's average.
        // With an average of 1000000 bytes/sec and a window of 4000, the rate is 3000000, shown as
        // "2.86 MB/sec".
        rate = (average * 0.5 + static_cast<double>(windowRate) * 1000.0) / 1.5;
    }
    if (rate <= 0.001)
        return "N/A";
    double scaled = rate;
    int unit = 0;
    while (scaled > 1000.0 && unit < 4) {
        scaled /= 1024.0;
        ++unit;
    }
    std::string text = FormatSpeedNumber(scaled) + " " + kUnits[unit];
    if (m_nTotalBytes != 0 && rate > 0) {
        double remaining =
            static_cast<double>(m_nTotalBytes - m_nCurrent - m_nFinished) / rate + 0.75;
        char buf[64];
        std::snprintf(buf, sizeof buf, " Remain:%.0f sec", remaining);
        text += buf;
    }
    return text;
}

bool CCRCSpeed::IsTimeToReport()
{
    m_report.ReadNow();
    if (m_report.Seconds() * 1000.0 > 1000.0) {
        m_report.Restart();
        return true;
    }
    return false;
}

std::string FormatSpeedNumber(double value)
{
    char buf[64];
    long long whole = static_cast<long long>(value);
    if (whole < 10)
        std::snprintf(buf, sizeof buf, "%.2f", value);
    else if (whole < 100)
        std::snprintf(buf, sizeof buf, "%.1f", value);
    else
        std::snprintf(buf, sizeof buf, "%.0f", value);
    return buf;
}

void SendMeterProgress(CCRCSpeed* meter, unsigned code)
{
    if (!meter || !meter->m_pProgress)
        return;
    CProgressInfo* rec = meter->m_pProgress;
    double pct = meter->GetPercent();
    rec->percent = pct <= 0 ? 0 : pct >= 100 ? 100 : static_cast<int32_t>(pct);
    rec->rateText = meter->GetSpeedText();
    ViewSink* sink = GetViewSink();
    if (!sink)
        return;
    ViewMessage m;
    m.msg = 0x8001;
    m.wParam = code;
    // The address is taken before the move empties the pointer; m.data then keeps the copy alive
    // for lParam.
    auto copy = std::make_shared<CProgressInfo>(*rec);  // the pass goes on changing its record
    m.lParam = reinterpret_cast<intptr_t>(copy.get());
    m.data = std::move(copy);
    m.text = rec->rateText;
    m.collection = rec->collection;
    sink->Post(m);
}

namespace {

int CopyProgress(int64_t transferred, uint32_t reason, void* userData, unsigned code)
{
    auto* meter = static_cast<CCRCSpeed*>(userData);
    // IsTimeToReport is asked last because a true answer restarts its second.
    if (reason == 0 && meter && meter->IsTimeToReport()) {
        meter->SetCurrent(transferred);
        SendMeterProgress(meter, code);
    }
    return 0;
}

}  // namespace

int HuntCopyProgress(int64_t, int64_t totalBytesTransferred, int64_t, int64_t, uint32_t,
                     uint32_t callbackReason, void*, void*, void* userData)
{
    return CopyProgress(totalBytesTransferred, callbackReason, userData, 17);
}

int MoveCopyProgress(int64_t, int64_t totalBytesTransferred, int64_t, int64_t, uint32_t,
                     uint32_t callbackReason, void*, void*, void* userData)
{
    return CopyProgress(totalBytesTransferred, callbackReason, userData, 37);
}
