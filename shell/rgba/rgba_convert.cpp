/*
 * Moves one picture component between packed RGBA and 16-bit filter units, and fits or removes a
 * carrier directly on the pixels. Apart from the final YC to RGB display conversion, the sample
 * arithmetic is left to the row kernels; the code here finds row addresses, splits rows and adapts
 * callbacks. Plane and YC variants differ in layout: adjacent entries against every third slot.
 * The change-applying calls need the RGBA samples from which the units were made, since the change
 * is measured against them.
 */
#include "shell/rgba/rgba_convert.h"

#include "analysis/fitting/carrier_fit.h"
#include "common/intops.h"

namespace {

// Rows are converted through a small buffer of units (the PixelYC frames hold
// the component three slots apart).
constexpr int32_t kChunk = 512;

}  // namespace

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
    // Views the frame as consecutive int16 slots, three per pixel, so channel 0..2 selects the
    // first slot to write.
    int16_t* slots = reinterpret_cast<int16_t*>(frame) + channel;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = rgba + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        // Frame rows advance by maxW pixels, picture rows by w. With maxW = 328, row 2 starts 3 *
        // 2 * 328 = 1968 slots in.
        int16_t* out = slots + 3 * static_cast<ptrdiff_t>(y) * maxW;
        for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
            // A row of 1300 pixels is handled as 512, 512 and 276, so units never overflows.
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
            // The units restart at index 0 in each chunk, so the row pointer must advance by the
            // same x0 or changes would land on the wrong pixels.
            k.applyRowChange(row + 4 * static_cast<size_t>(x0), n, channel, units);
        }
    }
}

CarrierFit FitRgbaCarrier(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel, CarrierFreq f,
                          int16_t* band, ptrdiff_t stride, int32_t bandRows,
                          const RgbaKernels& k, const AnalysisKernels& analysis) {
    // The lambdas capture nothing, so their state travels through the void pointer. ctx is a local
    // and is valid just until this function returns.
    struct Ctx {
        const uint8_t* rgba;
        int32_t w, channel;
        const RgbaKernels* k;
    } ctx{rgba, w, channel, &k};
    return FitCarrierBands(
        w, h, f, band, stride, bandRows,
        [](void* p, int32_t y, int32_t n, int16_t* out, ptrdiff_t outStride) {
            const Ctx& c = *static_cast<const Ctx*>(p);
            // The source is moved to picture row y and n is passed as the height, so each band
            // fills the buffer from its own row 0.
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
            // The const covers the struct's members, not the pixels behind rgba, which the kernel
            // still rewrites in place.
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
            // Adding 32768, half of 65536, rounds to nearest. Y = 4080 with zero chroma gives 255;
            // with cr = 2040 it gives 434, which SatU8 clamps to 255.
            px[0] = SatU8((4096 * Y + 5743 * cr + 32768) >> 16);
            px[1] = SatU8((4096 * Y - 1410 * cb - 2925 * cr + 32768) >> 16);
            px[2] = SatU8((4096 * Y + 7258 * cb + 32768) >> 16);
            px[3] = 255;
        }
    }
}
