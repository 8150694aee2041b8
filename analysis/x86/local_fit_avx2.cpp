// AVX2 row of the local removal: four pixels per step in double lanes, the
// same operations in the same order as the scalar row (no contraction), so the
// results are identical.
#include <immintrin.h>

#include "analysis/analysis_internal.h"
#include "analysis/kernel_variants.h"
#include "analysis/x86/round_sat_avx2.h"

namespace {

// RemoveVaryingRowReference four pixels at a time.
void RemoveVaryingRowAvx2(int16_t* row, const double* ca, const double* sa, const double* u,
                          const double* v, int32_t n) {
    int32_t x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m256d carrier =
            _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(u + x), _mm256_loadu_pd(ca + x)),
                          _mm256_mul_pd(_mm256_loadu_pd(v + x), _mm256_loadu_pd(sa + x)));
        SubtractRoundSat4(row + x, carrier);
    }
    if (x < n) RemoveVaryingRowReference(row + x, ca + x, sa + x, u + x, v + x, n - x);
}

}  // namespace

// Eight columns at a time, all rows of the strip in registers; each column adds
// its rows in order from the top, as the reference does.
void StripSumsAvx2(const int16_t* base, ptrdiff_t stride, int32_t y0, int32_t rows,
                   const double* cb, const double* sb, int32_t w, double* s1, double* sy,
                   double* sr, double* si) {
    int32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        __m256d a1 = _mm256_setzero_pd(), b1 = a1, ay = a1, by = a1, ar = a1, br = a1, ai = a1,
                bi = a1;
        const int16_t* p = base + x;
        for (int32_t r = 0; r < rows; ++r, p += stride) {
            const int32_t y = y0 + r;
            const __m256d c = _mm256_set1_pd(cb[y]), s = _mm256_set1_pd(sb[y]),
                          yd = _mm256_set1_pd(static_cast<double>(y));
            const __m256i v32 =
                _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            const __m256d va = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v32));
            const __m256d vb = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v32, 1));
            a1 = _mm256_add_pd(a1, va);
            b1 = _mm256_add_pd(b1, vb);
            ay = _mm256_add_pd(ay, _mm256_mul_pd(va, yd));
            by = _mm256_add_pd(by, _mm256_mul_pd(vb, yd));
            ar = _mm256_add_pd(ar, _mm256_mul_pd(va, c));
            br = _mm256_add_pd(br, _mm256_mul_pd(vb, c));
            ai = _mm256_add_pd(ai, _mm256_mul_pd(va, s));
            bi = _mm256_add_pd(bi, _mm256_mul_pd(vb, s));
        }
        _mm256_storeu_pd(s1 + x, a1);
        _mm256_storeu_pd(s1 + x + 4, b1);
        _mm256_storeu_pd(sy + x, ay);
        _mm256_storeu_pd(sy + x + 4, by);
        _mm256_storeu_pd(sr + x, ar);
        _mm256_storeu_pd(sr + x + 4, br);
        _mm256_storeu_pd(si + x, ai);
        _mm256_storeu_pd(si + x + 4, bi);
    }
    if (x < w)
        StripSumsReference(base + x, stride, y0, rows, cb, sb, w - x, s1 + x, sy + x, sr + x,
                           si + x);
}

namespace {

// u and v at [a, b) four at a time: u = u0 + (x - c0) * gu, v likewise, or u0
// and v0 when flat. The last store may run up to three values past b; the next
// span (or the slack after the row) takes them.
template <bool kFlat>
void Span(int32_t a, int32_t b, double u0, double v0, double gu, double gv, double c0, double* u,
          double* v) {
    const __m256d U0 = _mm256_set1_pd(u0), V0 = _mm256_set1_pd(v0), GU = _mm256_set1_pd(gu),
                  GV = _mm256_set1_pd(gv), C0 = _mm256_set1_pd(c0);
    const __m128i step = _mm_setr_epi32(0, 1, 2, 3);
    for (int32_t x = a; x < b; x += 4) {
        if (kFlat) {
            _mm256_storeu_pd(u + x, U0);
            _mm256_storeu_pd(v + x, V0);
        } else {
            const __m256d d =
                _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(x), step)), C0);
            _mm256_storeu_pd(u + x, _mm256_add_pd(U0, _mm256_mul_pd(d, GU)));
            _mm256_storeu_pd(v + x, _mm256_add_pd(V0, _mm256_mul_pd(d, GV)));
        }
    }
}

}  // namespace

// The spans in order from the left, so every column ends with its own span's
// values; then the row as RemoveVaryingRowAvx2.
void RemoveInterpolatedRowAvx2(int16_t* row, const double* ca, const double* sa,
                               const VaryingRow& r, double* u, double* v, int32_t w) {
    Span<true>(0, r.xa[0], r.cu[0], r.cv[0], 0.0, 0.0, 0.0, u, v);
    for (int32_t k = 0; k + 1 < r.n; ++k) {
        Span<false>(r.xa[k], r.xa[k + 1], r.cu[k], r.cv[k], r.du[k], r.dv[k], r.centre[k], u, v);
    }
    Span<true>(r.xa[r.n - 1], w, r.cu[r.n - 1], r.cv[r.n - 1], 0.0, 0.0, 0.0, u, v);
    RemoveVaryingRowAvx2(row, ca, sa, u, v, w);
}
