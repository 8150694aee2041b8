// Ranking the candidates into the carriers reported: sidelobes and
// by-products of carriers taken left out, each refined, judged and described.
#include "analysis/finding/detector_parts.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "analysis/analysis_internal.h"
#include "analysis/finding/carrier_judgment.h"
#include "analysis/finding/carrier_record.h"
#include "analysis/finding/coarse.h"
#include "common/portable_math.h"
#include "common/frequency.h"

using namespace detector;

namespace {

// Steps between two frequencies along one axis, a whole cycle (131072 steps)
// being no difference.
double WrappedSteps(double a) {
    double r = std::fmod(a, kFreqCycleD);
    if (r > kFreqHalfCycleD) r -= kFreqCycleD;
    if (r < -kFreqHalfCycleD) r += kFreqCycleD;
    return r;
}

// A carrier carried into the samples by rounding, or beside another one,
// makes weaker peaks at its harmonics k*f and at sums and differences
// a*f1 + b*f2, each folded back by whole cycles on both axes. A candidate at
// one of them (within a bin and a half plus the fundamentals' uncertainty
// times the order) is their by-product when it is at most a twentieth as
// strong as the carrier (harmonics) or a tenth as strong as the weaker of
// the two (sums and differences). Rounding a carrier of 120 units to 8-bit
// samples leaves harmonics of about one unit where the picture is flat, up to
// orders near 90.
constexpr int kHarmonicOrders = 128;
constexpr int kMixOrders = 3;
constexpr double kHarmonicStrength = 0.05;
constexpr double kMixStrength = 0.1;
constexpr double kAnyStrength = 1e300;

struct AcceptedCarrier {
    double h, v;      // refined frequency in steps
    double strength;  // the candidate's
    double magnitude;
    double kx, ky;  // in bins
};

bool IsByProduct(const Candidate& c, const std::vector<AcceptedCarrier>& accepted, double binH,
                 double binV, double harmonicStrength = kHarmonicStrength,
                 double mixStrength = kMixStrength) {
    const double ch = (c.kx + c.ox) * binH, cv = (c.ky + c.oy) * binV;
    constexpr double kStepError = 2.0;  // of a refined frequency, per order
    auto near = [&](double h, double v, int order) {
        const double tolH = 1.5 * binH + kStepError * order, tolV = 1.5 * binV + kStepError * order;
        for (int sign = -1; sign <= 1; sign += 2) {
            if (std::abs(WrappedSteps(ch - sign * h)) < tolH &&
                std::abs(WrappedSteps(cv - sign * v)) < tolV)
                return true;
        }
        return false;
    };
    for (const AcceptedCarrier& a : accepted) {
        if (c.strength > harmonicStrength * a.strength) continue;
        for (int k = 2; k <= kHarmonicOrders; ++k) {
            if (near(k * a.h, k * a.v, k)) return true;
        }
    }
    for (size_t i = 0; i < accepted.size(); ++i) {
        for (size_t j = i + 1; j < accepted.size(); ++j) {
            const AcceptedCarrier &p = accepted[i], &q = accepted[j];
            if (c.strength > mixStrength * std::min(p.strength, q.strength)) continue;
            for (int a = 1; a <= kMixOrders; ++a) {
                for (int b = -kMixOrders; b <= kMixOrders; ++b) {
                    if (b == 0) continue;
                    if (near(a * p.h + b * q.h, a * p.v + b * q.v, a + std::abs(b))) return true;
                }
            }
        }
    }
    return false;
}

// The report of a carrier at a normalised frequency: slider values, period,
// angle, amplitude (FitCarrier's on the kept frames, averaged) and confidence.
DetectedCarrier Describe(const DetectorState* d, int64_t hf, int64_t vf, double margin) {
    DetectedCarrier r{};
    r.channel = d->channel;
    SetCarrierFrequency(&r, static_cast<int32_t>(hf), static_cast<int32_t>(vf));
    double amp = 0.0;
    for (int k = 0; k < d->keptCount; ++k) {
        const PlaneRef p{d->kept[k].data(), d->w, d->h, d->w};
        amp += FitCarrier(p, CarrierFreq{r.hFreq, r.vFreq}, *d->kernels).amplitude;
    }
    r.amplitude = amp / static_cast<double>(d->keptCount);
    r.confidence = std::clamp(0.1 + 0.9 * margin / kConfidenceSpanDb, 0.0, 1.0);
    return r;
}

// What ranking the candidates has taken so far, and what it judges them by.
struct Ranking {
    DetectorState* d;
    Refiner* refiner;
    int maxCarriers;
    double binH, binV;  // steps per bin
    std::vector<PlaneRef> keptPlanes;
    // the strongest peaks, taken off the frames where the picture's motion
    // is measured
    std::vector<FreqD> peaks;
    std::vector<AcceptedCarrier> accepted, leftAlonePeaks;
    std::vector<DetectedCarrier> found;
    int tried = 0, coarseTried = 0, judgedOut = 0;
};

Ranking StartRanking(DetectorState* d, Refiner* refiner, int maxCarriers,
                     const std::vector<Candidate>& cands) {
    Ranking r{d, refiner, maxCarriers, kFreqCycleD / d->w, kFreqCycleD / d->h, {}, {}, {}, {}, {}};
    d->leftAlone.clear();
    for (int k = 0; k < d->keptCount; ++k)
        r.keptPlanes.push_back(PlaneRef{d->kept[k].data(), d->w, d->h, d->w});
    for (size_t k = 0; k < cands.size() && r.peaks.size() < kMotionPeaks; ++k)
        r.peaks.push_back(
            FreqD{(cands[k].kx + cands[k].ox) * r.binH, (cands[k].ky + cands[k].oy) * r.binV});
    return r;
}

// A peak that a stronger carrier's window sidelobes explain, a by-product of
// carriers taken, or more of a pattern left alone: no candidate to refine.
bool ExplainedByOthers(const Ranking& r, const Candidate& c) {
    for (const AcceptedCarrier& a : r.accepted) {
        for (int sign = -1; sign <= 1; sign += 2) {
            const double dx = c.kx - sign * a.kx, dy = c.ky - sign * a.ky;
            if (c.magnitude < 8.0 * a.magnitude * HannKernel(dx) * HannKernel(dy)) return true;
        }
    }
    if (IsByProduct(c, r.accepted, r.binH, r.binV)) return true;
    // A peak at a harmonic of a pattern left alone, or on the lattice
    // of two of them, is more of that picture pattern (bars, a grid, a
    // card's lines make dozens), whatever its strength.
    return IsByProduct(c, r.leftAlonePeaks, r.binH, r.binV, kAnyStrength, kAnyStrength);
}

// The candidate refined (*hs, *vs) and normalised (*hf, *vf); false where
// it is no new carrier: a coarse one not over the whole picture, a period
// too long, or a carrier already found.
bool RefinedFrequency(const Ranking& r, const Candidate& c, double* hs, double* vs, int64_t* hf,
                      int64_t* vf) {
    RefineCandidate(r.d, r.refiner, c, hs, vs);
    if (c.coarse) {
        // judged at the Hann-weighted estimate: refined first, a peak of
        // the picture's own coarse content can come to look the same in
        // every quadrant (a clean picture measured 50 % and 0.35 radian
        // at worst there)
        if (!SeenOverWholePicture(r.d, *hs, *vs)) return false;
        PeakOnHighPassed(r.d, hs, vs);
    }
    *hf = std::llround(*hs);
    *vf = std::llround(*vs);
    Normalise(hf, vf);
    if (PortableHypot(static_cast<double>(*hf), static_cast<double>(*vf)) <
        kFreqCycleD / kMaxDetectedPeriodPx)
        return false;
    for (const DetectedCarrier& e : r.found) {
        for (int sign = -1; sign <= 1; sign += 2) {  // (h, v) and (-h, -v) are one carrier
            if (std::abs(e.hFreq - sign * *hf) < 2.0 * r.binH &&
                std::abs(e.vFreq - sign * *vf) < 2.0 * r.binV) {
                return false;
            }
        }
    }
    return true;
}

// A pattern left alone leaves its place to the next candidate (a few of
// them: bars and bricks make many peaks).
void LeaveAlone(Ranking* r, const Candidate& c, const DetectedCarrier& described, double hs,
                double vs, const std::string& why, bool picture = true) {
    r->d->leftAlone.push_back(LeftAlonePattern{described, why, picture});
    r->leftAlonePeaks.push_back({hs, vs, c.strength, c.magnitude, hs / r->binH, vs / r->binV});
    if (r->judgedOut < kJudgedOutCandidates) {
        ++r->judgedOut;
        --(c.coarse ? r->coarseTried : r->tried);
    }
}

// One candidate: taken as a carrier, left alone as the picture's, or passed.
void ConsiderCandidate(Ranking* r, const Candidate& c) {
    if (!c.coarse && r->tried >= r->maxCarriers + kExtraCandidates) return;
    if (c.coarse && r->coarseTried >= kCoarseTries) return;
    if (ExplainedByOthers(*r, c)) return;
    ++(c.coarse ? r->coarseTried : r->tried);

    double hs, vs;
    int64_t hf, vf;
    if (!RefinedFrequency(*r, c, &hs, &vs, &hf, &vf)) return;
    const DetectedCarrier described = Describe(r->d, hf, vf, c.margin);
    if (!r->d->keepTexture) {
        if (LooksLikeTexture(r->d, hf, vf)) {
            LeaveAlone(r, c, described, hs, vs,
                       "travels with the picture over part of it: the picture's own texture");
            return;
        }
        const PatternJudgment j = JudgePattern(
            r->keptPlanes, FreqD{static_cast<double>(hf), static_cast<double>(vf)},
            described.amplitude, *r->d->kernels, r->peaks);
        if (j.verdict != PatternVerdict::kCarrier) {
            LeaveAlone(r, c, described, hs, vs, j.Reason(), j.verdict != PatternVerdict::kTooWeak);
            return;
        }
    }
    r->found.push_back(described);
    r->accepted.push_back({hs, vs, c.strength, c.magnitude, hs / r->binH, vs / r->binV});
}

// Each candidate in turn until maxCarriers are found.
void ConsiderAll(Ranking* r, const std::vector<Candidate>& cands) {
    for (const Candidate& c : cands) {
        if (static_cast<int>(r->found.size()) >= r->maxCarriers) break;
        ConsiderCandidate(r, c);
    }
}

// Strongest first among the clear ones: a pattern that barely passed the
// prominence test (the picture's own coarse content, mostly) never comes
// before a carrier that stands out clearly, however strong it is.
void SortClearFirst(std::vector<DetectedCarrier>* found) {
    std::stable_sort(found->begin(), found->end(),
                     [](const DetectedCarrier& a, const DetectedCarrier& b) {
                         const bool ca = a.confidence >= kClearConfidence,
                                    cb = b.confidence >= kClearConfidence;
                         if (ca != cb) return ca;
                         return a.amplitude > b.amplitude;
                     });
}

}  // namespace

std::vector<DetectedCarrier> DetectorFinish(DetectorState* d, int maxCarriers) {
    if (d == nullptr || d->plan == nullptr || d->frames == 0 || maxCarriers <= 0 ||
        d->keptCount == 0 || d->outOfMemory) {
        return {};
    }
    const std::vector<Candidate> cands = FindCandidates(d, d->magSum.data(), d->frames, false);
    Refiner refiner(d);
    if (!refiner.ok) {
        d->outOfMemory = true;
        return {};
    }
    Ranking r = StartRanking(d, &refiner, maxCarriers, cands);
    ConsiderAll(&r, cands);
    // The coarse search takes only the places the regular one leaves.
    if (static_cast<int>(r.found.size()) < maxCarriers) {
        std::vector<Candidate> coarse;
        if (!CoarseCandidates(d, cands, &coarse)) {
            d->outOfMemory = true;
            return {};
        }
        ConsiderAll(&r, coarse);
    }
    SortClearFirst(&r.found);
    return r.found;
}

std::vector<LeftAlonePattern> DetectorLeftAlone(const DetectorState* d) {
    if (d == nullptr) return {};
    std::vector<LeftAlonePattern> out = d->leftAlone;
    std::stable_sort(out.begin(), out.end(), [](const LeftAlonePattern& a, const LeftAlonePattern& b) {
        return a.pattern.amplitude > b.pattern.amplitude;
    });
    return out;
}

void DetectorKeepTexture(DetectorState* d, bool keep) {
    if (d != nullptr) d->keepTexture = keep;
}

bool DetectorOutOfMemory(const DetectorState* d) { return d != nullptr && d->outOfMemory; }

