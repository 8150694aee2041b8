// The measure of what a removal left, against the truth (the removal's output
// less the clean picture).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/following/frame_removal.h"
#include "analysis/kernel_context.h"
#include "analysis/measuring/left_measure.h"
#include "tests/analysis/removal_scene.h"

using namespace removal_scene;

// The measure's figure for a removal stays within a few dB of the truth and
// never claims much more; a whole-frame fit of an uneven carrier is seen to
// leave more than a local one, and a clean picture claims nothing.
TEST(LeftMeasure, TellsWhatWasLeftAgainstTheCleanPicture) {
    const struct {
        const char* name;
        double lo, hi;
        bool local;
    } cases[] = {
        {"steady whole", 1.0, 1.0, false},
        {"uneven whole", 0.3, 1.5, false},
        {"uneven local", 0.3, 1.5, true},
    };
    double unevenWhole = 0.0, unevenLocal = 0.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneSpec s;
        s.lo = c.lo;
        s.hi = c.hi;
        std::vector<int16_t> noisy, clean;
        Scene(s, &noisy, &clean);
        std::vector<int16_t> out = noisy;
        FitChoice choice;
        choice.local = c.local;
        choice.window = 48;
        const FrameRemoval r = RemoveWithFit(Ref(out, s), FreqD{s.fh, s.fv}, choice, 0.0, true,
                                             DefaultKernelContext().analysis);
        ASSERT_TRUE(!r.outOfMemory && r.removed);
        const double truth = TrueDb(noisy, out, clean, s, false);
        EXPECT_LE(r.dbRemoved, truth + 3.0) << "truth " << truth;
        EXPECT_GE(r.dbRemoved, std::min(truth, 25.0) - 6.0) << "truth " << truth;
        if (c.lo != c.hi) (c.local ? unevenLocal : unevenWhole) = r.dbRemoved;
    }
    EXPECT_GT(unevenLocal, unevenWhole + 3.0);

    SceneSpec s;
    s.amp = 0.0;
    std::vector<int16_t> noisy, clean;
    Scene(s, &noisy, &clean);
    const LeftSums m = MeasureLeft(Ref(noisy, s), FreqD{s.fh, s.fv}, false);
    // nothing above the scatter of the picture's own power at the frequency
    EXPECT_FALSE(CarrierPresent(m));
    EXPECT_FALSE(CarrierAboveFloor(m));
    EXPECT_EQ(DbRemoved(m, m), 0.0);
}
