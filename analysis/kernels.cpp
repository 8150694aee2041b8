/*
 * Scalar loops that either subtract a carrier from int16 samples in place or gather the sums a fit
 * needs, then the macro that defines the analysis table from the kernel list. The interpolated
 * removal first fills u and v for the row, then hands them to the per-pixel removal. No state is
 * kept between calls; results go into the caller's buffers.
 */
#include "analysis/kernels.h"

#include "analysis/analysis_internal.h"
#include "analysis/kernel_variants.h"

void RemoveCarrierRowReference(int16_t* row, const double* ca, const double* sa, double u, double v,
                               int32_t n) {
    for (int32_t x = 0; x < n; ++x) {
        const double carrier = u * ca[x] + v * sa[x];
        // Rounding happens once, after the subtraction: 100 with u 10, ca 0.5, v 4, sa 0.25
        // becomes 94.
        row[x] = RoundSat(static_cast<double>(row[x]) - carrier);
    }
}

void SumFourRowsReference(const int16_t* const* rows, const double* ca, const double* sa,
                          int32_t rw, int64_t* r0, int64_t* rdx, double* rc, double* rs) {
    RowSums sums[4];
    SumRows<4>(rows, ca, sa, rw, sums);
    for (int k = 0; k < 4; ++k) {
        r0[k] = sums[k].r0;
        rdx[k] = sums[k].rdx;
        rc[k] = sums[k].rc;
        rs[k] = sums[k].rs;
    }
}

void StripSumsReference(const int16_t* base, ptrdiff_t stride, int32_t y0, int32_t rows,
                        const double* cb, const double* sb, int32_t w, double* s1, double* sy,
                        double* sr, double* si) {
    for (int32_t x = 0; x < w; ++x) s1[x] = sy[x] = sr[x] = si[x] = 0.0;
    for (int32_t r = 0; r < rows; ++r) {
        const int16_t* row = base + static_cast<ptrdiff_t>(r) * stride;
        const int32_t y = y0 + r;
        // The tables are indexed by plane row, while base already points at row y0: with y0 = 8, r
        // = 2 reads cb[10].
        const double c = cb[y], s = sb[y], yd = y;
        for (int32_t x = 0; x < w; ++x) {
            const double v = row[x];
            s1[x] += v;
            sy[x] += v * yd;
            sr[x] += v * c;
            si[x] += v * s;
        }
    }
}

void RemoveVaryingRowReference(int16_t* row, const double* ca, const double* sa, const double* u,
                               const double* v, int32_t n) {
    for (int32_t x = 0; x < n; ++x) row[x] = RoundSat(row[x] - (u[x] * ca[x] + v[x] * sa[x]));
}

void RemoveInterpolatedRowReference(int16_t* row, const double* ca, const double* sa,
                                    const VaryingRow& r, double* u, double* v, int32_t w) {
    double* __restrict ux = u;
    double* __restrict vx = v;
    // constant before the first centre and after the last, linear between
    for (int32_t x = 0; x < r.xa[0]; ++x) {
        ux[x] = r.cu[0];
        vx[x] = r.cv[0];
    }
    // Needs n of at least 1; with one centre this loop is skipped and the two constant runs cover
    // the row.
    for (int32_t k = 0; k + 1 < r.n; ++k) {
        // int32_t positions: the conversion to double vectorizes
        const double c0 = r.centre[k], u0 = r.cu[k], v0 = r.cv[k], gu = r.du[k], gv = r.dv[k];
        for (int32_t x = r.xa[k]; x < r.xa[k + 1]; ++x) {
            // Offset from the exact centre, not from xa[k]: centre 10.5, u0 2, slope 0.5 gives
            // 3.75 at x = 14.
            const double d = static_cast<double>(x) - c0;
            ux[x] = u0 + d * gu;
            vx[x] = v0 + d * gv;
        }
    }
    for (int32_t x = r.xa[r.n - 1]; x < w; ++x) {
        ux[x] = r.cu[r.n - 1];
        vx[x] = r.cv[r.n - 1];
    }
    RemoveVaryingRowReference(row, ca, sa, u, v, w);
}

VELMORA_DEFINE_KERNEL_TABLE(Analysis, VELMORA_ANALYSIS_KERNELS)
