// The views' hot kernels, listed once, in the form of engine/kernel_list.h:
//   X(slot, reference, result, parameters, stem, Set...)
// The ViewKernels table, its ids (kView##stem) and names, the declarations of
// the variants, the fill and the checks of every listed set against the
// reference are all generated from this list.
#pragma once
#include <cstdint>

#include "common/types.h"

struct ComplexF;  // views/fft.h

// One row of the carrier overlay (views/overlay.h); the FFT's first stage and
// later stages of one transform (views/fft.h); the same two stages in place on
// a strip of `lanes` transforms (views/fft_strips.h); one output row of
// ShowSpectrum (views/show_spectrum.h).
#define VELMORA_VIEW_KERNELS(X)                                                                \
    X(overlayRow, OverlayRow, void,                                                            \
      (int16_t* component, const int16_t* pattern, int32_t w, uint16_t offset, int32_t shift), \
      OverlayRow, Sse2, Avx2)                                                                  \
    X(fftFirstStage, FftFirstStage, void,                                                      \
      (const ComplexF* src, ComplexF* dst, const int32_t* br, int32_t n), FftFirstStage, Sse2, \
      Avx2)                                                                                    \
    X(fftStage, FftButterflyStage, void,                                                       \
      (const ComplexF* cur, ComplexF* dst, const ComplexF* twiddles, int32_t n, int32_t m),    \
      FftStage, Sse2, Avx2)                                                                    \
    X(fftPairsWide, FftPairsWideReference, void, (float* strip, int32_t n, int32_t lanes),     \
      FftPairsWide, Sse2, Avx2)                                                                \
    X(fftStageWide, FftStageWideReference, void,                                               \
      (float* strip, const ComplexF* twiddles, int32_t n, int32_t m, int32_t lanes),           \
      FftStageWide, Sse2, Avx2)                                                                \
    X(spectrumRow, SpectrumRow, void,                                                          \
      (const ComplexF* bins, int32_t w, int32_t q, int32_t mirror, double scale, int32_t phase, \
       PixelYC* out),                                                                          \
      SpectrumRow, Sse2, Avx2)
