// Helpers shared by the SSE2 correlators and subtractors (correlate_sse2.cpp,
// fused_sse2.cpp). Included only by translation units built for SSE2, and
// internal to each of them.
#pragma once
#include <emmintrin.h>

#include <cstdint>

namespace {

inline __m128i Load(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Load64(const int16_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline void Store64(int16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Both lanes of a row accumulator, each read as signed 32-bit and widened.
inline int64_t FoldLanes(__m128i acc) {
    const __m128i t = _mm_add_epi32(acc, _mm_srli_si128(acc, 8));
    const int32_t a = _mm_cvtsi128_si32(t);
    const int32_t b = _mm_cvtsi128_si32(_mm_srli_si128(t, 4));
    return static_cast<int64_t>(a) + static_cast<int64_t>(b);
}

// e = sat16((cos*wc + sin*ws) >> 11) for eight pixels, (wc, ws) per pixel in
// `weights0` (pixels 0-3) and `weights1` (pixels 4-7) as (wc, ws) word pairs.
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
