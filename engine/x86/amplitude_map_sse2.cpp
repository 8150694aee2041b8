// Window sums of one band of the amplitude map with SSE2 (reference:
// WindowSumsReference in engine/amplitude_map.cpp): the column sums and their
// running prefix sums, eight entries of each product array per step, for the
// driver in engine/x86/window_sums_impl.h.
#include <emmintrin.h>

#include <cstddef>

#include "common/intops.h"
#include "engine/x86/window_sums_impl.h"
#include "engine/kernel_variants.h"

namespace {

inline __m128i Load(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Inclusive prefix sum of four lanes plus the carry (all lanes equal).
inline __m128i Scan4(__m128i v, __m128i carry) {
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
    return _mm_add_epi32(v, carry);
}

// prefC / prefS [i] = carry + the sum of column sums e0 .. e0 + i, for i < n.
void ChunkPrefixes(const int16_t* cosProducts, const int16_t* sinProducts, ptrdiff_t stride,
                   int32_t rows, int32_t e0, int32_t n, uint32_t& carryC, uint32_t& carryS,
                   uint32_t* prefC, uint32_t* prefS) {
    __m128i cc = _mm_set1_epi32(static_cast<int>(carryC));
    __m128i cs = _mm_set1_epi32(static_cast<int>(carryS));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const ptrdiff_t slot = 2 * static_cast<ptrdiff_t>(e0 + i);
        __m128i c0 = _mm_setzero_si128(), c1 = _mm_setzero_si128();
        __m128i s0 = _mm_setzero_si128(), s1 = _mm_setzero_si128();
        for (int32_t r = 0; r < rows; ++r) {
            const ptrdiff_t at = r * stride + slot;
            c0 = _mm_add_epi32(c0, Load(cosProducts + at));
            c1 = _mm_add_epi32(c1, Load(cosProducts + at + 8));
            s0 = _mm_add_epi32(s0, Load(sinProducts + at));
            s1 = _mm_add_epi32(s1, Load(sinProducts + at + 8));
        }
        c0 = Scan4(c0, cc);
        cc = _mm_shuffle_epi32(c0, 0xFF);
        c1 = Scan4(c1, cc);
        cc = _mm_shuffle_epi32(c1, 0xFF);
        s0 = Scan4(s0, cs);
        cs = _mm_shuffle_epi32(s0, 0xFF);
        s1 = Scan4(s1, cs);
        cs = _mm_shuffle_epi32(s1, 0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(prefC + i), c0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(prefC + i + 4), c1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(prefS + i), s0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(prefS + i + 4), s1);
    }
    uint32_t runC = static_cast<uint32_t>(_mm_cvtsi128_si32(cc));
    uint32_t runS = static_cast<uint32_t>(_mm_cvtsi128_si32(cs));
    for (; i < n; ++i) {  // last entries one at a time: nothing past the band is read
        const ptrdiff_t slot = 2 * static_cast<ptrdiff_t>(e0 + i);
        for (int32_t r = 0; r < rows; ++r) {
            runC += static_cast<uint32_t>(LoadU32(cosProducts + r * stride + slot));
            runS += static_cast<uint32_t>(LoadU32(sinProducts + r * stride + slot));
        }
        prefC[i] = runC;
        prefS[i] = runS;
    }
    carryC = runC;
    carryS = runS;
}

}  // namespace

void WindowSumsSse2(const int16_t* cosProducts, const int16_t* sinProducts, ptrdiff_t stride,
                    int32_t rows, int32_t pairs, int32_t stepPairs, int32_t count,
                    uint32_t* cosSums, uint32_t* sinSums) {
    WindowSumsDriver(pairs, stepPairs, count, cosSums, sinSums,
                     [&](int32_t e0, int32_t n, uint32_t& carryC, uint32_t& carryS, uint32_t* prefC,
                         uint32_t* prefS) {
                         ChunkPrefixes(cosProducts, sinProducts, stride, rows, e0, n, carryC,
                                       carryS, prefC, prefS);
                     });
}
