/*
 * Moves one colour channel of a frame between its layout's bytes and a plane of 16-bit units.
 * Planar and packed YUV layouts share one path: Locate works out where the samples lie, and the
 * row loops convert them directly in the frame. RGB layouts instead go through a packed copy in
 * the caller's rgba buffer. That buffer carries state from ObsReadChannel to ObsWriteChannel, so
 * both calls need the same frame, channel and buffer, read first. ObsChannelSize comes before
 * either, to size the plane and to refuse what cannot be read.
 */
#include "shell/obs/obs_frame.h"

namespace {

// One channel's samples: row y, sample x at base + y * rowBytes + x * step.
struct Samples {
    uint8_t* base = nullptr;
    ptrdiff_t rowBytes = 0;
    int32_t step = 1;
    int32_t offset = 0;  // 0 for luma, 128 for colour differences
};

// Rounds up, so an odd size keeps a chroma sample for its last column or row: 5 pixels give 3
// samples.
int32_t Half(int32_t n) { return (n + 1) / 2; }

// Use w and h only after a true result: they are set before the layout is checked, so a false
// return can leave them changed.
bool Locate(const ObsFrameRef& f, int32_t channel, Samples* s, int32_t* w, int32_t* h) {
    if (channel < 0 || channel > 2 || f.w <= 0 || f.h <= 0) return false;
    const int32_t plane = channel;  // planar: Y, U, V
    s->offset = channel == 0 ? 0 : 128;
    s->step = 1;
    *w = f.w;
    *h = f.h;
    switch (f.layout) {
        case kObsI420:
        case kObsI422:
        case kObsI444:
            s->base = f.data[plane];
            s->rowBytes = f.linesize[plane];
            if (channel != 0 && f.layout != kObsI444) *w = Half(f.w);
            if (channel != 0 && f.layout == kObsI420) *h = Half(f.h);
            break;
        case kObsNV12:
            if (channel == 0) {
                s->base = f.data[0];
                s->rowBytes = f.linesize[0];
            } else {
                // The null test comes before the offset: null plus one for Cr would slip past the
                // null check at the end.
                s->base = f.data[1] != nullptr ? f.data[1] + (channel - 1) : nullptr;
                s->rowBytes = f.linesize[1];
                s->step = 2;
                *w = Half(f.w);
                *h = Half(f.h);
            }
            break;
        // Chroma is halved across only, so h stays full. For UYVY, luma sits at bytes 1, 3, 5
        // (step 2) and Cr at 2, 6, 10 (step 4).
        case kObsYVYU:
        case kObsYUY2:
        case kObsUYVY: {
            // byte of Y0, U and V within each 4-byte pair of pixels
            int32_t at = 0;
            if (f.layout == kObsYUY2) at = channel == 0 ? 0 : (channel == 1 ? 1 : 3);
            if (f.layout == kObsYVYU) at = channel == 0 ? 0 : (channel == 1 ? 3 : 1);
            if (f.layout == kObsUYVY) at = channel == 0 ? 1 : (channel == 1 ? 0 : 2);
            s->base = f.data[0] != nullptr ? f.data[0] + at : nullptr;
            s->rowBytes = f.linesize[0];
            s->step = channel == 0 ? 2 : 4;
            if (channel != 0) *w = Half(f.w);
            break;
        }
        case kObsY800:
            if (channel != 0) return false;
            s->base = f.data[0];
            s->rowBytes = f.linesize[0];
            break;
        // RGB layouts would end here too; the callers branch on ObsNeedsRgba before they call
        // Locate.
        default:
            return false;
    }
    return s->base != nullptr && s->rowBytes > 0;
}

// Byte order of R, G, B (and alpha, -1 for none) in a pixel, and its size.
void RgbOrder(int32_t layout, int32_t* r, int32_t* g, int32_t* b, int32_t* a, int32_t* size) {
    *g = 1;
    *size = 4;
    *a = 3;
    if (layout == kObsRGBA) {
        *r = 0;
        *b = 2;
        return;
    }
    *r = 2;
    *b = 0;
    // The fourth byte still counts in the size of 4, but with a of -1 it is not read as alpha.
    if (layout == kObsBGRX) *a = -1;
    if (layout == kObsBGR3) {
        *a = -1;
        *size = 3;
    }
}

// Rows in the copy are exactly w * 4 bytes, so any padding in linesize is dropped here and stepped
// over again in FromPacked.
void ToPacked(const ObsFrameRef& f, uint8_t* rgba) {
    int32_t r, g, b, a, size;
    RgbOrder(f.layout, &r, &g, &b, &a, &size);
    for (int32_t y = 0; y < f.h; ++y) {
        const uint8_t* src = f.data[0] + static_cast<ptrdiff_t>(y) * f.linesize[0];
        uint8_t* dst = rgba + static_cast<ptrdiff_t>(y) * f.w * 4;
        for (int32_t x = 0; x < f.w; ++x, src += size, dst += 4) {
            dst[0] = src[r];
            dst[1] = src[g];
            dst[2] = src[b];
            dst[3] = a >= 0 ? src[a] : 255;  // no alpha: every pixel is seen
        }
    }
}

// Writes R, G and B of each pixel but not the fourth byte, so the frame keeps its own alpha or
// filler.
void FromPacked(const ObsFrameRef& f, const uint8_t* rgba) {
    int32_t r, g, b, a, size;
    RgbOrder(f.layout, &r, &g, &b, &a, &size);
    for (int32_t y = 0; y < f.h; ++y) {
        uint8_t* dst = f.data[0] + static_cast<ptrdiff_t>(y) * f.linesize[0];
        const uint8_t* src = rgba + static_cast<ptrdiff_t>(y) * f.w * 4;
        for (int32_t x = 0; x < f.w; ++x, src += 4, dst += size) {
            dst[r] = src[0];
            dst[g] = src[1];
            dst[b] = src[2];
        }
    }
}

// The samples of one channel to units and back, `step` bytes apart (a
// constant, so that the loops vectorise).
template <int32_t step>
void ReadRows(const Samples& s, int32_t w, int32_t h, const ObsPlane& p) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = s.base + y * s.rowBytes;
        int16_t* dst = p.data + y * p.stride;
        // Luma 235 becomes 3760 and a chroma byte of 100 becomes -448; the extremes, 4080 and
        // -2048, fit in 16 bits. The stride counts units, not bytes.
        for (int32_t x = 0; x < w; ++x) dst[x] = static_cast<int16_t>((src[x * step] - s.offset) * 16);
    }
}

template <int32_t step>
void WriteRows(const Samples& s, int32_t w, int32_t h, const ObsPlane& p) {
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* dst = s.base + y * s.rowBytes;
        const int16_t* src = p.data + y * p.stride;
        for (int32_t x = 0; x < w; ++x) {
            // a unit the filter left alone rounds back to its own sample
            int32_t v = ((static_cast<int32_t>(src[x]) + 8) >> 4) + s.offset;
            // Removing a carrier can push a value out of range; without the clamp, 260 would wrap
            // to 4 in the cast.
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            dst[x * step] = static_cast<uint8_t>(v);
        }
    }
}

}  // namespace

bool ObsNeedsRgba(int32_t layout) {
    return layout == kObsRGBA || layout == kObsBGRA || layout == kObsBGRX || layout == kObsBGR3;
}

// The RGB branch reports the full frame size for all three channels, since each pixel there yields
// its own Y, Cb and Cr.
bool ObsChannelSize(const ObsFrameRef& f, int32_t channel, int32_t* w, int32_t* h) {
    if (ObsNeedsRgba(f.layout)) {
        if (channel < 0 || channel > 2 || f.w <= 0 || f.h <= 0 || f.data[0] == nullptr) return false;
        *w = f.w;
        *h = f.h;
        return true;
    }
    Samples s;
    return Locate(f, channel, &s, w, h);
}

void ObsReadChannel(const ObsFrameRef& f, int32_t channel, const ObsPlane& p, uint8_t* rgba) {
    if (ObsNeedsRgba(f.layout)) {
        ToPacked(f, rgba);
        ObsRgbaToPlane(rgba, f.w, f.h, channel, p);
        return;
    }
    Samples s;
    int32_t w, h;
    if (!Locate(f, channel, &s, &w, &h)) return;
    // Locate sets only steps 1, 2 and 4, so the default case means 4; a layout with another step
    // needs its own case.
    switch (s.step) {
        case 1: ReadRows<1>(s, w, h, p); break;
        case 2: ReadRows<2>(s, w, h, p); break;
        default: ReadRows<4>(s, w, h, p); break;
    }
}

// The whole rgba buffer goes back over the frame's colours, so one left from an earlier frame
// would put the old picture back.
void ObsWriteChannel(const ObsFrameRef& f, int32_t channel, const ObsPlane& p, uint8_t* rgba) {
    if (ObsNeedsRgba(f.layout)) {
        ObsApplyRgbaChange(rgba, f.w, f.h, channel, p);
        FromPacked(f, rgba);
        return;
    }
    Samples s;
    int32_t w, h;
    if (!Locate(f, channel, &s, &w, &h)) return;
    switch (s.step) {
        case 1: WriteRows<1>(s, w, h, p); break;
        case 2: WriteRows<2>(s, w, h, p); break;
        default: WriteRows<4>(s, w, h, p); break;
    }
}

const char* ObsLayoutName(int32_t layout) {
    // The names follow the order of ObsLayout. A new layout needs its name at the same index, and
    // the bound below must move if it comes after kObsBGR3.
    static const char* const kNames[] = {"unsupported", "I420", "NV12", "YVYU", "YUY2", "UYVY", "I422",
                                         "I444", "Y800", "RGBA", "BGRA", "BGRX", "BGR3"};
    return layout >= 0 && layout <= kObsBGR3 ? kNames[layout] : "unsupported";
}
