// One component of interleaved PixelYC rows to and from 16-bit words with SSE2
// only (no pshufb), shared by plane_sse2.cpp and fused_sse2.cpp (and included
// by nothing else: everything here has internal linkage). Eight pixels are
// three 16-byte vectors; the channel's words are gathered with dword masks and
// pshufd, and put back with pshufd/pshuflw/pshufhw and a word-masked blend.
#pragma once
#include <emmintrin.h>

#include <cstdint>

namespace {

// Eight pixels are 24 words in vectors a (words 0-7), b (8-15), c (16-23);
// pixel k's channel ch is word 3k + ch. Seen as dwords 0..11, G0 = dwords
// {0, 3, 6, 9}, G1 = {1, 4, 7, 10}, G2 = {2, 5, 8, 11}, each gathered by
// masking one dword out of every vector and a pshufd:
//   channel 0: pixel 2j low half of G0[j], pixel 2j+1 high half of G1[j]
//   channel 1: pixel 2j high half of G0[j], pixel 2j+1 low half of G2[j]
//   channel 2: pixel 2j low half of G1[j], pixel 2j+1 high half of G2[j]
inline __m128i Mask32(int d0, int d1, int d2, int d3) { return _mm_setr_epi32(d0, d1, d2, d3); }

inline __m128i Gather0(__m128i a, __m128i b, __m128i c, __m128i half) {
    // [a0, c1, b2, a3] -> [a0, a3, b2, c1]
    const __m128i t = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(a, _mm_and_si128(half, Mask32(-1, 0, 0, -1))),
                     _mm_and_si128(b, _mm_and_si128(half, Mask32(0, 0, -1, 0)))),
        _mm_and_si128(c, _mm_and_si128(half, Mask32(0, -1, 0, 0))));
    return _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 2, 3, 0));
}
inline __m128i Gather1(__m128i a, __m128i b, __m128i c, __m128i half) {
    // [b0, a1, c2, b3] -> [a1, b0, b3, c2]
    const __m128i t = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(a, _mm_and_si128(half, Mask32(0, -1, 0, 0))),
                     _mm_and_si128(b, _mm_and_si128(half, Mask32(-1, 0, 0, -1)))),
        _mm_and_si128(c, _mm_and_si128(half, Mask32(0, 0, -1, 0))));
    return _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1));
}
inline __m128i Gather2(__m128i a, __m128i b, __m128i c, __m128i half) {
    // [c0, b1, a2, c3] -> [a2, b1, c0, c3]
    const __m128i t = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(a, _mm_and_si128(half, Mask32(0, 0, -1, 0))),
                     _mm_and_si128(b, _mm_and_si128(half, Mask32(0, -1, 0, 0)))),
        _mm_and_si128(c, _mm_and_si128(half, Mask32(-1, 0, 0, -1))));
    return _mm_shuffle_epi32(t, _MM_SHUFFLE(3, 0, 1, 2));
}

// The channel of eight pixels held in a (words 0-7), b (8-15), c (16-23).
template <int CH>
inline __m128i Gather8(__m128i a, __m128i b, __m128i c) {
    const __m128i lo = _mm_set1_epi32(0x0000FFFF);
    const __m128i hi = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m128i all = _mm_set1_epi32(-1);
    if constexpr (CH == 0) {
        return _mm_or_si128(Gather0(a, b, c, lo), Gather1(a, b, c, hi));
    } else if constexpr (CH == 1) {
        return _mm_or_si128(_mm_srli_epi32(Gather0(a, b, c, all), 16),
                            _mm_slli_epi32(Gather2(a, b, c, all), 16));
    } else {
        return _mm_or_si128(Gather1(a, b, c, lo), Gather2(a, b, c, hi));
    }
}

// For vector `reg` (0 = a, 1 = b, 2 = c) of eight pixels and channel ch: the
// pshufd / pshuflw / pshufhw that bring the plane words v[k] to the word
// positions 3k + ch - 8*reg, and the mask of those positions.
struct StoreShuffle {
    int dwords;
    int low;
    int high;
    int mask[8];
};

constexpr StoreShuffle MakeStoreShuffle(int ch, int reg) {
    StoreShuffle s{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
    int slot[4] = {0, 0, 0, 0};
    int word[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int half = 0; half < 2; ++half) {
        int used = 0;
        int first = -1;
        for (int p = 4 * half; p < 4 * half + 4; ++p) {
            const int g = 8 * reg + p - ch;
            if (g < 0 || g % 3 != 0 || g / 3 > 7) continue;
            const int k = g / 3;
            const int d = k / 2;
            int which;
            if (used == 0) {
                first = d;
                slot[2 * half] = d;
                slot[2 * half + 1] = d;
                used = 1;
                which = 0;
            } else if (d == first) {
                which = 0;
            } else {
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

// The words of v at the positions of channel CH in vector REG, 0 elsewhere:
// a saturating add or subtract of this changes the channel only.
template <int CH, int REG>
inline __m128i Spread(__m128i v) {
    constexpr StoreShuffle s = MakeStoreShuffle(CH, REG);
    __m128i t = _mm_shuffle_epi32(v, s.dwords);
    t = _mm_shufflelo_epi16(t, s.low);
    t = _mm_shufflehi_epi16(t, s.high);
    const __m128i m = _mm_setr_epi16(
        static_cast<short>(s.mask[0]), static_cast<short>(s.mask[1]), static_cast<short>(s.mask[2]),
        static_cast<short>(s.mask[3]), static_cast<short>(s.mask[4]), static_cast<short>(s.mask[5]),
        static_cast<short>(s.mask[6]), static_cast<short>(s.mask[7]));
    return _mm_and_si128(m, t);
}

// Vector REG with channel CH replaced by the words of v.
template <int CH, int REG>
inline __m128i Place(__m128i frame, __m128i v) {
    constexpr StoreShuffle s = MakeStoreShuffle(CH, REG);
    const __m128i m = _mm_setr_epi16(
        static_cast<short>(s.mask[0]), static_cast<short>(s.mask[1]), static_cast<short>(s.mask[2]),
        static_cast<short>(s.mask[3]), static_cast<short>(s.mask[4]), static_cast<short>(s.mask[5]),
        static_cast<short>(s.mask[6]), static_cast<short>(s.mask[7]));
    return _mm_or_si128(Spread<CH, REG>(v), _mm_andnot_si128(m, frame));
}

template <int CH>
inline __m128i Extract8(const int16_t* src) {
    const __m128i* p = reinterpret_cast<const __m128i*>(src);
    return Gather8<CH>(_mm_loadu_si128(p), _mm_loadu_si128(p + 1), _mm_loadu_si128(p + 2));
}

template <int CH>
inline void Store8(int16_t* dst, __m128i v) {
    __m128i* p = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(p, Place<CH, 0>(_mm_loadu_si128(p), v));
    _mm_storeu_si128(p + 1, Place<CH, 1>(_mm_loadu_si128(p + 1), v));
    _mm_storeu_si128(p + 2, Place<CH, 2>(_mm_loadu_si128(p + 2), v));
}

}  // namespace
