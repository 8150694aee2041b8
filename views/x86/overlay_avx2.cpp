// OverlayRow with AVX2 (reference in views/overlay.cpp): sixteen pixels per
// step, regrouped as in engine/x86/interleave_avx2.h so that each 128-bit lane
// holds eight whole pixels; d = (t + offset) >> shift (vpaddw, vpsraw) is
// spread onto the component's words by pshufb (zeros elsewhere) and added with
// vpaddw, the 16-bit wrapping sum.
#include <immintrin.h>

#include <cstddef>

#include "views/kernel_variants.h"

namespace {

// Relative to `component`, pixel k of eight has its word at 3k: vector reg
// (words 8*reg .. 8*reg + 7) takes d[k] at word 3k - 8*reg.
struct SpreadMasks {
    signed char bytes[3][16];
};
constexpr SpreadMasks MakeSpreadMasks() {
    SpreadMasks m{};
    for (int reg = 0; reg < 3; ++reg) {
        for (int j = 0; j < 8; ++j) {
            const int g = 8 * reg + j;
            const bool here = g % 3 == 0 && g / 3 < 8;
            m.bytes[reg][2 * j] = static_cast<signed char>(here ? 2 * (g / 3) : -128);
            m.bytes[reg][2 * j + 1] = static_cast<signed char>(here ? 2 * (g / 3) + 1 : -128);
        }
    }
    return m;
}
constexpr SpreadMasks kSpread = MakeSpreadMasks();

inline __m128i Mask(int reg) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSpread.bytes[reg]));
}

inline int16_t OverlayOne(int16_t c, int16_t pattern, uint16_t offset, int32_t shift) {
    const int16_t t = static_cast<int16_t>(static_cast<uint16_t>(pattern) + offset);
    const int32_t d = static_cast<int32_t>(t) >> shift;
    return static_cast<int16_t>(static_cast<uint16_t>(c) + static_cast<uint16_t>(d));
}

}  // namespace

void OverlayRowAvx2(int16_t* component, const int16_t* pattern, int32_t w, uint16_t offset,
                    int32_t shift) {
    const __m128i m0 = Mask(0), m1 = Mask(1), m2 = Mask(2);
    const __m256i s0 = _mm256_broadcastsi128_si256(m0);
    const __m256i s1 = _mm256_broadcastsi128_si256(m1);
    const __m256i s2 = _mm256_broadcastsi128_si256(m2);
    const __m256i add = _mm256_set1_epi16(static_cast<short>(offset));
    const __m128i count = _mm_cvtsi32_si128(shift);
    int32_t j = 0;
    // A step's words reach two words past its last pixel's component (into the
    // next pixel for cb and cr): steps stop before the row's last pixel.
    for (; j + 17 <= w; j += 16) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern + j));
        const __m256i d = _mm256_sra_epi16(_mm256_add_epi16(t, add), count);
        __m256i* p = reinterpret_cast<__m256i*>(component + 3 * static_cast<ptrdiff_t>(j));
        const __m256i y0 = _mm256_loadu_si256(p);
        const __m256i y1 = _mm256_loadu_si256(p + 1);
        const __m256i y2 = _mm256_loadu_si256(p + 2);
        __m256i a = _mm256_blend_epi32(y0, y1, 0xF0);         // words 0-7 | 24-31
        __m256i b = _mm256_permute2x128_si256(y0, y2, 0x21);  // words 8-15 | 32-39
        __m256i c = _mm256_blend_epi32(y1, y2, 0xF0);         // words 16-23 | 40-47
        a = _mm256_add_epi16(a, _mm256_shuffle_epi8(d, s0));
        b = _mm256_add_epi16(b, _mm256_shuffle_epi8(d, s1));
        c = _mm256_add_epi16(c, _mm256_shuffle_epi8(d, s2));
        _mm256_storeu_si256(p, _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(p + 1, _mm256_blend_epi32(c, a, 0xF0));
        _mm256_storeu_si256(p + 2, _mm256_permute2x128_si256(b, c, 0x31));
    }
    for (; j + 9 <= w; j += 8) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + j));
        const __m128i d = _mm_sra_epi16(_mm_add_epi16(t, _mm256_castsi256_si128(add)), count);
        __m128i* p = reinterpret_cast<__m128i*>(component + 3 * static_cast<ptrdiff_t>(j));
        _mm_storeu_si128(p, _mm_add_epi16(_mm_loadu_si128(p), _mm_shuffle_epi8(d, m0)));
        _mm_storeu_si128(p + 1, _mm_add_epi16(_mm_loadu_si128(p + 1), _mm_shuffle_epi8(d, m1)));
        _mm_storeu_si128(p + 2, _mm_add_epi16(_mm_loadu_si128(p + 2), _mm_shuffle_epi8(d, m2)));
    }
    for (; j < w; ++j) component[3 * j] = OverlayOne(component[3 * j], pattern[j], offset, shift);
}
