// Frequency view: the frame replaced by the channel's 2-D magnitude spectrum.
#pragma once

#include "engine/types.h"

// Rewrites all three components of every visible pixel; the frame keeps its
// content when the complex matrix cannot be allocated.
void ShowSpectrum(const FilterSettings& settings, const FrameView& frame);
