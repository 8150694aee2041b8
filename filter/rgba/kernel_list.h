// The RGBA conversion's row kernels (arithmetic in shell/rgba/rgba_convert.h),
// listed once, in the form of engine/kernel_list.h:
//   X(slot, reference, result, parameters, stem, Set...)
// The RgbaKernels table (filter/rgba/rgba_kernels.h), its ids (kRgba##stem) and
// names, the declarations of the variants, the fill and the checks of every
// listed set against the reference are all generated from this list.
//
// rowToUnits: out[x] = component `channel` of pixel x in units, x < n.
// applyRowChange: pixel x (a != 0) moves by after[x] - its unit, x < n.
// removeRowCarrier: pixel x (a != 0) moves to its unit p less the carrier,
//   rounded and saturated as the least-squares removal does: RoundSat(p - (u *
//   ca[x] + v * sa[x])) (clamped to int16, NaN to -32768, half up), x < n;
//   ca and sa are a carrier's cosines and sines (within [-1, 1]: the variants
//   bound the carrier by |u| + |v|).
#pragma once
#include <cstdint>

#define VELMORA_RGBA_KERNELS(X)                                                               \
    X(rowToUnits, RgbaRowToUnitsReference, void,                                              \
      (const uint8_t* rgba, int32_t n, int32_t channel, int16_t* out), RgbaRowToUnits, Avx2) \
    X(applyRowChange, ApplyRgbaRowChangeReference, void,                                      \
      (uint8_t* rgba, int32_t n, int32_t channel, const int16_t* after), ApplyRgbaRowChange,  \
      Avx2)                                                                                   \
    X(removeRowCarrier, RemoveRgbaRowCarrierReference, void,                                  \
      (uint8_t* rgba, int32_t n, int32_t channel, const double* ca, const double* sa,         \
       double u, double v),                                                                   \
      RemoveRgbaRowCarrier, Avx2)
