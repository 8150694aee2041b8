/*
 * Builds the noisy test frames, times the memcpy they are compared with, and turns a clocked loop
 * into counters. A caller makes a frame for one of the sizes, measures its memcpy, brackets its
 * runs with Start and Stop, and hands both results to SetFrameCounters. Frames and copies span the
 * full stride maxW, while ns_per_px divides by the w x h pixels alone.
 */
#include "bench_util.h"

#include "bench_frame.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

const std::vector<BenchSize>& BenchSizes() {
    // Built on the first call, so static initialisers in other files that register benchmarks can
    // use it whatever order they run in.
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
    // FillBenchFrame writes bare int16_t triplets, so padding in PixelYC would shift every pixel.
    static_assert(sizeof(PixelYC) == 3 * sizeof(int16_t));
    FillBenchFrame(reinterpret_cast<int16_t*>(f.data()), s.maxW, s.h);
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
    // With no finished run there is no mean to take, and the counters stay unset.
    if (clock.runs == 0) return;
    const double perRun = clock.seconds / static_cast<double>(clock.runs);
    const double pixels = static_cast<double>(s.w) * s.h;
    state.counters["ns_per_px"] = perRun * 1e9 / pixels;
    state.counters["x_memcpy"] = perRun / memcpySeconds;
}

FilterSettings BenchSettings(int32_t perBlock) {
    const int32_t* t = kBenchTracks;
    return FilterSettings{t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], perBlock, 0, 0, 0};
}

std::vector<CpuSet> BenchCpuSets() {
    // The C set goes in without a test; the others depend on the detected flags, not the effective
    // ones that EffectiveCpuSetName reads.
    std::vector<CpuSet> out{kCpuC};
    for (int32_t s = 1; s < kCpuSetCount; ++s) {
        if (HasCpuSet(DetectCpuFlags(), static_cast<CpuSet>(s))) out.push_back(static_cast<CpuSet>(s));
    }
    return out;
}

const char* EffectiveCpuSetName() { return CpuSetName(TopCpuSet(EffectiveCpuFlags())); }
