#pragma once
// Helpers of the CRC, cache and meter tests: a temporary folder, a recording
// view sink and a clock the test moves by hand.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "filelists/Throughput.h"
#include "foundation/ViewSink.h"

namespace crctest {

class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() /
               ("nmc_crc_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::error_code ec; std::filesystem::remove_all(path, ec); }
    std::string File(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

inline std::string RandomBytes(size_t n, unsigned seed = 1)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

inline void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

struct SeenMessage {
    ViewMessage m;
    CProgressInfo record;   // copy of the record when lParam carried one
};

// Records every message; `withRecord` codes copy the CProgressInfo of lParam.
class RecordingSink : public ViewSink {
public:
    RecordingSink() { SetViewSink(this); }
    ~RecordingSink() override { SetViewSink(nullptr); }
    intptr_t Send(const ViewMessage& m) override
    {
        std::lock_guard<std::mutex> l(mutex);
        SeenMessage s{m, {}};
        if (m.msg == 0x8001 && (m.wParam == 35 || m.wParam == 17 || m.wParam == 37) && m.lParam)
            s.record = *reinterpret_cast<const CProgressInfo*>(m.lParam);
        seen.push_back(s);
        return 0;
    }
    void Post(const ViewMessage& m) override { Send(m); }
    void UpdateAllViews(int, const std::string&) override {}
    std::vector<SeenMessage> seen;
    std::mutex mutex;
};

// A clock that only moves when the test says so (or by `step` per read).
struct FakeClock {
    static inline std::atomic<int64_t> now{1'000'000'000'000};
    static inline std::atomic<int64_t> step{0};
    static int64_t Read() { return now.fetch_add(step.load()); }
    FakeClock() { step = 0; SetThroughputClock(&Read); }
    ~FakeClock() { SetThroughputClock(nullptr); }
    void AdvanceMs(int64_t ms) { now += ms * 1'000'000; }
};

}  // namespace crctest
