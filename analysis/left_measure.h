// What a removal left: the carrier's power fitted locally, in tiles a few
// periods wide (each field apart where the clip is interlaced), at the
// frequency removed, on the plane before and after removal. Unlike a refit of
// the removal's own fit on its residual, which is about zero by construction,
// this measure can show failure: a whole-frame fit of a carrier whose strength
// varies leaves carrier in the tiles, and a fit that took picture away leaves
// less in the tiles than the picture itself holds there.
//
// The picture holds power at the carrier's frequency too. Its share is
// estimated in the same tiles at four frequencies one cycle per tile beside
// the carrier (where a carrier fitted over whole tiles leaks nothing), and
// what is left of the carrier is how far the tile power after removal is from
// that floor, in either direction, never below the noise of the estimate.
// Plain functions on one plane, no state; sums add up over frames.
#pragma once
#include <cstdint>

#include "analysis/capture_fit.h"

// Tile power sums over one or more planes (frames or fields): per tile
// (i^2 + q^2) / 2, added up.
struct LeftSums {
    double carrier = 0.0;  // at the carrier's frequency
    double floor = 0.0;    // mean of the four frequencies beside it
    double tiles = 0.0;    // tiles summed
    void Add(const LeftSums& o) {
        carrier += o.carrier;
        floor += o.floor;
        tiles += o.tiles;
    }
};

// The tile side for a carrier on a plane of w x h: four periods, at least 16
// pixels, at most half the smaller side (0: the plane is too small).
int32_t LeftTile(FreqD f, int32_t w, int32_t h);

// The sums on one plane at frequency f (of that plane): fields true measures
// the two fields apart at the field frequency. Nothing added when the plane
// is too small for a tile.
LeftSums MeasureLeft(const PlaneRef& plane, FreqD f, bool fields);

// Carrier power in the sums: the distance of the tile power from the
// picture's floor, at least the noise of the floor's estimate.
double CarrierPower(const LeftSums& s);
// The carrier the removal took away, in dB: the carrier power before over
// the carrier power after (CarrierPower of each). 0 when before holds no
// carrier above the noise.
double DbRemoved(const LeftSums& before, const LeftSums& after);
// The carrier left after removal, in dB relative to the carrier before
// (-DbRemoved): a frame whose value is above -20 dB kept a visible carrier.
inline double DbLeft(const LeftSums& before, const LeftSums& after) {
    return -DbRemoved(before, after);
}
