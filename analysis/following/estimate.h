// The one estimate of a carrier's frequency on a frame, near a frequency
// already known (the last frame's, the detector's, the sliders'): what the
// follower, the command line's tracker and the measure of what is left all
// re-find a drifting carrier with.
#pragma once
#include <cstdint>

#include "analysis/fitting/fine_fit.h"

// Rows of a plane an estimate reads: about 270, evenly spaced.
int32_t EstimateRowStep(int32_t h);
// ... made odd, so that the rows alternate between the fields.
int32_t TrackRowSpacing(int32_t h);

// RefineFrequency near f on every rowStep-th row; with coarseHighPass, a
// coarse carrier (period kCoarsePeriodPx or more) on the plane high-passed
// and tapered (analysis/finding/coarse.h), where the halves' fits see little
// of the picture's large-scale content. The high-pass trades precision for
// that: the command line's tracker, which holds a coarse carrier against a
// textured picture's pull over many frames, takes it; a frame's own estimate
// near the last frame's is the more precise without it.
RefinedFreq EstimateNear(const PlaneRef& plane, FreqD f, int32_t rowStep, bool coarseHighPass);

// The frequency near f on this frame alone (on its first field at the field
// frequency when fields and the frame has 16 rows or more): EstimateNear,
// without the high-pass, on every row (allRows) or on about 270 of them
// (TrackRowSpacing), f itself when the halves disagree.
FreqD EstimateOnFrame(const PlaneRef& plane, FreqD f, bool fields, bool allRows);
