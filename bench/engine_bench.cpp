// The removal engine: every kernel per instruction set, and whole frames per
// path, at each bench size, with ns per pixel and the ratio to a memcpy of the
// same frame measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/kernel_context.h"
#include "bench_util.h"
#include "engine/amplitude_map.h"
#include "engine/buffers.h"
#include "common/cpu.h"
#include "engine/correlate.h"
#include "engine/fused.h"
#include "engine/plane.h"
#include "engine/kernels.h"
#include "filter/filter_frame.h"

namespace {

// Inputs of one size, built once with the references: the frame, the scratch
// with the plane, the products and an iqMap, and the carrier tables.
struct SizeData {
    BenchSize size{};
    std::vector<PixelYC> frame;
    std::vector<PixelYC> work;  // the fused subtractors' frame (drifts; frame stays pristine)
    std::vector<PixelYC> temp;
    std::vector<int16_t> cosTable, sinTable;
    std::vector<IqPair> blockMap;
    std::vector<int16_t> scratch;  // plane | cosProducts | sinProducts
    std::vector<int16_t> mapped;   // plane | iqMap
    IqPair iq = 0;
};

SizeData& Data(const BenchSize& s) {
    static std::map<std::string, std::unique_ptr<SizeData>> cache;
    std::unique_ptr<SizeData>& d = cache[s.name];
    if (d) return *d;
    d = std::make_unique<SizeData>();
    d->size = s;
    d->frame = MakeFrame(s);
    d->work = d->frame;
    const size_t n = static_cast<size_t>(s.maxW) * s.h;
    d->temp.assign(n, PixelYC{0, 0, 0});
    d->cosTable.resize(n);
    d->sinTable.resize(n);
    d->blockMap.resize(n);
    const FilterSettings st = BenchSettings(1);
    BuildCarrierTablesReference(HFreq(st), VFreq(st), s.w, s.h, s.maxW, d->cosTable.data(),
                                d->sinTable.data());
    d->scratch.assign(3 * n, 0);
    ExtractPlane(s.w, s.h, s.maxW, d->scratch.data(), d->frame.data(), 0);
    d->iq =
        CorrelateLocal(s.w, s.h, s.maxW, d->scratch.data(), d->cosTable.data(), d->sinTable.data());
    d->mapped = d->scratch;
    BuildAmplitudeMap(DefaultKernelContext().filter.engine, s.w, s.h, s.maxW, st, d->mapped.data(),
                      d->blockMap.data(), d->iq);
    return *d;
}

using KernelRun = void (*)(const EngineKernels& k, SizeData& d);

void RunCorrelateFrame(const EngineKernels& k, SizeData& d) {
    benchmark::DoNotOptimize(k.correlateFrame(d.size.w, d.size.h, d.size.maxW, d.scratch.data(),
                                              d.cosTable.data(), d.sinTable.data()));
}
void RunCorrelateFrameFused(const EngineKernels& k, SizeData& d) {
    benchmark::DoNotOptimize(k.correlateFrameFused(d.size.w, d.size.h, d.size.maxW, d.frame.data(),
                                                   0, d.cosTable.data(), d.sinTable.data()));
}
void RunSubtractCarrierFused(const EngineKernels& k, SizeData& d) {
    k.subtractCarrierFused(d.size.w, d.size.h, d.size.maxW, d.iq, d.work.data(), 0,
                           d.cosTable.data(), d.sinTable.data());
}
// All window sums of one map: the bands of BuildAmplitudeMap's geometry.
// Block mode's two passes over the frame: the correlation adding every row
// into one row of column sums, and the subtraction with one map row for all
// rows (the map rows of a band are alike; what differs is only which one).
void RunCorrelateRowsFused(const EngineKernels& k, SizeData& d) {
    uint32_t* sums = reinterpret_cast<uint32_t*>(d.blockMap.data());
    int64_t totals[2] = {0, 0};
    k.correlateRowsFused(d.size.w, d.size.h, d.size.maxW, d.frame.data(), 0, d.cosTable.data(),
                         d.sinTable.data(), sums, sums + d.size.maxW, totals);
    benchmark::DoNotOptimize(totals);
}
void RunSubtractMapRowFused(const EngineKernels& k, SizeData& d) {
    for (int32_t r = 0; r < d.size.h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * d.size.maxW;
        k.subtractMapRowFused(d.size.w, d.work.data() + row, 0, d.blockMap.data(),
                              d.cosTable.data() + row, d.sinTable.data() + row);
    }
}
void RunWindowSums(const EngineKernels& k, SizeData& d) {
    const FilterSettings st = BenchSettings(1);
    const MapGeometry g = ComputeMapGeometry(d.size.w, d.size.h, HFreq(st), VFreq(st));
    const ptrdiff_t m = static_cast<ptrdiff_t>(d.size.maxW) * d.size.h;
    for (int32_t j = 0; j < g.bandsDown; ++j) {
        const ptrdiff_t top = static_cast<ptrdiff_t>(j) * g.bandRows * d.size.maxW;
        uint32_t* sums = d.blockMap.data() + top;
        k.windowSums(d.scratch.data() + m + top, d.scratch.data() + 2 * m + top, d.size.maxW,
                     g.windowRows, g.windowPairs, g.stepX / 2, g.windowsAcross, sums,
                     sums + g.windowsAcross);
    }
    benchmark::ClobberMemory();
}
// The whole map builder (window sums through the process-wide table).
void RunAmplitudeMap(const EngineKernels&, SizeData& d) {
    BuildAmplitudeMap(DefaultKernelContext().filter.engine, d.size.w, d.size.h, d.size.maxW,
                      BenchSettings(1), d.mapped.data(), d.blockMap.data(), d.iq);
}
void RunBuildTables(const EngineKernels& k, SizeData& d) {
    const FilterSettings st = BenchSettings(0);
    k.buildCarrierTables(HFreq(st), VFreq(st), d.size.w, d.size.h, d.size.maxW, d.cosTable.data(),
                         d.sinTable.data());
}

struct KernelBench {
    const char* name;
    KernelRun run;
};
const KernelBench kKernelBenches[] = {
    {"correlateFrame", RunCorrelateFrame},
    {"windowSums", RunWindowSums},
    {"buildCarrierTables", RunBuildTables},
    {"correlateFrameFused", RunCorrelateFrameFused},
    {"subtractCarrierFused", RunSubtractCarrierFused},
    {"correlateRowsFused", RunCorrelateRowsFused},
    {"subtractMapRowFused", RunSubtractMapRowFused},
};

void KernelBenchmark(benchmark::State& state, KernelBench kb, CpuFlags flags, BenchSize s) {
    SizeData& d = Data(s);
    const EngineKernels k = EngineKernelsFor(flags);
    kb.run(k, d);  // warm
    const double before = MemcpySeconds(s, d.frame.data(), d.temp.data());
    kb.run(k, d);
    LoopClock clock;
    for (auto _ : state) {
        clock.Start();
        kb.run(k, d);
        clock.Stop();
    }
    const double after = MemcpySeconds(s, d.frame.data(), d.temp.data());
    SetFrameCounters(state, s, 0.5 * (before + after), clock);
}

void MemcpyBenchmark(benchmark::State& state, BenchSize s) {
    SizeData& d = Data(s);
    const size_t bytes = static_cast<size_t>(s.maxW) * s.h * sizeof(PixelYC);
    const double memcpySeconds = MemcpySeconds(s, d.frame.data(), d.temp.data());
    LoopClock clock;
    for (auto _ : state) {
        clock.Start();
        std::memcpy(d.temp.data(), d.frame.data(), bytes);
        benchmark::ClobberMemory();
        clock.Stop();
    }
    SetFrameCounters(state, s, memcpySeconds, clock);
}

// Whole frames through FilterFrame with the process-wide context (run the
// bench under VELMORA_CPU=c|sse2|avx2 for the other sets). `sliderMoves`: the fine horizontal
// slider alternates between two values, so every frame rebuilds the tables. The frame is restored
// outside the timing, so every frame takes the whole path (the subtraction
// included); that restoring memcpy of the frame is timed too and is the
// x_memcpy reference of these benchmarks.
void FrameBenchmark(benchmark::State& state, BenchSize s, int32_t perBlock, bool sliderMoves) {
    SizeData& d = Data(s);
    std::vector<PixelYC> edit = d.frame;
    const std::vector<PixelYC> pristine = d.frame;
    std::vector<PixelYC> temp(static_cast<size_t>(s.maxW) * s.h);
    FrameView f{edit.data(), temp.data(), s.w, s.h, s.maxW};
    EngineState engine;
    FilterSettings st = BenchSettings(perBlock);
    const FilterContext& k = DefaultKernelContext().filter;
    FilterFrame(k, engine, st, f);  // buffers and tables
    int64_t frames = 0;
    LoopClock clock;
    LoopClock copyClock;  // the restoring memcpy: the frame's memcpy, interleaved
    for (auto _ : state) {
        state.PauseTiming();
        copyClock.Start();
        std::memcpy(edit.data(), pristine.data(), edit.size() * sizeof(PixelYC));
        benchmark::ClobberMemory();
        copyClock.Stop();
        if (sliderMoves) st.hFine = static_cast<int32_t>(frames & 1);
        state.ResumeTiming();
        clock.Start();
        benchmark::DoNotOptimize(FilterFrame(k, engine, st, f));
        clock.Stop();
        ++frames;
    }
    ReleaseWorkBuffers(engine);
    state.SetLabel(std::string("kernels=") + EffectiveCpuSetName());
    const double memcpySeconds =
        copyClock.runs > 0 ? copyClock.seconds / static_cast<double>(copyClock.runs) : 1.0;
    SetFrameCounters(state, s, memcpySeconds, clock);
}

const bool kRegistered = [] {
    for (const BenchSize& s : BenchSizes()) {
        benchmark::RegisterBenchmark((std::string("memcpy/") + s.name).c_str(), MemcpyBenchmark, s)
            ->UseRealTime();
    }
    for (const KernelBench& kb : kKernelBenches) {
        for (const CpuSet set : BenchCpuSets()) {
            for (const BenchSize& s : BenchSizes()) {
                const std::string name =
                    std::string(kb.name) + "/" + CpuSetName(set) + "/" + s.name;
                benchmark::RegisterBenchmark(name.c_str(), KernelBenchmark, kb,
                                             CpuFlagsUpTo(set), s)
                    ->UseRealTime();
            }
        }
    }
    for (const BenchSize& s : BenchSizes()) {
        const std::string name =
            std::string("buildAmplitudeMap/") + EffectiveCpuSetName() + "/" + s.name;
        benchmark::RegisterBenchmark(name.c_str(), KernelBenchmark,
                                     KernelBench{"buildAmplitudeMap", RunAmplitudeMap},
                                     EffectiveCpuFlags(), s)
            ->UseRealTime();
    }
    struct Path {
        const char* name;
        int32_t perBlock;
        bool slider;
    };
    const Path paths[] = {{"frame/whole/cached", 0, false},
                          {"frame/whole/slider", 0, true},
                          {"frame/block/cached", 1, false},
                          {"frame/block/slider", 1, true}};
    for (const Path& p : paths) {
        for (const BenchSize& s : BenchSizes()) {
            benchmark::RegisterBenchmark((std::string(p.name) + "/" + s.name).c_str(),
                                         FrameBenchmark, s, p.perBlock, p.slider)
                ->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
