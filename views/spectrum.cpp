/*
 * Defines a two-argument ShowSpectrum that returns without touching the frame.
 */
#include "views/spectrum.h"

void ShowSpectrum(const FilterSettings&, const FrameView&) {}
