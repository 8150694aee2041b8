// Carrier fit and subtraction, scalar references. Fixed point: table entries
// are the carrier times 2048 (-2048..2048), plane values signed 16-bit, every
// product and every sum of two products exact in 32 bits (|x| <= 2^27).
#pragma once
#include <cstdint>

#include "common/types.h"

// Whole-frame projection. Each row is walked in groups of four up to W4 in two
// 32-bit lanes (pairs 4g..4g+1 and 4g+2..4g+3) that wrap modulo 2^32 and are
// widened once per row into 64-bit totals; each total / D (D = h*W4/2,
// truncating), >> 11 (floor), low 16 bits. Returns 0 when W4 > maxW or the
// frame is empty.
IqPair CorrelateFrame(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                      const int16_t* cosTable, const int16_t* sinTable);

// plane += sat16((cos*(-i) + sin*(-q)) >> 11), saturating, over columns 0..W4-1
// (negation modulo 2^16, so -(-32768) stays -32768). Nothing when W4 > maxW.
void SubtractCarrier(int32_t w, int32_t h, int32_t maxW, IqPair iq, int16_t* plane,
                     const int16_t* cosTable, const int16_t* sinTable);

// CorrelateFrame on the plane at the start of `scratch` that also stores the pair
// sums: cosProducts row r at slot M + r*maxW + 2m, sinProducts at 2M + r*maxW + 2m
// (M = maxW*h; two-slot little-endian values, only 2-byte aligned).
IqPair CorrelateLocal(int32_t w, int32_t h, int32_t maxW, int16_t* scratch, const int16_t* cosTable,
                      const int16_t* sinTable);

// plane -= sat16((cos*i + sin*q) >> 11), saturating, with (i, q) the pixel's own
// entry of the iqMap at slot M + 2*(r*maxW + k). Nothing when W4 > maxW.
void SubtractMapped(int32_t w, int32_t h, int32_t maxW, int16_t* scratch, const int16_t* cosTable,
                    const int16_t* sinTable);

// The walk both correlators share, reading pixel x of row r as
// samples[step * (r*maxW + x)] (step 1: the plane; step 3: one component of the
// YC frame). Stores the pair sums behind the plane of `products` (the scratch)
// when it is not null.
IqPair CorrelateWalk(int32_t w, int32_t h, int32_t maxW, const int16_t* samples, int32_t step,
                     const int16_t* cosTable, const int16_t* sinTable, int16_t* products);

// Final step shared by the correlators: total / D truncated, >> 11, low 16 bits.
int16_t EstimateFromTotal(int64_t total, int64_t d);
