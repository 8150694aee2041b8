// Coarse carriers (long periods) against a picture's own large-scale content.
// A least-squares fit over the whole plane leaks the picture's shading and
// large shapes into a carrier a few bins from DC and pulls its frequency; a
// high-pass taken first keeps the carrier (a sinusoid stays a sinusoid of the
// same frequency) and leaves little of that content to pull.
#pragma once
#include <cstdint>
#include <vector>

#include "analysis/fitting/fine_fit.h"
#include "analysis/fitting/carrier_fit.h"

// Periods at and beyond which the frequency estimates run on the high-passed plane.
constexpr double kCoarsePeriodPx = 24.0;

// plane minus the mean of the square box around each pixel (side: the odd
// number of pixels nearest to periodPx, clipped to the plane), taken twice,
// rounded and clamped, into *store (w x h, the returned plane's rows). The box
// of one period takes a carrier along either axis out of the mean exactly and
// most of any other's, while content a few times coarser than the carrier is
// mostly taken off. Integer arithmetic: the same in every build.
PlaneRef CoarseHighPass(const PlaneRef& plane, double periodPx, std::vector<int16_t>* store);

// Multiplies the plane by a 2-D Hann window (rounded): a fit on it sees little
// of what lies away from the frequency it is made at.
void TaperPlane(PlaneRef plane);

// The frequency near `start` at which the power of the whole-plane fits,
// summed over `planes` (high-passed, tapered or not), peaks: along each axis
// in turn, a parabola through the power a step either side of the estimate,
// its vertex taken (at most one step away, and only where the power does not
// fall), the step halved each round from a quarter of a bin, five rounds.
// Every fit spans the whole plane, so the estimate rests on the carrier's
// phase over the full width and height.
FreqD PeakOfFits(const std::vector<PlaneRef>& planes, FreqD start);
