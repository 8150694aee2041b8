// Peaks in the summed spectrum that stand out of their surroundings.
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

namespace {

bool InShading(int64_t kx, int64_t ky) {
    return std::abs(kx) <= kShadingBins && std::abs(ky) <= kShadingBins;
}

// A maximum of its 7x7 neighbourhood. Of the shading bins next to DC only the
// adjacent ones count, so a carrier a few bins from them can still be a peak
// while the falling flank of the shading is none.
bool IsPeak(const Spectrum& s, int32_t kx, int32_t ky, double m) {
    for (int r = 1; r <= kPeakRadius; ++r) {
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                if (std::max(std::abs(dx), std::abs(dy)) != r) continue;
                if (r > 1 && InShading(kx + dx, ky + dy)) continue;
                if (!(m > s.At(kx + dx, ky + dy))) return false;
            }
        }
    }
    return true;
}

// Background level around a bin, at(dx, dy) giving the magnitude at an offset
// from it: the median of a ring of bins (Chebyshev
// radius kRingInner..kRingOuter), raised to the level of any ridge that runs
// through the bin. Straight edges in a picture put ridges through DC into the
// spectrum, and their ripple makes local maxima along them; such a maximum has
// high values on both sides along the ridge, which a carrier's peak has not.
// Per direction pair (16 directions), the lower of the two rays' medians is
// the level a ridge in that direction would keep.
constexpr int kDirections = 16;
constexpr int kRayLength = kRingOuter - kRingInner + 1;
struct RayOffsets {
    int dx[kDirections][kRayLength], dy[kDirections][kRayLength];
};
RayOffsets MakeRays() {
    RayOffsets o{};
    for (int k = 0; k < kDirections; ++k) {
        double c, s;
        TurnCosSin(k, kDirections, &c, &s);
        for (int r = kRingInner; r <= kRingOuter; ++r) {
            o.dx[k][r - kRingInner] = static_cast<int>(std::lround(r * c));
            o.dy[k][r - kRingInner] = static_cast<int>(std::lround(r * s));
        }
    }
    return o;
}
// Set up once when the program or library is loaded.
const RayOffsets kRays = MakeRays();

template <typename At>
double Background(At at, std::vector<double>* scratch) {
    scratch->clear();
    for (int dy = -kRingOuter; dy <= kRingOuter; ++dy) {
        for (int dx = -kRingOuter; dx <= kRingOuter; ++dx) {
            if (std::max(std::abs(dx), std::abs(dy)) < kRingInner) continue;
            scratch->push_back(at(dx, dy));
        }
    }
    auto mid = scratch->begin() + static_cast<ptrdiff_t>(scratch->size() / 2);
    std::nth_element(scratch->begin(), mid, scratch->end());
    double level = *mid;

    const RayOffsets& rays = kRays;
    double ray[kDirections];
    for (int k = 0; k < kDirections; ++k) {
        double v[kRayLength];
        for (int n = 0; n < kRayLength; ++n) v[n] = at(rays.dx[k][n], rays.dy[k][n]);
        std::sort(v, v + kRayLength);
        ray[k] = 0.5 * (v[(kRayLength - 1) / 2] + v[kRayLength / 2]);
    }
    for (int k = 0; k < kDirections / 2; ++k)
        level = std::max(level, std::min(ray[k], ray[k + kDirections / 2]));
    return level;
}

// How far a peak must stand out. On generated natural-looking pictures without
// a carrier (300 of them, 720x480 to 1920x1080) the most prominent content
// peaks stood out by up to 27-29 dB within 4.5 bins of DC (large blobs and
// objects), 18.6 dB at 5 to 8 bins and 16-18 dB further out; single-frame
// noise peaks reach 13 dB. The requirement follows that with a margin,
// linearly between the points below.
double RequiredProminenceDb(int32_t kx, int32_t ky) {
    static const double kCurve[][2] = {
        {0.0, 31.0}, {4.6, 31.0}, {5.2, 21.0}, {8.0, 19.5}, {10.0, kMinProminenceDb}};
    const double r = PortableHypot(static_cast<double>(kx), static_cast<double>(ky));
    const size_t n = sizeof(kCurve) / sizeof(kCurve[0]);
    if (r >= kCurve[n - 1][0]) return kCurve[n - 1][1];
    size_t k = 1;
    while (kCurve[k][0] < r) ++k;
    const double t = (r - kCurve[k - 1][0]) / (kCurve[k][0] - kCurve[k - 1][0]);
    return kCurve[k - 1][1] + t * (kCurve[k][1] - kCurve[k - 1][1]);
}

// Offset of the maximum of a parabola through log magnitudes at -1, 0, +1.
double ParabolicOffset(double lm, double l0, double lp) {
    const double den = lm - 2.0 * l0 + lp;
    if (!(den < 0.0)) return 0.0;
    return std::clamp(0.5 * (lm - lp) / den, -0.5, 0.5);
}


}  // namespace

// Magnitude of the Hann window's transform at a distance of `delta` bins,
// relative to its centre (large-N form).
double HannKernel(double delta) {
    const double pi = kPortablePi;
    const double a = std::abs(delta);
    if (a < 1e-9) return 1.0;
    if (std::abs(a - 1.0) < 1e-9) return 0.5;
    double c, s;
    RadCosSin(pi * a, &c, &s);
    return std::abs(s / (pi * a) / (1.0 - a * a));
}

// Every bin that passes the peak and prominence tests, with its parabolic
// offset below one bin and its strength: the magnitude corrected for the
// window's loss off the bin centre, proportional to the carrier's amplitude.
// The coarse search (coarse true) looks at a spectrum of high-passed frames
// and only at periods of kCoarseSearchPx to kMaxDetectedPeriodPx, with a
// requirement of its own.
std::vector<Candidate> FindCandidates(const DetectorState* d, const double* mag, int64_t frames,
                                      bool coarse) {
    const Spectrum s{d, mag, 1.0 / static_cast<double>(frames)};
    const int32_t w = d->w, h = d->h;
    const int32_t kyLo = -((h - 1) / 2), kyHi = h / 2;

    std::vector<Candidate> cands;
    std::vector<double> scratch;
    const size_t wc = static_cast<size_t>(d->wc);
    const double invW = 1.0 / w;
    const double minF2 = coarse ? 1.0 / (kMaxDetectedPeriodPx * kMaxDetectedPeriodPx)
                                : 1.0 / (kMaxCandidatePeriodPx * kMaxCandidatePeriodPx);
    const double maxCoarseF2 = 1.0 / (kCoarseSearchPx * kCoarseSearchPx);
    for (int32_t ky = kyLo; ky <= kyHi; ++ky) {
        // rows ky-3..ky+3 of the stored half spectrum, for direct indexing away
        // from the edges (where At() unfolds the symmetry)
        const double* rows[2 * kRingOuter + 1];
        for (int k = -kRingOuter; k <= kRingOuter; ++k) {
            rows[k + kRingOuter] = mag + static_cast<size_t>(((ky + k) % h + h) % h) * wc;
        }
        const bool nearDcRow = std::abs(ky) <= kShadingBins + kPeakRadius;
        const double fy = static_cast<double>(ky) / h, fy2 = fy * fy;
        for (int32_t kx = 0; kx <= w / 2; ++kx) {
            if (kx == 0 && ky <= 0) continue;
            if (2 * kx == w && ky < 0) continue;
            if (InShading(kx, ky)) continue;
            const double raw = rows[kRingOuter][kx];
            if (!(raw > 0.0)) continue;
            const double fx = kx * invW;  // cycles per pixel
            if (fx * fx + fy2 < minF2) continue;
            if (coarse && !(fx * fx + fy2 <= maxCoarseF2)) continue;
            const bool interior = kx >= kPeakRadius && static_cast<size_t>(kx) + kPeakRadius < wc &&
                                  !(nearDcRow && kx <= kShadingBins + kPeakRadius);
            if (interior) {
                const double* up = rows[kRingOuter - 1] + kx;
                const double* mid = rows[kRingOuter] + kx;
                const double* dn = rows[kRingOuter + 1] + kx;
                if (!(raw > mid[-1] && raw > mid[1] && raw > up[0] && raw > dn[0] && raw > up[-1] &&
                      raw > up[1] && raw > dn[-1] && raw > dn[1])) {
                    continue;  // most bins end here
                }
                bool peak = true;
                for (int r = 2; r <= kPeakRadius && peak; ++r) {
                    for (int dy = -r; dy <= r && peak; ++dy) {
                        const double* row = rows[dy + kRingOuter] + kx;
                        const int step = (dy == -r || dy == r) ? 1 : 2 * r;
                        for (int dx = -r; dx <= r; dx += step) {
                            if (!(raw > row[dx])) {
                                peak = false;
                                break;
                            }
                        }
                    }
                }
                if (!peak) continue;
            }
            const double m = raw * s.scale;
            if (!interior && !IsPeak(s, kx, ky, m)) continue;
            const bool ringInside = kx >= kRingOuter && static_cast<size_t>(kx) + kRingOuter < wc;
            const double bg =
                ringInside
                    ? Background(
                          [&](int dx, int dy) { return rows[dy + kRingOuter][kx + dx] * s.scale; },
                          &scratch)
                    : Background([&](int dx, int dy) { return s.At(kx + dx, ky + dy); }, &scratch);
            const double prom = bg > 0.0 ? m / bg : 1e12;
            const double margin = 20.0 * PortableLog10(prom) -
                                  (coarse ? kCoarseProminenceDb : RequiredProminenceDb(kx, ky));
            if (margin < 0.0) continue;
            Candidate c{kx, ky, m, margin, 0.0, 0.0, 0.0, coarse};
            const double l0 = PortableLog(m);
            c.ox = ParabolicOffset(PortableLog(s.At(kx - 1, ky) + 1e-30), l0,
                                   PortableLog(s.At(kx + 1, ky) + 1e-30));
            c.oy = ParabolicOffset(PortableLog(s.At(kx, ky - 1) + 1e-30), l0,
                                   PortableLog(s.At(kx, ky + 1) + 1e-30));
            c.strength = m / (HannKernel(c.ox) * HannKernel(c.oy));
            cands.push_back(c);
        }
    }
    // Strongest first: a faint pattern in an empty part of the frequency plane can
    // stand out further than a strong carrier among the picture's texture.
    std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
        return a.strength > b.strength;
    });
    return cands;
}

}  // namespace detector

