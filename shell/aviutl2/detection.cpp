/*
 * Finds a carrier in one component of a picture and puts findings and removal outcomes into short
 * ASCII texts. The search converts the component to a temporary plane of units, runs the detector
 * on it, then runs a removal on the same plane just to learn which fit it chooses. The text
 * functions write through snprintf, so a long text is cut to the given size.
 */
#include "shell/aviutl2/detection.h"

#include <cstdio>

#include "analysis/finding/detect_planes.h"
#include "analysis/plane_removal.h"
#include "common/alloc.h"
#include "common/intops.h"
#include "shell/rgba/rgba_convert.h"
#include "shell/rgba/rgba_filter.h"

// An empty or null picture returns found = false with ok still true; ok turns false when the plane
// cannot be allocated or the detector reports that it ran out of memory. The caller's pixels are
// only read.
ButtonFinding FindStrongestCarrier(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel,
                                   const KernelContext& kernels, bool* ok) {
    ButtonFinding f;
    *ok = true;
    if (rgba == nullptr || w <= 0 || h <= 0) return f;
    // Conversion, detection and removal must all be given this same stride, since rows start every
    // `stride` samples, not every w.
    const int32_t stride = PaddedWidth(w);
    int16_t* plane = static_cast<int16_t*>(
        AlignedAlloc(static_cast<size_t>(stride) * static_cast<size_t>(h) * sizeof(int16_t)));
    if (plane == nullptr) {
        *ok = false;
        return f;
    }
    RgbaToPlane(rgba, w, h, channel, plane, stride, kernels.rgba);
    DetectRequest req{kernels.analysis};
    req.channel = channel;
    const Detection det = DetectOnPlanes(w, h, {PlaneRef{plane, w, h, stride}}, req);
    // Memory that ran out inside the detector is not "no carrier".
    if (det.outOfMemory) {
        AlignedFree(plane);
        *ok = false;
        return f;
    }
    const std::vector<DetectedCarrier>& found = det.carriers;
    if (found.empty()) {
        AlignedFree(plane);
        return f;
    }
    // The first entry is taken as the strongest. It refers into det, not into the plane, so it
    // stays valid after the plane is freed below.
    const DetectedCarrier& c = found.front();
    // What 自動 would do with the picture at this carrier (the plane is ours).
    PlaneRemovalRequest removal;
    removal.freq = FreqD{double(c.hFreq), double(c.vFreq)};
    // Of the removal's result nothing but the choice of fit is used, so the measure is switched
    // off.
    removal.options.measure = false;
    const FrameRemoval r = RemoveFromPlane(PlaneRef{plane, w, h, stride}, removal, kernels);
    f.fit = r.choice;
    AlignedFree(plane);
    f.found = true;
    f.hCoarse = c.hCoarse;
    f.hFine = c.hFine;
    f.vCoarse = c.vCoarse;
    f.vFine = c.vFine;
    f.periodPx = c.periodPx;
    f.angleDeg = c.angleDeg;
    f.amplitude = c.amplitude;
    f.confidence = c.confidence;
    return f;
}

void DescribeFinding(const ButtonFinding& f, char* out, size_t size) {
    if (!f.found) {
        std::snprintf(out, size, "no carrier found");
        return;
    }
    // The longest text DescribeFit can build, with an 11-character window number, takes 29 bytes
    // including the terminator.
    char fit[48];
    DescribeFit(f.fit, fit, sizeof fit);
    std::snprintf(out, size,
                  "period %.2f px, angle %.1f deg, amplitude %.1f, confidence %.2f, auto fit: %s",
                  f.periodPx, f.angleDeg, f.amplitude, f.confidence, fit);
}

void DescribeFit(const FitChoice& fit, char* out, size_t size) {
    if (fit.local) {
        std::snprintf(out, size, "%s, local %d px", fit.fields ? "fields" : "frame", fit.window);
    } else {
        std::snprintf(out, size, "%s, whole", fit.fields ? "fields" : "frame");
    }
}

// A chosen fit decides the text before the method does. Without one, a method that is neither
// compatible nor plain least squares, auto and local included, is described as block mode.
void DescribeMethod(int32_t method, const RgbaOutcome& out, char* text, size_t size) {
    if (out.fitChosen != 0) {
        char fit[48];
        DescribeFit(out.fit, fit, sizeof fit);
        const char* name = method == kMethodLocal ? "local" : "auto";
        if (out.leftMeasured != 0) {
            std::snprintf(text, size, "%s: %s, %.1f dB removed", name, fit,
                          out.removed != 0 ? out.dbRemoved : 0.0);
        } else {
            std::snprintf(text, size, "%s: %s", name, fit);
        }
    } else {
        std::snprintf(text, size, "%s",
                      method == kMethodCompatible
                          ? "compatible"
                          : (method == kMethodLeastSquares ? "least squares" : "least squares, block mode"));
    }
}
