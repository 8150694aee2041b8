/*
 * Finds the strongest carrier on a single frame and, on request, subtracts it from that frame.
 * AutoCarrierAlone yields a start frequency, given or detected, and RemoveKnown hands it to
 * RemoveOnFrame with the caller's options carried over. One AutoCarrierResult passes through both
 * steps and gathers their outcome, including a lack of memory.
 */
#include "analysis/following/auto_carrier.h"

#include <vector>

#include "analysis/finding/detect_planes.h"
#include "common/alloc_guard.h"

namespace {

// The detector on this one frame (on its centred window of at most
// `samples` samples): the strongest carrier into r (searched, known, freq,
// confidence); false when memory ran out.
bool DetectOn(const PlaneRef& frame, int32_t channel, int64_t samples,
              const AnalysisKernels& kernels, AutoCarrierResult* r) {
    const PlaneRef plane = WindowOf(frame, AnalysisWindow(frame.w, frame.h, samples));
    DetectRequest req{kernels};
    req.channel = channel;
    const Detection det = DetectOnPlanes(plane.w, plane.h, {plane}, req);
    // Returning before searched is set keeps a search that ran out of memory apart from one that
    // ran and found nothing.
    if (det.outOfMemory) return false;
    const std::vector<DetectedCarrier>& found = det.carriers;
    r->searched = true;
    if (!found.empty()) {
        r->known = true;
        r->freq = FreqD{static_cast<double>(found.front().hFreq), static_cast<double>(found.front().vFreq)};
        r->confidence = found.front().confidence;
    }
    return true;
}

// The carrier in r removed from the plane on this frame alone.
AutoCarrierResult RemoveKnown(const PlaneRef& plane, const AutoCarrierOptions& o,
                              const AnalysisKernels& kernels, AutoCarrierResult r) {
    // An unusable plane, a search without a find and a search that ran out of memory all end here,
    // before anything is subtracted.
    if (r.outOfMemory || !r.known) return r;
    FrameRemovalOptions fo;
    fo.fields = o.fields;
    fo.fit = o.fit;
    fo.refine = o.follow;
    fo.threshold = o.threshold;
    fo.measure = false;
    fo.chooseSamples = kAloneChooseSamples;
    const FrameRemoval fr = RemoveOnFrame(plane, r.freq, fo, kernels);
    if (fr.outOfMemory) {
        r.outOfMemory = true;
        return r;
    }
    // The frequency, choice and amplitude are reported even when removed is false, so a caller can
    // see what was measured.
    r.removed = fr.removed;
    r.freq = fr.freq;
    r.choice = fr.choice;
    r.amplitude = fr.amplitude;
    return r;
}

}  // namespace

AutoCarrierResult AutoCarrierAlone(const PlaneRef& plane, const AutoCarrierOptions& o,
                                   const AnalysisKernels& kernels) {
    AutoCarrierResult r;
    if (!Usable(plane)) return r;
    // A given start leaves searched false and confidence at 0.
    if (o.haveStart) {
        r.known = true;
        r.freq = o.start;
        return r;
    }
    r.outOfMemory = !DetectOn(plane, o.channel, kAloneSearchSamples, kernels, &r);
    return r;
}

AutoCarrierResult AutoRemoveAlone(const PlaneRef& plane, const AutoCarrierOptions& o,
                                  const AnalysisKernels& kernels) {
    return RemoveKnown(plane, o, kernels, AutoCarrierAlone(plane, o, kernels));
}
