/*
 * Turns an amplitude into short text and paints text as glyphs built from square cells. The two
 * public functions share no state; the caller carries the buffer between them. Fill does all the
 * clipping, so the drawing loop may compute cells beyond the picture.
 */
#include "shell/rgba/readout.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

namespace {

// 3 x 5 glyphs, one row per entry, bit 2 = left column.
struct Glyph {
    char c;
    uint8_t rows[5];
};
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 2, 2}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'.', {0, 0, 0, 0, 2}}, {'-', {0, 0, 7, 0, 0}},
    {'A', {2, 5, 7, 5, 5}}, {' ', {0, 0, 0, 0, 0}},
};

const uint8_t* Rows(char c) {
    for (const Glyph& g : kGlyphs) {
        if (g.c == c) return g.rows;
    }
    // Unknown characters get the table's last entry, so the blank must stay last.
    return kGlyphs[sizeof(kGlyphs) / sizeof(kGlyphs[0]) - 1].rows;
}

void Fill(uint8_t* rgba, int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
          uint8_t v) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > w) x1 = w;
    if (y1 > h) y1 = h;
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            uint8_t* px = rgba + (static_cast<size_t>(y) * static_cast<size_t>(w) + x) * 4;
            px[0] = px[1] = px[2] = v;
            px[3] = 255;
        }
    }
}

}  // namespace

void FormatAmplitude(double amplitude, bool whole, char out[16]) {
    // The negated test also catches NaN. The cap keeps the int cast in range, and the longest
    // text, "A 1000000000.0", takes 14 characters.
    if (!(amplitude >= 0.0) || amplitude > 1e9) amplitude = 0.0;
    if (whole) {
        std::snprintf(out, 16, "A %d", static_cast<int>(amplitude + 0.5));
    } else {
        // Tenths rounded half up, in integers, so every C library prints the same.
        const long long tenths = static_cast<long long>(std::floor(amplitude * 10.0 + 0.5));
        // For 12.25, tenths is floor(123.0) = 123, printed as "A 12.3".
        std::snprintf(out, 16, "A %lld.%lld", tenths / 10, tenths % 10);
    }
}

void DrawReadout(uint8_t* rgba, int32_t w, int32_t h, const char* text) {
    if (rgba == nullptr || w <= 0 || h <= 0) return;
    const int32_t side = w < h ? w : h;
    // Integer division: a shorter side of 1080 gives 6, and below 360 the scale stays 1.
    const int32_t s = side / 180 > 1 ? side / 180 : 1;
    int32_t n = 0;
    while (text[n] != '\0') ++n;
    // Box: one cell of margin around glyphs 3 cells wide with one cell between.
    const int32_t boxW = (4 * n + 1) * s, boxH = 7 * s;
    // The box goes first because the glyphs are painted over it.
    Fill(rgba, w, h, 0, 0, boxW, boxH, 0);
    for (int32_t k = 0; k < n; ++k) {
        const uint8_t* rows = Rows(text[k]);
        for (int32_t r = 0; r < 5; ++r) {
            for (int32_t c = 0; c < 3; ++c) {
                // Column 0 tests bit 2, so a row value of 1 lights just the right cell.
                if ((rows[r] >> (2 - c) & 1) == 0) continue;
                const int32_t x = (1 + 4 * k + c) * s, y = (1 + r) * s;
                Fill(rgba, w, h, x, y, x + s, y + s, 255);
            }
        }
    }
}
