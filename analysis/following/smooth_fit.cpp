/*
 * Sums weighted moments of the samples once, then solves the leading terms by terms block twice,
 * for h and for v.
 */
#include "analysis/following/smooth_fit.h"

#include "analysis/analysis_internal.h"

FreqD SmoothFitAt(const SmoothSample* samples, int32_t n, int32_t terms) {
    double m[3][3] = {}, bh[3] = {}, bv[3] = {};
    for (int32_t j = 0; j < n; ++j) {
        const SmoothSample& s = samples[j];
        const double basis[3] = {1.0, s.t, s.t * s.t};
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) m[a][b] += s.w * basis[a] * basis[b];
            bh[a] += s.w * basis[a] * s.f.h;
            bv[a] += s.w * basis[a] * s.f.v;
        }
    }
    double a[9], x[3];
    for (int r = 0; r < terms; ++r) {
        // Packed with a row stride of terms, not 3: for a line, m[1][0] lands in a[2].
        for (int c = 0; c < terms; ++c) a[r * terms + c] = m[r][c];
    }
    FreqD out;
    SolveNormalEquations(a, bh, terms, x);
    // At t = 0 only the constant coefficient counts.
    out.h = x[0];
    SolveNormalEquations(a, bv, terms, x);
    out.v = x[0];
    return out;
}
