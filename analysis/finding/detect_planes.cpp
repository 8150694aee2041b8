/*
 * Each call to DetectOnPlanes gives the planes to a new detector and collects its report, while
 * AnalysisWindow and WindowOf choose and address the centred part of a plane when the caller wants
 * the cost bounded.
 */
#include "analysis/finding/detect_planes.h"

#include <algorithm>
#include <cmath>

#include "common/alloc_guard.h"

Detection DetectOnPlanes(int32_t w, int32_t h, const std::vector<PlaneRef>& planes,
                         const DetectRequest& r) {
    Detection out;
    VELMORA_TRY {
        DetectorHandle d{CreateDetector(w, h, r.channel, r.kernels)};
        if (d.d == nullptr) {
            out.outOfMemory = true;
            return out;
        }
        DetectorKeepTexture(d.d, r.keepTexture);
        if (r.addFrames) {
            r.addFrames(d.d, planes);
        } else {
            for (const PlaneRef& p : planes) DetectorAddFrame(d.d, p);
        }
        out.carriers = DetectorFinish(d.d, r.maxCarriers);
        out.leftAlone = DetectorLeftAlone(d.d);
        out.outOfMemory = DetectorOutOfMemory(d.d);
    } VELMORA_CATCH_ALLOC {
        out = Detection{};
        out.outOfMemory = true;
    }
    return out;
}

Window AnalysisWindow(int32_t w, int32_t h, int64_t samples) {
    Window win{0, 0, w, h};
    const int64_t n = static_cast<int64_t>(w) * h;
    if (n <= samples) return win;
    const double scale = std::sqrt(static_cast<double>(samples) / static_cast<double>(n));
    win.w = std::max<int32_t>(1, std::min<int32_t>(w, static_cast<int32_t>(w * scale)));
    // Dividing by the width already rounded keeps w * h within `samples`: 3840x2160 at 2^21
    // samples gives a scale of 0.5028, width 1930, height 1086, and the window starts at (955,
    // 536).
    win.h =
        std::max<int32_t>(1, std::min<int32_t>(h, static_cast<int32_t>(samples / win.w)));
    win.x = (w - win.w) / 2;
    // an even first row: the window's fields are the picture's
    win.y = ((h - win.h) / 2) & ~1;
    return win;
}

PlaneRef WindowOf(const PlaneRef& plane, const Window& win) {
    return PlaneRef{plane.data + static_cast<ptrdiff_t>(win.y) * plane.stride + win.x, win.w, win.h,
                    plane.stride};
}
