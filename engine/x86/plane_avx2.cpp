// ExtractPlane / StorePlane with AVX2 (references in engine/plane.cpp): sixteen
// pixels per step. Three 32-byte loads of the interleaved frame are regrouped so
// that each 128-bit lane holds eight whole pixels (lane 0 pixels 0-7, lane 1
// pixels 8-15); pshufb then gathers the channel's words (or places the plane's
// words, merged with pblendw) within each lane.
#include <immintrin.h>

#include <cstddef>

#include "engine/x86/x86_kernels.h"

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

template <int CH>
struct Masks {
    static constexpr GatherMasks gather = MakeGatherMasks(CH);
    static constexpr PlaceMasks place = MakePlaceMasks(CH);
};

inline __m128i Load128(const signed char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m256i Broadcast128(const signed char* p) { return _mm256_broadcastsi128_si256(Load128(p)); }

template <int CH>
void ExtractRows(int32_t w, int32_t h, int32_t maxW, int16_t* plane, const PixelYC* frame) {
    const int16_t* words = reinterpret_cast<const int16_t*>(frame);
    const GatherMasks& gm = Masks<CH>::gather;
    const __m256i g0 = Broadcast128(gm.bytes[0]);
    const __m256i g1 = Broadcast128(gm.bytes[1]);
    const __m256i g2 = Broadcast128(gm.bytes[2]);
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        const int16_t* src = words + 3 * row;
        int16_t* dst = plane + row;
        int32_t j = 0;
        for (; j + 16 <= w; j += 16) {
            const __m256i* s = reinterpret_cast<const __m256i*>(src + 3 * j);
            const __m256i y0 = _mm256_loadu_si256(s);
            const __m256i y1 = _mm256_loadu_si256(s + 1);
            const __m256i y2 = _mm256_loadu_si256(s + 2);
            const __m256i a = _mm256_blend_epi32(y0, y1, 0xF0);        // words 0-7 | 24-31
            const __m256i b = _mm256_permute2x128_si256(y0, y2, 0x21);  // words 8-15 | 32-39
            const __m256i c = _mm256_blend_epi32(y1, y2, 0xF0);        // words 16-23 | 40-47
            const __m256i v = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(a, g0), _mm256_shuffle_epi8(b, g1)),
                _mm256_shuffle_epi8(c, g2));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j), v);
        }
        for (; j + 8 <= w; j += 8) {
            const __m128i* s = reinterpret_cast<const __m128i*>(src + 3 * j);
            const __m128i v = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(s), _mm256_castsi256_si128(g0)),
                             _mm_shuffle_epi8(_mm_loadu_si128(s + 1), _mm256_castsi256_si128(g1))),
                _mm_shuffle_epi8(_mm_loadu_si128(s + 2), _mm256_castsi256_si128(g2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), v);
        }
        for (; j < w; ++j) dst[j] = src[3 * j + CH];
    }
}

template <int CH>
void StoreRows(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* plane) {
    int16_t* words = reinterpret_cast<int16_t*>(frame);
    const PlaceMasks& pm = Masks<CH>::place;
    constexpr int kBlend0 = Masks<CH>::place.blend[0];
    constexpr int kBlend1 = Masks<CH>::place.blend[1];
    constexpr int kBlend2 = Masks<CH>::place.blend[2];
    const __m256i p0 = Broadcast128(pm.bytes[0]);
    const __m256i p1 = Broadcast128(pm.bytes[1]);
    const __m256i p2 = Broadcast128(pm.bytes[2]);
    for (int32_t r = 0; r < h; ++r) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(r) * maxW;
        int16_t* dst = words + 3 * row;
        const int16_t* src = plane + row;
        int32_t j = 0;
        for (; j + 16 <= w; j += 16) {
            __m256i* d = reinterpret_cast<__m256i*>(dst + 3 * j);
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + j));
            const __m256i y0 = _mm256_loadu_si256(d);
            const __m256i y1 = _mm256_loadu_si256(d + 1);
            const __m256i y2 = _mm256_loadu_si256(d + 2);
            __m256i a = _mm256_blend_epi32(y0, y1, 0xF0);
            __m256i b = _mm256_permute2x128_si256(y0, y2, 0x21);
            __m256i c = _mm256_blend_epi32(y1, y2, 0xF0);
            a = _mm256_blend_epi16(a, _mm256_shuffle_epi8(v, p0), kBlend0);
            b = _mm256_blend_epi16(b, _mm256_shuffle_epi8(v, p1), kBlend1);
            c = _mm256_blend_epi16(c, _mm256_shuffle_epi8(v, p2), kBlend2);
            _mm256_storeu_si256(d, _mm256_permute2x128_si256(a, b, 0x20));
            _mm256_storeu_si256(d + 1, _mm256_blend_epi32(c, a, 0xF0));
            _mm256_storeu_si256(d + 2, _mm256_permute2x128_si256(b, c, 0x31));
        }
        for (; j + 8 <= w; j += 8) {
            __m128i* d = reinterpret_cast<__m128i*>(dst + 3 * j);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
            _mm_storeu_si128(d, _mm_blend_epi16(_mm_loadu_si128(d),
                                                _mm_shuffle_epi8(v, _mm256_castsi256_si128(p0)),
                                                kBlend0));
            _mm_storeu_si128(d + 1, _mm_blend_epi16(_mm_loadu_si128(d + 1),
                                                    _mm_shuffle_epi8(v, _mm256_castsi256_si128(p1)),
                                                    kBlend1));
            _mm_storeu_si128(d + 2, _mm_blend_epi16(_mm_loadu_si128(d + 2),
                                                    _mm_shuffle_epi8(v, _mm256_castsi256_si128(p2)),
                                                    kBlend2));
        }
        for (; j < w; ++j) dst[3 * j + CH] = src[j];
    }
}

}  // namespace

void ExtractPlaneAvx2(int32_t w, int32_t h, int32_t maxW, int16_t* plane, const PixelYC* frame,
                      int32_t channel) {
    switch (channel) {
        case 0: ExtractRows<0>(w, h, maxW, plane, frame); break;
        case 1: ExtractRows<1>(w, h, maxW, plane, frame); break;
        case 2: ExtractRows<2>(w, h, maxW, plane, frame); break;
        default: break;
    }
}

void StorePlaneAvx2(int32_t w, int32_t h, int32_t maxW, PixelYC* frame, const int16_t* plane,
                    int32_t channel) {
    switch (channel) {
        case 0: StoreRows<0>(w, h, maxW, frame, plane); break;
        case 1: StoreRows<1>(w, h, maxW, frame, plane); break;
        case 2: StoreRows<2>(w, h, maxW, frame, plane); break;
        default: break;
    }
}
