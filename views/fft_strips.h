// The 2-D FFT by strips: up to kFftStripLanes adjacent columns (or rows) are
// gathered into one buffer and transformed together, every element with
// exactly the operations and roundings of Fft1d, the lanes of one element
// sharing each twiddle (so no twiddle is gathered and the strided accesses to
// the matrix happen once per transform, not once per stage).
//
// Strip layout, for `lanes` transforms of n elements: element k occupies
// 2 * lanes floats from k * 2 * lanes on, the real parts of lanes
// 0 .. lanes - 1, then their imaginary parts.
#pragma once
#include <cstdint>

#include "views/fft.h"

constexpr int32_t kFftStripLanes = 32;

// First stage on a strip gathered in bit-reversed order, in place: elements k
// and k + 1 (k even) become a + b and a - b, lane by lane (FftFirstStage's
// arithmetic).
void FftPairsWideReference(float* strip, int32_t n, int32_t lanes);

// One stage past the first (half-size m), in place, FftButterflyStage's
// formulas for every lane: A = element s + t, B = element s + m + t.
void FftStageWideReference(float* strip, const ComplexF* twiddles, int32_t n, int32_t m,
                           int32_t lanes);

// Columns col0 .. col0 + lanes - 1 of an n-row matrix, transformed with the
// pass's tables for n (twiddles, bit reversal) through `strip` (2 * n * lanes
// floats) and written back. Rows from zeroFrom on hold +0.0 in these columns
// and are not read.
void FftColumnStrip(const ViewKernels& kernels, ComplexMatrix matrix, int32_t n, int32_t col0,
                    int32_t lanes, const ComplexF* twiddles, const int32_t* bitReverse,
                    float* strip, int32_t zeroFrom);

// Rows row0 .. row0 + lanes - 1 (n elements each), likewise.
void FftRowStrip(const ViewKernels& kernels, ComplexMatrix matrix, int32_t n, int32_t row0,
                 int32_t lanes, const ComplexF* twiddles, const int32_t* bitReverse, float* strip);

// 1 when the n elements of row are all +0.0 (then its transform is all +0.0
// too: every sum and product of the stages stays +0.0).
int32_t FftRowIsZero(const ComplexF* row, int32_t n);
