// The detector run over a set of planes, from its start to its report: the
// one lifecycle every caller (the clip's analysis, the editors' searches, the
// command line's detect) goes through.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/finding/detect.h"
#include "common/plane.h"

// A detector that is destroyed with its scope.
struct DetectorHandle {
    DetectorState* d;
    explicit DetectorHandle(DetectorState* state) : d(state) {}
    DetectorHandle(const DetectorHandle&) = delete;
    DetectorHandle& operator=(const DetectorHandle&) = delete;
    ~DetectorHandle() { DestroyDetector(d); }
};

// Runs DetectorAddFrame on each plane in order; a caller may hand in one that
// transforms on several threads (the sums are the same), or one that reads
// frames of its own once the detector stands (the planes given are then empty).
using AddFramesFn = std::function<void(DetectorState*, const std::vector<PlaneRef>&)>;

struct DetectRequest {
    int32_t channel = 0;       // for the report
    int maxCarriers = 1;
    bool keepTexture = false;  // DetectorKeepTexture
    AddFramesFn addFrames;     // null: DetectorAddFrame one by one
};

struct Detection {
    std::vector<DetectedCarrier> carriers;  // DetectorFinish's report
    std::vector<LeftAlonePattern> leftAlone;  // DetectorLeftAlone's
    bool outOfMemory = false;  // memory ran out: no report, and not "no carrier"
};

// A detector for planes of w x h (a plane of another size is not added), the
// planes added in order, the report. Nothing throws.
Detection DetectOnPlanes(int32_t w, int32_t h, const std::vector<PlaneRef>& planes,
                         const DetectRequest& r);
