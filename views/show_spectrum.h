// Frequency view: the frame replaced by the channel's 2-D magnitude spectrum.
#pragma once
#include <cstdint>

#include "common/types.h"
#include "views/fft.h"

// Rewrites all three components of every visible pixel; the frame keeps its
// content when the complex matrix cannot be allocated.
void ShowSpectrum(const ViewKernels& kernels, const FilterSettings& settings,
                  const FrameView& frame);

// The same, telling whether the picture is the full spectrum: 0 when the
// matrix or the transform's memory could not be had (the frame then keeps its
// content, or shows a partly transformed matrix), 1 otherwise.
int32_t ShowSpectrumChecked(const ViewKernels& kernels, const FilterSettings& settings,
                            const FrameView& frame);

// One output row of w pixels from spectrum row `bins` (q bins): column j shows
// bin j, or bin q - j (bin 0 for j = 0) when `mirror`; column q/2 (when below
// w) is the marker y 4096. A bin with m = sqrt(re^2 + im^2) (double) gives
// y = min(m * scale truncated, 4096) and, with `phase` and m > 0, cr / cb =
// (re, im) * (1024 / m) truncated, else 0. Scalar reference of the kernel.
void SpectrumRow(const ComplexF* bins, int32_t w, int32_t q, int32_t mirror, double scale,
                 int32_t phase, PixelYC* out);
