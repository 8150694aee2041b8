// What a removal left: the carrier's pattern at the frequency removed, with a
// smooth complex envelope (Legendre terms of order 2 in x and y: 1, u, v, uv,
// u^2, v^2 over the plane; each field apart where the clip is interlaced),
// fitted to the plane before and after removal. Unlike a refit of the
// removal's own fit on its residual, which is about zero by construction,
// this measure can show failure both ways: a whole-frame fit of a carrier
// whose strength varies leaves carrier in the envelope's other terms, a fit
// at the wrong frequency leaves the carrier where it was, and a removal of
// something that was no carrier finds nothing before it to have removed.
//
// The picture holds power at the carrier's frequency too, and an envelope
// smooth over the whole plane holds little of it (six terms, where tiles a
// few periods wide hold one term per tile). Its share is estimated from the
// same six terms, tapered so that the carrier leaks nothing into them, at
// four frequencies six cycles across the plane beside the carrier; what is
// left is the envelope's power after removal less the picture's share that
// the removal did not take, plus the share it took with the carrier (a
// removal that takes picture content at the frequency damages the picture
// there). Never below the scatter of that estimate.
// Plain functions on one plane, no state; sums add up over frames.
#pragma once
#include <cstdint>

#include "analysis/fitting/fine_fit.h"

// Envelope power sums over one or more parts (frames or fields): per part the
// envelope's mean |E|^2 / 2 per pixel (the square of a steady carrier's peak
// amplitude over two), added up.
struct LeftSums {
    double carrier = 0.0;  // at the carrier's frequency
    double floor = 0.0;    // the picture's own expected there (from the four beside it)
    double spread = 0.0;   // the floors' squares over the terms: the scatter of the estimate
    double parts = 0.0;    // parts summed
    // After a removal: the share of the floor the removal is expected to
    // have taken with the carrier (the whole-frame fit takes one of the
    // envelope's six terms, a local fit all of them); it counts as left.
    double taken = 0.0;
    // The picture's share the removal left in the envelope (the floor before
    // removal), which the envelope's power holds besides any carrier.
    double kept = 0.0;
    // The grid the samples before removal lie on (units per output code and
    // its offset; 0: none found). The output is written on it, which rounds
    // the removed pattern: a carrier of a few levels rounded to whole levels
    // keeps a few per cent of itself, at its own frequency. The measure after
    // removal reads the plane rounded to this grid.
    int32_t step = 0, offset = 0;
    void Add(const LeftSums& o) {
        carrier += o.carrier;
        floor += o.floor;
        spread += o.spread;
        parts += o.parts;
        taken += o.taken;
        kept += o.kept;
    }
};

// Terms of the envelope per part.
constexpr int kEnvelopeTerms = 6;
// A part of fewer pixels holds one term, untapered: the picture's share in
// each term grows as the part shrinks (a term spans one cycle across the
// part), and on a small part six tapered terms hold so much of it that its
// beat with the carrier swings one frame's figure by half the carrier. One
// flat term is the whole-frame fit's own estimate.
constexpr int64_t kSmoothPartPixels = 100 * 100;
// The envelope's terms on a part of w x h pixels (1 or kEnvelopeTerms).
int EnvelopeTermsOf(int32_t w, int32_t h);
// Cycles across the part between the carrier and the frequencies its floor is
// read at.
constexpr double kFloorCycles = 6.0;

// The sums on one plane at frequency f (of that plane): fields true measures
// the two fields apart at the field frequency. Nothing added when the plane
// is smaller than 8 x 8 (a field 8 x 4).
LeftSums MeasureLeft(const PlaneRef& plane, FreqD f, bool fields);

// The sums after a removal: the envelope measured on the plane after, the
// picture's floor the lower of the plane before's and after's (a carrier
// whose phase wanders has side bands that reach the frequencies beside it
// before removal; a local fit takes some of the picture there), and the
// share of it the fit is expected to have taken (PictureTaken).
LeftSums MeasureAfter(const PlaneRef& plane, FreqD f, bool fields, const LeftSums& before,
                      double taken);
// The share of the envelope's terms at the carrier's frequency that a
// removal takes with the carrier: the whole-frame fit one of six, a local fit
// in windows of `window` pixels as many as the windows can follow (all six
// once the plane holds three windows each way). w x h: the frame.
double PictureTaken(FreqD f, int32_t w, int32_t h, bool fields, bool local, int32_t window);

// Carrier power per part in the sums: the envelope's power less the picture's
// share that is not taken, plus the taken share; never less than twice the
// scatter of that estimate. This compares fits (the one that leaves least).
double CarrierPower(const LeftSums& s);
// What may be claimed as left: CarrierPower (its floor is the scatter of the
// picture's estimate, below which the output cannot tell carrier from
// picture: the claim is then a lower bound).
double ClaimedLeft(const LeftSums& s);
// The two sides of CarrierPower per part: the carrier the envelope holds
// beyond the picture's share (never below 0), and the level under which it
// cannot be told from the picture (the scatter of that share, and the share
// the fit took).
double ResidualPower(const LeftSums& s);
double PictureLevel(const LeftSums& s);
// True when what is left stands clear of the scatter of the picture's share:
// a carrier that can still be measured. Otherwise DbRemoved is a lower bound.
bool CarrierAboveFloor(const LeftSums& s);
// Before a removal: a carrier stands clearly out of the picture's share at
// its frequency (four times the scatter of the estimate, and more than the
// picture holds there).
bool CarrierPresent(const LeftSums& before);
// A frame left short: it held a carrier (CarrierPresent) that was not
// removed, or kept more than `shortDb` of it (the default fit's limit); or
// it was removed while it held no carrier (what was taken was picture).
// `removed`: the frame's removal was applied.
bool FellShort(const LeftSums& before, const LeftSums& after, bool removed, double shortDb);
// The carrier the removal took away, in dB: the carrier power before
// (CarrierPower) over what is left (ClaimedLeft). 0 when before holds no
// carrier above the noise.
double DbRemoved(const LeftSums& before, const LeftSums& after);
// The carrier left after removal, in dB relative to the carrier before
// (-DbRemoved): a frame whose value is above -20 dB kept a visible carrier.
inline double DbLeft(const LeftSums& before, const LeftSums& after) {
    return -DbRemoved(before, after);
}
