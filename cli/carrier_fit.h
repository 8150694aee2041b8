// The command-line tool's own carrier fit (not the plug-in's arithmetic):
// a least-squares fit of the mean together with the carrier's cos and sin
// terms, on one plane in the filter's units, with 64-bit sums.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A plane of filter units (luma 0..4096, colour difference -2048..2048),
// `stride` entries per row.
struct PlaneRef {
    int16_t* data;
    int32_t w;
    int32_t h;
    ptrdiff_t stride;
};

// hFreq/vFreq in steps of pi/65536 radian per pixel (as the plug-in's sliders).
struct CarrierFreq {
    int32_t hFreq;
    int32_t vFreq;
};

// plane ~ mean + i*cos(theta) + q*sin(theta), theta = wx*x + wy*y from the top-left
// pixel; i, q in plane units. amplitude = sqrt(i^2 + q^2).
struct CarrierFit {
    double mean;
    double i;
    double q;
    double amplitude;
};

// Whole-frame fit and removal. Returns the fit that was removed.
CarrierFit FitCarrier(const PlaneRef& plane, CarrierFreq f);
void RemoveCarrier(const PlaneRef& plane, CarrierFreq f, const CarrierFit& fit);

// Block mode: local fits in overlapping windows about one carrier period in size,
// blended smoothly, removed pixel by pixel. Returns the whole-frame fit (before).
CarrierFit RemoveCarrierBlocks(const PlaneRef& plane, CarrierFreq f);
