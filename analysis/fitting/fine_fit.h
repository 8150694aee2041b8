// Carrier fits for analog captures: frequencies with sub-step precision,
// re-estimated on a single frame near a known value; interlaced fields as
// planes of their own; and a local fit whose amplitude and phase follow the
// stripes where they bend or fade. Plain functions on one plane, no state
// between calls.
#pragma once
#include <cstdint>
#include <vector>

#include "analysis/fitting/carrier_fit.h"

// Rows parity, parity + 2, ... of a plane, as a plane of their own.
PlaneRef FieldOf(const PlaneRef& frame, int parity);

// FitCarrier at a fractional frequency, over every `rowStep`-th row (1: all).
CarrierFit FitCarrierAt(const PlaneRef& plane, FreqD f, int32_t rowStep = 1);
// Subtracts i*cos + q*sin at a fractional frequency, rounded and saturated.
void RemoveCarrierAt(const PlaneRef& plane, FreqD f, const CarrierFit& fit,
                     const AnalysisKernels& kernels = DefaultAnalysisKernels());

struct RefinedFreq {
    FreqD freq;        // the new estimate (`start` when !ok)
    double amplitude;  // whole-plane fit at it
    bool ok;           // the halves agreed well enough to move
};

// Re-estimates a carrier's frequency on one plane near `start` (within about
// a third of a period over half the plane): the carrier is fitted on the left
// and right halves and on the top and bottom halves, and the phase difference
// between two halves over the distance of their centres is the error of the
// frequency along that axis; two rounds. Every `rowStep`-th row is used.
// Deterministic and without state: usable on any single frame.
RefinedFreq RefineFrequency(const PlaneRef& plane, FreqD start, int32_t rowStep);

// Local fit: the plane is fitted in windows of `window` pixels on a side (mean,
// gradient, cos and sin each), half a window apart; each window's i and q is
// the median of its 3x3 neighbourhood; the carrier is removed with i and q
// interpolated bilinearly between window centres.
struct LocalGrid {
    int32_t window = 0;
    std::vector<int32_t> xs, ys;  // first pixel of each window column and row
    std::vector<double> i, q;     // ys.size() rows of xs.size()
    // Mean of (i^2 + q^2) / 2 over the windows: carrier power per pixel.
    double Power() const;
};
// False (and nothing filled) when a window does not fit the plane.
bool FitCarrierLocal(const PlaneRef& plane, FreqD f, int32_t window, LocalGrid* grid,
                     const AnalysisKernels& kernels = DefaultAnalysisKernels());
// Median filter of the grid (in place).
void SmoothLocalGrid(LocalGrid* grid);
void RemoveCarrierLocal(const PlaneRef& plane, FreqD f, const LocalGrid& grid,
                        const AnalysisKernels& kernels = DefaultAnalysisKernels());
