// Finding and removing a carrier without any hint, for hosts that hand over
// one picture at a time (editor and pipeline plug-ins): when to run the
// detector, which carrier to keep, and the removal of it frame by frame
// (frame_capture.h: its frequency followed over frames in order, the fields
// and the fit decided on the frames by what they leave).
//
// The policy, per instance:
// - With no start frequency given, the detector runs on the first frame seen
//   and keeps the strongest carrier it finds. When it finds none, it runs
//   again kAutoRetryFrames frames later (in the clip's index, either way), on
//   a frame of another size, and after a Reset; a clean clip costs one search
//   every kAutoRetryFrames frames and stays untouched.
// - A carrier once found is kept for the instance (a jump or a seek only
//   restarts the frame-to-frame following from it): a capture's carrier is
//   the same over the clip, and it is followed where it drifts.
// - With a start frequency (the user's), no search: the carrier is followed
//   from there.
// Failure through the return value; nothing throws.
#pragma once
#include <cstdint>

#include "analysis/fitting/fine_fit.h"
#include "analysis/following/frame_removal.h"

// Frames between two searches that found nothing.
constexpr int64_t kAutoRetryFrames = 50;
// Frames in order between two choices of the fit (frame_capture.h): a
// choice costs about fifteen whole-frame removals, and a capture's interlace
// and evenness hold over a clip; a jump chooses again at once.
constexpr int64_t kAutoRechooseFrames = 250;

// The frame on its own (AutoCarrierAlone): the search runs on the frame's
// centred window of at most this many samples (a carrier's frequency per
// pixel is the same over the picture, and the removal re-finds it on the
// whole frame), so that a search on every frame stays affordable.
constexpr int64_t kAloneSearchSamples = int64_t{1} << 19;
// ... and the fields and the fit are chosen on its centred window of at most
// this many samples (each candidate fit is tried there), then applied to the
// whole frame.
constexpr int64_t kAloneChooseSamples = int64_t{1} << 17;

struct AutoCarrierOptions {
    int32_t channel = 0;      // 0 Y, 1 Cb, 2 Cr (for the detector's report)
    bool haveStart = false;   // start is the carrier: no search
    FreqD start;              // frame frequency, steps of pi/65536 rad per pixel
    bool follow = true;       // re-find the frequency on each frame near the last
    FieldsChoice fields = FieldsChoice::kAuto;
    FitKind fit = FitKind::kAuto;
    double threshold = 0.0;   // whole-frame amplitude (units) that must be exceeded
};

struct AutoCarrierResult {
    bool outOfMemory = false;  // the plane is unchanged
    bool known = false;     // a carrier was found (or given)
    bool searched = false;  // the detector ran on this frame
    bool removed = false;   // the threshold test passed and the carrier was subtracted
    FreqD freq;             // the frequency removed on this frame (or the carrier's)
    FitChoice choice;       // fields, local and window as used
    double amplitude = 0.0; // whole-frame amplitude before removal (units)
    double confidence = 0.0;  // the detector's, for a found carrier
};

struct AutoCarrier;
// Null when memory ran out.
AutoCarrier* CreateAutoCarrier();
void DestroyAutoCarrier(AutoCarrier* state);
// Forgets the carrier and the following (new settings, a new clip).
void ResetAutoCarrier(AutoCarrier* state);

// The carrier for frame `index` (searched for as above), without removing it:
// for callers that remove it their own way (block mode, the plug-in's
// arithmetic, the views). `plane` is only read.
AutoCarrierResult AutoCarrierFor(AutoCarrier* state, int64_t index, const PlaneRef& plane,
                                 const AutoCarrierOptions& o, const AnalysisKernels& kernels);

// Frame `index` of the clip (any order; frames in order are followed): the
// carrier found or given, removed in place as frame_capture.h decides.
AutoCarrierResult AutoRemoveOnFrame(AutoCarrier* state, int64_t index, const PlaneRef& plane,
                                    const AutoCarrierOptions& o, const AnalysisKernels& kernels);

// The frame on its own, for hosts that hand frames over in any order or
// spread over several instances (parallel rendering): the carrier searched
// for on this frame (or the start given; the search on its centred window of
// kAloneSearchSamples), refined on the whole frame when `follow`, the fields
// and the fit chosen on its centred window of kAloneChooseSamples. The result depends on the frame and the
// options alone, whatever came before. AutoCarrierAlone finds the carrier
// without removing it (`plane` is only read).
AutoCarrierResult AutoCarrierAlone(const PlaneRef& plane, const AutoCarrierOptions& o,
                                   const AnalysisKernels& kernels);
AutoCarrierResult AutoRemoveAlone(const PlaneRef& plane, const AutoCarrierOptions& o,
                                  const AnalysisKernels& kernels);
