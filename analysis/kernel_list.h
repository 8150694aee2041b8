// The analysis's hot kernels, listed once, in the form of engine/kernel_list.h:
//   X(slot, reference, result, parameters, stem, Set...)
// The AnalysisKernels table (analysis/kernels.h), its ids (kAnalysis##stem)
// and names, the declarations of the variants, the fill and the checks of every
// listed set against the reference are all generated from this list.
//
// removeCarrierRow: one row of RemoveCarrier and RemoveCarrierAt:
//   row[x] = RoundSat(row[x] - (u * ca[x] + v * sa[x])) for x < n (RoundSat:
//   clamped to int16, NaN to -32768, rounded half up).
// sumFourRows: the sums of four rows at once (the least-squares fit's data
//   sums): for row k and x < rw, r0 = sum v, rdx = sum v * (2x - (rw - 1))
//   (exact), rc = sum v * ca[x] and rs = sum v * sa[x], each double sum added
//   column by column in order from 0.
// stripSums: column sums of the rows y0 .. y0 + rows - 1 of a plane (row y at
//   base + (y - y0) * stride): for x < w, s1[x] = sum v, sy[x] = sum v * y,
//   sr[x] = sum v * cb[y], si[x] = sum v * sb[y], each added row by row from
//   the top, starting from 0.
// removeInterpolatedRow: one row of the local removal with u and v
//   interpolated on the way (VaryingRow, analysis/analysis_internal.h), then
//   row[x] = RoundSat(row[x] - (u[x] * ca[x] + v[x] * sa[x])); `u` and `v` are
//   scratch of w + 3 values.
#pragma once
#include <cstddef>
#include <cstdint>

struct VaryingRow;  // analysis/analysis_internal.h

#define VELMORA_ANALYSIS_KERNELS(X)                                                             \
    X(removeCarrierRow, RemoveCarrierRowReference, void,                                        \
      (int16_t * row, const double* ca, const double* sa, double u, double v, int32_t n),       \
      RemoveCarrierRow, Avx2)                                                                   \
    X(sumFourRows, SumFourRowsReference, void,                                                  \
      (const int16_t* const* rows, const double* ca, const double* sa, int32_t rw, int64_t* r0, \
       int64_t* rdx, double* rc, double* rs),                                                   \
      SumFourRows, Avx2)                                                                        \
    X(stripSums, StripSumsReference, void,                                                      \
      (const int16_t* base, ptrdiff_t stride, int32_t y0, int32_t rows, const double* cb,       \
       const double* sb, int32_t w, double* s1, double* sy, double* sr, double* si),            \
      StripSums, Avx2)                                                                          \
    X(removeInterpolatedRow, RemoveInterpolatedRowReference, void,                              \
      (int16_t * row, const double* ca, const double* sa, const VaryingRow& r, double* u,       \
       double* v, int32_t w),                                                                   \
      RemoveInterpolatedRow, Avx2)
