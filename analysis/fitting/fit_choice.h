// Choosing the removal for a clip: whole-frame or local fit, fields together
// or apart, from measurements gathered on a few frames. Plain functions on one
// plane and a record the caller adds up; no state between calls.
#pragma once
#include <cstdint>
#include <vector>

#include "analysis/fitting/fine_fit.h"

// Power of the part of a grid's (i, q) that changes from window to window
// without pattern: an estimate of what the picture and noise put into the
// local fits (carrier power for grids under 3 x 3 windows).
double GridRoughness(const LocalGrid& grid);

// Which removal the clip gets, decided on a few frames of it.
struct FitChoice {
    bool fields = false;       // fields fitted apart
    double fieldOffset = 0.0;  // measured carrier phase step between the fields (radians)
    bool local = false;
    int32_t window = 0;                         // of the local fit
    double wholeScore = 0.0, localScore = 0.0;  // carrier power captured less twice the picture's
    bool tooSmall = false;                      // no local window fits: whole-frame fit
};

// The measurements behind FitChoice on one plane (the caller adds up frames):
// power a whole-frame and local fits at each candidate window take out at the
// carrier, and the picture's share of it: for the whole frame the power at four
// frequencies beside the carrier, for the local fits the roughness of the
// window grid (GridRoughness).
struct FitEvidence {
    double wholePower = 0.0, wholeLeak = 0.0;
    std::vector<int32_t> windows;
    std::vector<double> localPower, localLeak;
    // per field: phase-weighted sums for the offset between the fields
    double offsetRe = 0.0, offsetIm = 0.0;
};
// Candidate windows for a carrier on a plane of w x h: 2, 3, 5 and 8 periods,
// at least 16 pixels, at most a third of the smaller side.
std::vector<int32_t> LocalWindows(FreqD f, int32_t w, int32_t h);
void GatherEvidence(const PlaneRef& plane, FreqD f, const std::vector<int32_t>& windows,
                    FitEvidence* e);
// The field offset of one frame plane: fits of both fields at the field
// frequency; for a progressive carrier the second field's phase trails the
// first's by the vertical frequency of one row.
void GatherFieldOffset(const PlaneRef& frame, FreqD f, FitEvidence* e);
FitChoice ChooseFit(const FitEvidence& e, bool interlacedHeader);
