// The frei0r filter at 1080p beside Debian's frei0r `brightness` filter (a
// plain per-pixel peer, loaded from /usr/lib/frei0r-1 with dlopen), both on
// the same RGBA frames in the same loop: frei0r/velmora is the filter with
// its defaults once the carrier is known (the search on the first frames is
// outside the timing; frames in time order, so tracking and the fit's
// periodic re-choice are inside), frei0r/velmora_fixed the same carrier set
// with auto off. x_brightness is the time per frame over brightness's.
#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "shell/frei0r/frei0r_filter.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080, kFrames = 8;
constexpr double kHFreq = 11000.0, kVFreq = 6500.0;  // steps

// Frames of a shaded, textured grey picture with a 3-level carrier whose
// phase moves from frame to frame.
std::vector<std::vector<uint32_t>> Frames() {
    std::vector<std::vector<uint32_t>> frames(kFrames, std::vector<uint32_t>(size_t(kW) * kH));
    uint32_t seed = 12345;
    for (int t = 0; t < kFrames; ++t) {
        uint8_t* p = reinterpret_cast<uint8_t*>(frames[t].data());
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const double noise = ((seed >> 24) & 7) - 3.5;
                const double v = 110.0 + 50.0 * std::sin(x * 0.004 + t * 0.01) * std::cos(y * 0.003) +
                                 noise + 3.0 * std::cos((kHFreq * x + kVFreq * y) * (M_PI / 65536.0) + 0.4 * t);
                const uint8_t b = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(v, 0.0), 255.0)));
                uint8_t* px = p + 4 * (size_t(y) * kW + x);
                px[0] = px[1] = px[2] = b;
                px[3] = 255;
            }
        }
    }
    return frames;
}

struct Brightness {
    void* handle = nullptr;
    void* (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(void*) = nullptr;
    void (*update)(void*, double, const uint32_t*, uint32_t*) = nullptr;
    Brightness() {
        handle = dlopen("/usr/lib/frei0r-1/brightness.so", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        auto init = reinterpret_cast<int (*)()>(dlsym(handle, "f0r_init"));
        if (init != nullptr) init();
        construct = reinterpret_cast<void* (*)(unsigned, unsigned)>(dlsym(handle, "f0r_construct"));
        destruct = reinterpret_cast<void (*)(void*)>(dlsym(handle, "f0r_destruct"));
        update = reinterpret_cast<void (*)(void*, double, const uint32_t*, uint32_t*)>(
            dlsym(handle, "f0r_update"));
    }
    bool Ok() const { return construct && destruct && update; }
};

void Frei0rBeside(benchmark::State& state, bool fixed) {
    static const std::vector<std::vector<uint32_t>> frames = Frames();
    static Brightness brightness;
    if (!brightness.Ok()) {
        state.SkipWithError("/usr/lib/frei0r-1/brightness.so (frei0r-plugins) is missing");
        return;
    }
    std::vector<uint32_t> out(size_t(kW) * kH);
    Frei0rInstance* v = CreateFrei0rInstance(kW, kH);
    void* b = brightness.construct(kW, kH);
    if (fixed) {
        SetFrei0rParam(v, kParamAuto, 0.0);
        SetFrei0rParam(v, kParamHorizontalFrequency, FrequencyParam(int32_t(kHFreq)));
        SetFrei0rParam(v, kParamVerticalFrequency, FrequencyParam(int32_t(kVFreq)));
    }
    int64_t n = 0;
    for (int k = 0; k < 4; ++k, ++n) UpdateFrei0r(v, n * 0.04, frames[n % kFrames].data(), out.data());
    LoopClock vc, bc;
    for (auto _ : state) {
        const uint32_t* in = frames[n % kFrames].data();
        vc.Start();
        UpdateFrei0r(v, n * 0.04, in, out.data());
        vc.Stop();
        benchmark::ClobberMemory();
        bc.Start();
        brightness.update(b, n * 0.04, in, out.data());
        bc.Stop();
        benchmark::ClobberMemory();
        ++n;
    }
    const Frei0rLast last = Frei0rLastFrame(v);
    if (!last.removed) state.SkipWithError("the carrier was not removed");
    DestroyFrei0rInstance(v);
    brightness.destruct(b);
    state.counters["velmora_ms"] = vc.runs > 0 ? 1e3 * vc.seconds / vc.runs : 0.0;
    state.counters["brightness_ms"] = bc.runs > 0 ? 1e3 * bc.seconds / bc.runs : 0.0;
    state.counters["x_brightness"] = bc.seconds > 0.0 ? vc.seconds / bc.seconds : 0.0;
}

}  // namespace

BENCHMARK_CAPTURE(Frei0rBeside, velmora, false)->Name("frei0r/velmora")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(Frei0rBeside, velmora_fixed, true)->Name("frei0r/velmora_fixed")->Unit(benchmark::kMillisecond)->MinTime(2.0);
