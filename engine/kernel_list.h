// The engine's hot kernels, listed once. Each entry is
//   X(slot, reference, result, parameters, stem, Set...)
// slot: the EngineKernels member; reference: the scalar reference function;
// stem: the name of the variants (stem##Sse2, stem##Avx2, ...) and of the id
// kEngine##stem; Set...: the instruction sets the kernel has variants for
// (common/kernel_table.h). The table, its ids and names, the declarations of
// the variants, the fill and the checks of every listed set against the
// reference are all generated from this list.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

// Whole-frame projection of a plane onto the carrier tables (engine/correlate.h).
// The window sums of one band of the amplitude map (engine/amplitude_map.h).
// Both carrier tables for these frequencies (engine/buffers.h).
// The removal path on the frame's interleaved pixels, block mode in one pass
// included (engine/fused.h, engine/block_pass.h).
#define VELMORA_ENGINE_KERNELS(X)                                                              \
    X(correlateFrame, CorrelateFrame, IqPair,                                                  \
      (int32_t w, int32_t h, int32_t maxW, const int16_t* plane, const int16_t* cosTable,      \
       const int16_t* sinTable),                                                               \
      CorrelateFrame, Sse2, Avx2)                                                              \
    X(windowSums, WindowSumsReference, void,                                                   \
      (const int16_t* cosProducts, const int16_t* sinProducts, ptrdiff_t stride, int32_t rows, \
       int32_t pairs, int32_t stepPairs, int32_t count, uint32_t* cosSums, uint32_t* sinSums), \
      WindowSums, Sse2, Avx2)                                                                  \
    X(buildCarrierTables, BuildCarrierTablesReference, void,                                   \
      (int32_t hFreq, int32_t vFreq, int32_t w, int32_t h, int32_t maxW, int16_t* cosTable,    \
       int16_t* sinTable),                                                                     \
      BuildCarrierTables, Sse2, Avx2)                                                          \
    X(correlateFrameFused, CorrelateFrameFused, IqPair,                                        \
      (int32_t w, int32_t h, int32_t maxW, const PixelYC* frame, int32_t channel,              \
       const int16_t* cosTable, const int16_t* sinTable),                                      \
      CorrelateFrameFused, Sse2, Avx2)                                                         \
    X(subtractCarrierFused, SubtractCarrierFused, void,                                        \
      (int32_t w, int32_t h, int32_t maxW, IqPair iq, PixelYC* frame, int32_t channel,         \
       const int16_t* cosTable, const int16_t* sinTable),                                      \
      SubtractCarrierFused, Sse2, Avx2)                                                        \
    X(correlateRowsFused, CorrelateRowsFused, void,                                            \
      (int32_t w, int32_t rows, int32_t maxW, const PixelYC* frame, int32_t channel,           \
       const int16_t* cosTable, const int16_t* sinTable, uint32_t* cosSums, uint32_t* sinSums, \
       int64_t* totals),                                                                       \
      CorrelateRowsFused, Sse2, Avx2)                                                          \
    X(subtractMapRowFused, SubtractMapRowFused, void,                                          \
      (int32_t cols, PixelYC* frameRow, int32_t channel, const IqPair* map,                    \
       const int16_t* cosRow, const int16_t* sinRow),                                          \
      SubtractMapRowFused, Sse2, Avx2)
