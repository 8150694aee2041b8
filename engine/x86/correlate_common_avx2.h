// Helpers shared by the AVX2 correlators and subtractors (correlate_avx2.cpp,
// fused_avx2.cpp). Included only by translation units built with AVX2, and
// internal to each of them, so no other instruction set ever links these bodies.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "common/intops.h"

namespace {

// Wraps in 32 bits like PaddedWidth (engine/intops.h): no signed overflow for
// widths within 3 of 2^31.
inline int32_t Padded(int32_t w) {
    return (w % 4) != 0
               ? static_cast<int32_t>(static_cast<uint32_t>(w) + static_cast<uint32_t>(4 - (w % 4)))
               : w;
}

inline __m256i Load256(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m128i Load128(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Load64(const int16_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void Store256(int16_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

inline void Store128(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void Store64(int16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

inline int64_t FoldLanes(__m256i acc) {
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    t = _mm_add_epi32(t, _mm_srli_si128(t, 8));
    const int32_t a = _mm_cvtsi128_si32(t);
    const int32_t b = _mm_cvtsi128_si32(_mm_srli_si128(t, 4));
    return static_cast<int64_t>(a) + static_cast<int64_t>(b);
}

// e = sat16((cos*wc + sin*ws) >> 11) for sixteen pixels; weights0 holds the
// (wc, ws) word pairs of pixels 0-3 | 8-11, weights1 those of 4-7 | 12-15 (the
// in-lane order of vpunpcklwd / vpunpckhwd).
inline __m256i Carrier16(__m256i c, __m256i s, __m256i weights0, __m256i weights1) {
    const __m256i e0 =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(c, s), weights0), 11);
    const __m256i e1 =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(c, s), weights1), 11);
    return _mm256_packs_epi32(e0, e1);
}

inline __m128i Carrier8(__m128i c, __m128i s, __m128i weights0, __m128i weights1) {
    const __m128i e0 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(c, s), weights0), 11);
    const __m128i e1 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(c, s), weights1), 11);
    return _mm_packs_epi32(e0, e1);
}

inline __m128i Carrier4(__m128i c, __m128i s, __m128i weights0) {
    const __m128i e0 = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(c, s), weights0), 11);
    return _mm_packs_epi32(e0, e0);
}

}  // namespace
