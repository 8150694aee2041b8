// Which instruction sets the kernels may use: what the processor and the
// operating system support, capped by VELMORA_CPU=<set> and by SetCpuCap.
//
// The sets come in families, one per architecture: on x86 SSE2, then AVX2
// (which builds on SSE2), with room for AVX-512 after it; on 64-bit ARM NEON.
// A cap names one set and allows it and the sets of its family below it; the
// scalar references (kCpuC) are always allowed. The kernel tables
// (common/kernel_table.h) take the allowed sets as CpuFlags.
//
// Adding a set: its enumerator and its row in common/cpu.cpp (name, family
// ladder, probe, its term of kBuilt), its line in common/kernel_table.h and
// its flags in cmake/kernels.cmake.
#pragma once
#include <cstdint>

enum CpuSet : int32_t {
    kCpuC = 0,     // the scalar references
    kCpuSse2 = 1,  // x86: SSE2 (the baseline of every x86 build)
    kCpuAvx2 = 2,  // x86: AVX2 + BMI2, with the OS saving the YMM state
    kCpuNeon = 3,  // 64-bit ARM: Advanced SIMD (the baseline of every arm64 build)
};
constexpr int32_t kCpuSetCount = 4;

// One bit per set (bit s for set s; kCpuC has none). Internal linkage, as
// everything the variants built with higher flags include.
using CpuFlags = uint32_t;
static constexpr CpuFlags CpuFlag(CpuSet s) { return s == kCpuC ? 0u : (1u << s); }
static constexpr bool HasCpuSet(CpuFlags flags, CpuSet s) {
    return s == kCpuC || (flags & CpuFlag(s)) != 0;
}

// The sets a cap of `s` allows: `s` and the sets of its family it builds on
// (kCpuAvx2: SSE2 and AVX2). 0 for kCpuC or out of range.
CpuFlags CpuFlagsUpTo(CpuSet s);

// The sets this processor and OS support (no cap applied). Cached.
CpuFlags DetectCpuFlags();

// "c", "sse2", "avx2", "neon"; "?" out of range.
const char* CpuSetName(CpuSet s);

// Whether this target builds kernels of `s` (common/kernel_table.h): kCpuC
// always, SSE2 and AVX2 on x86, NEON on 64-bit ARM. The sets a user may name
// (the CLI's --cpu) are the built ones, in the order of the enumeration.
bool CpuSetBuilt(CpuSet s);

// Parses a set's name (case-insensitive). Returns 1 and sets *s on success, 0
// for anything else (*s untouched).
int ParseCpuSet(const char* text, CpuSet* s);

// Caps the sets the process-wide kernel tables will use. Takes effect only
// before they are first filled (FreezeCpuFlags); returns 1 when it took
// effect, 0 when they were already filled or the set is out of range.
int SetCpuCap(CpuSet s);

// The sets the process-wide tables use: the detected ones, capped by
// VELMORA_CPU (ignored when unset or not a set's name) and by SetCpuCap.
CpuFlags EffectiveCpuFlags();

// Used by whoever fills a process-wide kernel table: returns
// EffectiveCpuFlags() and makes every later SetCpuCap refuse.
CpuFlags FreezeCpuFlags();

// The highest set of `flags` in the order of the enumeration (kCpuC when
// none): what a table filled with `flags` runs where a kernel has every set.
CpuSet TopCpuSet(CpuFlags flags);
