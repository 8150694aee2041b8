// AVX2 row of RemoveCarrier: four pixels per step in double lanes, the same
// operations in the same order as the scalar row (no contraction), so the
// results are identical.
#include <immintrin.h>

#include "analysis/analysis_internal.h"
#include "analysis/kernel_variants.h"
#include "analysis/x86/round_sat_avx2.h"

void RemoveCarrierRowAvx2(int16_t* row, const double* ca, const double* sa, double u, double v,
                          int32_t n) {
    const __m256d vu = _mm256_set1_pd(u), vv = _mm256_set1_pd(v);
    int32_t x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m256d carrier = _mm256_add_pd(_mm256_mul_pd(vu, _mm256_loadu_pd(ca + x)),
                                              _mm256_mul_pd(vv, _mm256_loadu_pd(sa + x)));
        SubtractRoundSat4(row + x, carrier);
    }
    // The last 0 to 3 pixels go to the scalar row: with n = 10, eight are done here and two there.
    if (x < n) RemoveCarrierRowReference(row + x, ca + x, sa + x, u, v, n - x);
}

// Sums four rows at once: per row the plain sum, the sum weighted by distance from the row's
// centre, and the products with `ca` and `sa`. The first two are integers and may be added in any
// order; the last two are doubles, whose rounding depends on the order.
void SumFourRowsAvx2(const int16_t* const* rows, const double* ca, const double* sa, int32_t rw,
                     int64_t* r0, int64_t* rdx, double* rc, double* rs) {
    // Lane k holds row k's sums; each lane adds the columns in order, as the
    // scalar rows do.
    __m256d accC = _mm256_setzero_pd(), accS = _mm256_setzero_pd();
    __m256i sum[4];
    __m256i sumDx[4];
    for (int k = 0; k < 4; ++k) {
        sum[k] = _mm256_setzero_si256();
        sumDx[k] = _mm256_setzero_si256();
    }
    // Twice the distance from the centre, which stays whole for even widths too: rw = 6 gives -5,
    // -3, -1, 1 here and 3, 5 in the tail. Four columns further on it has grown by 8.
    __m256i dx = _mm256_setr_epi64x(-(rw - 1), 2 - (rw - 1), 4 - (rw - 1), 6 - (rw - 1));
    const __m256i dxStep = _mm256_set1_epi64x(8);
    int32_t x = 0;
    for (; x + 4 <= rw; x += 4) {
        __m256d r[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i v =
                _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k] + x)));
            const __m256i v64 = _mm256_cvtepi32_epi64(v);
            sum[k] = _mm256_add_epi64(sum[k], v64);
            // The multiply reads the low 32 bits of each lane as signed, which is enough for both
            // factors, and gives a full 64-bit product.
            sumDx[k] = _mm256_add_epi64(sumDx[k], _mm256_mul_epi32(v64, dx));
            r[k] = _mm256_cvtepi32_pd(v);
        }
        dx = _mm256_add_epi64(dx, dxStep);
        // Transposes the block so that `col[j]` holds column x + j of all four rows.
        const __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
        const __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
        const __m256d col[4] = {
            _mm256_permute2f128_pd(t0, t2, 0x20), _mm256_permute2f128_pd(t1, t3, 0x20),
            _mm256_permute2f128_pd(t0, t2, 0x31), _mm256_permute2f128_pd(t1, t3, 0x31)};
        // One column after another: adding the four together first would round differently from
        // the scalar rows.
        for (int j = 0; j < 4; ++j) {
            accC = _mm256_add_pd(accC, _mm256_mul_pd(col[j], _mm256_set1_pd(ca[x + j])));
            accS = _mm256_add_pd(accS, _mm256_mul_pd(col[j], _mm256_set1_pd(sa[x + j])));
        }
    }
    alignas(32) double c[4], s[4];
    _mm256_store_pd(c, accC);
    _mm256_store_pd(s, accS);
    for (int k = 0; k < 4; ++k) {
        alignas(32) int64_t part[4];
        alignas(32) int64_t partDx[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(part), sum[k]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(partDx), sumDx[k]);
        int64_t a = part[0] + part[1] + part[2] + part[3];
        int64_t b = partDx[0] + partDx[1] + partDx[2] + partDx[3];
        double cc = c[k], ss = s[k];
        // The tail continues from the lane's running totals instead of summing apart, which keeps
        // the column order unbroken.
        for (int32_t t = x; t < rw; ++t) {
            const int32_t v = rows[k][t];
            a += v;
            b += static_cast<int64_t>(v) * (2 * t - (rw - 1));
            cc += v * ca[t];
            ss += v * sa[t];
        }
        r0[k] = a;
        rdx[k] = b;
        rc[k] = cc;
        rs[k] = ss;
    }
}
