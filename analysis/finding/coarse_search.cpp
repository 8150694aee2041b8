// The coarse search: long periods, on high-passed kept frames, and what it
// finds seen over the whole picture.
#include "analysis/finding/detector_parts.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "analysis/analysis_internal.h"
#include "analysis/finding/carrier_record.h"
#include "analysis/finding/coarse.h"
#include "common/portable_math.h"
#include "common/frequency.h"

namespace detector {

// The coarse search's candidates (strongest first) in *out: the
// kept frames high-passed with a box as wide as the longest period searched
// (the picture's shading and large shapes taken off, a carrier of that period
// or shorter kept), transformed as the frames were, their magnitudes summed.
// A coarse candidate within two bins of one of the regular search is left
// out. False when memory ran out.
bool CoarseCandidates(const DetectorState* d, const std::vector<Candidate>& regular,
                      std::vector<Candidate>* out) {
    const double longest =
        std::min(kMaxDetectedPeriodPx, 0.5 * static_cast<double>(std::min(d->w, d->h)));
    if (longest < 2.0 * kCoarseSearchPx) return true;  // too small for coarse carriers
    const size_t nc = d->magSum.size();
    HeapArray<double> mag(nc);
    if (mag.empty()) return false;
    std::fill(mag.data(), mag.data() + nc, 0.0);
    std::vector<int16_t> store;
    DetectorWork own;
    own.plan = d->plan;
    own.in = d->in;
    own.out = d->out;
    for (int k = 0; k < d->keptCount; ++k) {
        const PlaneRef p{d->kept[k].data(), d->w, d->h, d->w};
        const PlaneRef hp = CoarseHighPass(p, longest, &store);
        Transform(d, &own, hp);
        for (size_t j = 0; j < nc; ++j) mag[j] += d->in[j];
    }
    own.plan = nullptr;  // the detector's own: not freed here
    own.in = nullptr;
    own.out = nullptr;
    const std::vector<Candidate> more = FindCandidates(d, mag.data(), d->keptCount, true);
    for (const Candidate& c : more) {
        bool near = false;
        for (const Candidate& e : regular)
            near |= std::abs(e.kx - c.kx) <= 2 && std::abs(e.ky - c.ky) <= 2;
        if (!near) out->push_back(c);
    }
    return true;
}

// A carrier lies over the whole picture: at its refined frequency, fitted in
// each quadrant of every kept frame, with the phase taken relative to the
// whole frame's fit (a carrier's phase may crawl from frame to frame) and
// summed over the frames, each
// quadrant holds at least 40 % of the strongest quadrant's amplitude, within
// 0.45 radian of the whole frame's phase. The picture's own large shapes,
// which make coarse peaks too, lie in one part of it or differ in phase
// between its parts. (Coarse carriers on dense texture measured 76 % and
// 0.21 radian at worst; the picture's peaks that passed the prominence test
// 47 % and 0.6 radian at best.)
constexpr double kQuadrantShare = 0.4;
constexpr double kQuadrantPhase = 0.45;
bool SeenOverWholePicture(const DetectorState* d, double hs, double vs) {
    const CarrierFreq f{static_cast<int32_t>(std::llround(hs)),
                        static_cast<int32_t>(std::llround(vs))};
    const int32_t hw = d->w / 2, hh = d->h / 2;
    Cplx sum[4] = {};
    for (int k = 0; k < d->keptCount; ++k) {
        const PlaneRef p{d->kept[k].data(), d->w, d->h, d->w};
        const CarrierFit whole = FitCarrier(p, f, *d->kernels);
        if (!(whole.amplitude > 0.0)) return false;
        const Cplx ref = std::conj(Cplx(whole.i, whole.q)) / whole.amplitude;
        for (int b = 0; b < 4; ++b) {
            const CarrierFit q =
                FitCarrierRegion(p, f, (b & 1) * hw, (b >> 1) * hh, (b & 1) ? d->w - hw : hw,
                                 (b >> 1) ? d->h - hh : hh, *d->kernels);
            sum[b] += Cplx(q.i, q.q) * ref;
        }
    }
    double strongest = 0.0;
    for (const Cplx& z : sum) strongest = std::max(strongest, PortableHypot(z.real(), z.imag()));
    for (const Cplx& z : sum) {
        if (!(PortableHypot(z.real(), z.imag()) >= kQuadrantShare * strongest)) return false;
        if (!(std::abs(PortableAtan2(z.imag(), z.real())) <= kQuadrantPhase)) return false;
    }
    return true;
}

// A coarse carrier's frequency, from the Hann-weighted estimate on: where
// the summed power of the fits on the kept frames, each high-passed with a
// box of the carrier's period, peaks (PeakOfFits), once on the frames as
// high-passed and once tapered, the two estimates averaged. The texture
// near the carrier pulls the two differently (the untapered fit weighs the
// nearest bins least, the tapered one the farther), and their mean came
// within 7 steps of the true frequency on coarse carriers on dense texture
// where either alone missed by up to 13.
void PeakOnHighPassed(const DetectorState* d, double* hs, double* vs) {
    const double period = PeriodOfSteps(*hs, *vs);
    std::vector<std::vector<int16_t>> store(static_cast<size_t>(d->keptCount));
    std::vector<PlaneRef> planes;
    for (int k = 0; k < d->keptCount; ++k) {
        const PlaneRef p{d->kept[k].data(), d->w, d->h, d->w};
        planes.push_back(CoarseHighPass(p, period, &store[static_cast<size_t>(k)]));
    }
    const FreqD plain = PeakOfFits(planes, FreqD{*hs, *vs});
    for (const PlaneRef& p : planes) TaperPlane(p);
    const FreqD tapered = PeakOfFits(planes, FreqD{*hs, *vs});
    *hs = 0.5 * (plain.h + tapered.h);
    *vs = 0.5 * (plain.v + tapered.v);
}

}  // namespace detector

