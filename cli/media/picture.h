// One picture as the commands see it (a Y4M frame or a PNG image), with its
// channels read and written in the filter's units through sample_map.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli/media/png_io.h"
#include "cli/media/y4m.h"
#include "common/types.h"

class PictureAccess {
  public:
    virtual ~PictureAccess() = default;
    virtual bool HasChannel(int32_t channel) const = 0;
    virtual int32_t Width(int32_t channel) const = 0;
    virtual int32_t Height(int32_t channel) const = 0;
    // Channel in units into rows of `stride` entries.
    virtual void Load(int32_t channel, int16_t* dst, ptrdiff_t stride) const = 0;
    // The w x h window at (x, y) of a channel, likewise (the whole plane is
    // loaded and cut unless a picture can do better).
    virtual void LoadWindow(int32_t channel, int32_t x, int32_t y, int32_t w, int32_t h,
                            int16_t* dst, ptrdiff_t stride) const;
    // Filter results back into the picture; samples whose unit is unchanged
    // keep their bytes.
    virtual void Store(int32_t channel, const int16_t* src, ptrdiff_t stride) = 0;

    // All three components at the resolution of `channel`, the other planes
    // taken by nearest neighbour; absent planes give 0. Rows of maxW pixels.
    void LoadYc(int32_t channel, PixelYC* dst, int32_t maxW) const;
};

class Y4mPicture final : public PictureAccess {
  public:
    Y4mPicture(const PictureFormat& format, uint8_t* data) : format_(format), data_(data) {}
    bool HasChannel(int32_t channel) const override;
    int32_t Width(int32_t channel) const override { return format_.PlaneWidth(channel); }
    int32_t Height(int32_t channel) const override { return format_.PlaneHeight(channel); }
    void Load(int32_t channel, int16_t* dst, ptrdiff_t stride) const override;
    void LoadWindow(int32_t channel, int32_t x, int32_t y, int32_t w, int32_t h, int16_t* dst,
                    ptrdiff_t stride) const override;
    void Store(int32_t channel, const int16_t* src, ptrdiff_t stride) override;

  private:
    const PictureFormat& format_;
    uint8_t* data_;
};

class PngPicture final : public PictureAccess {
  public:
    explicit PngPicture(PngImage& image) : image_(image) {}
    bool HasChannel(int32_t channel) const override { return channel == 0 || !image_.IsGray(); }
    int32_t Width(int32_t) const override { return image_.width; }
    int32_t Height(int32_t) const override { return image_.height; }
    void Load(int32_t channel, int16_t* dst, ptrdiff_t stride) const override;
    void LoadWindow(int32_t channel, int32_t x, int32_t y, int32_t w, int32_t h, int16_t* dst,
                    ptrdiff_t stride) const override;
    void Store(int32_t channel, const int16_t* src, ptrdiff_t stride) override;

  private:
    PngImage& image_;
};

// A picture in units, all three components per pixel (the views' output).
struct YcImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<PixelYC> pixels;  // rows of `width`
};

// Shown as RGB (full-range BT.601) at 8 or 16 bits.
PngImage YcToPng(const YcImage& image, int32_t bitDepth);
// As a 4:4:4 Y4M frame of `bitDepth` (absolute mapping of sample_map.h).
void YcToY4mFrame(const YcImage& image, int32_t bitDepth, std::vector<uint8_t>* data);
