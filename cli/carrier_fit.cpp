#include "cli/carrier_fit.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli/analysis_internal.h"
#include "engine/buffers.h"
#include "engine/intops.h"

// theta = alpha(x) + beta(y) with alpha = wx*x, beta = wy*y, so
// cos(theta) = ca*cb - sa*sb and sin(theta) = sa*cb + ca*sb: every sum over the
// plane is a sum over rows of per-row sums against the column tables ca, sa,
// and every sum of basis products factors into a product of two 1-D sums.

void CarrierPhases(int32_t freq, int64_t start, int32_t count, double* c, double* s) {
    constexpr int64_t kCycle = 131072;
    const int64_t f = static_cast<int64_t>(freq) % kCycle;
    int64_t k = ((f * (start % kCycle)) % kCycle + kCycle) % kCycle;
    const int64_t df = (f + kCycle) % kCycle;
    for (int32_t n = 0; n < count; ++n) {
        const double angle = static_cast<double>(k) * kFreqStep;
        c[n] = std::cos(angle);
        s[n] = std::sin(angle);
        k += df;
        if (k >= kCycle) k -= kCycle;
    }
}

int SolveNormalEquations(const double* a, const double* b, int n, double* x) {
    constexpr int kMax = 8;
    constexpr double kDependent = 1e-6;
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

// Fitted coefficients of a rectangle: mean (or, with slope terms, the value at
// the rectangle's centre), slopes per unit of the doubled centred coordinates,
// and the carrier's i and q.
struct RegionFit {
    double mean = 0.0;
    double i = 0.0;
    double q = 0.0;
};

// Least-squares fit over columns x0..x0+rw-1 and rows y0..y0+rh-1 of
//   mean [+ gx*dx + gy*dy] + i*cos(theta) + q*sin(theta),
// theta measured from the plane's top-left pixel, dx = 2x - (2*x0 + rw - 1) and
// dy likewise (centred, integer). Sums of pixels and of pixels times dx, dy are
// exact 64-bit integers; sums against the carrier are double.
RegionFit FitRegion(const PlaneRef& p, const Phases& ph, int32_t x0, int32_t y0, int32_t rw,
                    int32_t rh, bool slopes) {
    RegionFit out;
    if (rw <= 0 || rh <= 0) return out;
    const int64_t cx = 2 * static_cast<int64_t>(x0) + rw - 1;
    const int64_t cy = 2 * static_cast<int64_t>(y0) + rh - 1;

    // Data sums.
    int64_t s1 = 0, sdx = 0, sdy = 0;
    double sc = 0.0, ss = 0.0;
    for (int32_t y = y0; y < y0 + rh; ++y) {
        const int16_t* row = p.data + static_cast<ptrdiff_t>(y) * p.stride;
        int64_t r0 = 0, rdx = 0;
        double rc = 0.0, rs = 0.0;
        for (int32_t x = x0; x < x0 + rw; ++x) {
            const int32_t v = row[x];
            r0 += v;
            rdx += static_cast<int64_t>(v) * (2 * static_cast<int64_t>(x) - cx);
            rc += v * ph.ca[static_cast<size_t>(x)];
            rs += v * ph.sa[static_cast<size_t>(x)];
        }
        const double cb = ph.cb[static_cast<size_t>(y)], sb = ph.sb[static_cast<size_t>(y)];
        s1 += r0;
        sdx += rdx;
        sdy += r0 * (2 * static_cast<int64_t>(y) - cy);
        sc += cb * rc - sb * rs;
        ss += sb * rc + cb * rs;
    }

    // Basis sums from 1-D factors: E = sum e^{i alpha}, Ed = sum d e^{i alpha},
    // E2 = sum e^{2 i alpha}, D2 = sum d^2 (per axis).
    Cplx ex = 0.0, exd = 0.0, ex2 = 0.0, ey = 0.0, eyd = 0.0, ey2 = 0.0;
    double dx2 = 0.0, dy2 = 0.0;
    for (int32_t x = x0; x < x0 + rw; ++x) {
        const double c = ph.ca[static_cast<size_t>(x)], s = ph.sa[static_cast<size_t>(x)];
        const double d = static_cast<double>(2 * static_cast<int64_t>(x) - cx);
        ex += Cplx(c, s);
        exd += d * Cplx(c, s);
        ex2 += Cplx(c * c - s * s, 2.0 * c * s);
        dx2 += d * d;
    }
    for (int32_t y = y0; y < y0 + rh; ++y) {
        const double c = ph.cb[static_cast<size_t>(y)], s = ph.sb[static_cast<size_t>(y)];
        const double d = static_cast<double>(2 * static_cast<int64_t>(y) - cy);
        ey += Cplx(c, s);
        eyd += d * Cplx(c, s);
        ey2 += Cplx(c * c - s * s, 2.0 * c * s);
        dy2 += d * d;
    }
    const double n = static_cast<double>(rw) * static_cast<double>(rh);
    const Cplx e = ex * ey, edx = exd * ey, edy = ex * eyd, e2 = ex2 * ey2;

    double x[5];
    if (slopes) {
        // Order: mean, gx, gy, i, q (sum dx = sum dy = sum dx*dy = 0).
        const double a[25] = {
            n,        0.0,         0.0,         e.real(),          e.imag(),
            0.0,      dx2 * rh,    0.0,         edx.real(),        edx.imag(),
            0.0,      0.0,         dy2 * rw,    edy.real(),        edy.imag(),
            e.real(), edx.real(),  edy.real(),  0.5 * (n + e2.real()), 0.5 * e2.imag(),
            e.imag(), edx.imag(),  edy.imag(),  0.5 * e2.imag(),   0.5 * (n - e2.real()),
        };
        const double b[5] = {static_cast<double>(s1), static_cast<double>(sdx),
                             static_cast<double>(sdy), sc, ss};
        SolveNormalEquations(a, b, 5, x);
        out.mean = x[0];
        out.i = x[3];
        out.q = x[4];
    } else {
        const double a[9] = {
            n,        e.real(),              e.imag(),
            e.real(), 0.5 * (n + e2.real()), 0.5 * e2.imag(),
            e.imag(), 0.5 * e2.imag(),       0.5 * (n - e2.real()),
        };
        const double b[3] = {static_cast<double>(s1), sc, ss};
        SolveNormalEquations(a, b, 3, x);
        out.mean = x[0];
        out.i = x[1];
        out.q = x[2];
    }
    return out;
}

inline int16_t RoundSat(double v) {
    const double r = std::floor(v + 0.5);
    return static_cast<int16_t>(r < -32768.0 ? -32768.0 : (r > 32767.0 ? 32767.0 : r));
}

bool Usable(const PlaneRef& p) { return p.data != nullptr && p.w > 0 && p.h > 0; }

}  // namespace

CarrierFit FitCarrier(const PlaneRef& plane, CarrierFreq f) {
    CarrierFit fit{0.0, 0.0, 0.0, 0.0};
    if (!Usable(plane)) return fit;
    const Phases ph = MakePhases(plane, f);
    const RegionFit r = FitRegion(plane, ph, 0, 0, plane.w, plane.h, false);
    fit.mean = r.mean;
    fit.i = r.i;
    fit.q = r.q;
    fit.amplitude = std::hypot(r.i, r.q);
    return fit;
}

void RemoveCarrier(const PlaneRef& plane, CarrierFreq f, const CarrierFit& fit) {
    if (!Usable(plane)) return;
    const Phases ph = MakePhases(plane, f);
    for (int32_t y = 0; y < plane.h; ++y) {
        const double cb = ph.cb[static_cast<size_t>(y)], sb = ph.sb[static_cast<size_t>(y)];
        // i*cos(a+b) + q*sin(a+b) = ca*(i*cb + q*sb) + sa*(q*cb - i*sb)
        const double u = fit.i * cb + fit.q * sb;
        const double v = fit.q * cb - fit.i * sb;
        int16_t* row = plane.data + static_cast<ptrdiff_t>(y) * plane.stride;
        for (int32_t x = 0; x < plane.w; ++x) {
            const double carrier = u * ph.ca[static_cast<size_t>(x)] + v * ph.sa[static_cast<size_t>(x)];
            row[x] = RoundSat(static_cast<double>(row[x]) - carrier);
        }
    }
}

namespace {

// Windows of side `size` spread evenly over `extent` with about half a window
// between neighbours; positions of their first pixels.
std::vector<int32_t> WindowStarts(int32_t extent, int32_t size) {
    const int32_t step = std::max(size / 2, 1);
    const int32_t count = (extent - size + step - 1) / step + 1;
    std::vector<int32_t> starts(static_cast<size_t>(count));
    for (int32_t j = 0; j < count; ++j) {
        starts[static_cast<size_t>(j)] =
            count == 1 ? 0
                       : static_cast<int32_t>(std::floor(static_cast<double>(j) * (extent - size) /
                                                             (count - 1) +
                                                         0.5));
    }
    return starts;
}

// For every coordinate 0..extent-1: the window centre at or before it (index)
// and the weight of the next centre, 0 outside the first and last centre.
void Interpolation(const std::vector<int32_t>& starts, int32_t size, int32_t extent,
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

}  // namespace

CarrierFit RemoveCarrierBlocks(const PlaneRef& plane, CarrierFreq f) {
    const CarrierFit whole = FitCarrier(plane, f);
    if (!Usable(plane) || (f.hFreq == 0 && f.vFreq == 0)) return whole;

    // Windows about one period on a side, never fewer than kMinWindow pixels so
    // that each local fit of five terms rests on enough samples.
    constexpr int32_t kMinWindow = 16;
    const double period = 131072.0 / std::hypot(static_cast<double>(f.hFreq), static_cast<double>(f.vFreq));
    const double side = std::max(std::ceil(period), static_cast<double>(kMinWindow));
    if (side > plane.w || side > plane.h) {
        RemoveCarrier(plane, f, whole);
        return whole;
    }
    const int32_t size = static_cast<int32_t>(side);
    const std::vector<int32_t> xs = WindowStarts(plane.w, size);
    const std::vector<int32_t> ys = WindowStarts(plane.h, size);
    const size_t nx = xs.size(), ny = ys.size();

    // Local fits carry their own slope terms: over one period a picture's
    // gradient would otherwise leak into i and q.
    const Phases ph = MakePhases(plane, f);
    std::vector<double> gi(nx * ny), gq(nx * ny);
    for (size_t by = 0; by < ny; ++by) {
        for (size_t bx = 0; bx < nx; ++bx) {
            const RegionFit r = FitRegion(plane, ph, xs[bx], ys[by], size, size, true);
            gi[by * nx + bx] = r.i;
            gq[by * nx + bx] = r.q;
        }
    }

    std::vector<int32_t> xIndex, yIndex;
    std::vector<double> xWeight, yWeight;
    Interpolation(xs, size, plane.w, &xIndex, &xWeight);
    Interpolation(ys, size, plane.h, &yIndex, &yWeight);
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
