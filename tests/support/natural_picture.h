// Seeded stand-ins for camera pictures in the filter's luma units: smooth
// gradients, soft blobs, objects with blurred edges, fine texture and noise —
// the kind of content whose spectrum piles up near DC and along edge ridges.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/support/test_rng.h"

// The tests' generator (support/test_rng.h) with a seeding of its own and
// real-valued draws.
struct PictureRng : TestRng {
    // The base class's own seeding is overwritten at once. The arithmetic wraps modulo 2^64, and
    // since the multiplier is odd, different seeds give different values.
    explicit PictureRng(uint64_t seed) : TestRng(0) {
        state = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    }
    // The factor is 2^-53, so the 53 bits left by the shift map to multiples of 2^-53 from 0 up
    // to, but not including, 1.
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    // Box-Muller transform, keeping only the cosine value, so each call uses up two draws. The
    // lower bound on u matters when the draw is exactly 0, where the logarithm would be infinite.
    double Gauss() {
        const double u = std::max(Uniform(), 1e-300), v = Uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

// Sizes are in luma units. Changing a count, or switching texture or a noise off with 0, also
// changes how many draws are taken, and so alters everything generated after that point.
struct PictureStyle {
    // This is a scale rather than the actual change: each slope is this value times a draw from
    // -1..1, and the bow is at most half of it.
    double gradient = 600.0;  // luma change across the frame
    int blobs = 8;
    int objects = 5;            // discs and rotated rectangles with soft edges
    double texture = 25.0;      // amplitude of fine value noise
    double gaussNoise = 4.0;    // sigma
    double uniformNoise = 0.0;  // half-width
};

// Picture without any carrier, as doubles (for adding a carrier before rounding).
inline std::vector<double> NaturalPicture(int32_t w, int32_t h, uint64_t seed,
                                          const PictureStyle& st) {
    // A single generator feeds slopes, blobs, objects, texture and noise in that order. A draw
    // added or removed in one stage gives every later stage different values for the same seed.
    PictureRng rng(seed);
    std::vector<double> p(static_cast<size_t>(w) * h);
    const double gx = st.gradient * rng.Uniform(-1.0, 1.0),
                 gy = st.gradient * rng.Uniform(-1.0, 1.0);
    const double bow = st.gradient * rng.Uniform(-0.5, 0.5);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Pixel centres are mapped to -0.5..0.5; for w = 4, u is -0.375, -0.125, 0.125, 0.375.
            // The mean of u^2 + v^2 over that square is 1/6, so subtracting it keeps the bow from
            // shifting the average level away from 2048.
            const double u = (x + 0.5) / w - 0.5, v = (y + 0.5) / h - 0.5;
            p[static_cast<size_t>(y) * w + x] =
                2048.0 + gx * u + gy * v + bow * (u * u + v * v - 1.0 / 6.0);
        }
    }
    const double side = std::min(w, h);
    for (int b = 0; b < st.blobs; ++b) {
        const double cx = rng.Uniform(0, w), cy = rng.Uniform(0, h);
        const double sx = side * rng.Uniform(0.03, 0.2), sy = side * rng.Uniform(0.03, 0.2);
        const double amp = rng.Uniform(120, 450) * (rng.Uniform() < 0.5 ? -1 : 1);
        // The blob is cut off at 4 sigma, where it has dropped to exp(-8), about 0.15 units for
        // the largest amplitude of 450, so the cut leaves no visible edge.
        const int32_t x0 = std::max(0, static_cast<int32_t>(cx - 4 * sx)),
                      x1 = std::min(w, static_cast<int32_t>(cx + 4 * sx) + 1);
        const int32_t y0 = std::max(0, static_cast<int32_t>(cy - 4 * sy)),
                      y1 = std::min(h, static_cast<int32_t>(cy + 4 * sy) + 1);
        for (int32_t y = y0; y < y1; ++y) {
            const double ey = (y - cy) / sy;
            for (int32_t x = x0; x < x1; ++x) {
                const double ex = (x - cx) / sx;
                p[static_cast<size_t>(y) * w + x] += amp * std::exp(-0.5 * (ex * ex + ey * ey));
            }
        }
    }
    for (int o = 0; o < st.objects; ++o) {
        const double cx = rng.Uniform(0, w), cy = rng.Uniform(0, h);
        const double rx = side * rng.Uniform(0.04, 0.25), ry = side * rng.Uniform(0.04, 0.25);
        // Half a turn covers every orientation, because both shapes look the same when rotated by
        // 180 degrees.
        const double ang = rng.Uniform(0, 3.141592653589793);
        const double ca = std::cos(ang), sa = std::sin(ang);
        const bool disc = rng.Uniform() < 0.5;
        const double amp = rng.Uniform(80, 350) * (rng.Uniform() < 0.5 ? -1 : 1);
        const double blur = rng.Uniform(0.6, 2.5);  // edge width in pixels
        // A rectangle's corner lies at most sqrt(2) = 1.414 times the longer half-side from the
        // centre, so the factor 1.5 covers it at any angle. The 10 pixels leave room for the soft
        // edge.
        const double reach = std::max(rx, ry) * 1.5 + 10;
        const int32_t x0 = std::max(0, static_cast<int32_t>(cx - reach)),
                      x1 = std::min(w, static_cast<int32_t>(cx + reach) + 1);
        const int32_t y0 = std::max(0, static_cast<int32_t>(cy - reach)),
                      y1 = std::min(h, static_cast<int32_t>(cy + reach) + 1);
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                const double dx = x - cx, dy = y - cy;
                // Rotates the offset into the object's own axes, where rx and ry are its
                // half-extents.
                const double u = ca * dx + sa * dy, v = -sa * dx + ca * dy;
                // signed distance to the outline (approximate for the ellipse)
                double dist;
                if (disc) {
                    const double rr = std::sqrt((u / rx) * (u / rx) + (v / ry) * (v / ry));
                    // The scaled radius is 1 on the outline; multiplying by the shorter half-axis
                    // turns it into pixels, exactly so for a circle.
                    dist = (rr - 1.0) * std::min(rx, ry);
                } else {
                    dist = std::max(std::abs(u) - rx, std::abs(v) - ry);
                }
                // Logistic edge: the full amplitude deep inside, half of it on the outline,
                // nothing far outside. One blur width out, 1 / (1 + e^1.7) = 0.15 of it is left,
                // close to a Gaussian-blurred step.
                p[static_cast<size_t>(y) * w + x] += amp / (1.0 + std::exp(dist / blur * 1.7));
            }
        }
    }
    if (st.texture > 0.0) {
        // value noise: random lattices at 3, 7 and 17 px, bilinearly interpolated
        const int scales[3] = {3, 7, 17};
        // The weights add up to 1.15, so the texture stays within 1.15 times st.texture, or 28.75
        // units at the default of 25.
        const double weights[3] = {0.5, 0.35, 0.3};
        for (int k = 0; k < 3; ++k) {
            const int s = scales[k];
            // The interpolation reads one lattice point beyond the cell, hence the extra columns
            // and rows. For w = 8 and s = 3 the last pixel has lx = 2 and reads column 3, the last
            // of lw = 4.
            const int32_t lw = w / s + 2, lh = h / s + 2;
            std::vector<double> lat(static_cast<size_t>(lw) * lh);
            for (double& v : lat) v = rng.Uniform(-1, 1);
            for (int32_t y = 0; y < h; ++y) {
                const int32_t ly = y / s;
                const double fy = static_cast<double>(y % s) / s;
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t lx = x / s;
                    const double fx = static_cast<double>(x % s) / s;
                    const double* r0 = &lat[static_cast<size_t>(ly) * lw + lx];
                    const double* r1 = r0 + lw;
                    const double v = (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) +
                                     (r1[0] * (1 - fx) + r1[1] * fx) * fy;
                    p[static_cast<size_t>(y) * w + x] += st.texture * weights[k] * v;
                }
            }
        }
    }
    for (double& v : p) {
        if (st.gaussNoise > 0.0) v += st.gaussNoise * rng.Gauss();
        if (st.uniformNoise > 0.0) v += rng.Uniform(-st.uniformNoise, st.uniformNoise);
        // Clamping comes after the noise, so the returned values do keep to 200..3900. A carrier
        // added by the caller may still go beyond that.
        v = std::clamp(v, 200.0, 3900.0);
    }
    return p;
}

// Gaussian-blurred white noise of unit rms: dense texture whose spectrum falls
// off well below the top.
inline std::vector<double> DenseTexture(int32_t w, int32_t h, double sigma, uint64_t seed) {
    PictureRng rng(seed);
    std::vector<double> a(static_cast<size_t>(w) * h), b(a.size());
    for (double& v : a) v = rng.Gauss();
    // The kernel reaches 3 sigma to each side: sigma 1.5 gives r = 5 and 11 weights. Sigma must be
    // above 0, since the weights divide by its square.
    const int r = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> k(static_cast<size_t>(2 * r + 1));
    double sum = 0.0;
    for (int i = -r; i <= r; ++i)
        sum += k[static_cast<size_t>(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& v : k) v /= sum;
    // Coordinates outside the picture read the nearest border pixel, so the blur needs no special
    // case at the edges.
    auto at = [&](const std::vector<double>& p, int32_t x, int32_t y) {
        return p[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
    };
    // The Gaussian is separable: this pass blurs along rows from a into b, the next along columns
    // from b back into a. Neither pass could work in place, as it would read pixels it had already
    // blurred.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double t = 0.0;
            for (int i = -r; i <= r; ++i) t += k[static_cast<size_t>(i + r)] * at(a, x + i, y);
            b[static_cast<size_t>(y) * w + x] = t;
        }
    double e = 0.0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            double t = 0.0;
            for (int i = -r; i <= r; ++i) t += k[static_cast<size_t>(i + r)] * at(b, x, y + i);
            a[static_cast<size_t>(y) * w + x] = t;
            e += t * t;
        }
    // The rms is taken about zero, without removing the mean, and dividing by it gives the unit
    // rms.
    e = std::sqrt(e / static_cast<double>(a.size()));
    for (double& v : a) v /= e;
    return a;
}

// The carrier a*cos(theta + phase), theta = (hFreq*x + vFreq*y) * pi/65536.
inline double CarrierAt(int32_t hFreq, int32_t vFreq, double amp, double phase, int32_t x,
                        int32_t y) {
    // 131072 steps make one full turn, so whole turns are dropped in exact integer arithmetic
    // before the cosine. The products are 64-bit because 65536 * 40000 already overflows int32.
    // The second % is needed because the first keeps the sign: -3 becomes 131069.
    const int64_t k =
        ((static_cast<int64_t>(hFreq) * x + static_cast<int64_t>(vFreq) * y) % 131072 + 131072) %
        131072;
    return amp * std::cos(static_cast<double>(k) * (3.141592653589793 / 65536.0) + phase);
}

// Halves round upwards: 2.5 gives 3 and -2.5 gives -2. The clamp has to precede the cast, since
// converting an out-of-range double to int16_t is undefined.
inline int16_t RoundToSample(double v) {
    return static_cast<int16_t>(std::clamp(std::floor(v + 0.5), -32768.0, 32767.0));
}
