#include "analysis/measuring/left_measure.h"

#include <algorithm>
#include <cmath>

#include "common/portable_math.h"
#include "common/frequency.h"

namespace {

// Sums of one plane (a frame or a field) in tiles of `tile` pixels.
void MeasurePlane(const PlaneRef& p, FreqD f, int32_t tile, LeftSums* s,
                  const AnalysisKernels& kernels) {
    LocalGrid grid;
    if (tile <= 0 || !FitCarrierLocal(p, f, tile, &grid, kernels)) return;
    const double n = static_cast<double>(grid.i.size());
    s->carrier += grid.Power() * n;
    // One whole cycle per tile beside the carrier on either axis: a carrier
    // fitted over whole tiles leaks nothing into these, the picture's
    // texture there is about what it puts at the carrier itself.
    const double d = kFreqCycleD / tile;
    const FreqD beside[4] = {{f.h + d, f.v}, {f.h - d, f.v}, {f.h, f.v + d}, {f.h, f.v - d}};
    // A picture's power falls off away from DC: the geometric mean of each
    // pair either side follows that slope where their plain mean would lean
    // to the side nearer DC.
    double side[4] = {0.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < 4; ++k) {
        if (FitCarrierLocal(p, beside[k], tile, &grid, kernels)) side[k] = grid.Power() * n;
    }
    s->floor += 0.5 * (std::sqrt(side[0] * side[1]) + std::sqrt(side[2] * side[3]));
    s->tiles += n;
}

}  // namespace

int32_t LeftTile(FreqD f, int32_t w, int32_t h) {
    const double norm = PortableHypot(f.h, f.v);
    const int32_t limit = std::min(w, h) / 2;
    if (!(norm > 0.0) || limit < 8) return 0;
    const double period = kFreqCycle / norm;
    const int32_t tile = std::max(16, static_cast<int32_t>(std::ceil(4.0 * period)));
    return std::min(tile, limit);
}

namespace {

// A large plane is measured on bands of rows spread over it, about
// kMeasurePixels in all: each band is tiled as the plane would be (a tile's
// power does not depend on where the phase is counted from).
constexpr double kMeasurePixels = 400000.0;

void MeasureBands(const PlaneRef& p, FreqD f, LeftSums* s, const AnalysisKernels& kernels) {
    const int32_t tile = LeftTile(f, p.w, p.h);
    if (tile <= 0) return;
    const double pixels = static_cast<double>(p.w) * p.h;
    const int32_t bandH = std::min(p.h, 2 * tile);
    const int32_t bands = pixels <= kMeasurePixels
                              ? 1
                              : std::max<int32_t>(1, static_cast<int32_t>(kMeasurePixels /
                                                                          (double(p.w) * bandH)));
    if (bands == 1 && pixels <= kMeasurePixels) {
        MeasurePlane(p, f, tile, s, kernels);
        return;
    }
    for (int32_t b = 0; b < bands; ++b) {
        // the middles of equal parts of the plane
        const int32_t y0 = static_cast<int32_t>(
            (static_cast<int64_t>(2 * b + 1) * (p.h - bandH)) / (2 * bands));
        const PlaneRef band{p.data + static_cast<ptrdiff_t>(y0) * p.stride, p.w, bandH, p.stride};
        MeasurePlane(band, f, tile, s, kernels);
    }
}

}  // namespace

LeftSums MeasureLeft(const PlaneRef& plane, FreqD f, bool fields, const AnalysisKernels& kernels) {
    LeftSums s;
    if (plane.data == nullptr || plane.w <= 0 || plane.h <= 0) return s;
    if (fields && plane.h >= 4) {
        const FreqD ff = FieldFreq(f);
        for (int parity = 0; parity < 2; ++parity)
            MeasureBands(FieldOf(plane, parity), ff, &s, kernels);
    } else {
        MeasureBands(plane, f, &s, kernels);
    }
    return s;
}

LeftSums MeasureAfter(const PlaneRef& plane, FreqD f, bool fields, const LeftSums& before,
                      double taken, const AnalysisKernels& kernels) {
    LeftSums s = MeasureLeft(plane, f, fields, kernels);
    // A carrier whose phase or strength wanders has side bands, which the
    // frequencies beside it pick up before removal; a local fit takes some
    // of the picture there after it. The lower of the two is the nearer.
    s.floor = std::min(s.floor, before.floor);
    s.taken = taken * s.floor;
    return s;
}

double PictureTaken(FreqD f, int32_t w, int32_t h, bool fields, bool local, int32_t window) {
    if (!local || window <= 0) return 0.0;
    const FreqD pf = fields ? FieldFreq(f) : f;
    const int32_t tile = LeftTile(pf, w, fields ? h / 2 : h);
    if (tile <= 0) return 0.0;
    // A window's estimate of the picture's own content at the frequency has
    // the power a tile of its size holds there (areas in proportion); the
    // median of 3 x 3 windows half a window apart keeps about 0.4 of it;
    // windows smaller than a tile scatter within it and average out to the
    // same share.
    const double r = static_cast<double>(tile) / window;
    return 0.5 * std::min(1.0, r * r);
}

double CarrierPower(const LeftSums& s) {
    if (!(s.tiles > 0.0)) return 0.0;
    // Tiles half a tile apart: about a quarter of them are independent. The
    // tile power and the floor each scatter by about their mean over the
    // root of that; the carrier is not told from the floor closer than
    // twice the scatter of their difference.
    const double noise = 2.0 * s.floor * std::sqrt(5.0 / s.tiles);
    const double left = std::abs(s.carrier - (s.floor - s.taken)) + s.taken;
    return std::max(left, noise) / s.tiles;
}

double ClaimedLeft(const LeftSums& s) {
    if (!(s.tiles > 0.0)) return 0.0;
    return std::max(CarrierPower(s), s.floor / s.tiles);
}

bool CarrierAboveFloor(const LeftSums& s) {
    return s.tiles > 0.0 && CarrierPower(s) > s.floor / s.tiles;
}

bool FellShort(const LeftSums& before, const LeftSums& after, double shortDb) {
    return before.carrier > 2.0 * before.floor && CarrierAboveFloor(after) &&
           DbLeft(before, after) > shortDb;
}

double DbRemoved(const LeftSums& before, const LeftSums& after) {
    const double b = CarrierPower(before);
    if (!(b > 0.0)) return 0.0;
    const double a = std::max(ClaimedLeft(after), b * 1e-10);
    const double db = 10.0 * std::log10(b / a);
    // under the picture's level before and after: nothing to tell
    return db < 0.0 && !CarrierAboveFloor(after) ? 0.0 : db;
}
