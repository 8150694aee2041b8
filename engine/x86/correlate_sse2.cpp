// The correlators and subtractors with SSE2 (references in engine/correlate.cpp).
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

// The plane's samples: eight words, or four in words 0-3 (4-7 zero).
struct PlaneLoader {
    const int16_t* plane;
    const int16_t* Row(ptrdiff_t row) const { return plane + row; }
    __m128i Load8(const int16_t* p, int32_t x) const { return Load(p + x); }
    __m128i Load4(const int16_t* p, int32_t x) const { return Load64(p + x); }
};

}  // namespace

IqPair CorrelateFrameSse2(int32_t w, int32_t h, int32_t maxW, const int16_t* plane,
                          const int16_t* cosTable, const int16_t* sinTable) {
    return CorrelateFrameWalk<false>(PlaneLoader{plane}, w, h, maxW, cosTable, sinTable, nullptr);
}

IqPair CorrelateLocalSse2(int32_t w, int32_t h, int32_t maxW, int16_t* scratch,
                          const int16_t* cosTable, const int16_t* sinTable) {
    return CorrelateFrameWalk<true>(PlaneLoader{scratch}, w, h, maxW, cosTable, sinTable, scratch);
}

void SubtractCarrierSse2(int32_t w, int32_t h, int32_t maxW, IqPair iq, int16_t* plane,
                         const int16_t* cosTable, const int16_t* sinTable) {
    const int32_t w4 = PaddedWidth(w);
    if (w4 > maxW) return;
    // (-i, -q) modulo 2^16 as one word pair.
    const uint32_t ni = (0u - (iq & 0xFFFFu)) & 0xFFFFu;
    const uint32_t nq = (0u - (iq >> 16)) & 0xFFFFu;
    const __m128i weights = _mm_set1_epi32(static_cast<int>(ni | (nq << 16)));
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        int16_t* p = plane + row;
        const int16_t* c = cosTable + row;
        const int16_t* s = sinTable + row;
        int32_t x = 0;
        for (; x + 8 <= w4; x += 8) {
            const __m128i e = Carrier8(Load(c + x), Load(s + x), weights, weights);
            Store(p + x, _mm_adds_epi16(Load(p + x), e));
        }
        if (x < w4) {
            const __m128i e = Carrier4(Load64(c + x), Load64(s + x), weights);
            Store64(p + x, _mm_adds_epi16(Load64(p + x), e));
        }
    }
}

void SubtractMappedSse2(int32_t w, int32_t h, int32_t maxW, int16_t* scratch,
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
        for (; x + 8 <= w4; x += 8) {
            const __m128i e =
                Carrier8(Load(c + x), Load(s + x), Load(map + 2 * x), Load(map + 2 * x + 8));
            Store(p + x, _mm_subs_epi16(Load(p + x), e));
        }
        if (x < w4) {
            const __m128i e = Carrier4(Load64(c + x), Load64(s + x), Load(map + 2 * x));
            Store64(p + x, _mm_subs_epi16(Load64(p + x), e));
        }
    }
}
