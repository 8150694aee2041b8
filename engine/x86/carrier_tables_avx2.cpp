// Carrier tables with AVX2: eight entries of a row per step, four doubles per
// vector (method and error bound in carrier_tables_impl.h). No FMA: the
// products and sums are rounded one by one, as the bound assumes.
#include <immintrin.h>

#include "engine/x86/carrier_tables_impl.h"
#include "engine/kernel_variants.h"

namespace {

// -0.0 has only the sign bit set, so the and-not clears the sign and leaves the magnitude.
inline __m256d Abs(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

// Returns the count of entries filled, a multiple of eight; BuildTables finishes the rest with
// FastEntry. For n = 1023 it returns 1016 and leaves seven.
int32_t Span(const RowSpan& row) {
    const __m256d cp = _mm256_set1_pd(row.cp);
    const __m256d sp = _mm256_set1_pd(row.sp);
    const __m256d scale = _mm256_set1_pd(2048.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d limit = _mm256_set1_pd(0.5 - kMargin);
    int32_t j = 0;
    for (; j + 8 <= row.n; j += 8) {
        __m128i ci[2], si[2];
        unsigned bad = 0;
        for (int q = 0; q < 2; ++q) {
            const __m256d cx = _mm256_loadu_pd(row.cx + j + 4 * q);
            const __m256d sx = _mm256_loadu_pd(row.sx + j + 4 * q);
            const __m256d cv = _mm256_sub_pd(_mm256_mul_pd(cx, cp), _mm256_mul_pd(sx, sp));
            const __m256d sv = _mm256_add_pd(_mm256_mul_pd(sx, cp), _mm256_mul_pd(cx, sp));
            const __m256d tc = _mm256_add_pd(_mm256_mul_pd(cv, scale), half);
            const __m256d ts = _mm256_add_pd(_mm256_mul_pd(sv, scale), half);
            const __m256d fc = _mm256_floor_pd(tc);
            const __m256d fs = _mm256_floor_pd(ts);
            // Distance of the fraction from 0.5, so one compare covers both ends: t = 100.99999
            // gives 0.49999, above the limit of about 0.49997, and is marked.
            const __m256d ec = Abs(_mm256_sub_pd(_mm256_sub_pd(tc, fc), half));
            const __m256d es = Abs(_mm256_sub_pd(_mm256_sub_pd(ts, fs), half));
            const __m256d far = _mm256_cmp_pd(_mm256_max_pd(ec, es), limit, _CMP_GT_OQ);
            // Entries 0-3 land in bits 0-3 and entries 4-7 in bits 4-7, the numbering RedoMarked
            // expects.
            bad |= static_cast<unsigned>(_mm256_movemask_pd(far)) << (4 * q);
            // Already whole, so truncation is exact; without the floor, -0.3 would become 0
            // instead of -1.
            ci[q] = _mm256_cvttpd_epi32(fc);
            si[q] = _mm256_cvttpd_epi32(fs);
        }
        // Values stay near -2048..2048, so the saturating pack changes none.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row.c + j), _mm_packs_epi32(ci[0], ci[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row.s + j), _mm_packs_epi32(si[0], si[1]));
        // Must follow the stores, which would otherwise overwrite the recomputed entries.
        if (bad != 0) RedoMarked(row, j, bad);
    }
    return j;
}

}  // namespace

void BuildCarrierTablesAvx2(int32_t hFreq, int32_t vFreq, int32_t w, int32_t h, int32_t maxW,
                            int16_t* cosTable, int16_t* sinTable) {
    BuildTables(hFreq, vFreq, w, h, maxW, cosTable, sinTable, Span);
}
