// The whole-frame correlator of a plane with AVX2 (reference in engine/correlate.cpp).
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

template <bool kStore>
IqPair Correlate(int32_t w, int32_t h, int32_t maxW, const int16_t* plane, const int16_t* cosTable,
                 const int16_t* sinTable, int16_t* products) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW) return 0;
    const int32_t groups = w4 / 4;
    const int64_t d =
        static_cast<int32_t>(static_cast<uint32_t>(2 * groups) * static_cast<uint32_t>(h));
    if (d == 0) return 0;
    const ptrdiff_t m = static_cast<ptrdiff_t>(maxW) * h;
    int64_t tc = 0;
    int64_t ts = 0;
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        const int16_t* p = plane + row;
        const int16_t* c = cosTable + row;
        const int16_t* s = sinTable + row;
        int16_t* cp = kStore ? products + m + row : nullptr;
        int16_t* sp = kStore ? products + 2 * m + row : nullptr;
        __m256i ac0 = _mm256_setzero_si256(), as0 = _mm256_setzero_si256();
        __m256i ac1 = _mm256_setzero_si256(), as1 = _mm256_setzero_si256();
        int32_t x = 0;
        for (; x + 32 <= w4; x += 32) {
            const __m256i p0 = Load256(p + x), p1 = Load256(p + x + 16);
            const __m256i pc0 = _mm256_madd_epi16(p0, Load256(c + x));
            const __m256i pc1 = _mm256_madd_epi16(p1, Load256(c + x + 16));
            const __m256i ps0 = _mm256_madd_epi16(p0, Load256(s + x));
            const __m256i ps1 = _mm256_madd_epi16(p1, Load256(s + x + 16));
            ac0 = _mm256_add_epi32(ac0, pc0);
            ac1 = _mm256_add_epi32(ac1, pc1);
            as0 = _mm256_add_epi32(as0, ps0);
            as1 = _mm256_add_epi32(as1, ps1);
            if constexpr (kStore) {
                Store256(cp + x, pc0);
                Store256(cp + x + 16, pc1);
                Store256(sp + x, ps0);
                Store256(sp + x + 16, ps1);
            }
        }
        if (x + 16 <= w4) {
            const __m256i p0 = Load256(p + x);
            const __m256i pc = _mm256_madd_epi16(p0, Load256(c + x));
            const __m256i ps = _mm256_madd_epi16(p0, Load256(s + x));
            ac0 = _mm256_add_epi32(ac0, pc);
            as0 = _mm256_add_epi32(as0, ps);
            if constexpr (kStore) {
                Store256(cp + x, pc);
                Store256(sp + x, ps);
            }
            x += 16;
        }
        // Tails of eight and four pixels in the low 128 bits (upper half zero,
        // so the lane parity of every dword is kept).
        if (x + 8 <= w4) {
            const __m128i p0 = Load128(p + x);
            const __m128i pc = _mm_madd_epi16(p0, Load128(c + x));
            const __m128i ps = _mm_madd_epi16(p0, Load128(s + x));
            ac1 = _mm256_add_epi32(ac1, _mm256_zextsi128_si256(pc));
            as1 = _mm256_add_epi32(as1, _mm256_zextsi128_si256(ps));
            if constexpr (kStore) {
                Store128(cp + x, pc);
                Store128(sp + x, ps);
            }
            x += 8;
        }
        if (x < w4) {
            const __m128i p0 = Load64(p + x);
            const __m128i pc = _mm_madd_epi16(p0, Load64(c + x));
            const __m128i ps = _mm_madd_epi16(p0, Load64(s + x));
            ac0 = _mm256_add_epi32(ac0, _mm256_zextsi128_si256(pc));
            as0 = _mm256_add_epi32(as0, _mm256_zextsi128_si256(ps));
            if constexpr (kStore) {
                Store64(cp + x, pc);
                Store64(sp + x, ps);
            }
        }
        tc += FoldLanes(_mm256_add_epi32(ac0, ac1));
        ts += FoldLanes(_mm256_add_epi32(as0, as1));
    }
    return Low16(EstimateFromTotal(tc, d)) | (Low16(EstimateFromTotal(ts, d)) << 16);
}

}  // namespace

IqPair CorrelateFrameAvx2(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                          const int16_t* cosTable, const int16_t* sinTable) {
    return Correlate<false>(w, h, maxW, plane, cosTable, sinTable, nullptr);
}
