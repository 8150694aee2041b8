#include "shell/rgba/rgba_convert.h"

#include "analysis/fitting/carrier_fit.h"
#include "shell/rgba/rgba_kernels.h"

namespace {

constexpr int32_t kCoef[3][3] = {
    {4899, 9617, 1868},
    {-2765, -5427, 8192},
    {8192, -6860, -1332},
};

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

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

// Rows are converted through a small buffer of units (the PixelYC frames hold
// the component three slots apart).
constexpr int32_t kChunk = 512;

}  // namespace

int32_t RgbaUnit(const uint8_t* px, int32_t channel) {
    const int32_t* c = kCoef[channel];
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
        const double c = t >= -32768.0 ? (t <= 32767.0 ? t : 32767.0) : -32768.0;
        const int32_t after = static_cast<int16_t>(static_cast<int32_t>(c + 32768.5) - 32768);
        const int32_t d = after - p;
        if (d != 0) MoveSamples(px, channel, d);
    }
}

void RgbaToPlane(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel, int16_t* plane,
                 ptrdiff_t stride, const RgbaKernels& k) {
    for (int32_t y = 0; y < h; ++y) {
        k.rowToUnits(rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4, w, channel,
                     plane + stride * y);
    }
}

void RgbaToYc(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel, PixelYC* frame,
              int32_t maxW, const RgbaKernels& k) {
    int16_t units[kChunk];
    int16_t* slots = reinterpret_cast<int16_t*>(frame) + channel;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        int16_t* out = slots + 3 * static_cast<ptrdiff_t>(y) * maxW;
        for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
            const int32_t n = w - x0 < kChunk ? w - x0 : kChunk;
            k.rowToUnits(row + 4 * static_cast<size_t>(x0), n, channel, units);
            for (int32_t x = 0; x < n; ++x) out[3 * (x0 + x)] = units[x];
        }
    }
}

void ApplyPlaneChange(uint8_t* rgba, int32_t w, int32_t h, int32_t channel, const int16_t* after,
                      ptrdiff_t stride, const RgbaKernels& k) {
    for (int32_t y = 0; y < h; ++y) {
        k.applyRowChange(rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4, w, channel,
                         after + stride * y);
    }
}

void ApplyYcChange(uint8_t* rgba, int32_t w, int32_t h, int32_t channel, const PixelYC* after,
                   int32_t maxW, const RgbaKernels& k) {
    int16_t units[kChunk];
    const int16_t* slots = reinterpret_cast<const int16_t*>(after) + channel;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        const int16_t* in = slots + 3 * static_cast<ptrdiff_t>(y) * maxW;
        for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
            const int32_t n = w - x0 < kChunk ? w - x0 : kChunk;
            for (int32_t x = 0; x < n; ++x) units[x] = in[3 * (x0 + x)];
            k.applyRowChange(row + 4 * static_cast<size_t>(x0), n, channel, units);
        }
    }
}

CarrierFit FitRgbaCarrier(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel, CarrierFreq f,
                          int16_t* band, ptrdiff_t stride, int32_t bandRows,
                          const RgbaKernels& k, const AnalysisKernels& analysis) {
    struct Ctx {
        const uint8_t* rgba;
        int32_t w, channel;
        const RgbaKernels* k;
    } ctx{rgba, w, channel, &k};
    return FitCarrierBands(
        w, h, f, band, stride, bandRows,
        [](void* p, int32_t y, int32_t n, int16_t* out, ptrdiff_t outStride) {
            const Ctx& c = *static_cast<const Ctx*>(p);
            RgbaToPlane(c.rgba + static_cast<size_t>(y) * static_cast<size_t>(c.w) * 4, c.w, n,
                        c.channel, out, outStride, *c.k);
        },
        &ctx, analysis);
}

void RemoveRgbaCarrier(uint8_t* rgba, int32_t w, int32_t h, int32_t channel, CarrierFreq f,
                       const CarrierFit& fit, const RgbaKernels& k) {
    struct Ctx {
        uint8_t* rgba;
        int32_t w, channel;
        decltype(k.removeRowCarrier) row;
    } ctx{rgba, w, channel, k.removeRowCarrier};
    ForEachCarrierRow(
        w, h, f, fit,
        [](void* p, int32_t y, const double* ca, const double* sa, double u, double v) {
            const Ctx& c = *static_cast<const Ctx*>(p);
            c.row(c.rgba + static_cast<size_t>(y) * static_cast<size_t>(c.w) * 4, c.w, c.channel,
                  ca, sa, u, v);
        },
        &ctx);
}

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
