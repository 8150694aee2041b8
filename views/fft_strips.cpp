/*
 * Runs radix-2 FFTs on several matrix columns or rows at once by copying them into a scratch
 * strip, transforming the strip in place and copying it back. The column and row entry points
 * differ only in how they gather and scatter; both hand the filled strip to RunStages, which
 * reorders it and then calls the stage kernels from the table. The scalar stages here compute in
 * double and round each output to float once. The matrix is written only after the last stage, so
 * the strip needs no particular content on entry.
 */
#include "views/fft_strips.h"

#include <cstddef>
#include <cstring>

namespace {

// ((B.re w.re + A.re) - B.im w.im, (B.im w.re + B.re w.im) + A.im)
inline void Butterfly(double ar, double ai, double br, double bi, double wr, double wi, float* re,
                      float* im) {
    *re = static_cast<float>((br * wr + ar) - bi * wi);
    *im = static_cast<float>((bi * wr + br * wi) + ai);
}

// The strip gathered in natural order (sequential, so the matrix rows stream
// in), then put in bit-reversed order in place: the first stage pairs
// neighbouring elements.
void BitReverse(float* strip, int32_t n, int32_t lanes, const int32_t* bitReverse) {
    // Floats per element: with 32 lanes, 32 real parts and 32 imaginary parts make 64.
    const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(lanes);
    // Holds one whole element during a swap, so lanes must not exceed kFftStripLanes or the copy
    // would run past it.
    float tmp[2 * kFftStripLanes];
    const size_t bytes = static_cast<size_t>(step) * sizeof(float);
    constexpr size_t kFull = 2 * kFftStripLanes * sizeof(float);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t j = bitReverse[k];
        // Bit reversal is its own inverse, so each pair is swapped once, from its lower index.
        // With n = 8, k = 1 swaps with 4; k = 4 then finds j = 1 and must skip, or the swap would
        // be undone.
        if (j <= k) continue;
        float* a = strip + k * step;
        float* b = strip + j * step;
        if (bytes == kFull) {  // the common case, copied inline
            std::memcpy(tmp, a, kFull);
            std::memcpy(a, b, kFull);
            std::memcpy(b, tmp, kFull);
        } else {
            std::memcpy(tmp, a, bytes);
            std::memcpy(a, b, bytes);
            std::memcpy(b, tmp, bytes);
        }
    }
}

// Expects n to be a power of two, at least 2. The pairs stage covers half-size 1, so the loop
// starts at 2: n = 8 runs m = 2 and 4, while n = 2 skips the loop.
void RunStages(const ViewKernels& kernels, float* strip, int32_t n, int32_t lanes,
               const ComplexF* twiddles, const int32_t* bitReverse) {
    BitReverse(strip, n, lanes, bitReverse);
    kernels.fftPairsWide(strip, n, lanes);
    for (int32_t m = 2; m < n; m *= 2) kernels.fftStageWide(strip, twiddles, n, m, lanes);
}

}  // namespace

void FftPairsWideReference(float* strip, int32_t n, int32_t lanes) {
    const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(lanes);
    for (int32_t k = 0; k < n; k += 2) {
        float* x = strip + k * step;
        float* y = x + step;
        for (int32_t c = 0; c < lanes; ++c) {
            // All four inputs are read before the first store, since the outputs replace them.
            const double ar = x[c], ai = x[lanes + c], br = y[c], bi = y[lanes + c];
            x[c] = static_cast<float>(ar + br);
            x[lanes + c] = static_cast<float>(ai + bi);
            y[c] = static_cast<float>(ar - br);
            y[lanes + c] = static_cast<float>(ai - bi);
        }
    }
}

void FftStageWideReference(float* strip, const ComplexF* twiddles, int32_t n, int32_t m,
                           int32_t lanes) {
    // Number of blocks of 2 * m elements, and also the twiddle stride. For n = 16 and m = 2, g is
    // 4, and t = 1 reads twiddles 4 and 12.
    const int32_t g = n / (2 * m);
    const int32_t half = n / 2;
    const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(lanes);
    for (int32_t b = 0; b < g; ++b) {
        const int32_t s = 2 * m * b;
        for (int32_t t = 0; t < m; ++t) {
            const double wr = twiddles[t * g].re, wi = twiddles[t * g].im;
            // The second output has its own factor from the upper half of the table, so both
            // outputs use the same additive formula. The table therefore needs n entries.
            const double vr = twiddles[t * g + half].re, vi = twiddles[t * g + half].im;
            float* x = strip + (s + t) * step;
            float* y = strip + (s + m + t) * step;
            for (int32_t c = 0; c < lanes; ++c) {
                const double ar = x[c], ai = x[lanes + c], br = y[c], bi = y[lanes + c];
                Butterfly(ar, ai, br, bi, wr, wi, &x[c], &x[lanes + c]);
                Butterfly(ar, ai, br, bi, vr, vi, &y[c], &y[lanes + c]);
            }
        }
    }
}

void FftColumnStrip(const ViewKernels& kernels, ComplexMatrix matrix, int32_t n, int32_t col0,
                    int32_t lanes, const ComplexF* twiddles, const int32_t* bitReverse,
                    float* strip, int32_t zeroFrom) {
    const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(lanes);
    // The rows are far apart: fetch a few ahead (no hardware prefetcher
    // follows strides this long).
    constexpr int32_t kAhead = 48;
    // A zeroFrom of n or more means every row is read.
    const int32_t read = zeroFrom < n ? zeroFrom : n;
    for (int32_t k = 0; k < read; ++k) {
        if (k + kAhead < read) __builtin_prefetch(matrix[k + kAhead] + col0, 0);
        const ComplexF* src = matrix[k] + col0;
        float* e = strip + k * step;
        for (int32_t c = 0; c < lanes; ++c) {
            e[c] = src[c].re;
            e[lanes + c] = src[c].im;
        }
    }
    // Rows known to hold +0.0 are not read.
    if (read < n)
        std::memset(strip + read * step, 0, static_cast<size_t>(n - read) * step * sizeof(float));
    // The zero rows must be filled in by now, because reordering mixes them with the rows that
    // were read.
    RunStages(kernels, strip, n, lanes, twiddles, bitReverse);
    // All n rows are written, even those not read, since the transform can spread values into
    // every one.
    for (int32_t k = 0; k < n; ++k) {
        if (k + kAhead < n) __builtin_prefetch(matrix[k + kAhead] + col0, 1);
        ComplexF* dst = matrix[k] + col0;
        const float* e = strip + k * step;
        for (int32_t c = 0; c < lanes; ++c) dst[c] = ComplexF{e[c], e[lanes + c]};
    }
}

void FftRowStrip(const ViewKernels& kernels, ComplexMatrix matrix, int32_t n, int32_t row0,
                 int32_t lanes, const ComplexF* twiddles, const int32_t* bitReverse, float* strip) {
    const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(lanes);
    // In tiles of kTile elements of every row: each row is read (and written
    // back) in runs of kTile elements while the tile's strip lines stay in L1.
    constexpr int32_t kTile = 16;
    for (int32_t k0 = 0; k0 < n; k0 += kTile) {
        const int32_t end = k0 + kTile < n ? k0 + kTile : n;
        for (int32_t c = 0; c < lanes; ++c) {
            const ComplexF* row = matrix[row0 + c];
            for (int32_t k = k0; k < end; ++k) {
                // Transposes while gathering: with 32 lanes, element 3 of lane 5 goes to floats
                // 197 (real) and 229 (imaginary).
                strip[k * step + c] = row[k].re;
                strip[k * step + lanes + c] = row[k].im;
            }
        }
    }
    RunStages(kernels, strip, n, lanes, twiddles, bitReverse);
    for (int32_t k0 = 0; k0 < n; k0 += kTile) {
        const int32_t end = k0 + kTile < n ? k0 + kTile : n;
        for (int32_t c = 0; c < lanes; ++c) {
            ComplexF* row = matrix[row0 + c];
            for (int32_t k = k0; k < end; ++k) {
                row[k] = ComplexF{strip[k * step + c], strip[k * step + lanes + c]};
            }
        }
    }
}

int32_t FftRowIsZero(const ComplexF* row, int32_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(row);
    const size_t bytes = static_cast<size_t>(n) * sizeof(ComplexF);
    unsigned char any = 0;
    // Tests bits rather than values, so -0.0 counts as nonzero because of its sign bit.
    for (size_t i = 0; i < bytes; ++i) any |= p[i];
    return any == 0 ? 1 : 0;
}
