#include "analysis/fitting/carrier_fit.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/analysis_internal.h"
#include "common/portable_math.h"
#include "engine/buffers.h"
#include "common/intops.h"

// theta = alpha(x) + beta(y) with alpha = wx*x, beta = wy*y, so
// cos(theta) = ca*cb - sa*sb and sin(theta) = sa*cb + ca*sb: every sum over the
// plane is a sum over rows of per-row sums against the column tables ca, sa,
// and every sum of basis products factors into a product of two 1-D sums.

void CarrierPhases(int32_t freq, int64_t start, int32_t count, double* c, double* s) {
    constexpr int64_t kCycle = kFreqCycle;
    const int64_t f = static_cast<int64_t>(freq) % kCycle;
    int64_t k = ((f * (start % kCycle)) % kCycle + kCycle) % kCycle;
    const int64_t df = (f + kCycle) % kCycle;
    for (int32_t n = 0; n < count; ++n) {
        TurnCosSin(k, kCycle, &c[n], &s[n]);
        k += df;
        if (k >= kCycle) k -= kCycle;
    }
}

int SolveNormalEquations(const double* a, const double* b, int n, double* x) {
    constexpr int kMax = 8;
    constexpr double kDependent = 1e-6;
    if (n < 0 || n > kMax) return -1;
    double l[kMax][kMax] = {};
    double d[kMax] = {};
    bool used[kMax] = {};
    int dropped = 0;
    for (int k = 0; k < n; ++k) {
        const double diag = a[k * n + k];
        double dk = diag;
        for (int j = 0; j < k; ++j) dk -= l[k][j] * l[k][j] * d[j];
        if (!(diag > 0.0) || !(dk > kDependent * diag)) {
            ++dropped;
            continue;  // l[.][k] stays 0: the later columns ignore this one
        }
        used[k] = true;
        d[k] = dk;
        l[k][k] = 1.0;
        for (int i = k + 1; i < n; ++i) {
            double v = a[i * n + k];
            for (int j = 0; j < k; ++j) v -= l[i][j] * l[k][j] * d[j];
            l[i][k] = v / dk;
        }
    }
    double y[kMax];
    for (int k = 0; k < n; ++k) {
        double v = b[k];
        for (int j = 0; j < k; ++j) v -= l[k][j] * y[j];
        y[k] = used[k] ? v : 0.0;
    }
    for (int k = n - 1; k >= 0; --k) {
        if (!used[k]) {
            x[k] = 0.0;
            continue;
        }
        double v = y[k] / d[k];
        for (int i = k + 1; i < n; ++i) v -= l[i][k] * x[i];
        x[k] = v;
    }
    return dropped;
}

namespace {

using Cplx = std::complex<double>;

// Column and row phase tables of one carrier over the whole plane.
struct Phases {
    std::vector<double> ca, sa, cb, sb;
};

Phases MakePhases(const PlaneRef& p, CarrierFreq f) {
    Phases ph;
    ph.ca.resize(static_cast<size_t>(std::max(p.w, 0)));
    ph.sa.resize(ph.ca.size());
    ph.cb.resize(static_cast<size_t>(std::max(p.h, 0)));
    ph.sb.resize(ph.cb.size());
    CarrierPhases(f.hFreq, 0, p.w, ph.ca.data(), ph.sa.data());
    CarrierPhases(f.vFreq, 0, p.h, ph.cb.data(), ph.sb.data());
    return ph;
}

// Fitted coefficients of a rectangle: the level at its centre and the carrier's
// i and q (the gradient terms are fitted but not kept).
struct RegionFit {
    double mean = 0.0;
    double i = 0.0;
    double q = 0.0;
};

// Basis sums along one axis of n samples from index 0 of the phase tables c, s:
// e = sum e^{i a}, ed = sum d e^{i a}, e2 = sum e^{2 i a}, d2 = sum d^2, with the
// centred integer coordinate d = 2k - (n-1).
struct AxisFactors {
    Cplx e = 0.0, ed = 0.0, e2 = 0.0;
    double d2 = 0.0;
};

AxisFactors Factors(const double* c, const double* s, int32_t n) {
    AxisFactors f;
    for (int32_t k = 0; k < n; ++k) {
        const double d = static_cast<double>(2 * static_cast<int64_t>(k) - (n - 1));
        const Cplx z(c[k], s[k]);
        f.e += z;
        f.ed += d * z;
        f.e2 += Cplx(c[k] * c[k] - s[k] * s[k], 2.0 * c[k] * s[k]);
        f.d2 += d * d;
    }
    return f;
}

// Data sums of a rectangle: s1 = sum p, sdx = sum p*dx, sdy = sum p*dy (exact),
// sp = sum p e^{i theta} (so sum p cos = Re, sum p sin = Im).
struct DataSums {
    int64_t s1 = 0, sdx = 0, sdy = 0;
    Cplx sp = 0.0;
};

// Normal equations of mean + gx*dx + gy*dy + i*cos + q*sin over a rw x rh
// rectangle. cos(theta) + i sin(theta) = e^{i alpha} e^{i beta}, so every basis
// sum is a product of the two axes' factors (sum dx = sum dy = sum dx*dy = 0).
RegionFit SolveFit(const AxisFactors& fx, const AxisFactors& fy, int32_t rw, int32_t rh,
                   const DataSums& ds) {
    const double n = static_cast<double>(rw) * static_cast<double>(rh);
    const Cplx e = fx.e * fy.e, edx = fx.ed * fy.e, edy = fx.e * fy.ed, e2 = fx.e2 * fy.e2;
    const double a[25] = {
        n,
        0.0,
        0.0,
        e.real(),
        e.imag(),
        0.0,
        fx.d2 * rh,
        0.0,
        edx.real(),
        edx.imag(),
        0.0,
        0.0,
        fy.d2 * rw,
        edy.real(),
        edy.imag(),
        e.real(),
        edx.real(),
        edy.real(),
        0.5 * (n + e2.real()),
        0.5 * e2.imag(),
        e.imag(),
        edx.imag(),
        edy.imag(),
        0.5 * e2.imag(),
        0.5 * (n - e2.real()),
    };
    const double b[5] = {static_cast<double>(ds.s1), static_cast<double>(ds.sdx),
                         static_cast<double>(ds.sdy), ds.sp.real(), ds.sp.imag()};
    double x[5];
    SolveNormalEquations(a, b, 5, x);
    RegionFit out;
    out.mean = x[0];
    out.i = x[3];
    out.q = x[4];
    return out;
}

// Adds to ds the sums of rows y..end-1 of a rw x rh rectangle whose top row is
// y0 of the plane (y counted from that top row); base points at row y, column
// 0 of the rectangle, rows `stride` entries apart. Rows go four at a time while
// four are left before `end`, then one by one, and fold in row order, so rows
// handed over in runs of a multiple of four sum exactly as all rows at once.
void AddRowSums(const AnalysisKernels& k, DataSums& ds, const Phases& ph, const int16_t* base,
                ptrdiff_t stride, int32_t x0, int32_t y0, int32_t y, int32_t end, int32_t rw,
                int32_t rh) {
    constexpr int kGroup = 4;
    const double* ca = ph.ca.data() + x0;
    const double* sa = ph.sa.data() + x0;
    const int32_t first = y;
    while (y < end) {
        const int n = end - y >= kGroup ? kGroup : 1;
        const int16_t* rows[kGroup];
        for (int k = 0; k < n; ++k) rows[k] = base + static_cast<ptrdiff_t>(y - first + k) * stride;
        RowSums sums[kGroup];
        if (n == kGroup) {
            int64_t r0[kGroup], rdx[kGroup];
            double rc[kGroup], rs[kGroup];
            k.sumFourRows(rows, ca, sa, rw, r0, rdx, rc, rs);
            for (int k = 0; k < kGroup; ++k) sums[k] = RowSums{r0[k], rdx[k], rc[k], rs[k]};
        } else {
            SumRows<1>(rows, ca, sa, rw, sums);
        }
        // Folded in row order, as one row at a time would.
        for (int k = 0; k < n; ++k, ++y) {
            const RowSums& r = sums[k];
            ds.s1 += r.r0;
            ds.sdx += r.rdx;
            ds.sdy += r.r0 * (2 * static_cast<int64_t>(y) - (rh - 1));
            ds.sp += Cplx(r.rc, r.rs) *
                     Cplx(ph.cb[static_cast<size_t>(y0 + y)], ph.sb[static_cast<size_t>(y0 + y)]);
        }
    }
}

RegionFit SolveRegion(const Phases& ph, int32_t x0, int32_t y0, int32_t rw, int32_t rh,
                      const DataSums& ds) {
    const AxisFactors fx = Factors(ph.ca.data() + x0, ph.sa.data() + x0, rw);
    const AxisFactors fy = Factors(ph.cb.data() + y0, ph.sb.data() + y0, rh);
    return SolveFit(fx, fy, rw, rh, ds);
}

// Least-squares fit over columns x0..x0+rw-1 and rows y0..y0+rh-1, theta
// measured from the plane's top-left pixel.
RegionFit FitRegion(const AnalysisKernels& k, const PlaneRef& p, const Phases& ph, int32_t x0,
                    int32_t y0, int32_t rw, int32_t rh) {
    if (rw <= 0 || rh <= 0) return RegionFit{};
    DataSums ds;
    AddRowSums(k, ds, ph, p.data + static_cast<ptrdiff_t>(y0) * p.stride + x0, p.stride, x0, y0, 0,
               rh, rw, rh);
    return SolveRegion(ph, x0, y0, rw, rh, ds);
}

CarrierFit Reported(const RegionFit& r) {
    CarrierFit fit;
    fit.mean = r.mean;
    fit.i = r.i;
    fit.q = r.q;
    fit.amplitude = PortableHypot(r.i, r.q);
    return fit;
}

}  // namespace

CarrierFit FitCarrier(const PlaneRef& plane, CarrierFreq f, const AnalysisKernels& kernels) {
    CarrierFit fit{0.0, 0.0, 0.0, 0.0};
    if (!Usable(plane)) return fit;
    const Phases ph = MakePhases(plane, f);
    const RegionFit r = FitRegion(kernels, plane, ph, 0, 0, plane.w, plane.h);
    fit.mean = r.mean;
    fit.i = r.i;
    fit.q = r.q;
    fit.amplitude = PortableHypot(r.i, r.q);
    return fit;
}

CarrierFit FitCarrierRegion(const PlaneRef& plane, CarrierFreq f, int32_t x0, int32_t y0, int32_t w,
                            int32_t h, const AnalysisKernels& kernels) {
    CarrierFit fit{0.0, 0.0, 0.0, 0.0};
    if (!Usable(plane)) return fit;
    const int64_t xa = std::max<int64_t>(x0, 0), ya = std::max<int64_t>(y0, 0);
    const int64_t xb = std::min<int64_t>(static_cast<int64_t>(x0) + w, plane.w);
    const int64_t yb = std::min<int64_t>(static_cast<int64_t>(y0) + h, plane.h);
    if (xb <= xa || yb <= ya) return fit;
    const Phases ph = MakePhases(plane, f);
    const RegionFit r =
        FitRegion(kernels, plane, ph, static_cast<int32_t>(xa), static_cast<int32_t>(ya),
                  static_cast<int32_t>(xb - xa), static_cast<int32_t>(yb - ya));
    fit.mean = r.mean;
    fit.i = r.i;
    fit.q = r.q;
    fit.amplitude = PortableHypot(r.i, r.q);
    return fit;
}

CarrierFit FitCarrierBands(int32_t w, int32_t h, CarrierFreq f, int16_t* band, ptrdiff_t stride,
                           int32_t bandRows, FillBandFn fill, void* ctx,
                           const AnalysisKernels& kernels) {
    CarrierFit fit{0.0, 0.0, 0.0, 0.0};
    if (w <= 0 || h <= 0 || band == nullptr || bandRows < 4) return fit;
    bandRows -= bandRows % 4;
    const PlaneRef shape{band, w, h, stride};
    const Phases ph = MakePhases(shape, f);
    DataSums ds;
    for (int32_t y = 0; y < h; y += bandRows) {
        const int32_t end = h - y < bandRows ? h : y + bandRows;
        fill(ctx, y, end - y, band, stride);
        AddRowSums(kernels, ds, ph, band, stride, 0, 0, y, end, w, h);
    }
    return Reported(SolveRegion(ph, 0, 0, w, h, ds));
}

void ForEachCarrierRow(int32_t w, int32_t h, CarrierFreq f, const CarrierFit& fit, CarrierRowFn row,
                       void* ctx) {
    if (w <= 0 || h <= 0) return;
    const PlaneRef shape{nullptr, w, h, w};
    const Phases ph = MakePhases(shape, f);
    for (int32_t y = 0; y < h; ++y) {
        const double cb = ph.cb[static_cast<size_t>(y)], sb = ph.sb[static_cast<size_t>(y)];
        // i*cos(a+b) + q*sin(a+b) = ca*(i*cb + q*sb) + sa*(q*cb - i*sb)
        const double u = fit.i * cb + fit.q * sb;
        const double v = fit.q * cb - fit.i * sb;
        row(ctx, y, ph.ca.data(), ph.sa.data(), u, v);
    }
}

void RemoveCarrier(const PlaneRef& plane, CarrierFreq f, const CarrierFit& fit,
                   const AnalysisKernels& kernels) {
    if (!Usable(plane)) return;
    struct Ctx {
        const PlaneRef* plane;
        decltype(kernels.removeCarrierRow) row;
    } ctx{&plane, kernels.removeCarrierRow};
    ForEachCarrierRow(
        plane.w, plane.h, f, fit,
        [](void* p, int32_t y, const double* ca, const double* sa, double u, double v) {
            const Ctx& c = *static_cast<const Ctx*>(p);
            c.row(c.plane->data + static_cast<ptrdiff_t>(y) * c.plane->stride, ca, sa, u, v,
                  c.plane->w);
        },
        &ctx);
}

namespace {

constexpr int32_t kMinWindow = 24;     // pixels on a side
constexpr double kBlockPeriods = 2.0;  // window side in carrier periods

}  // namespace

std::vector<int32_t> WindowStarts(int32_t extent, int32_t size) {
    const int32_t step = std::max(size / 2, 1);
    const int32_t count = (extent - size + step - 1) / step + 1;
    std::vector<int32_t> starts(static_cast<size_t>(count));
    for (int32_t j = 0; j < count; ++j) {
        starts[static_cast<size_t>(j)] =
            count == 1 ? 0
                       : static_cast<int32_t>(std::floor(
                             static_cast<double>(j) * (extent - size) / (count - 1) + 0.5));
    }
    return starts;
}

void WindowInterpolation(const std::vector<int32_t>& starts, int32_t size, int32_t extent,
                         std::vector<int32_t>* index, std::vector<double>* weight) {
    index->resize(static_cast<size_t>(extent));
    weight->resize(static_cast<size_t>(extent));
    const size_t n = starts.size();
    size_t j = 0;
    for (int32_t t = 0; t < extent; ++t) {
        const double pos = static_cast<double>(t);
        auto centre = [&](size_t k) { return starts[k] + 0.5 * (size - 1); };
        while (j + 1 < n && centre(j + 1) <= pos) ++j;
        double wgt = 0.0;
        if (j + 1 < n && pos > centre(j)) wgt = (pos - centre(j)) / (centre(j + 1) - centre(j));
        (*index)[static_cast<size_t>(t)] = static_cast<int32_t>(j);
        (*weight)[static_cast<size_t>(t)] = wgt;
    }
}

CarrierFit RemoveCarrierBlocks(const PlaneRef& plane, CarrierFreq f,
                               const AnalysisKernels& kernels) {
    const CarrierFit whole = FitCarrier(plane, f, kernels);
    if (!Usable(plane) || (f.hFreq == 0 && f.vFreq == 0)) return whole;

    // Windows two periods on a side (one period leaves the local fits too much
    // at the mercy of the picture's content), never fewer than kMinWindow pixels.
    const double period =
        PeriodOfSteps(static_cast<double>(f.hFreq), static_cast<double>(f.vFreq));
    const double side =
        std::max(std::ceil(kBlockPeriods * period), static_cast<double>(kMinWindow));
    if (side > plane.w || side > plane.h) {
        RemoveCarrier(plane, f, whole, kernels);
        return whole;
    }
    const int32_t size = static_cast<int32_t>(side);
    const std::vector<int32_t> xs = WindowStarts(plane.w, size);
    const std::vector<int32_t> ys = WindowStarts(plane.h, size);
    const size_t nx = xs.size(), ny = ys.size();

    // Local fits carry their own slope terms: over a period or two a picture's
    // gradient would otherwise leak into i and q.
    const Phases ph = MakePhases(plane, f);
    std::vector<double> gi(nx * ny), gq(nx * ny);
    for (size_t by = 0; by < ny; ++by) {
        for (size_t bx = 0; bx < nx; ++bx) {
            const RegionFit r = FitRegion(kernels, plane, ph, xs[bx], ys[by], size, size);
            gi[by * nx + bx] = r.i;
            gq[by * nx + bx] = r.q;
        }
    }
    // Picture content that happens to line up with the stripes (an edge along
    // them) throws single windows far off; a carrier's drift is smooth. So each
    // window takes the median of its 3x3 neighbourhood, i and q apart.
    MedianFilter3x3(&gi, nx, ny);
    MedianFilter3x3(&gq, nx, ny);

    std::vector<int32_t> xIndex, yIndex;
    std::vector<double> xWeight, yWeight;
    WindowInterpolation(xs, size, plane.w, &xIndex, &xWeight);
    WindowInterpolation(ys, size, plane.h, &yIndex, &yWeight);
    std::vector<double> ri(nx), rq(nx);
    for (int32_t y = 0; y < plane.h; ++y) {
        const size_t j0 = static_cast<size_t>(yIndex[static_cast<size_t>(y)]);
        const size_t j1 = std::min(j0 + 1, ny - 1);
        const double wy = yWeight[static_cast<size_t>(y)];
        for (size_t bx = 0; bx < nx; ++bx) {
            ri[bx] = gi[j0 * nx + bx] + wy * (gi[j1 * nx + bx] - gi[j0 * nx + bx]);
            rq[bx] = gq[j0 * nx + bx] + wy * (gq[j1 * nx + bx] - gq[j0 * nx + bx]);
        }
        const double cb = ph.cb[static_cast<size_t>(y)], sb = ph.sb[static_cast<size_t>(y)];
        int16_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
        for (int32_t x = 0; x < plane.w; ++x) {
            const size_t k0 = static_cast<size_t>(xIndex[static_cast<size_t>(x)]);
            const size_t k1 = std::min(k0 + 1, nx - 1);
            const double wx = xWeight[static_cast<size_t>(x)];
            const double li = ri[k0] + wx * (ri[k1] - ri[k0]);
            const double lq = rq[k0] + wx * (rq[k1] - rq[k0]);
            const double ca = ph.ca[static_cast<size_t>(x)], sa = ph.sa[static_cast<size_t>(x)];
            const double carrier = li * (ca * cb - sa * sb) + lq * (sa * cb + ca * sb);
            row[x] = RoundSat(static_cast<double>(row[x]) - carrier);
        }
    }
    return whole;
}

void PrepareFitAlongAxis(FitAlongAxis* a, const PlaneRef& plane, bool alongH, int32_t fixedFreq) {
    a->alongH = alongH;
    a->w = plane.w;
    a->h = plane.h;
    a->s1 = a->sdx = a->sdy = 0;
    const int32_t nFixed = alongH ? plane.h : plane.w;
    const int32_t nFree = alongH ? plane.w : plane.h;
    std::vector<double> c(static_cast<size_t>(std::max(nFixed, 0))), s(c.size());
    CarrierPhases(fixedFreq, 0, nFixed, c.data(), s.data());
    const AxisFactors f = Factors(c.data(), s.data(), nFixed);
    a->fixedE[0] = f.e.real();
    a->fixedE[1] = f.e.imag();
    a->fixedEd[0] = f.ed.real();
    a->fixedEd[1] = f.ed.imag();
    a->fixedE2[0] = f.e2.real();
    a->fixedE2[1] = f.e2.imag();
    a->fixedD2 = f.d2;
    a->partialRe.assign(static_cast<size_t>(std::max(nFree, 0)), 0.0);
    a->partialIm.assign(a->partialRe.size(), 0.0);
    for (int32_t y = 0; y < plane.h; ++y) {
        const int16_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
        int64_t r0 = 0, rdx = 0;
        if (alongH) {
            // partial[x] = sum over rows of p * e^{i beta(y)}
            const double cb = c[static_cast<size_t>(y)], sb = s[static_cast<size_t>(y)];
            for (int32_t x = 0; x < plane.w; ++x) {
                const int32_t v = row[x];
                r0 += v;
                rdx += static_cast<int64_t>(v) * (2 * x - (plane.w - 1));
                a->partialRe[static_cast<size_t>(x)] += v * cb;
                a->partialIm[static_cast<size_t>(x)] += v * sb;
            }
        } else {
            // partial[y] = sum over columns of p * e^{i alpha(x)}
            double re = 0.0, im = 0.0;
            for (int32_t x = 0; x < plane.w; ++x) {
                const int32_t v = row[x];
                r0 += v;
                rdx += static_cast<int64_t>(v) * (2 * x - (plane.w - 1));
                re += v * c[static_cast<size_t>(x)];
                im += v * s[static_cast<size_t>(x)];
            }
            a->partialRe[static_cast<size_t>(y)] = re;
            a->partialIm[static_cast<size_t>(y)] = im;
        }
        a->s1 += r0;
        a->sdx += rdx;
        a->sdy += r0 * (2 * static_cast<int64_t>(y) - (plane.h - 1));
    }
}

double FitAmplitudeAlongAxis(const FitAlongAxis& a, int32_t freq) {
    const size_t n = a.partialRe.size();
    if (n == 0) return 0.0;
    std::vector<double> c(n), s(n);
    CarrierPhases(freq, 0, static_cast<int32_t>(n), c.data(), s.data());
    const AxisFactors free = Factors(c.data(), s.data(), static_cast<int32_t>(n));
    AxisFactors fixed;
    fixed.e = Cplx(a.fixedE[0], a.fixedE[1]);
    fixed.ed = Cplx(a.fixedEd[0], a.fixedEd[1]);
    fixed.e2 = Cplx(a.fixedE2[0], a.fixedE2[1]);
    fixed.d2 = a.fixedD2;
    DataSums ds;
    ds.s1 = a.s1;
    ds.sdx = a.sdx;
    ds.sdy = a.sdy;
    double re = 0.0, im = 0.0;
    for (size_t k = 0; k < n; ++k) {
        re += c[k] * a.partialRe[k] - s[k] * a.partialIm[k];
        im += c[k] * a.partialIm[k] + s[k] * a.partialRe[k];
    }
    ds.sp = Cplx(re, im);
    const RegionFit r =
        a.alongH ? SolveFit(free, fixed, a.w, a.h, ds) : SolveFit(fixed, free, a.w, a.h, ds);
    return PortableHypot(r.i, r.q);
}

PlainRemoval RemovePlainCarrier(const PlaneRef& plane, CarrierFreq f, double threshold,
                                bool perBlock, const AnalysisKernels& kernels) {
    PlainRemoval r;
    r.fit = FitCarrier(plane, f, kernels);
    r.removed = perBlock ? r.fit.amplitude >= threshold : r.fit.amplitude > threshold;
    if (!r.removed) return r;
    if (perBlock) {
        (void)RemoveCarrierBlocks(plane, f, kernels);
    } else {
        RemoveCarrier(plane, f, r.fit, kernels);
    }
    return r;
}
