/*
 * Reads and writes the channels of Y4M frames and PNG pictures as 16-bit units, and builds new
 * pictures from such units. Stored planes go through LoadUnits and StoreUnits. RGB pixels hold no
 * such channel, so each is put through the matrix when read, and on writing it is changed by the
 * difference between the wanted unit and the one it gives now. Store therefore works on the
 * picture's current samples, and channels stored one after another build on each other.
 */
#include "cli/media/picture.h"

#include <algorithm>

#include "cli/media/sample_map.h"

namespace {

int16_t& Component(PixelYC& p, int32_t channel) {
    return channel == 0 ? p.y : (channel == 1 ? p.cb : p.cr);
}

}  // namespace

// The size comes from `channel`, and each of the three components is stretched or thinned to it.
// dst needs room for h rows of maxW pixels, with maxW at least the channel's width.
void PictureAccess::LoadYc(int32_t channel, PixelYC* dst, int32_t maxW) const {
    const int32_t w = Width(channel), h = Height(channel);
    std::vector<int16_t> plane;
    for (int32_t c = 0; c < 3; ++c) {
        if (!HasChannel(c)) {
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x)
                    Component(dst[static_cast<ptrdiff_t>(y) * maxW + x], c) = 0;
            }
            continue;
        }
        const int32_t pw = Width(c), ph = Height(c);
        plane.resize(static_cast<size_t>(pw) * ph);
        Load(c, plane.data(), pw);
        for (int32_t y = 0; y < h; ++y) {
            // Rounds down to the source row. With 540 chroma rows under 1080 luma rows, output row
            // 5 reads chroma row 2; at chroma size, output row 5 reads luma row 10. The product is
            // taken in 64 bits so that it cannot overflow.
            const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * ph / h);
            const int16_t* row = plane.data() + static_cast<ptrdiff_t>(sy) * pw;
            PixelYC* out = dst + static_cast<ptrdiff_t>(y) * maxW;
            for (int32_t x = 0; x < w; ++x) {
                Component(out[x], c) = row[static_cast<int64_t>(x) * pw / w];
            }
        }
    }
}

bool Y4mPicture::HasChannel(int32_t channel) const {
    return channel == 0 || (channel <= 2 && format_.HasChroma());
}

namespace {

// Planar RGB in FFmpeg's order: G, B, R.
struct RgbPlanes {
    uint8_t* g;
    uint8_t* b;
    uint8_t* r;
    // Two bytes per sample, low byte first. The pointers stay byte pointers either way, so an
    // index i counts samples and is doubled here: bytes 0x34 0x12 read as 0x1234.
    bool wide;
    uint16_t At(const uint8_t* p, size_t i) const {
        return wide ? static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)) : p[i];
    }
    void Put(uint8_t* p, size_t i, uint16_t v) const {
        if (wide) {
            p[2 * i] = static_cast<uint8_t>(v);
            p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
            p[i] = static_cast<uint8_t>(v);
        }
    }
    // The array is in R, G, B order while the planes lie as G, B, R; Get and Set do the
    // reordering, so the matrix functions can take a PNG pixel and a planar one alike.
    void Get(size_t i, uint16_t rgb[3]) const {
        rgb[0] = At(r, i);
        rgb[1] = At(g, i);
        rgb[2] = At(b, i);
    }
    void Set(size_t i, const uint16_t rgb[3]) const {
        Put(r, i, rgb[0]);
        Put(g, i, rgb[1]);
        Put(b, i, rgb[2]);
    }
};

RgbPlanes PlanesOf(const PictureFormat& f, uint8_t* data) {
    return RgbPlanes{data + f.PlaneOffset(0), data + f.PlaneOffset(1), data + f.PlaneOffset(2),
                     f.bitDepth > 8};
}

// One channel of an RGB pixel, in the units the removal works in.
int32_t RgbUnit(const uint16_t rgb[3], int32_t bitDepth, int32_t channel) {
    int32_t yc[3];
    RgbToUnits(rgb, bitDepth, yc);
    return yc[channel];
}

// One channel of a PNG pixel: the gray sample, or the RGB through the matrix.
int16_t PngUnit(const PngImage& image, const uint16_t* p, int32_t channel) {
    // A gray picture gives its one sample whatever the channel, so callers ask HasChannel first.
    // An alpha sample after it is not read.
    if (image.IsGray()) return static_cast<int16_t>(SampleToUnit(p[0], image.bitDepth, false));
    return static_cast<int16_t>(RgbUnit(p, image.bitDepth, channel));
}

}  // namespace

void Y4mPicture::Load(int32_t channel, int16_t* dst, ptrdiff_t stride) const {
    if (format_.rgb) {
        // The same matrix as an RGB PNG.
        const RgbPlanes p = PlanesOf(format_, data_);
        for (int32_t y = 0; y < format_.height; ++y) {
            int16_t* out = dst + stride * y;
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(format_.width);
            for (int32_t x = 0; x < format_.width; ++x) {
                uint16_t rgb[3];
                p.Get(row + static_cast<size_t>(x), rgb);
                out[x] = static_cast<int16_t>(RgbUnit(rgb, format_.bitDepth, channel));
            }
        }
        return;
    }
    // Chroma is flagged by channel != 0, since it is mapped to units differently from luma.
    LoadUnits(data_ + format_.PlaneOffset(channel), format_.PlaneWidth(channel),
              format_.PlaneHeight(channel), format_.bitDepth, channel != 0, dst, stride);
}

// The window is not clipped: x + w and y + h must stay within the plane, or the copy reads outside
// the buffer. The whole plane is loaded for each call, which is why both picture classes override
// this.
void PictureAccess::LoadWindow(int32_t channel, int32_t x, int32_t y, int32_t w, int32_t h,
                               int16_t* dst, ptrdiff_t stride) const {
    const int32_t pw = Width(channel), ph = Height(channel);
    std::vector<int16_t> plane(static_cast<size_t>(pw) * static_cast<size_t>(ph));
    Load(channel, plane.data(), pw);
    for (int32_t r = 0; r < h; ++r) {
        const int16_t* from = plane.data() + static_cast<size_t>(y + r) * pw + x;
        std::copy(from, from + w, dst + stride * r);
    }
}

void Y4mPicture::LoadWindow(int32_t channel, int32_t x, int32_t y, int32_t w, int32_t h,
                            int16_t* dst, ptrdiff_t stride) const {
    if (format_.rgb) {
        // the channel through the matrix, as Load gives it
        const RgbPlanes p = PlanesOf(format_, data_);
        for (int32_t r = 0; r < h; ++r) {
            int16_t* out = dst + stride * r;
            const size_t row = static_cast<size_t>(y + r) * static_cast<size_t>(format_.width);
            for (int32_t c = 0; c < w; ++c) {
                uint16_t rgb[3];
                p.Get(row + static_cast<size_t>(x + c), rgb);
                int32_t yc[3];
                RgbToUnits(rgb, format_.bitDepth, yc);
                out[c] = static_cast<int16_t>(yc[channel]);
            }
        }
        return;
    }
    const int32_t pw = format_.PlaneWidth(channel);
    const size_t bytes = static_cast<size_t>(format_.BytesPerSample());
    const uint8_t* plane = data_ + format_.PlaneOffset(channel);
    for (int32_t r = 0; r < h; ++r) {
        // The offset is counted in samples, then scaled to bytes: at x = 16, y = 2 in a 1920-wide
        // 10-bit plane it is (2 * 1920 + 16) * 2 = 7712. LoadUnits takes no source stride, so each
        // window row goes in as a plane one row high.
        const uint8_t* row = plane + (static_cast<size_t>(y + r) * pw + x) * bytes;
        LoadUnits(row, w, 1, format_.bitDepth, channel != 0, dst + stride * r, stride);
    }
}

void PngPicture::LoadWindow(int32_t channel, int32_t x0, int32_t y0, int32_t w, int32_t h,
                            int16_t* dst, ptrdiff_t stride) const {
    // Converts just the window's pixels, with the same function as Load, so both give equal values
    // for a pixel. The window must lie inside the picture.
    for (int32_t y = 0; y < h; ++y) {
        int16_t* out = dst + stride * y;
        for (int32_t x = 0; x < w; ++x)
            out[x] = PngUnit(image_, image_.Pixel(x0 + x, y0 + y), channel);
    }
}

void Y4mPicture::Store(int32_t channel, const int16_t* src, ptrdiff_t stride) {
    if (format_.rgb) {
        const RgbPlanes p = PlanesOf(format_, data_);
        for (int32_t y = 0; y < format_.height; ++y) {
            const int16_t* in = src + stride * y;
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(format_.width);
            for (int32_t x = 0; x < format_.width; ++x) {
                uint16_t rgb[3];
                p.Get(row + static_cast<size_t>(x), rgb);
                // Worked out from the pixel as it is now, including what an earlier Store of
                // another channel did to it.
                const int32_t unit = RgbUnit(rgb, format_.bitDepth, channel);
                // An unchanged pixel is skipped, because a trip through the matrix and back could
                // round it to other RGB values.
                if (in[x] == unit) continue;
                // Passes the change, not the new value: a unit going from 100 to 120 is applied as
                // +20 on this channel.
                ApplyUnitChangeToRgb(rgb, channel, in[x] - unit, format_.bitDepth);
                p.Set(row + static_cast<size_t>(x), rgb);
            }
        }
        return;
    }
    StoreUnits(data_ + format_.PlaneOffset(channel), format_.PlaneWidth(channel),
               format_.PlaneHeight(channel), format_.bitDepth, channel != 0, src, stride);
}

void PngPicture::Load(int32_t channel, int16_t* dst, ptrdiff_t stride) const {
    for (int32_t y = 0; y < image_.height; ++y) {
        int16_t* out = dst + stride * y;
        for (int32_t x = 0; x < image_.width; ++x)
            out[x] = PngUnit(image_, image_.Pixel(x, y), channel);
    }
}

void PngPicture::Store(int32_t channel, const int16_t* src, ptrdiff_t stride) {
    for (int32_t y = 0; y < image_.height; ++y) {
        const int16_t* in = src + stride * y;
        for (int32_t x = 0; x < image_.width; ++x) {
            uint16_t* p = image_.Pixel(x, y);
            if (image_.IsGray()) {
                // The old sample goes in along with the new unit, so that a sample whose unit did
                // not change can keep its value. With gray and alpha, p[1] is left as it is.
                p[0] = static_cast<uint16_t>(UnitToSample(in[x], p[0], image_.bitDepth, false));
            } else {
                // As for RGB frames, the difference is taken against the pixel's present value, so
                // channels can be stored one after another.
                ApplyUnitChangeToRgb(p, channel, in[x] - RgbUnit(p, image_.bitDepth, channel),
                                     image_.bitDepth);
            }
        }
    }
}

PngImage YcToPng(const YcImage& image, int32_t bitDepth) {
    PngImage png;
    png.width = image.width;
    png.height = image.height;
    png.channels = 3;
    png.bitDepth = bitDepth;
    // The loop below writes three samples for each entry of image.pixels, so that vector must hold
    // no more than width * height entries.
    png.samples.resize(static_cast<size_t>(image.width) * image.height * 3);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const PixelYC& p = image.pixels[i];
        UnitsToRgb(p.y, p.cb, p.cr, bitDepth, &png.samples[3 * i]);
    }
    return png;
}

void YcToY4mFrame(const YcImage& image, int32_t bitDepth, std::vector<uint8_t>* data) {
    const size_t n = static_cast<size_t>(image.width) * image.height;
    const size_t bps = bitDepth > 8 ? 2 : 1;
    // Three full-size planes follow each other without padding: 1920x1080 at 10 bits takes 3 *
    // 2073600 * 2 = 12441600 bytes.
    data->resize(3 * n * bps);
    std::vector<int16_t> plane(n);
    for (int32_t c = 0; c < 3; ++c) {
        for (size_t i = 0; i < n; ++i) {
            const PixelYC& p = image.pixels[i];
            plane[i] = c == 0 ? p.y : (c == 1 ? p.cb : p.cr);
        }
        // The frame is built from nothing, so there are no earlier samples to adjust and the
        // absolute mapping is used. Plane c starts c * n * bps bytes in.
        StoreUnitsAbsolute(data->data() + c * n * bps, image.width, image.height, bitDepth, c != 0,
                           plane.data(), image.width);
    }
}
