// SpectrumRow with SSE2 (reference in views/show_spectrum.cpp): the arithmetic of
// two bins per vector in doubles (sqrtpd, divpd and the products are the
// reference's IEEE operations in its order, cvttpd2dq its truncations), the
// pixels stored one by one.
#include <emmintrin.h>

#include <cmath>
#include <cstddef>

#include "views/kernel_variants.h"

namespace {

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

// Two bins [r0 i0 r1 i1]: their pixels into out[0], out[1].
inline void Two(__m128 bins, __m128d scale, bool phase, PixelYC* out0, PixelYC* out1) {
    const __m128 planar = _mm_shuffle_ps(bins, bins, _MM_SHUFFLE(3, 1, 2, 0));  // r0 r1 i0 i1
    const __m128d re = _mm_cvtps_pd(planar);
    const __m128d im = _mm_cvtps_pd(_mm_movehl_ps(planar, planar));
    const __m128d m = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(re, re), _mm_mul_pd(im, im)));
    const __m128i y = _mm_cvttpd_epi32(_mm_min_pd(_mm_mul_pd(m, scale), _mm_set1_pd(4096.0)));
    __m128i cr = _mm_setzero_si128(), cb = _mm_setzero_si128();
    if (phase) {
        const __m128d live = _mm_cmpgt_pd(m, _mm_setzero_pd());
        // Lanes with m = 0 divide by 1 instead (their cb and cr are masked to 0
        // below): no division by zero, no 0 * infinity.
        const __m128d denominator =
            _mm_or_pd(_mm_and_pd(live, m), _mm_andnot_pd(live, _mm_set1_pd(1.0)));
        const __m128d q = _mm_div_pd(_mm_set1_pd(1024.0), denominator);
        const __m128i keep = _mm_shuffle_epi32(_mm_castpd_si128(live), _MM_SHUFFLE(3, 3, 2, 0));
        cr = _mm_and_si128(_mm_cvttpd_epi32(_mm_mul_pd(re, q)), keep);
        cb = _mm_and_si128(_mm_cvttpd_epi32(_mm_mul_pd(im, q)), keep);
    }
    out0->y = static_cast<int16_t>(_mm_cvtsi128_si32(y));
    out0->cb = static_cast<int16_t>(_mm_cvtsi128_si32(cb));
    out0->cr = static_cast<int16_t>(_mm_cvtsi128_si32(cr));
    out1->y = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srli_si128(y, 4)));
    out1->cb = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srli_si128(cb, 4)));
    out1->cr = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srli_si128(cr, 4)));
}

}  // namespace

void SpectrumRowSse2(const ComplexF* bins, int32_t w, int32_t q, int32_t mirror, double scale,
                     int32_t phase, PixelYC* out) {
    const __m128d s = _mm_set1_pd(scale);
    const bool withPhase = phase != 0;
    int32_t j = 0;
    if (mirror != 0) {
        if (w > 0) out[0] = OnePixel(bins[0], scale, phase);
        j = 1;
        // Columns j, j + 1 show bins q - j, q - j - 1.
        for (; j + 2 <= w; j += 2) {
            const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(bins + (q - j - 1)));
            Two(v, s, withPhase, out + j + 1, out + j);
        }
        for (; j < w; ++j) out[j] = OnePixel(bins[q - j], scale, phase);
    } else {
        for (; j + 2 <= w; j += 2) {
            const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(bins + j));
            Two(v, s, withPhase, out + j, out + j + 1);
        }
        for (; j < w; ++j) out[j] = OnePixel(bins[j], scale, phase);
    }
    if (q / 2 < w) out[q / 2] = PixelYC{4096, 0, 0};
}
