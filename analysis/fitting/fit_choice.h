// The record of the removal a clip or a frame gets (whole-frame or local fit,
// fields together or apart), the candidate windows of the local fit, and the
// fields' decision from the carrier's phase step between them. Which of the
// fits leaves least is measured by ChooseFitOnPlanes
// (analysis/following/frame_removal.h). Plain functions; no state between calls.
#pragma once
#include <cstdint>
#include <vector>

#include "analysis/fitting/fine_fit.h"

// Which removal the clip gets.
struct FitChoice {
    bool fields = false;       // fields fitted apart
    double fieldOffset = 0.0;  // measured carrier phase step between the fields (radians)
    bool local = false;
    int32_t window = 0;     // of the local fit
    bool tooSmall = false;  // no local window fits: whole-frame fit
};

// The evidence for the fields' decision, added up over frames: per frame the
// phase-weighted sums for the offset between the fields.
struct FitEvidence {
    double offsetRe = 0.0, offsetIm = 0.0;
};
// Candidate windows for a carrier on a plane of w x h: 2, 3, 5 and 8 periods,
// at least 16 pixels, at most a third of the smaller side.
std::vector<int32_t> LocalWindows(FreqD f, int32_t w, int32_t h);
// The field offset of one frame plane: fits of both fields at the field
// frequency; for a progressive carrier the second field's phase trails the
// first's by the vertical frequency of one row.
void GatherFieldOffset(const PlaneRef& frame, FreqD f, FitEvidence* e);
// fields (and fieldOffset): the stream says it is interlaced, or the fields
// step in phase by more than kInterlaceStepRad.
FitChoice ChooseFit(const FitEvidence& e, bool interlacedHeader);
