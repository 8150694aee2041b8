#include "analysis/fitting/fit_choice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/portable_math.h"
#include "common/frequency.h"

namespace {


}  // namespace

std::vector<int32_t> LocalWindows(FreqD f, int32_t w, int32_t h) {
    std::vector<int32_t> out;
    const double norm = PortableHypot(f.h, f.v);
    if (!(norm > 0.0)) return out;
    const double period = kFreqCycle / norm;
    const int32_t limit = std::min(w, h) / 3;
    for (const double k : {2.0, 3.0, 5.0, 8.0}) {
        const int32_t win = std::max(16, static_cast<int32_t>(std::ceil(k * period)));
        if (win <= limit && (out.empty() || out.back() != win)) out.push_back(win);
    }
    return out;
}

namespace {

// Control frequencies beside the carrier: `d` steps off along each axis.
void Controls(FreqD f, double dh, double dv, FreqD out[4]) {
    out[0] = FreqD{f.h + dh, f.v};
    out[1] = FreqD{f.h - dh, f.v};
    out[2] = FreqD{f.h, f.v + dv};
    out[3] = FreqD{f.h, f.v - dv};
}

}  // namespace

double GridRoughness(const LocalGrid& g) {
    // What the picture and the noise add to each window's estimate is nearly
    // independent from window to window, where a carrier's own changes are
    // smooth: the power of a window's difference from the mean of its eight
    // neighbours measures it. With windows half a window apart, neighbours
    // share pixels, and that difference keeps about half the power of the
    // windows' own error.
    const size_t nx = g.xs.size(), ny = g.ys.size();
    if (nx < 3 || ny < 3) return g.Power();
    double sum = 0.0;
    size_t count = 0;
    for (size_t by = 1; by + 1 < ny; ++by) {
        for (size_t bx = 1; bx + 1 < nx; ++bx) {
            double mi = 0.0, mq = 0.0;
            for (size_t y = by - 1; y <= by + 1; ++y) {
                for (size_t x = bx - 1; x <= bx + 1; ++x) {
                    if (x == bx && y == by) continue;
                    mi += g.i[y * nx + x];
                    mq += g.q[y * nx + x];
                }
            }
            const double di = g.i[by * nx + bx] - mi / 8.0, dq = g.q[by * nx + bx] - mq / 8.0;
            sum += 0.5 * (di * di + dq * dq);
            ++count;
        }
    }
    return 2.0 * sum / static_cast<double>(count);
}

void GatherEvidence(const PlaneRef& plane, FreqD f, const std::vector<int32_t>& windows,
                    FitEvidence* e) {
    if (!Usable(plane)) return;
    if (e->windows != windows) {
        e->windows = windows;
        e->localPower.assign(windows.size(), 0.0);
        e->localLeak.assign(windows.size(), 0.0);
    }
    const CarrierFit whole = FitCarrierAt(plane, f);
    e->wholePower += 0.5 * whole.amplitude * whole.amplitude;
    FreqD c[4];
    // Four whole cycles across the fitted area away from the carrier: its own
    // leakage into the fit there is at a null of the window's response.
    Controls(f, 4.0 * kFreqCycle / plane.w, 4.0 * kFreqCycle / plane.h, c);
    for (const FreqD& g : c) {
        const CarrierFit a = FitCarrierAt(plane, g, 2);
        e->wholeLeak += 0.125 * a.amplitude * a.amplitude;
    }
    LocalGrid grid;
    for (size_t k = 0; k < windows.size(); ++k) {
        if (!FitCarrierLocal(plane, f, windows[k], &grid)) continue;
        e->localPower[k] += grid.Power();
        e->localLeak[k] += GridRoughness(grid);
    }
}

void GatherFieldOffset(const PlaneRef& frame, FreqD f, FitEvidence* e) {
    if (!Usable(frame) || frame.h < 4) return;
    const FreqD ff = FieldFreq(f);
    const CarrierFit a = FitCarrierAt(FieldOf(frame, 0), ff);
    const CarrierFit b = FitCarrierAt(FieldOf(frame, 1), ff);
    // progressive: phi1 = phi0 - omega_v (fit phases: A cos(theta - phi)); what
    // is left is the phase the odd field's carrier leads by
    const double step = PortableAtan2(a.q, a.i) - PortableAtan2(b.q, b.i) - f.v * kFreqStep;
    const double weight = std::min(a.amplitude, b.amplitude);
    double cs = 0.0, sn = 0.0;
    RadCosSin(WrapRadians(step), &cs, &sn);
    e->offsetRe += weight * cs;
    e->offsetIm += weight * sn;
}

FitChoice ChooseFit(const FitEvidence& e, bool interlacedHeader) {
    FitChoice c;
    const double mag = PortableHypot(e.offsetRe, e.offsetIm);
    c.fieldOffset = mag > 0.0 ? PortableAtan2(e.offsetIm, e.offsetRe) : 0.0;
    c.fields = interlacedHeader || (mag > 0.0 && std::abs(c.fieldOffset) > kInterlaceStepRad);
    c.wholeScore = e.wholePower - 2.0 * e.wholeLeak;
    c.localScore = 0.0;
    c.tooSmall = e.windows.empty();
    double best = -1e300;
    for (size_t k = 0; k < e.windows.size(); ++k) {
        const double s = e.localPower[k] - 2.0 * e.localLeak[k];
        if (s > best) {
            best = s;
            c.window = e.windows[k];
            c.localScore = s;
        }
    }
    c.local = !c.tooSmall && c.localScore > 1.02 * c.wholeScore && c.localScore > 0.0;
    return c;
}
