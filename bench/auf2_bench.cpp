// The ExEdit2 filter's frame on packed RGBA: conversion to units, removal and
// the change mapped back (the chosen fit on frames in order, where the fit
// chosen on one frame serves the next, and on frames each on its own), beside a memcpy of the same RGBA frame measured in
// the same run; and the 自動検出 button's search on one picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "shell/aviutl2/detection.h"
#include "analysis/kernel_context.h"
#include "shell/rgba/rgba_filter.h"

namespace {

struct RgbaSize {
    const char* name;
    int32_t w, h;
};
constexpr RgbaSize kSizes[] = {
    {"720x480", 720, 480}, {"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}};

// A picture with shading, texture and a slanted luma carrier of 2 samples.
std::vector<uint8_t> Picture(const RgbaSize& s) {
    std::vector<uint8_t> px(static_cast<size_t>(s.w) * s.h * 4);
    // One frequency unit is pi / 65536 radians per sample, so 131072 units make a full turn: 20 *
    // 256 + 37 = 5157 repeats about every 25.4 pixels across, and -6 * 256 + 11 = -1525 about
    // every 86 rows down.
    const double step = 3.14159265358979323846 / 65536.0;
    uint32_t noise = 12345;
    for (int32_t y = 0; y < s.h; ++y) {
        for (int32_t x = 0; x < s.w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * s.w + x) * 4];
            const double c =
                2.0 * std::cos((20 * 256 + 37) * step * x + (-6 * 256 + 11) * step * y);
            for (int k = 0; k < 3; ++k) {
                // The generator steps once per colour channel, so the noise of -3 to 3 differs
                // between the channels while the carrier c is the same in all three. The sum stays
                // between 45 and 235, so the clamp leaves the carrier's peaks whole.
                noise = noise * 1103515245u + 12345u;
                const double v = 50 + 30 * k + 120.0 * x / s.w + c + ((noise >> 16) % 7) - 3.0;
                p[k] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
            p[3] = 255;
        }
    }
    return px;
}

// `to` must hold at least from.size() bytes. Element 10 of the 21 sorted times is the median,
// which a few interrupted copies hardly move.
double MemcpyRgbaSeconds(const std::vector<uint8_t>& from, std::vector<uint8_t>& to) {
    std::vector<double> t;
    for (int i = 0; i < 21; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

struct FrameCase {
    const char* name;
    int32_t method;
    int32_t perBlock;
    int32_t autoTrack;
    bool inOrder = false;  // frames numbered 0, 1, 2, ... (else each one on its own)
};
constexpr FrameCase kCases[] = {{"least-squares", kMethodLeastSquares, 0, 0},
                                {"least-squares-block", kMethodLeastSquares, 1, 0},
                                {"least-squares-tracking", kMethodLeastSquares, 0, 1},
                                {"compatible", kMethodCompatible, 0, 0},
                                {"compatible-block", kMethodCompatible, 1, 0},
                                {"auto-single", kMethodAuto, 0, 0},
                                {"auto-in-order", kMethodAuto, 0, 0, true},
                                {"auto-tracking-in-order", kMethodAuto, 0, 1, true},
                                {"local-in-order", kMethodLocal, 0, 0, true}};

void RgbaFrame(benchmark::State& state, RgbaSize size, FrameCase fc) {
    const std::vector<uint8_t> original = Picture(size);
    std::vector<uint8_t> px = original;
    RgbaSettings s{};
    // The coarse and fine values 20, 37, -6 and 11 are those of the carrier in Picture; the two
    // places have to change together, or the fixed settings aim at a frequency the picture lacks.
    s.filter = FilterSettings{0, 20, 37, -6, 11, 4, 0, 8, fc.perBlock, 0, 0, 0};
    s.method = fc.method;
    s.autoTrack = fc.autoTrack;
    RgbaWork work(DefaultKernelContext());
    (void)FilterRgba(work, s, px.data(), size.w, size.h, fc.inOrder ? 0 : kRgbaNoFrame);  // tables and buffers built
    const double memcpySeconds = MemcpyRgbaSeconds(original, px);
    double seconds = 0;
    int64_t runs = 0;
    // The untimed call above was frame 0, so the in-order cases go on with 1, 2, 3 without a gap
    // and can use the fit held in `work`.
    int64_t frame = 1;
    for (auto _ : state) {
        // The filter writes its result into px, so without this copy every later run would get an
        // already filtered picture. It stands before t0 and is not counted.
        std::memcpy(px.data(), original.data(), original.size());
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            FilterRgba(work, s, px.data(), size.w, size.h, fc.inOrder ? frame++ : kRgbaNoFrame));
        benchmark::ClobberMemory();
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // UseManualTime in the registration makes the library report this value, which leaves the
        // restoring copy out. The same times are summed for the counters below.
        state.SetIterationTime(t);
        seconds += t;
        ++runs;
    }
    ReleaseRgbaWork(work);
    // For example, a mean of 4.1472 ms at 1920x1080 (2073600 pixels) gives 2 ns per pixel.
    const double perRun = runs > 0 ? seconds / runs : 0;
    state.counters["ns_per_px"] = perRun * 1e9 / (static_cast<double>(size.w) * size.h);
    state.counters["x_memcpy"] = memcpySeconds > 0 ? perRun / memcpySeconds : 0;
    state.counters["memcpy_ms"] = memcpySeconds * 1e3;
}

// The search takes the picture as const, so one picture serves all iterations and nothing is
// restored between them.
void ButtonSearch(benchmark::State& state, RgbaSize size) {
    const std::vector<uint8_t> px = Picture(size);
    for (auto _ : state) {
        bool ok = false;
        benchmark::DoNotOptimize(FindStrongestCarrier(px.data(), size.w, size.h, 0, DefaultKernelContext(), &ok));
    }
}

// This initialiser runs before main, so the benchmarks exist when main runs the specified ones: 3
// sizes by 9 cases make 27, plus the search. The library keeps its own copies of s and fc.
const bool kRegistered = [] {
    for (const RgbaSize& s : kSizes) {
        for (const FrameCase& fc : kCases) {
            benchmark::RegisterBenchmark((std::string("auf2/") + fc.name + "/" + s.name).c_str(),
                                         RgbaFrame, s, fc)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("auf2/button-search/1920x1080", ButtonSearch, kSizes[1])
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
