// The one follower of a carrier over a clip whose frames come one at a time
// (editor and live plug-ins), a plain record per filter instance: frames in
// order (the index one more than the last) get their frequency smoothed over
// the frames before them and keep the fit chosen on an earlier frame, chosen
// again every o.rechoose frames. A seek, the last index again, a jump of the
// estimate, another plane size, other options or another start frequency
// choose afresh (RemoveOnFrame at the frequency in hand).
//
// The estimate of each frame comes from the caller (`found`: a search of its
// own near the sliders) or, without one, from the frame itself near the
// smoothed frequency of the frame before (EstimateOnFrame; o.refine), as a
// tracker follows a drift. Nothing throws; memory that ran out leaves the
// plane unchanged and the follower reset.
#pragma once
#include <cstdint>

#include "analysis/following/frame_removal.h"

// A straight line fitted to the estimates of the last kSmoothFrames frames (a
// steady drift is followed without lag; fewer than three: their mean), reset
// when a frame is not the next one (a seek or a jump), when the estimate
// leaves the line by more than `jump` steps along an axis, or when `start`
// (the sliders) changes. The same frame given again (rendered twice) gets the
// same answer as the first time.
struct FrequencySmoother {
    bool have = false;
    int64_t lastFrame = 0;
    FreqD start;
    int32_t count = 0;         // estimates held, newest last
    FreqD raw[kSmoothFrames];  // estimates of frames lastFrame - count + 1 .. lastFrame
};
FreqD SmoothFrequency(FrequencySmoother* s, int64_t frame, FreqD start, FreqD found,
                      double jump = 48.0);

struct Follower {
    FrequencySmoother smoother;  // the estimates of the frames in order
    // The clip being followed: the last frame, its start frequency, size and
    // options; a change of any of them starts over.
    bool started = false;
    int64_t lastFrame = 0;
    FreqD start;
    int32_t w = 0, h = 0;
    FitKind fit = FitKind::kAuto;
    FieldsChoice fields = FieldsChoice::kAuto;
    // The frequency removed on lastFrame (the next frame's estimate starts there).
    FreqD lastAt;
    bool haveChoice = false;
    FitChoice choice;
    int64_t chosenAt = 0;
};

// The frequency of frame `frame` from the caller's estimate `found` near
// `start`: smoothed over the frames in order (for removals that take no fit
// choice, e.g. a plain least-squares fit at the followed frequency).
FreqD FollowFrequency(Follower* s, int64_t frame, FreqD start, FreqD found);

// Frame `frame` of the clip, removed in place at the carrier near `start`:
// at the caller's estimate `found` (smoothed), or (null) at the frame's own
// estimate when o.refine, else at start. A null follower: the frame on its
// own (RemoveOnFrame).
FrameRemoval RemoveFollowed(Follower* s, int64_t frame, const PlaneRef& plane, FreqD start,
                                  const FreqD* found, const FrameRemovalOptions& o,
                                  const AnalysisKernels& kernels);
