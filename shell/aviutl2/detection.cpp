#include "shell/aviutl2/detection.h"

#include <cstdio>

#include "analysis/detect.h"
#include "common/alloc.h"
#include "common/intops.h"
#include "shell/rgba/rgba_convert.h"
#include "shell/rgba/rgba_filter.h"

ButtonFinding FindStrongestCarrier(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel,
                                   bool* ok) {
    ButtonFinding f;
    *ok = true;
    if (rgba == nullptr || w <= 0 || h <= 0) return f;
    const int32_t stride = PaddedWidth(w);
    int16_t* plane = static_cast<int16_t*>(
        AlignedAlloc(static_cast<size_t>(stride) * static_cast<size_t>(h) * sizeof(int16_t)));
    DetectorState* d = plane != nullptr ? CreateDetector(w, h, channel) : nullptr;
    if (d == nullptr) {
        AlignedFree(plane);
        *ok = false;
        return f;
    }
    RgbaToPlane(rgba, w, h, channel, plane, stride);
    DetectorAddFrame(d, PlaneRef{plane, w, h, stride});
    const std::vector<DetectedCarrier> found = DetectorFinish(d, 1);
    // Memory that ran out inside the detector is not "no carrier".
    const bool exhausted = DetectorOutOfMemory(d);
    DestroyDetector(d);
    if (exhausted) {
        AlignedFree(plane);
        *ok = false;
        return f;
    }
    if (found.empty()) {
        AlignedFree(plane);
        return f;
    }
    const DetectedCarrier& c = found.front();
    f.plan = PlanFrameFit(PlaneRef{plane, w, h, stride}, FreqD{double(c.hFreq), double(c.vFreq)},
                          FrameFitMode::kAuto);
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
    char fit[48];
    DescribePlan(f.plan, fit, sizeof fit);
    std::snprintf(out, size,
                  "period %.2f px, angle %.1f deg, amplitude %.1f, confidence %.2f, auto fit: %s",
                  f.periodPx, f.angleDeg, f.amplitude, f.confidence, fit);
}

void DescribePlan(const FramePlan& plan, char* out, size_t size) {
    if (plan.local) {
        std::snprintf(out, size, "%s, local %d px", plan.fields ? "fields" : "frame", plan.window);
    } else {
        std::snprintf(out, size, "%s, whole", plan.fields ? "fields" : "frame");
    }
}

void DescribeMethod(int32_t method, const FramePlan& plan, char* out, size_t size) {
    if (method == kMethodAuto || method == kMethodLocal) {
        char fit[48];
        DescribePlan(plan, fit, sizeof fit);
        std::snprintf(out, size, "%s: %s", method == kMethodAuto ? "auto" : "local", fit);
    } else {
        std::snprintf(out, size, "%s", method == kMethodCompatible ? "compatible" : "least squares");
    }
}
