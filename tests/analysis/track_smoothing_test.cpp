// The smoothing of a frequency searched for on each frame over frames in order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/following/smoothing.h"
#include "analysis/kernel_context.h"
#include "support/natural_picture.h"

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

// Frames of a drifting carrier removed in order share the fit chosen on the
// first; a frame rendered twice comes out the same both times; after a seek
// the frame is what the capture fit makes of it alone at its estimate.
TEST(TrackedCapture, FramesInOrderShareTheFitAndASeekStartsOver) {
    const int32_t w = 320, h = 240;
    auto frame = [&](int64_t n) {
        PictureStyle st;
        const std::vector<double> pic = NaturalPicture(w, h, 40 + n, st);
        std::vector<int16_t> p(pic.size());
        const double step = 3.14159265358979323846 / 65536.0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const double ph = ((6000.0 + 4.0 * n) * x + 1500.0 * y) * step;
                p[static_cast<size_t>(y) * w + x] =
                    static_cast<int16_t>(std::lround(pic[static_cast<size_t>(y) * w + x] +
                                                     50.0 * std::cos(ph)));
            }
        }
        return p;
    };
    const FreqD start{6000.0, 1500.0};
    FrameCaptureOptions o;
    o.threshold = 4.0;
    TrackedCapture s;
    std::vector<int16_t> last;
    for (int64_t n = 0; n < 6; ++n) {
        std::vector<int16_t> p = frame(n);
        const FrameCaptureResult r =
            RemoveTrackedFrame(&s, n, PlaneRef{p.data(), w, h, w}, start,
                               FreqD{6000.0 + 4.0 * n, 1500.0}, o, DefaultKernelContext().analysis);
        ASSERT_FALSE(r.outOfMemory);
        EXPECT_TRUE(r.removed);
        EXPECT_EQ(s.chosenAt, 0) << "frame " << n;
        last = p;
    }
    std::vector<int16_t> again = frame(5);
    RemoveTrackedFrame(&s, 5, PlaneRef{again.data(), w, h, w}, start, FreqD{6020.0, 1500.0}, o,
                       DefaultKernelContext().analysis);
    EXPECT_TRUE(again == last) << "rendered twice, removed differently";

    std::vector<int16_t> seek = frame(2), alone = frame(2);
    const FreqD found{6008.0, 1500.0};
    RemoveTrackedFrame(&s, 2, PlaneRef{seek.data(), w, h, w}, start, found, o,
                       DefaultKernelContext().analysis);
    FrameCaptureOptions fresh = o;
    fresh.refine = false;
    RemoveOnFrame(PlaneRef{alone.data(), w, h, w}, found, fresh, DefaultKernelContext().analysis);
    EXPECT_TRUE(seek == alone) << "the seek kept something of the frames before";
    EXPECT_EQ(s.chosenAt, 2);
}

// The options' rechoose is the spacing of the choices, as it is for a fixed
// frequency (RemoveOnFrameInClip): frames 0..6 in order with a choice every
// three frames choose at 0, 3 and 6.
TEST(TrackedCapture, ChoosesAgainEveryRechooseFrames) {
    const int32_t w = 160, h = 120;
    const FreqD f{6000.0, 1500.0};
    std::vector<int16_t> p(static_cast<size_t>(w) * h);
    const double step = 3.14159265358979323846 / 65536.0;
    FrameCaptureOptions o;
    o.rechoose = 3;
    TrackedCapture s;
    for (int64_t n = 0; n < 7; ++n) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x)
                p[static_cast<size_t>(y) * w + x] = static_cast<int16_t>(
                    std::lround(2000.0 + 40.0 * std::cos((f.h * x + f.v * y) * step)));
        }
        ASSERT_FALSE(RemoveTrackedFrame(&s, n, PlaneRef{p.data(), w, h, w}, f, f, o,
                                        DefaultKernelContext().analysis)
                         .outOfMemory);
        EXPECT_EQ(s.chosenAt, n - n % 3) << "frame " << n;
    }
}

}  // namespace
