// Shared pieces of the benchmarks: frame sizes, synthetic frames with a
// carrier, and the memcpy of the same PixelYC frame that every figure is
// compared with.
#pragma once
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "common/types.h"

struct BenchSize {
    const char* name;
    int32_t w, h, maxW;
};

// 720x480, 1080p, 4K and one ragged width (W4 != w, spare columns in the stride).
const std::vector<BenchSize>& BenchSizes();

// The scalar references and every instruction set this processor runs, in the
// order of CpuSet: the sets the kernel benchmarks run each kernel under (a
// table filled with CpuFlagsUpTo(set)).
std::vector<CpuSet> BenchCpuSets();
// The set the process-wide tables stand for, for labels ("avx2").
const char* EffectiveCpuSetName();

// A frame of maxW x h pixels: luma and colour differences with noise and a
// beat pattern of period about 25 x 17 pixels.
std::vector<PixelYC> MakeFrame(const BenchSize& s);

// Median time of one memcpy of the maxW x h PixelYC frame `from` into `to`
// (seconds), measured now, warm, in this process: each benchmark measures it
// right before its own loop, so both figures see the same machine state.
double MemcpySeconds(const BenchSize& s, const PixelYC* from, PixelYC* to);

// Wall-clock time of the timed part of a benchmark loop, for the counters.
struct LoopClock {
    double seconds = 0;
    int64_t runs = 0;
    double start = 0;
    void Start();
    void Stop();  // one run ends
};
double NowSeconds();

// The counters every frame-sized benchmark reports: ns_per_px (w x h pixels)
// and x_memcpy (time per run / the memcpy of the same frame).
void SetFrameCounters(benchmark::State& state, const BenchSize& s, double memcpySeconds,
                      const LoopClock& clock);

// Settings with a carrier whose windows fit every bench size.
FilterSettings BenchSettings(int32_t perBlock);
