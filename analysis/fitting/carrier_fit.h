// The least-squares carrier fit (not velmora.auf's fixed-point arithmetic)
// that the command-line tool, the ExEdit2 filter and the detector share: the
// mean and the picture's linear gradient fitted together with the carrier's
// cos and sin terms, on one plane in the filter's units.
// Sums of pixels (and of pixels times their centred coordinates) are exact
// 64-bit integers; sums against the carrier are double.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/kernels.h"
#include "common/carrier.h"
#include "common/plane.h"


// plane ~ mean + gx*x + gy*y + i*cos(theta) + q*sin(theta), theta = wx*x + wy*y
// from the top-left pixel; i, q in plane units. amplitude = sqrt(i^2 + q^2).
// mean is the fitted level at the centre of the fitted area (the gradient terms
// are centred there and not reported). The gradient terms keep a picture's
// brightness slope out of i and q: over a frame that holds k periods of a
// carrier constant along rows, a slope of g units across the frame otherwise
// leaks about g/(pi*k) into the amplitude. A term that is no longer independent
// of the others (zero frequency; sin at 65536 on a row-only carrier; a period so
// long that the carrier is a straight slope over the frame) is left out and
// gets 0. Periods longer than the frame but not that long are fitted as asked,
// and the fit then takes the picture's own curvature for carrier.
struct CarrierFit {
    double mean;
    double i;
    double q;
    double amplitude;
};

// Whole-frame fit and removal. RemoveCarrier subtracts i*cos + q*sin (not the
// mean), rounded to nearest and saturated to int16.
// Each fit and removal here runs on the kernel table given last, the caller's.
CarrierFit FitCarrier(const PlaneRef& plane, CarrierFreq f, const AnalysisKernels& kernels);
void RemoveCarrier(const PlaneRef& plane, CarrierFreq f, const CarrierFit& fit,
                   const AnalysisKernels& kernels);

// FitCarrier on a w x h plane that is never held whole: fill(ctx, y, n, band,
// stride) writes rows y..y+n-1 into band (rows `stride` entries apart), at most
// bandRows rows (rounded down to a multiple of four, at least four) at a time,
// top to bottom, and each band is summed while it is fresh. The result is
// FitCarrier's on the same plane, bit for bit.
using FillBandFn = void (*)(void* ctx, int32_t y, int32_t n, int16_t* band, ptrdiff_t stride);
CarrierFit FitCarrierBands(int32_t w, int32_t h, CarrierFreq f, int16_t* band, ptrdiff_t stride,
                           int32_t bandRows, FillBandFn fill, void* ctx,
                           const AnalysisKernels& kernels);

// RemoveCarrier row by row without a plane: for every row y, top to bottom,
// row(ctx, y, ca, sa, u, v) with the carrier i*cos + q*sin of row y at column x
// being u * ca[x] + v * sa[x], the products and the sum exactly as
// RemoveCarrier forms them (w entries in ca and sa).
using CarrierRowFn = void (*)(void* ctx, int32_t y, const double* ca, const double* sa, double u,
                              double v);
void ForEachCarrierRow(int32_t w, int32_t h, CarrierFreq f, const CarrierFit& fit, CarrierRowFn row,
                       void* ctx);

// The same fit over columns x0..x0+w-1 and rows y0..y0+h-1 only (clipped to the
// plane), theta still measured from the plane's top-left pixel, so fits of
// different areas compare directly.
CarrierFit FitCarrierRegion(const PlaneRef& plane, CarrierFreq f, int32_t x0, int32_t y0, int32_t w,
                            int32_t h, const AnalysisKernels& kernels);

// Block mode: local fits (with their own mean and gradient terms) in windows
// two carrier periods on a side (at least 24 pixels), half a window apart;
// each window's i and q replaced by the median of its 3x3 neighbourhood (an
// edge lined up with the stripes throws single windows off; a carrier's drift
// is smooth), then interpolated bilinearly between window centres and removed
// pixel by pixel, so a carrier whose amplitude or phase drifts across the frame
// is followed. Zero frequency removes nothing; a window larger than the frame
// falls back to the whole-frame fit. Returns the whole-frame fit (before
// removal). On a steady carrier the whole-frame fit is the better choice: local
// fits pick up more of the picture's own content.
CarrierFit RemoveCarrierBlocks(const PlaneRef& plane, CarrierFreq f,
                               const AnalysisKernels& kernels);

// The plain removal of a carrier from a plane, as every shell does it outside
// the chosen fits: the whole-frame fit, the threshold test (block mode
// removes at an amplitude of at least the threshold, the whole-frame fit
// only beyond it, as the plug-in's arithmetic does), then RemoveCarrierBlocks
// or RemoveCarrier.
struct PlainRemoval {
    CarrierFit fit;  // whole-frame, before the removal
    bool removed = false;
};
PlainRemoval RemovePlainCarrier(const PlaneRef& plane, CarrierFreq f, double threshold,
                                bool perBlock, const AnalysisKernels& kernels);
