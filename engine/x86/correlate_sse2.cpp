// The whole-frame correlator of a plane with SSE2 (reference in engine/correlate.cpp).
// pmaddwd of plane and table words gives exactly the four pair sums of eight
// pixels; in its dwords 0 and 2 the pairs (4g, 4g+1), in 1 and 3 the pairs
// (4g+2, 4g+3), so one paddd accumulator holds both lanes of the row, each
// split over two dwords. Addition modulo 2^32 is associative, so folding the
// two dwords of a lane at the end of the row gives the reference's lane sum.
// Tables are -2048..2048, so no pmaddwd pair reaches its one wrapping case.
#include <emmintrin.h>

#include <cstddef>

#include "engine/correlate.h"
#include "engine/x86/correlate_common_sse2.h"
#include "common/intops.h"
#include "engine/x86/x86_kernels.h"

namespace {

// `products` is the scratch (cosProducts at slot M, sinProducts at 2M) or null.
template <bool kStore>
IqPair Correlate(int32_t w, int32_t h, int32_t maxW, const int16_t* plane, const int16_t* cosTable,
                 const int16_t* sinTable, int16_t* products) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW) return 0;
    const int32_t groups = w4 / 4;
    const int64_t d = WrapMul32(2 * groups, h);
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
        __m128i ac0 = _mm_setzero_si128(), as0 = _mm_setzero_si128();
        __m128i ac1 = _mm_setzero_si128(), as1 = _mm_setzero_si128();
        int32_t x = 0;
        for (; x + 16 <= w4; x += 16) {
            const __m128i p0 = Load(p + x), p1 = Load(p + x + 8);
            const __m128i pc0 = _mm_madd_epi16(p0, Load(c + x));
            const __m128i pc1 = _mm_madd_epi16(p1, Load(c + x + 8));
            const __m128i ps0 = _mm_madd_epi16(p0, Load(s + x));
            const __m128i ps1 = _mm_madd_epi16(p1, Load(s + x + 8));
            ac0 = _mm_add_epi32(ac0, pc0);
            ac1 = _mm_add_epi32(ac1, pc1);
            as0 = _mm_add_epi32(as0, ps0);
            as1 = _mm_add_epi32(as1, ps1);
            if constexpr (kStore) {
                Store(cp + x, pc0);
                Store(cp + x + 8, pc1);
                Store(sp + x, ps0);
                Store(sp + x + 8, ps1);
            }
        }
        if (x + 8 <= w4) {
            const __m128i p0 = Load(p + x);
            const __m128i pc = _mm_madd_epi16(p0, Load(c + x));
            const __m128i ps = _mm_madd_epi16(p0, Load(s + x));
            ac0 = _mm_add_epi32(ac0, pc);
            as0 = _mm_add_epi32(as0, ps);
            if constexpr (kStore) {
                Store(cp + x, pc);
                Store(sp + x, ps);
            }
            x += 8;
        }
        if (x < w4) {  // one group of four: dwords 0 and 1 only, 2 and 3 are 0
            const __m128i p0 = Load64(p + x);
            const __m128i pc = _mm_madd_epi16(p0, Load64(c + x));
            const __m128i ps = _mm_madd_epi16(p0, Load64(s + x));
            ac1 = _mm_add_epi32(ac1, pc);
            as1 = _mm_add_epi32(as1, ps);
            if constexpr (kStore) {
                Store64(cp + x, pc);
                Store64(sp + x, ps);
            }
        }
        tc += FoldLanes(_mm_add_epi32(ac0, ac1));
        ts += FoldLanes(_mm_add_epi32(as0, as1));
    }
    return PackIq(EstimateFromTotal(tc, d), EstimateFromTotal(ts, d));
}

}  // namespace

IqPair CorrelateFrameSse2(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                          const int16_t* cosTable, const int16_t* sinTable) {
    return Correlate<false>(w, h, maxW, plane, cosTable, sinTable, nullptr);
}
