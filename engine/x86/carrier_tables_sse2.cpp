// Carrier tables with SSE2: eight entries of a row per step, two doubles per
// vector (method and error bound in carrier_tables_impl.h). SSE2 has no floor
// for doubles: t lies in (-2049, 2049), so t + 4096 is positive and truncation
// floors it; its rounding (at most 2^-41) matters only within that distance of
// an integer, which the margin test sends to the exact path anyway.
#include <emmintrin.h>

#include "engine/x86/carrier_tables_impl.h"
#include "engine/kernel_variants.h"

namespace {

struct Rounded {
    __m128i value;  // floor(t) in dwords 0 and 1
    __m128d frac;   // t - floor(t) - 0.5, in [-0.5, 0.5) up to the rounding above
};

inline Rounded Round2(__m128d v) {
    const __m128d u = _mm_add_pd(_mm_add_pd(_mm_mul_pd(v, _mm_set1_pd(2048.0)), _mm_set1_pd(0.5)),
                                 _mm_set1_pd(4096.0));
    const __m128i ti = _mm_cvttpd_epi32(u);
    const __m128d f = _mm_sub_pd(_mm_sub_pd(u, _mm_cvtepi32_pd(ti)), _mm_set1_pd(0.5));
    return {_mm_sub_epi32(ti, _mm_set1_epi32(4096)), f};
}

inline __m128d Abs(__m128d v) { return _mm_andnot_pd(_mm_set1_pd(-0.0), v); }

int32_t Span(const RowSpan& row) {
    const __m128d cp = _mm_set1_pd(row.cp);
    const __m128d sp = _mm_set1_pd(row.sp);
    const __m128d limit = _mm_set1_pd(0.5 - kMargin);
    int32_t j = 0;
    for (; j + 8 <= row.n; j += 8) {
        __m128i ci[4], si[4];
        unsigned bad = 0;
        for (int q = 0; q < 4; ++q) {
            const __m128d cx = _mm_loadu_pd(row.cx + j + 2 * q);
            const __m128d sx = _mm_loadu_pd(row.sx + j + 2 * q);
            const Rounded c = Round2(_mm_sub_pd(_mm_mul_pd(cx, cp), _mm_mul_pd(sx, sp)));
            const Rounded s = Round2(_mm_add_pd(_mm_mul_pd(sx, cp), _mm_mul_pd(cx, sp)));
            const __m128d far = _mm_cmpgt_pd(_mm_max_pd(Abs(c.frac), Abs(s.frac)), limit);
            bad |= static_cast<unsigned>(_mm_movemask_pd(far)) << (2 * q);
            ci[q] = c.value;
            si[q] = s.value;
        }
        const __m128i c8 =
            _mm_packs_epi32(_mm_unpacklo_epi64(ci[0], ci[1]), _mm_unpacklo_epi64(ci[2], ci[3]));
        const __m128i s8 =
            _mm_packs_epi32(_mm_unpacklo_epi64(si[0], si[1]), _mm_unpacklo_epi64(si[2], si[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row.c + j), c8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row.s + j), s8);
        if (bad != 0) RedoMarked(row, j, bad);
    }
    return j;
}

}  // namespace

void BuildCarrierTablesSse2(int32_t hFreq, int32_t vFreq, int32_t w, int32_t h, int32_t maxW,
                            int16_t* cosTable, int16_t* sinTable) {
    BuildTables(hFreq, vFreq, w, h, maxW, cosTable, sinTable, Span);
}
