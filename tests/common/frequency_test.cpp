// The slider split every part of the tool uses (the detector's report, the
// ExEdit2 button, the command line's --hfreq/--vfreq and --carrier, the
// tracked frequency of each frame).
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/frequency.h"

namespace {

TEST(SplitFrequency, ComposesBackWithinSliderRanges) {
    for (int32_t f = -kFreqReach; f <= kFreqReach; ++f) {
        int32_t c = 0, fi = 0;
        SplitFrequency(f, &c, &fi);
        ASSERT_EQ(c * 256 + fi, f);
        ASSERT_LE(std::abs(c), 256);
        ASSERT_LE(std::abs(fi), 256);
        if (std::abs(f) <= 65536) {
            ASSERT_LE(std::abs(fi), 128) << f;
        }
        // Mirrored frequencies give mirrored sliders.
        int32_t mc = 0, mfi = 0;
        SplitFrequency(-f, &mc, &mfi);
        ASSERT_EQ(mc, -c) << f;
        ASSERT_EQ(mfi, -fi) << f;
    }
    int32_t c = 0, fi = 0;
    SplitFrequency(1 << 30, &c, &fi);
    EXPECT_EQ(c * 256 + fi, 65792);
    SplitFrequency(-(1 << 30), &c, &fi);
    EXPECT_EQ(c * 256 + fi, -65792);
}

// Halves go away from zero.
TEST(SplitFrequency, HalvesGoAwayFromZero) {
    struct Case {
        int32_t freq, coarse, fine;
    };
    const Case cases[] = {{128, 1, -128},     {-128, -1, 128},   {127, 0, 127},
                          {-127, 0, -127},    {384, 2, -128},    {-384, -2, 128},
                          {65664, 256, 128},  {-65664, -256, -128}, {0, 0, 0}};
    for (const Case& k : cases) {
        int32_t c = 0, fi = 0;
        SplitFrequency(k.freq, &c, &fi);
        EXPECT_EQ(c, k.coarse) << k.freq;
        EXPECT_EQ(fi, k.fine) << k.freq;
    }
}

}  // namespace
