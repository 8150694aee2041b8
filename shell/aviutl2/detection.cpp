#include "shell/aviutl2/detection.h"

#include <cstdio>

#include "analysis/detect.h"
#include "common/alloc.h"
#include "common/intops.h"
#include "shell/rgba/rgba_convert.h"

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
    AlignedFree(plane);
    if (exhausted) {
        *ok = false;
        return f;
    }
    if (found.empty()) return f;
    const DetectedCarrier& c = found.front();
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
    std::snprintf(out, size, "period %.2f px, angle %.1f deg, amplitude %.1f, confidence %.2f",
                  f.periodPx, f.angleDeg, f.amplitude, f.confidence);
}
