// One frame through the filter: buffers and tables brought up to date, then
// exactly one path (spectrum view, period view or removal), on the kernels of
// the given context.
#pragma once
#include <cstdint>

#include "common/types.h"
#include "engine/buffers.h"
#include "filter/context.h"

struct FrameOutcome {
    // 1: frame handled (also when nothing changed); 0: buffers or tables could
    // not be had, the frame is unchanged.
    int32_t result;
    // Nonzero on the removal path: the caller reports the amplitude in the title.
    int32_t reportTitle;
    // i*i + q*q of the estimate, wrapping in 32 bits (the pair (-32768, -32768)
    // gives -2^31).
    int32_t squaredAmplitude;
    IqPair estimate;
    // Nonzero when ShowSpectrum could not get its memory: the frame then
    // shows no (or no complete) spectrum although result is 1, as the host expects.
    int32_t viewIncomplete;
    // Nonzero when the threshold test passed and the carrier was subtracted:
    // squaredAmplitude above the threshold squared (whole frame) or not below
    // it (block mode). (A frame whose padded width exceeds its stride passes
    // with an estimate of 0 at threshold 0 and keeps its pixels all the same.)
    int32_t removed;
};

FrameOutcome FilterFrame(const FilterContext& context, EngineState& state,
                         const FilterSettings& settings, const FrameView& frame);

// The whole-frame estimate of a 16-bit plane (h rows of maxW entries, w of
// them visible) at the settings' frequencies, as the removal path measures the
// frame's channel: the tables of `state` brought up to date, then the plane's
// correlator.
struct PlaneReadout {
    // 1: measured; 0: the tables could not be had (or w > maxW, or a negative
    // size), nothing measured.
    int32_t result;
    int32_t squaredAmplitude;  // as in FrameOutcome
    IqPair estimate;
};
PlaneReadout ReadPlane(const FilterContext& context, EngineState& state,
                       const FilterSettings& settings, const int16_t* plane, int32_t w, int32_t h,
                       int32_t maxW);

// The amplitude shown in the title: sqrt(S) rounded to nearest; 0 when S < 0.
int32_t AmplitudeFromSquared(int32_t squaredAmplitude);
