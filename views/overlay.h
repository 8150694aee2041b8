// Period view: the carrier cosine painted onto one channel of the frame.
#pragma once
#include <cstdint>

#include "common/types.h"
#include "views/kernels.h"

// Adds (t + 2048 on y) >> s to component `channel` of every visible pixel, with
// t the cosTable entry, s = 5 when showFrequency is on and 2 otherwise; 16-bit
// wrapping addition. Nothing when cosTable is null.
void OverlayCarrier(const ViewKernels& kernels, const FilterSettings& settings,
                    const FrameView& frame, const int16_t* cosTable);

// One row of it: component[3j] += (pattern[j] + offset) >> shift for j < w,
// offset and sum wrapping in 16 bits, the shift arithmetic. `component` points
// at the chosen component of the row's first pixel. Scalar reference of the
// kernel.
void OverlayRow(int16_t* component, const int16_t* pattern, int32_t w, uint16_t offset,
                int32_t shift);
