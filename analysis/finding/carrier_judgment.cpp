#include "analysis/finding/carrier_judgment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/portable_math.h"
#include "common/frequency.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Units per pixel by which a clear match beats a shift two or eight pixels
// off, beyond twice its own difference.
constexpr double kClearMatch = 2.0;
// Shifts searched at full resolution before the coarse search (pixels).
constexpr int32_t kNearShift = 6;

// A frequency folded into -65536..65536 on each axis (the samples cannot
// tell it from what it folds to).
double Fold(double s) {
    double r = std::fmod(s + kFreqHalfCycleD, kFreqCycleD);
    if (r < 0.0) r += kFreqCycleD;
    return r - kFreqHalfCycleD;
}

double MeanAmplitude(const std::vector<PlaneRef>& planes, FreqD f) {
    double a = 0.0;
    for (const PlaneRef& p : planes) a += FitCarrierAt(p, f).amplitude;
    return planes.empty() ? 0.0 : a / static_cast<double>(planes.size());
}

// Within `bins` bins of g on both axes, either sign.
bool Near(FreqD a, FreqD g, double binH, double binV, double bins) {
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
    const int32_t w = planes[0].w, h = planes[0].h;
    const double binH = kFreqCycleD / w, binV = kFreqCycleD / h;
    const FreqD g{Fold(k * f.h), Fold(k * f.v)};
    if (Near(g, FreqD{0.0, 0.0}, binH, binV, 3.0) || Near(g, f, binH, binV, 3.0)) return 0.0;
    double peak = 0.0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            peak = std::max(
                peak, MeanAmplitude(planes, FreqD{g.h + 0.5 * dx * binH, g.v + 0.5 * dy * binV}));
        }
    }
    double around = 0.0;
    around += MeanAmplitude(planes, FreqD{g.h + 2.0 * binH, g.v});
    around += MeanAmplitude(planes, FreqD{g.h - 2.0 * binH, g.v});
    around += MeanAmplitude(planes, FreqD{g.h, g.v + 2.0 * binV});
    around += MeanAmplitude(planes, FreqD{g.h, g.v - 2.0 * binV});
    around *= 0.25;
    if (!(peak > kHarmonicPeak * around)) return 0.0;
    return fundamental > 0.0 ? peak / fundamental : 0.0;
}

int32_t Rounded(int32_t v, int32_t grid) {
    // nearest multiple of grid, halves up (floor division for negatives)
    const int32_t t = v + grid / 2;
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

double FlatShare(const PlaneRef& p, int32_t grid) {
    if (p.w < 3 || p.h < 3 || grid <= 0) return 0.0;
    std::vector<int32_t> r(static_cast<size_t>(p.w) * 3);
    std::vector<uint8_t> col(static_cast<size_t>(p.w));
    // a power of two rounds by a shift (floor division, as Rounded)
    int32_t shift = -1;
    if ((grid & (grid - 1)) == 0) {
        shift = 0;
        while ((1 << shift) < grid) ++shift;
    }
    // rows y-1, y, y+1 rounded, in a ring of three
    auto load = [&](int32_t y) {
        int32_t* dst = r.data() + static_cast<size_t>(y % 3) * p.w;
        const int16_t* src = p.data + static_cast<ptrdiff_t>(y) * p.stride;
        if (shift >= 0) {
            const int32_t half = grid / 2;
            for (int32_t x = 0; x < p.w; ++x) dst[x] = (src[x] + half) >> shift;
        } else {
            for (int32_t x = 0; x < p.w; ++x) dst[x] = Rounded(src[x], grid);
        }
    };
    load(0);
    load(1);
    int64_t flat = 0;
    for (int32_t y = 1; y + 1 < p.h; ++y) {
        load(y + 1);
        const int32_t* a = r.data() + static_cast<size_t>((y - 1) % 3) * p.w;
        const int32_t* b = r.data() + static_cast<size_t>(y % 3) * p.w;
        const int32_t* c = r.data() + static_cast<size_t>((y + 1) % 3) * p.w;
        // a column of three equal values, three such columns in a row equal:
        // col[x] says column x is one value and equals column x-1's
        uint8_t* q = col.data();
        q[0] = 0;
        for (int32_t x = 1; x < p.w; ++x)
            q[x] = static_cast<uint8_t>((a[x] == b[x]) & (b[x] == c[x]) & (a[x - 1] == b[x - 1]) &
                                        (b[x - 1] == c[x - 1]) & (b[x] == b[x - 1]));
        int32_t row = 0;
        for (int32_t x = 2; x < p.w; ++x) row += q[x] & q[x - 1];
        flat += row;
    }
    return static_cast<double>(flat) / (static_cast<double>(p.w - 2) * (p.h - 2));
}

FlatMeasure MeasureFlatness(const std::vector<PlaneRef>& planes, FreqD f, const AnalysisKernels& k,
                            int32_t grid) {
    FlatMeasure m;
    if (planes.empty()) return m;
    std::vector<int16_t> copy;
    for (const PlaneRef& p : planes) {
        m.before += FlatShare(p, grid);
        CopyOut(p, &copy);
        const PlaneRef work{copy.data(), p.w, p.h, p.w};
        RemoveCarrierAt(work, f, FitCarrierAt(p, f), k);
        m.after += FlatShare(work, grid);
    }
    m.before /= static_cast<double>(planes.size());
    m.after /= static_cast<double>(planes.size());
    return m;
}

bool RemovalBreaksFlatness(const PlaneRef& plane, FreqD f, const CarrierFit& fit,
                           const AnalysisKernels& k, int32_t grid) {
    const double before = FlatShare(plane, grid);
    if (!(before >= kFlatShareJudged)) return false;
    std::vector<int16_t> copy;
    CopyOut(plane, &copy);
    const PlaneRef work{copy.data(), plane.w, plane.h, plane.w};
    RemoveCarrierAt(work, f, fit, k);
    return FlatShare(work, grid) < kFlatShareKept * before;
}

namespace {

// Mean of 4 x 4 blocks of the centre crop (x0, y0, cw x ch) of a plane.
std::vector<double> Blocks(const PlaneRef& p, int32_t x0, int32_t y0, int32_t bw, int32_t bh) {
    std::vector<double> out(static_cast<size_t>(bw) * bh, 0.0);
    for (int32_t by = 0; by < bh; ++by) {
        for (int32_t bx = 0; bx < bw; ++bx) {
            double s = 0.0;
            for (int32_t y = 0; y < 4; ++y) {
                const int16_t* row = p.data + static_cast<ptrdiff_t>(y0 + 4 * by + y) * p.stride;
                for (int32_t x = 0; x < 4; ++x) s += row[x0 + 4 * bx + x];
            }
            out[static_cast<size_t>(by) * bw + bx] = s / 16.0;
        }
    }
    return out;
}

// The crop two planes are matched on: the centre of a, `reach` clear of
// every edge, in whole 4 x 4 blocks.
struct ShiftCrop {
    const PlaneRef* a;
    const PlaneRef* b;
    int32_t cw, ch;  // size
    int32_t x0, y0;  // top left in b (and in a, unshifted)
    int32_t bw, bh;  // in blocks
    int32_t r4;      // the reach in blocks
};

// False where the planes are too small to match or differ in size.
bool CropFor(const PlaneRef& a, const PlaneRef& b, int32_t reach, ShiftCrop* c) {
    const int32_t cw = std::min<int32_t>(a.w - 2 * reach - 8, 384) / 4 * 4,
                  ch = std::min<int32_t>(a.h - 2 * reach - 8, 384) / 4 * 4;
    if (cw < 64 || ch < 64 || a.w != b.w || a.h != b.h) return false;
    const int32_t x0 = (a.w - cw) / 2 / 4 * 4, y0 = (a.h - ch) / 2 / 4 * 4;
    *c = ShiftCrop{&a, &b, cw, ch, x0, y0, cw / 4, ch / 4, (reach + 3) / 4};
    return true;
}

// Sum of absolute differences between b's crop and a's shifted by (sx, sy),
// on every other row.
double CropSad(const ShiftCrop& c, int32_t sx, int32_t sy) {
    const PlaneRef &a = *c.a, &b = *c.b;
    double s = 0.0;
    for (int32_t y = 0; y < c.ch; y += 2) {
        const int16_t* ra = a.data + static_cast<ptrdiff_t>(c.y0 + sy + y) * a.stride + c.x0 + sx;
        const int16_t* rb = b.data + static_cast<ptrdiff_t>(c.y0 + y) * b.stride + c.x0;
        for (int32_t x = 0; x < c.cw; ++x) s += std::abs(ra[x] - rb[x]);
    }
    return s;
}

// a's crop shifted by (sx, sy) lies inside a with a pixel to spare.
bool CropInside(const ShiftCrop& c, int32_t sx, int32_t sy) {
    const PlaneRef& a = *c.a;
    return c.x0 + sx - 1 >= 0 && c.y0 + sy - 1 >= 0 && c.x0 + sx + c.cw + 1 <= a.w &&
           c.y0 + sy + c.ch + 1 <= a.h;
}

// The whole-pixel shift within `radius` of (cx, cy) that matches best; its
// difference in *sad, negative where no shift there fits inside.
void BestShiftAround(const ShiftCrop& c, int32_t cx, int32_t cy, int32_t radius, int32_t* bx,
                     int32_t* by, double* sad) {
    for (int32_t sy = cy - radius; sy <= cy + radius; ++sy) {
        for (int32_t sx = cx - radius; sx <= cx + radius; ++sx) {
            if (!CropInside(c, sx, sy)) continue;
            const double v = CropSad(c, sx, sy);
            if (*sad < 0.0 || v < *sad) {
                *sad = v;
                *bx = sx;
                *by = sy;
            }
        }
    }
}

// The coarse search: b's crop against a's blocks shifted by whole blocks.
// False where no shift stands out of the others.
bool CoarseBlockShift(const ShiftCrop& c, int32_t* bestX, int32_t* bestY) {
    const PlaneRef &a = *c.a, &b = *c.b;
    const std::vector<double> pb = Blocks(b, c.x0, c.y0, c.bw, c.bh);
    double best = -1.0, total = 0.0;
    int32_t tried = 0;
    for (int32_t sy = -c.r4; sy <= c.r4; ++sy) {
        for (int32_t sx = -c.r4; sx <= c.r4; ++sx) {
            const int32_t ax = c.x0 + 4 * sx, ay = c.y0 + 4 * sy;
            if (ax < 0 || ay < 0 || ax + c.cw > a.w || ay + c.ch > a.h) continue;
            const std::vector<double> pa = Blocks(a, ax, ay, c.bw, c.bh);
            double sad = 0.0;
            for (size_t i = 0; i < pa.size(); ++i) sad += std::abs(pa[i] - pb[i]);
            total += sad;
            ++tried;
            if (best < 0.0 || sad < best) {
                best = sad;
                *bestX = 4 * sx;
                *bestY = 4 * sy;
            }
        }
    }
    return tried >= 2 && best < 0.9 * total / tried;
}

// A clear match on both axes: two pixels off either way costs more (on
// stripes along one axis, or a flat picture, any shift along it fits) by
// twice as much, and an eighth of a level per pixel at least (what is left
// of a carrier taken off must not decide it).
bool ClearOnBothAxes(const ShiftCrop& c, int32_t fx, int32_t fy, double fine) {
    const double margin = kClearMatch * 0.5 * c.cw * c.ch;
    for (const int32_t off : {2, 8}) {
        for (int k = 0; k < 4; ++k) {
            const int32_t sx = fx + (k == 0 ? off : (k == 1 ? -off : 0)),
                          sy = fy + (k == 2 ? off : (k == 3 ? -off : 0));
            if (CropInside(c, sx, sy) && !(CropSad(c, sx, sy) > 2.0 * fine + margin)) return false;
        }
    }
    return true;
}

// The vertex of the parabola through differences m, c, p at -1, 0, +1,
// within half a pixel.
double ParabolaVertex(double m, double c, double p) {
    const double d = m - 2.0 * c + p;
    return d > 0.0 ? std::clamp(0.5 * (m - p) / d, -0.5, 0.5) : 0.0;
}

}  // namespace

bool PictureShift(const PlaneRef& a, const PlaneRef& b, int32_t reach, double* dx, double* dy) {
    ShiftCrop crop;
    if (!CropFor(a, b, reach, &crop)) return false;
    // Slow motion first: whole pixels within kNearShift of no shift at full
    // resolution (4 x 4 means would blur a fine texture, the picture's only
    // content at times, into ambiguity); farther, the coarse search on the
    // means, then whole pixels within 4 of it.
    int32_t bestX = 0, bestY = 0, radius = 0;
    double near = -1.0;
    BestShiftAround(crop, 0, 0, kNearShift, &bestX, &bestY, &near);
    if (std::abs(bestX) == kNearShift || std::abs(bestY) == kNearShift) {
        if (!CoarseBlockShift(crop, &bestX, &bestY)) return false;
        radius = 4;
    }
    double fine = -1.0;
    int32_t fx = bestX, fy = bestY;
    BestShiftAround(crop, bestX, bestY, radius, &fx, &fy, &fine);
    if (fine < 0.0) return false;
    if (!ClearOnBothAxes(crop, fx, fy, fine)) return false;
    *dx = fx + (CropInside(crop, fx - 1, fy) && CropInside(crop, fx + 1, fy)
                    ? ParabolaVertex(CropSad(crop, fx - 1, fy), fine, CropSad(crop, fx + 1, fy))
                    : 0.0);
    *dy = fy + (CropInside(crop, fx, fy - 1) && CropInside(crop, fx, fy + 1)
                    ? ParabolaVertex(CropSad(crop, fx, fy - 1), fine, CropSad(crop, fx, fy + 1))
                    : 0.0);
    return true;
}

MotionMeasure MeasureMotion(const std::vector<PlaneRef>& planes, FreqD f,
                            const AnalysisKernels& kernels, const std::vector<FreqD>& narrowband) {
    MotionMeasure m;
    const double step = kPi / kFreqHalfCycleD;  // radians per frequency step and pixel
    const int32_t reach =
        planes.empty() ? 0 : std::min<int32_t>(48, std::min(planes[0].w, planes[0].h) / 6);
    // The shift is the picture's without the pattern: matched as they are,
    // the planes would line up the pattern itself where it is strong.
    std::vector<FreqD> off = narrowband;
    off.insert(off.begin(), f);
    std::vector<std::vector<int16_t>> store(planes.size());
    std::vector<PlaneRef> without;
    for (size_t k = 0; k < planes.size(); ++k) {
        const PlaneRef& p = planes[k];
        CopyOut(p, &store[k]);
        without.push_back(PlaneRef{store[k].data(), p.w, p.h, p.w});
        // each in local windows four periods wide, so that a pattern that
        // varies over the picture is taken off too
        for (const FreqD& g : off) {
            const double period = kFreqCycleD / std::max(1.0, std::hypot(g.h, g.v));
            const int32_t window =
                std::max<int32_t>(16, static_cast<int32_t>(std::lround(4.0 * period)));
            LocalGrid grid;
            const PlaneRef& w = without.back();
            if (FitCarrierLocal(w, g, window, &grid, kernels)) {
                RemoveCarrierLocal(w, g, grid, kernels);
            } else {
                RemoveCarrierAt(w, g, FitCarrierAt(w, g), kernels);
            }
        }
    }
    // each plane against the first (a slow pan moves a pattern clearly only
    // over several frames); a shift at the edge of the search is no match
    for (size_t k = 1; k < planes.size(); ++k) {
        double dx = 0.0, dy = 0.0;
        if (!PictureShift(without[0], without[k], reach, &dx, &dy)) continue;
        if (std::abs(dx) > reach - 4 || std::abs(dy) > reach - 4) continue;
        const double moved = WrapRadians((f.h * dx + f.v * dy) * step);
        if (!(std::abs(moved) >= kMovedPhase)) continue;
        const CarrierFit a = FitCarrierAt(planes[0], f), b = FitCarrierAt(planes[k], f);
        if (!(a.amplitude > 0.0) || !(b.amplitude > 0.0)) continue;
        const double stepped = WrapRadians(PortableAtan2(-b.q, b.i) - PortableAtan2(-a.q, a.i));
        const double off = std::abs(WrapRadians(stepped - moved));
        ++m.counted;
        if (off <= kFollowPhase) ++m.agreed;
        m.worst = std::max(m.worst, off);
    }
    return m;
}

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
        case PatternVerdict::kMovesWithPicture:
            std::snprintf(buf, sizeof buf,
                          "moves with the picture (its phase follows the picture's shift on %d "
                          "frames): the picture's own texture",
                          static_cast<int>(figure));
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

std::string PatternJudgment::Reason() const {
    switch (verdict) {
        case PatternVerdict::kTooStrong:
        case PatternVerdict::kTooWeak:
            return PatternReason(verdict, amplitudeLevels);
        case PatternVerdict::kHarmonicSeries:
            return PatternReason(verdict, harmonics.Share());
        case PatternVerdict::kPiecewiseConstant:
            return PatternReason(verdict, flat.before);
        case PatternVerdict::kMovesWithPicture:
            return PatternReason(verdict, motion.counted);
        default:
            return PatternReason(verdict, 0.0);
    }
}

PatternJudgment JudgePattern(const std::vector<PlaneRef>& planes, FreqD f, double amplitude,
                             const AnalysisKernels& k, const std::vector<FreqD>& narrowband) {
    PatternJudgment j;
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
    j.flat = MeasureFlatness(planes, f, k);
    // In flat areas of 8-bit samples a carrier under half a level rounds
    // away; where they make much of the picture, such a pattern is shown by
    // nothing there and taken out of nothing.
    if (j.flat.before >= kFlatShareJudged && j.amplitudeLevels < 2.0 * kMinCarrierLevels) {
        j.verdict = PatternVerdict::kTooWeak;
        return j;
    }
    if (j.flat.before >= kFlatShareJudged && j.flat.after < kFlatShareKept * j.flat.before) {
        j.verdict = PatternVerdict::kPiecewiseConstant;
        return j;
    }
    j.harmonics = MeasureHarmonics(planes, f);
    if (j.harmonics.Share() >= kHarmonicShare) {
        j.verdict = PatternVerdict::kHarmonicSeries;
        return j;
    }
    j.motion = MeasureMotion(planes, f, k, narrowband);
    if (j.motion.Follows()) j.verdict = PatternVerdict::kMovesWithPicture;
    return j;
}

bool IsFieldAlias(const DetectedCarrier& a, const DetectedCarrier& b, int32_t w, int32_t h) {
    const double binH = kFreqCycleD / w, binV = kFreqCycleD / h;
    for (int sign = -1; sign <= 1; sign += 2) {
        if (std::abs(Fold(a.hFreq - sign * b.hFreq)) < 2.0 * binH &&
            std::abs(Fold(a.vFreq + kFreqHalfCycleD - sign * b.vFreq)) < 2.0 * binV)
            return true;
    }
    return false;
}

std::vector<DetectedCarrier> FoldFieldAliases(const std::vector<DetectedCarrier>& found, int32_t w,
                                              int32_t h, std::vector<DetectedCarrier>* aliases) {
    std::vector<DetectedCarrier> out;
    aliases->clear();
    std::vector<bool> used(found.size(), false);
    for (size_t k = 0; k < found.size(); ++k) {
        if (used[k]) continue;
        DetectedCarrier alias{};
        for (size_t j = k + 1; j < found.size(); ++j) {
            if (!used[j] && found[j].channel == found[k].channel &&
                IsFieldAlias(found[k], found[j], w, h)) {
                used[j] = true;
                alias = found[j];
                break;
            }
        }
        DetectedCarrier main = found[k];
        if (alias.hFreq != 0 || alias.vFreq != 0) {
            if (std::abs(alias.vFreq) < std::abs(main.vFreq)) std::swap(main, alias);
            main.confidence = std::max(main.confidence, alias.confidence);
        }
        out.push_back(main);
        aliases->push_back(alias);
    }
    return out;
}
