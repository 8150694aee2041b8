/*
 * Lists the window sizes a local fit may try and decides whether the two fields are fitted apart.
 * GatherFieldOffset adds a weighted phase vector to the caller's FitEvidence for a frame;
 * ChooseFit reads the angle of the sum, so it runs after the gathering.
 */
#include "analysis/fitting/fit_choice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/portable_math.h"
#include "common/frequency.h"

std::vector<int32_t> LocalWindows(FreqD f, int32_t w, int32_t h) {
    std::vector<int32_t> out;
    const double norm = PortableHypot(f.h, f.v);
    if (!(norm > 0.0)) return out;
    const double period = kFreqCycle / norm;
    const int32_t limit = std::min(w, h) / 3;
    for (const double k : {2.0, 3.0, 5.0, 8.0}) {
        // With a period of 4 pixels and a smaller side of 90 the limit is 30: 8 and 12 both rise
        // to 16, kept once, 20 is added and 32 dropped.
        const int32_t win = std::max(16, static_cast<int32_t>(std::ceil(k * period)));
        if (win <= limit && (out.empty() || out.back() != win)) out.push_back(win);
    }
    return out;
}

void GatherFieldOffset(const PlaneRef& frame, FreqD f, FitEvidence* e) {
    if (!Usable(frame) || frame.h < 4) return;
    const FreqD ff = FieldFreq(f);
    const CarrierFit a = FitCarrierAt(FieldOf(frame, 0), ff);
    const CarrierFit b = FitCarrierAt(FieldOf(frame, 1), ff);
    // progressive: phi1 = phi0 - omega_v (fit phases: A cos(theta - phi)); what
    // is left is the phase the odd field's carrier leads by
    const double step = PortableAtan2(a.q, a.i) - PortableAtan2(b.q, b.i) - f.v * kFreqStep;
    // The weaker field sets the weight, since the phase of a faint carrier is mostly noise.
    const double weight = std::min(a.amplitude, b.amplitude);
    double cs = 0.0, sn = 0.0;
    RadCosSin(WrapRadians(step), &cs, &sn);
    // Summed as vectors, steps of 3.1 and -3.1 radians reinforce each other near pi, where a plain
    // mean would give 0.
    e->offsetRe += weight * cs;
    e->offsetIm += weight * sn;
}

FitChoice ChooseFit(const FitEvidence& e, bool interlacedHeader) {
    FitChoice c;
    const double mag = PortableHypot(e.offsetRe, e.offsetIm);
    c.fieldOffset = mag > 0.0 ? PortableAtan2(e.offsetIm, e.offsetRe) : 0.0;
    c.fields = interlacedHeader || (mag > 0.0 && std::abs(c.fieldOffset) > kInterlaceStepRad);
    return c;
}
