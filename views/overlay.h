// Period view: the carrier cosine painted onto one channel of the frame.
#pragma once
#include <cstdint>

#include "engine/types.h"

// Adds (t + 2048 on y) >> s to component `channel` of every visible pixel, with
// t the cosTable entry, s = 5 when showFrequency is on and 2 otherwise; 16-bit
// wrapping addition. Nothing when cosTable is null.
void OverlayCarrier(const FilterSettings& settings, const FrameView& frame, const int16_t* cosTable);
