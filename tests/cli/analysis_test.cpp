/*
 * Splits every frequency in range and checks that the parts recompose it.
 */
#include <gtest/gtest.h>

#include "cli/carrier_fit.h"
#include "cli/detect.h"

TEST(SplitFrequency, ComposesBack) {
    // 65792 = 256 * 256 + 256, both parts at their limit.
    for (int32_t f = -65792; f <= 65792; ++f) {
        int32_t c = 0, fi = 0;
        SplitFrequency(f, &c, &fi);
        ASSERT_EQ(c * 256 + fi, f);
        ASSERT_LE(std::abs(c), 256);
        ASSERT_LE(std::abs(fi), 256);
    }
}
