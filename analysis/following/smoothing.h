// Smoothing of a frequency searched for on each frame alone (an editor's
// tracking: frames come one at a time, in order while the clip plays, in any
// order while the user seeks) over the frames that came just before it in
// order.
#pragma once
#include <cstdint>

#include "analysis/fitting/fine_fit.h"
#include "analysis/following/frame_removal.h"

// A straight line fitted to the estimates of the last kSmoothFrames frames (a
// steady drift is followed without lag), reset when a frame is not the next
// one (a seek or a jump), when the estimate leaves the line by more than
// `jump` steps along an axis, or when `start` (the sliders) changes. The same
// frame given again (rendered twice) gets the same answer as the first time.
struct FrequencySmoother {
    bool have = false;
    int64_t lastFrame = 0;
    FreqD start;
    int32_t count = 0;       // estimates held, newest last
    FreqD raw[kSmoothFrames];  // estimates of frames lastFrame - count + 1 .. lastFrame
};
FreqD SmoothFrequency(FrequencySmoother* s, int64_t frame, FreqD start, FreqD found,
                      double jump = 48.0);

// The capture removal of frames whose frequency the caller searches for on
// each frame (`found`, near the sliders' `start`): the estimate is smoothed
// (SmoothFrequency), and frames in order share the fit chosen on an earlier
// one (RemoveOnFrame's choice, made again every o.rechoose frames)
// as RemoveOnFrameInClip does for a fixed frequency. A seek, a jump of the
// estimate, another plane size, other options or new sliders choose afresh;
// a frame rendered again is removed as it was the first time.
struct TrackedCapture {
    FrequencySmoother smoother;
    bool haveChoice = false;
    FitChoice choice;
    int64_t chosenAt = 0;
    int32_t w = 0, h = 0;
    FitKind fit = FitKind::kAuto;
    FieldsChoice fields = FieldsChoice::kAuto;
};
// o.refine is not used: the frequency removed is the smoothed estimate.
FrameCaptureResult RemoveTrackedFrame(TrackedCapture* s, int64_t frame, const PlaneRef& plane,
                                      FreqD start, FreqD found, const FrameCaptureOptions& o);
