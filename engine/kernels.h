// The hot kernels, one table of function pointers filled once per process:
// the scalar references first, then every instruction set the CPU has (up to
// the cap) overwrites its entries. Every variant gives results identical to the
// reference, bit for bit, for every input the reference is defined for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/cpu.h"
#include "common/types.h"

struct ComplexF;  // views/fft.h

enum KernelId : int32_t {
    kKernelExtractPlane = 0,
    kKernelStorePlane,
    kKernelCorrelateFrame,
    kKernelSubtractCarrier,
    kKernelCorrelateLocal,
    kKernelSubtractMapped,
    kKernelWindowSums,
    kKernelBuildCarrierTables,
    kKernelOverlayRow,
    kKernelFftFirstStage,
    kKernelFftStage,
    kKernelFftPairsWide,
    kKernelFftStageWide,
    kKernelSpectrumRow,
    kKernelCorrelateFrameFused,
    kKernelSubtractCarrierFused,
    kKernelCorrelateLocalFused,
    kKernelSubtractMappedFused,
    kKernelCorrelateRowsFused,
    kKernelSubtractMapRowFused,
    kKernelCount
};

struct EngineKernels {
    // Copies component `channel` of w x h frame pixels into the plane / back
    // (engine/plane.cpp).
    void (*extractPlane)(int32_t w, int32_t h, int32_t maxW, int16_t* plane, const PixelYC* frame,
                         int32_t channel);
    void (*storePlane)(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* plane,
                       int32_t channel);
    // Whole-frame projection onto the carrier tables (packed IqPair) and the
    // carrier's subtraction (engine/correlate.cpp). Table entries -2048..2048.
    IqPair (*correlateFrame)(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                             const int16_t* cosTable, const int16_t* sinTable);
    void (*subtractCarrier)(int32_t w, int32_t h, int32_t maxW, IqPair iq, int16_t* plane,
                            const int16_t* cosTable, const int16_t* sinTable);
    // Same projection, leaving the per-pair products behind the plane in the
    // scratch; the per-pixel subtraction with the iqMap.
    IqPair (*correlateLocal)(int32_t w, int32_t h, int32_t maxW, int16_t* scratch,
                             const int16_t* cosTable, const int16_t* sinTable);
    void (*subtractMapped)(int32_t w, int32_t h, int32_t maxW, int16_t* scratch,
                           const int16_t* cosTable, const int16_t* sinTable);
    // The window sums of one band of the amplitude map (engine/amplitude_map.cpp):
    // for k < count, cosSums[k] / sinSums[k] = the sum modulo 2^32 of the two-slot
    // product entries k*stepPairs .. k*stepPairs + pairs - 1 of rows 0 .. rows - 1
    // (`stride` slots apart) of cosProducts / sinProducts, which point at entry 0
    // of the band's first row.
    void (*windowSums)(const int16_t* cosProducts, const int16_t* sinProducts, ptrdiff_t stride,
                       int32_t rows, int32_t pairs, int32_t stepPairs, int32_t count,
                       uint32_t* cosSums, uint32_t* sinSums);
    // Fills both carrier tables for these frequencies (engine/buffers.cpp).
    void (*buildCarrierTables)(int32_t hFreq, int32_t vFreq, int32_t w, int32_t h, int32_t maxW,
                               int16_t* cosTable, int16_t* sinTable);
    // The views (views/overlay.cpp, views/fft.cpp, views/fft_strips.cpp,
    // views/show_spectrum.cpp): one row of the carrier overlay; the FFT's first
    // stage and later stages of one transform; the same two stages in place on
    // a strip of `lanes` transforms (layout in views/fft_strips.h); one output
    // row of ShowSpectrum.
    void (*overlayRow)(int16_t* component, const int16_t* pattern, int32_t w, uint16_t offset,
                       int32_t shift);
    void (*fftFirstStage)(const ComplexF* src, ComplexF* dst, const int32_t* br, int32_t n);
    void (*fftStage)(const ComplexF* cur, ComplexF* dst, const ComplexF* twiddles, int32_t n,
                     int32_t m);
    void (*fftPairsWide)(float* strip, int32_t n, int32_t lanes);
    void (*fftStageWide)(float* strip, const ComplexF* twiddles, int32_t n, int32_t m,
                         int32_t lanes);
    void (*spectrumRow)(const ComplexF* bins, int32_t w, int32_t q, int32_t mirror, double scale,
                        int32_t phase, PixelYC* out);
    // The removal path without the plane (engine/fused.h): the correlators read
    // component `channel` straight from the frame, the subtractors write it
    // straight back, columns below w only. Each equals extractPlane, its
    // unfused kernel and storePlane in turn, under tables 0 from column w on.
    // FilterFrame takes the unfused chain when any of the four is null.
    IqPair (*correlateFrameFused)(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                                  int32_t channel, const int16_t* cosTable,
                                  const int16_t* sinTable);
    void (*subtractCarrierFused)(int32_t w, int32_t h, int32_t maxW, IqPair iq, PixelYC* frame,
                                 int32_t channel, const int16_t* cosTable, const int16_t* sinTable);
    IqPair (*correlateLocalFused)(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                                  int32_t channel, int16_t* scratch, const int16_t* cosTable,
                                  const int16_t* sinTable);
    void (*subtractMappedFused)(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, int32_t channel,
                                const int16_t* scratch, const int16_t* cosTable,
                                const int16_t* sinTable);
    // Block mode in one pass (engine/block_pass.h): rows of the fused
    // correlation adding their pair sums to column sums, and one row of the
    // mapped subtraction reading its band's map row.
    void (*correlateRowsFused)(int32_t w, int32_t rows, int32_t maxW, const PixelYC* frame,
                               int32_t channel, const int16_t* cosTable, const int16_t* sinTable,
                               uint32_t* cosSums, uint32_t* sinSums, int64_t* totals);
    void (*subtractMapRowFused)(int32_t cols, PixelYC* frameRow, int32_t channel, const IqPair* map,
                                const int16_t* cosRow, const int16_t* sinRow);
    // The instruction set each entry above was written for, indexed by KernelId.
    CpuLevel level[kKernelCount];
};

// The table for this process, filled on first use at EffectiveCpuLevel()
// (detected level capped by VELMORA_CPU and SetCpuCap); later caps are refused.
const EngineKernels& Kernels();

// The scalar references, for tests and benchmarks.
const EngineKernels& ReferenceKernels();

// A table filled up to `level`, capped by what the processor supports (and not
// by VELMORA_CPU or SetCpuCap); for tests and benchmarks.
EngineKernels KernelsForLevel(CpuLevel level);

// "extractPlane", "storePlane", ... for a KernelId; "?" out of range.
const char* KernelName(int32_t id);

// One "name=level" per kernel, separated by spaces, e.g.
// "extractPlane=avx2 storePlane=avx2 ... subtractMappedFused=avx2".
std::string KernelNames(const EngineKernels& kernels);
