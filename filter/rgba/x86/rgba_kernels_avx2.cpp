// AVX2 row kernels of the RGBA conversion: eight pixels per step in 32-bit
// lanes, the same integer arithmetic as the references (rgba_kernels.cpp).
#include <immintrin.h>

#include <cmath>

#include "filter/rgba/kernel_variants.h"
#include "filter/rgba/rgba_kernels.h"

namespace {

// The coefficients of one component as 16-bit pairs for madd: (c0, c2) against
// the words (R, B) of a pixel, (c1, 0) against (G, A).
struct UnitCoef {
    __m256i rb, g;
};
inline UnitCoef MakeUnitCoef(int32_t channel) {
    const uint32_t c0 = static_cast<uint16_t>(kRgbaUnitCoef[channel][0]);
    const uint32_t c1 = static_cast<uint16_t>(kRgbaUnitCoef[channel][1]);
    const uint32_t c2 = static_cast<uint16_t>(kRgbaUnitCoef[channel][2]);
    return UnitCoef{_mm256_set1_epi32(static_cast<int32_t>(c0 | (c2 << 16))),
                    _mm256_set1_epi32(static_cast<int32_t>(c1))};
}

// Units of eight packed pixels (32-bit lanes): (c0 R + c1 G + c2 B + 512) >> 10,
// every product and sum exact in 32 bits.
inline __m256i Units8(__m256i px, const UnitCoef& k) {
    const __m256i words = _mm256_set1_epi32(0x00FF00FF);
    const __m256i rb = _mm256_and_si256(px, words);
    const __m256i ga = _mm256_and_si256(_mm256_srli_epi32(px, 8), words);
    const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(rb, k.rb), _mm256_madd_epi16(ga, k.g));
    return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(512)), 10);
}

// d clamped to int16 as the word pairs (d, 2) for Back8. Every coefficient of
// the way back is at least 1410 in size, so a change of 32767 or more already
// moves a sample by more than 255 and clamping d leaves the clamped sample as
// it was.
inline __m256i BackWords(__m256i d) {
    const __m256i c =
        _mm256_min_epi32(_mm256_max_epi32(d, _mm256_set1_epi32(-32768)), _mm256_set1_epi32(32767));
    return _mm256_or_si256(_mm256_and_si256(c, _mm256_set1_epi32(0xFFFF)),
                           _mm256_set1_epi32(2 << 16));
}

// (coef * d + 32768) >> 16 from BackWords(d): coef * d + 16384 * 2 in madd.
inline __m256i Back8(__m256i dw, int32_t coef) {
    const uint32_t pair = static_cast<uint16_t>(coef) | (16384u << 16);
    return _mm256_srai_epi32(_mm256_madd_epi16(dw, _mm256_set1_epi32(static_cast<int32_t>(pair))),
                             16);
}

inline __m256i Clamp255(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight pixels px (stored at p) moved by d (32-bit lanes) of component
// `channel`; pixels with d = 0 or alpha 0 keep their bytes. kSkip: when all
// eight keep them nothing is stored (worth its branch where changes are rare).
template <bool kSkip>
inline void Move8(__m256i* p, __m256i px, __m256i d, int32_t channel) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i clear = _mm256_cmpeq_epi32(_mm256_and_si256(px, alpha), zero);
    // Lanes to keep: no change, or alpha 0.
    const __m256i keep = _mm256_or_si256(_mm256_cmpeq_epi32(d, zero), clear);
    if (kSkip && _mm256_movemask_epi8(keep) == -1) return;
    if (channel == 0) {
        // (4096 d + 32768) >> 16 = (d + 8) >> 4 exactly. The shift s, limited
        // to 255 either way, goes onto R, G and B in bytes with unsigned
        // saturation, which is the clamp to 0..255; d = 0 gives s = 0.
        const __m256i s = _mm256_srai_epi32(_mm256_add_epi32(d, _mm256_set1_epi32(8)), 4);
        const __m256i up =
            _mm256_andnot_si256(clear, _mm256_min_epi32(_mm256_max_epi32(s, zero), byte));
        const __m256i down = _mm256_andnot_si256(
            clear, _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(zero, s), zero), byte));
        const __m256i spread =
            _mm256_setr_epi8(0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1, 0, 0, 0, -1, 4,
                             4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1);
        const __m256i moved =
            _mm256_subs_epu8(_mm256_adds_epu8(px, _mm256_shuffle_epi8(up, spread)),
                             _mm256_shuffle_epi8(down, spread));
        _mm256_storeu_si256(p, moved);
        return;
    }
    const __m256i dw = BackWords(d);
    __m256i r = _mm256_and_si256(px, byte);
    __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8), byte);
    __m256i b = _mm256_and_si256(_mm256_srli_epi32(px, 16), byte);
    if (channel == 1) {
        g = _mm256_add_epi32(g, Back8(dw, -1410));
        b = _mm256_add_epi32(b, Back8(dw, 7258));
    } else {
        r = _mm256_add_epi32(r, Back8(dw, 5743));
        g = _mm256_add_epi32(g, Back8(dw, -2925));
    }
    __m256i moved = _mm256_or_si256(Clamp255(r), _mm256_slli_epi32(Clamp255(g), 8));
    moved = _mm256_or_si256(moved, _mm256_slli_epi32(Clamp255(b), 16));
    moved = _mm256_or_si256(moved, _mm256_and_si256(px, alpha));
    _mm256_storeu_si256(p, _mm256_blendv_epi8(moved, px, keep));
}

// RoundSat(p - (u * ca + v * sa)) of four units in double lanes: clamp (NaN to
// -32768), then floor(t + 0.5) by truncation of a positive value. kInRange:
// the caller knows |t| stays within int16, where the clamp changes nothing.
template <bool kInRange>
inline __m128i LessCarrier4(__m128i p, const double* ca, const double* sa, __m256d vu, __m256d vv) {
    const __m256d carrier = _mm256_add_pd(_mm256_mul_pd(vu, _mm256_loadu_pd(ca)),
                                          _mm256_mul_pd(vv, _mm256_loadu_pd(sa)));
    __m256d c = _mm256_sub_pd(_mm256_cvtepi32_pd(p), carrier);
    if (!kInRange) {
        const __m256d lo = _mm256_set1_pd(-32768.0), hi = _mm256_set1_pd(32767.0);
        const __m256d t = c;
        c = _mm256_blendv_pd(hi, t, _mm256_cmp_pd(t, hi, _CMP_LE_OQ));
        c = _mm256_blendv_pd(lo, c, _mm256_cmp_pd(t, lo, _CMP_GE_OQ));
    }
    return _mm_sub_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(c, _mm256_set1_pd(32768.5))),
                         _mm_set1_epi32(32768));
}

template <bool kInRange>
void RemoveRowCarrier(uint8_t* rgba, int32_t n, int32_t channel, const double* ca, const double* sa,
                      double u, double v) {
    const UnitCoef k = MakeUnitCoef(channel);
    const __m256d vu = _mm256_set1_pd(u), vv = _mm256_set1_pd(v);
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256i* p = reinterpret_cast<__m256i*>(rgba + 4 * x);
        const __m256i px = _mm256_loadu_si256(p);
        const __m256i units = Units8(px, k);
        const __m128i a =
            LessCarrier4<kInRange>(_mm256_castsi256_si128(units), ca + x, sa + x, vu, vv);
        const __m128i b = LessCarrier4<kInRange>(_mm256_extracti128_si256(units, 1), ca + x + 4,
                                                 sa + x + 4, vu, vv);
        Move8<false>(p, px, _mm256_sub_epi32(_mm256_set_m128i(b, a), units), channel);
    }
    if (x < n) RemoveRgbaRowCarrierReference(rgba + 4 * x, n - x, channel, ca + x, sa + x, u, v);
}

}  // namespace

void RgbaRowToUnitsAvx2(const uint8_t* rgba, int32_t n, int32_t channel, int16_t* out) {
    const UnitCoef k = MakeUnitCoef(channel);
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 4 * x + 32));
        // packs works within 128-bit lanes: reorder the quadwords afterwards.
        const __m256i p = _mm256_packs_epi32(Units8(a, k), Units8(b, k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_permute4x64_epi64(p, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    if (x < n) RgbaRowToUnitsReference(rgba + 4 * x, n - x, channel, out + x);
}

void ApplyRgbaRowChangeAvx2(uint8_t* rgba, int32_t n, int32_t channel, const int16_t* after) {
    const UnitCoef k = MakeUnitCoef(channel);
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256i* p = reinterpret_cast<__m256i*>(rgba + 4 * x);
        const __m256i px = _mm256_loadu_si256(p);
        const __m256i u =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(after + x)));
        Move8<true>(p, px, _mm256_sub_epi32(u, Units8(px, k)), channel);
    }
    if (x < n) ApplyRgbaRowChangeReference(rgba + 4 * x, n - x, channel, after + x);
}

void RemoveRgbaRowCarrierAvx2(uint8_t* rgba, int32_t n, int32_t channel, const double* ca,
                              const double* sa, double u, double v) {
    // |u * ca + v * sa| <= |u| + |v| with |ca|, |sa| <= 1, and units lie within
    // 4080 of 0 (false for a NaN).
    if (std::fabs(u) + std::fabs(v) <= 16384.0) {
        RemoveRowCarrier<true>(rgba, n, channel, ca, sa, u, v);
    } else {
        RemoveRowCarrier<false>(rgba, n, channel, ca, sa, u, v);
    }
}
