// The follower of a carrier over frames in order: the smoothing of the
// frequency, the fit kept between choices, and what starts it over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/following/follower.h"
#include "analysis/kernel_context.h"
#include "support/natural_picture.h"
#include "tests/analysis/removal_scene.h"

using namespace removal_scene;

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
    const FreqD again =
        SmoothFrequency(&s, 11, start, FreqD{truth(11).h + noise[11], truth(11).v - noise[11]});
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
// first; after a seek, or the last index given again (perhaps with another
// picture), the frame is what the chosen fit makes of it alone at its
// estimate. Each
// way the estimate comes: the caller's (a search near the sliders) and the
// frame's own near the frame before.
TEST(Follower, FramesInOrderShareTheFitAndASeekStartsOver) {
    const int32_t w = 320, h = 240;
    auto frame = [&](int64_t n) {
        PictureStyle st;
        const std::vector<double> pic = NaturalPicture(w, h, 40 + n, st);
        std::vector<int16_t> p(pic.size());
        const double step = 3.14159265358979323846 / 65536.0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const double ph = ((6000.0 + 4.0 * n) * x + 1500.0 * y) * step;
                p[static_cast<size_t>(y) * w + x] = static_cast<int16_t>(
                    std::lround(pic[static_cast<size_t>(y) * w + x] + 50.0 * std::cos(ph)));
            }
        }
        return p;
    };
    const FreqD start{6000.0, 1500.0};
    auto truth = [](int64_t n) { return FreqD{6000.0 + 4.0 * n, 1500.0}; };
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "the caller's estimate" : "the frame's own estimate");
        FrameRemovalOptions o;
        o.threshold = 4.0;
        Follower s;
        for (int64_t n = 0; n < 6; ++n) {
            std::vector<int16_t> p = frame(n);
            const FreqD found = truth(n);
            const FrameRemoval r =
                RemoveFollowed(&s, n, PlaneRef{p.data(), w, h, w}, start, given ? &found : nullptr,
                               o, DefaultKernelContext().analysis);
            ASSERT_FALSE(r.outOfMemory);
            EXPECT_TRUE(r.removed);
            // the caller's estimate smoothed, or the frame's own within a
            // tenth of a cycle across the picture
            EXPECT_NEAR(r.freq.h, truth(n).h, given ? 3.0 : 0.1 * 131072.0 / w) << "frame " << n;
            EXPECT_EQ(s.chosenAt, 0) << "frame " << n;
        }
        for (const int64_t to : {int64_t{5}, int64_t{2}}) {
            // another picture under the last index, then a seek back
            std::vector<int16_t> seek = frame(to + 20), alone = seek;
            const FreqD found = truth(to);
            const FrameRemoval r =
                RemoveFollowed(&s, to, PlaneRef{seek.data(), w, h, w}, start,
                               given ? &found : nullptr, o, DefaultKernelContext().analysis);
            FrameRemovalOptions fresh = o;
            fresh.refine = false;
            RemoveOnFrame(PlaneRef{alone.data(), w, h, w}, r.freq, fresh,
                          DefaultKernelContext().analysis);
            EXPECT_TRUE(seek == alone) << "frame " << to << " kept something of the frames before";
            EXPECT_EQ(s.chosenAt, to);
        }
    }
}

// The options' rechoose is the spacing of the choices: frames 0..6 in order
// with a choice every three frames choose at 0, 3 and 6.
TEST(Follower, ChoosesAgainEveryRechooseFrames) {
    const int32_t w = 160, h = 120;
    const FreqD f{6000.0, 1500.0};
    std::vector<int16_t> p(static_cast<size_t>(w) * h);
    const double step = 3.14159265358979323846 / 65536.0;
    FrameRemovalOptions o;
    o.rechoose = 3;
    Follower s;
    for (int64_t n = 0; n < 7; ++n) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x)
                p[static_cast<size_t>(y) * w + x] = static_cast<int16_t>(
                    std::lround(2000.0 + 40.0 * std::cos((f.h * x + f.v * y) * step)));
        }
        ASSERT_FALSE(RemoveFollowed(&s, n, PlaneRef{p.data(), w, h, w}, f, &f, o,
                                    DefaultKernelContext().analysis)
                         .outOfMemory);
        EXPECT_EQ(s.chosenAt, n - n % 3) << "frame " << n;
    }
}

// Frames in order are smoothed and keep their fit; a seek starts over, and
// gives what the frame on its own gives.
TEST(Follower, SmoothsInOrderAndStartsOverOnASeek) {
    Follower state;
    FrameRemovalOptions o;
    SceneSpec s;
    s.lo = 0.3;
    s.hi = 1.5;
    for (int64_t n = 0; n < 6; ++n) {
        s.seed = 10 + static_cast<uint64_t>(n);
        s.fh = 12000.0 + 4.0 * n;  // a slow drift
        std::vector<int16_t> noisy, clean;
        Scene(s, &noisy, &clean);
        std::vector<int16_t> out = noisy;
        const FrameRemoval r = RemoveFollowed(&state, n, Ref(out, s), FreqD{12000.0, 8000.0},
                                              nullptr, o, DefaultKernelContext().analysis);
        ASSERT_FALSE(r.outOfMemory);
        EXPECT_NEAR(r.freq.h, s.fh, 3.0) << n;
        EXPECT_TRUE(r.choice.local);
        EXPECT_GE(TrueDb(noisy, out, clean, s, false), 20.0) << n;
    }
    std::vector<int16_t> noisy, clean;
    s.seed = 99;
    Scene(s, &noisy, &clean);
    std::vector<int16_t> a = noisy, b = noisy;
    const FrameRemoval jumped = RemoveFollowed(&state, 40, Ref(a, s), FreqD{12000.0, 8000.0},
                                               nullptr, o, DefaultKernelContext().analysis);
    const FrameRemoval alone =
        RemoveOnFrame(Ref(b, s), FreqD{12000.0, 8000.0}, o, DefaultKernelContext().analysis);
    EXPECT_EQ(a, b);
    EXPECT_EQ(jumped.freq.h, alone.freq.h);
    EXPECT_EQ(jumped.freq.v, alone.freq.v);
}

}  // namespace
