// The clip's analysis: the frames it samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analysis/clip_analysis.h"

// The frames --auto samples: the first ones, then spread to the end of the
// clip (or of the window a stream can hold), in order, never twice.
TEST(ClipSampleFrames, FirstThenSpreadToTheEnd) {
    const struct {
        int64_t frames, first, spread, window;
        std::vector<int64_t> want;
    } cases[] = {
        {60, 10, 8, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 19, 25, 31, 38, 44, 50, 59}},
        {12, 10, 8, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {5, 10, 8, 0, {0, 1, 2, 3, 4}},
        {300, 3, 2, 0, {0, 1, 2, 77, 299}},
        {-1, 3, 2, 43, {0, 1, 2, 13, 42}},
        {0, 10, 8, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClipSampleFrames(c.frames, c.first, c.spread, c.window), c.want)
            << c.frames << " frames, first " << c.first;
    }
}
