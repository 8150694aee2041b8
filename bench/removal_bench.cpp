// The removal paths of `velmora process --auto` on one 1080p luma plane (the
// plane of a 4:2:0 frame that carries the carrier): the whole-frame fit, the
// local fit, both with the fields fitted apart, and the per-frame frequency
// re-estimate of the tracker. ns_per_px counts the plane's pixels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/fitting/fine_fit.h"
#include "analysis/fitting/fit_choice.h"
#include "analysis/fitting/carrier_fit.h"
#include "analysis/kernel_context.h"

namespace {

// 1920 x 1080 gives 2,073,600 pixels, the number ns_per_px divides by.
constexpr int32_t kW = 1920, kH = 1080;

// The noise comes from a generator with a fixed seed, so each benchmark fits the same plane and
// their times can be compared.
std::vector<int16_t> Plane() {
    std::vector<int16_t> p(static_cast<size_t>(kW) * kH);
    uint32_t r = 12345;
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            r = r * 1664525u + 1013904223u;
            // The picture swings between 1400 and 2600, the noise adds 0 to 15 and the carrier at
            // most 48 either way, so the sum stays far inside int16_t.
            const double pic = 2000.0 + 600.0 * std::sin(x / 97.0) * std::cos(y / 61.0) + (r >> 28);
            // The phase sways by up to 0.8 rad down the rows (one turn in about 565 rows), so one
            // phase for the whole frame cannot match it everywhere, while a local fit can follow
            // it.
            const double bend = 0.8 * std::sin(y / 90.0);
            p[static_cast<size_t>(y) * kW + x] = static_cast<int16_t>(
                pic +
                48.0 * std::cos((12000.0 * x + 5000.0 * y) * 3.14159265358979 / 65536.0 + bend));
        }
    }
    return p;
}

// A fraction of a step off the generated 12000, 5000, as a tracked frequency would be. The phase
// error stays small: 0.25 steps over 1920 pixels is 0.25 * 1920 * pi / 65536, about 0.023 rad.
const FreqD kFreq{12000.25, 5000.5};

// The plane is restored before each run (outside the timing).
template <typename Body>
void Run(benchmark::State& state, Body body) {
    const std::vector<int16_t> src = Plane();
    std::vector<int16_t> p = src;
    for (auto _ : state) {
        state.PauseTiming();
        // The removals work in place: without this copy the second run would fit a plane whose
        // carrier is already gone. Both vectors have the same size, so the assignment needs no new
        // storage.
        p = src;
        state.ResumeTiming();
        body(PlaneRef{p.data(), kW, kH, kW});
        benchmark::ClobberMemory();
    }
    // The rate is pixels * 1e-9 * iterations / seconds, and kInvert turns it into nanoseconds per
    // pixel: 10 ms a run gives 0.010 / 0.0020736, about 4.8.
    state.counters["ns_per_px"] = benchmark::Counter(
        static_cast<double>(kW) * kH * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The fit is an argument of the removal, so it is finished before the plane is changed.
void Whole(const PlaneRef& p, FreqD f) {
    RemoveCarrierAt(p, f, FitCarrierAt(p, f), DefaultKernelContext().analysis);
}

void Local(const PlaneRef& p, FreqD f) {
    LocalGrid g;
    const std::vector<int32_t> windows = LocalWindows(f, p.w, p.h);
    // The second of the offered windows is used, so LocalWindows must give at least two. A failed
    // fit leaves the plane as it was and ends the run early.
    if (!FitCarrierLocal(p, f, windows[1], &g, DefaultKernelContext().analysis)) return;
    // Smoothing changes the grid in place and has to come between the fit and the removal that
    // reads it.
    SmoothLocalGrid(&g);
    RemoveCarrierLocal(p, f, g, DefaultKernelContext().analysis);
}

// Takes the whole-step CarrierFreq path, with exactly the frequency the plane was made with.
void BM_PlainFit(benchmark::State& state) {
    const CarrierFreq f{12000, 5000};
    Run(state, [&](const PlaneRef& p) {
        RemoveCarrier(p, f, FitCarrier(p, f, DefaultKernelContext().analysis), DefaultKernelContext().analysis);
    });
}
void BM_WholeFit(benchmark::State& state) {
    Run(state, [](const PlaneRef& p) { Whole(p, kFreq); });
}
void BM_LocalFit(benchmark::State& state) {
    Run(state, [](const PlaneRef& p) { Local(p, kFreq); });
}
// Each field has its own fit and removal. Neighbouring rows of a field are two frame rows apart,
// so the frequency goes through FieldFreq first.
void BM_WholeFitFields(benchmark::State& state) {
    Run(state, [](const PlaneRef& p) {
        Whole(FieldOf(p, 0), FieldFreq(kFreq));
        Whole(FieldOf(p, 1), FieldFreq(kFreq));
    });
}
void BM_LocalFitFields(benchmark::State& state) {
    Run(state, [](const PlaneRef& p) {
        Local(FieldOf(p, 0), FieldFreq(kFreq));
        Local(FieldOf(p, 1), FieldFreq(kFreq));
    });
}
void BM_RefineFrequency(benchmark::State& state) {
    Run(state, [](const PlaneRef& p) {
        // The start is 10 steps off in both directions, about 0.9 rad of phase across the width,
        // so there is something to refine. DoNotOptimize keeps the unused result from being
        // dropped.
        benchmark::DoNotOptimize(RefineFrequency(p, FreqD{12010.0, 4990.0}, 4));
    });
}

}  // namespace

BENCHMARK(BM_PlainFit)->Name("capture/1080p/plain-fit")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFit)->Name("capture/1080p/whole-fit")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalFit)->Name("capture/1080p/local-fit")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFitFields)->Name("capture/1080p/whole-fit-fields")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalFitFields)->Name("capture/1080p/local-fit-fields")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefineFrequency)->Name("capture/1080p/track-refine")->Unit(benchmark::kMillisecond);

namespace {

// The fit of Local without smoothing and removal; the gap to local-fit is what those two cost.
// Choosing the windows is timed in both.
void BM_LocalFitOnly(benchmark::State& state) {
    Run(state, [](const PlaneRef& p) {
        LocalGrid g;
        benchmark::DoNotOptimize(FitCarrierLocal(p, kFreq, LocalWindows(kFreq, p.w, p.h)[1], &g,
                                                 DefaultKernelContext().analysis));
    });
}

}  // namespace

BENCHMARK(BM_LocalFitOnly)->Name("capture/1080p/local-fit-sums-only")->Unit(benchmark::kMillisecond);
