// Removal of one or more carriers from a picture, by the tool's own
// least-squares fit (default) or by the plug-in's arithmetic bit for bit
// (--exact). One FrameWorker per thread: it owns an EngineState per carrier.
#pragma once
#include <cstdint>
#include <vector>

#include "analysis/fitting/fine_fit.h"
#include "analysis/fitting/fit_choice.h"
#include "analysis/measuring/left_measure.h"
#include "cli/media/picture.h"
#include "cli/settings.h"
#include "engine/buffers.h"
#include "analysis/kernel_context.h"
#include "common/method.h"


// One carrier on one frame.
struct CarrierResult {
    int32_t before = 0;      // the plug-in's title readout on the plane before removal
    int32_t after = 0;       // the same readout after removal (only when measuring)
    double fitBefore = 0.0;  // least-squares amplitude in units before (only when measuring)
    double fitAfter = 0.0;   // ... and after
    bool removed = false;    // the threshold test passed and the carrier was subtracted
    double hFreq = 0.0;      // the frequency removed (tracked carriers: this frame's estimate)
    double vFreq = 0.0;
    // What the removal left (analysis/measuring/left_measure.h), on the frames measured.
    bool measured = false;
    LeftSums left0, left1;  // before and after
};

// How a carrier found by --auto is removed (the default fit only): its fields
// apart or the whole frame, whole-plane or local fits, at the frequency the
// tracker hands in per frame.
struct ChosenFit {
    bool active = false;
    FitChoice choice;
};

struct ProcessPlan {
    std::vector<CarrierSpec> carriers;
    RemovalMethod mode = kMethodLeastSquares;  // or kMethodCompatible (--exact)
    bool measure = false;             // fill every field of CarrierResult (costs extra passes)
    std::vector<ChosenFit> fits;  // per carrier; missing or inactive: the plain fit
    // Frames whose removal is measured (left0, left1) when !measure: every
    // n-th (0: none); with measure, every frame.
    int64_t measureEvery = 0;
};

class FrameWorker {
  public:
    // Every kernel it runs comes from `kernels`, which must outlive it.
    FrameWorker(const ProcessPlan& plan, const KernelContext& kernels);
    ~FrameWorker();
    FrameWorker(const FrameWorker&) = delete;
    FrameWorker& operator=(const FrameWorker&) = delete;

    // Every carrier of the plan, in order, on the picture in place; `tracked`
    // (one per carrier, or null) gives this frame's frequency of the carriers
    // found by --auto.
    // `index`: the frame's place in the clip (which frames are measured).
    void Process(PictureAccess& picture, std::vector<CarrierResult>* results,
                 const std::vector<FreqD>* tracked = nullptr, int64_t index = 0);

    // Carrier `index` of the plan on a plane of units, w x h in rows of
    // PaddedWidth(w) entries (the columns beyond w are scratch).
    CarrierResult RemoveOnPlane(size_t index, int16_t* plane, int32_t w, int32_t h,
                                const FreqD* tracked = nullptr, bool measureLeft = false);

    // One of the plug-in's views (settings.showPeriod / showFrequency) of
    // carrier `index` on a YC frame of w x h, rows of maxW >= PaddedWidth(w).
    void RunView(size_t index, const ViewSettings& view, PixelYC* frame, int32_t w, int32_t h,
                 int32_t maxW);

  private:
    int32_t Readout(size_t index, const int16_t* plane, int32_t w, int32_t h,
                    const CarrierSpec& spec);
    CarrierResult RemoveChosenFit(size_t index, const PlaneRef& ref, FreqD f, bool measureLeft);
    CarrierResult RemovePlain(size_t index, int16_t* plane, int32_t w, int32_t h);

    ProcessPlan plan_;
    const KernelContext& kernels_;
    std::vector<EngineState> states_;
    std::vector<int16_t> plane_;
    std::vector<PixelYC> edit_;
    std::vector<PixelYC> temp_;
};
