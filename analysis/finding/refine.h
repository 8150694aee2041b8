// Following a carrier from frame to frame: the strongest carrier within a small
// window around a given frequency, found on one plane alone (no history, so a
// frame rendered twice or out of order gives the same answer).
#pragma once
#include <cstdint>

#include "analysis/fitting/carrier_fit.h"

// Half-width of the search window in frequency steps (pi/65536 radian per
// pixel): one coarse slider step either way.
constexpr int32_t kRefineWindow = 256;

// The frequency within `window` steps of `start` (each axis) where the
// least-squares amplitude (FitCarrier's) peaks, searched axis by axis: every
// 8th step of the window along h with v held, then along v, then every step
// within 8 of each best. Ties keep the frequency nearer to `start`. An empty
// plane returns `start`.
CarrierFreq RefineCarrier(const PlaneRef& plane, CarrierFreq start, int32_t window = kRefineWindow);
