// RGBA pictures (8 bits per sample, straight alpha, rows packed) seen in the
// filter's units through the full-range BT.601 matrix, in exact integer
// arithmetic (coefficients in 1/16384 of a unit per sample):
//
//   Y  = ( 4899 R + 9617 G + 1868 B + 512) >> 10            0..4080
//   Cb = (-2765 R - 5427 G + 8192 B + 512) >> 10        -2040..2040
//   Cr = ( 8192 R - 6860 G - 1332 B + 512) >> 10        -2040..2040
//
// (each row of coefficients sums to 16384 or 0, so grey v gives Y = 16 v and
// Cb = Cr = 0 exactly). A change d of one component goes back as a change of
// the samples, rounded to nearest and added to the original, clamped to 0..255:
//
//   Y:  dR = dG = dB = (4096 d + 32768) >> 16
//   Cb: dG = (-1410 d + 32768) >> 16,  dB = (7258 d + 32768) >> 16
//   Cr: dR = (5743 d + 32768) >> 16,   dG = (-2925 d + 32768) >> 16
//
// so a pixel whose unit the filter did not change keeps its bytes, and alpha
// is never written. A fully transparent pixel (a = 0) is never written either.
#pragma once
#include <cstddef>
#include <cstdint>

#include "analysis/kernels.h"
#include "common/types.h"
#include "filter/rgba/rgba_kernels.h"

// Each function below runs on the row kernels given last (RgbaUnit, the
// unit of one pixel, is in filter/rgba/rgba_kernels.h).

// Component `channel` of w x h packed RGBA pixels into rows of `stride` entries.
void RgbaToPlane(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel, int16_t* plane,
                 ptrdiff_t stride, const RgbaKernels& k);

// The same into component `channel` of PixelYC rows of `maxW` pixels; the other
// two components are not written.
void RgbaToYc(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel, PixelYC* frame,
              int32_t maxW, const RgbaKernels& k);

// Maps the change of component `channel` back: for every pixel with a != 0
// whose unit differs from RgbaUnit of its (untouched) samples, the samples move
// by the change as above. `after` is the plane (rows of `stride`) or the
// component of PixelYC rows (ApplyYcChange).
void ApplyPlaneChange(uint8_t* rgba, int32_t w, int32_t h, int32_t channel, const int16_t* after,
                      ptrdiff_t stride, const RgbaKernels& k);
void ApplyYcChange(uint8_t* rgba, int32_t w, int32_t h, int32_t channel, const PixelYC* after,
                   int32_t maxW, const RgbaKernels& k);

// The least-squares fit of component `channel` (FitCarrier on the plane
// RgbaToPlane makes), with the plane made and summed `bandRows` rows at a time
// in `band` (bandRows x stride entries, stride >= w) instead of held whole.
struct CarrierFit;
struct CarrierFreq;
CarrierFit FitRgbaCarrier(const uint8_t* rgba, int32_t w, int32_t h, int32_t channel, CarrierFreq f,
                          int16_t* band, ptrdiff_t stride, int32_t bandRows, const RgbaKernels& k,
                          const AnalysisKernels& analysis);

// RemoveCarrier on that plane followed by ApplyPlaneChange, in one pass over
// the pixels and with no plane: the same bytes.
void RemoveRgbaCarrier(uint8_t* rgba, int32_t w, int32_t h, int32_t channel, CarrierFreq f,
                       const CarrierFit& fit, const RgbaKernels& k);

// All three components of PixelYC rows shown as RGB, rounded and clamped:
// R = (4096 Y + 5743 Cr + 32768) >> 16, G = (4096 Y - 1410 Cb - 2925 Cr +
// 32768) >> 16, B = (4096 Y + 7258 Cb + 32768) >> 16; alpha becomes 255.
void YcToRgbaOpaque(const PixelYC* frame, int32_t w, int32_t h, int32_t maxW, uint8_t* rgba);
