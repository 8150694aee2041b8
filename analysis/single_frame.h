// The capture fit for shells that see one frame at a time (editor plug-ins):
// what the frame itself says about how to fit it (its fields apart when the
// carrier's phase steps between them, local windows where its strength
// varies), the removal that follows, and the smoothing of a tracked frequency
// over frames that arrive in order.
#pragma once
#include <cstdint>

#include "analysis/capture_fit.h"

enum class FrameFitMode : int32_t {
    kAuto = 0,   // fields and whole / local decided on the frame
    kLocal = 1,  // local fit (fields apart where the frame shows them)
};

struct FramePlan {
    bool fields = false;       // the two fields fitted apart
    double fieldOffset = 0.0;  // measured carrier phase step between the fields (radians)
    bool local = false;        // local fit (else whole-frame)
    int32_t window = 0;        // of the local fit
    double amplitude = 0.0;    // whole-frame fit amplitude (RMS over the fitted parts)
};

// The phase step the carrier takes between the two fields beyond the one of
// a progressive picture, in radians, above which the fields are fitted apart.
constexpr double kFieldStepRadians = 0.3;

// Decides the fit of `frame` at `f` on the frame alone: the fields when the
// carrier's phase between them differs from a progressive picture's by more
// than kFieldStepRadians; in kAuto, local windows when they take out clearly
// more carrier than the whole-frame fit, less what they take of the picture
// (ChooseFit's measure); in kLocal, local windows whenever one fits (the
// window ChooseFit's measure prefers). Deterministic, no state.
FramePlan PlanFrameFit(const PlaneRef& frame, FreqD f, FrameFitMode mode);

// Removes the carrier from `frame` as `plan` says (rounded and saturated).
void RemoveFramePlan(const PlaneRef& frame, FreqD f, const FramePlan& plan);

// What is left of a carrier at `f` in a plane of differences from the clean
// picture (or of a picture whose own content at f is small): its power fitted
// locally, in windows of `window` pixels, each field apart, as the mean of
// (i^2 + q^2) / 2 over the windows of both fields. A measure for tests and
// benchmarks, not for the product's own judgement.
double LocalCarrierPower(const PlaneRef& plane, FreqD f, int32_t window);

// Smoothing of a per-frame frequency estimate over frames in order: a straight
// line fitted to the estimates of the last kSmoothSpan frames (a steady drift
// is followed without lag), reset when a frame is not the next one (a seek or
// a jump), when the estimate leaves the line by more than `jump` steps along
// an axis, or when `start` (the sliders) changes. The same frame given again
// (rendered twice) gets the same answer as the first time.
constexpr int32_t kSmoothSpan = 8;
struct FrequencySmoother {
    bool have = false;
    int64_t lastFrame = 0;
    FreqD start;
    int32_t count = 0;              // estimates held, newest last
    FreqD raw[kSmoothSpan];         // estimates of frames lastFrame - count + 1 .. lastFrame
};
FreqD SmoothFrequency(FrequencySmoother* s, int64_t frame, FreqD start, FreqD found,
                      double jump = 48.0);
