// Finding and removing a carrier without any hint on one frame alone, for
// hosts that hand frames over in any order or spread over several instances
// (parallel rendering, the pipeline plug-ins): the detector on the frame's
// centred window, the strongest carrier it finds (or the user's start
// frequency: no search) refined on the whole frame, the fields and the fit
// decided on the frame by what they leave (frame_removal.h). The result
// depends on the frame and the options alone, whatever came before.
// Failure through the return value; nothing throws.
#pragma once
#include <cstdint>

#include "analysis/fitting/fine_fit.h"
#include "analysis/following/frame_removal.h"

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
    bool follow = true;       // re-find the frequency on the whole frame near it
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

// The carrier searched for on this frame (or the start given; the search on
// its centred window of kAloneSearchSamples), refined on the whole frame when
// `follow`, the fields and the fit chosen on its centred window of
// kAloneChooseSamples. AutoCarrierAlone finds the carrier without removing it
// (`plane` is only read).
AutoCarrierResult AutoCarrierAlone(const PlaneRef& plane, const AutoCarrierOptions& o,
                                   const AnalysisKernels& kernels);
AutoCarrierResult AutoRemoveAlone(const PlaneRef& plane, const AutoCarrierOptions& o,
                                  const AnalysisKernels& kernels);
