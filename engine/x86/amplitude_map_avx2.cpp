// Window sums of one band of the amplitude map with AVX2 (reference:
// WindowSumsReference in engine/amplitude_map.cpp): the column sums and their
// running prefix sums, sixteen entries of each product array per step, for the
// driver in engine/x86/window_sums_impl.h.
#include <immintrin.h>

#include <cstddef>

#include "common/intops.h"
#include "engine/x86/window_sums_impl.h"
#include "engine/kernel_variants.h"

namespace {

// Unaligned load, as the product arrays guarantee only 2-byte alignment; its eight 32-bit lanes
// are eight pair sums.
inline __m256i Load(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Inclusive prefix sum of eight lanes plus the carry (all lanes equal); the
// new carry (lane 7 broadcast) in `carry`.
inline __m256i Scan8(__m256i v, __m256i& carry) {
    // Byte shifts stay inside each 128-bit half, so these two steps give two separate four-lane
    // prefix sums: 1..8 becomes 1, 3, 6, 10 and 5, 11, 18, 26.
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    const __m256i top = _mm256_shuffle_epi32(v, 0xFF);                   // lane ends, per half
    // Selector 0x08 zeroes the low half and copies the low half's end (10 in that example) into
    // the high one, giving 15, 21, 28, 36 there.
    v = _mm256_add_epi32(v, _mm256_permute2x128_si256(top, top, 0x08));  // low half's end to high
    v = _mm256_add_epi32(v, carry);
    carry = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(7));
    return v;
}

// Writes prefC[i] and prefS[i], for i < n, as the incoming carry plus column sums e0 .. e0 + i,
// all modulo 2^32. The carries leave holding the last prefix, so the next chunk can continue from
// them; with n = 0 they are unchanged.
void ChunkPrefixes(const int16_t* cosProducts, const int16_t* sinProducts, ptrdiff_t stride,
                   int32_t rows, int32_t e0, int32_t n, uint32_t& carryC, uint32_t& carryS,
                   uint32_t* prefC, uint32_t* prefS) {
    __m256i cc = _mm256_set1_epi32(static_cast<int>(carryC));
    __m256i cs = _mm256_set1_epi32(static_cast<int>(carryS));
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // Each entry spans two int16_t slots, so e0 = 3 and i = 16 start at slot 38.
        const ptrdiff_t slot = 2 * static_cast<ptrdiff_t>(e0 + i);
        __m256i c0 = _mm256_setzero_si256(), c1 = _mm256_setzero_si256();
        __m256i s0 = _mm256_setzero_si256(), s1 = _mm256_setzero_si256();
        for (int32_t r = 0; r < rows; ++r) {
            const ptrdiff_t at = r * stride + slot;
            c0 = _mm256_add_epi32(c0, Load(cosProducts + at));
            c1 = _mm256_add_epi32(c1, Load(cosProducts + at + 16));
            s0 = _mm256_add_epi32(s0, Load(sinProducts + at));
            s1 = _mm256_add_epi32(s1, Load(sinProducts + at + 16));
        }
        // c0 must be scanned before c1, because Scan8 advances the carry that the following eight
        // entries start from.
        c0 = Scan8(c0, cc);
        c1 = Scan8(c1, cc);
        s0 = Scan8(s0, cs);
        s1 = Scan8(s1, cs);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefC + i), c0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefC + i + 8), c1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefS + i), s0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefS + i + 8), s1);
    }
    // All carry lanes are equal, so lane 0 is enough to continue in scalar code.
    uint32_t runC = static_cast<uint32_t>(_mm256_cvtsi256_si32(cc));
    uint32_t runS = static_cast<uint32_t>(_mm256_cvtsi256_si32(cs));
    // The last n % 16 entries go singly, so no load reaches beyond entry e0 + n - 1; n = 20 leaves
    // four.
    for (; i < n; ++i) {
        const ptrdiff_t slot = 2 * static_cast<ptrdiff_t>(e0 + i);
        for (int32_t r = 0; r < rows; ++r) {
            runC += LoadPairU32(cosProducts + r * stride + slot);
            runS += LoadPairU32(sinProducts + r * stride + slot);
        }
        prefC[i] = runC;
        prefS[i] = runS;
    }
    carryC = runC;
    carryS = runS;
}

}  // namespace

void WindowSumsAvx2(const int16_t* cosProducts, const int16_t* sinProducts, ptrdiff_t stride,
                    int32_t rows, int32_t pairs, int32_t stepPairs, int32_t count,
                    uint32_t* cosSums, uint32_t* sinSums) {
    // The lambda binds the arrays, stride and row count, leaving the driver to pass entry ranges,
    // carries and prefix buffers.
    WindowSumsDriver(pairs, stepPairs, count, cosSums, sinSums,
                     [&](int32_t e0, int32_t n, uint32_t& carryC, uint32_t& carryS, uint32_t* prefC,
                         uint32_t* prefS) {
                         ChunkPrefixes(cosProducts, sinProducts, stride, rows, e0, n, carryC,
                                       carryS, prefC, prefS);
                     });
}
