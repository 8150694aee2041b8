// The finder button's search on an RGBA picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/portable_math.h"
#include "analysis/kernel_context.h"
#include "shell/aviutl2/detection.h"
#include "support/array_alloc_failure.h"
#include "support/natural_picture.h"

namespace {

// Grey picture with a slanted carrier of 24 levels on a gentle ramp.
std::vector<uint8_t> CarrierPicture(int32_t w, int32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            double c, s;
            TurnCosSin(14603LL * x + 4381LL * y, 131072, &c, &s);
            const int v = 110 + x / 4 + y / 8 + static_cast<int>(24 * c);
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
            p[3] = 255;
        }
    }
    return px;
}

// Memory that runs out anywhere inside the search is a failure the button
// reports, never "no carrier found": with the first k frame-sized buffers
// granted and the next refused, the result is either a failure or the answer
// the search gives with memory to spare.
TEST(ButtonSearch, RunningOutOfMemoryIsNeverNoCarrier) {
    const int32_t w = 96, h = 80;
    const std::vector<uint8_t> px = CarrierPicture(w, h);
    bool ok = false;
    const ButtonFinding full = FindStrongestCarrier(px.data(), w, h, 0, DefaultKernelContext(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(full.found);
    EXPECT_NEAR(full.hCoarse * 256 + full.hFine, 14603, 64);
    EXPECT_NEAR(full.vCoarse * 256 + full.vFine, 4381, 64);
    int failures = 0;
    for (int spared = 0; spared < 12; ++spared) {
        FailArraysFrom fail(static_cast<size_t>(w) * h * sizeof(float), spared);
        const ButtonFinding f = FindStrongestCarrier(px.data(), w, h, 0, DefaultKernelContext(), &ok);
        if (!ok) {
            ++failures;
            continue;
        }
        EXPECT_TRUE(f.found) << spared << " buffers granted";
        EXPECT_EQ(f.hCoarse * 256 + f.hFine, full.hCoarse * 256 + full.hFine) << spared;
    }
    EXPECT_GT(failures, 0);
}

// A carrier of 7.5 levels (period 9.2 px) rounded into 8-bit RGB with a
// flat sky over densely textured ground: its harmonics stand out of the empty
// top of the sky's spectrum further than it does among the texture. The
// button writes the carrier, not a harmonic.
TEST(ButtonSearch, WritesTheStrongestCarrierNotItsHarmonic) {
    const int32_t w = 720, h = 480;
    PictureStyle st;
    st.texture = 0.0;
    st.gaussNoise = 0.0;
    const std::vector<double> pic = NaturalPicture(w, h, 1, st);
    const std::vector<double> colour = NaturalPicture(w, h, 101, st);
    const std::vector<double> tex = DenseTexture(w, h, 2.0, 51);
    const double hf = 131072.0 / 9.2 * std::cos(0.5235987755982988),
                 vf = 131072.0 / 9.2 * std::sin(0.5235987755982988);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double ground = (pic[i] + 700.0 * tex[i]) / 16.0;
            const double v =
                (y < 2 * h / 5 ? 162.5 : ground) +
                7.5 * std::cos((hf * x + vf * y) * (3.141592653589793 / 65536.0) + 0.7);
            const double cb = 0.3 * (colour[i] - 2048.0) / 16.0, cr = -0.5 * cb;
            uint8_t* p = &px[i * 4];
            auto q = [](double u) {
                return static_cast<uint8_t>(std::clamp(std::floor(u + 0.5), 0.0, 255.0));
            };
            p[0] = q(v + 1.402 * cr);
            p[1] = q(v - 0.344136 * cb - 0.714136 * cr);
            p[2] = q(v + 1.772 * cb);
            p[3] = 255;
        }
    }
    bool ok = false;
    const ButtonFinding f = FindStrongestCarrier(px.data(), w, h, 0, DefaultKernelContext(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(f.found);
    EXPECT_NEAR(f.periodPx, 9.2, 0.05);
    EXPECT_NEAR(f.angleDeg, 30.0, 0.5);
}

// An 8-bit RGB picture, flat and noiseless, with a strong carrier (period
// 9.2 px, 7.5 sample steps): rounding lays faint harmonics of it into the
// empty spectrum, which stand out of their surroundings more than the carrier
// does. The button's search gives the carrier, and 自動's fit for it.
TEST(ButtonSearch, GivesTheStrongestCarrierNotAQuantizationHarmonic) {
    const int32_t w = 640, h = 480;
    const double norm = 131072.0 / 9.2, angle = 0.35;
    const double hf = norm * std::cos(angle), vf = norm * std::sin(angle);
    const double step = 3.14159265358979323846 / 65536.0;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double c = std::cos(hf * step * x + vf * step * y + 0.3);
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            const int32_t base[3] = {128, 120, 110};
            for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::floor(base[k] + 7.5 * c + 0.5));
            p[3] = 255;
        }
    }
    bool ok = false;
    const ButtonFinding f = FindStrongestCarrier(px.data(), w, h, 0, DefaultKernelContext(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(f.found);
    EXPECT_NEAR(f.periodPx, 9.2, 0.1);
    EXPECT_NEAR(f.amplitude, 120.0, 10.0);
    EXPECT_FALSE(f.fit.fields);
    EXPECT_FALSE(f.fit.local);
    char text[160];
    DescribeFinding(f, text, sizeof text);
    EXPECT_NE(std::string(text).find(", auto fit: frame, whole"), std::string::npos) << text;
}

}  // namespace
