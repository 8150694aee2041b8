// One RGBA picture through the filter: the chosen channel in the filter's
// units (rgba_convert.h), the removal by the chosen fit (fields and local
// windows decided on the frame, analysis/following/frame_removal.h), by the tool's own
// whole-frame least-squares fit or by the plug-in's arithmetic, or one of the
// plug-in's views, and only the change mapped back. Portable: the ExEdit2 shell and the native tests run the same
// code on the same pixels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "analysis/following/frame_removal.h"
#include "analysis/following/follower.h"
#include "analysis/kernel_context.h"
#include "common/method.h"
#include "common/types.h"
#include "engine/buffers.h"

struct RgbaSettings {
    FilterSettings filter;  // channel 0..2, the four sliders, threshold, views
    int32_t method;         // RemovalMethod
    int32_t autoTrack;      // nonzero: the frequency is re-found on each frame
};

// One instance's buffers, kept from frame to frame and grown as needed, and
// the kernel tables FilterRgba runs on, given by the owner when it makes the
// instance (the context must outlive it).
struct RgbaWork {
    explicit RgbaWork(const KernelContext& kernels) : context(&kernels) {}
    const KernelContext* context;
    EngineState engine;
    PixelYC* edit = nullptr;
    PixelYC* temp = nullptr;
    size_t ycCapacity = 0;  // pixels of edit and of temp
    int16_t* plane = nullptr;
    size_t planeCapacity = 0;  // entries
    Follower follower;          // the frequency and the fit over frames in order
    int32_t followedChannel = -1;  // the channel `follower` has seen
};

// A frame without a position in time: tracking is not smoothed.
constexpr int64_t kRgbaNoFrame = INT64_MIN;

enum RgbaStatus : int32_t {
    kRgbaDone = 0,
    kRgbaOutOfMemory = 1,  // the picture is unchanged
    kRgbaBadFrame = 2,     // negative size or no pixels: unchanged
};

struct RgbaOutcome {
    int32_t status = kRgbaDone;
    int32_t measured = 0;    // amplitude holds a measurement (removal path, period view)
    double amplitude = 0.0;  // least squares: fitted amplitude; compatible: the old title's
    int32_t removed = 0;     // the threshold test passed and the carrier was subtracted
    int32_t hFreq = 0;       // frequency used (after tracking), nearest whole step
    int32_t vFreq = 0;
    // kMethodAuto, kMethodLocal: the fit used, and what it took out of the
    // carrier by the measure of what is left (analysis/measuring/left_measure.h).
    int32_t fitChosen = 0;
    FitChoice fit;
    int32_t leftMeasured = 0;  // dbRemoved holds the measure (measureLeft)
    double dbRemoved = 0.0;
};

// `frame`: the frame's index in its clip. The instance's follower
// (analysis/following/follower.h) smooths the frequency over the frames that
// came just before it in order (with 自動追従 on: the one found on each frame
// near the sliders; with the chosen fit and 自動追従 off: the frame's own
// estimate near the last), and with the chosen fit frames in order share the
// fit chosen on an earlier one. A frame that is not the next one starts over;
// kRgbaNoFrame is always a frame on its own. measureLeft: the chosen fit also measures what it left (dbRemoved),
// which costs about as much again as the removal of a frame in order.
RgbaOutcome FilterRgba(RgbaWork& work, const RgbaSettings& settings, uint8_t* rgba, int32_t w,
                       int32_t h, int64_t frame = kRgbaNoFrame, bool measureLeft = false);

void ReleaseRgbaWork(RgbaWork& work);

