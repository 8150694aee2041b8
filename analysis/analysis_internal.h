// Pieces shared by the carrier fit and the detector; not part of the tool's
// interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/carrier_fit.h"

// c[n] = cos(theta), s[n] = sin(theta) for theta = freq * (start + n) steps of
// pi/65536, n = 0..count-1. The phase is reduced modulo a whole cycle (131072
// steps) in integers first, so it is exact for any frame size.
void CarrierPhases(int32_t freq, int64_t start, int32_t count, double* c, double* s);

// Least squares from normal equations: solves A x = b for a symmetric positive
// semi-definite n x n matrix A (row-major, n <= 8) by LDL^T. A basis function
// whose energy lies (to within a relative 1e-6) in the span of the ones before
// it is left out: its coefficient is 0 and the others are the fit without it.
// Returns the number of coefficients left out (-1, nothing solved, for n > 8).
int SolveNormalEquations(const double* a, const double* b, int n, double* x);

// FitCarrier's amplitude for many frequencies along one axis with the other
// held: one pass over the plane leaves per-column sums against the held row
// frequency (alongH) or per-row sums against the held column frequency, after
// which each amplitude costs one pass over a row or column.
struct FitAlongAxis {
    bool alongH = true;
    int32_t w = 0, h = 0;
    int64_t s1 = 0, sdx = 0, sdy = 0;
    double fixedE[2] = {}, fixedEd[2] = {}, fixedE2[2] = {}, fixedD2 = 0.0;
    std::vector<double> partialRe, partialIm;
};
// Windows of side `size` spread evenly over `extent` with about half a window
// between neighbours: positions of their first pixels.
std::vector<int32_t> WindowStarts(int32_t extent, int32_t size);
// For every coordinate 0..extent-1: the window centre at or before it (index)
// and the weight of the next centre, 0 outside the first and last centre.
void WindowInterpolation(const std::vector<int32_t>& starts, int32_t size, int32_t extent,
                         std::vector<int32_t>* index, std::vector<double>* weight);

void PrepareFitAlongAxis(FitAlongAxis* a, const PlaneRef& plane, bool alongH, int32_t fixedFreq);
double FitAmplitudeAlongAxis(const FitAlongAxis& a, int32_t freq);

// One row of RemoveCarrier: row[x] = RoundSat(row[x] - (u * ca[x] + v * sa[x]))
// for x < n (RoundSat: clamped to int16, NaN to -32768, rounded half up). The
// reference, an AVX2 variant with identical results, and the one this process
// uses (chosen once, at the engine's instruction-set level).
void RemoveCarrierRowReference(int16_t* row, const double* ca, const double* sa, double u, double v,
                               int32_t n);
void RemoveCarrierRowAvx2(int16_t* row, const double* ca, const double* sa, double u, double v,
                          int32_t n);
using RemoveCarrierRowFn = void (*)(int16_t* row, const double* ca, const double* sa, double u,
                                    double v, int32_t n);
RemoveCarrierRowFn RemoveCarrierRowKernel();

// One row of the local removal: row[x] = RoundSat(row[x] - (u[x] * ca[x] + v[x] * sa[x]))
// for x < n, with u and v given per pixel; reference, AVX2 variant with
// identical results, and the one this process uses.
void RemoveVaryingRowReference(int16_t* row, const double* ca, const double* sa, const double* u,
                               const double* v, int32_t n);
void RemoveVaryingRowAvx2(int16_t* row, const double* ca, const double* sa, const double* u,
                          const double* v, int32_t n);
using RemoveVaryingRowFn = void (*)(int16_t* row, const double* ca, const double* sa,
                                    const double* u, const double* v, int32_t n);
RemoveVaryingRowFn RemoveVaryingRowKernel();

// One row of the local removal with u and v interpolated on the way: at the
// columns before xa[0] u = cu[0] and v = cv[0]; at [xa[k], xa[k + 1]), k + 1 <
// n, d = x - centre[k], u = cu[k] + d * du[k], v = cv[k] + d * dv[k]; from
// xa[n - 1] on u = cu[n - 1], v = cv[n - 1]; then as RemoveVaryingRow. `u` and
// `v` are scratch of w + 3 values. Reference, AVX2 variant with identical results,
// and the one this process uses.
struct VaryingRow {
    const double *cu, *cv, *du, *dv, *centre;
    const int32_t* xa;
    int32_t n;
};
void RemoveInterpolatedRowReference(int16_t* row, const double* ca, const double* sa,
                                    const VaryingRow& r, double* u, double* v, int32_t w);
void RemoveInterpolatedRowAvx2(int16_t* row, const double* ca, const double* sa,
                               const VaryingRow& r, double* u, double* v, int32_t w);
using RemoveInterpolatedRowFn = void (*)(int16_t* row, const double* ca, const double* sa,
                                         const VaryingRow& r, double* u, double* v, int32_t w);
RemoveInterpolatedRowFn RemoveInterpolatedRowKernel();

// Column sums of the rows y0 .. y0 + rows - 1 of a plane (row y at base + (y -
// y0) * stride): for x < w, s1[x] = sum v, sy[x] = sum v * y, sr[x] = sum v *
// cb[y], si[x] = sum v * sb[y], each added row by row from the top, starting
// from 0; reference, AVX2 variant with identical results, and the one this
// process uses.
void StripSumsReference(const int16_t* base, ptrdiff_t stride, int32_t y0, int32_t rows,
                        const double* cb, const double* sb, int32_t w, double* s1, double* sy,
                        double* sr, double* si);
void StripSumsAvx2(const int16_t* base, ptrdiff_t stride, int32_t y0, int32_t rows,
                   const double* cb, const double* sb, int32_t w, double* s1, double* sy,
                   double* sr, double* si);
using StripSumsFn = void (*)(const int16_t* base, ptrdiff_t stride, int32_t y0, int32_t rows,
                             const double* cb, const double* sb, int32_t w, double* s1, double* sy,
                             double* sr, double* si);
StripSumsFn StripSumsKernel();

// The sums of four rows at once (the least-squares fit's data sums): for row k
// and x < rw, r0 = sum v, rdx = sum v * (2x - (rw - 1)) (exact), rc = sum v *
// ca[x] and rs = sum v * sa[x], each double sum added column by column in
// order from 0. The reference, an AVX2 variant with identical results, and
// the one this process uses.
void SumFourRowsReference(const int16_t* const* rows, const double* ca, const double* sa,
                          int32_t rw, int64_t* r0, int64_t* rdx, double* rc, double* rs);
void SumFourRowsAvx2(const int16_t* const* rows, const double* ca, const double* sa, int32_t rw,
                     int64_t* r0, int64_t* rdx, double* rc, double* rs);
using SumFourRowsFn = void (*)(const int16_t* const* rows, const double* ca, const double* sa,
                               int32_t rw, int64_t* r0, int64_t* rdx, double* rc, double* rs);
SumFourRowsFn SumFourRowsKernel();
