// FFT stages with AVX2 (references: FftFirstStage, FftButterflyStage in
// views/fft.cpp, FftPairsWideReference, FftStageWideReference in
// views/fft_strips.cpp). A row's stages hold two complex values per vector as
// doubles (re, im, re, im); a strip's stages hold the real (or imaginary)
// parts of four lanes per vector. Either way the products and sums of every
// component are the reference's, in its order, and vcvtpd2ps rounds each
// result to float once. No FMA is used.
#include <immintrin.h>

#include <cstddef>

#include "views/kernel_variants.h"

namespace {

inline __m256d Load2(const ComplexF* p) {
    return _mm256_cvtps_pd(_mm_loadu_ps(reinterpret_cast<const float*>(p)));
}
// Two values from separate places (strided twiddles).
inline __m256d Load2(const ComplexF* p0, const ComplexF* p1) {
    const __m128 lo = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)));
    const __m128 both = _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(p1));
    return _mm256_cvtps_pd(both);
}
inline void Store2(ComplexF* p, __m256d v) {
    _mm_storeu_ps(reinterpret_cast<float*>(p), _mm256_cvtpd_ps(v));
}
inline __m128d Load1(const ComplexF* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// ((B.re w.re + A.re) - B.im w.im, (B.im w.re + B.re w.im) + A.im) per complex,
// with wr / wi holding each value's w.re / w.im in both of its lanes.
inline __m256d Butterfly(__m256d a, __m256d b, __m256d wr, __m256d wi) {
    const __m256d p = _mm256_mul_pd(b, wr);                          // (br wr, bi wr)
    const __m256d q = _mm256_mul_pd(_mm256_permute_pd(b, 0x5), wi);  // (bi wi, br wi)
    const __m256d x = _mm256_sub_pd(_mm256_add_pd(p, a), q);
    const __m256d y = _mm256_add_pd(_mm256_add_pd(p, q), a);
    return _mm256_blend_pd(x, y, 0xA);  // re lanes from x, im lanes from y
}

// (w.re, w.re, w'.re, w'.re) and (w.im, ...) from a vector of two twiddles.
inline __m256d Real(__m256d w) { return _mm256_movedup_pd(w); }
inline __m256d Imag(__m256d w) { return _mm256_permute_pd(w, 0xF); }

}  // namespace

void FftFirstStageAvx2(const ComplexF* src, ComplexF* dst, const int32_t* br, int32_t n) {
    for (int32_t k = 0; k < n; k += 2) {
        const __m128d a = Load1(src + br[k]);
        const __m128d b = Load1(src + br[k + 1]);
        const __m128 sum = _mm_cvtpd_ps(_mm_add_pd(a, b));
        const __m128 diff = _mm_cvtpd_ps(_mm_sub_pd(a, b));
        _mm_storeu_ps(reinterpret_cast<float*>(dst + k), _mm_movelh_ps(sum, diff));
    }
}

void FftStageAvx2(const ComplexF* cur, ComplexF* dst, const ComplexF* twiddles, int32_t n,
                  int32_t m) {
    const int32_t g = n / (2 * m);
    const int32_t half = n / 2;
    for (int32_t b = 0; b < g; ++b) {
        const int32_t s = 2 * m * b;
        const ComplexF* a = cur + s;
        const ComplexF* bb = cur + s + m;
        ComplexF* d0 = dst + s;
        ComplexF* d1 = dst + s + m;
        // m is a power of two, at least 2: whole pairs of t.
        for (int32_t t = 0; t < m; t += 2) {
            const __m256d w =
                g == 1 ? Load2(twiddles + t) : Load2(twiddles + t * g, twiddles + (t + 1) * g);
            const __m256d v = g == 1
                                  ? Load2(twiddles + t + half)
                                  : Load2(twiddles + t * g + half, twiddles + (t + 1) * g + half);
            const __m256d x = Load2(a + t);
            const __m256d y = Load2(bb + t);
            Store2(d0 + t, Butterfly(x, y, Real(w), Imag(w)));
            Store2(d1 + t, Butterfly(x, y, Real(v), Imag(v)));
        }
    }
}

void FftPairsWideAvx2(float* strip, int32_t n, int32_t lanes) {
    const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(lanes);
    for (int32_t k = 0; k < n; k += 2) {
        float* x = strip + k * step;
        float* y = x + step;
        // Real parts (lanes 0 .. lanes - 1), then imaginary parts: 2 * lanes floats.
        int32_t c = 0;
        for (; c + 4 <= 2 * lanes; c += 4) {
            const __m256d a = _mm256_cvtps_pd(_mm_loadu_ps(x + c));
            const __m256d b = _mm256_cvtps_pd(_mm_loadu_ps(y + c));
            _mm_storeu_ps(x + c, _mm256_cvtpd_ps(_mm256_add_pd(a, b)));
            _mm_storeu_ps(y + c, _mm256_cvtpd_ps(_mm256_sub_pd(a, b)));
        }
        for (; c < 2 * lanes; ++c) {
            const double a = x[c], b = y[c];
            x[c] = static_cast<float>(a + b);
            y[c] = static_cast<float>(a - b);
        }
    }
}

void FftStageWideAvx2(float* strip, const ComplexF* twiddles, int32_t n, int32_t m, int32_t lanes) {
    const int32_t g = n / (2 * m);
    const int32_t half = n / 2;
    const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(lanes);
    for (int32_t b = 0; b < g; ++b) {
        const int32_t s = 2 * m * b;
        for (int32_t t = 0; t < m; ++t) {
            const ComplexF w = twiddles[t * g];
            const ComplexF v = twiddles[t * g + half];
            const __m256d wr = _mm256_set1_pd(w.re), wi = _mm256_set1_pd(w.im);
            const __m256d vr = _mm256_set1_pd(v.re), vi = _mm256_set1_pd(v.im);
            float* x = strip + (s + t) * step;
            float* y = strip + (s + m + t) * step;
            int32_t c = 0;
            // Four lanes at a time: ((br wr + ar) - bi wi, (bi wr + br wi) + ai).
            for (; c + 4 <= lanes; c += 4) {
                const __m256d ar = _mm256_cvtps_pd(_mm_loadu_ps(x + c));
                const __m256d ai = _mm256_cvtps_pd(_mm_loadu_ps(x + lanes + c));
                const __m256d br = _mm256_cvtps_pd(_mm_loadu_ps(y + c));
                const __m256d bi = _mm256_cvtps_pd(_mm_loadu_ps(y + lanes + c));
                const __m256d xr =
                    _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(br, wr), ar), _mm256_mul_pd(bi, wi));
                const __m256d xi =
                    _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(bi, wr), _mm256_mul_pd(br, wi)), ai);
                const __m256d yr =
                    _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(br, vr), ar), _mm256_mul_pd(bi, vi));
                const __m256d yi =
                    _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(bi, vr), _mm256_mul_pd(br, vi)), ai);
                _mm_storeu_ps(x + c, _mm256_cvtpd_ps(xr));
                _mm_storeu_ps(x + lanes + c, _mm256_cvtpd_ps(xi));
                _mm_storeu_ps(y + c, _mm256_cvtpd_ps(yr));
                _mm_storeu_ps(y + lanes + c, _mm256_cvtpd_ps(yi));
            }
            const double dwr = w.re, dwi = w.im, dvr = v.re, dvi = v.im;
            for (; c < lanes; ++c) {
                const double ar = x[c], ai = x[lanes + c], br = y[c], bi = y[lanes + c];
                x[c] = static_cast<float>((br * dwr + ar) - bi * dwi);
                x[lanes + c] = static_cast<float>((bi * dwr + br * dwi) + ai);
                y[c] = static_cast<float>((br * dvr + ar) - bi * dvi);
                y[lanes + c] = static_cast<float>((bi * dvr + br * dvi) + ai);
            }
        }
    }
}
