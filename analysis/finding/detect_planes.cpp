#include "analysis/finding/detect_planes.h"

#include "common/alloc_guard.h"

Detection DetectOnPlanes(int32_t w, int32_t h, const std::vector<PlaneRef>& planes,
                         const DetectRequest& r) {
    Detection out;
    VELMORA_TRY {
        DetectorHandle d{CreateDetector(w, h, r.channel)};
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
