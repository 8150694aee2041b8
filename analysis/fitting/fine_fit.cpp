#include "analysis/fitting/fine_fit.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/analysis_internal.h"
#include "common/portable_math.h"
#include "common/frequency.h"

namespace {

using Cplx = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kStep = kPi / kFreqHalfCycle;  // radians per frequency step

// e^{i omega n} for n = 0..count-1; omega = steps * kStep. The angle is reduced
// modulo a cycle first, so large frames keep their precision.
void Phases(double steps, int32_t count, std::vector<double>* c, std::vector<double>* s) {
    c->resize(static_cast<size_t>(std::max(count, 0)));
    s->resize(c->size());
    const double f = std::fmod(steps, kFreqCycleD);
    for (int32_t n = 0; n < count; ++n) {
        const double a = std::fmod(f * n, kFreqCycleD) * kStep;
        RadCosSin(a, &(*c)[static_cast<size_t>(n)], &(*s)[static_cast<size_t>(n)]);
    }
}

struct Tables {
    std::vector<double> ca, sa, cb, sb;
};

Tables MakeTables(const PlaneRef& p, FreqD f) {
    Tables t;
    Phases(f.h, p.w, &t.ca, &t.sa);
    Phases(f.v, p.h, &t.cb, &t.sb);
    return t;
}

// Sums along one axis over a set of indices, centred on their mean c:
// e = sum e^{ia}, eu = sum (k - c) e^{ia}, e2 = sum e^{2ia}, u2 = sum (k - c)^2.
struct Axis {
    double n = 0.0, c = 0.0, u2 = 0.0;
    Cplx e = 0.0, eu = 0.0, e2 = 0.0;
};

Axis AxisSums(const std::vector<double>& cs, const std::vector<double>& sn, int32_t from,
              int32_t to, int32_t step) {
    Axis a;
    double sum = 0.0;
    for (int32_t k = from; k < to; k += step) {
        a.n += 1.0;
        sum += k;
    }
    if (a.n == 0.0) return a;
    a.c = sum / a.n;
    for (int32_t k = from; k < to; k += step) {
        const Cplx z(cs[static_cast<size_t>(k)], sn[static_cast<size_t>(k)]);
        const double u = k - a.c;
        a.e += z;
        a.eu += u * z;
        a.e2 += z * z;
        a.u2 += u * u;
    }
    return a;
}

// Uncentred data sums of a rectangle: sum p, sum p*x, sum p*y, sum p e^{i theta}.
struct Sums {
    double s1 = 0.0, sx = 0.0, sy = 0.0;
    Cplx sz = 0.0;
    Sums& operator+=(const Sums& o) {
        s1 += o.s1;
        sx += o.sx;
        sy += o.sy;
        sz += o.sz;
        return *this;
    }
};

// Least squares of mean + gx*u + gy*v + i cos + q sin over a rectangle whose
// axes have sums ax, ay; returns i, q.
void Solve(const Axis& ax, const Axis& ay, const Sums& d, double* i, double* q) {
    const double n = ax.n * ay.n;
    *i = *q = 0.0;
    if (n <= 0.0) return;
    const Cplx e = ax.e * ay.e, eu = ax.eu * ay.e, ev = ax.e * ay.eu, e2 = ax.e2 * ay.e2;
    const double a[25] = {
        n,
        0.0,
        0.0,
        e.real(),
        e.imag(),  //
        0.0,
        ax.u2 * ay.n,
        0.0,
        eu.real(),
        eu.imag(),  //
        0.0,
        0.0,
        ay.u2 * ax.n,
        ev.real(),
        ev.imag(),  //
        e.real(),
        eu.real(),
        ev.real(),
        0.5 * (n + e2.real()),
        0.5 * e2.imag(),  //
        e.imag(),
        eu.imag(),
        ev.imag(),
        0.5 * e2.imag(),
        0.5 * (n - e2.real()),
    };
    const double b[5] = {d.s1, d.sx - ax.c * d.s1, d.sy - ay.c * d.s1, d.sz.real(), d.sz.imag()};
    double x[5];
    SolveNormalEquations(a, b, 5, x);
    *i = x[3];
    *q = x[4];
}

// Sums of a rectangle [x0, x1) x rows y0, y0+step, ... < y1. Four rows at a
// time: their chains of additions are independent and overlap.
Sums RegionSums(const PlaneRef& p, const Tables& t, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                int32_t step) {
    Sums s;
    constexpr int kGroup = 4;
    const double* ca = t.ca.data();
    const double* sa = t.sa.data();
    for (int32_t y = y0; y < y1;) {
        int n = 0;
        const int16_t* rows[kGroup];
        int32_t ys[kGroup];
        while (n < kGroup && y < y1) {
            ys[n] = y;
            rows[n++] = p.data + static_cast<ptrdiff_t>(y) * p.stride;
            y += step;
        }
        int64_t r0[kGroup] = {}, rx[kGroup] = {};
        double rc[kGroup] = {}, rs[kGroup] = {};
        if (n == kGroup) {
            for (int32_t x = x0; x < x1; ++x) {
                const double c = ca[x], sn = sa[x];
                for (int k = 0; k < kGroup; ++k) {
                    const int32_t v = rows[k][x];
                    r0[k] += v;
                    rx[k] += static_cast<int64_t>(v) * x;
                    rc[k] += v * c;
                    rs[k] += v * sn;
                }
            }
        } else {
            for (int k = 0; k < n; ++k) {
                for (int32_t x = x0; x < x1; ++x) {
                    const int32_t v = rows[k][x];
                    r0[k] += v;
                    rx[k] += static_cast<int64_t>(v) * x;
                    rc[k] += v * ca[x];
                    rs[k] += v * sa[x];
                }
            }
        }
        for (int k = 0; k < n; ++k) {
            s.s1 += static_cast<double>(r0[k]);
            s.sx += static_cast<double>(rx[k]);
            s.sy += static_cast<double>(r0[k]) * ys[k];
            s.sz += Cplx(rc[k], rs[k]) *
                    Cplx(t.cb[static_cast<size_t>(ys[k])], t.sb[static_cast<size_t>(ys[k])]);
        }
    }
    return s;
}

}  // namespace

PlaneRef FieldOf(const PlaneRef& frame, int parity) {
    PlaneRef f = frame;
    if (frame.data == nullptr) return f;
    f.data = frame.data + (parity != 0 ? frame.stride : 0);
    f.h = parity != 0 ? frame.h / 2 : (frame.h + 1) / 2;
    f.stride = frame.stride * 2;
    return f;
}

CarrierFit FitCarrierAt(const PlaneRef& plane, FreqD f, int32_t rowStep) {
    CarrierFit fit{0.0, 0.0, 0.0, 0.0};
    if (!Usable(plane)) return fit;
    rowStep = std::max(rowStep, 1);
    const Tables t = MakeTables(plane, f);
    const Sums s = RegionSums(plane, t, 0, plane.w, 0, plane.h, rowStep);
    const Axis ax = AxisSums(t.ca, t.sa, 0, plane.w, 1),
               ay = AxisSums(t.cb, t.sb, 0, plane.h, rowStep);
    Solve(ax, ay, s, &fit.i, &fit.q);
    fit.mean = ax.n * ay.n > 0 ? s.s1 / (ax.n * ay.n) : 0.0;
    fit.amplitude = PortableHypot(fit.i, fit.q);
    return fit;
}

void RemoveCarrierAt(const PlaneRef& plane, FreqD f, const CarrierFit& fit,
                     const AnalysisKernels& kernels) {
    if (!Usable(plane)) return;
    const Tables t = MakeTables(plane, f);
    for (int32_t y = 0; y < plane.h; ++y) {
        const double cb = t.cb[static_cast<size_t>(y)], sb = t.sb[static_cast<size_t>(y)];
        const double u = fit.i * cb + fit.q * sb, v = fit.q * cb - fit.i * sb;
        kernels.removeCarrierRow(plane.data + static_cast<ptrdiff_t>(y) * plane.stride, t.ca.data(),
                                 t.sa.data(), u, v, plane.w);
    }
}

RefinedFreq RefineFrequency(const PlaneRef& plane, FreqD start, int32_t rowStep) {
    RefinedFreq r{start, 0.0, false};
    if (!Usable(plane) || plane.w < 16 || plane.h < 8) return r;
    rowStep = std::max(rowStep, 1);
    const int32_t xm = plane.w / 2, ym = plane.h / 2;
    FreqD f = start;
    bool moved = false;
    for (int round = 0; round < 2; ++round) {
        const Tables t = MakeTables(plane, f);
        // quadrants: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
        Sums q[4];
        q[0] = RegionSums(plane, t, 0, xm, 0, ym, rowStep);
        q[1] = RegionSums(plane, t, xm, plane.w, 0, ym, rowStep);
        // the bottom half starts on the first used row at or after ym
        const int32_t yb = ((ym + rowStep - 1) / rowStep) * rowStep;
        q[2] = RegionSums(plane, t, 0, xm, yb, plane.h, rowStep);
        q[3] = RegionSums(plane, t, xm, plane.w, yb, plane.h, rowStep);
        const Axis axL = AxisSums(t.ca, t.sa, 0, xm, 1), axR = AxisSums(t.ca, t.sa, xm, plane.w, 1);
        const Axis axAll = AxisSums(t.ca, t.sa, 0, plane.w, 1);
        const Axis ayT = AxisSums(t.cb, t.sb, 0, ym, rowStep),
                   ayB = AxisSums(t.cb, t.sb, yb, plane.h, rowStep);
        const Axis ayAll = AxisSums(t.cb, t.sb, 0, plane.h, rowStep);
        Sums left = q[0], right = q[1], top = q[0], bottom = q[2], all = q[0];
        left += q[2];
        right += q[3];
        top += q[1];
        bottom += q[3];
        all += q[1];
        all += q[2];
        all += q[3];
        double iL, qL, iR, qR, iT, qT, iB, qB, iA, qA;
        Solve(axL, ayAll, left, &iL, &qL);
        Solve(axR, ayAll, right, &iR, &qR);
        Solve(axAll, ayT, top, &iT, &qT);
        Solve(axAll, ayB, bottom, &iB, &qB);
        Solve(axAll, ayAll, all, &iA, &qA);
        const double aA = PortableHypot(iA, qA);
        r.amplitude = aA;
        const double aL = PortableHypot(iL, qL), aR = PortableHypot(iR, qR),
                     aT = PortableHypot(iT, qT), aB = PortableHypot(iB, qB);
        const double floorAmp = 0.25 * std::max({aL, aR, aT, aB});
        if (!(aL > floorAmp && aR > floorAmp && aT > floorAmp && aB > floorAmp) ||
            !(floorAmp > 0.0))
            break;
        // phase phi = atan2(q, i); a frequency error d shifts it by -d * centre
        const double dPhiX = WrapRadians(PortableAtan2(qR, iR) - PortableAtan2(qL, iL));
        const double dPhiY = WrapRadians(PortableAtan2(qB, iB) - PortableAtan2(qT, iT));
        const double dx = axR.c - axL.c, dy = ayB.c - ayT.c;
        if (!(dx > 0.0) || !(dy > 0.0)) break;
        FreqD next{f.h - dPhiX / dx / kStep, f.v - dPhiY / dy / kStep};
        // never further than a third of a period over half the plane
        const double reachH = 2.1 / dx / kStep, reachV = 2.1 / dy / kStep;
        if (std::abs(next.h - start.h) > reachH || std::abs(next.v - start.v) > reachV) break;
        f = next;
        moved = true;
    }
    if (moved) {
        r.freq = f;
        r.amplitude = FitCarrierAt(plane, f, rowStep).amplitude;
        r.ok = true;
    }
    return r;
}

// --- local fit --------------------------------------------------------------

double LocalGrid::Power() const {
    if (i.empty()) return 0.0;
    double s = 0.0;
    for (size_t k = 0; k < i.size(); ++k) s += 0.5 * (i[k] * i[k] + q[k] * q[k]);
    return s / static_cast<double>(i.size());
}

bool FitCarrierLocal(const PlaneRef& plane, FreqD f, int32_t window, LocalGrid* grid,
                     const AnalysisKernels& kernels) {
    if (!Usable(plane) || window < 4 || window > plane.w || window > plane.h) return false;
    const Tables t = MakeTables(plane, f);
    grid->window = window;
    grid->xs = WindowStarts(plane.w, window);
    grid->ys = WindowStarts(plane.h, window);
    const size_t nx = grid->xs.size(), ny = grid->ys.size();
    grid->i.assign(nx * ny, 0.0);
    grid->q.assign(nx * ny, 0.0);
    const size_t w = static_cast<size_t>(plane.w);
    // Per band of rows: column sums, then prefix sums along x, so every
    // window of the band costs O(1). Bands overlap; the rows between two
    // consecutive band edges (a strip) are summed once and shared.
    std::vector<int32_t> edges;
    for (const int32_t y : grid->ys) {
        edges.push_back(y);
        edges.push_back(y + window);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    struct Strip {
        bool done = false;
        std::vector<double> c1, cy, czr, czi;
    };
    std::vector<Strip> strips(edges.size() > 0 ? edges.size() - 1 : 0);
    auto stripAt = [&](size_t k) -> const Strip& {
        Strip& st = strips[k];
        if (st.done) return st;
        st.done = true;
        st.c1.resize(w);
        st.cy.resize(w);
        st.czr.resize(w);
        st.czi.resize(w);
        const int32_t ya = edges[k];
        kernels.stripSums(plane.data + static_cast<ptrdiff_t>(ya) * plane.stride, plane.stride, ya,
                          edges[k + 1] - ya, t.cb.data(), t.sb.data(), plane.w, st.c1.data(),
                          st.cy.data(), st.czr.data(), st.czi.data());
        return st;
    };
    std::vector<const Strip*> bs;
    std::vector<double> p1(w + 1), px(w + 1), py(w + 1), pzr(w + 1), pzi(w + 1);
    std::vector<Axis> axes(nx);
    for (size_t bx = 0; bx < nx; ++bx)
        axes[bx] = AxisSums(t.ca, t.sa, grid->xs[bx], grid->xs[bx] + window, 1);
    for (size_t by = 0; by < ny; ++by) {
        const int32_t y0 = grid->ys[by];
        const size_t first =
            static_cast<size_t>(std::lower_bound(edges.begin(), edges.end(), y0) - edges.begin());
        const size_t last = static_cast<size_t>(
            std::lower_bound(edges.begin(), edges.end(), y0 + window) - edges.begin());
        for (size_t k = 0; k < first; ++k) {
            // strips above this band are not needed again
            if (strips[k].done) {
                strips[k].c1 = std::vector<double>();
                strips[k].cy = std::vector<double>();
                strips[k].czr = std::vector<double>();
                strips[k].czi = std::vector<double>();
            }
        }
        // A band's column sums are its strips' sums added top to bottom (a
        // strip's sums are never -0, so starting from the first strip instead
        // of from zero changes nothing), fused with the prefix sums along x.
        bs.clear();
        for (size_t k = first; k < last; ++k) bs.push_back(&stripAt(k));
        const size_t nb = bs.size();
        p1[0] = px[0] = py[0] = pzr[0] = pzi[0] = 0.0;
        for (size_t x = 0; x < w; ++x) {
            double c1 = bs[0]->c1[x], cy = bs[0]->cy[x], czr = bs[0]->czr[x], czi = bs[0]->czi[x];
            for (size_t k = 1; k < nb; ++k) {
                c1 += bs[k]->c1[x];
                cy += bs[k]->cy[x];
                czr += bs[k]->czr[x];
                czi += bs[k]->czi[x];
            }
            // p e^{i alpha} e^{i beta}: (ca + i sa)(czr + i czi)
            const double ca = t.ca[x], sa = t.sa[x];
            p1[x + 1] = p1[x] + c1;
            px[x + 1] = px[x] + c1 * static_cast<double>(x);
            py[x + 1] = py[x] + cy;
            pzr[x + 1] = pzr[x] + (ca * czr - sa * czi);
            pzi[x + 1] = pzi[x] + (ca * czi + sa * czr);
        }
        const Axis ay = AxisSums(t.cb, t.sb, y0, y0 + window, 1);
        for (size_t bx = 0; bx < nx; ++bx) {
            const size_t a = static_cast<size_t>(grid->xs[bx]), b = a + static_cast<size_t>(window);
            Sums s;
            s.s1 = p1[b] - p1[a];
            s.sx = px[b] - px[a];
            s.sy = py[b] - py[a];
            s.sz = Cplx(pzr[b] - pzr[a], pzi[b] - pzi[a]);
            Solve(axes[bx], ay, s, &grid->i[by * nx + bx], &grid->q[by * nx + bx]);
        }
    }
    return true;
}

void SmoothLocalGrid(LocalGrid* grid) {
    const size_t nx = grid->xs.size(), ny = grid->ys.size();
    if (nx == 0 || ny == 0) return;
    MedianFilter3x3(&grid->i, nx, ny);
    MedianFilter3x3(&grid->q, nx, ny);
}

void RemoveCarrierLocal(const PlaneRef& plane, FreqD f, const LocalGrid& grid,
                        const AnalysisKernels& kernels) {
    if (!Usable(plane) || grid.xs.empty() || grid.ys.empty()) return;
    const Tables t = MakeTables(plane, f);
    const size_t nx = grid.xs.size(), ny = grid.ys.size();
    std::vector<int32_t> yIndex;
    std::vector<double> yWeight, centre(nx), span(nx);
    WindowInterpolation(grid.ys, grid.window, plane.h, &yIndex, &yWeight);
    for (size_t k = 0; k < nx; ++k) centre[k] = grid.xs[k] + 0.5 * (grid.window - 1);
    for (size_t k = 0; k + 1 < nx; ++k) span[k] = centre[k + 1] - centre[k];
    // Columns [xa[k], xa[k + 1]) lie between centres k and k + 1 (column
    // xa[0] - 1 is the last at or before the first centre).
    std::vector<int32_t> xa(nx);
    for (size_t k = 0; k < nx; ++k) {
        xa[k] = std::min(plane.w, static_cast<int32_t>(std::floor(centre[k])) + 1);
    }
    // i cos(a+b) + q sin(a+b) = ca (i cb + q sb) + sa (q cb - i sb): per row the
    // window columns' (i, q) rotated by the row phase give u and v at the
    // window centres; between centres they are interpolated along x, then the
    // row is one pass of u ca + v sa.
    const size_t w = static_cast<size_t>(plane.w);
    std::vector<double> cu(nx), cv(nx), du(nx), dv(nx), u(w + 3), v(w + 3);
    for (int32_t y = 0; y < plane.h; ++y) {
        const size_t j0 = static_cast<size_t>(yIndex[static_cast<size_t>(y)]),
                     j1 = std::min(j0 + 1, ny - 1);
        const double wy = yWeight[static_cast<size_t>(y)];
        const double cb = t.cb[static_cast<size_t>(y)], sb = t.sb[static_cast<size_t>(y)];
        {
            const double* __restrict i0 = grid.i.data() + j0 * nx;
            const double* __restrict i1 = grid.i.data() + j1 * nx;
            const double* __restrict q0 = grid.q.data() + j0 * nx;
            const double* __restrict q1 = grid.q.data() + j1 * nx;
            double* __restrict pu = cu.data();
            double* __restrict pv = cv.data();
            for (size_t bx = 0; bx < nx; ++bx) {
                const double li = i0[bx] + wy * (i1[bx] - i0[bx]);
                const double lq = q0[bx] + wy * (q1[bx] - q0[bx]);
                pu[bx] = li * cb + lq * sb;
                pv[bx] = lq * cb - li * sb;
            }
            const double* __restrict sp = span.data();
            double* __restrict pdu = du.data();
            double* __restrict pdv = dv.data();
            for (size_t k = 0; k + 1 < nx; ++k) {
                pdu[k] = (pu[k + 1] - pu[k]) / sp[k];
                pdv[k] = (pv[k + 1] - pv[k]) / sp[k];
            }
        }
        kernels.removeInterpolatedRow(
            plane.data + static_cast<ptrdiff_t>(y) * plane.stride, t.ca.data(), t.sa.data(),
            VaryingRow{cu.data(), cv.data(), du.data(), dv.data(), centre.data(), xa.data(),
                       static_cast<int32_t>(nx)},
            u.data(), v.data(), plane.w);
    }
}
