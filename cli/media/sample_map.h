// The mapping between file samples and the filter's units.
//
// The filter works on luma 0..4096 and colour difference -2048..2048 (signed
// 16-bit), each plane at its own resolution. For a plane of bit depth b:
//
//   b <= 12, s = 12 - b   luma    u = v * 2^s               (8-bit: v*16)
//                         chroma  u = (v - 2^(b-1)) * 2^s   (8-bit: (v-128)*16)
//                         back    v = floor((u + 2^(s-1)) / 2^s) [+ 2^(b-1)],
//                                 clamped to 0..2^b-1 (round half up)
//   b > 12,  t = b - 12   luma    u = floor(v / 2^t)        (16-bit: v>>4)
//                         chroma  u = floor(v / 2^t) - 2048
//                         back    v = v_in + (u - u_in) * 2^t, clamped: the
//                                 low t bits the filter cannot see are kept
//
// For b <= 12 the forward map is one-to-one and `back` undoes it for every
// sample value; for b > 12 the pair (u, low t bits) is one-to-one. A sample
// whose unit the filter leaves unchanged is written back with its original
// value in every case (also for values beyond 2^b - 1 in a 16-bit word), so
// an unchanged plane is byte-identical.
//
// RGB pictures (PNG) are seen through the full-range BT.601 matrix:
//   Y = k(0.299 R + 0.587 G + 0.114 B), Cb = k(-0.168736 R - 0.331264 G + 0.5 B),
//   Cr = k(0.5 R - 0.418688 G - 0.081312 B), k = 2^(12-b), rounded to nearest;
// a change dY, dCb, dCr made by the filter goes back as
//   dR = (dY + 1.402 dCr)/k, dG = (dY - 0.344136 dCb - 0.714136 dCr)/k,
//   dB = (dY + 1.772 dCb)/k, each rounded and added to the original sample,
// so pixels the filter leaves unchanged keep their bytes.
#pragma once
#include <cstddef>
#include <cstdint>

int32_t SampleToUnit(uint32_t v, int32_t bitDepth, bool chroma);
// The sample written for a filter result `after` where the file held `orig`.
uint32_t UnitToSample(int32_t after, uint32_t orig, int32_t bitDepth, bool chroma);
// The sample for a unit value with no original (views, generated pictures);
// the low bits beyond the filter's 12 are 0.
uint32_t UnitToSampleAbsolute(int32_t u, int32_t bitDepth, bool chroma);

// A plane of w x h samples, rows packed (1 byte per sample up to 8 bits, else
// a little-endian 16-bit word), to units in rows of dstStride entries.
void LoadUnits(const uint8_t* plane, int32_t w, int32_t h, int32_t bitDepth, bool chroma,
               int16_t* dst, ptrdiff_t dstStride);
// Writes filter results back with UnitToSample against the samples in `plane`.
void StoreUnits(uint8_t* plane, int32_t w, int32_t h, int32_t bitDepth, bool chroma,
                const int16_t* src, ptrdiff_t srcStride);
// Writes unit values with UnitToSampleAbsolute.
void StoreUnitsAbsolute(uint8_t* plane, int32_t w, int32_t h, int32_t bitDepth, bool chroma,
                        const int16_t* src, ptrdiff_t srcStride);

// One pixel of units shown as RGB samples of `bitDepth` (8 or 16), full-range
// BT.601, rounded and clamped.
void UnitsToRgb(int32_t y, int32_t cb, int32_t cr, int32_t bitDepth, uint16_t rgb[3]);
// RGB samples to units (the forward map above).
void RgbToUnits(const uint16_t rgb[3], int32_t bitDepth, int32_t yc[3]);
// The RGB samples after the filter moved component `channel` from `before` to
// `after` (units), starting from `rgb`.
void ApplyUnitChangeToRgb(uint16_t rgb[3], int32_t channel, int32_t delta, int32_t bitDepth);
