// Removal one frame at a time, for hosts that hand over one picture at a
// time and possibly out of order (editor plug-ins): the shell gives one plane
// of the chosen channel in the filter's units and a carrier frequency (from
// its sliders or from the detector); the frame itself says whether it is
// interlaced (the carrier's phase step between its two fields), the fit
// (whole frame or local windows, frame or fields apart) is the one that
// leaves least by the measure of analysis/measuring/left_measure.h, and the carrier is
// removed in place.
//
// RemoveOnFrame takes the frame on its own, nothing kept between calls; a
// follower (analysis/following/follower.h) carries the frequency and the fit
// over frames in order.
// Failure through the return value: `outOfMemory` means that memory ran out
// and the plane is unchanged. Nothing throws.
#pragma once
#include <cstdint>
#include <vector>

#include "analysis/fitting/fine_fit.h"
#include "analysis/fitting/fit_choice.h"
#include "analysis/following/estimate.h"
#include "analysis/measuring/left_measure.h"
#include "common/method.h"

enum class FieldsChoice : int32_t { kAuto = 0, kOn = 1, kOff = 2 };
enum class FitKind : int32_t { kAuto = 0, kWhole = 1, kLocal = 2 };

// The fit a shell's method asks for (kMethodAuto, kMethodLocal, kMethodWhole;
// the others are not chosen fits: kAuto).
inline FitKind FitKindOf(int32_t method) {
    return method == kMethodLocal ? FitKind::kLocal
                                  : (method == kMethodWhole ? FitKind::kWhole : FitKind::kAuto);
}
// The method removes by the chosen fit (this file) rather than the plain fit.
inline bool IsChosenFitMethod(int32_t method) {
    return method == kMethodAuto || method == kMethodLocal || method == kMethodWhole;
}

// Frames between two choices of the fit in a follower (the default of
// FrameRemovalOptions::rechoose).
constexpr int64_t kRechooseFrames = 50;

struct FrameRemovalOptions {
    FieldsChoice fields = FieldsChoice::kAuto;
    FitKind fit = FitKind::kAuto;
    bool refine = true;       // re-find the frequency near the given one on this frame
    double threshold = 0.0;   // removed only when the whole-frame amplitude exceeds it (units)
    bool measure = true;      // fill before/after (the choice measures anyway)
    // A follower: frames in order between two choices of the fit (each
    // choice tries every candidate fit on the frame and measures it).
    int64_t rechoose = kRechooseFrames;
    // RemoveOnFrame: the fields and the fit are chosen on the frame's centred
    // window of at most this many samples (analysis/finding/detect_planes.h),
    // then applied to the whole frame; 0: on the whole frame.
    int64_t chooseSamples = 0;
};

struct FrameRemoval {
    bool outOfMemory = false;  // the plane is unchanged
    bool removed = false;  // the threshold test passed and the carrier was subtracted
    bool keptFlat = false;  // left as it was: the removal would break up its flat areas
    FreqD freq;            // the frame frequency removed (after refinement and smoothing)
    FitChoice choice;      // fields, local and window as used
    double amplitude = 0.0;  // whole-frame fit amplitude before removal (units)
    LeftSums before, after;  // the measure (after == before when nothing was removed)
    double dbRemoved = 0.0;  // DbRemoved(before, after)
};

// The frame on its own: interlace from its own fields, the fit chosen by the
// measure on it, removal in place. plane: w x h units, rows `stride` apart.
FrameRemoval RemoveOnFrame(const PlaneRef& plane, FreqD f, const FrameRemovalOptions& o,
                                 const AnalysisKernels& kernels);

// The removal of a fit already chosen (the clip's analysis, or an earlier
// frame) at this frame's frequency f: the whole-frame amplitude (fields
// apart: the root mean square of the two) against the threshold, then the
// removal, undone when it breaks up most of the flat areas of a largely flat
// frame (RemovalBreaksFlatness's test, analysis/finding/carrier_judgment.h), and the
// measure before and after when `measure`. With `whereFound` the measure
// reads the carrier where this frame holds it (MeasureWhereFound), not at f:
// a removal at a frequency the carrier has drifted away from leaves it, and
// the measure says so.
FrameRemoval RemoveWithFit(const PlaneRef& plane, FreqD f, const FitChoice& choice,
                                 double threshold, bool measure, const AnalysisKernels& kernels,
                                 bool whereFound = false);

// The measure before removal of the carrier near f on this frame: at f, or
// at the frequency re-estimated on the frame near it (EstimateOnFrame) when
// that is half a cycle or more across the plane away and the carrier stands
// stronger there (CarrierPower). *at: the frequency measured, for the
// measure after removal.
LeftSums MeasureWhereFound(const PlaneRef& plane, FreqD f, bool fields, FreqD* at);


// The one choice of the fit, over N planes (a frame alone is N = 1): the
// candidates of `kind` (the whole frame from `base`, then a local fit at each
// of `windows`; kLocal: the windows only, unless there are none; kWhole: the
// whole frame only), each removed from copies of every plane at its own
// frequency at[s] and measured; the one that leaves least over the planes
// wins, a local fit's share counted kLocalMargin times. base gives fields
// and the rest of the record. before and after: the measure of the winner.
// outOfMemory: memory ran out.
struct FitOnPlanes {
    bool outOfMemory = false;
    FitChoice choice;
    LeftSums before, after;
};
FitOnPlanes ChooseFitOnPlanes(const std::vector<PlaneRef>& planes, const std::vector<FreqD>& at,
                              const FitChoice& base, FitKind kind,
                              const std::vector<int32_t>& windows, const AnalysisKernels& kernels);

// The phase step between the fields of this frame says it is interlaced.
bool FrameLooksInterlaced(const PlaneRef& plane, FreqD f);
// The fields apart or not as `mode` says; kAuto: as the frame looks (never
// on a plane under 8 rows).
bool FieldsOnFrame(const PlaneRef& plane, FreqD f, FieldsChoice mode);

// A local fit is chosen over the whole-frame fit only when it leaves less by
// this factor: on a steady carrier the whole frame is the better estimate,
// and near DC the measure's floor is the least sure.
constexpr double kLocalMargin = 1.5;
