// The one smoothing of per-frame frequency estimates that every follower
// uses: a weighted least-squares polynomial through the estimates, read at
// the frame in hand. The editors' followers fit a straight line through the
// frames before this one (one-sided: frames come one at a time); the
// command-line tracker fits a parabola through the frames either side
// (two-sided: it reads ahead).
#pragma once
#include <cstdint>

#include "common/carrier.h"

// One estimate: its frame's distance t from the frame in hand (t = 0), its
// weight w and the frequency.
struct SmoothSample {
    double t = 0.0;
    double w = 1.0;
    FreqD f;
};

// The polynomial of `terms` coefficients (1: weighted mean, 2: straight
// line, 3: parabola) fitted to samples[0..n-1] by weighted least squares,
// read at t = 0. n >= 1. Not finite when the samples cannot fix it.
FreqD SmoothFitAt(const SmoothSample* samples, int32_t n, int32_t terms);
