// Which x86 instruction sets the kernels may use: what the processor and the
// operating system support, capped by VELMORA_CPU=c|sse2|avx2 and by SetCpuCap.
#pragma once
#include <cstdint>

enum CpuLevel : int32_t {
    kCpuC = 0,     // scalar references only
    kCpuSse2 = 1,  // SSE2 (the baseline of both builds)
    kCpuAvx2 = 2,  // AVX2 + BMI2, with the OS saving the YMM state
};
constexpr int32_t kCpuLevelCount = 3;

// The highest level this processor and OS support (no cap applied). Cached.
CpuLevel DetectCpuLevel();

// "c", "sse2", "avx2".
const char* CpuLevelName(CpuLevel level);

// Parses "c", "sse2" or "avx2" (case-insensitive). Returns 1 and sets *level on
// success, 0 for anything else (level untouched).
int ParseCpuLevel(const char* text, CpuLevel* level);

// Caps the level the process-wide kernel tables will use. Takes effect only
// before they are first filled (FreezeCpuLevel); returns 1 when it took
// effect, 0 when they were already filled or the level is out of range.
int SetCpuCap(CpuLevel level);

// The level the process-wide tables use: the detected level, capped by
// VELMORA_CPU (ignored when unset or not one of c|sse2|avx2) and by SetCpuCap.
CpuLevel EffectiveCpuLevel();

// Used once by whoever fills the process-wide kernel tables: returns
// EffectiveCpuLevel() and makes every later SetCpuCap refuse.
CpuLevel FreezeCpuLevel();
