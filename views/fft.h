// Radix-2 FFT over single-precision complex data, in one and two dimensions.
// Unscaled in both directions, natural order in and out, lengths rounded up to
// powers of two. Products and sums are formed in double precision from the
// stored floats; each component is rounded to float once, when it is stored.
#pragma once
#include <cstdint>

#include "views/kernels.h"

struct ComplexF {
    float re;
    float im;
};
static_assert(sizeof(ComplexF) == 8, "ComplexF is two packed floats");

// Row r of a matrix is matrix[r]; the rows follow one another in memory.
using ComplexMatrix = ComplexF**;

// Result codes of Fft1d and Fft2d.
enum : int32_t {
    kFftDone = 0,          // also for a length of 1 / a 1 x 1 matrix (nothing changed)
    kFftBadArgument = 1,   // length, rows or cols <= 0, direction not -1 / +1, no data
    kFftOutOfMemory = 2,   // tables (Fft1d) or column buffer (Fft2d) not available
    kFftLengthChanged = 3  // passIndex != 0 with a rounded length unlike the tables'
};

// n for a power of two, else twice the highest set bit of n: 1 -> 1, 3 -> 4,
// 720 -> 1024. 0 when n <= 0 or the result does not fit in int32 (n > 2^30).
int32_t RoundUpPow2(int32_t n);

// Zero-filled array of RoundUpPow2(n) elements; null for n <= 0 or when memory
// runs out. Release with ReleaseComplexArray.
ComplexF* AllocComplexArray(int32_t n);
void ReleaseComplexArray(ComplexF* array);

// Zero-filled RoundUpPow2(rows) x RoundUpPow2(cols) matrix in one allocation:
// the row-pointer table, padded to 16 bytes, then the rows back to back. Null
// for rows <= 0, cols <= 0 or when memory runs out. Release with
// ReleaseComplexMatrix (one release frees it all).
ComplexMatrix AllocComplexMatrix(int32_t rows, int32_t cols);
void ReleaseComplexMatrix(ComplexMatrix matrix);

// table[k] = k with its log2(n) bits reversed, for a power of two n >= 1
// (n = 8: 0 4 2 6 1 5 3 7). Returns log2(n).
int32_t BuildBitReverse(int32_t n, int32_t* table);

// table[k] = exp(i * direction * 2 pi k / n) for k = 0..n-1 (the full circle),
// cos and direction*sin of k * (2 pi / n) rounded to float; table[0] = (1, 0).
void BuildTwiddles(ComplexF* table, int32_t n, int32_t direction);

// X[k] = sum_j x[j] exp(i * direction * 2 pi j k / n) in place, n =
// RoundUpPow2(length). The tables are built by the call with passIndex 0 and
// shared by every call of the pass up to passIndex == lastIndex, which frees
// them; a pass keeps one length (and uses the first call's direction). A lone
// transform passes 0, 0. Returns one of the codes above.
int32_t Fft1d(const ViewKernels& kernels, int32_t direction, int32_t length, ComplexF* x,
              int32_t passIndex, int32_t lastIndex);

// Every row, then every column of a matrix made by AllocComplexMatrix(rows,
// cols), transformed with Fft1d. Stops at the first failing transform and
// returns its code (the matrix then untouched or transformed along rows only).
int32_t Fft2d(const ViewKernels& kernels, int32_t rows, int32_t cols, int32_t direction,
              ComplexMatrix matrix);

// One radix-2 stage past the first: half-size m, twiddle stride n / (2m).
// cur and dst are distinct arrays of n elements. Exposed for faster variants.
void FftButterflyStage(const ComplexF* cur, ComplexF* dst, const ComplexF* twiddles, int32_t n,
                       int32_t m);

// The first stage, on bit-reversed pairs: dst[k] = a + b, dst[k + 1] = a - b
// with a = src[br[k]], b = src[br[k + 1]], k even. Exposed for faster variants.
void FftFirstStage(const ComplexF* src, ComplexF* dst, const int32_t* br, int32_t n);

// Length of the tables currently built (0 when none exist).
int32_t FftTableLength();

// Frees any tables a pass that stopped early left behind.
void ReleaseFftTables();
