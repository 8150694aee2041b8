// The removal path's kernels fused with the plane transfer, scalar references.
// They read the cleaned channel straight from the frame's interleaved pixels
// and write the result straight back into it: the plane at the start of the
// scratch (slots 0 .. M-1, M = maxW*h) is neither written nor read, so only
// the product / iqMap regions behind it keep their meaning.
//
// Each one is its unfused chain (engine/plane.h, engine/correlate.h) with the
// plane read through the frame: plane[r*maxW + j] = component `channel` of
// frame[r*maxW + j]. The correlators walk columns 0 .. W4-1 as CorrelateFrame
// does; where the chain's plane holds leftover scratch values (columns w ..
// W4-1) these read the frame's own pixels of those columns, which lie inside
// the row since W4 <= maxW. Under carrier tables that are 0 from column w on
// (as UpdateCarrierTables builds them) every product there is 0 either way,
// so the estimate and the stored products equal the chain's. The subtractors
// write columns 0 .. w-1 only, as StorePlane copies back.
//
// `channel` is 0, 1 or 2; the other two components are never written.
#pragma once
#include <cstdint>

#include "common/types.h"

// ExtractPlane + CorrelateFrame. Returns 0 when W4 > maxW or the frame is empty.
IqPair CorrelateFrameFused(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                           int32_t channel, const int16_t* cosTable, const int16_t* sinTable);

// ExtractPlane + CorrelateLocal: the estimate, and cosProducts / sinProducts at
// slots M + r*maxW + 2m and 2M + r*maxW + 2m of `scratch` as CorrelateLocal
// stores them. Nothing is written when W4 > maxW.
IqPair CorrelateLocalFused(int32_t w, int32_t h, int32_t maxW, const PixelYC* frame,
                           int32_t channel, int16_t* scratch, const int16_t* cosTable,
                           const int16_t* sinTable);

// SubtractCarrier + StorePlane: for j < w, the channel v of pixel r*maxW + j
// becomes sat16(v + sat16((cos*(-i) + sin*(-q)) >> 11)) (negation modulo 2^16).
// Nothing when W4 > maxW (or W4 wrapped below w).
void SubtractCarrierFused(int32_t w, int32_t h, int32_t maxW, IqPair iq, PixelYC* frame,
                          int32_t channel, const int16_t* cosTable, const int16_t* sinTable);

// SubtractMapped + StorePlane: for j < w, v becomes sat16(v - sat16((cos*i +
// sin*q) >> 11)) with (i, q) the pixel's iqMap entry at slot M + 2*(r*maxW + j)
// of `scratch`. Nothing when W4 > maxW (or W4 wrapped below w).
void SubtractMappedFused(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, int32_t channel,
                         const int16_t* scratch, const int16_t* cosTable, const int16_t* sinTable);

// Block mode in one pass (engine/block_pass.h). The correlation of rows
// 0 .. rows - 1 of a frame strip over columns 0 .. W4 - 1: each row's two
// lanes are widened and added to totals[0] (cosine) and totals[1] (sine) as
// CorrelateFrameFused does, and when cosSums is not null, pair sum e of every
// row (the cosProducts / sinProducts entry e that CorrelateLocalFused would
// store) is added modulo 2^32 to cosSums[e] / sinSums[e], e < W4/2. Nothing
// happens when W4 > maxW or W4 <= 0.
void CorrelateRowsFused(int32_t w, int32_t rows, int32_t maxW, const PixelYC* frame,
                        int32_t channel, const int16_t* cosTable, const int16_t* sinTable,
                        uint32_t* cosSums, uint32_t* sinSums, int64_t* totals);

// One row of SubtractMappedFused with the map row given: for j < cols, the
// channel v of frameRow[j] becomes sat16(v - sat16((cos*i + sin*q) >> 11)) with
// (i, q) = map[j], cos / sin = cosRow[j] / sinRow[j].
void SubtractMapRowFused(int32_t cols, PixelYC* frameRow, int32_t channel, const IqPair* map,
                         const int16_t* cosRow, const int16_t* sinRow);
