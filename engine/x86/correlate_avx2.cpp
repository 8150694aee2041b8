// The correlators and subtractors with AVX2 (references in engine/correlate.cpp).
// Sixteen pixels per step: vpmaddwd gives eight pair sums, the even dwords
// belonging to the row's first lane (pairs 4g, 4g+1) and the odd ones to its
// second; the 128-bit halves are folded at the end of the row (addition
// modulo 2^32 is associative) into the two lane sums of the reference.
#include <immintrin.h>

#include <cstddef>

#include "engine/correlate.h"
#include "engine/x86/correlate_common_avx2.h"
#include "engine/x86/x86_kernels.h"

namespace {

// The plane's samples: sixteen or eight words, or four in words 0-3 (4-7 zero).
struct PlaneLoader {
    const int16_t* plane;
    const int16_t* Row(ptrdiff_t row) const { return plane + row; }
    __m256i Load16(const int16_t* p, int32_t x) const { return Load256(p + x); }
    __m128i Load8(const int16_t* p, int32_t x) const { return Load128(p + x); }
    __m128i Load4(const int16_t* p, int32_t x) const { return Load64(p + x); }
};

}  // namespace

IqPair CorrelateFrameAvx2(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                          const int16_t* cosTable, const int16_t* sinTable) {
    return CorrelateFrameWalk<false>(PlaneLoader{plane}, w, h, maxW, cosTable, sinTable, nullptr);
}

IqPair CorrelateLocalAvx2(int32_t w, int32_t h, int32_t maxW, int16_t* scratch,
                          const int16_t* cosTable, const int16_t* sinTable) {
    return CorrelateFrameWalk<true>(PlaneLoader{scratch}, w, h, maxW, cosTable, sinTable, scratch);
}

void SubtractCarrierAvx2(int32_t w, int32_t h, int32_t maxW, IqPair iq, int16_t* plane,
                         const int16_t* cosTable, const int16_t* sinTable) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW) return;
    const uint32_t ni = (0u - (iq & 0xFFFFu)) & 0xFFFFu;
    const uint32_t nq = (0u - (iq >> 16)) & 0xFFFFu;
    const __m256i weights = _mm256_set1_epi32(static_cast<int>(ni | (nq << 16)));
    const __m128i weights128 = _mm256_castsi256_si128(weights);
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        int16_t* p = plane + row;
        const int16_t* c = cosTable + row;
        const int16_t* s = sinTable + row;
        int32_t x = 0;
        for (; x + 16 <= w4; x += 16) {
            const __m256i e = Carrier16(Load256(c + x), Load256(s + x), weights, weights);
            Store256(p + x, _mm256_adds_epi16(Load256(p + x), e));
        }
        if (x + 8 <= w4) {
            const __m128i e = Carrier8(Load128(c + x), Load128(s + x), weights128, weights128);
            Store128(p + x, _mm_adds_epi16(Load128(p + x), e));
            x += 8;
        }
        if (x < w4) {
            const __m128i e = Carrier4(Load64(c + x), Load64(s + x), weights128);
            Store64(p + x, _mm_adds_epi16(Load64(p + x), e));
        }
    }
}

void SubtractMappedAvx2(int32_t w, int32_t h, int32_t maxW, int16_t* scratch,
                        const int16_t* cosTable, const int16_t* sinTable) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW) return;
    const ptrdiff_t m = static_cast<ptrdiff_t>(maxW) * h;
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        int16_t* p = scratch + row;
        const int16_t* map = scratch + m + 2 * row;
        const int16_t* c = cosTable + row;
        const int16_t* s = sinTable + row;
        int32_t x = 0;
        for (; x + 16 <= w4; x += 16) {
            // Map entries of pixels 0-7 and 8-15, regrouped to 0-3 | 8-11 and 4-7 | 12-15.
            const __m256i m0 = Load256(map + 2 * x);
            const __m256i m1 = Load256(map + 2 * x + 16);
            const __m256i lo = _mm256_permute2x128_si256(m0, m1, 0x20);
            const __m256i hi = _mm256_permute2x128_si256(m0, m1, 0x31);
            const __m256i e = Carrier16(Load256(c + x), Load256(s + x), lo, hi);
            Store256(p + x, _mm256_subs_epi16(Load256(p + x), e));
        }
        if (x + 8 <= w4) {
            const __m128i e = Carrier8(Load128(c + x), Load128(s + x), Load128(map + 2 * x),
                                       Load128(map + 2 * x + 8));
            Store128(p + x, _mm_subs_epi16(Load128(p + x), e));
            x += 8;
        }
        if (x < w4) {
            const __m128i e = Carrier4(Load64(c + x), Load64(s + x), Load128(map + 2 * x));
            Store64(p + x, _mm_subs_epi16(Load64(p + x), e));
        }
    }
}
