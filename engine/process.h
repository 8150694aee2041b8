// One frame through the filter: buffers and tables brought up to date, then
// exactly one path (spectrum view, period view or removal).
#pragma once
#include <cstdint>

#include "engine/buffers.h"
#include "common/types.h"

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
};

FrameOutcome FilterFrame(EngineState& state, const FilterSettings& settings,
                         const FrameView& frame);

// The amplitude shown in the title: sqrt(S) rounded to nearest; 0 when S < 0.
int32_t AmplitudeFromSquared(int32_t squaredAmplitude);
