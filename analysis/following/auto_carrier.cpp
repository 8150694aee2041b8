#include "analysis/following/auto_carrier.h"

#include <new>
#include <vector>

#include "analysis/finding/detect_planes.h"
#include "common/alloc_guard.h"

struct AutoCarrier {
    bool searched = false;  // a search has run since the last reset
    int64_t searchedAt = 0;
    int32_t w = 0, h = 0;   // of the frames searched
    int32_t channel = 0;
    bool found = false;
    FreqD carrier;
    double confidence = 0.0;
    FrameCapture* capture = nullptr;
};

namespace {


void Forget(AutoCarrier* s) {
    s->searched = false;
    s->searchedAt = 0;
    s->w = s->h = 0;
    s->found = false;
    s->carrier = FreqD{};
    s->confidence = 0.0;
    ResetFrameCapture(s->capture);
}

// The detector on this one frame (on its centred window of at most
// `samples` samples): the strongest carrier into r (searched, known, freq,
// confidence); false when memory ran out.
bool DetectOn(const PlaneRef& frame, int32_t channel, int64_t samples,
              const AnalysisKernels& kernels, AutoCarrierResult* r) {
    const PlaneRef plane = WindowOf(frame, AnalysisWindow(frame.w, frame.h, samples));
    DetectRequest req{kernels};
    req.channel = channel;
    const Detection det = DetectOnPlanes(plane.w, plane.h, {plane}, req);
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

// Runs the detector on this frame when the policy says so; false when memory
// ran out.
bool Search(AutoCarrier* s, int64_t index, const PlaneRef& plane, int32_t channel,
            const AnalysisKernels& kernels, AutoCarrierResult* r) {
    if (s->channel != channel) Forget(s);
    s->channel = channel;
    if (s->searched && (s->w != plane.w || s->h != plane.h)) Forget(s);
    if (s->found) return true;
    const int64_t since = index - s->searchedAt;
    if (s->searched && since < kAutoRetryFrames && since > -kAutoRetryFrames) return true;
    AutoCarrierResult one;
    // Memory that ran out is not "no carrier": the next frame tries again.
    if (!DetectOn(plane, channel, INT64_MAX, kernels, &one)) return false;
    r->searched = true;
    s->searched = true;
    s->searchedAt = index;
    s->w = plane.w;
    s->h = plane.h;
    if (one.known) {
        s->found = true;
        s->carrier = one.freq;
        s->confidence = one.confidence;
    }
    return true;
}

}  // namespace

AutoCarrier* CreateAutoCarrier() {
    AutoCarrier* s = new (std::nothrow) AutoCarrier();
    if (s == nullptr) return nullptr;
    s->capture = CreateFrameCapture();
    if (s->capture == nullptr) {
        delete s;
        return nullptr;
    }
    return s;
}

void DestroyAutoCarrier(AutoCarrier* state) {
    if (state == nullptr) return;
    DestroyFrameCapture(state->capture);
    delete state;
}

void ResetAutoCarrier(AutoCarrier* state) {
    if (state != nullptr) Forget(state);
}

AutoCarrierResult AutoCarrierFor(AutoCarrier* s, int64_t index, const PlaneRef& plane,
                                 const AutoCarrierOptions& o, const AnalysisKernels& kernels) {
    AutoCarrierResult r;
    if (s == nullptr || !Usable(plane)) {
        r.outOfMemory = s == nullptr;
        return r;
    }
    if (o.haveStart) {
        r.known = true;
        r.freq = o.start;
        return r;
    }
    if (!Search(s, index, plane, o.channel, kernels, &r)) {
        r.outOfMemory = true;
        return r;
    }
    r.known = s->found;
    r.freq = s->carrier;
    r.confidence = s->confidence;
    return r;
}

namespace {

// The carrier in r removed from the plane: followed in the clip through
// `capture`, or (null) on this frame alone.
AutoCarrierResult RemoveKnown(FrameCapture* capture, int64_t index, const PlaneRef& plane,
                              const AutoCarrierOptions& o, const AnalysisKernels& kernels,
                              AutoCarrierResult r) {
    if (r.outOfMemory || !r.known) return r;
    FrameCaptureOptions fo;
    fo.fields = o.fields;
    fo.fit = o.fit;
    fo.refine = o.follow;
    fo.threshold = o.threshold;
    fo.measure = false;
    fo.rechoose = kAutoRechooseFrames;
    fo.chooseSamples = capture == nullptr ? kAloneChooseSamples : 0;
    const FrameCaptureResult fr = RemoveOnFrameInClip(capture, index, plane, r.freq, fo, kernels);
    if (fr.outOfMemory) {
        r.outOfMemory = true;
        return r;
    }
    r.removed = fr.removed;
    r.freq = fr.freq;
    r.choice = fr.choice;
    r.amplitude = fr.amplitude;
    return r;
}

}  // namespace

AutoCarrierResult AutoRemoveOnFrame(AutoCarrier* s, int64_t index, const PlaneRef& plane,
                                    const AutoCarrierOptions& o, const AnalysisKernels& kernels) {
    const AutoCarrierResult r = AutoCarrierFor(s, index, plane, o, kernels);
    return RemoveKnown(s != nullptr ? s->capture : nullptr, index, plane, o, kernels, r);
}

AutoCarrierResult AutoCarrierAlone(const PlaneRef& plane, const AutoCarrierOptions& o,
                                   const AnalysisKernels& kernels) {
    AutoCarrierResult r;
    if (!Usable(plane)) return r;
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
    return RemoveKnown(nullptr, 0, plane, o, kernels, AutoCarrierAlone(plane, o, kernels));
}
