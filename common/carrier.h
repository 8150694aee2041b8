// A carrier's frequency records and the facts about them that every layer
// above shares: the period, the frequency a field sees, the phase step between
// the fields that says a frame is interlaced, and the frames a frequency is
// smoothed over while it is followed.
#pragma once
#include <cstdint>

#include "common/frequency.h"

// hFreq/vFreq in steps of pi/65536 radian per pixel (as the plug-in's sliders).
struct CarrierFreq {
    int32_t hFreq;
    int32_t vFreq;
};

// Frequency in steps of pi/65536 radian per pixel, not necessarily whole.
struct FreqD {
    double h = 0.0;
    double v = 0.0;
};

// kFreqCycle / |(hSteps, vSteps)| in pixels, 0 for (0, 0), through the
// portable hypot (common/portable_math.h): the same bits in every build.
double PeriodOfSteps(double hSteps, double vSteps);

// A frame frequency as seen in one field: rows are two apart, so the vertical
// frequency doubles. The field alias (h, v + kFreqHalfCycle) gives the same
// stripes in a field: FrameFreqOfField undoes the doubling, taking of the
// two frame frequencies a field frequency stands for the one nearer `near`.
inline FreqD FieldFreq(FreqD f) { return FreqD{f.h, 2.0 * f.v}; }
FreqD FrameFreqOfField(FreqD field, FreqD near);

// A carrier phase step between the two fields of a frame beyond this
// (radians) says the frame is interlaced: a progressive carrier's second
// field trails the first by one row's phase, which the measure takes off.
constexpr double kInterlaceStepRad = 0.3;

// Frames a followed frequency is smoothed over (the newest included).
constexpr int32_t kSmoothFrames = 8;
