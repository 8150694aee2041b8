// Remove this carrier from this plane: the one entry the shells and the
// command-line tool call per plane and per carrier, on the kernel context
// they picked once. The method says how:
// - kMethodLeastSquares: the plain whole-frame fit, or the fit in blocks
//   (perBlock), removed past the threshold (RemovePlainCarrier);
// - kMethodAuto, kMethodLocal, kMethodWhole: the chosen fit
//   (analysis/following/frame_removal.h) - one already chosen (`fit`: the
//   clip's plan), or chosen on the frame, frames in order carried by a
//   follower (analysis/following/follower.h) where the caller keeps one.
// The plug-in's fixed-point arithmetic (kMethodCompatible) works on YC
// pixels through the frame's dispatch (filter/filter_frame.h), not here.
// Failure through the return value: outOfMemory, the plane unchanged.
#pragma once
#include <cstdint>

#include "analysis/following/follower.h"
#include "analysis/kernel_context.h"
#include "common/method.h"

struct PlaneRemovalRequest {
    int32_t method = kMethodAuto;  // RemovalMethod
    FreqD freq;                    // the carrier (steps of pi/65536 rad per pixel)
    double threshold = 0.0;        // whole-frame amplitude (units) that must be exceeded
    bool perBlock = false;         // kMethodLeastSquares: in blocks
    // The chosen fit:
    const FitChoice* fit = nullptr;  // chosen already: removed at freq as it is
    bool whereFound = false;         // ... and measured where the frame holds the carrier
    Follower* follower = nullptr;    // frames in order (null: the frame alone)
    int64_t frame = 0;               // its index, with a follower
    const FreqD* found = nullptr;    // with a follower: the caller's estimate near freq
    FrameRemovalOptions options;     // fields, refine, measure, ...; the fit kind from method
};

// The plain fit fills removed, amplitude (whole-frame, before) and freq.
FrameRemoval RemoveFromPlane(const PlaneRef& plane, const PlaneRemovalRequest& request,
                             const KernelContext& kernels);
