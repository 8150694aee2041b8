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

#include "analysis/fitting/fine_fit.h"

// Tile power sums over one or more planes (frames or fields): per tile
// (i^2 + q^2) / 2, added up.
struct LeftSums {
    double carrier = 0.0;  // at the carrier's frequency
    double floor = 0.0;    // the picture's own there: from the four frequencies beside it
    double tiles = 0.0;    // tiles summed
    // After a removal: the share of the floor the removal is expected to
    // have taken with the carrier (a local fit takes the picture's own
    // content at the carrier's frequency in its windows); it counts as left.
    double taken = 0.0;
    void Add(const LeftSums& o) {
        carrier += o.carrier;
        floor += o.floor;
        tiles += o.tiles;
        taken += o.taken;
    }
};

// The tile side for a carrier on a plane of w x h: four periods, at least 16
// pixels, at most half the smaller side (0: the plane is too small).
int32_t LeftTile(FreqD f, int32_t w, int32_t h);

// The sums on one plane at frequency f (of that plane): fields true measures
// the two fields apart at the field frequency. A plane of more than about
// 0.4 million pixels is measured on bands of rows spread over it. Nothing
// added when the plane is too small for a tile.
LeftSums MeasureLeft(const PlaneRef& plane, FreqD f, bool fields, const AnalysisKernels& kernels);

// The sums after a removal: the tile power measured on the plane after, the
// picture's floor from the plane before (the removal may have touched the
// frequencies beside the carrier too), and what the fit is expected to have
// taken of it (PictureTaken).
LeftSums MeasureAfter(const PlaneRef& plane, FreqD f, bool fields, const LeftSums& before,
                      double taken, const AnalysisKernels& kernels);
// The share of the picture's own power at the carrier's frequency, in the
// measure's tiles, that a local fit in windows of `window` pixels takes with
// the carrier (0 for the whole-frame fit: one sinusoid over the frame).
double PictureTaken(FreqD f, int32_t w, int32_t h, bool fields, bool local, int32_t window);

// Carrier power per tile in the sums: the distance of the tile power from
// the picture's floor less what the removal took of it, plus that taken
// share; never less than the scatter of the floor's estimate. This compares
// fits (the one that leaves least).
double CarrierPower(const LeftSums& s);
// What may be claimed as left: CarrierPower, but never less than the
// picture's own power at the frequency. Below that level the output alone
// cannot tell carrier from picture (nor from what a lossy codec took of the
// picture there), so a claim of removal stops at the carrier's strength over
// the picture's.
double ClaimedLeft(const LeftSums& s);
// True when what is left stands above the picture's own power at the
// frequency: a carrier that can still be seen. Otherwise DbRemoved is a
// lower bound (the claim stops at the picture's level).
bool CarrierAboveFloor(const LeftSums& s);
// A frame removed whose carrier was clearly there (above twice the floor)
// and that kept more than `shortDb` of it, standing above the picture: a
// removal that fell short.
bool FellShort(const LeftSums& before, const LeftSums& after, double shortDb);
// The carrier the removal took away, in dB: the carrier power before
// (CarrierPower) over what is left (ClaimedLeft). 0 when before holds no
// carrier above the noise.
double DbRemoved(const LeftSums& before, const LeftSums& after);
// The carrier left after removal, in dB relative to the carrier before
// (-DbRemoved): a frame whose value is above -20 dB kept a visible carrier.
inline double DbLeft(const LeftSums& before, const LeftSums& after) {
    return -DbRemoved(before, after);
}
