// The x86 variants of the kernels in engine/kernels.h, one translation unit per
// instruction set and kernel family (engine/x86/*_sse2.cpp built with -msse2,
// *_avx2.cpp with -mavx2 -mbmi2). Each has the signature and the exact results
// of its scalar reference; only engine/kernels.cpp takes their addresses, and
// only after the CPU check.
//
// The *_avx2.cpp files include nothing but intrinsics, C library headers and
// headers whose functions all have internal linkage (common/types.h,
// common/intops.h, the per-set helper headers here), and keep every helper of
// their own in an anonymous namespace: an inline function with external
// linkage, compiled with -mavx2 there, could otherwise be the copy the linker
// keeps for the baseline code too.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

void ExtractPlaneSse2(int32_t w, int32_t h, int32_t maxW, int16_t* plane, const PixelYC* frame,
                      int32_t channel);
void StorePlaneSse2(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* plane,
                    int32_t channel);
IqPair CorrelateFrameSse2(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                          const int16_t* cosTable, const int16_t* sinTable);
void SubtractCarrierSse2(int32_t w, int32_t h, int32_t maxW, IqPair iq, int16_t* plane,
                         const int16_t* cosTable, const int16_t* sinTable);
IqPair CorrelateLocalSse2(int32_t w, int32_t h, int32_t maxW, int16_t* scratch,
                          const int16_t* cosTable, const int16_t* sinTable);
void SubtractMappedSse2(int32_t w, int32_t h, int32_t maxW, int16_t* scratch,
                        const int16_t* cosTable, const int16_t* sinTable);
void WindowSumsSse2(const int16_t* cosProducts, const int16_t* sinProducts, ptrdiff_t stride,
                    int32_t rows, int32_t pairs, int32_t stepPairs, int32_t count,
                    uint32_t* cosSums, uint32_t* sinSums);
void BuildCarrierTablesSse2(int32_t hFreq, int32_t vFreq, int32_t w, int32_t h, int32_t maxW,
                            int16_t* cosTable, int16_t* sinTable);
IqPair CorrelateFrameFusedSse2(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                               int32_t channel, const int16_t* cosTable, const int16_t* sinTable);
void SubtractCarrierFusedSse2(int32_t w, int32_t h, int32_t maxW, IqPair iq, PixelYC* frame,
                              int32_t channel, const int16_t* cosTable, const int16_t* sinTable);
IqPair CorrelateLocalFusedSse2(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                               int32_t channel, int16_t* scratch, const int16_t* cosTable,
                               const int16_t* sinTable);
void SubtractMappedFusedSse2(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, int32_t channel,
                             const int16_t* scratch, const int16_t* cosTable,
                             const int16_t* sinTable);
void CorrelateRowsFusedSse2(int32_t w, int32_t rows, int32_t maxW, const PixelYC* frame,
                            int32_t channel, const int16_t* cosTable, const int16_t* sinTable,
                            uint32_t* cosSums, uint32_t* sinSums, int64_t* totals);
void SubtractMapRowFusedSse2(int32_t cols, PixelYC* frameRow, int32_t channel, const IqPair* map,
                             const int16_t* cosRow, const int16_t* sinRow);

void ExtractPlaneAvx2(int32_t w, int32_t h, int32_t maxW, int16_t* plane, const PixelYC* frame,
                      int32_t channel);
void StorePlaneAvx2(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* plane,
                    int32_t channel);
IqPair CorrelateFrameAvx2(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                          const int16_t* cosTable, const int16_t* sinTable);
void SubtractCarrierAvx2(int32_t w, int32_t h, int32_t maxW, IqPair iq, int16_t* plane,
                         const int16_t* cosTable, const int16_t* sinTable);
IqPair CorrelateLocalAvx2(int32_t w, int32_t h, int32_t maxW, int16_t* scratch,
                          const int16_t* cosTable, const int16_t* sinTable);
void SubtractMappedAvx2(int32_t w, int32_t h, int32_t maxW, int16_t* scratch,
                        const int16_t* cosTable, const int16_t* sinTable);
void WindowSumsAvx2(const int16_t* cosProducts, const int16_t* sinProducts, ptrdiff_t stride,
                    int32_t rows, int32_t pairs, int32_t stepPairs, int32_t count,
                    uint32_t* cosSums, uint32_t* sinSums);
void BuildCarrierTablesAvx2(int32_t hFreq, int32_t vFreq, int32_t w, int32_t h, int32_t maxW,
                            int16_t* cosTable, int16_t* sinTable);
IqPair CorrelateFrameFusedAvx2(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                               int32_t channel, const int16_t* cosTable, const int16_t* sinTable);
void SubtractCarrierFusedAvx2(int32_t w, int32_t h, int32_t maxW, IqPair iq, PixelYC* frame,
                              int32_t channel, const int16_t* cosTable, const int16_t* sinTable);
IqPair CorrelateLocalFusedAvx2(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                               int32_t channel, int16_t* scratch, const int16_t* cosTable,
                               const int16_t* sinTable);
void SubtractMappedFusedAvx2(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, int32_t channel,
                             const int16_t* scratch, const int16_t* cosTable,
                             const int16_t* sinTable);
void CorrelateRowsFusedAvx2(int32_t w, int32_t rows, int32_t maxW, const PixelYC* frame,
                            int32_t channel, const int16_t* cosTable, const int16_t* sinTable,
                            uint32_t* cosSums, uint32_t* sinSums, int64_t* totals);
void SubtractMapRowFusedAvx2(int32_t cols, PixelYC* frameRow, int32_t channel, const IqPair* map,
                             const int16_t* cosRow, const int16_t* sinRow);
