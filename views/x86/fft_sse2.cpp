// FFT stages with SSE2 (references: FftFirstStage, FftButterflyStage in
// views/fft.cpp, FftPairsWideReference, FftStageWideReference in
// views/fft_strips.cpp). A row's stages hold one complex value per vector as
// two doubles (re, im), a strip's stages the real (or imaginary) parts of two
// lanes: the products and sums of every component are the reference's, in its
// order, and cvtpd2ps rounds each result to float once, as its casts do.
#include <emmintrin.h>

#include <cstddef>

#include "views/kernel_variants.h"

namespace {

inline __m128d Load(const ComplexF* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline void Store(ComplexF* p, __m128d v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

// ((B.re w.re + A.re) - B.im w.im, (B.im w.re + B.re w.im) + A.im), with
// wr = (w.re, w.re) and wi = (w.im, w.im).
inline __m128d Butterfly(__m128d a, __m128d b, __m128d wr, __m128d wi) {
    const __m128d p = _mm_mul_pd(b, wr);                        // (br wr, bi wr)
    const __m128d q = _mm_mul_pd(_mm_shuffle_pd(b, b, 1), wi);  // (bi wi, br wi)
    const __m128d x = _mm_sub_pd(_mm_add_pd(p, a), q);
    const __m128d y = _mm_add_pd(_mm_add_pd(p, q), a);
    return _mm_move_sd(y, x);  // (x.re, y.im)
}

}  // namespace

void FftFirstStageSse2(const ComplexF* src, ComplexF* dst, const int32_t* br, int32_t n) {
    for (int32_t k = 0; k < n; k += 2) {
        const __m128d a = Load(src + br[k]);
        const __m128d b = Load(src + br[k + 1]);
        Store(dst + k, _mm_add_pd(a, b));
        Store(dst + k + 1, _mm_sub_pd(a, b));
    }
}

void FftStageSse2(const ComplexF* cur, ComplexF* dst, const ComplexF* twiddles, int32_t n,
                  int32_t m) {
    const int32_t g = n / (2 * m);
    const int32_t half = n / 2;
    for (int32_t b = 0; b < g; ++b) {
        const int32_t s = 2 * m * b;
        for (int32_t t = 0; t < m; ++t) {
            const __m128d w = Load(twiddles + t * g);
            const __m128d v = Load(twiddles + t * g + half);
            const __m128d a = Load(cur + s + t);
            const __m128d bb = Load(cur + s + m + t);
            Store(dst + s + t, Butterfly(a, bb, _mm_unpacklo_pd(w, w), _mm_unpackhi_pd(w, w)));
            Store(dst + s + m + t, Butterfly(a, bb, _mm_unpacklo_pd(v, v), _mm_unpackhi_pd(v, v)));
        }
    }
}

void FftPairsWideSse2(float* strip, int32_t n, int32_t lanes) {
    const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(lanes);
    for (int32_t k = 0; k < n; k += 2) {
        float* x = strip + k * step;
        float* y = x + step;
        // Real parts (lanes 0 .. lanes - 1), then imaginary parts: 2 * lanes floats.
        int32_t c = 0;
        for (; c + 4 <= 2 * lanes; c += 4) {
            const __m128 a = _mm_loadu_ps(x + c);
            const __m128 b = _mm_loadu_ps(y + c);
            const __m128d a0 = _mm_cvtps_pd(a), a1 = _mm_cvtps_pd(_mm_movehl_ps(a, a));
            const __m128d b0 = _mm_cvtps_pd(b), b1 = _mm_cvtps_pd(_mm_movehl_ps(b, b));
            _mm_storeu_ps(x + c, _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(a0, b0)),
                                               _mm_cvtpd_ps(_mm_add_pd(a1, b1))));
            _mm_storeu_ps(y + c, _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(a0, b0)),
                                               _mm_cvtpd_ps(_mm_sub_pd(a1, b1))));
        }
        for (; c < 2 * lanes; ++c) {
            const double a = x[c], b = y[c];
            x[c] = static_cast<float>(a + b);
            y[c] = static_cast<float>(a - b);
        }
    }
}

namespace {

// Two lanes: x = ((br wr + ar) - bi wi, (bi wr + br wi) + ai) per lane.
inline void Butterfly2(__m128d ar, __m128d ai, __m128d br, __m128d bi, __m128d wr, __m128d wi,
                       __m128d& xr, __m128d& xi) {
    xr = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(br, wr), ar), _mm_mul_pd(bi, wi));
    xi = _mm_add_pd(_mm_add_pd(_mm_mul_pd(bi, wr), _mm_mul_pd(br, wi)), ai);
}

inline __m128d Load2f(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline void Store2f(float* p, __m128d v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(v)));
}

}  // namespace

void FftStageWideSse2(float* strip, const ComplexF* twiddles, int32_t n, int32_t m, int32_t lanes) {
    const int32_t g = n / (2 * m);
    const int32_t half = n / 2;
    const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(lanes);
    for (int32_t b = 0; b < g; ++b) {
        const int32_t s = 2 * m * b;
        for (int32_t t = 0; t < m; ++t) {
            const ComplexF w = twiddles[t * g];
            const ComplexF v = twiddles[t * g + half];
            const __m128d wr = _mm_set1_pd(w.re), wi = _mm_set1_pd(w.im);
            const __m128d vr = _mm_set1_pd(v.re), vi = _mm_set1_pd(v.im);
            float* x = strip + (s + t) * step;
            float* y = strip + (s + m + t) * step;
            int32_t c = 0;
            for (; c + 2 <= lanes; c += 2) {
                const __m128d ar = Load2f(x + c), ai = Load2f(x + lanes + c);
                const __m128d br = Load2f(y + c), bi = Load2f(y + lanes + c);
                __m128d xr, xi, yr, yi;
                Butterfly2(ar, ai, br, bi, wr, wi, xr, xi);
                Butterfly2(ar, ai, br, bi, vr, vi, yr, yi);
                Store2f(x + c, xr);
                Store2f(x + lanes + c, xi);
                Store2f(y + c, yr);
                Store2f(y + lanes + c, yi);
            }
            for (; c < lanes; ++c) {
                const double ar = x[c], ai = x[lanes + c], br = y[c], bi = y[lanes + c];
                x[c] = static_cast<float>((br * static_cast<double>(w.re) + ar) -
                                          bi * static_cast<double>(w.im));
                x[lanes + c] = static_cast<float>(
                    (bi * static_cast<double>(w.re) + br * static_cast<double>(w.im)) + ai);
                y[c] = static_cast<float>((br * static_cast<double>(v.re) + ar) -
                                          bi * static_cast<double>(v.im));
                y[lanes + c] = static_cast<float>(
                    (bi * static_cast<double>(v.re) + br * static_cast<double>(v.im)) + ai);
            }
        }
    }
}
