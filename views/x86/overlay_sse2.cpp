// OverlayRow with SSE2 (reference in views/overlay.cpp): eight pixels per step.
// d = (t + offset) >> shift for eight pattern words (paddw, psraw: the
// reference's 16-bit wrap and arithmetic shift), spread onto the chosen
// component's words of the interleaved frame with zeros between, and added
// with paddw (the 16-bit wrapping sum), which leaves the other components as
// they are.
#include <emmintrin.h>

#include <cstddef>

#include "views/kernel_variants.h"

namespace {

// Relative to `component`, pixel k's word is 3k: for vector reg (words 8*reg ..
// 8*reg + 7), the pshufd / pshuflw / pshufhw bringing d[k] to word 3k - 8*reg
// and the mask of those words (as in engine/x86/interleave_sse2.h for channel 0).
struct Spread {
    int dwords;
    int low;
    int high;
    int mask[8];
};

constexpr Spread MakeSpread(int reg) {
    Spread s{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    int slot[4] = {0, 0, 0, 0};
    int word[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int half = 0; half < 2; ++half) {
        bool used = false;
        int first = -1;
        for (int p = 4 * half; p < 4 * half + 4; ++p) {
            const int g = 8 * reg + p;
            if (g % 3 != 0 || g / 3 > 7) continue;
            const int k = g / 3;
            const int d = k / 2;
            int which = 0;
            if (!used) {
                first = d;
                slot[2 * half] = d;
                slot[2 * half + 1] = d;
                used = true;
            } else if (d != first) {
                slot[2 * half + 1] = d;
                which = 1;
            }
            word[p] = which * 2 + (k % 2);
            s.mask[p] = -1;
        }
    }
    s.dwords = slot[0] | (slot[1] << 2) | (slot[2] << 4) | (slot[3] << 6);
    s.low = word[0] | (word[1] << 2) | (word[2] << 4) | (word[3] << 6);
    s.high = word[4] | (word[5] << 2) | (word[6] << 4) | (word[7] << 6);
    return s;
}

template <int REG>
inline __m128i SpreadTo(__m128i d) {
    constexpr Spread s = MakeSpread(REG);
    __m128i t = _mm_shuffle_epi32(d, s.dwords);
    t = _mm_shufflelo_epi16(t, s.low);
    t = _mm_shufflehi_epi16(t, s.high);
    const __m128i m = _mm_setr_epi16(static_cast<short>(s.mask[0]), static_cast<short>(s.mask[1]),
                                     static_cast<short>(s.mask[2]), static_cast<short>(s.mask[3]),
                                     static_cast<short>(s.mask[4]), static_cast<short>(s.mask[5]),
                                     static_cast<short>(s.mask[6]), static_cast<short>(s.mask[7]));
    return _mm_and_si128(t, m);
}

}  // namespace

void OverlayRowSse2(int16_t* component, const int16_t* pattern, int32_t w, uint16_t offset,
                    int32_t shift) {
    const __m128i add = _mm_set1_epi16(static_cast<short>(offset));
    const __m128i count = _mm_cvtsi32_si128(shift);
    int32_t j = 0;
    // The 24 words of a step reach two words past pixel j + 7's component, into
    // pixel j + 8 when the component is cb or cr: steps stop before the last pixel.
    for (; j + 9 <= w; j += 8) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + j));
        const __m128i d = _mm_sra_epi16(_mm_add_epi16(t, add), count);
        __m128i* p = reinterpret_cast<__m128i*>(component + 3 * static_cast<ptrdiff_t>(j));
        _mm_storeu_si128(p, _mm_add_epi16(_mm_loadu_si128(p), SpreadTo<0>(d)));
        _mm_storeu_si128(p + 1, _mm_add_epi16(_mm_loadu_si128(p + 1), SpreadTo<1>(d)));
        _mm_storeu_si128(p + 2, _mm_add_epi16(_mm_loadu_si128(p + 2), SpreadTo<2>(d)));
    }
    for (; j < w; ++j) {
        const int16_t t = static_cast<int16_t>(static_cast<uint16_t>(pattern[j]) + offset);
        const int32_t d = static_cast<int32_t>(t) >> shift;
        component[3 * j] = static_cast<int16_t>(static_cast<uint16_t>(component[3 * j]) +
                                                static_cast<uint16_t>(d));
    }
}
