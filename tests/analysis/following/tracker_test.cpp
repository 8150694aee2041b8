// The command line's frame tracker: the drift followed frame by frame, the
// smoothing stopped at a scene cut.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/following/tracker.h"
#include "tests/analysis/carrier_scene.h"

using namespace carrier_scene;

// A drifting carrier is followed frame by frame without lag; at a scene cut the
// smoothing stops, so a jump of the picture does not smear the estimate.
TEST(FrequencyTracker, FollowsDriftAndResetsAtSceneCuts) {
    const int32_t w = 480, h = 270, frames = 14;
    auto freqAt = [](int t) { return FreqD{11000.0 + 30.0 * t, 4000.0 - 12.0 * t}; };
    FrequencyTracker tracker({TrackedCarrier{freqAt(0), false, 0}}, 3);
    std::vector<std::vector<int16_t>> planes;
    for (int t = 0; t < frames; ++t) {
        const FreqD f = freqAt(t);
        // a new picture from frame 7 on: a cut
        planes.push_back(Scene(
            w, h, t < 7 ? 5 : 9,
            [&](int32_t x, int32_t y) { return (f.h * x + f.v * y) * kPi / 65536.0 + 0.3 * t; },
            [](int32_t, int32_t) { return 45.0; }));
        PlaneRef refs[3] = {Ref(planes.back(), w, h), {}, {}};
        tracker.Observe(refs);
    }
    ASSERT_EQ(tracker.Observed(), frames);
    for (int t = 0; t < frames; ++t) {
        const std::vector<FreqD> s = tracker.Smoothed(t);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_NEAR(s[0].h, freqAt(t).h, 3.0) << t;
        EXPECT_NEAR(s[0].v, freqAt(t).v, 3.0) << t;
    }
    // the signature tells the scenes apart
    const std::vector<double> a = PictureSignature(Ref(planes[6], w, h)),
                              b = PictureSignature(Ref(planes[7], w, h));
    double d = 0.0;
    for (size_t k = 0; k < a.size(); ++k) d += std::abs(a[k] - b[k]);
    EXPECT_GT(d / a.size(), 160.0);
}
