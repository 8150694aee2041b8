// The analysis of a capture for `--auto`, for any shell that can hand over
// planes of sample frames: which carriers a clip holds (every channel asked
// for), per carrier whether its fields are removed apart and whether the
// whole-frame or the local fit leaves least (the measure of
// analysis/measuring/left_measure.h on the sample frames), and what the tracker is to
// follow. The shell reads the frames, runs the tracker and removes; the
// decisions are made here.
//
// Plain records and free functions. Samples may come in any order; each
// carries its frame index. Memory that runs out in the detector sets
// `outOfMemory` (the plan is then incomplete and must be reported as a
// failure, not as a clean clip).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/fitting/fine_fit.h"
#include "analysis/fitting/fit_choice.h"
#include "analysis/finding/detect_planes.h"
#include "analysis/following/frame_removal.h"
#include "analysis/following/tracker.h"

// One sample frame: its index in the clip and its planes in the filter's
// units, indexed by channel (data null where the shell did not load it).
struct ClipSample {
    int64_t index = 0;
    PlaneRef planes[3] = {{nullptr, 0, 0, 0}, {nullptr, 0, 0, 0}, {nullptr, 0, 0, 0}};
};

// The frames to sample from a clip of `frames` frames (-1: not known; then
// only the `window` frames that the shell can hold ahead are spread over):
// the first `first`, then up to `spread` more evenly over the rest, in order.
std::vector<int64_t> ClipSampleFrames(int64_t frames, int64_t first, int64_t spread,
                                         int64_t window);

// How many to take on pictures of w x h: the detector's cost goes with the
// pixels it transforms, so on pictures above 576 lines fewer (a budget of
// about 16 frames of 720 x 576 in all, at least 3 from the start and 2
// spread); `first` as asked when the user gave it.
struct SampleCounts {
    int64_t first = 10, spread = 8;
};
SampleCounts ClipSampleCounts(int32_t w, int32_t h, int64_t first, bool firstGiven,
                                 int64_t spread);

// Runs every task (any order, any threads) and returns when all are done; a
// task's exception is passed on. The analysis hands in one task per channel.
using RunTasksFn = std::function<void(const std::vector<std::function<void()>>&)>;

// `kernels`, the table every detection, fit and measure of the analysis runs
// on, is given at the start: ClipRequest r{kernels}.
struct ClipRequest {
    const AnalysisKernels& kernels;
    std::vector<int32_t> channels = {0};  // searched, each channel the samples hold
    int32_t maxCarriers = 1;              // per channel
    FieldsChoice fields = FieldsChoice::kAuto;
    FitKind fit = FitKind::kAuto;
    bool track = true;             // carriers are followed frame by frame
    bool interlacedHeader = false;  // the stream says it is interlaced
    bool chosenFits = true;        // false (the plug-in's arithmetic, block mode): plain fits
    bool keepTexture = false;       // the detector reports texture that travels (DetectorKeepTexture)
    AddFramesFn addFrames = nullptr;  // null: DetectorAddFrame one by one
    RunTasksFn runTasks = nullptr;    // null: one after another
};

struct ClipCarrier {
    DetectedCarrier found;     // as the detector (or the field search) reported it
    FreqD freq;                // frame frequency
    bool foundInFields = false;
    bool active = false;       // the chosen fit below is used (else the plain fit)
    FitChoice choice;
    LeftSums before, after;    // the measure of the chosen fit on the samples
    bool outOfMemory = false;
    std::string Describe() const;  // "local fit (windows of 36 px), fields apart"
};

struct ClipPlan {
    std::vector<ClipCarrier> carriers;  // strongest first
    std::vector<int64_t> frames;           // the sample frames looked at
    std::vector<int32_t> channels;         // the channels searched
    // What was found and not taken for a carrier, and why (the detector's
    // judgment, or a removal the measure did not confirm on the samples).
    std::vector<LeftAlonePattern> leftAlone;
    bool outOfMemory = false;
};

// The carriers of the samples and how each is removed.
ClipPlan AnalyseClip(const std::vector<ClipSample>& samples, const ClipRequest& r);

// How a carrier already known (found, or given) is removed: fields and fit
// measured on the samples. inFields: it was found in the fields.
ClipCarrier PlanCarrier(const std::vector<ClipSample>& samples, const ClipRequest& r,
                           const DetectedCarrier& found, bool inFields);

// What the tracker follows: one entry per carrier of the plan (channel -1:
// not tracked, the carrier's own frequency is used on every frame).
std::vector<TrackedCarrier> TrackingPlan(const ClipPlan& plan, bool track);

// A frame whose carrier left (DbLeft) is above this kept a visible carrier:
// the report marks it and the shell says that removal fell short.
constexpr double kShortDb = -20.0;
