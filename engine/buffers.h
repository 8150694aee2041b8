// Work buffers and carrier tables, kept across frames.
#pragma once
#include <cstdint>

#include "common/frequency.h"
#include "common/types.h"
#include "engine/kernels.h"

// cosTable/sinTable: h rows of maxW entries, the carrier times 2048 rounded
// (-2048..2048) in columns below w and 0 from w on. blockMap: h x maxW IqPairs.
// All three exist together or not at all; each is 16-byte aligned.
struct WorkBuffers {
    int16_t* cosTable = nullptr;
    int16_t* sinTable = nullptr;
    IqPair* blockMap = nullptr;
    int32_t allocMaxW = -1;
    int32_t allocH = -1;
};

// What the tables were last built for. The initial values match no setting and
// no geometry, so the first frame always builds.
struct CarrierKey {
    int32_t hFine = 2147483647;
    int32_t hCoarse = 2147483647;
    int32_t vFine = 2147483647;
    int32_t vCoarse = 2147483647;
    int32_t w = -1;
    int32_t h = -1;
};

// The state one filter instance keeps from frame to frame. The plug-in has one
// module-level instance; the command-line tool keeps one per worker and carrier.
struct EngineState {
    WorkBuffers buffers;
    CarrierKey key;
};

// 1 when all three buffers exist for this h and maxW (reallocating when either
// changed), 0 when they cannot be had; then none is held. Sizes that do not fit
// the address space count as exhausted memory.
int EnsureBuffers(EngineState& state, int32_t h, int32_t maxW);

// Frees the three buffers (cos, sin, block map) and nulls them; the recorded
// geometry and the key keep their values.
void ReleaseWorkBuffers(EngineState& state);

// 0 when both tables match the settings' frequencies and w, h (built now with
// kernels.buildCarrierTables, or already current), 1 when a table is missing.
int UpdateCarrierTables(const EngineKernels& kernels, EngineState& state,
                        const FilterSettings& settings, int32_t w, int32_t h, int32_t maxW);

// Builds the tables unconditionally (the reference formula); used by
// UpdateCarrierTables and by tests and benchmarks of faster builders.
void BuildCarrierTablesReference(int32_t hFreq, int32_t vFreq, int32_t w, int32_t h, int32_t maxW,
                                 int16_t* cosTable, int16_t* sinTable);
