// One component of interleaved PixelYC rows to and from 16-bit words with SSE2
// only (no pshufb), used by fused_sse2.cpp (and included
// by nothing else: everything here has internal linkage).
//
// Eight pixels are 24 words in vectors a (words 0-7), b (8-15), c (16-23);
// pixel k's channel ch is word 3k + ch. Since 3 and 8 are coprime, the eight
// words 3k + ch fall on eight different positions 3k + ch mod 8, so masking
// the channel out of a, b and c and or-ing them gives one vector t holding
// every pixel once: t[j] = pixel 3(j - ch) mod 8 (the channel order). Even
// pixels k = 2d sit at j = 6d + ch mod 8, all in the low halves of t's dwords
// when ch is even and all in the high halves when ch is odd (odd pixels in
// the other halves), so two pshufd and a word merge (masks, or 16-bit shifts)
// take t to pixel order and back.
#pragma once
#include <emmintrin.h>

#include <cstdint>

namespace {

// The pshufd selectors between pixel order (dword d = pixels 2d, 2d+1) and
// channel order, and the word masks of the channel in a, b, c.
struct ChannelOrder {
    int evenFrom;  // pixel order <- t: dword d from the t dword holding pixel 2d
    int oddFrom;   // ... from the t dword holding pixel 2d + 1
    int lowFrom;   // t <- pixel order: dword D from the dword holding t's low word
    int highFrom;  // ... holding t's high word
    int mask[3][8];
};

constexpr int Mod8(int v) { return ((v % 8) + 8) % 8; }

constexpr ChannelOrder MakeChannelOrder(int ch) {
    ChannelOrder o{0, 0, 0, 0, {}};
    for (int d = 0; d < 4; ++d) {
        o.evenFrom |= (Mod8(6 * d + ch) / 2) << (2 * d);
        o.oddFrom |= (Mod8(6 * d + 3 + ch) / 2) << (2 * d);
        o.lowFrom |= (Mod8(3 * (2 * d - ch)) / 2) << (2 * d);
        o.highFrom |= (Mod8(3 * (2 * d + 1 - ch)) / 2) << (2 * d);
    }
    for (int reg = 0; reg < 3; ++reg) {
        for (int j = 0; j < 8; ++j) {
            const int g = 8 * reg + j - ch;
            o.mask[reg][j] = (g >= 0 && g % 3 == 0 && g / 3 < 8) ? -1 : 0;
        }
    }
    return o;
}

template <int CH>
struct Order {
    static constexpr ChannelOrder o = MakeChannelOrder(CH);
};

template <int CH, int REG>
inline __m128i ChannelMask() {
    constexpr ChannelOrder o = MakeChannelOrder(CH);
    return _mm_setr_epi16(static_cast<short>(o.mask[REG][0]), static_cast<short>(o.mask[REG][1]),
                          static_cast<short>(o.mask[REG][2]), static_cast<short>(o.mask[REG][3]),
                          static_cast<short>(o.mask[REG][4]), static_cast<short>(o.mask[REG][5]),
                          static_cast<short>(o.mask[REG][6]), static_cast<short>(o.mask[REG][7]));
}

// Words from u in the low halves of the dwords and from v in the high halves;
// with `shift`, the high halves of u and the low halves of v, moved across.
template <bool kShift>
inline __m128i MergeHalves(__m128i u, __m128i v) {
    if constexpr (kShift) {
        return _mm_or_si128(_mm_srli_epi32(u, 16), _mm_slli_epi32(v, 16));
    } else {
        const __m128i lo = _mm_set1_epi32(0x0000FFFF);
        return _mm_or_si128(_mm_and_si128(u, lo), _mm_andnot_si128(lo, v));
    }
}

// The channel of eight pixels held in a (words 0-7), b (8-15), c (16-23), in
// pixel order.
template <int CH>
inline __m128i Gather8(__m128i a, __m128i b, __m128i c) {
    constexpr ChannelOrder o = Order<CH>::o;
    const __m128i t = _mm_or_si128(_mm_or_si128(_mm_and_si128(a, ChannelMask<CH, 0>()),
                                                _mm_and_si128(b, ChannelMask<CH, 1>())),
                                   _mm_and_si128(c, ChannelMask<CH, 2>()));
    return MergeHalves<(CH & 1) != 0>(_mm_shuffle_epi32(t, o.evenFrom),
                                      _mm_shuffle_epi32(t, o.oddFrom));
}

// Eight words in pixel order rearranged to the channel order: word j of the
// result belongs at position j of whichever of a, b, c has the channel there.
template <int CH>
inline __m128i ToChannelOrder(__m128i v) {
    constexpr ChannelOrder o = Order<CH>::o;
    return MergeHalves<(CH & 1) != 0>(_mm_shuffle_epi32(v, o.lowFrom),
                                      _mm_shuffle_epi32(v, o.highFrom));
}

// Words of t (channel order) at the channel's positions of vector REG, 0
// elsewhere: a saturating add or subtract of this changes the channel only.
template <int CH, int REG>
inline __m128i Spread(__m128i t) {
    return _mm_and_si128(t, ChannelMask<CH, REG>());
}

// Vector REG with the channel replaced by the words of t (channel order).
template <int CH, int REG>
inline __m128i Place(__m128i frame, __m128i t) {
    const __m128i m = ChannelMask<CH, REG>();
    return _mm_or_si128(_mm_and_si128(m, t), _mm_andnot_si128(m, frame));
}

template <int CH>
inline __m128i Extract8(const int16_t* src) {
    const __m128i* p = reinterpret_cast<const __m128i*>(src);
    return Gather8<CH>(_mm_loadu_si128(p), _mm_loadu_si128(p + 1), _mm_loadu_si128(p + 2));
}

template <int CH>
inline void Store8(int16_t* dst, __m128i v) {
    __m128i* p = reinterpret_cast<__m128i*>(dst);
    const __m128i t = ToChannelOrder<CH>(v);
    _mm_storeu_si128(p, Place<CH, 0>(_mm_loadu_si128(p), t));
    _mm_storeu_si128(p + 1, Place<CH, 1>(_mm_loadu_si128(p + 1), t));
    _mm_storeu_si128(p + 2, Place<CH, 2>(_mm_loadu_si128(p + 2), t));
}

}  // namespace
