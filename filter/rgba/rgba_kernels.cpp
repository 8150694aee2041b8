/*
 * Scalar row kernels for RGBA pixels, which also finish the pixels an AVX2 variant has left after
 * its last full step. The two in-place kernels read a pixel's present unit through RgbaUnit, take
 * the difference to the wanted unit and let MoveSamples spread it over the colour samples. Because
 * a difference is added rather than the pixel rebuilt, a zero difference keeps the bytes exactly.
 */
#include "filter/rgba/rgba_kernels.h"

#include <cstddef>

#include "common/intops.h"
#include "filter/rgba/kernel_variants.h"

namespace {

// coef counts 1/65536 of a sample per unit, and halves round up: Back(4096, 8) is 1, Back(4096,
// -8) is 0.
inline int32_t Back(int32_t coef, int32_t d) { return (coef * d + 32768) >> 16; }

// Adds the change d of component `channel` to the samples of one pixel.
inline void MoveSamples(uint8_t* px, int32_t channel, int32_t d) {
    switch (channel) {
        case 0: {
            const int32_t s = Back(4096, d);
            px[0] = SatU8(px[0] + s);
            px[1] = SatU8(px[1] + s);
            px[2] = SatU8(px[2] + s);
            break;
        }
        case 1:
            px[1] = SatU8(px[1] + Back(-1410, d));
            px[2] = SatU8(px[2] + Back(7258, d));
            break;
        default:
            px[0] = SatU8(px[0] + Back(5743, d));
            px[1] = SatU8(px[1] + Back(-2925, d));
            break;
    }
}

}  // namespace

// Coefficients in 1/16384 shifted by 10 leave units of 1/16 sample, so white has Y = 255 * 16 =
// 4080.
int32_t RgbaUnit(const uint8_t* px, int32_t channel) {
    const int32_t* c = kRgbaUnitCoef[channel];
    return (c[0] * px[0] + c[1] * px[1] + c[2] * px[2] + 512) >> 10;
}

void RgbaRowToUnitsReference(const uint8_t* rgba, int32_t n, int32_t channel, int16_t* out) {
    for (int32_t x = 0; x < n; ++x) out[x] = static_cast<int16_t>(RgbaUnit(rgba + 4 * x, channel));
}

void ApplyRgbaRowChangeReference(uint8_t* rgba, int32_t n, int32_t channel, const int16_t* after) {
    for (int32_t x = 0; x < n; ++x) {
        uint8_t* px = rgba + 4 * static_cast<size_t>(x);
        if (px[3] == 0) continue;
        const int32_t d = after[x] - RgbaUnit(px, channel);
        if (d != 0) MoveSamples(px, channel, d);
    }
}

void RemoveRgbaRowCarrierReference(uint8_t* rgba, int32_t n, int32_t channel, const double* ca,
                                   const double* sa, double u, double v) {
    for (int32_t x = 0; x < n; ++x) {
        uint8_t* px = rgba + 4 * static_cast<size_t>(x);
        if (px[3] == 0) continue;
        const int32_t p = RgbaUnit(px, channel);
        const double carrier = u * ca[x] + v * sa[x];
        const double t = static_cast<double>(p) - carrier;
        // A NaN fails the first comparison and becomes -32768, which keeps the integer cast below
        // defined.
        const double c = t >= -32768.0 ? (t <= 32767.0 ? t : 32767.0) : -32768.0;
        // The sum is at least 0.5, so truncation equals floor: c = -2.5 gives 32766 - 32768 = -2.
        const int32_t after = static_cast<int16_t>(static_cast<int32_t>(c + 32768.5) - 32768);
        const int32_t d = after - p;
        if (d != 0) MoveSamples(px, channel, d);
    }
}

VELMORA_DEFINE_KERNEL_TABLE(Rgba, VELMORA_RGBA_KERNELS)

