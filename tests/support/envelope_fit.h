// The held-out checks' measure of a carrier in a difference (an output less
// its clean source): on one part of a plane (a frame, or one field), d
// demodulated by the carrier's own phase, 2 d e^{-i phase}, fitted by least
// squares with a smooth complex envelope E (1, u, v, uv, u^2 - 1/3,
// v^2 - 1/3, u and v over the part), and the sum over the part's pixels of
// |E|^2 / 2: a steady carrier of amplitude A gives A^2 / 2 per pixel. Tiles
// would count the picture's own content at the frequency; on a residual
// against the clean source there is none, and a smooth envelope counts the
// carrier's pattern only.
#pragma once
#include <cmath>
#include <cstdint>
#include <utility>

namespace envelope {

// d(x, y): the difference at a pixel; phase(x, y): the carrier's phase
// there. The part is the rows first, first + step, ... below h.
template <class Diff, class Phase>
double PartPower(int32_t w, int32_t h, int32_t first, int32_t step, Diff d, Phase phase) {
    const int32_t rows = (h - first + step - 1) / step;
    if (w <= 0 || rows <= 0) return 0.0;
    double m[6][6] = {}, zr[6] = {}, zi[6] = {};
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t y = first + r * step;
        const double v = 2.0 * (r + 0.5) / rows - 1.0;
        for (int32_t x = 0; x < w; ++x) {
            const double u = 2.0 * (x + 0.5) / w - 1.0;
            const double basis[6] = {1.0, u, v, u * v, u * u - 1.0 / 3.0, v * v - 1.0 / 3.0};
            const double p = phase(x, y), dv = d(x, y);
            const double re = 2.0 * dv * std::cos(p), im = -2.0 * dv * std::sin(p);
            for (int i = 0; i < 6; ++i) {
                zr[i] += basis[i] * re;
                zi[i] += basis[i] * im;
                for (int j = i; j < 6; ++j) m[i][j] += basis[i] * basis[j];
            }
        }
    }
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < i; ++j) m[i][j] = m[j][i];
    // solve m c = z (Gauss-Jordan with pivoting; m is well conditioned)
    double a[6][8];
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) a[i][j] = m[i][j];
        a[i][6] = zr[i];
        a[i][7] = zi[i];
    }
    for (int col = 0; col < 6; ++col) {
        int piv = col;
        for (int i = col + 1; i < 6; ++i)
            if (std::abs(a[i][col]) > std::abs(a[piv][col])) piv = i;
        for (int j = 0; j < 8; ++j) std::swap(a[col][j], a[piv][j]);
        const double p = a[col][col];
        if (std::abs(p) < 1e-12) continue;
        for (int j = 0; j < 8; ++j) a[col][j] /= p;
        for (int i = 0; i < 6; ++i) {
            if (i == col) continue;
            const double f = a[i][col];
            for (int j = 0; j < 8; ++j) a[i][j] -= f * a[col][j];
        }
    }
    // sum of |E|^2 / 2 = c^H M c / 2
    double power = 0.0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) power += 0.5 * m[i][j] * (a[i][6] * a[j][6] + a[i][7] * a[j][7]);
    return power;
}

}  // namespace envelope
