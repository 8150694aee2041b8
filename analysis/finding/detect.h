// Finding beat-noise carriers without any hint.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/fitting/carrier_fit.h"
#include "common/frequency.h"  // SplitFrequency, the sliders of a DetectedCarrier

struct DetectedCarrier {
    int32_t channel;                         // 0 y, 1 cb, 2 cr
    int32_t hCoarse, hFine, vCoarse, vFine;  // each within -256..256
    int32_t hFreq, vFreq;
    double periodPx;    // 131072 / |(hFreq, vFreq)|
    double angleDeg;    // atan2(vFreq, hFreq) in degrees, -90..90: the direction in
                        // which the phase advances (0: vertical stripes, 90: horizontal)
    double amplitude;   // fitted amplitude in filter units
    double confidence;  // 0..1
};

// Periods longer than this are not reported: a single picture's own shading
// has as much energy there as a faint carrier.
constexpr double kMaxDetectedPeriodPx = 256.0;

// Accumulates spectra of several frames of one channel, then reports the
// strongest carriers (at most maxCarriers), refined below one bin, strongest
// (by amplitude) first among those of confidence 0.5 or more, then the
// others (a pattern that barely stands out never comes before a clear one). hFreq is normalised to 0..65536 (and vFreq > 0 when hFreq is 0):
// (hFreq, vFreq) and (-hFreq, -vFreq) are the same stripes. No carrier found
// gives an empty vector.
//
// What is found: carriers whose spectral peak stands out of its surroundings
// by 18 dB (up to 31 dB within 5 bins of DC, where a picture's large-scale
// content makes peaks of its own), lies at least 3 bins from DC along one axis
// or the other (about 3 periods across the frame), and whose period is at most
// kMaxDetectedPeriodPx. Of the peaks that pass, the strongest are taken
// first; a much weaker peak at a harmonic k*f of a carrier taken (k up to 128)
// or at a sum or difference of two (a*f1 + b*f2, |a|, |b| <= 3), folded back
// by whole cycles on either axis, is their by-product (rounding the samples
// makes such peaks where the picture is flat) and is not reported.
// Magnitudes are averaged over all frames added; the
// sub-bin refinement uses up to 4 of them, spread over the input. confidence
// grows from 0.1 at the required prominence to 1 at 24 dB beyond it; amplitude
// is FitCarrier's on the kept frames, averaged.
//
// The detector's fits run on `kernels`, which must outlive it.
// CreateDetector returns null for w or h <= 0, more than 2^28 pixels, or when
// memory runs out; frames under 16 pixels on a side are accepted and give no
// carrier. DetectorAddFrame ignores a plane of another size. The functions may
// be used from several threads on different detectors.
struct DetectorState;
DetectorState* CreateDetector(int32_t w, int32_t h, int32_t channel,
                              const AnalysisKernels& kernels);
void DetectorAddFrame(DetectorState* d, const PlaneRef& plane);
std::vector<DetectedCarrier> DetectorFinish(DetectorState* d, int maxCarriers);
void DestroyDetector(DetectorState* d);
// DetectorAddFrame in two steps, for callers that transform frames on several
// threads: DetectorTransform takes one frame's spectrum into a work area (any
// thread, one work area each; the detector is only read), and
// DetectorAddTransformed adds it as the next frame, with the same plane, on
// one thread in the frames' order. The sums are the same, to the bit, as
// DetectorAddFrame's on the same frames. A work area without a transform of
// this plane (null, or one that failed) makes DetectorAddTransformed
// transform the frame itself. CreateDetectorWork returns null when memory
// runs out.
struct DetectorWork;
DetectorWork* CreateDetectorWork(const DetectorState* d);
void DestroyDetectorWork(DetectorWork* k);
void DetectorTransform(const DetectorState* d, DetectorWork* k, const PlaneRef& plane);
void DetectorAddTransformed(DetectorState* d, const DetectorWork* k, const PlaneRef& plane);
// Picture texture: a periodic pattern that covers only part of the picture
// (under 70 % of tiles four periods wide carry it, measured clearly) and
// travels between the first and the last kept frame is taken for the
// picture's own content (a cloth's weave, a fence under a pan) and not
// reported. A beat carrier lies over the whole picture and stays with the
// frame. A still picture (one frame kept) and a pattern over the whole
// picture are never judged texture. DetectorKeepTexture(d, true) reports such
// patterns as well.
//
// Besides, every pattern is judged by what a beat carrier is
// (analysis/finding/carrier_judgment.h: strength, the flat areas its removal would
// break, a harmonic series) and left alone when it is not one, unless
// DetectorKeepTexture(d, true).
void DetectorKeepTexture(DetectorState* d, bool keep);
// The patterns the last DetectorFinish left alone, and why ("travels with
// the picture ...", "a harmonic series ..."), strongest first.
struct LeftAlonePattern {
    DetectedCarrier pattern;
    std::string reason;
    bool picture = true;  // judged the picture's own (false: too weak to judge)
};
std::vector<LeftAlonePattern> DetectorLeftAlone(const DetectorState* d);
// True when memory ran out in DetectorAddFrame or DetectorFinish (nothing is
// thrown): DetectorFinish then gives no carrier, which the caller must report
// as a failure rather than as a clean picture.
bool DetectorOutOfMemory(const DetectorState* d);

