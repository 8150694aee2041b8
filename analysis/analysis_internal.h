// Pieces shared by the carrier fit and the detector; not part of the tool's
// interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/fitting/carrier_fit.h"

// c[n] = cos(theta), s[n] = sin(theta) for theta = freq * (start + n) steps of
// pi/65536, n = 0..count-1. The phase is reduced modulo a whole cycle (131072
// steps) in integers first, so it is exact for any frame size.
void CarrierPhases(int32_t freq, int64_t start, int32_t count, double* c, double* s);

// The periodic-free Hann taper of n samples: w[k] = 0.5 - 0.5 cos(pi (2k + 1)
// / n), k = 0..n-1 (zero at neither end), through the portable cosine.
std::vector<double> HannWindow(int32_t n);

// The median of each cell's 3x3 neighbourhood (clipped at the edges; the
// middle two averaged for an even count) of an nx x ny grid, row by row; in
// place. What the block mode and the local fit do to their window grids.
void MedianFilter3x3(std::vector<double>* grid, size_t nx, size_t ny);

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

// Helpers of the references and the fits, with internal linkage (as
// common/intops.h's): the x86 variants include this header too.
// floor(v + 0.5) saturated to int16. Clamping first keeps v + 32768.5 positive,
// where truncation is floor (a NaN clamps to -32768).
static inline int16_t RoundSat(double v) {
    const double c = v >= -32768.0 ? (v <= 32767.0 ? v : 32767.0) : -32768.0;
    return static_cast<int16_t>(static_cast<int32_t>(c + 32768.5) - 32768);
}

// One row's sums of a rectangle, each a sum over x in increasing order.
struct RowSums {
    int64_t r0 = 0, rdx = 0;
    double rc = 0.0, rs = 0.0;
};

// The sums of kRows rows at once: each row's chains are the same additions in
// the same order as a row on its own, but the rows' chains are independent, so
// the floating-point adds of several rows overlap instead of waiting on one
// another.
template <int kRows>
static inline void SumRows(const int16_t* const* rows, const double* ca, const double* sa,
                           int32_t rw, RowSums* out) {
    int64_t r0[kRows] = {}, rdx[kRows] = {};
    double rc[kRows] = {}, rs[kRows] = {};
    for (int32_t x = 0; x < rw; ++x) {
        const int64_t dx = 2 * x - (rw - 1);
        const double c = ca[x], s = sa[x];
        for (int k = 0; k < kRows; ++k) {
            const int32_t v = rows[k][x];
            r0[k] += v;
            rdx[k] += static_cast<int64_t>(v) * dx;
            rc[k] += v * c;
            rs[k] += v * s;
        }
    }
    for (int k = 0; k < kRows; ++k) out[k] = RowSums{r0[k], rdx[k], rc[k], rs[k]};
}

// The scalar references of the analysis's kernels (analysis/kernel_list.h,
// where each is described), beside their table's fill in analysis/kernels.cpp;
// the fits reach them, and their variants, through an AnalysisKernels table
// (analysis/kernels.h).
void RemoveCarrierRowReference(int16_t* row, const double* ca, const double* sa, double u, double v,
                               int32_t n);
void SumFourRowsReference(const int16_t* const* rows, const double* ca, const double* sa,
                          int32_t rw, int64_t* r0, int64_t* rdx, double* rc, double* rs);
void StripSumsReference(const int16_t* base, ptrdiff_t stride, int32_t y0, int32_t rows,
                        const double* cb, const double* sb, int32_t w, double* s1, double* sy,
                        double* sr, double* si);

// The interpolation of one row of the local removal: at the columns before
// xa[0] u = cu[0] and v = cv[0]; at [xa[k], xa[k + 1]), k + 1 < n, d = x -
// centre[k], u = cu[k] + d * du[k], v = cv[k] + d * dv[k]; from xa[n - 1] on
// u = cu[n - 1], v = cv[n - 1].
struct VaryingRow {
    const double *cu, *cv, *du, *dv, *centre;
    const int32_t* xa;
    int32_t n;
};
void RemoveInterpolatedRowReference(int16_t* row, const double* ca, const double* sa,
                                    const VaryingRow& r, double* u, double* v, int32_t w);
// The last step of RemoveInterpolatedRowReference, with u and v given per
// pixel: row[x] = RoundSat(row[x] - (u[x] * ca[x] + v[x] * sa[x])), x < n.
void RemoveVaryingRowReference(int16_t* row, const double* ca, const double* sa, const double* u,
                               const double* v, int32_t n);
