// Pictures that are periodic or piecewise constant without any carrier:
// generated colour bars (SMPTE SD and HD, PAL 75 % and 100 %), a test card
// with a moving part, and textures that repeat (a brick wall, a grid of
// digit-like glyphs, lines of text, a finely patterned cloth, wood grain).
// Each is drawn in picture coordinates at a frame time t (so that a pan moves
// its content) as full-range Y'CbCr in 8-bit levels: y 16..235, cb and cr
// about 0 (-112..112). Sizes, proportions and colours follow the real charts
// only as far as the physics of the judgment needs: flat areas with steps,
// harmonics of a repeat, sharp strokes.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/natural_picture.h"

namespace pictures {

constexpr double kPi = 3.141592653589793;

struct Ycc {
    double y = 0.0, cb = 0.0, cr = 0.0;
};

// 8-bit R'G'B' (0..1 each) to limited-range BT.601 Y'CbCr levels.
inline Ycc FromRgb(double r, double g, double b) {
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    return Ycc{16.0 + 219.0 * y, 224.0 * (b - y) / 1.772, 224.0 * (r - y) / 1.402};
}

struct Picture {
    int32_t w = 0, h = 0;
    std::vector<double> y, cb, cr;  // w x h each, levels
    Picture(int32_t w_, int32_t h_)
        : w(w_), h(h_), y(static_cast<size_t>(w_) * h_, 16.0), cb(y.size(), 0.0), cr(y.size(), 0.0) {}
    void Set(int32_t x, int32_t yy, const Ycc& c) {
        const size_t i = static_cast<size_t>(yy) * w + x;
        y[i] = c.y;
        cb[i] = c.cb;
        cr[i] = c.cr;
    }
};

// The seven colours of the bars at `level` (0.75 or 1) in the order white,
// yellow, cyan, green, magenta, red, blue.
inline Ycc BarColour(int k, double level) {
    const int rgb[7][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    return FromRgb(level * rgb[k][0], level * rgb[k][1], level * rgb[k][2]);
}

enum class Bars { kSmpte, kSmpteHd, kPal75, kPal100 };

inline Picture ColourBars(Bars kind, int32_t w, int32_t h) {
    Picture p(w, h);
    const Ycc black = FromRgb(0, 0, 0), white = FromRgb(1, 1, 1);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w, v = (y + 0.5) / h;
            Ycc c;
            if (kind == Bars::kPal75 || kind == Bars::kPal100) {
                // eight full-height bars, white to black
                const int k = std::min(7, static_cast<int>(u * 8.0));
                c = k == 7 ? black : BarColour(k, kind == Bars::kPal75 ? 0.75 : 1.0);
                if (kind == Bars::kPal75 && k == 0) c = white;  // 100 % white, 75 % colours
            } else if (kind == Bars::kSmpte) {
                if (v < 0.67) {
                    c = BarColour(std::min(6, static_cast<int>(u * 7.0)), 0.75);
                } else if (v < 0.75) {
                    const int k = std::min(6, static_cast<int>(u * 7.0));
                    const int back[7] = {6, -1, 4, -1, 2, -1, 0};
                    c = back[k] < 0 ? black : BarColour(back[k], 0.75);
                } else {
                    // -I, white, +Q, black, then the pluge
                    const double s = u * 6.0;
                    if (s < 1.0) c = Ycc{16.0 + 219.0 * 0.0, 39.0, -56.0};
                    else if (s < 2.0) c = white;
                    else if (s < 3.0) c = Ycc{16.0, 56.0, 39.0};
                    else if (s < 4.0) c = black;
                    else if (s < 4.333) c = Ycc{9.0, 0.0, 0.0};
                    else if (s < 4.667) c = black;
                    else if (s < 5.0) c = Ycc{23.0, 0.0, 0.0};
                    else c = black;
                }
            } else {
                // HD: grey sides, seven bars, a row of complements, a ramp,
                // a bottom row of black, white and pluge
                const double side = 1.0 / 8.0;
                if (u < side || u >= 1.0 - side) {
                    c = v < 0.58 ? FromRgb(0.4, 0.4, 0.4)
                                 : (v < 0.75 ? (u < side ? FromRgb(0, 1, 1) : FromRgb(0, 0, 1))
                                             : FromRgb(0.15, 0.15, 0.15));
                } else {
                    const double s = (u - side) / (1.0 - 2.0 * side);
                    if (v < 0.58) {
                        c = BarColour(std::min(6, static_cast<int>(s * 7.0)), 0.75);
                    } else if (v < 0.67) {
                        c = s < 1.0 / 7.0 ? FromRgb(1, 1, 1) : FromRgb(0.75, 0.75, 0.75);
                    } else if (v < 0.75) {
                        c = FromRgb(s, s, s);  // a ramp: not piecewise constant
                    } else {
                        const int k = std::min(5, static_cast<int>(s * 6.0));
                        c = k == 1 ? white : (k == 3 ? Ycc{12.0, 0, 0} : black);
                    }
                }
            }
            p.Set(x, y, c);
        }
    }
    return p;
}

// A test card at frame t: grey background with a grid of white lines, a
// circle, a strip of colour bars, a grey scale, a frequency burst (a few
// lines of fine bars) and a box that slides across at `speed` px per frame.
inline Picture TestCard(int32_t w, int32_t h, double t, double speed) {
    Picture p(w, h);
    const Ycc grey = FromRgb(0.45, 0.45, 0.45), line = FromRgb(0.9, 0.9, 0.9);
    const int32_t cell = std::max<int32_t>(16, h / 12);
    const double cx = 0.5 * w, cy = 0.5 * h, rad = 0.38 * h;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            Ycc c = grey;
            if (x % cell < 2 || y % cell < 2) c = line;
            const double r = std::hypot(x - cx, y - cy);
            if (r < rad) {
                const double v = (y - (cy - rad)) / (2.0 * rad), u = (x - (cx - rad)) / (2.0 * rad);
                if (v > 0.25 && v < 0.45) {
                    c = BarColour(std::clamp(static_cast<int>(u * 7.0), 0, 6), 0.75);
                } else if (v >= 0.45 && v < 0.55) {
                    const int k = std::clamp(static_cast<int>(u * 6.0), 0, 5);
                    c = FromRgb(k / 5.0, k / 5.0, k / 5.0);
                } else if (v >= 0.55 && v < 0.65) {
                    // bursts of fine bars, coarser to finer
                    const int k = std::clamp(static_cast<int>(u * 4.0), 0, 3);
                    const int period = 8 - 2 * k;
                    c = (x % period) < period / 2 ? FromRgb(0.9, 0.9, 0.9) : FromRgb(0.1, 0.1, 0.1);
                } else {
                    c = FromRgb(0.55, 0.5, 0.45);
                }
            }
            if (std::abs(r - rad) < 1.5) c = line;
            // the moving box
            const double bx = std::fmod(0.1 * w + speed * t, 0.8 * w) + 0.05 * w;
            if (x >= bx && x < bx + 0.08 * w && y >= 0.05 * h && y < 0.15 * h)
                c = FromRgb(0.9, 0.1, 0.1);
            p.Set(x, y, c);
        }
    }
    return p;
}

// Repeating textures at picture position (x, y) (already panned): luma
// levels about a mid grey, with a little colour.
enum class Texture { kBrick, kDigits, kText, kCloth, kWood };

inline double Hash(int64_t a, int64_t b, uint64_t seed) {
    uint64_t s = static_cast<uint64_t>(a) * 0x9E3779B97F4A7C15ull ^
                 static_cast<uint64_t>(b) * 0xC2B2AE3D27D4EB4Full ^ seed * 0x165667B19E3779F9ull;
    s ^= s >> 31;
    s *= 0xBF58476D1CE4E5B9ull;
    s ^= s >> 29;
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
}

struct TextureStyle {
    double scale = 1.0;  // sizes of bricks, glyphs, the weave, the rings
    uint64_t seed = 1;
};

// Digit-like glyph: seven strokes of a cell, some lit (by the hash).
inline bool Glyph(double u, double v, int64_t cell, int64_t row, uint64_t seed, double stroke) {
    // u, v in 0..1 over the glyph box
    if (u < 0.0 || u > 1.0 || v < 0.0 || v > 1.0) return false;
    const double su = stroke, sv = stroke * 0.6;
    bool on = false;
    const double ys[3] = {0.0, 0.5, 1.0};
    for (int k = 0; k < 3; ++k)
        on = on || (Hash(cell * 7 + k, row, seed) < 0.7 && std::abs(v - ys[k]) < sv && u > 0.1 && u < 0.9);
    const double xs[2] = {0.0, 1.0};
    for (int k = 0; k < 2; ++k) {
        for (int half = 0; half < 2; ++half) {
            on = on || (Hash(cell * 7 + 3 + 2 * k + half, row, seed) < 0.6 && std::abs(u - xs[k]) < su &&
                        v > 0.5 * half + 0.05 && v < 0.5 * half + 0.45);
        }
    }
    return on;
}

inline Ycc TextureAt(Texture kind, double x, double y, const TextureStyle& st) {
    const double s = st.scale;
    switch (kind) {
        case Texture::kBrick: {
            const double bh = 22.0 * s, bw = 54.0 * s, mortar = 3.0 * s;
            const int64_t row = static_cast<int64_t>(std::floor(y / bh));
            const double off = (row & 1) != 0 ? 0.5 * bw : 0.0;
            const int64_t col = static_cast<int64_t>(std::floor((x + off) / bw));
            const double fx = x + off - col * bw, fy = y - row * bh;
            if (fx < mortar || fy < mortar) return Ycc{150.0, -4.0, 6.0};
            const double tone = Hash(col, row, st.seed);
            return Ycc{70.0 + 40.0 * tone + 6.0 * (Hash(static_cast<int64_t>(x), static_cast<int64_t>(y), st.seed) - 0.5),
                       -18.0 + 6.0 * tone, 30.0 + 10.0 * tone};
        }
        case Texture::kDigits:
        case Texture::kText: {
            const double cw = (kind == Texture::kDigits ? 28.0 : 11.0) * s;
            const double ch = (kind == Texture::kDigits ? 28.0 : 18.0) * s;
            const int64_t col = static_cast<int64_t>(std::floor(x / cw)),
                          row = static_cast<int64_t>(std::floor(y / ch));
            const double u = (x - col * cw - 0.2 * cw) / (0.6 * cw),
                         v = (y - row * ch - 0.15 * ch) / (0.7 * ch);
            const bool blank = kind == Texture::kText && Hash(col, row + 99, st.seed) < 0.15;
            const bool ink = !blank && Glyph(u, v, col, row, st.seed, kind == Texture::kDigits ? 0.12 : 0.16);
            return ink ? Ycc{30.0, 2.0, -2.0} : Ycc{215.0, 0.0, 0.0};
        }
        case Texture::kCloth: {
            // warp and weft threads crossing at a fine period, a twill offset
            const double period = 12.0 * s;
            const double a = 0.35;
            const double u = std::cos(a) * x + std::sin(a) * y, v = -std::sin(a) * x + std::cos(a) * y;
            const double warp = std::cos(2.0 * kPi * u / period), weft = std::cos(2.0 * kPi * v / period);
            const double over = std::fmod(std::floor(u / period) + std::floor(v / period), 2.0) == 0.0 ? 1.0 : -1.0;
            const double fibre = Hash(static_cast<int64_t>(u * 2), static_cast<int64_t>(v * 2), st.seed) - 0.5;
            return Ycc{120.0 + 18.0 * (over > 0 ? warp : weft) + 6.0 * warp * weft + 8.0 * fibre,
                       12.0 + 4.0 * warp, -6.0 + 4.0 * weft};
        }
        case Texture::kWood:
        default: {
            // rings about a far centre, bent by slow waves; dark late wood
            const double cx = -900.0 * s, cy = 300.0 * s;
            const double r = std::hypot(x - cx, y - cy);
            const double bend = 6.0 * s * std::sin(y / (37.0 * s)) + 3.0 * s * std::sin(x / (23.0 * s) + 1.0);
            const double ring = std::fmod((r + bend) / (9.0 * s), 1.0);
            const double late = std::pow(std::max(0.0, std::sin(kPi * ring)), 6.0);
            const double grain = Hash(static_cast<int64_t>(x / 2), static_cast<int64_t>(y * 3), st.seed) - 0.5;
            return Ycc{150.0 - 55.0 * late + 5.0 * grain, -20.0 - 6.0 * late, 22.0 + 8.0 * late};
        }
    }
}

}  // namespace pictures
