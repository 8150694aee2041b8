#include "analysis/left_measure.h"

#include <algorithm>
#include <cmath>

#include "analysis/portable_math.h"
#include "common/frequency.h"

namespace {

// Sums of one plane (a frame or a field) in tiles of `tile` pixels.
void MeasurePlane(const PlaneRef& p, FreqD f, int32_t tile, LeftSums* s) {
    LocalGrid grid;
    if (tile <= 0 || !FitCarrierLocal(p, f, tile, &grid)) return;
    const double n = static_cast<double>(grid.i.size());
    s->carrier += grid.Power() * n;
    // One whole cycle per tile beside the carrier on either axis: a carrier
    // fitted over whole tiles leaks nothing into these, the picture's
    // texture there is about what it puts at the carrier itself.
    const double d = static_cast<double>(kFreqCycle) / tile;
    const FreqD beside[4] = {{f.h + d, f.v}, {f.h - d, f.v}, {f.h, f.v + d}, {f.h, f.v - d}};
    double floor = 0.0;
    for (const FreqD& g : beside) {
        if (FitCarrierLocal(p, g, tile, &grid)) floor += grid.Power() * n;
    }
    s->floor += 0.25 * floor;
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

LeftSums MeasureLeft(const PlaneRef& plane, FreqD f, bool fields) {
    LeftSums s;
    if (plane.data == nullptr || plane.w <= 0 || plane.h <= 0) return s;
    if (fields && plane.h >= 4) {
        const FreqD ff = FieldFreq(f);
        for (int parity = 0; parity < 2; ++parity) {
            const PlaneRef part = FieldOf(plane, parity);
            MeasurePlane(part, ff, LeftTile(ff, part.w, part.h), &s);
        }
    } else {
        MeasurePlane(plane, f, LeftTile(f, plane.w, plane.h), &s);
    }
    return s;
}

double CarrierPower(const LeftSums& s) {
    if (!(s.tiles > 0.0)) return 0.0;
    // Tiles half a tile apart: about a quarter of them are independent. The
    // tile power and the floor each scatter by about their mean over the
    // root of that; the carrier is not told from the floor closer than
    // twice the scatter of their difference.
    const double noise = 2.0 * s.floor * std::sqrt(5.0 / s.tiles);
    return std::max(std::abs(s.carrier - s.floor), noise) / s.tiles;
}

double DbRemoved(const LeftSums& before, const LeftSums& after) {
    const double b = CarrierPower(before);
    if (!(b > 0.0)) return 0.0;
    const double a = std::max(CarrierPower(after), b * 1e-10);
    return 10.0 * std::log10(b / a);
}
