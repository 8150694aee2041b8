// AVX2 row of the local removal: four pixels per step in double lanes, the
// same operations in the same order as the scalar row (no contraction), so the
// results are identical.
#include <immintrin.h>

#include "analysis/analysis_internal.h"

void RemoveVaryingRowAvx2(int16_t* row, const double* ca, const double* sa, const double* u,
                          const double* v, int32_t n) {
    const __m256d lo = _mm256_set1_pd(-32768.0), hi = _mm256_set1_pd(32767.0);
    const __m256d bias = _mm256_set1_pd(32768.5);
    const __m128i unbias = _mm_set1_epi32(32768);
    int32_t x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m128i p16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x));
        const __m256d p = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(p16));
        const __m256d carrier =
            _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(u + x), _mm256_loadu_pd(ca + x)),
                          _mm256_mul_pd(_mm256_loadu_pd(v + x), _mm256_loadu_pd(sa + x)));
        const __m256d v0 = _mm256_sub_pd(p, carrier);
        __m256d d = _mm256_blendv_pd(hi, v0, _mm256_cmp_pd(v0, hi, _CMP_LE_OQ));
        d = _mm256_blendv_pd(lo, d, _mm256_cmp_pd(v0, lo, _CMP_GE_OQ));
        const __m128i t = _mm_sub_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(d, bias)), unbias);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), _mm_packs_epi32(t, t));
    }
    if (x < n) RemoveVaryingRowReference(row + x, ca + x, sa + x, u + x, v + x, n - x);
}
