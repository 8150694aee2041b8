// The one estimate near a known frequency (analysis/following/estimate.h): a
// carrier re-found on a textured picture from a start a third of a cycle
// across it off, fine and coarse, frames whole and fields apart, to within a
// tenth of a cycle.
#include "analysis/following/estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/natural_picture.h"

namespace {

TEST(EstimateOnFrame, RefindsFineAndCoarseCarriersOnATexturedPicture) {
    const struct {
        double periodPx, angleDeg;
        int32_t w, h;
        bool fields;
        uint64_t seed;
    } cases[] = {
        {9.0, 30.0, 352, 288, false, 1},  {12.0, -60.0, 640, 360, true, 2},
        {40.0, 20.0, 480, 360, false, 3}, {64.0, 70.0, 720, 576, false, 4},
        {30.0, 0.0, 320, 240, false, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.periodPx);
        PictureStyle st;
        st.gradient = 1200.0;
        const std::vector<double> pic = NaturalPicture(c.w, c.h, c.seed, st);
        const double a = c.angleDeg * 3.14159265358979323846 / 180.0, m = 131072.0 / c.periodPx;
        const FreqD truth{m * std::cos(a), m * std::sin(a)};
        std::vector<int16_t> p(pic.size());
        const double step = 3.14159265358979323846 / 65536.0;
        for (int32_t y = 0; y < c.h; ++y) {
            for (int32_t x = 0; x < c.w; ++x) {
                // fields apart: the phase steps by a radian between them
                const double fieldStep = c.fields && (y & 1) ? 1.0 : 0.0;
                const double ph = (truth.h * x + truth.v * y) * step + fieldStep;
                const size_t i = static_cast<size_t>(y) * c.w + x;
                p[i] = static_cast<int16_t>(std::lround(pic[i] + 40.0 * std::cos(ph)));
            }
        }
        // a third of a cycle across the picture off, each way
        // a third of a cycle across the picture off, each way
        const FreqD start{truth.h + 131072.0 / 3.0 / c.w, truth.v - 131072.0 / 3.0 / c.h};
        const FreqD got =
            EstimateOnFrame(PlaneRef{p.data(), c.w, c.h, c.w}, start, c.fields, false);
        const double offH = std::abs(got.h - truth.h) * c.w / 131072.0,
                     offV = std::abs(got.v - truth.v) * c.h / 131072.0;
        EXPECT_LT(offH, 0.1);
        EXPECT_LT(offV, 0.1);
    }
}

}  // namespace
