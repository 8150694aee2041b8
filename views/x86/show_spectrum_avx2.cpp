// SpectrumRow with AVX2 (reference in views/show_spectrum.cpp): eight bins per
// step, four doubles per vector. m = sqrt(re*re + im*im), m * scale, 1024 / m
// and the products are the reference's IEEE operations in its order; the
// truncations are cvttpd2dq. min(v, 4096) truncated equals the reference's
// "4096 when v > 4096, else v truncated". Lanes with m = 0 get cb = cr = 0
// and divide 1024 by 1 in place of m, so no floating-point exception rises.
#include <immintrin.h>

#include <cmath>
#include <cstddef>

#include "views/kernel_variants.h"

namespace {

// Words of the three output vectors (24 words = 8 pixels of y, cb, cr) from
// the y, cb and cr vectors of eight words each.
struct Interleave {
    signed char bytes[3][3][16];  // [output vector][component][byte]
};
constexpr Interleave MakeInterleave() {
    Interleave m{};
    for (int out = 0; out < 3; ++out) {
        for (int comp = 0; comp < 3; ++comp) {
            for (int j = 0; j < 8; ++j) {
                const int p = 8 * out + j;
                const bool here = p % 3 == comp;
                m.bytes[out][comp][2 * j] = static_cast<signed char>(here ? 2 * (p / 3) : -128);
                m.bytes[out][comp][2 * j + 1] =
                    static_cast<signed char>(here ? 2 * (p / 3) + 1 : -128);
            }
        }
    }
    return m;
}
constexpr Interleave kInterleave = MakeInterleave();

inline __m128i Mask(int out, int comp) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kInterleave.bytes[out][comp]));
}

struct Four {
    __m128i y, cb, cr;  // int32 lanes
};

// Four bins, given as re and im doubles.
inline Four Pixels(__m256d re, __m256d im, __m256d scale, bool phase) {
    const __m256d m = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im)));
    Four f;
    f.y = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_mul_pd(m, scale), _mm256_set1_pd(4096.0)));
    if (phase) {
        const __m256d live = _mm256_cmp_pd(m, _mm256_setzero_pd(), _CMP_GT_OQ);
        // Lanes with m = 0 divide by 1 instead (their cb and cr are masked to 0
        // below): no division by zero, no 0 * infinity.
        const __m256d q =
            _mm256_div_pd(_mm256_set1_pd(1024.0), _mm256_blendv_pd(_mm256_set1_pd(1.0), m, live));
        const __m128i keep =
            _mm256_cvtpd_epi32(_mm256_and_pd(live, _mm256_set1_pd(-1.0)));  // -1 / 0
        f.cr = _mm_and_si128(_mm256_cvttpd_epi32(_mm256_mul_pd(re, q)), keep);
        f.cb = _mm_and_si128(_mm256_cvttpd_epi32(_mm256_mul_pd(im, q)), keep);
    } else {
        f.cr = _mm_setzero_si128();
        f.cb = _mm_setzero_si128();
    }
    return f;
}

// Bins [r0 i0 r1 i1 r2 i2 r3 i3] (floats) as re and im doubles.
inline void Split(__m256 bins, __m256d& re, __m256d& im) {
    const __m256 planar = _mm256_permutevar8x32_ps(bins, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    re = _mm256_cvtps_pd(_mm256_castps256_ps128(planar));
    im = _mm256_cvtps_pd(_mm256_extractf128_ps(planar, 1));
}

inline void Store8(PixelYC* out, const Four& a, const Four& b) {
    const __m128i y = _mm_packs_epi32(a.y, b.y);
    const __m128i cb = _mm_packs_epi32(a.cb, b.cb);
    const __m128i cr = _mm_packs_epi32(a.cr, b.cr);
    __m128i* p = reinterpret_cast<__m128i*>(out);
    for (int o = 0; o < 3; ++o) {
        const __m128i v = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(y, Mask(o, 0)), _mm_shuffle_epi8(cb, Mask(o, 1))),
            _mm_shuffle_epi8(cr, Mask(o, 2)));
        _mm_storeu_si128(p + o, v);
    }
}

inline PixelYC OnePixel(ComplexF x, double scale, int32_t phase) {
    const double re = x.re, im = x.im;
    const double m = std::sqrt(re * re + im * im);
    PixelYC p{0, 0, 0};
    if (phase != 0 && m > 0.0) {
        const double q = 1024.0 / m;
        p.cr = static_cast<int16_t>(static_cast<int32_t>(re * q));
        p.cb = static_cast<int16_t>(static_cast<int32_t>(im * q));
    }
    const double v = m * scale;
    p.y = v > 4096.0 ? int16_t{4096} : static_cast<int16_t>(static_cast<int32_t>(v));
    return p;
}

}  // namespace

void SpectrumRowAvx2(const ComplexF* bins, int32_t w, int32_t q, int32_t mirror, double scale,
                     int32_t phase, PixelYC* out) {
    const __m256d s = _mm256_set1_pd(scale);
    const bool withPhase = phase != 0;
    int32_t j = 0;
    if (mirror != 0) {
        if (w > 0) out[0] = OnePixel(bins[0], scale, phase);
        j = 1;
        // Columns j .. j + 7 show bins q - j .. q - j - 7: loaded ascending from
        // q - j - 7 and reversed by whole 8-byte bins.
        for (; j + 8 <= w; j += 8) {
            const float* src = reinterpret_cast<const float*>(bins + (q - j - 7));
            const __m256 hi = _mm256_castpd_ps(
                _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_loadu_ps(src)), 0x1B));
            const __m256 lo = _mm256_castpd_ps(
                _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_loadu_ps(src + 8)), 0x1B));
            __m256d re0, im0, re1, im1;
            Split(lo, re0, im0);
            Split(hi, re1, im1);
            Store8(out + j, Pixels(re0, im0, s, withPhase), Pixels(re1, im1, s, withPhase));
        }
        for (; j < w; ++j) out[j] = OnePixel(bins[q - j], scale, phase);
    } else {
        for (; j + 8 <= w; j += 8) {
            const float* src = reinterpret_cast<const float*>(bins + j);
            __m256d re0, im0, re1, im1;
            Split(_mm256_loadu_ps(src), re0, im0);
            Split(_mm256_loadu_ps(src + 8), re1, im1);
            Store8(out + j, Pixels(re0, im0, s, withPhase), Pixels(re1, im1, s, withPhase));
        }
        for (; j < w; ++j) out[j] = OnePixel(bins[j], scale, phase);
    }
    if (q / 2 < w) out[q / 2] = PixelYC{4096, 0, 0};
}
