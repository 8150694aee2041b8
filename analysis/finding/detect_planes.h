// The detector run over a set of planes, from its start to its report: the
// one lifecycle every caller (the clip's analysis, the editors' searches, the
// command line's detect) goes through.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/finding/detect.h"
#include "common/plane.h"

// Analysis at a bounded cost: the detector looks at a plane of at most
// kAnalysisSamples samples (2^21: 1920x1080 whole); a larger plane is
// analysed on its centred window of that many samples and the plane's aspect
// (a carrier's frequency per pixel is the same there).
constexpr int64_t kAnalysisSamples = int64_t{1} << 21;
struct Window {
    int32_t x = 0, y = 0, w = 0, h = 0;
};
// The centred window of at most `samples` samples (the whole plane when it
// has no more), its first row even so that its fields are the plane's.
Window AnalysisWindow(int32_t w, int32_t h, int64_t samples = kAnalysisSamples);
// The window's samples of a plane (no copy).
PlaneRef WindowOf(const PlaneRef& plane, const Window& win);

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

// `kernels`, the table the detector's fits run on, is given at the start:
// DetectRequest r{kernels}.
struct DetectRequest {
    const AnalysisKernels& kernels;
    int32_t channel = 0;       // for the report
    int maxCarriers = 1;
    bool keepTexture = false;  // DetectorKeepTexture
    AddFramesFn addFrames = nullptr;  // null: DetectorAddFrame one by one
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
