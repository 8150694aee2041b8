// The carrier found and removed on one frame alone (analysis/following/auto_carrier.h).
#include "analysis/following/auto_carrier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/kernel_context.h"
#include "tests/support/natural_picture.h"

namespace {

constexpr int32_t kW = 256, kH = 192;
constexpr double kHf = 9000.0, kVf = 4000.0;

std::vector<int16_t> Picture(bool carrier, uint64_t seed) {
    const std::vector<double> p = NaturalPicture(kW, kH, seed, PictureStyle{});
    std::vector<int16_t> out(p.size());
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            double v = p[static_cast<size_t>(y) * kW + x];
            if (carrier) v += 48.0 * std::cos((kHf * x + kVf * y) * (3.141592653589793 / 65536.0));
            out[static_cast<size_t>(y) * kW + x] = static_cast<int16_t>(std::lround(v));
        }
    }
    return out;
}

// One frame alone: a carrier found by the search (or followed from a start
// frequency near it without one) is removed; a clean frame is searched and
// left as it was, and a start frequency on it removes nothing under the
// threshold.
TEST(AutoCarrierAlone, SearchesOrFollowsTheStartAndLeavesACleanFrame) {
    const struct {
        const char* name;
        bool carrier, haveStart;
        bool searched, known, removed;
    } cases[] = {
        {"carrier, searched", true, false, true, true, true},
        {"carrier, start given", true, true, false, true, true},
        {"clean, searched", false, false, true, false, false},
        {"clean, start given", false, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> p = Picture(c.carrier, 5);
        const std::vector<int16_t> before = p;
        AutoCarrierOptions o;
        o.haveStart = c.haveStart;
        o.start = FreqD{kHf + 6.0, kVf - 4.0};
        o.threshold = 8.0;
        const AutoCarrierResult r =
            AutoRemoveAlone(PlaneRef{p.data(), kW, kH, kW}, o, DefaultKernelContext().analysis);
        ASSERT_FALSE(r.outOfMemory);
        EXPECT_EQ(r.searched, c.searched);
        EXPECT_EQ(r.known, c.known);
        EXPECT_EQ(r.removed, c.removed);
        if (c.removed) {
            // followed to the true frequency on the frame itself
            EXPECT_NEAR(r.freq.h, kHf, 3.0);
            EXPECT_NEAR(r.freq.v, kVf, 3.0);
        } else {
            EXPECT_EQ(p, before);
        }
    }
}

}  // namespace
