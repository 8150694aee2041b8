/*
 * Paints a landscape from seeded gradient noise and supplies random deviates. Hash() picks a
 * direction for each lattice corner, Gradient() blends four of them, and Fbm() sums that at
 * several scales; each use adds its own offset to the seed, so the shapes differ yet repeat.
 * RenderLandscape() works out three ridge lines per column, then paints each pixel back to front.
 * Rows must go top to bottom because the lake reads the scene above it from the same buffer.
 */
#include "cli/demo_scene.h"

#include <algorithm>
#include <cmath>

namespace {

// Unsigned arithmetic makes overflow and negative cells wrap in a defined way. The right shifts
// carry high bits down, which matters as Gradient() uses the low 16 only.
uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^
                 seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

// Rises from 0 to 1 with zero slope and curvature at both ends, so cell borders leave no creases.
double Fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

// Gradient noise in about -1..1 with unit cells.
double Gradient(double x, double y, uint32_t seed) {
    const double fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    const double dx = x - fx, dy = y - fy;
    auto corner = [&](int32_t cx, int32_t cy, double ox, double oy) {
        const double a = (Hash(ix + cx, iy + cy, seed) & 0xFFFF) * (6.283185307179586 / 65536.0);
        return std::cos(a) * ox + std::sin(a) * oy;
    };
    const double n00 = corner(0, 0, dx, dy), n10 = corner(1, 0, dx - 1, dy);
    const double n01 = corner(0, 1, dx, dy - 1), n11 = corner(1, 1, dx - 1, dy - 1);
    const double u = Fade(dx), v = Fade(dy);
    // At the cell centre each corner is 0.707 away, so the blend peaks near 0.707 and 1.41 brings
    // it to about 1.
    return 1.41 * ((n00 * (1 - u) + n10 * u) * (1 - v) + (n01 * (1 - u) + n11 * u) * v);
}

// Dividing by the summed weights keeps the range of Gradient(): three octaves weigh 1, 0.5 and
// 0.25 over 1.75. At least one octave is required, or norm stays 0.
double Fbm(double x, double y, int octaves, uint32_t seed, double gain = 0.5) {
    double sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * Gradient(x, y, seed + 101u * static_cast<uint32_t>(o));
        norm += amp;
        amp *= gain;
        x *= 2.03;
        y *= 2.03;
    }
    return sum / norm;
}

// e0 may exceed e1, which gives a falling ramp: edges 0.32 and 0.28 yield 0 at 0.32 and 1 at 0.28.
// The edges must differ.
double Smooth(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

struct Rgb {
    double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb Scale(Rgb a, double s) { return {a.r * s, a.g * s, a.b * s}; }

}  // namespace

double NoiseSource::Uniform() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    const uint64_t v = state_ * 0x2545F4914F6CDD1Dull;
    // The top 53 bits are scaled by 2^-53; the added half keeps the result above 0, so the
    // logarithm in Normal() stays finite.
    return (static_cast<double>(v >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

double NoiseSource::Normal() {
    // Box-Muller transform; its second value is dropped, so each call advances the state twice.
    const double u1 = Uniform(), u2 = Uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

std::vector<float> RenderLandscape(int32_t width, int32_t height, uint32_t seed) {
    std::vector<float> rgb(static_cast<size_t>(width) * height * 3);
    const double s = 1.0 / height;  // scene units: the height is 1
    // At 960x540, u runs from 0 to about 1.78 and the sun stands at 1.28.
    const double sunX = 0.72 * width * s, sunY = 0.18;
    const double horizon = 0.64;
    // Ridge heights per column.
    std::vector<double> far(width), near(width), hills(width);
    for (int32_t x = 0; x < width; ++x) {
        const double u = x * s;
        // Smaller v is higher up, so subtracting noise raises the ridge.
        far[x] = 0.40 - 0.14 * (Fbm(u * 2.2, 0.5, 6, seed + 7) + 0.3) -
                 0.04 * std::fabs(Gradient(u * 9, 3.3, seed + 9));
        near[x] = 0.52 - 0.10 * (Fbm(u * 3.1 + 10, 1.5, 6, seed + 17) + 0.2);
        hills[x] = horizon - 0.03 - 0.03 * Fbm(u * 4.0 + 3, 2.5, 5, seed + 23);
    }
    const Rgb skyTop{38, 86, 168}, skyLow{190, 214, 236}, cloud{250, 250, 252};
    const Rgb farRock{108, 122, 150}, snow{236, 240, 248}, nearRock{72, 84, 76};
    const Rgb grass{74, 118, 46}, dryGrass{150, 146, 70}, water{40, 78, 112};
    for (int32_t y = 0; y < height; ++y) {
        const double v = y * s;
        for (int32_t x = 0; x < width; ++x) {
            const double u = x * s;
            Rgb c;
            if (v < horizon) {
                // Sky with sun glow and clouds.
                c = Mix(skyTop, skyLow, Smooth(0.0, horizon, v));
                const double d = std::hypot(u - sunX, v - sunY);
                // The weight reaches 1.1 at the sun's centre and Mix() does not clamp it; values
                // past 255 are cut when the pixel is stored.
                c = Mix(c, Rgb{255, 246, 220},
                        0.85 * std::exp(-d * d / 0.004) + 0.25 * std::exp(-d / 0.15));
                const double cl = Fbm(u * 2.5, v * 6.0, 7, seed + 3) + 0.15 - 0.6 * v;
                c = Mix(c, Scale(cloud, 0.92 + 0.08 * Fbm(u * 9, v * 9, 4, seed + 5)),
                        Smooth(0.05, 0.45, cl));
                if (v > far[x]) {
                    const double tex = Fbm(u * 14, v * 14, 6, seed + 11);
                    Rgb rock = Scale(farRock, 0.85 + 0.25 * tex);
                    const double snowLine = 0.30 + 0.03 * Fbm(u * 20, 0, 3, seed + 13);
                    rock = Mix(
                        rock, snow,
                        Smooth(snowLine + 0.02, snowLine - 0.02, v) * Smooth(-0.2, 0.3, tex + 0.2));
                    c = Mix(rock, skyLow, 0.35);  // haze
                }
                if (v > near[x]) {
                    const double tex = Fbm(u * 18, v * 18, 6, seed + 19);
                    c = Scale(Mix(nearRock, grass, Smooth(0.48, 0.60, v)), 0.8 + 0.35 * tex);
                }
                if (v > hills[x]) {
                    const double tex = Fbm(u * 30, v * 60, 6, seed + 29);
                    c = Scale(Mix(grass, dryGrass, 0.5 + 0.5 * Fbm(u * 3, v * 3, 3, seed + 31)),
                              0.75 + 0.4 * tex);
                }
            } else {
                // A lake: the scene above mirrored, darkened, rippled.
                const double ripple = 0.004 * Gradient(u * 40, v * 200, seed + 37);
                // Apart from the ripple, a point at v = 0.74 mirrors to 0.54.
                const double mv = 2 * horizon - v + ripple;
                const int32_t my = std::clamp(static_cast<int32_t>(mv * height), 0, height - 1);
                // u is measured in picture heights, so the column too is found by multiplying by
                // height.
                const int32_t mx =
                    std::clamp(static_cast<int32_t>((u + ripple) * height), 0, width - 1);
                const float* m = &rgb[(static_cast<size_t>(my) * width + mx) * 3];
                c = Mix(Rgb{m[0], m[1], m[2]}, water, 0.45 + 0.3 * Smooth(horizon, 1.0, v));
                // Reeds along the near shore.
                const double reeds = Fbm(u * 60, 0.5, 4, seed + 41);
                if (v > 0.93 - 0.05 * reeds)
                    c = Scale(grass, 0.6 + 0.4 * Fbm(u * 80, v * 20, 4, seed + 43));
            }
            float* out = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            out[0] = static_cast<float>(std::clamp(c.r, 0.0, 255.0));
            out[1] = static_cast<float>(std::clamp(c.g, 0.0, 255.0));
            out[2] = static_cast<float>(std::clamp(c.b, 0.0, 255.0));
        }
    }
    return rgb;
}
