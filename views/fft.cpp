#include "views/fft.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/alloc.h"
#include "views/fft_strips.h"

namespace {

// Shared by every row (or every column) of one pass: built by the call with
// passIndex 0, freed by the call with passIndex == lastIndex. The three arrays
// exist together or not at all. Fft1d keeps one set at module level; Fft2d
// keeps its own for the call, so transforms on several threads do not meet.
struct FftTables {
    int32_t length = 0;  // n; 0 when no tables exist
    int32_t stages = 0;  // log2 n
    ComplexF* work = nullptr;
    ComplexF* twiddles = nullptr;
    int32_t* bitReverse = nullptr;
};

FftTables gTables;

constexpr double kTwoPi = 6.283185307179586;

// count * size bytes, zero-filled; null when the product does not fit size_t.
void* CallocArray(uint64_t count, size_t size) {
    if (count == 0 || count > SIZE_MAX / size) return nullptr;
    return AlignedCalloc(static_cast<size_t>(count) * size);
}

void FreeTables(FftTables& t) {
    AlignedFree(t.work);
    AlignedFree(t.twiddles);
    AlignedFree(t.bitReverse);
    t.work = nullptr;
    t.twiddles = nullptr;
    t.bitReverse = nullptr;
    t.length = 0;
}

int32_t Fft1dWith(const ViewKernels& kernels, FftTables& t, int32_t direction, int32_t length,
                  ComplexF* x, int32_t passIndex, int32_t lastIndex);

}  // namespace

// Stage 1 on bit-reversed pairs: dst[k] = a + b, dst[k+1] = a - b with
// a = src[br[k]], b = src[br[k+1]].
void FftFirstStage(const ComplexF* src, ComplexF* dst, const int32_t* br, int32_t n) {
    for (int32_t k = 0; k < n; k += 2) {
        const ComplexF a = src[br[k]];
        const ComplexF b = src[br[k + 1]];
        dst[k].re = static_cast<float>(static_cast<double>(a.re) + static_cast<double>(b.re));
        dst[k].im = static_cast<float>(static_cast<double>(a.im) + static_cast<double>(b.im));
        dst[k + 1].re = static_cast<float>(static_cast<double>(a.re) - static_cast<double>(b.re));
        dst[k + 1].im = static_cast<float>(static_cast<double>(a.im) - static_cast<double>(b.im));
    }
}

int32_t RoundUpPow2(int32_t n) {
    if (n <= 0) return 0;
    if ((n & (n - 1)) == 0) return n;
    if (n > (1 << 30)) return 0;
    while ((n & (n - 1)) != 0) n &= n - 1;
    return n * 2;
}

ComplexF* AllocComplexArray(int32_t n) {
    const int32_t len = RoundUpPow2(n);
    if (len == 0) return nullptr;
    return static_cast<ComplexF*>(CallocArray(static_cast<uint64_t>(len), sizeof(ComplexF)));
}

void ReleaseComplexArray(ComplexF* array) { AlignedFree(array); }

ComplexMatrix AllocComplexMatrix(int32_t rows, int32_t cols) {
    const int32_t r = RoundUpPow2(rows);
    const int32_t k = RoundUpPow2(cols);
    if (r == 0 || k == 0) return nullptr;
    // Row-pointer table rounded up to 16 bytes so that every row stays aligned.
    const uint64_t tableBytes =
        (static_cast<uint64_t>(r) * sizeof(ComplexF*) + 15u) & ~uint64_t{15};
    const uint64_t rowBytes = static_cast<uint64_t>(k) * sizeof(ComplexF);
    const uint64_t elements = static_cast<uint64_t>(r) * static_cast<uint64_t>(k);
    if (elements > (SIZE_MAX - tableBytes) / sizeof(ComplexF)) return nullptr;
    unsigned char* block =
        static_cast<unsigned char*>(CallocArray(tableBytes + elements * sizeof(ComplexF), 1));
    if (block == nullptr) return nullptr;
    ComplexMatrix matrix = reinterpret_cast<ComplexMatrix>(block);
    unsigned char* rowsStart = block + static_cast<size_t>(tableBytes);
    for (int32_t i = 0; i < r; ++i) {
        matrix[i] = reinterpret_cast<ComplexF*>(rowsStart + static_cast<size_t>(i) *
                                                                static_cast<size_t>(rowBytes));
    }
    return matrix;
}

void ReleaseComplexMatrix(ComplexMatrix matrix) { AlignedFree(matrix); }

int32_t BuildBitReverse(int32_t n, int32_t* table) {
    table[0] = 0;
    int32_t size = 1;
    int32_t count = 0;
    while (n > 1) {
        for (int32_t i = 1; i < size; ++i) table[i] *= 2;
        for (int32_t i = 0; i < size; ++i) table[size + i] = table[i] + 1;
        size *= 2;
        n /= 2;
        ++count;
    }
    return count;
}

void BuildTwiddles(ComplexF* table, int32_t n, int32_t direction) {
    const double step = kTwoPi / static_cast<double>(n);
    const double d = static_cast<double>(direction);
    table[0].re = 1.0f;
    table[0].im = 0.0f;
    for (int32_t k = 1; k < n; ++k) {
        const double theta = static_cast<double>(k) * step;
        table[k].re = static_cast<float>(std::cos(theta));
        table[k].im = static_cast<float>(d * std::sin(theta));
    }
}

// For each block of 2m starting at s and t < m, with A = cur[s+t],
// B = cur[s+m+t], w = W[t*g], v = W[t*g + n/2] (g = n / 2m):
//   dst[s+t]   = ((B.re w.re + A.re) - B.im w.im, (B.im w.re + B.re w.im) + A.im)
//   dst[s+m+t] = the same with v.
// v is the table entry itself, not -w: the two differ in the last bits.
void FftButterflyStage(const ComplexF* cur, ComplexF* dst, const ComplexF* twiddles, int32_t n,
                       int32_t m) {
    const int32_t g = n / (2 * m);
    const int32_t half = n / 2;
    for (int32_t b = 0; b < g; ++b) {
        const int32_t s = 2 * m * b;
        for (int32_t t = 0; t < m; ++t) {
            const double ar = cur[s + t].re, ai = cur[s + t].im;
            const double br = cur[s + m + t].re, bi = cur[s + m + t].im;
            const double wr = twiddles[t * g].re, wi = twiddles[t * g].im;
            const double vr = twiddles[t * g + half].re, vi = twiddles[t * g + half].im;
            dst[s + t].re = static_cast<float>((br * wr + ar) - bi * wi);
            dst[s + t].im = static_cast<float>((bi * wr + br * wi) + ai);
            dst[s + m + t].re = static_cast<float>((br * vr + ar) - bi * vi);
            dst[s + m + t].im = static_cast<float>((bi * vr + br * vi) + ai);
        }
    }
}

int32_t Fft1d(const ViewKernels& kernels, int32_t direction, int32_t length, ComplexF* x,
              int32_t passIndex, int32_t lastIndex) {
    return Fft1dWith(kernels, gTables, direction, length, x, passIndex, lastIndex);
}

namespace {

int32_t Fft1dWith(const ViewKernels& kernels, FftTables& t, int32_t direction, int32_t length,
                  ComplexF* x, int32_t passIndex, int32_t lastIndex) {
    if (length <= 0) return kFftBadArgument;
    if (direction != -1 && direction != 1) return kFftBadArgument;
    if (length == 1) return kFftDone;
    if (x == nullptr) return kFftBadArgument;
    const int32_t n = RoundUpPow2(length);
    if (n == 0) return kFftOutOfMemory;  // beyond 2^30 elements: not indexable here

    if (passIndex == 0) {
        FreeTables(t);
        t.length = n;
        t.work = static_cast<ComplexF*>(CallocArray(static_cast<uint64_t>(n), sizeof(ComplexF)));
        t.twiddles =
            static_cast<ComplexF*>(CallocArray(static_cast<uint64_t>(n), sizeof(ComplexF)));
        t.bitReverse =
            static_cast<int32_t*>(CallocArray(static_cast<uint64_t>(n), sizeof(int32_t)));
        if (t.work == nullptr || t.twiddles == nullptr || t.bitReverse == nullptr) {
            FreeTables(t);
            return kFftOutOfMemory;
        }
        BuildTwiddles(t.twiddles, n, direction);
        t.stages = BuildBitReverse(n, t.bitReverse);
    } else if (n != t.length) {
        return kFftLengthChanged;
    }

    // Stages alternate between x and the work buffer; starting on the side given
    // by the parity of the stage count makes the last stage land in x.
    ComplexF* src = x;
    ComplexF* dst = t.work;
    if ((t.stages & 1) != 0) {
        for (int32_t i = 0; i < n; ++i) t.work[i] = x[i];
        src = t.work;
        dst = x;
    }
    kernels.fftFirstStage(src, dst, t.bitReverse, n);
    for (int32_t m = 2; m < n; m *= 2) {
        ComplexF* cur = dst;
        dst = (cur == x) ? t.work : x;
        kernels.fftStage(cur, dst, t.twiddles, n, m);
    }

    if (passIndex == lastIndex) FreeTables(t);
    return kFftDone;
}

}  // namespace

int32_t Fft2d(const ViewKernels& kernels, int32_t rows, int32_t cols, int32_t direction,
              ComplexMatrix matrix) {
    if (rows <= 0 || cols <= 0) return kFftBadArgument;
    if (direction != -1 && direction != 1) return kFftBadArgument;
    if (rows == 1 && cols == 1) return kFftDone;
    if (matrix == nullptr) return kFftBadArgument;
    const int32_t r = RoundUpPow2(rows);
    const int32_t k = RoundUpPow2(cols);

    // The column buffer also holds a strip of kFftStripLanes rows or columns
    // (views/fft_strips.h); a single column when that would not fit.
    const int32_t longest = r > k ? r : k;
    const int32_t lanes = longest <= (1 << 30) / kFftStripLanes ? kFftStripLanes : 1;
    ComplexF* column = AllocComplexArray(longest * lanes);
    FftTables tables;
    if (column == nullptr) return kFftOutOfMemory;
    float* strip = reinterpret_cast<float*>(column);

    // Row 0 builds the pass's tables and row r - 1 releases them, both through
    // Fft1d. The rows between go by strips that end on multiples of
    // kFftStripLanes, with the same arithmetic for every element and no call
    // that can fail; a row that is all +0.0 (ShowSpectrum's padding rows)
    // stays all +0.0 and is skipped. Its transform is all +0.0 as well (every
    // sum and product of the stages stays +0.0), so rows from zeroFrom on
    // (all of them +0.0 on entry) are +0.0 after the row pass too.
    int32_t zeroFrom = 0;
    for (int32_t i = 0; i < r;) {
        if (lanes > 1 && k > 1 && i > 0 && i < r - 1) {
            if (FftRowIsZero(matrix[i], k) != 0) {
                ++i;
                continue;
            }
            const int32_t toBoundary = lanes - i % lanes;
            const int32_t run = toBoundary < r - 1 - i ? toBoundary : r - 1 - i;
            FftRowStrip(kernels, matrix, k, i, run, tables.twiddles, tables.bitReverse, strip);
            i += run;
            zeroFrom = i;
            continue;
        }
        if (k == 1 || FftRowIsZero(matrix[i], k) == 0) zeroFrom = i + 1;
        const int32_t code = Fft1dWith(kernels, tables, direction, k, matrix[i], i, r - 1);
        if (code != kFftDone) {
            ReleaseComplexArray(column);
            FreeTables(tables);
            return code;
        }
        ++i;
    }
    // Columns likewise: column 0 builds the tables, column k - 1 releases them,
    // the columns between go by strips (each strip row one aligned run).
    for (int32_t j = 0; j < k;) {
        if (lanes > 1 && r > 1 && j > 0 && j < k - 1) {
            const int32_t toBoundary = lanes - j % lanes;
            const int32_t run = toBoundary < k - 1 - j ? toBoundary : k - 1 - j;
            FftColumnStrip(kernels, matrix, r, j, run, tables.twiddles, tables.bitReverse, strip,
                           zeroFrom);
            j += run;
            continue;
        }
        for (int32_t i = 0; i < r; ++i) column[i] = matrix[i][j];
        const int32_t code = Fft1dWith(kernels, tables, direction, r, column, j, k - 1);
        if (code != kFftDone) {
            ReleaseComplexArray(column);
            FreeTables(tables);
            return code;
        }
        for (int32_t i = 0; i < r; ++i) matrix[i][j] = column[i];
        ++j;
    }
    ReleaseComplexArray(column);
    FreeTables(tables);
    return kFftDone;
}

int32_t FftTableLength() { return gTables.length; }

void ReleaseFftTables() { FreeTables(gTables); }
