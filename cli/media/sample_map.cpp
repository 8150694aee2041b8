/*
 * Does the arithmetic between stored samples and filter units. The scalar functions convert one
 * sample at any depth, and the plane routines apply them row by row, except that LoadUnits and
 * StoreUnits do the 8-bit case inline. UnitToSample calls SampleToUnit on the old sample to see
 * whether the filter changed it, so those two must stay in step. The RGB functions work in double
 * and round with floor(x + 0.5).
 */
#include "cli/media/sample_map.h"

#include <algorithm>
#include <cmath>

namespace {

// Needed for words holding more than their bit depth: 65535 in a 10-bit plane scales to 262140 and
// is held at 32767.
inline int16_t Saturate16(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

inline uint32_t ClampSample(int64_t v, int32_t bitDepth) {
    const int64_t top = (int64_t{1} << bitDepth) - 1;
    return static_cast<uint32_t>(v < 0 ? 0 : (v > top ? top : v));
}

inline uint32_t LoadSample(const uint8_t* row, int32_t x, bool wide) {
    if (!wide) return row[x];
    // Built from single bytes, so neither the host's byte order nor the row's alignment matters.
    return static_cast<uint32_t>(row[2 * x]) | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
}

inline void PutSample(uint8_t* row, int32_t x, bool wide, uint32_t v) {
    if (!wide) {
        row[x] = static_cast<uint8_t>(v);
        return;
    }
    row[2 * x] = static_cast<uint8_t>(v & 0xFF);
    row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

int32_t SampleToUnit(uint32_t v, int32_t bitDepth, bool chroma) {
    if (bitDepth <= 12) {
        const int s = 12 - bitDepth;
        int64_t c = static_cast<int64_t>(v);
        if (chroma) c -= int64_t{1} << (bitDepth - 1);
        // Chroma can be negative here, so it is multiplied rather than shifted. 10-bit chroma 600
        // gives c = 88 and s = 2, hence 352.
        return Saturate16(c * (int64_t{1} << s));
    }
    const int t = bitDepth - 12;
    const int64_t u = static_cast<int64_t>(v >> t);
    return Saturate16(chroma ? u - 2048 : u);
}

uint32_t UnitToSample(int32_t after, uint32_t orig, int32_t bitDepth, bool chroma) {
    const int32_t before = SampleToUnit(orig, bitDepth, chroma);
    // Must come before any clamping: a stray 65535 in a 10-bit plane would otherwise be written
    // back as 1023.
    if (after == before) return orig;
    if (bitDepth <= 12) return UnitToSampleAbsolute(after, bitDepth, chroma);
    const int t = bitDepth - 12;
    const int64_t delta = static_cast<int64_t>(after) - before;
    // 16-bit luma 40007 is unit 2500 with low bits 7; a result of 2503 gives 40007 + 3 * 16 =
    // 40055, whose low bits are still 7.
    return ClampSample(static_cast<int64_t>(orig) + delta * (int64_t{1} << t), bitDepth);
}

uint32_t UnitToSampleAbsolute(int32_t u, int32_t bitDepth, bool chroma) {
    if (bitDepth <= 12) {
        const int s = 12 - bitDepth;
        // At 12 bits s is 0 and nothing is rounded; the test also avoids a shift by -1.
        const int64_t half = s > 0 ? int64_t{1} << (s - 1) : 0;
        // For 10-bit chroma, u = 354 gives (354 + 2) >> 2 = 89 and then 601; the tie u = -6 gives
        // -1, not -2.
        int64_t v = (static_cast<int64_t>(u) + half) >> s;  // floor: ties round up
        if (chroma) v += int64_t{1} << (bitDepth - 1);
        return ClampSample(v, bitDepth);
    }
    const int t = bitDepth - 12;
    int64_t v = chroma ? static_cast<int64_t>(u) + 2048 : u;
    // Limits the value to 12 bits before the shift, so the largest 16-bit result is 4095 * 16 =
    // 65520.
    v = std::clamp<int64_t>(v, 0, 4095);
    return ClampSample(v << t, bitDepth);
}

void LoadUnits(const uint8_t* plane, int32_t w, int32_t h, int32_t bitDepth, bool chroma,
               int16_t* dst, ptrdiff_t dstStride) {
    const bool wide = bitDepth > 8;
    const size_t rowBytes = static_cast<size_t>(w) * (wide ? 2 : 1);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = plane + rowBytes * static_cast<size_t>(y);
        int16_t* out = dst + dstStride * y;
        if (bitDepth == 8) {
            // The common case, written so the compiler can vectorise it.
            const int32_t offset = chroma ? 128 : 0;
            // Results lie between -2048 and 4080, so no saturation is needed.
            for (int32_t x = 0; x < w; ++x) out[x] = static_cast<int16_t>((row[x] - offset) * 16);
        } else {
            for (int32_t x = 0; x < w; ++x) {
                out[x] =
                    static_cast<int16_t>(SampleToUnit(LoadSample(row, x, wide), bitDepth, chroma));
            }
        }
    }
}

void StoreUnits(uint8_t* plane, int32_t w, int32_t h, int32_t bitDepth, bool chroma,
                const int16_t* src, ptrdiff_t srcStride) {
    const bool wide = bitDepth > 8;
    const size_t rowBytes = static_cast<size_t>(w) * (wide ? 2 : 1);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = plane + rowBytes * static_cast<size_t>(y);
        const int16_t* in = src + srcStride * y;
        if (bitDepth == 8) {
            // Every 8-bit sample maps to a multiple of 16, so rounding the
            // result to nearest returns unchanged samples unchanged.
            const int32_t offset = chroma ? 128 : 0;
            for (int32_t x = 0; x < w; ++x) {
                // Sample 100 loads as 1600: results 1592 to 1607 return 100, and 1608 gives 101.
                const int32_t v = ((in[x] + 8) >> 4) + offset;
                row[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        } else {
            for (int32_t x = 0; x < w; ++x) {
                // The old sample is read from the place about to be overwritten, so plane must
                // still hold the samples that were loaded.
                PutSample(row, x, wide,
                          UnitToSample(in[x], LoadSample(row, x, wide), bitDepth, chroma));
            }
        }
    }
}

// Does not read plane, so the buffer may be a new one with no picture in it.
void StoreUnitsAbsolute(uint8_t* plane, int32_t w, int32_t h, int32_t bitDepth, bool chroma,
                        const int16_t* src, ptrdiff_t srcStride) {
    const bool wide = bitDepth > 8;
    const size_t rowBytes = static_cast<size_t>(w) * (wide ? 2 : 1);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = plane + rowBytes * static_cast<size_t>(y);
        const int16_t* in = src + srcStride * y;
        for (int32_t x = 0; x < w; ++x)
            PutSample(row, x, wide, UnitToSampleAbsolute(in[x], bitDepth, chroma));
    }
}

void UnitsToRgb(int32_t y, int32_t cb, int32_t cr, int32_t bitDepth, uint16_t rgb[3]) {
    const double k = std::ldexp(1.0, bitDepth - 12);  // samples per unit
    const double top = std::ldexp(1.0, bitDepth) - 1.0;
    const double r = y + 1.402 * cr;
    const double g = y - 0.344136 * cb - 0.714136 * cr;
    const double b = y + 1.772 * cb;
    const double v[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        const double s = std::floor(v[i] * k + 0.5);
        // Clamped while still a double, as converting an out-of-range value to uint16_t is
        // undefined. Luma 4096 at 8 bits gives 256 and is held at 255.
        rgb[i] = static_cast<uint16_t>(s < 0 ? 0 : (s > top ? top : s));
    }
}

void RgbToUnits(const uint16_t rgb[3], int32_t bitDepth, int32_t yc[3]) {
    const double k = std::ldexp(1.0, 12 - bitDepth);  // units per sample
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    const double cb = -0.168736 * r - 0.331264 * g + 0.5 * b;
    const double cr = 0.5 * r - 0.418688 * g - 0.081312 * b;
    // Nothing is clamped: even 16-bit input stays within 0..4096 for luma and -2048..2048 for
    // chroma, which fits the callers' int16_t.
    yc[0] = static_cast<int32_t>(std::floor(y * k + 0.5));
    yc[1] = static_cast<int32_t>(std::floor(cb * k + 0.5));
    yc[2] = static_cast<int32_t>(std::floor(cr * k + 0.5));
}

void ApplyUnitChangeToRgb(uint16_t rgb[3], int32_t channel, int32_t delta, int32_t bitDepth) {
    if (delta == 0) return;
    const double k = std::ldexp(1.0, bitDepth - 12);  // samples per unit
    double d[3] = {0, 0, 0};
    switch (channel) {
        case 0:
            d[0] = d[1] = d[2] = delta;
            break;
        case 1:
            d[1] = -0.344136 * delta;
            d[2] = 1.772 * delta;
            break;
        default:
            d[0] = 1.402 * delta;
            d[1] = -0.714136 * delta;
            break;
    }
    for (int i = 0; i < 3; ++i) {
        // The change is rounded by itself and then added. At 8 bits a luma change of 7 units adds
        // floor(7 / 16 + 0.5) = 0 and one of 8 adds 1.
        const int64_t v =
            static_cast<int64_t>(rgb[i]) + static_cast<int64_t>(std::floor(d[i] * k + 0.5));
        rgb[i] = static_cast<uint16_t>(ClampSample(v, bitDepth));
    }
}
