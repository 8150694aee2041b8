/*
 * Converts 8-bit RGBA to one luma or chroma component at 16 units per luma level, and carries
 * changes in that component back into the picture. RgbaToPlane and RgbaToYc extract the component;
 * after filtering, ApplyPlaneChange or ApplyYcChange takes its difference from RgbaUnit and adds
 * that to the samples. The picture must therefore stay unmodified between the two steps.
 * YcToRgbaOpaque stands apart and builds whole pixels from all three components.
 */
#include "shell/aviutl2/rgba_convert.h"

namespace {

// Rows give Y, Cb, Cr from R, G, B, scaled by 16384. The first sums to 16384, the others to 0:
// white becomes 255 * 16384 >> 10 = 4080 and grey has no chroma.
constexpr int32_t kCoef[3][3] = {
    {4899, 9617, 1868},
    {-2765, -5427, 8192},
    {8192, -6860, -1332},
};

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Rounds to the nearest level: with coef 4096, d = 8 gives 1 and d = -8 gives 0, so luma changes
// from -8 to 7 move nothing.
inline int32_t Back(int32_t coef, int32_t d) { return (coef * d + 32768) >> 16; }

// Adds the change d of component `channel` to the samples of one pixel.
inline void MoveSamples(uint8_t* px, int32_t channel, int32_t d) {
    switch (channel) {
        case 0: {
            const int32_t s = Back(4096, d);
            px[0] = Clamp255(px[0] + s);
            px[1] = Clamp255(px[1] + s);
            px[2] = Clamp255(px[2] + s);
            break;
        }
        case 1:
            px[1] = Clamp255(px[1] + Back(-1410, d));
            px[2] = Clamp255(px[2] + Back(7258, d));
            break;
        default:
            px[0] = Clamp255(px[0] + Back(5743, d));
            px[1] = Clamp255(px[1] + Back(-2925, d));
            break;
    }
}

// Working on differences keeps the exact bytes of a pixel whose component did not change; a full
// conversion there and back could round them.
template <typename Unit>
void ApplyChange(uint8_t* rgba, int32_t w, int32_t h, int32_t channel, Unit unitAt) {
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = row + 4 * static_cast<size_t>(x);
            if (px[3] == 0) continue;
            const int32_t d = unitAt(y, x) - RgbaUnit(px, channel);
            if (d != 0) MoveSamples(px, channel, d);
        }
    }
}

}  // namespace

int32_t RgbaUnit(const uint8_t* px, int32_t channel) {
    const int32_t* c = kCoef[channel];
    return (c[0] * px[0] + c[1] * px[1] + c[2] * px[2] + 512) >> 10;
}

// The stride counts int16_t elements, not bytes.
void RgbaToPlane(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel, int16_t* plane,
                 ptrdiff_t stride) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        int16_t* out = plane + stride * y;
        for (int32_t x = 0; x < w; ++x)
            out[x] = static_cast<int16_t>(RgbaUnit(row + 4 * x, channel));
    }
}

// Fills one component's slot per pixel and leaves the other two as they were; maxW is the row
// pitch in pixels.
void RgbaToYc(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel, PixelYC* frame,
              int32_t maxW) {
    int16_t* slots = reinterpret_cast<int16_t*>(frame) + channel;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        int16_t* out = slots + 3 * static_cast<ptrdiff_t>(y) * maxW;
        for (int32_t x = 0; x < w; ++x) {
            out[3 * x] = static_cast<int16_t>(RgbaUnit(row + 4 * x, channel));
        }
    }
}

void ApplyPlaneChange(uint8_t* rgba, int32_t w, int32_t h, int32_t channel, const int16_t* after,
                      ptrdiff_t stride) {
    ApplyChange(rgba, w, h, channel,
                [&](int32_t y, int32_t x) { return static_cast<int32_t>(after[stride * y + x]); });
}

void ApplyYcChange(uint8_t* rgba, int32_t w, int32_t h, int32_t channel, const PixelYC* after,
                   int32_t maxW) {
    const int16_t* slots = reinterpret_cast<const int16_t*>(after) + channel;
    ApplyChange(rgba, w, h, channel, [&](int32_t y, int32_t x) {
        return static_cast<int32_t>(slots[3 * (static_cast<ptrdiff_t>(y) * maxW + x)]);
    });
}

// Sums all terms before the single rounding, then clamps, since a YC triple can lie outside the
// RGB range.
void YcToRgbaOpaque(const PixelYC* frame, int32_t w, int32_t h, int32_t maxW, uint8_t* rgba) {
    for (int32_t y = 0; y < h; ++y) {
        const PixelYC* in = frame + static_cast<ptrdiff_t>(y) * maxW;
        uint8_t* row = rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t Y = in[x].y, cb = in[x].cb, cr = in[x].cr;
            uint8_t* px = row + 4 * x;
            px[0] = Clamp255((4096 * Y + 5743 * cr + 32768) >> 16);
            px[1] = Clamp255((4096 * Y - 1410 * cb - 2925 * cr + 32768) >> 16);
            px[2] = Clamp255((4096 * Y + 7258 * cb + 32768) >> 16);
            px[3] = 255;
        }
    }
}
