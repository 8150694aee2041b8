// Smoothing of a frequency searched for on each frame alone (an editor's
// tracking: frames come one at a time, in order while the clip plays, in any
// order while the user seeks) over the frames that came just before it in
// order.
#pragma once
#include <cstdint>

#include "analysis/capture_fit.h"

// A straight line fitted to the estimates of the last kSmoothSpan frames (a
// steady drift is followed without lag), reset when a frame is not the next
// one (a seek or a jump), when the estimate leaves the line by more than
// `jump` steps along an axis, or when `start` (the sliders) changes. The same
// frame given again (rendered twice) gets the same answer as the first time.
constexpr int32_t kSmoothSpan = 8;
struct FrequencySmoother {
    bool have = false;
    int64_t lastFrame = 0;
    FreqD start;
    int32_t count = 0;       // estimates held, newest last
    FreqD raw[kSmoothSpan];  // estimates of frames lastFrame - count + 1 .. lastFrame
};
FreqD SmoothFrequency(FrequencySmoother* s, int64_t frame, FreqD start, FreqD found,
                      double jump = 48.0);
