#include "bench_util.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

const std::vector<BenchSize>& BenchSizes() {
    static const std::vector<BenchSize> sizes = {
        {"720x480", 720, 480, 720},
        {"1920x1080", 1920, 1080, 1920},
        {"3840x2160", 3840, 2160, 3840},
        {"1366x768r", 1366, 768, 1376},
    };
    return sizes;
}

std::vector<PixelYC> MakeFrame(const BenchSize& s) {
    std::vector<PixelYC> f(static_cast<size_t>(s.maxW) * s.h);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < s.h; ++y) {
        for (int32_t x = 0; x < s.maxW; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int32_t noise = static_cast<int32_t>(seed >> 24) - 128;
            const double beat = 60.0 * std::cos(0.25 * x + 0.37 * y);
            PixelYC& p = f[static_cast<size_t>(y) * s.maxW + x];
            p.y = static_cast<int16_t>(2048 + noise + static_cast<int32_t>(beat));
            p.cb = static_cast<int16_t>(noise / 2 + static_cast<int32_t>(beat / 2));
            p.cr = static_cast<int16_t>(-noise / 2);
        }
    }
    return f;
}

double MemcpySeconds(const BenchSize& s, const PixelYC* from, PixelYC* to) {
    const size_t bytes = static_cast<size_t>(s.maxW) * s.h * sizeof(PixelYC);
    std::vector<double> t;
    for (int i = 0; i < 21; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(to, from, bytes);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LoopClock::Start() { start = NowSeconds(); }
void LoopClock::Stop() {
    seconds += NowSeconds() - start;
    ++runs;
}

void SetFrameCounters(benchmark::State& state, const BenchSize& s, double memcpySeconds,
                      const LoopClock& clock) {
    if (clock.runs == 0) return;
    const double perRun = clock.seconds / static_cast<double>(clock.runs);
    const double pixels = static_cast<double>(s.w) * s.h;
    state.counters["ns_per_px"] = perRun * 1e9 / pixels;
    state.counters["x_memcpy"] = perRun / memcpySeconds;
}

FilterSettings BenchSettings(int32_t perBlock) {
    FilterSettings st{};
    st.channel = 0;
    st.hCoarse = 20;  // hFreq 5120: period 25 pixels
    st.hFine = 0;
    st.vCoarse = 30;  // vFreq 7680: period 17 rows
    st.vFine = 0;
    st.threshold = 0;
    st.sensitivity = 8;
    st.perBlock = perBlock;
    return st;
}
