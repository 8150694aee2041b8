/*
 * Decides whether a periodic pattern at a given frequency is a carrier to remove or part of the
 * picture, and words the reason. JudgePattern tests strength first, then flatness, then harmonics,
 * and stops at the first verdict, so the measures after it keep their defaults. Flatness is
 * compared before and after removing the fitted sinusoid from a scratch copy, which leaves the
 * caller's planes unchanged. Harmonics are judged from fitted amplitudes at multiples of the
 * frequency, folded back into one cycle.
 */
#include "analysis/carrier_judgment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/portable_math.h"
#include "common/frequency.h"

namespace {

// A frequency folded into -65536..65536 on each axis (the samples cannot
// tell it from what it folds to).
double Fold(double s) {
    // fmod keeps the sign of its argument, hence the correction below. For example 70000 becomes
    // 135536, then 4464, and returns as -61072, the same frequency one cycle lower.
    double r = std::fmod(s + kFreqHalfCycleD, kFreqCycleD);
    if (r < 0.0) r += kFreqCycleD;
    return r - kFreqHalfCycleD;
}

// Averages amplitudes without their phases, so a carrier whose phase shifts from plane to plane
// does not cancel itself.
double MeanAmplitude(const std::vector<PlaneRef>& planes, FreqD f) {
    double a = 0.0;
    for (const PlaneRef& p : planes) a += FitCarrierAt(p, f).amplitude;
    return planes.empty() ? 0.0 : a / static_cast<double>(planes.size());
}

// Within `bins` bins of g on both axes, either sign.
bool Near(FreqD a, FreqD g, double binH, double binV, double bins) {
    // A real sinusoid at g is also one at -g. Folding the difference lets frequencies match across
    // the wrap: 65500 and -65500 differ by 131000, which folds to -72.
    for (int sign = -1; sign <= 1; sign += 2) {
        if (std::abs(Fold(a.h - sign * g.h)) < bins * binH &&
            std::abs(Fold(a.v - sign * g.v)) < bins * binV)
            return true;
    }
    return false;
}

// The harmonic's share of the fundamental: its amplitude (the best of a
// half-bin neighbourhood, since k f carries k times f's error) where it
// stands out of the four places two bins beside it, else 0.
double HarmonicShare(const std::vector<PlaneRef>& planes, FreqD f, int k, double fundamental) {
    // The bins come from the first plane, so the list must not be empty; MeasureHarmonics checks
    // that.
    const int32_t w = planes[0].w, h = planes[0].h;
    const double binH = kFreqCycleD / w, binV = kFreqCycleD / h;
    const FreqD g{Fold(k * f.h), Fold(k * f.v)};
    // A multiple that folds onto zero or onto f would measure the picture's mean level or the
    // fundamental itself. With f.h = 43690 and f.v = 0, 2f folds to -43692, which is f again with
    // the sign turned, and 3f folds to -2.
    if (Near(g, FreqD{0.0, 0.0}, binH, binV, 3.0) || Near(g, f, binH, binV, 3.0)) return 0.0;
    double peak = 0.0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            peak = std::max(peak, MeanAmplitude(planes, FreqD{g.h + 0.5 * dx * binH,
                                                              g.v + 0.5 * dy * binV}));
        }
    }
    double around = 0.0;
    around += MeanAmplitude(planes, FreqD{g.h + 2.0 * binH, g.v});
    around += MeanAmplitude(planes, FreqD{g.h - 2.0 * binH, g.v});
    around += MeanAmplitude(planes, FreqD{g.h, g.v + 2.0 * binV});
    around += MeanAmplitude(planes, FreqD{g.h, g.v - 2.0 * binV});
    around *= 0.25;
    // Written as a negation so that a NaN also counts as no harmonic.
    if (!(peak > kHarmonicPeak * around)) return 0.0;
    return fundamental > 0.0 ? peak / fundamental : 0.0;
}

int32_t Rounded(int32_t v, int32_t grid) {
    // nearest multiple of grid, halves up (floor division for negatives)
    const int32_t t = v + grid / 2;
    // Plain division would truncate towards zero and widen the step around it. With grid 16, v =
    // -9 gives t = -1 and returns -1, while v = -8 gives 0. The result is a step number, not a
    // sample value.
    return t >= 0 ? t / grid : -((-t + grid - 1) / grid);
}

}  // namespace

HarmonicMeasure MeasureHarmonics(const std::vector<PlaneRef>& planes, FreqD f) {
    HarmonicMeasure m;
    if (planes.empty() || planes[0].w < 16 || planes[0].h < 16) return m;
    m.fundamental = MeanAmplitude(planes, f);
    if (!(m.fundamental > 0.0)) return m;
    m.second = HarmonicShare(planes, f, 2, m.fundamental);
    m.third = HarmonicShare(planes, f, 3, m.fundamental);
    return m;
}

// Gives the share of the (w - 2) x (h - 2) inner pixels whose whole 3x3 neighbourhood rounds to
// one value.
double FlatShare(const PlaneRef& p, int32_t grid) {
    if (p.w < 3 || p.h < 3 || grid <= 0) return 0.0;
    std::vector<int32_t> r(static_cast<size_t>(p.w) * 3);
    // rows y-1, y, y+1 rounded, in a ring of three
    auto load = [&](int32_t y) {
        // Row y overwrites row y - 3, so rows must be loaded in increasing order.
        int32_t* dst = r.data() + static_cast<size_t>(y % 3) * p.w;
        const int16_t* src = p.data + static_cast<ptrdiff_t>(y) * p.stride;
        for (int32_t x = 0; x < p.w; ++x) dst[x] = Rounded(src[x], grid);
    };
    load(0);
    load(1);
    int64_t flat = 0;
    for (int32_t y = 1; y + 1 < p.h; ++y) {
        load(y + 1);
        const int32_t* a = r.data() + static_cast<size_t>((y - 1) % 3) * p.w;
        const int32_t* b = r.data() + static_cast<size_t>(y % 3) * p.w;
        const int32_t* c = r.data() + static_cast<size_t>((y + 1) % 3) * p.w;
        // a column of three equal values, three such columns in a row equal
        int32_t run = 0;
        int32_t last = 0;
        for (int32_t x = 0; x < p.w; ++x) {
            const bool column = a[x] == b[x] && b[x] == c[x];
            // Two flat columns of different values must not join: the second starts a new run of
            // 1.
            if (column && run > 0 && b[x] == last) {
                ++run;
            } else {
                run = column ? 1 : 0;
            }
            last = b[x];
            // Each block is counted at its right-hand column, so a run of 5 equal columns adds 3.
            if (run >= 3) ++flat;
        }
    }
    return static_cast<double>(flat) / (static_cast<double>(p.w - 2) * (p.h - 2));
}

FlatMeasure MeasureFlatness(const std::vector<PlaneRef>& planes, FreqD f, int32_t grid) {
    FlatMeasure m;
    if (planes.empty()) return m;
    std::vector<int16_t> copy;
    for (const PlaneRef& p : planes) {
        m.before += FlatShare(p, grid);
        copy.resize(static_cast<size_t>(p.w) * p.h);
        for (int32_t y = 0; y < p.h; ++y) {
            std::copy(p.data + static_cast<ptrdiff_t>(y) * p.stride,
                      p.data + static_cast<ptrdiff_t>(y) * p.stride + p.w,
                      copy.data() + static_cast<size_t>(y) * p.w);
        }
        // The copy is packed, so its stride is the width, whatever the source's stride.
        const PlaneRef work{copy.data(), p.w, p.h, p.w};
        // The fit is taken from the source plane and only the copy is altered.
        RemoveCarrierAt(work, f, FitCarrierAt(p, f));
        m.after += FlatShare(work, grid);
    }
    m.before /= static_cast<double>(planes.size());
    m.after /= static_cast<double>(planes.size());
    return m;
}

// The single-plane form of the flatness test, for a caller that already has the fit it means to
// remove.
bool RemovalBreaksFlatness(const PlaneRef& plane, FreqD f, const CarrierFit& fit, int32_t grid) {
    const double before = FlatShare(plane, grid);
    // With too little flat area to judge by, removal is not held against the pattern, and the copy
    // is spared.
    if (!(before >= kFlatShareJudged)) return false;
    std::vector<int16_t> copy(static_cast<size_t>(plane.w) * plane.h);
    for (int32_t y = 0; y < plane.h; ++y) {
        std::copy(plane.data + static_cast<ptrdiff_t>(y) * plane.stride,
                  plane.data + static_cast<ptrdiff_t>(y) * plane.stride + plane.w,
                  copy.data() + static_cast<size_t>(y) * plane.w);
    }
    const PlaneRef work{copy.data(), plane.w, plane.h, plane.w};
    RemoveCarrierAt(work, f, fit);
    return FlatShare(work, grid) < kFlatShareKept * before;
}

// The unit of figure depends on the verdict: levels for the strength verdicts, a fraction for the
// harmonic and flatness ones, so 0.25 prints as 25 %.
std::string PatternReason(PatternVerdict v, double figure) {
    char buf[160];
    switch (v) {
        case PatternVerdict::kTooStrong:
            std::snprintf(buf, sizeof buf,
                          "too strong for interference (%.0f levels): the picture's own content",
                          figure);
            break;
        case PatternVerdict::kTooWeak:
            std::snprintf(buf, sizeof buf, "too weak to show in the samples (%.2f levels)", figure);
            break;
        case PatternVerdict::kHarmonicSeries:
            std::snprintf(buf, sizeof buf,
                          "a harmonic series (2f or 3f at %.0f %% of f): bars, bricks, a grid or "
                          "text",
                          100.0 * figure);
            break;
        case PatternVerdict::kPiecewiseConstant:
            std::snprintf(buf, sizeof buf,
                          "the picture is flat in %.0f %% of it: removing this would paint stripes "
                          "there",
                          100.0 * figure);
            break;
        default:
            std::snprintf(buf, sizeof buf, "a carrier");
            break;
    }
    return buf;
}

// Pairs the verdict with the measure that PatternReason expects for it.
std::string PatternJudgment::Reason() const {
    switch (verdict) {
        case PatternVerdict::kTooStrong:
        case PatternVerdict::kTooWeak:
            return PatternReason(verdict, amplitudeLevels);
        case PatternVerdict::kHarmonicSeries:
            return PatternReason(verdict, harmonics.Share());
        case PatternVerdict::kPiecewiseConstant:
            return PatternReason(verdict, flat.before);
        default:
            return PatternReason(verdict, 0.0);
    }
}

PatternJudgment JudgePattern(const std::vector<PlaneRef>& planes, FreqD f, double amplitude) {
    PatternJudgment j;
    // Sixteen sample units make one level, so an amplitude of 40 is 2.5 levels. Set before any
    // return, since Reason() prints it.
    j.amplitudeLevels = amplitude / 16.0;
    if (planes.empty()) return j;
    if (j.amplitudeLevels > kMaxCarrierLevels) {
        j.verdict = PatternVerdict::kTooStrong;
        return j;
    }
    if (j.amplitudeLevels < kMinCarrierLevels) {
        j.verdict = PatternVerdict::kTooWeak;
        return j;
    }
    j.flat = MeasureFlatness(planes, f);
    // In flat areas of 8-bit samples a carrier under half a level rounds
    // away; where they make much of the picture, such a pattern is shown by
    // nothing there and taken out of nothing.
    if (j.flat.before >= kFlatShareJudged && j.amplitudeLevels < 2.0 * kMinCarrierLevels) {
        // Reported as too weak although it passed the plain minimum above: the bar is doubled only
        // for largely flat pictures.
        j.verdict = PatternVerdict::kTooWeak;
        return j;
    }
    if (j.flat.before >= kFlatShareJudged && j.flat.after < kFlatShareKept * j.flat.before) {
        j.verdict = PatternVerdict::kPiecewiseConstant;
        return j;
    }
    // Left until last as it needs many fits: up to 13 places for each of two harmonics, plus the
    // fundamental, on every plane.
    j.harmonics = MeasureHarmonics(planes, f);
    if (j.harmonics.Share() >= kHarmonicShare) j.verdict = PatternVerdict::kHarmonicSeries;
    return j;
}
