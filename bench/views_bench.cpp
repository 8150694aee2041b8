// The diagnostic views: ShowSpectrum beside an FFTW single-precision 2-D
// transform of the same P x Q (planned with FFTW_MEASURE outside the timing),
// the overlay, and the FFT kernels per instruction set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/kernel_context.h"
#include "bench_util.h"
#include "engine/buffers.h"
#include "common/cpu.h"
#include "engine/kernels.h"
#include "filter/filter_frame.h"
#include "views/fft.h"
#include "views/fft_strips.h"

#if VELMORA_HAVE_FFTW3F
#include <fftw3.h>
#endif

namespace {

// Starts from the bench's common settings and switches on the view asked for. The callers here set
// exactly one of the two flags, so each benchmark times one view.
FilterSettings ViewSettings(int32_t showPeriod, int32_t showFrequency) {
    FilterSettings st = BenchSettings(0);
    st.showPeriod = showPeriod;
    st.showFrequency = showFrequency;
    st.showPhase = 1;
    st.sensitivity = 8;
    return st;
}

#if VELMORA_HAVE_FFTW3F
// The same P x Q forward transform by FFTW, planned once per size with
// FFTW_MEASURE (outside any timing), out of place so that every run sees the
// same input: the frame's luma, zero-padded.
struct FftwCase {
    // p counts rows and q columns. The plan is bound to the two arrays it was made with, so in and
    // out have to stay allocated as long as the plan is executed.
    int32_t p = 0, q = 0;
    fftwf_complex* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
};
// Returns the case for this size and builds it on the first call. The cache is keyed by the size's
// name, so two sizes must not share one. The case sits behind a unique_ptr, so the reference stays
// valid when later sizes are added to the map.
FftwCase& Fftw(const BenchSize& s) {
    static std::map<std::string, std::unique_ptr<FftwCase>> cache;
    std::unique_ptr<FftwCase>& c = cache[s.name];
    if (c) return *c;
    c = std::make_unique<FftwCase>();
    c->p = RoundUpPow2(s.h);
    c->q = RoundUpPow2(s.w);
    const size_t n = static_cast<size_t>(c->p) * c->q;
    c->in = fftwf_alloc_complex(n);
    c->out = fftwf_alloc_complex(n);
    // Planning comes before the input is filled: FFTW_MEASURE tries out transforms on these very
    // arrays and overwrites them.
    c->plan = fftwf_plan_dft_2d(c->p, c->q, c->in, c->out, FFTW_FORWARD, FFTW_MEASURE);
    const std::vector<PixelYC> frame = MakeFrame(s);
    // Clears the imaginary parts and the padding to the right of and below the picture; the loop
    // then writes only the real parts inside it.
    std::memset(c->in, 0, n * sizeof(fftwf_complex));
    for (int32_t i = 0; i < s.h; ++i) {
        for (int32_t j = 0; j < s.w; ++j) {
            // The two row steps differ: the transform's rows are q apart, the frame's are maxW
            // apart, which may be more than the width.
            c->in[static_cast<size_t>(i) * c->q + j][0] =
                frame[static_cast<size_t>(i) * s.maxW + j].y;
        }
    }
    return *c;
}

// Median of a few executions, now.
double FftwSeconds(const BenchSize& s) {
    // Fetched before the first clock reading, so planning, if it happens here, is not counted.
    FftwCase& c = Fftw(s);
    std::vector<double> t;
    for (int i = 0; i < 7; ++i) {
        const double t0 = NowSeconds();
        fftwf_execute(c.plan);
        benchmark::ClobberMemory();
        t.push_back(NowSeconds() - t0);
    }
    std::sort(t.begin(), t.end());
    // With seven times sorted, index 7 / 2 = 3 is the middle one, so a single disturbed run does
    // not move the result.
    return t[t.size() / 2];
}

// Times only the execution of the cached plan. The frame and its copy serve just the memcpy time
// that the frame counters are set against.
void FftwBenchmark(benchmark::State& state, BenchSize s) {
    FftwCase& c = Fftw(s);
    const std::vector<PixelYC> frame = MakeFrame(s);
    std::vector<PixelYC> copy(frame.size());
    const double memcpySeconds = MemcpySeconds(s, frame.data(), copy.data());
    LoopClock clock;
    for (auto _ : state) {
        clock.Start();
        fftwf_execute(c.plan);
        benchmark::ClobberMemory();
        clock.Stop();
    }
    state.SetLabel("P=" + std::to_string(c.p) + " Q=" + std::to_string(c.q));
    SetFrameCounters(state, s, memcpySeconds, clock);
}
#endif

// FilterFrame on one view path, tables cached. The view rewrites the frame;
// its cost does not depend on the content.
void ViewBenchmark(benchmark::State& state, BenchSize s, int32_t showPeriod,
                   int32_t showFrequency) {
    std::vector<PixelYC> edit = MakeFrame(s);
    // Kept because FilterFrame writes into edit; the memcpy measurements before and after the loop
    // read this unchanged copy.
    const std::vector<PixelYC> pristine = edit;
    std::vector<PixelYC> temp(edit.size());
    FrameView f{edit.data(), temp.data(), s.w, s.h, s.maxW};
    EngineState engine;
    const FilterSettings st = ViewSettings(showPeriod, showFrequency);
    // One untimed call fills the tables held in engine, so the loop measures a frame with
    // everything already built.
    FilterFrame(DefaultKernelContext().filter, engine, st, f);
    std::vector<PixelYC> copy(edit.size());
    // The copy is timed before and after the loop and averaged, so a machine that slows down or
    // speeds up meanwhile skews the ratio less.
    const double before = MemcpySeconds(s, pristine.data(), copy.data());
    LoopClock clock;
    for (auto _ : state) {
        clock.Start();
        benchmark::DoNotOptimize(FilterFrame(DefaultKernelContext().filter, engine, st, f));
        clock.Stop();
    }
    const double memcpySeconds = 0.5 * (before + MemcpySeconds(s, pristine.data(), copy.data()));
#if VELMORA_HAVE_FFTW3F
    // ShowSpectrum beside FFTW's transform of the same P x Q, measured
    // right after the loop in the same run.
    if (showFrequency != 0 && clock.runs > 0) {
        // The whole FilterFrame call per run over FFTW's bare transform: 0.6 s for 100 runs is 6
        // ms, and against 4 ms from FFTW that gives 1.5.
        state.counters["x_fftw"] = clock.seconds / static_cast<double>(clock.runs) / FftwSeconds(s);
    }
#endif
    ReleaseWorkBuffers(engine);
    state.SetLabel(std::string("kernels=") + EffectiveCpuSetName());
    SetFrameCounters(state, s, memcpySeconds, clock);
}

// The FFT kernels on one transform length n per level: a row transform's
// stages (fftFirstStage + fftStage), and a strip of kFftStripLanes transforms
// (fftPairsWide + fftStageWide). Reported per butterfly output element.
struct FftData {
    // One set per length, shared by all instruction-set levels. a and b are the two sides of the
    // out-of-place row transform; strip holds two floats per element for each of the
    // kFftStripLanes transforms and is worked on in place.
    int32_t n = 0;
    std::vector<ComplexF> twiddles, a, b;
    std::vector<int32_t> br;
    std::vector<float> strip;
};
// Builds the tables and inputs for length n once; later calls return the same object, including
// whatever earlier kernel runs left in its buffers.
FftData& Fft(int32_t n) {
    static std::map<int32_t, std::unique_ptr<FftData>> cache;
    std::unique_ptr<FftData>& d = cache[n];
    if (d) return *d;
    d = std::make_unique<FftData>();
    d->n = n;
    d->twiddles.resize(n);
    d->br.resize(n);
    d->a.resize(n);
    d->b.resize(n);
    BuildTwiddles(d->twiddles.data(), n, -1);
    BuildBitReverse(n, d->br.data());
    for (int32_t i = 0; i < n; ++i)
        d->a[i] = ComplexF{static_cast<float>(i % 97), static_cast<float>(i % 13)};
    d->strip.assign(static_cast<size_t>(2) * kFftStripLanes * n, 1.0f);
    return *d;
}

// The first stage goes from a to b through the bit-reversal table, and the later ones alternate
// between the two buffers.
void FftRowKernels(benchmark::State& state, CpuFlags flags, int32_t n) {
    FftData& d = Fft(n);
    const ViewKernels k = ViewKernelsFor(flags);
    for (auto _ : state) {
        k.fftFirstStage(d.a.data(), d.b.data(), d.br.data(), n);
        ComplexF* cur = d.b.data();
        ComplexF* dst = d.a.data();
        // m doubles up to n / 2. For n = 1024 that is 2, 4, ... 512, nine stages, and with the
        // first stage ten, which is what __builtin_ctz(1024) gives the counter below.
        for (int32_t m = 2; m < n; m *= 2) {
            k.fftStage(cur, dst, d.twiddles.data(), n, m);
            // The output of this stage becomes the input of the next. Only the local pointers are
            // swapped, so each run starts from d.a again.
            ComplexF* t = cur;
            cur = dst;
            dst = t;
        }
        benchmark::ClobberMemory();
    }
    // Elements times stages, inverted into nanoseconds: n = 1024 counts 1024 * 10 = 10240, so a
    // run of 5.12 us reports 0.5. The stage count holds only for powers of two.
    state.counters["ns_per_element_stage"] = benchmark::Counter(
        static_cast<double>(n) * __builtin_ctz(static_cast<unsigned>(n)) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same number of stages as the row benchmark, but all in place on the strip, so there is no
// buffer to swap and no bit-reversal table is passed.
void FftStripKernels(benchmark::State& state, CpuFlags flags, int32_t n) {
    FftData& d = Fft(n);
    const ViewKernels k = ViewKernelsFor(flags);
    for (auto _ : state) {
        k.fftPairsWide(d.strip.data(), n, kFftStripLanes);
        for (int32_t m = 2; m < n; m *= 2)
            k.fftStageWide(d.strip.data(), d.twiddles.data(), n, m, kFftStripLanes);
        benchmark::ClobberMemory();
    }
    // As for the rows, times the lanes, since one call advances kFftStripLanes transforms
    // together. The two figures can therefore be compared directly.
    state.counters["ns_per_element_stage"] = benchmark::Counter(
        static_cast<double>(n) * kFftStripLanes * __builtin_ctz(static_cast<unsigned>(n)) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Registers while static objects are initialised, before main runs, because the sizes and
// instruction sets are lists known only at run time. The value exists just to have the lambda
// called.
const bool kRegistered = [] {
    for (const BenchSize& s : BenchSizes()) {
        // The last two arguments are showPeriod and showFrequency: 0, 1 times the spectrum here
        // and 1, 0 the overlay below.
        benchmark::RegisterBenchmark((std::string("view/spectrum/") + s.name).c_str(),
                                     ViewBenchmark, s, 0, 1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
#if VELMORA_HAVE_FFTW3F
        benchmark::RegisterBenchmark((std::string("view/fftw2d/") + s.name).c_str(), FftwBenchmark,
                                     s)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark((std::string("view/overlay/") + s.name).c_str(), ViewBenchmark,
                                     s, 1, 0)
            ->UseRealTime();
    }
    for (const CpuSet set : BenchCpuSets()) {
        const CpuFlags level = CpuFlagsUpTo(set);
        // Powers of two, as the doubling stage loops and the stage count need.
        for (int32_t n : {1024, 2048, 4096}) {
            const std::string suffix = std::string("/") + CpuSetName(set) + "/" + std::to_string(n);
            benchmark::RegisterBenchmark(("fftRow" + suffix).c_str(), FftRowKernels, level, n)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("fftStrip" + suffix).c_str(), FftStripKernels, level, n)
                ->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
