/*
 * Draws one channel of a picture as a YcImage along one of two paths. The removed view has the
 * worker change a bare plane in place and draws the scaled difference; the other kinds have it
 * draw into a YC frame. Both work on rows padded to a multiple of four and return them packed to
 * the true width.
 */
#include "cli/view_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/intops.h"

YcImage ViewRenderer::Render(PictureAccess& picture) {
    const int32_t ch = carrier.channel;
    const int32_t w = picture.Width(ch), h = picture.Height(ch);
    const int32_t maxW = PaddedWidth(w);
    YcImage image;
    image.width = w;
    image.height = h;
    image.pixels.resize(static_cast<size_t>(w) * h);
    if (kind == ViewKind::kRemoved) {
        std::vector<int16_t> plane(static_cast<size_t>(maxW) * h);
        picture.Load(ch, plane.data(), maxW);
        const std::vector<int16_t> before = plane;
        (void)worker->RemoveOnPlane(0, plane.data(), w, h);
        // The computed gain stays in the member, so later frames keep the first one's scale, even
        // the 1 that an unchanged first frame gives.
        if (gain <= 0) {
            int32_t peak = 0;
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(y) * maxW + x;
                    peak = std::max(peak, std::abs(static_cast<int32_t>(before[i]) - plane[i]));
                }
            }
            // A peak of 7 gives 257, a swing of 1799 around 2048; peaks above 1800 get 1.
            gain = peak == 0 ? 1.0 : std::clamp(std::floor(1800.0 / peak), 1.0, 1024.0);
            if (!quiet) std::fprintf(stderr, "velmora: removed view amplified %g times\n", gain);
        }
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(y) * maxW + x;
                const double v = 2048.0 + gain * (static_cast<int32_t>(before[i]) - plane[i]);
                PixelYC& p = image.pixels[static_cast<size_t>(y) * w + x];
                p.y = static_cast<int16_t>(std::clamp(std::floor(v + 0.5), 0.0, 4096.0));
                p.cb = 0;
                p.cr = 0;
            }
        }
        return image;
    }
    std::vector<PixelYC> frame(static_cast<size_t>(maxW) * h);
    picture.LoadYc(ch, frame.data(), maxW);
    worker->RunView(0, settings, frame.data(), w, h, maxW);
    // Rows are copied singly because maxW can exceed w.
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(&image.pixels[static_cast<size_t>(y) * w],
                    &frame[static_cast<size_t>(y) * maxW],
                    sizeof(PixelYC) * static_cast<size_t>(w));
    }
    return image;
}
