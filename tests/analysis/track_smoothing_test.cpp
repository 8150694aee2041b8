// The smoothing of a frequency searched for on each frame over frames in order.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/track_smoothing.h"

namespace {

// Noisy estimates of a steady drift, in order: the smoothed value follows the
// drift without lag and closer than the raw estimates; the same frame again
// gives the same value; a seek, a jump of the estimate or new sliders start
// over with the raw estimate.
TEST(FrequencySmoothing, FollowsADriftAndStartsOverOnASeekOrAJump) {
    FrequencySmoother s;
    const FreqD start{7000.0, 2000.0};
    auto truth = [](int64_t n) { return FreqD{7000.0 + 2.5 * n, 2000.0 - 1.0 * n}; };
    const double noise[] = {1.0, -1.0, 1.0, 0.0, -1.0, 1.0, -1.0, 0.0, 1.0, -1.0, 1.0, -1.0};
    double rawErr = 0.0, smoothErr = 0.0;
    FreqD last;
    for (int64_t n = 0; n < 12; ++n) {
        const FreqD t = truth(n);
        const FreqD found{t.h + noise[n], t.v - noise[n]};
        last = SmoothFrequency(&s, n, start, found);
        if (n >= 4) {
            rawErr += std::abs(noise[n]);
            smoothErr += std::abs(last.h - t.h);
        }
    }
    EXPECT_LT(smoothErr, 0.7 * rawErr);
    EXPECT_NEAR(last.h, truth(11).h, 1.0);
    EXPECT_NEAR(last.v, truth(11).v, 1.0);

    // Rendered again: the same answer.
    const FreqD again = SmoothFrequency(&s, 11, start, FreqD{truth(11).h + noise[11],
                                                              truth(11).v - noise[11]});
    EXPECT_EQ(again.h, last.h);
    EXPECT_EQ(again.v, last.v);

    const FreqD raw{7040.0, 1990.0};
    FrequencySmoother seek = s;
    EXPECT_EQ(SmoothFrequency(&seek, 3, start, raw).h, raw.h) << "seek";
    FrequencySmoother jump = s;
    const FreqD far{truth(12).h + 200.0, truth(12).v};
    EXPECT_EQ(SmoothFrequency(&jump, 12, start, far).h, far.h) << "jump";
    FrequencySmoother moved = s;
    EXPECT_EQ(SmoothFrequency(&moved, 12, FreqD{7100.0, 2000.0}, raw).h, raw.h) << "sliders";
}

}  // namespace
