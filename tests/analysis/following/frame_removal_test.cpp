// Removal one frame at a time: the fit it chooses, interlace told from the
// frame itself, and a large frame searched on its windows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/following/auto_carrier.h"
#include "analysis/following/frame_removal.h"
#include "analysis/kernel_context.h"
#include "tests/analysis/removal_scene.h"

using namespace removal_scene;

// One frame on its own: the fit that leaves least (whole on a steady
// carrier, local on an uneven one), fields apart when its fields step in
// phase, the frequency re-found from a start a little off; the removal
// reaches 20 dB against the clean picture in every case.
TEST(RemoveOnFrame, ChoosesTheFitByWhatItLeaves) {
    const struct {
        const char* name;
        double lo, hi, fieldStep, startOff;
        bool fields, local;
    } cases[] = {
        {"steady", 1.0, 1.0, 0.0, 0.0, false, false},
        {"steady, start off", 1.0, 1.0, 0.0, 25.0, false, false},
        {"uneven", 0.3, 1.5, 0.0, 0.0, false, true},
        {"interlaced", 1.0, 1.0, 2.3, 0.0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneSpec s;
        s.lo = c.lo;
        s.hi = c.hi;
        s.fieldStep = c.fieldStep;
        std::vector<int16_t> noisy, clean;
        Scene(s, &noisy, &clean);
        std::vector<int16_t> out = noisy;
        FrameRemovalOptions o;
        const FrameRemoval r =
            RemoveOnFrame(Ref(out, s), FreqD{s.fh + c.startOff, s.fv - c.startOff}, o,
                          DefaultKernelContext().analysis);
        ASSERT_FALSE(r.outOfMemory);
        EXPECT_TRUE(r.removed);
        EXPECT_EQ(r.choice.fields, c.fields);
        EXPECT_EQ(r.choice.local, c.local);
        EXPECT_NEAR(r.freq.h, s.fh, 3.0);
        EXPECT_NEAR(r.freq.v, s.fv, 3.0);
        EXPECT_GE(TrueDb(noisy, out, clean, s, c.fields), 20.0);
    }
}

// A frame larger than the windows on its own (AutoRemoveAlone): the carrier
// searched for on the centred window, the fields and the fit chosen on the
// smaller one, as the whole frame chooses them; the removal over the whole
// frame reaches 20 dB against the clean picture.
TEST(AutoRemoveAlone, SearchesAndChoosesOnWindowsOfALargeFrame) {
    const struct {
        const char* name;
        int32_t w, h;
        double fh, fv, lo, hi, fieldStep;
    } cases[] = {
        {"steady", 1024, 600, 12000.0, 8000.0, 1.0, 1.0, 0.0},
        {"uneven", 1024, 600, 7000.0, -9000.0, 0.3, 1.5, 0.0},
        {"interlaced", 960, 720, 15000.0, 3000.0, 1.0, 1.0, 2.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneSpec s;
        s.w = c.w;
        s.h = c.h;
        s.fh = c.fh;
        s.fv = c.fv;
        s.lo = c.lo;
        s.hi = c.hi;
        s.fieldStep = c.fieldStep;
        ASSERT_GT(int64_t{s.w} * s.h, kAloneSearchSamples);
        std::vector<int16_t> noisy, clean;
        Scene(s, &noisy, &clean);
        std::vector<int16_t> whole = noisy;
        const FrameRemoval w =
            RemoveOnFrame(Ref(whole, s), FreqD{s.fh, s.fv}, FrameRemovalOptions{},
                          DefaultKernelContext().analysis);
        std::vector<int16_t> out = noisy;
        const AutoCarrierResult r =
            AutoRemoveAlone(Ref(out, s), AutoCarrierOptions{}, DefaultKernelContext().analysis);
        ASSERT_TRUE(!r.outOfMemory && !w.outOfMemory);
        EXPECT_TRUE(r.searched && r.known && r.removed);
        // fields apart, the frame frequencies half a cycle a row apart are one
        EXPECT_NEAR(r.freq.h, s.fh, 3.0);
        EXPECT_NEAR(std::remainder(r.freq.v - s.fv, r.choice.fields ? 65536.0 : 131072.0), 0.0,
                    3.0);
        EXPECT_EQ(r.choice.fields, w.choice.fields);
        EXPECT_EQ(r.choice.local, w.choice.local);
        EXPECT_GE(TrueDb(noisy, out, clean, s, r.choice.fields), 20.0);
    }
}
