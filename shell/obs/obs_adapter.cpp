/*
 * Translates between the OBS filter's plain records and the core's types. A search runs the
 * detector on a plane and then a measured removal at the carrier found, which shows the fit that
 * leaves least; both are too slow for the frame path and work on a copy. The per-frame removal
 * takes that fit as decided and only follows the frequency, with its state kept in a remover. Lack
 * of memory is reported through ok, which callers must test before the other fields.
 */
#include "shell/obs/obs_adapter.h"

#include <cmath>
#include <new>
#include <vector>

#include "analysis/finding/carrier_record.h"
#include "analysis/finding/detect_planes.h"
#include "analysis/following/follower.h"
#include "analysis/kernel_context.h"
#include "analysis/plane_removal.h"
#include "common/alloc.h"
#include "common/carrier.h"
#include "common/frequency.h"
#include "common/intops.h"
#include "shell/rgba/rgba_convert.h"

// The kernel tables are the process-wide ones (DefaultKernelContext), picked
// here, at the door: a remover keeps the context it was made with.
namespace {

// Wraps the same memory without a copy, so a removal in the core writes straight into the caller's
// plane.
PlaneRef Ref(const ObsPlane& p) { return PlaneRef{p.data, p.w, p.h, p.stride}; }


ObsChoice ChoiceOf(const FitChoice& c) {
    ObsChoice o;
    o.fields = c.fields;
    o.local = c.local;
    o.window = c.window;
    return o;
}

}  // namespace

// Gets the choice by doing a real removal with measuring on, which is why the plane is used up. No
// follower is passed, so the call leaves no trace in any remover.
ObsFinding ObsChooseAt(const ObsPlane& plane, double h, double v, RemovalMethod method) {
    ObsFinding f;
    f.found = true;
    f.h = h;
    f.v = v;
    PlaneRemovalRequest req;
    req.method = method;
    req.freq = FreqD{h, v};
    req.options.measure = true;
    const FrameRemoval r = RemoveFromPlane(Ref(plane), req, DefaultKernelContext());
    // found is already true at this point, so only ok tells this failure from a result.
    if (r.outOfMemory) {
        f.ok = false;
        return f;
    }
    f.h = r.freq.h;
    f.v = r.freq.v;
    f.choice = ChoiceOf(r.choice);
    f.dbRemoved = r.dbRemoved;
    return f;
}

ObsFinding ObsSearch(const ObsPlane& plane, int32_t channel, RemovalMethod method) {
    ObsFinding f;
    // The detector's one lifecycle, as the other shells' searches run it.
    DetectRequest req{DefaultKernelContext().analysis};
    req.channel = channel;
    const Detection det = DetectOnPlanes(plane.w, plane.h, {Ref(plane)}, req);
    if (det.outOfMemory) {
        f.ok = false;
        return f;
    }
    // No carrier is a valid answer: ok stays true and found false, unlike a lack of memory.
    if (det.carriers.empty()) return f;
    const DetectedCarrier& c = det.carriers.front();
    f = ObsChooseAt(plane, static_cast<double>(c.hFreq), static_cast<double>(c.vFreq), method);
    // The detector's carrier is the one followed: the refined frequency of
    // one picture is only where the following starts.
    f.h = static_cast<double>(c.hFreq);
    f.v = static_cast<double>(c.vFreq);
    // Set after the call because ObsChooseAt returns a fresh record without a confidence. Its ok
    // passes through unchanged, so a failure there still reaches the caller.
    f.confidence = c.confidence;
    return f;
}

// The follower carries state between frames, so each video stream needs its own remover and must
// use it from one thread at a time.
struct ObsRemover {
    explicit ObsRemover(const KernelContext& k) : kernels(k) {}
    const KernelContext& kernels;
    Follower follower;
};

ObsRemover* CreateObsRemover() { return new (std::nothrow) ObsRemover(DefaultKernelContext()); }

void DestroyObsRemover(ObsRemover* r) { delete r; }

void ResetObsRemover(ObsRemover* r) {
    if (r != nullptr) r->follower = Follower{};
}

ObsRemoveResult ObsRemove(ObsRemover* r, int64_t index, const ObsPlane& plane, double h, double v,
                          const ObsChoice& choice, bool follow, double threshold) {
    ObsRemoveResult out;
    if (r == nullptr) {
        out.ok = false;
        return out;
    }
    // The fields and the kind of fit come decided (off the frame's thread):
    // the per-frame path only follows the frequency and removes.
    PlaneRemovalRequest req;
    req.method = choice.local ? kMethodLocal : kMethodWhole;
    req.freq = FreqD{h, v};
    req.threshold = threshold;
    req.follower = &r->follower;
    req.frame = index;
    req.options.fields = choice.fields ? FieldsChoice::kOn : FieldsChoice::kOff;
    req.options.refine = follow;
    req.options.measure = false;
    // An interval too long to come round, so the fit stays as given. A quarter of the maximum
    // leaves room to add a frame index without overflow.
    req.options.rechoose = INT64_MAX / 4;
    const FrameRemoval fr = RemoveFromPlane(Ref(plane), req, r->kernels);
    out.ok = !fr.outOfMemory;
    out.removed = out.ok && fr.removed;
    out.h = fr.freq.h;
    out.v = fr.freq.v;
    out.amplitude = fr.amplitude;
    return out;
}

void ObsRgbaToPlane(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel, const ObsPlane& plane) {
    RgbaToPlane(rgba, w, h, channel, plane.data, plane.stride, DefaultKernelContext().rgba);
}

void ObsApplyRgbaChange(uint8_t* rgba, int32_t w, int32_t h, int32_t channel, const ObsPlane& plane) {
    ApplyPlaneChange(rgba, w, h, channel, plane.data, plane.stride, DefaultKernelContext().rgba);
}

void ObsFrequencyOf(double periodPx, double angleDeg, double* h, double* v) {
    // Written as a negated test so that NaN also ends in 0, 0, the pair for no carrier.
    if (!(periodPx >= 2.0)) {
        *h = *v = 0.0;
        return;
    }
    const double a = angleDeg * 3.14159265358979323846 / 180.0;
    // Kept fractional: 10 px at 0 degrees gives h = 13107.2 and v = 0.
    const double m = kFreqCycleD / periodPx;
    *h = m * std::cos(a);
    *v = m * std::sin(a);
}

double ObsPeriodPx(double h, double v) { return PeriodOfSteps(h, v); }
double ObsAngleDeg(double h, double v) { return CarrierAngleDeg(h, v); }

int32_t ObsPaddedWidth(int32_t w) { return PaddedWidth(w); }
// Memory from here must go back through ObsFree, not free or delete.
void* ObsAlloc(size_t bytes) { return AlignedAlloc(bytes); }
void ObsFree(void* p) { AlignedFree(p); }
