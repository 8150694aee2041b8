// The hot kernels, one table of function pointers filled once per process:
// the scalar references first, then every instruction set the CPU has (up to
// the cap) overwrites its entries. Every variant gives results identical to the
// reference.
#pragma once
#include <cstdint>

#include "engine/types.h"

enum CpuLevel : int {
    kCpuC = 0,
    kCpuSse2 = 1,
    kCpuAvx2 = 2,
};

struct EngineKernels {
    // Copies component `channel` of w x h frame pixels into the plane / back.
    void (*extractPlane)(int32_t w, int32_t h, int32_t maxW, int16_t* plane, const PixelYC* frame,
                         int32_t channel);
    void (*storePlane)(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* plane,
                       int32_t channel);
    // Whole-frame projection onto the carrier tables (packed IqPair).
    IqPair (*correlateFrame)(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                             const int16_t* cosTable, const int16_t* sinTable);
    void (*subtractCarrier)(int32_t w, int32_t h, int32_t maxW, IqPair iq, int16_t* plane,
                            const int16_t* cosTable, const int16_t* sinTable);
    // Same projection, leaving the per-pair products behind the plane in the scratch.
    IqPair (*correlateLocal)(int32_t w, int32_t h, int32_t maxW, int16_t* scratch,
                             const int16_t* cosTable, const int16_t* sinTable);
    void (*subtractMapped)(int32_t w, int32_t h, int32_t maxW, int16_t* scratch,
                           const int16_t* cosTable, const int16_t* sinTable);
    void (*buildCarrierTables)(int32_t hFreq, int32_t vFreq, int32_t w, int32_t h, int32_t maxW,
                               int16_t* cosTable, int16_t* sinTable);
};

// The table for this process, filled on first use (cap from VELMORA_CPU=c|sse2|avx2).
const EngineKernels& Kernels();

// The scalar references, for tests and benchmarks.
const EngineKernels& ReferenceKernels();
