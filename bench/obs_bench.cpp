// The OBS filter at 1080p beside a plain copy of the same frame, both in the
// same loop: obs/<layout> is one frame through the filter with its defaults
// once the carrier is known (the search on the first frames is outside the
// timing; frames in time order, so the following is inside), in NV12 (what
// most USB capture devices give as 4:2:0), YUY2 and BGRA. The frame is put
// back before each run, outside the timing. x_copy is the time per frame over
// the copy's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "shell/obs/obs_filter.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;
constexpr double kHFreq = 11000.0, kVFreq = 6500.0;  // steps

struct Frame {
    std::vector<uint8_t> planes[2];
    ObsFrameRef ref;
};

double Luma(int32_t x, int32_t y, int32_t t, uint32_t* seed) {
    *seed = *seed * 1664525u + 1013904223u;
    const double noise = ((*seed >> 24) & 7) - 3.5;
    return 110.0 + 50.0 * std::sin(x * 0.004 + t * 0.01) * std::cos(y * 0.003) + noise +
           3.0 * std::cos((kHFreq * x + kVFreq * y) * (M_PI / 65536.0) + 0.4 * t);
}

uint8_t To8(double v) { return static_cast<uint8_t>(std::lround(std::fmin(std::fmax(v, 0.0), 255.0))); }

Frame MakeFrame(int32_t layout, int32_t t) {
    Frame f;
    f.ref.layout = layout;
    f.ref.w = kW;
    f.ref.h = kH;
    uint32_t seed = 12345u + static_cast<uint32_t>(t);
    if (layout == kObsNV12) {
        f.planes[0].resize(size_t(kW) * kH);
        f.planes[1].assign(size_t(kW) * kH / 2, 128);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) f.planes[0][size_t(y) * kW + x] = To8(Luma(x, y, t, &seed));
        f.ref.linesize[0] = f.ref.linesize[1] = kW;
    } else {
        const int32_t bpp = layout == kObsYUY2 ? 2 : 4;
        f.planes[0].assign(size_t(kW) * kH * bpp, 128);
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                const uint8_t v = To8(Luma(x, y, t, &seed));
                uint8_t* p = &f.planes[0][(size_t(y) * kW + x) * bpp];
                if (bpp == 2) {
                    p[0] = v;
                } else {
                    p[0] = p[1] = p[2] = v;
                    p[3] = 255;
                }
            }
        }
        f.ref.linesize[0] = kW * bpp;
    }
    for (int k = 0; k < 2; ++k) f.ref.data[k] = f.planes[k].empty() ? nullptr : f.planes[k].data();
    return f;
}

void CopyFrame(const Frame& from, Frame* to) {
    for (int k = 0; k < 2; ++k)
        if (!from.planes[k].empty()) std::memcpy(to->planes[k].data(), from.planes[k].data(), from.planes[k].size());
}

void ObsBeside(benchmark::State& state, int32_t layout) {
    constexpr int kFrames = 4;
    std::vector<Frame> frames;
    for (int t = 0; t < kFrames; ++t) frames.push_back(MakeFrame(layout, t));
    Frame work = MakeFrame(layout, 0), copy = MakeFrame(layout, 0);
    ObsFilter* f = CreateObsFilter(ObsSettings{});
    uint64_t n = 0;
    auto ts = [&] { return 1000000000ull + n * 16666667ull; };
    // The search on the worker, and the first frames, outside the timing.
    for (int k = 0; k < 60 && !ObsLastFrame(f).removed; ++k, ++n) {
        CopyFrame(frames[n % kFrames], &work);
        ObsFilterFrame(f, work.ref, ts());
        ObsWaitIdle(f);
    }
    LoopClock fc, cc;
    for (auto _ : state) {
        const Frame& in = frames[n % kFrames];
        state.PauseTiming();
        CopyFrame(in, &work);
        state.ResumeTiming();
        fc.Start();
        ObsFilterFrame(f, work.ref, ts());
        fc.Stop();
        benchmark::ClobberMemory();
        cc.Start();
        CopyFrame(in, &copy);
        cc.Stop();
        benchmark::ClobberMemory();
        ++n;
    }
    if (!ObsLastFrame(f).removed) state.SkipWithError("the carrier was not removed");
    DestroyObsFilter(f);
    state.counters["filter_ms"] = fc.runs > 0 ? 1e3 * fc.seconds / fc.runs : 0.0;
    state.counters["copy_ms"] = cc.runs > 0 ? 1e3 * cc.seconds / cc.runs : 0.0;
    state.counters["x_copy"] = cc.seconds > 0.0 ? fc.seconds / cc.seconds : 0.0;
}

}  // namespace

BENCHMARK_CAPTURE(ObsBeside, nv12, kObsNV12)->Name("obs/nv12")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(ObsBeside, yuy2, kObsYUY2)->Name("obs/yuy2")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(ObsBeside, bgra, kObsBGRA)->Name("obs/bgra")->Unit(benchmark::kMillisecond)->MinTime(2.0);
