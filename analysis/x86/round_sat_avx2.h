// Four pixels of a row less a carrier, as the scalar rows write them
// (RoundSat: clamp, NaN to -32768, then floor(d + 0.5) by truncation of a
// positive value), in double lanes. For the analysis's AVX2 files only.
#pragma once
#include <immintrin.h>

#include <cstdint>

static inline void SubtractRoundSat4(int16_t* row, __m256d carrier) {
    const __m256d lo = _mm256_set1_pd(-32768.0), hi = _mm256_set1_pd(32767.0);
    const __m256d bias = _mm256_set1_pd(32768.5);
    const __m128i unbias = _mm_set1_epi32(32768);
    const __m128i p16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    const __m256d p = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(p16));
    const __m256d v0 = _mm256_sub_pd(p, carrier);
    __m256d d = _mm256_blendv_pd(hi, v0, _mm256_cmp_pd(v0, hi, _CMP_LE_OQ));
    d = _mm256_blendv_pd(lo, d, _mm256_cmp_pd(v0, lo, _CMP_GE_OQ));
    const __m128i t = _mm_sub_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(d, bias)), unbias);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packs_epi32(t, t));
}
