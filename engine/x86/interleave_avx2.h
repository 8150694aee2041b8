// One component of interleaved PixelYC rows to and from 16-bit words with AVX2,
// used by fused_avx2.cpp (and included by nothing else:
// everything here has internal linkage and is compiled with -mavx2 only).
//
// Sixteen pixels are 48 words in three 32-byte loads; they are regrouped so
// that each 128-bit lane holds eight whole pixels (lane 0 pixels 0-7, lane 1
// pixels 8-15), then pshufb gathers the channel's words (or places new words,
// merged with pblendw) within each lane. Eight pixels use the same masks on
// three 16-byte vectors.
#pragma once
#include <immintrin.h>

#include <cstdint>

namespace {

// Pixel k of eight (k = 0..7) has its channel ch in word 3k + ch of the 24-word
// group, that is in vector (3k + ch) / 8 at word (3k + ch) % 8.
struct GatherMasks {
    signed char bytes[3][16];
};
constexpr GatherMasks MakeGatherMasks(int ch) {
    GatherMasks m{};
    for (int reg = 0; reg < 3; ++reg) {
        for (int k = 0; k < 8; ++k) {
            const int g = 3 * k + ch;
            const bool here = g / 8 == reg;
            m.bytes[reg][2 * k] = static_cast<signed char>(here ? 2 * (g % 8) : -128);
            m.bytes[reg][2 * k + 1] = static_cast<signed char>(here ? 2 * (g % 8) + 1 : -128);
        }
    }
    return m;
}
// Word j of vector reg receives plane word k when 3k + ch = 8*reg + j.
struct PlaceMasks {
    signed char bytes[3][16];
    int blend[3];
};
constexpr PlaceMasks MakePlaceMasks(int ch) {
    PlaceMasks m{};
    for (int reg = 0; reg < 3; ++reg) {
        m.blend[reg] = 0;
        for (int j = 0; j < 8; ++j) {
            const int g = 8 * reg + j - ch;
            const bool here = g >= 0 && g % 3 == 0 && g / 3 < 8;
            m.bytes[reg][2 * j] = static_cast<signed char>(here ? 2 * (g / 3) : -128);
            m.bytes[reg][2 * j + 1] = static_cast<signed char>(here ? 2 * (g / 3) + 1 : -128);
            if (here) m.blend[reg] |= 1 << j;
        }
    }
    return m;
}

// For the three 32-byte vectors of sixteen pixels as they lie in memory (no
// regrouping): word j of lane L of vector reg is frame word 16*reg + 8*L + j,
// which receives pixel k's word when 16*reg + 8*L + j = 3k + ch. The source
// lane holds pixels 0-7 (reg 0, and lane 0 of reg 1) or 8-15 (reg 2, and
// lane 1 of reg 1); -128 gives 0 elsewhere.
struct SpreadMasks {
    signed char bytes[3][32];
};
constexpr SpreadMasks MakeSpreadMasks(int ch) {
    SpreadMasks m{};
    for (int reg = 0; reg < 3; ++reg) {
        for (int lane = 0; lane < 2; ++lane) {
            const int base = reg == 0 ? 0 : (reg == 2 ? 8 : 8 * lane);
            for (int j = 0; j < 8; ++j) {
                const int g = 16 * reg + 8 * lane + j - ch;
                const bool here = g >= 0 && g % 3 == 0;
                const int k = g / 3 - base;
                const int at = 16 * lane + 2 * j;
                m.bytes[reg][at] = static_cast<signed char>(here ? 2 * k : -128);
                m.bytes[reg][at + 1] = static_cast<signed char>(here ? 2 * k + 1 : -128);
            }
        }
    }
    return m;
}

template <int CH>
struct Masks {
    static constexpr GatherMasks gather = MakeGatherMasks(CH);
    static constexpr PlaceMasks place = MakePlaceMasks(CH);
    static constexpr SpreadMasks spread = MakeSpreadMasks(CH);
};

inline __m128i LoadMask(const signed char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m256i BroadcastMask(const signed char* p) {
    return _mm256_broadcastsi128_si256(LoadMask(p));
}

// Sixteen pixels, regrouped: a = words 0-7 | 24-31, b = 8-15 | 32-39,
// c = 16-23 | 40-47.
struct Pixels16 {
    __m256i a, b, c;
};
inline Pixels16 LoadPixels16(const int16_t* words) {
    const __m256i* s = reinterpret_cast<const __m256i*>(words);
    const __m256i y0 = _mm256_loadu_si256(s);
    const __m256i y1 = _mm256_loadu_si256(s + 1);
    const __m256i y2 = _mm256_loadu_si256(s + 2);
    return {_mm256_blend_epi32(y0, y1, 0xF0), _mm256_permute2x128_si256(y0, y2, 0x21),
            _mm256_blend_epi32(y1, y2, 0xF0)};
}
inline void StorePixels16(int16_t* words, const Pixels16& p) {
    __m256i* d = reinterpret_cast<__m256i*>(words);
    _mm256_storeu_si256(d, _mm256_permute2x128_si256(p.a, p.b, 0x20));
    _mm256_storeu_si256(d + 1, _mm256_blend_epi32(p.c, p.a, 0xF0));
    _mm256_storeu_si256(d + 2, _mm256_permute2x128_si256(p.b, p.c, 0x31));
}

// Eight pixels: three 16-byte vectors of 8 words each, in memory order.
struct Pixels8 {
    __m128i a, b, c;
};
inline Pixels8 LoadPixels8(const int16_t* words) {
    const __m128i* s = reinterpret_cast<const __m128i*>(words);
    return {_mm_loadu_si128(s), _mm_loadu_si128(s + 1), _mm_loadu_si128(s + 2)};
}
inline void StorePixels8(int16_t* words, const Pixels8& p) {
    __m128i* d = reinterpret_cast<__m128i*>(words);
    _mm_storeu_si128(d, p.a);
    _mm_storeu_si128(d + 1, p.b);
    _mm_storeu_si128(d + 2, p.c);
}

// The masks of channel CH in registers.
template <int CH>
struct Channel {
    __m256i g0, g1, g2, p0, p1, p2, s0, s1, s2;
    static constexpr int kBlend0 = Masks<CH>::place.blend[0];
    static constexpr int kBlend1 = Masks<CH>::place.blend[1];
    static constexpr int kBlend2 = Masks<CH>::place.blend[2];

    Channel()
        : g0(BroadcastMask(Masks<CH>::gather.bytes[0])),
          g1(BroadcastMask(Masks<CH>::gather.bytes[1])),
          g2(BroadcastMask(Masks<CH>::gather.bytes[2])),
          p0(BroadcastMask(Masks<CH>::place.bytes[0])),
          p1(BroadcastMask(Masks<CH>::place.bytes[1])),
          p2(BroadcastMask(Masks<CH>::place.bytes[2])),
          s0(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Masks<CH>::spread.bytes[0]))),
          s1(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Masks<CH>::spread.bytes[1]))),
          s2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Masks<CH>::spread.bytes[2]))) {}

    // The channel of the sixteen pixels, pixel k in word k.
    __m256i Gather(const Pixels16& p) const {
        return _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(p.a, g0), _mm256_shuffle_epi8(p.b, g1)),
            _mm256_shuffle_epi8(p.c, g2));
    }
    // The pixels with their channel replaced by the words of v.
    Pixels16 Place(const Pixels16& p, __m256i v) const {
        return {_mm256_blend_epi16(p.a, _mm256_shuffle_epi8(v, p0), kBlend0),
                _mm256_blend_epi16(p.b, _mm256_shuffle_epi8(v, p1), kBlend1),
                _mm256_blend_epi16(p.c, _mm256_shuffle_epi8(v, p2), kBlend2)};
    }
    // Sixteen pixels in memory order (48 words at `words`) with e (pixel k in
    // word k) added to, or subtracted from, the channel with saturation: e is
    // spread to the channel's positions with 0 elsewhere, which a saturating
    // add or subtract leaves as it is.
    template <bool kSubtract>
    void Apply(int16_t* words, __m256i e) const {
        __m256i* d = reinterpret_cast<__m256i*>(words);
        const __m256i lo = _mm256_permute2x128_si256(e, e, 0x00);  // pixels 0-7 | 0-7
        const __m256i hi = _mm256_permute2x128_si256(e, e, 0x11);  // pixels 8-15 | 8-15
        const __m256i t0 = _mm256_shuffle_epi8(lo, s0);
        const __m256i t1 = _mm256_shuffle_epi8(e, s1);
        const __m256i t2 = _mm256_shuffle_epi8(hi, s2);
        if constexpr (kSubtract) {
            _mm256_storeu_si256(d, _mm256_subs_epi16(_mm256_loadu_si256(d), t0));
            _mm256_storeu_si256(d + 1, _mm256_subs_epi16(_mm256_loadu_si256(d + 1), t1));
            _mm256_storeu_si256(d + 2, _mm256_subs_epi16(_mm256_loadu_si256(d + 2), t2));
        } else {
            _mm256_storeu_si256(d, _mm256_adds_epi16(_mm256_loadu_si256(d), t0));
            _mm256_storeu_si256(d + 1, _mm256_adds_epi16(_mm256_loadu_si256(d + 1), t1));
            _mm256_storeu_si256(d + 2, _mm256_adds_epi16(_mm256_loadu_si256(d + 2), t2));
        }
    }
    // The same for eight pixels (24 words), e in the low 128 bits.
    template <bool kSubtract>
    void Apply(int16_t* words, __m128i e) const {
        __m128i* d = reinterpret_cast<__m128i*>(words);
        const __m128i t0 = _mm_shuffle_epi8(e, _mm256_castsi256_si128(p0));
        const __m128i t1 = _mm_shuffle_epi8(e, _mm256_castsi256_si128(p1));
        const __m128i t2 = _mm_shuffle_epi8(e, _mm256_castsi256_si128(p2));
        if constexpr (kSubtract) {
            _mm_storeu_si128(d, _mm_subs_epi16(_mm_loadu_si128(d), t0));
            _mm_storeu_si128(d + 1, _mm_subs_epi16(_mm_loadu_si128(d + 1), t1));
            _mm_storeu_si128(d + 2, _mm_subs_epi16(_mm_loadu_si128(d + 2), t2));
        } else {
            _mm_storeu_si128(d, _mm_adds_epi16(_mm_loadu_si128(d), t0));
            _mm_storeu_si128(d + 1, _mm_adds_epi16(_mm_loadu_si128(d + 1), t1));
            _mm_storeu_si128(d + 2, _mm_adds_epi16(_mm_loadu_si128(d + 2), t2));
        }
    }
    __m128i Gather(const Pixels8& p) const {
        return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(p.a, _mm256_castsi256_si128(g0)),
                                         _mm_shuffle_epi8(p.b, _mm256_castsi256_si128(g1))),
                            _mm_shuffle_epi8(p.c, _mm256_castsi256_si128(g2)));
    }
    Pixels8 Place(const Pixels8& p, __m128i v) const {
        return {_mm_blend_epi16(p.a, _mm_shuffle_epi8(v, _mm256_castsi256_si128(p0)), kBlend0),
                _mm_blend_epi16(p.b, _mm_shuffle_epi8(v, _mm256_castsi256_si128(p1)), kBlend1),
                _mm_blend_epi16(p.c, _mm_shuffle_epi8(v, _mm256_castsi256_si128(p2)), kBlend2)};
    }
};

}  // namespace
